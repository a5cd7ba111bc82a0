// Pages written to stall or flood a crawl, on 127.0.0.1: a refresh the crawl
// must refuse, a page of very many links. Judged by the server's request log
// and the pages' own state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "FileSizeLimit.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/StringPool.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "PeakMemory.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-hostile-page", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

Reply HtmlReply(const std::string& body, const std::string& head = "") {
    return Reply::Text("text/html", Html(body, head));
}

std::vector<std::string> LinksOut(const CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<std::string> links;
    for (const CLink* link : page->GetLinksOut())
        if (link) links.push_back(link->GetUrlText());
    return links;
}

class CrawlHostilePageTest : public crawltest::CCrawlFixture<> {
protected:
    std::size_t Gets(const std::string& path) const {
        std::size_t count = 0;
        for (const LoggedRequest& request : m_server.RequestsFor(path)) count += request.m_method == "GET";
        return count;
    }

    CLoopbackServer m_server;
};

// Each refused target once as a link of the page, each page fetched once, and
// the start address unchanged, so later links still resolve against it.
TEST_F(CrawlHostilePageTest, RefreshToAnAddressTheCrawlRefusesIsRecordedAndTheCrawlEnds) {
    struct Case {
        const char* target;
        long recorded;  // as a link of the page: data: links never are
    } cases[] = {{"file:///etc/passwd", 1}, {"javascript:alert(1)", 1}, {"data:text/html,x", 0},
                 {"mailto:a@example.com", 1}};
    for (const Case& c : cases) {
        const char* target = c.target;
        SCOPED_TRACE(target);
        m_server.ClearRoutes();
        m_server.ResetLog();
        const std::string refresh = std::string("<meta http-equiv=\"refresh\" content=\"0; url=") + target + "\">";
        m_server.Serve("/", HtmlReply("<a href=\"inner.html\">i</a>", refresh));
        m_server.Serve("/inner.html", HtmlReply("<a href=\"deeper/next.html\">n</a>", refresh));
        m_server.Serve("/deeper/next.html", HtmlReply(""));
        const std::string root = m_server.HttpUrl("/");
        ASSERT_TRUE(crawltest::CrawlWithin(root, 30s));

        EXPECT_EQ(Gets("/"), 1u);
        EXPECT_EQ(Gets("/inner.html"), 1u);
        EXPECT_EQ(Gets("/deeper/next.html"), 1u);
        {
            CThreadLock guard(g_theWeb.GetMutex());
            ASSERT_NE(g_theWeb.GetStartSite(), nullptr);
            EXPECT_EQ(std::string(g_theWeb.GetStartSite()->GetStartLink()->GetUrlText()), root);
        }
        for (const char* path : {"", "inner.html"}) {
            CPage* page = FindPage(root + path);
            ASSERT_NE(page, nullptr) << path;
            EXPECT_EQ(page->GetStatus(), 200) << path;
            EXPECT_FALSE(page->TestFlags(CPage::kFlagRecollect)) << path;
            const std::vector<std::string> links = LinksOut(page);
            EXPECT_EQ(std::count_if(links.begin(), links.end(),
                                    [&](const std::string& url) { return url.rfind(std::string(target, 4), 0) == 0; }),
                      c.recorded)
                << path;
        }
    }
}

}  // namespace

namespace {

// The start page refreshes to a page the crawl already knows (an additional
// start address): the start link follows it there and must go with the web.
TEST_F(CrawlHostilePageTest, AStartLinkMovedByARefreshGoesWithTheWeb) {
    m_server.Serve("/", HtmlReply("<p>moved</p>", "<meta http-equiv=\"refresh\" content=\"0; url=other.html\">"));
    m_server.Serve("/other.html", HtmlReply("<p>other</p>"));
    const std::string root = m_server.HttpUrl("/");
    const std::string other = root + "other.html";
    CCrawler(root.c_str(), {other}).Crawl(kCrawlEntireSite, false);

    CPage* target = FindPage(other);
    ASSERT_NE(target, nullptr);
    bool startLinkMoved = false;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : target->GetLinksIn())
            startLinkMoved = startLinkMoved || (link && !link->GetFromPage() && root == link->GetUrlText());
        g_theWeb.Clear();
    }
    ASSERT_TRUE(startLinkMoved);
    // Every handle on the start address went with the links that held it.
    EXPECT_EQ(GetEngineStringPool().GetRefCount(MakeUtf(root)), 0);
}

}  // namespace

namespace {

// 100,000 links on one page with a page limit of 30: every link is recorded,
// at most 30 pages are fetched, and the crawl ends in bounded time and memory.
TEST_F(CrawlHostilePageTest, AHundredThousandLinksOnOnePageStayWithinTheBounds) {
    constexpr int kLinks = 100000;
    CPrefs::Global().m_maxPageCount.m_value = 30;
    std::string body;
    body.reserve(kLinks * 32);
    for (int i = 0; i < kLinks; ++i) body += "<a href=\"p/" + std::to_string(i) + ".html\">l</a>\n";
    m_server.Serve("/", HtmlReply(body));
    body = {};
    m_server.Route("/p/", [](const LoggedRequest&) { return HtmlReply("<p>p</p>"); });

    const long before = testsupport::ResetPeakRssKiB();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/"), 60s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const long grown = testsupport::PeakRssKiB() - before;
    std::printf("%d links: %lld ms, peak RSS grew %ld KiB (%.2f KiB a link)\n", kLinks,
                static_cast<long long>(took.count()), grown, static_cast<double>(grown) / kLinks);

    CPage* start = FindPage(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    EXPECT_GE(LinksOut(start).size(), static_cast<std::size_t>(kLinks));
    EXPECT_LE(m_server.RequestCount(), 40u);
    // The page's check holds its DOM, each link element with its annotations
    // (some 4 KiB a link), the computed-style attributes the page rules read
    // (about eleven, some 2.5 KiB) and the accessibility facts (role, names,
    // label, text classes: about nine, some 2 KiB); the link records take far less.
    EXPECT_LT(grown, 12L * kLinks);
}

}  // namespace

namespace {

// The disk refuses the start page's copy part way (no file of the process
// may grow past 16 KiB): one line names the file and the cause, and the page
// is an incomplete copy, not the server's error, and is not checked.
TEST_F(CrawlHostilePageTest, ACopyTheDiskRefusesIsReportedAsADiskError) {
    m_server.Serve("/", HtmlReply(std::string(256 * 1024, 'x')));
    bool ended = false;
    {
        testsupport::CFileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.IsSet());
        ended = crawltest::CrawlWithin(m_server.HttpUrl("/"), 30s);
    }
    ASSERT_TRUE(ended);

    std::vector<std::string> lines;
    for (const std::string& line : testhost::MessageLines())
        if (line.find("Cannot write") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(": File too large"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - (lines[0].ends_with('\n') ? 1 : 0)) << lines[0];
    CPage* start = FindPage(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetStatus(), kPageStatusIncomplete);
}

}  // namespace
