// The crawl thread and four download workers over a 200-page fake web with
// random latency, repeated for a bounded time. Built and run under
// ThreadSanitizer by scripts/test.sh as well.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "FakeWebControl.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Linux/XmlDoc.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using Clock = std::chrono::steady_clock;

namespace {

const std::filesystem::path& Env() {
    return testsupport::UsePrivateEnvironment("traverse-concurrency-test", {}, testsupport::Resources::Shipped);
}
[[maybe_unused]] const bool g_envReady = (Env(), true);

constexpr int kPageCount = 200;

std::string PageUrl(int i) {
    return i == 0 ? "http://load.test/index.html" : "http://load.test/p" + std::to_string(i) + ".html";
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

double ProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

using crawltest::IsAdoptedByWeb;

class TraverseConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the log on, the phase timers and log lines run on every thread too.
        m_env.Start(&m_web, m_folder.Path() / "run.log");
        // Pages are found only by reading their parent's copy (page i links
        // to 2i+1 and 2i+2), so a visit that read a copy before its fetch
        // ended loses a subtree. Every page links back to a fragment of the
        // index, which the recollect pass then visits again.
        for (int i = 0; i < kPageCount; ++i) {
            std::string body = "<!DOCTYPE html>\n<html><head><title>p</title></head><body>\n";
            for (int child : {2 * i + 1, 2 * i + 2}) {
                if (child < kPageCount) body += "<a href=\"" + PageUrl(child) + "\">child</a>\n";
            }
            if (i > 0) body += "<a href=\"index.html#top\">top</a>\n";
            body += "</body></html>\n";
            m_web.SetPage(PageUrl(i), 200, "text/html", body);
        }
    }
    void TearDown() override { m_env.Stop(); }

    // The links in from pages that the index's last source view shows; -1
    // without one. The index is checked once, before any page links to it;
    // the later fragment links wait for the anchor lookup after the crawl.
    static long IndexLinksInWhenLastChecked() {
        CXmlDoc dom;
        if (!viewsource::LoadEchoedDom(crawltest::FindPage(PageUrl(0)), dom)) return -1;
        return CXmlNodeList(dom, L"/doc/qvx-linksin/qvx-link[@referrer-pageid]").GetCount();
    }

    testsupport::ErrorPtr Traverse() {
        CLink* start = new CLink(nullptr, PageUrl(0).c_str(), 1);
        testsupport::ErrorPtr error =
            testsupport::CatchError([&] { g_theWeb.Traverse(start, {}, kCrawlNormal, kScopeEntireSite, kTraverseFresh); });
        if (!IsAdoptedByWeb(start)) delete start;
        return error;
    }

    static long JournalCount(const char* entry) {
        const std::vector<std::string> journal = testhost::Journal();
        return static_cast<long>(std::count(journal.begin(), journal.end(), entry));
    }

    testsupport::CTempFolder m_folder{"traverse-concurrency"};
    CFakeWebControl m_web;
    crawltest::CCrawlTestEnv m_env;
    viewsource::CEchoTemplates m_echo;
};

TEST_F(TraverseConcurrencyTest, EveryPageFetchedOnceAndVisitedWhole) {
    CPrefs::Global().m_pageDelay.m_value = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    int runs = 0;
    do {
        SCOPED_TRACE(runs);
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        m_web.ClearCalls();
        m_web.SetLatency(0, 20, static_cast<std::uint32_t>(runs + 1));
        const auto started = Clock::now();
        const double cpuBefore = ProcessCpuMs();
        ASSERT_EQ(Traverse(), nullptr);
        const double cpu = ProcessCpuMs() - cpuBefore;
        const double wall = static_cast<double>(Ms(Clock::now() - started));

        // No page fetched twice, none lost, and the calls are the pages:
        // idle workers neither spin on the control nor fetch again.
        std::map<std::string, int> fetched;
        const auto self = std::this_thread::get_id();
        bool workersFetched = false;
        for (const auto& call : m_web.GetCalls()) {
            ++fetched[call.url];
            if (call.url == PageUrl(0)) {
                EXPECT_EQ(call.thread, self) << "start page fetched by a worker";
            }
            workersFetched = workersFetched || call.thread != self;
        }
        EXPECT_EQ(m_web.CountPageCalls(), kPageCount);
        for (int i = 0; i < kPageCount; ++i) EXPECT_EQ(fetched[PageUrl(i)], 1) << PageUrl(i);
        EXPECT_TRUE(workersFetched);
        // Each visit read a whole copy: its status and its links out are there.
        long pages = 0;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            for (CSite* site : g_theWeb.GetSites()) {
                for (CPage* page : site->GetPages()) {
                    ++pages;
                    EXPECT_EQ(page->GetStatus(), 200) << page->GetOwnLink()->GetUrlText();
                }
            }
        }
        EXPECT_EQ(pages, kPageCount);
        EXPECT_EQ(IndexLinksInWhenLastChecked(), 0);
        EXPECT_TRUE(crawltest::FindPage(PageUrl(0))->HasLateFragmentLinks());
        // Workers that busy-waited would burn several cores for the whole run.
        EXPECT_LT(cpu, 2.0 * wall + 200.0);
        EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
        {
            CThreadLock guard(g_theWeb.GetMutex());
            g_theWeb.Clear();
        }
        ++runs;
    } while (Clock::now() < deadline && !HasFailure());
    EXPECT_GE(runs, 1);
}

TEST_F(TraverseConcurrencyTest, FetchStartsToOneServerKeepPageDelayApart) {
    CPrefs::Global().m_pageDelay.m_value = 50;
    m_web.SetLatency(0, 20, 7);
    // About 60 fetches are enough to see the spacing; the cancel ends the run.
    Clock::time_point cancelAt;
    std::thread stopper([&] {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (m_web.CountPageCalls() < 60 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelAt = Clock::now();
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    ASSERT_EQ(Traverse(), nullptr);
    stopper.join();

    // A cancel ends the waits at once; only the fetches of the scan count.
    std::vector<Clock::time_point> starts;
    for (const auto& call : m_web.GetCalls()) {
        if (call.start < cancelAt) starts.push_back(call.start);
    }
    ASSERT_GE(starts.size(), 20u);
    crawltest::ExpectStartsFollowSchedule(starts, g_theWeb.GetRequestSchedule("http://load.test/"),
                                          std::chrono::milliseconds(50));
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

TEST_F(TraverseConcurrencyTest, CancelReturnsWithinTheCurrentFetchAndSkipsTheRecollectPass) {
    CPrefs::Global().m_pageDelay.m_value = 50;
    m_web.SetLatency(0, 20, 3);
    std::atomic<bool> cancelled{false};
    Clock::time_point cancelAt;
    std::thread canceller([&] {
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (m_web.CountPageCalls() < 30 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelAt = Clock::now();
        cancelled = true;
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    ASSERT_EQ(Traverse(), nullptr);
    const auto returnedAt = Clock::now();
    canceller.join();
    ASSERT_TRUE(cancelled);
    // The longest fetch is 20 ms; the 170 pages left would keep PageDelay
    // apart for 8.5 s. The bound leaves room for a loaded sanitizer run.
    EXPECT_LE(Ms(returnedAt - cancelAt), 2000);
    EXPECT_LT(m_web.CountPageCalls(), kPageCount);
    // Only the first check of the index wrote its view.
    const long linksIn = IndexLinksInWhenLastChecked();
    EXPECT_GE(linksIn, 0);
    EXPECT_LT(linksIn, kPageCount - 1);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

}  // namespace
