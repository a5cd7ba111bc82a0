// Whole crawls of small sites on 127.0.0.1 through the engine's own browser
// control, judged by the server's request log and the pages' own state:
// letter case in paths, robots "nofollow", redirect cycles, two <base>
// elements and the Referer a request sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-real-site", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

class CrawlRealSiteTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void Crawl() {
        m_root = m_server.HttpUrl("/");
        CCrawler(m_root.c_str()).Crawl(kCrawlEntireSite, false);
        EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
    }
    std::size_t Requested(const std::string& path) const { return m_server.RequestsFor(path).size(); }

    CLoopbackServer m_server;
    std::string m_root;
};

Reply HtmlReply(const std::string& body, const std::string& head = "") {
    return Reply::Text("text/html", Html(body, head));
}

TEST_F(CrawlRealSiteTest, PathsDifferingInCaseAreTwoPagesUnlessTheServerFoldsCase) {
    struct Case {
        const char* server;  // Server header of every answer; none when empty
        std::size_t pages;   // of /case.html and /Case.html requested
    };
    const Case cases[] = {{"", 2}, {"nginx/1.22", 2}, {"Apache/2.4", 2}, {"Microsoft-IIS/10.0", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        m_server.ClearRoutes();
        m_server.ResetLog();
        auto reply = [&c](const std::string& body) {
            Reply r = HtmlReply(body);
            if (*c.server) r.m_headers.emplace_back("Server", c.server);
            return r;
        };
        m_server.Serve("/", reply("<a href=\"case.html\">1</a> <a href=\"Case.html\">2</a>"));
        m_server.Serve("/case.html", reply("lower"));
        m_server.Serve("/Case.html", reply("upper"));
        Crawl();
        EXPECT_EQ(Requested("/case.html") + Requested("/Case.html"), c.pages);
        if (c.pages == 2) {
            ASSERT_NE(FindPage(m_root + "case.html"), nullptr);
            ASSERT_NE(FindPage(m_root + "Case.html"), nullptr);
            EXPECT_NE(FindPage(m_root + "case.html"), FindPage(m_root + "Case.html"));
        }
    }
}

// A page below the start page: on the start page the meta element blocks the
// whole site instead.
TEST_F(CrawlRealSiteTest, RobotsMetaNofollowKeepsEveryLinkOfThePageUnfetched) {
    CPrefs::Global().m_useREP.m_value = 1;
    const char* const metas[] = {
        "<meta name=\"robots\" content=\"noindex, nofollow\">",
        "<META NAME=\"Robots\" CONTENT=\"NoFollow\">",
        "<meta name=\"robots\" content=\"none\">",
        "",  // without one the links are followed
    };
    for (const char* meta : metas) {
        SCOPED_TRACE(meta);
        m_server.ClearRoutes();
        m_server.ResetLog();
        m_server.Serve("/", HtmlReply("<a href=\"p.html\">p</a>"));
        m_server.Serve("/p.html", HtmlReply("<a href=\"a.html\">a</a> <map><area href=\"b.html\"></map>"
                                            " <link rel=\"canonical\" href=\"c.html\">",
                                            meta));
        for (const char* path : {"/a.html", "/b.html", "/c.html"}) m_server.Serve(path, HtmlReply(""));
        Crawl();
        EXPECT_EQ(Requested("/p.html"), 1u);
        const std::size_t expected = *meta ? 0 : 1;
        for (const char* path : {"/a.html", "/c.html"}) EXPECT_EQ(Requested(path), expected) << path;
        // Area links reach the crawl only through a parse-link rule, which this
        // crawl has none of; with nofollow not even then.
        if (*meta) {
            EXPECT_EQ(Requested("/b.html"), 0u);
        }
        CPage* page = FindPage(m_root + "p.html");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->TestFlags(CPage::kFlagFollowLinks), !*meta);
    }
}

TEST_F(CrawlRealSiteTest, EachAddressOfARedirectCycleIsRequestedOnce) {
    m_server.Serve("/", HtmlReply("<a href=\"loop/a\">a</a> <a href=\"loop/self\">self</a> "
                                  "<a href=\"chain/1\">chain</a>"));
    m_server.Serve("/loop/a", Reply::Redirect("/loop/b"));
    m_server.Serve("/loop/b", Reply::Redirect("/loop/a#again"));
    m_server.Serve("/loop/self", Reply::Redirect("http://127.0.0.1:" + std::to_string(m_server.HttpPort()) +
                                                 "/loop/self"));
    // A chain that passes the same page twice only through different queries is no cycle.
    m_server.Serve("/chain/1", Reply::Redirect("/chain/2?x"));
    m_server.Serve("/chain/2", Reply::Redirect("/end.html"));
    m_server.Serve("/end.html", HtmlReply("end"));
    Crawl();
    // One GET walks each cycle; the site's one alias probe (two HEADs) stops
    // at the first answer.
    auto gets = [this](const std::string& path) {
        std::size_t count = 0;
        for (const LoggedRequest& request : m_server.RequestsFor(path)) count += request.m_method == "GET";
        return count;
    };
    for (const char* path : {"/loop/a", "/loop/b", "/loop/self"}) {
        EXPECT_EQ(gets(path), 1u) << path;
        EXPECT_LE(Requested(path), 2u) << path;
    }
    EXPECT_EQ(Requested("/loop/b"), 1u);
    for (const char* path : {"loop/a", "loop/self"}) {
        CPage* page = FindPage(m_root + path);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->GetStatus(), kPageStatusTooManyRedirects) << path;
    }
    EXPECT_EQ(gets("/chain/1"), 1u);
    EXPECT_EQ(gets("/end.html"), 1u);
    CPage* chained = FindPage(m_root + "end.html");
    ASSERT_NE(chained, nullptr);
    EXPECT_EQ(chained->GetStatus(), 200);
}

// Cycles reached from several pages, of several lengths and through both
// permanent and temporary answers: still one GET of each address, and a
// cycle entered at another address than the first walk's is not walked again.
TEST_F(CrawlRealSiteTest, ACycleReachedFromManyPagesIsRequestedOncePerAddress) {
    std::string root;
    for (int i = 0; i < 4; ++i) root += "<a href=\"from" + std::to_string(i) + ".html\">f</a> ";
    m_server.Serve("/", HtmlReply(root + "<a href=\"c/2#x\">into the middle</a>"));
    for (int i = 0; i < 4; ++i) {
        m_server.Serve("/from" + std::to_string(i) + ".html",
                       HtmlReply("<a href=\"c/1\">1</a> <a href=\"c/3?\">3</a> <a href=\"c/1#y\">1 again</a>"));
    }
    m_server.Serve("/c/1", Reply::Redirect("/c/2", 301));
    m_server.Serve("/c/2", Reply::Redirect("/c/3"));
    m_server.Serve("/c/3", Reply::Redirect("/c/1", 307));
    Crawl();
    std::map<std::string, std::size_t> gets;
    for (const LoggedRequest& request : m_server.Requests()) gets[request.m_target] += request.m_method == "GET";
    for (const char* target : {"/c/1", "/c/2", "/c/3"}) EXPECT_EQ(gets[target], 1u) << target;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gets["/from" + std::to_string(i) + ".html"], 1u) << i;
    // "c/3?" is an address of its own, and a cycle of its own answer.
    EXPECT_LE(gets["/c/3?"], 1u);
    CPage* first = FindPage(m_root + "c/1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetStatus(), kPageStatusTooManyRedirects);
}

// A chain met again in its middle ends where the first walk ended, with
// that answer, and nothing of it is asked twice.
TEST_F(CrawlRealSiteTest, AChainEnteredInItsMiddleTakesTheFirstWalksAnswer) {
    m_server.Serve("/", HtmlReply("<a href=\"m/1\">1</a> <a href=\"later.html\">later</a>"));
    m_server.Serve("/later.html", HtmlReply("<a href=\"m/2\">2</a> <a href=\"m/3\">3</a>"));
    m_server.Serve("/m/1", Reply::Redirect("/m/2", 301));
    m_server.Serve("/m/2", Reply::Redirect("/m/3"));
    m_server.Serve("/m/3", Reply::Redirect("/done.html", 307));
    m_server.Serve("/done.html", HtmlReply("done"));
    Crawl();
    std::map<std::string, std::size_t> gets;
    for (const LoggedRequest& request : m_server.Requests()) gets[request.m_target] += request.m_method == "GET";
    for (const char* target : {"/m/1", "/m/2", "/m/3", "/done.html"}) EXPECT_EQ(gets[target], 1u) << target;
    // The first walk's page moved to where it ended; the others answer as it.
    for (const char* path : {"done.html", "m/2", "m/3"}) {
        CPage* page = FindPage(m_root + path);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->GetStatus(), 200) << path;
    }
}

TEST_F(CrawlRealSiteTest, TheFirstBaseElementIsThePagesBase) {
    m_server.Serve("/", HtmlReply("<a href=\"x.html\">x</a>",
                                  "<base href=\"/one/\"><base href=\"/two/\">"));
    m_server.Serve("/one/x.html", HtmlReply(""));
    m_server.Serve("/two/x.html", HtmlReply(""));
    Crawl();
    EXPECT_EQ(Requested("/one/x.html"), 1u);
    EXPECT_EQ(Requested("/two/x.html"), 0u);
    CPage* start = FindPage(m_root);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(start->GetBaseLink(), nullptr);
    EXPECT_EQ(std::string(start->GetBaseLink()->GetUrlText()), m_root + "one/");
    // The later one stays in the report as a link of its own kind.
    bool later = false;
    for (CLink* link : start->GetLinksOut())
        if (link && link->GetKind() == kLinkBase && std::string(link->GetUrlText()) == m_root + "two/") later = true;
    EXPECT_TRUE(later);
}

TEST_F(CrawlRealSiteTest, RefererCarriesNoFragment) {
    m_server.Serve("/", HtmlReply("<a href=\"moved\">m</a>"));
    m_server.Serve("/moved", Reply::Redirect("/target.html#part"));
    m_server.Serve("/target.html", HtmlReply("<a href=\"next.html\">n</a>"));
    m_server.Serve("/next.html", HtmlReply(""));
    Crawl();
    ASSERT_EQ(Requested("/next.html"), 1u);
    std::size_t withReferer = 0;
    for (const LoggedRequest& request : m_server.Requests()) {
        if (!request.HasHeader("Referer")) continue;
        ++withReferer;
        EXPECT_EQ(request.Header("Referer").find('#'), std::string::npos)
            << request.m_path << " " << request.Header("Referer");
    }
    EXPECT_GT(withReferer, 0u);
    EXPECT_TRUE(m_server.RequestsFor("/next.html").front().HasHeader("Referer"));
}

// The page that names a link is the Referer, without the fragment of any of
// the links that reached it and without one of its own: reached by a link
// with a fragment, by a redirect to one, and as a start page named with one.
TEST_F(CrawlRealSiteTest, EveryRefererIsThePageWithoutAFragment) {
    const std::string port = std::to_string(m_server.HttpPort());
    m_server.Serve("/", HtmlReply("<a href=\"plain.html#top\">p</a> <a href=\"moved#m\">m</a> "
                                  "<a href=\"deep/page.html?q=1#frag\">d</a>"));
    m_server.Serve("/plain.html", HtmlReply("<a href=\"from-plain.html#x\">x</a>"));
    m_server.Serve("/moved", Reply::Redirect("/target.html#part"));
    m_server.Serve("/target.html", HtmlReply("<a href=\"from-target.html\">x</a>"));
    m_server.Serve("/deep/page.html", HtmlReply("<a href=\"../from-deep.html#y\">x</a>"));
    for (const char* path : {"/from-plain.html", "/from-target.html", "/from-deep.html"}) m_server.Serve(path, HtmlReply(""));
    m_root = m_server.HttpUrl("/");
    CCrawler((m_root + "#start").c_str()).Crawl(kCrawlEntireSite, false);
    const std::string base = "http://127.0.0.1:" + port;
    const struct {
        const char* path;
        std::string referer;
    } expected[] = {
        {"/plain.html", base + "/"},
        {"/moved", base + "/"},
        {"/deep/page.html", base + "/"},
        {"/from-plain.html", base + "/plain.html"},
        {"/from-target.html", base + "/target.html"},
        {"/from-deep.html", base + "/deep/page.html?q=1"},
    };
    for (const auto& e : expected) {
        // The site's one alias probe (a HEAD) names no page.
        std::size_t gets = 0;
        for (const LoggedRequest& request : m_server.RequestsFor(e.path)) {
            if (request.m_method != "GET") continue;
            ++gets;
            EXPECT_EQ(request.Header("Referer"), e.referer) << e.path;
        }
        EXPECT_EQ(gets, 1u) << e.path;
    }
}

}  // namespace

namespace {

// A small site with the two shapes that once cost a second download: a page
// reached both through a redirect and by its own address, and a page a later
// page links to with a fragment after the page itself was visited.
void ServeRedirectAndFragmentSite(CLoopbackServer& server, int pages) {
    std::string root;
    for (int i = 0; i < pages; ++i) root += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
    server.Serve("/", HtmlReply(root));
    for (int i = 0; i < pages; ++i) {
        const std::string n = std::to_string(i);
        const std::string next = std::to_string((i + 1) % pages);
        server.Serve("/p" + n + ".html",
                     HtmlReply("<h2 id=\"top\">p</h2><a href=\"r" + n + "\">moved</a> <a href=\"t" + n +
                               ".html\">target</a> <a href=\"p" + next + ".html#top\">next</a> <a href=\"t" + next +
                               ".html#sec\">section</a> <a href=\"p" + next + ".html#gone\">gone</a>"));
        server.Serve("/r" + n, Reply::Redirect("/t" + n + ".html"));
        server.Serve("/t" + n + ".html", HtmlReply("<h2 id=\"sec\">t</h2>"));
    }
}

}  // namespace

TEST_F(CrawlRealSiteTest, NoAddressIsDownloadedTwiceInOneCrawl) {
    constexpr int kPages = 30;
    ServeRedirectAndFragmentSite(m_server, kPages);
    Crawl();
    std::map<std::string, std::size_t> gets;
    std::map<std::string, std::size_t> heads;
    for (const LoggedRequest& request : m_server.Requests()) {
        if (request.m_method == "GET") ++gets[request.m_target];
        else if (request.m_method == "HEAD") ++heads[request.m_target];
    }
    std::size_t repeats = 0;
    for (const auto& [target, count] : gets) {
        EXPECT_EQ(count, 1u) << target;
        repeats += count - 1;
    }
    std::size_t headCount = 0;
    for (const auto& [target, count] : heads) headCount += count;
    std::printf("requests %zu: GET %zu (repeated %zu), HEAD %zu\n", m_server.RequestCount(), gets.size() + repeats,
                repeats, headCount);
    // The site's one alias probe is all the HEADs.
    EXPECT_LE(headCount, 2u);

    // Every result stays: each redirect an alias of its target, every
    // fragment link judged against the page it names.
    for (int i = 0; i < kPages; ++i) {
        const std::string n = std::to_string(i);
        CPage* target = FindPage(m_root + "t" + n + ".html");
        ASSERT_NE(target, nullptr) << n;
        EXPECT_EQ(target->GetStatus(), 200) << n;
        CPage* page = FindPage(m_root + "p" + n + ".html");
        ASSERT_NE(page, nullptr) << n;
        EXPECT_EQ(page->GetStatus(), 200) << n;
    }
}

// A page with a redirect's target address is admitted while the redirect's
// walk already waits for that address's answer: the page takes the walk's
// answer, so the address is requested once whoever gets to it first.
TEST_F(CrawlRealSiteTest, PageAdmittedDuringARedirectWalkTakesTheWalksAnswer) {
    using namespace std::chrono_literals;
    constexpr auto kLinkerDelay = 400ms;
    Reply linker = HtmlReply("<a href=\"t.html\">t</a>");
    linker.m_headerDelay = kLinkerDelay;
    Reply target = HtmlReply("<h2>t</h2>");
    target.m_headerDelay = 2000ms;
    m_server.Serve("/", HtmlReply("<a href=\"a.html\">a</a> <a href=\"r\">r</a>"));
    m_server.Serve("/a.html", linker);
    m_server.Serve("/r", Reply::Redirect("/t.html"));
    m_server.Serve("/t.html", target);
    Crawl();

    std::vector<LoggedRequest> gets;
    for (const LoggedRequest& request : m_server.RequestsFor("/t.html"))
        if (request.m_method == "GET") gets.push_back(request);
    ASSERT_EQ(gets.size(), 1u);
    // The walk asked before a.html's answer could admit /t.html.
    const std::vector<LoggedRequest> linkers = m_server.RequestsFor("/a.html");
    ASSERT_EQ(linkers.size(), 1u);
    EXPECT_LT(gets[0].m_arrival, linkers[0].m_arrival + kLinkerDelay);
    CPage* page = FindPage(m_root + "t.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetStatus(), 200);
}
