// The download workers' idle wait and their stop.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "Crawl/DownloadThread.h"
#include "Crawl/Site.h"
#include "CrawlBuilder.h"
#include "Crawl/Web.h"
#include "Foundation/HostInterface.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

using namespace std::chrono_literals;

const std::filesystem::path& Env() {
    return testsupport::UsePrivateEnvironment("download-worker-test", {}, testsupport::Resources::Shipped);
}
[[maybe_unused]] const bool g_envReady = (Env(), true);

// Far longer than any run of the suite: only a wake ends such a wait.
constexpr int kLongWaitMs = 10 * 60 * 1000;
constexpr auto kDeadline = 30s;

template <class Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class DownloadWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        g_theWeb.SetCrawlKind(kCrawlNormal);
    }
    void TearDown() override { testhost::Reset(); }
};

TEST_F(DownloadWorkerTest, AnIdleWaitEndsWhenAPageIsQueuedOrTheWorkersAreWoken) {
    CCrawlBuilder builder(g_theWeb);
    CSite* site = builder.AddSite("http://idle.test/");
    for (const bool byPage : {true, false}) {
        const std::uint64_t seen = g_theWeb.GetWorkerWakeCount();
        std::future<void> waiting =
            std::async(std::launch::async, [seen] { g_theWeb.WaitForWorkerWake(seen, kLongWaitMs); });
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << byPage;
        if (byPage) {
            builder.AddStartPage(site);
        } else {
            g_theWeb.WakeIdleWorkers();
        }
        const std::future_status woken = waiting.wait_for(kDeadline);
        // Whatever happened, the waiting thread ends before the test does.
        if (woken != std::future_status::ready) g_theWeb.WakeIdleWorkers();
        EXPECT_EQ(woken, std::future_status::ready) << byPage;
        EXPECT_NE(g_theWeb.GetWorkerWakeCount(), seen);
    }
    g_theWeb.Clear();
}

// An idle worker told to stop ends by itself; nobody has to wait on it
// (which would clear its running flag) for it to leave its loop.
TEST_F(DownloadWorkerTest, AnIdleWorkerToldToStopEndsWithoutBeingWaitedOn) {
    CDownloadThread worker;
    worker.RunThread();
    ASSERT_TRUE(Eventually([&] { return worker.IsRunning(); }));
    worker.RequestStop();
    g_theWeb.WakeIdleWorkers();
    const bool ended = Eventually([&] { return !worker.IsRunning(); });
    // However it went, the worker ends before the test does.
    testhost::SetCrawlerState(kCrawlerUnset);
    worker.Wait();
    EXPECT_TRUE(ended);
}

}  // namespace
