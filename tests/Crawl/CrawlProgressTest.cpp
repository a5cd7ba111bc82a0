// The pages-found figure of the progress report during whole crawls of a site
// on 127.0.0.1 with robots-blocked pages, fragment links to pages already
// visited, redirects and a second crawl that keeps the pages: at every report
// it equals a count over the pages themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-progress", {}, testsupport::Resources::Shipped), true);

constexpr int kPages = 24;

Reply HtmlReply(const std::string& body) { return Reply::Text("text/html", crawltest::Html(body)); }

// Every page links to its neighbours with a fragment (the one before is
// visited by then), to a page robots.txt blocks, and through a redirect to a
// page it also names with a fragment; each page moves at once by a meta
// refresh to a page not found yet (a second visit).
void ServeSite(loopback::CLoopbackServer& server) {
    server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow: /private/\n"));
    std::string root;
    for (int i = 0; i < kPages; ++i) root += "<a href=\"p" + std::to_string(i) + ".html\">p</a>\n";
    root += "<a href=\"private/index.html\">private</a>\n";
    server.Serve("/", HtmlReply(root));
    for (int i = 0; i < kPages; ++i) {
        const std::string n = std::to_string(i);
        const std::string before = std::to_string((i + kPages - 1) % kPages);
        const std::string after = std::to_string((i + 1) % kPages);
        server.Serve("/p" + n + ".html",
                     HtmlReply("<meta http-equiv=\"refresh\" content=\"0; url=m" + n + ".html\">\n"
                               "<h2 id=\"top\">p</h2>\n<a href=\"p" + before + ".html#top\">before</a>\n<a href=\"p" +
                               after + ".html#top\">after</a>\n<a href=\"private/x" + n + ".html\">x</a>\n<a href=\"r" +
                               n + "\">moved</a>\n<a href=\"t" + n + ".html#sec\">t</a>\n<a href=\"/#top\">home</a>\n"));
        server.Serve("/r" + n, Reply::Redirect("/t" + n + ".html"));
        server.Serve("/t" + n + ".html", HtmlReply("<h2 id=\"sec\">t</h2>\n<a href=\"p" + n + ".html#top\">back</a>\n"));
        server.Serve("/private/x" + n + ".html", HtmlReply("<p>x</p>\n"));
        server.Serve("/m" + n + ".html", HtmlReply("<p>moved</p>\n"));
    }
}

// The pages of every site, and those of them that wait for a second visit,
// counted over the pages.
struct PageCounts {
    long pages = 0;
    long marked = 0;
    // What the report must say.
    long Found() const { return pages + marked; }
};

PageCounts CountByWalk() {
    CThreadLock guard(g_theWeb.GetMutex());
    PageCounts counts;
    for (CSite* site : g_theWeb.GetSites()) {
        for (CPage* page : site->GetPages()) {
            ++counts.pages;
            counts.marked += page->TestFlags(CPage::kFlagRecollect) ? 1 : 0;
        }
    }
    return counts;
}

class CrawlProgressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, {});
        CPrefs::Global().m_useREP.m_value = 1;
        ServeSite(m_server);
        m_root = m_server.HttpUrl("/");
    }
    void TearDown() override {
        m_env.Stop();
        m_control.Term();
    }

    // Crawls with the given scope; answers the reports whose figure differed
    // from the walk, as "checked: reported != walked".
    std::vector<std::string> CrawlWatched(int scope) {
        std::vector<std::string> wrong;
        std::mutex lock;
        m_reports = 0;
        m_mostMarked = 0;
        testhost::SetPagesProgressObserver([&](const testhost::PagesProgress& report) {
            const PageCounts walked = CountByWalk();
            std::lock_guard guard(lock);
            ++m_reports;
            m_mostMarked = std::max(m_mostMarked, walked.marked);
            if (report.found != walked.Found()) {
                wrong.push_back(std::to_string(report.checked) + ": " + std::to_string(report.found) +
                                " != " + std::to_string(walked.Found()));
            }
        });
        CCrawler(m_root.c_str()).Crawl(scope, false);
        testhost::SetPagesProgressObserver(nullptr);
        return wrong;
    }

    testsupport::CTempFolder m_folder{"zen-crawl-progress"};
    loopback::CLoopbackServer m_server;
    CMinimalBrowserControl m_control;
    crawltest::CCrawlTestEnv m_env;
    std::string m_root;
    long m_reports = 0;
    long m_mostMarked = 0;
};

TEST_F(CrawlProgressTest, PagesFoundEqualsTheCountOverThePagesAtEveryReport) {
    EXPECT_EQ(CrawlWatched(kCrawlEntireSite), std::vector<std::string>{});
    // The crawl had every shape the figure depends on.
    EXPECT_GT(m_reports, 2 * kPages);
    EXPECT_GT(m_mostMarked, 0);
    EXPECT_GE(g_theWeb.CountPagesWithStatus(kPageStatusBlocked), kPages);
    CPage* moved = crawltest::FindPage(m_root + "t0.html");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetStatus(), 200);
    // After the crawl no page waits, and the figure says so too.
    EXPECT_EQ(CountByWalk().marked, 0);
    long found = 0;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (CSite* site : g_theWeb.GetSites()) found += site->CountPagesFound();
    }
    EXPECT_EQ(found, CountByWalk().Found());

    // Again, keeping the pages (the visit flags are cleared, the pages stay
    // counted): every page is visited once more.
    EXPECT_EQ(CrawlWatched(kCrawlAgain), std::vector<std::string>{});
    EXPECT_GT(m_reports, 2 * kPages);
}

}  // namespace
