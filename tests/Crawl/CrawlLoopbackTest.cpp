// A whole crawl over real HTTP: the engine's own browser control against a
// web server on 127.0.0.1, with the delay between requests to one server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-loopback", {}, testsupport::Resources::Shipped), true);

constexpr std::int64_t kPageDelayMs = 200;

using crawltest::FindPage;
using crawltest::Html;

class CrawlLoopbackTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
        CPrefs::Global().m_pageDelay.m_value = kPageDelayMs;
    }

    CLoopbackServer m_server;
};

TEST_F(CrawlLoopbackTest, FivePagesAreEachRequestedOnceAndSpacedByThePageDelay) {
    m_server.Serve("/", Reply::Text("text/html",
                                    Html("<a href=\"a.html\">a</a> <a href=\"b.html\">b</a> "
                                         "<a href=\"missing.html\">gone</a>\n")));
    m_server.Serve("/a.html", Reply::Text("text/html", Html("<a href=\"c.html\">c</a>\n")));
    m_server.Serve("/b.html", Reply::Text("text/html", Html("<a href=\"/\">home</a>\n")));
    m_server.Serve("/c.html", Reply::Text("text/html", Html("")));
    // /missing.html has no route: 404.
    const std::string root = m_server.HttpUrl("/");

    const auto started = std::chrono::steady_clock::now();
    CCrawler(root.c_str()).Crawl(kCrawlEntireSite, false);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_LT(took, 15s);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
    const std::vector<LoggedRequest> requests = m_server.Requests();
    std::vector<std::string> paths;
    for (const LoggedRequest& request : requests) paths.push_back(request.m_path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/a.html", "/b.html", "/c.html", "/missing.html"}));

    // The engine's own schedule holds the full spacing, and no transfer
    // reaches the control before its slot.
    const std::vector<std::chrono::steady_clock::time_point> starts = m_control.PageStartTimes();
    ASSERT_EQ(starts.size(), 5u);
    const std::vector<std::int64_t> slots = g_theWeb.GetRequestSchedule(root.c_str());
    ASSERT_EQ(slots.size(), 5u);
    crawltest::ExpectStartsFollowSchedule(starts, slots, std::chrono::milliseconds(kPageDelayMs));
    // Nor does any request reach the server before its slot: the k-th arrival
    // comes no earlier than the k-th slot. (Wall-clock gaps between arrivals
    // are no measure: one slow connect bunches the next ones.)
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (const LoggedRequest& request : requests) arrivals.push_back(request.m_arrival);
    ASSERT_EQ(arrivals.size(), slots.size());
    crawltest::ExpectStartsFollowSchedule(arrivals, slots, std::chrono::milliseconds(kPageDelayMs), "server");

    for (const char* path : {"", "a.html", "b.html", "c.html"}) {
        CPage* page = FindPage(root + path);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->GetStatus(), 200) << path;
    }
    CPage* missing = FindPage(root + "missing.html");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetStatus(), 404);
    EXPECT_TRUE(testhost::Messages().empty());
}

}  // namespace
