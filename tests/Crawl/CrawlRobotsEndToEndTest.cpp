// Whole crawls that honour robots.txt: the engine's own browser control with
// four download workers against a web server on 127.0.0.1 that answers for
// two host names, its request log showing what was fetched, how often and
// how far apart; the results then saved and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "IssueTestSupport.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

// The comma expression calls the set-up function for its effect and then yields true, so the
// private environment exists before a test body runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-robots", {}, testsupport::Resources::Shipped), true);

// SetUp stores this value as the page delay and ExpectSpacedTransfers checks against it, so one
// constant keeps the crawl and the check in step.
constexpr std::int64_t kPageDelayMs = 100;
// A crawl of this small site that takes longer has hung.
constexpr auto kCrawlBound = 60s;

const char* const kRobotsTxt =
    "User-agent: *\n"
    "Disallow: /\n"
    "\n"
    "User-agent: zentrope\n"
    "Disallow: /private\n"
    "Allow: /private/open\n"
    "Disallow: /*.pdf$\n";

using crawltest::FindPage;
using crawltest::Html;

// "127.0.0.1" or "localhost", from a Host header.
std::string HostName(const LoggedRequest& request) {
    return request.m_host.substr(0, request.m_host.rfind(':'));
}

// The control type given to the base fixture records when each transfer began, which
// ExpectSpacedTransfers reads; the server member supplies the second view, the requests that
// really arrived.
class CrawlRobotsEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        CCrawlFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this test
        // the preferences would still be changed on a fixture that is half set up.
        if (HasFatalFailure()) return;
        CPrefs& prefs = CPrefs::Global();
        prefs.m_useREP.m_value = 1;
        prefs.m_pageDelay.m_value = kPageDelayMs;
        // With an empty list localhost is a foreign host, linked to but outside the crawled site.
        // RunB fills the list again after SetUp to make it part of the site.
        prefs.m_additionalDomains.m_value.clear();
        ServeSite();
    }

    // The start page links to nine addresses. The rest of the site is reached indirectly: c.html
    // through the refresh in b.html, new.html through the redirect of old.html, and ext2.html only
    // through ext.html, which makes it the sign that links of a foreign page were followed.
    void ServeSite() {
        m_server.Route("/robots.txt", [](const LoggedRequest& request) {
            // localhost forbids everything; its file may only be read when
            // localhost belongs to the crawled site.
            return Reply::Text("text/plain",
                               HostName(request) == "localhost" ? "User-agent: *\nDisallow: /\n" : kRobotsTxt);
        });
        // The link to this page has to be a full address because it changes the host name; the
        // other links are relative and stay on the host of the start page.
        const std::string ext = m_server.HttpUrl("/ext.html", "localhost");
        m_server.Serve("/", Reply::Text("text/html",
                                        Html("<a href=\"a.html\">a</a>\n<a href=\"b.html\">b</a>\n"
                                             "<a href=\"private/secret.html\">s</a>\n"
                                             "<a href=\"private/open/p.html\">p</a>\n"
                                             "<a href=\"doc.pdf\">pdf</a>\n<a href=\"doc.pdf?v=2\">pdf 2</a>\n"
                                             "<a href=\"missing.html\">gone</a>\n<a href=\"old.html\">old</a>\n"
                                             "<a href=\"" + ext + "\">ext</a>\n")));
        m_server.Serve("/a.html", Reply::Text("text/html", Html("<a href=\"/\">home</a>\n")));
        m_server.Serve("/b.html", Reply::Text("text/html",
                                              Html("", "<meta http-equiv=\"refresh\" content=\"0; URL=c.html\">")));
        m_server.Serve("/c.html", Reply::Text("text/html", Html("<p>c</p>\n")));
        m_server.Serve("/private/secret.html", Reply::Text("text/html", Html("<p>secret</p>\n")));
        m_server.Serve("/private/open/p.html", Reply::Text("text/html", Html("<p>open</p>\n")));
        // Also answers "/doc.pdf?v=2", which "/*.pdf$" leaves allowed.
        m_server.Serve("/doc.pdf", Reply::Text("application/pdf", "%PDF-1.4\n%%EOF\n"));
        m_server.Serve("/missing.html", Reply::Text("text/html", "Not Found", 404));
        m_server.Serve("/old.html", Reply::Redirect("new.html", 301));
        m_server.Serve("/new.html", Reply::Text("text/html", Html("<p>new</p>\n")));
        m_server.Serve("/ext.html", Reply::Text("text/html", Html("<a href=\"ext2.html\">ext 2</a>\n")));
        m_server.Serve("/ext2.html", Reply::Text("text/html", Html("<p>ext 2</p>\n")));
    }

    // Runs one crawl of the start address; false when it did not end within
    // the bound (it is then told to shut down and waited for).
    bool CrawlWithinBound(const std::string& start) {
        return crawltest::CrawlWithin(start, kCrawlBound);
    }

    // "host path?query" of every request, in arrival order.
    std::vector<std::string> RequestKeys() const {
        std::vector<std::string> keys;
        // The port is left out of the key, so the expected keys can be written as constants
        // whatever port the server uses.
        for (const LoggedRequest& request : m_server.Requests()) keys.push_back(HostName(request) + " " + request.m_target);
        return keys;
    }

    // A key seen for the first time starts at zero through operator[], so a single request counts
    // 1 and a repeated fetch shows as 2 or more.
    static std::map<std::string, int> Counts(const std::vector<std::string>& keys) {
        std::map<std::string, int> counts;
        for (const std::string& key : keys) ++counts[key];
        return counts;
    }

    // Page transfers to one server keep to the engine's schedule, as the
    // control saw them begin (the server's stamps also carry the opening of a
    // connection).
    void ExpectSpacedTransfers() const {
        std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> starts;
        // The suffix "/robots.txt" has 11 characters; the length is tested first because size() -
        // 11 would wrap round for a shorter address.
        for (const crawltest::CTransferStartControl::Start& start : m_control.Starts()) {
            // robots.txt is read at admission, outside the page spacing.
            if (start.url.size() >= 11 && start.url.compare(start.url.size() - 11, 11, "/robots.txt") == 0) continue;
            const std::size_t hostBegin = start.url.find("://") + 3;
            starts[start.url.substr(hostBegin, start.url.find('/', hostBegin) - hostBegin)].push_back(start.time);
        }
        // With no recorded start the loop below would not run and the check would pass without
        // having compared anything.
        EXPECT_FALSE(starts.empty());
        for (const auto& [server, times] : starts) {
            // The slots come from the global web, so this check belongs before SaveAndReread,
            // which clears it.
            const std::vector<std::int64_t> slots = g_theWeb.GetRequestSchedule(("http://" + server + "/").c_str());
            crawltest::ExpectStartsFollowSchedule(times, slots, std::chrono::milliseconds(kPageDelayMs),
                                                  server + DumpLog());
        }
    }

    // The request log with arrival times, for failure messages.
    std::string DumpLog() const {
        // Times are milliseconds since the first request, which therefore shows 0. An empty log
        // gives an empty text, as front() is reached only inside the loop.
        std::string text;
        const auto requests = m_server.Requests();
        for (const LoggedRequest& r : requests)
            text += "\n" + r.m_host + " " + r.m_target + " " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(r.m_arrival - requests.front().m_arrival).count());
        return text;
    }

    static bool HasIssue(const CPage* page, const std::string& ruleId) {
        const std::vector<std::string> ids = testsupport::GetIssueRuleIds(page);
        return std::find(ids.begin(), ids.end(), ruleId) != ids.end();
    }

    // Every page (address, alias, status) and every robots pattern (kind,
    // address, rule as written), in a stable order.
    static std::vector<std::string> Describe() {
        std::vector<std::string> rows;
        // Held over both loops, so pages and patterns are described from one state of the web.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.ForEachPage([&](CPage* page) {
            const CLink* own = page->GetOwnLink();
            rows.push_back("page " + std::string(own ? own->GetUrlText() : "-") + " alias=" +
                           (own ? own->GetAlias().c_str() : "") + " status=" + std::to_string(page->GetStatus()));
        });
        for (const CSite* site : g_theWeb.GetSites()) {
            for (const CLink* pattern : site->GetBlockedLinks()) {
                rows.push_back("pattern " + std::to_string(pattern->GetKind()) + " " + pattern->GetUrlText() + " " +
                               pattern->GetAlias().c_str());
            }
        }
        // Sorted text rather than pointers is compared, since rereading may give other objects in
        // another order while the content has to be the same.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Writes the web to a file, empties it and reads the file back into the same global object.
    // RunA takes its page pointers before this call and uses none of them afterwards.
    void SaveAndReread() {
        const std::wstring path = m_folder.WideFile("results.qzrk");
        {
            // Counting, writing and clearing happen under one lock, so the object count given to
            // Open fits what WriteObject then stores. The inner block ends the lock before the
            // reading starts.
            CThreadLock guard(g_theWeb.GetMutex());
            CObjOStream out(testsupport::kFileType, testsupport::kCreator);
            out.Open(path.c_str(), g_theWeb.CountObjects(), nullptr);
            out.WriteObject(&g_theWeb);
            out.Close();
            // Without clearing first, data left from the crawl could make the comparison succeed
            // even if the file had lost it.
            g_theWeb.Clear();
        }
        CObjIStream in(testsupport::kFileType, testsupport::kCreator);
        in.Open(path.c_str(), nullptr);
        in.ReadObject(&g_theWeb);
        in.Close();
    }

    CLoopbackServer m_server;
};

}  // namespace

TEST_F(CrawlRobotsEndToEndTest, RunA_OwnGroupRulesDecideWhatIsFetchedAndTheResultsSurviveARereading) {
    const std::string root = m_server.HttpUrl("/");
    ASSERT_TRUE(CrawlWithinBound(root)) << "the crawl did not end";
    // The download workers must have ended by the time the crawl returns, so the checks below read
    // results that no worker still changes.
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);

    const std::vector<std::string> keys = RequestKeys();
    ASSERT_FALSE(keys.empty());
    // The rules have to be known before the first page is requested, so the order matters here,
    // which the counts below cannot show.
    EXPECT_EQ(keys.front(), "127.0.0.1 /robots.txt");
    // The whole map is compared, so an unexpected request fails as well as a lost one. Absent on
    // purpose are /private/secret.html, the plain /doc.pdf, /ext2.html and the robots.txt of
    // localhost.
    const std::map<std::string, int> expected = {
        {"127.0.0.1 /robots.txt", 1},      {"127.0.0.1 /", 1},          {"127.0.0.1 /a.html", 1},
        {"127.0.0.1 /b.html", 1},          {"127.0.0.1 /c.html", 1},    {"127.0.0.1 /private/open/p.html", 1},
        {"127.0.0.1 /doc.pdf?v=2", 1},     {"127.0.0.1 /missing.html", 1}, {"127.0.0.1 /old.html", 1},
        {"127.0.0.1 /new.html", 1},        {"localhost /ext.html", 1},
    };
    EXPECT_EQ(Counts(keys), expected);
    ExpectSpacedTransfers();

    CPage* missing = FindPage(root + "missing.html");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetStatus(), 404);
    EXPECT_STREQ(missing->Headers().GetStatusText().c_str(), "Not Found");
    // A blocked address is never requested, yet it keeps a page of its own that carries the
    // blocked status and the issue.
    for (const char* path : {"private/secret.html", "doc.pdf"}) {
        CPage* page = FindPage(root + path);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->GetStatus(), kPageStatusBlocked) << path;
        EXPECT_TRUE(HasIssue(page, "ErrCrawlBlockedByRobotsTxt")) << path;
    }
    for (const char* path : {"", "a.html", "private/open/p.html", "doc.pdf?v=2"}) {
        CPage* page = FindPage(root + path);
        ASSERT_NE(page, nullptr) << path;
        EXPECT_EQ(page->GetStatus(), 200) << path;
    }
    // A redirected page is filed under its final address, with the first address kept as the
    // alias; looking up the old address therefore finds nothing.
    CPage* moved = FindPage(root + "new.html");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::string(moved->GetOwnLink()->GetAlias().c_str()), root + "old.html");
    EXPECT_EQ(FindPage(root + "old.html"), nullptr);
    // A refresh with a delay of 0 is treated like a redirect: the target holds the page and b.html
    // survives only as its alias.
    CPage* refreshed = FindPage(root + "c.html");
    ASSERT_NE(refreshed, nullptr);
    EXPECT_EQ(std::string(refreshed->GetOwnLink()->GetAlias().c_str()), root + "b.html");
    EXPECT_EQ(FindPage(root + "b.html"), nullptr);
    // The foreign page is fetched to check the link, but its own links are not taken up, so
    // ext2.html does not even have a page.
    CPage* ext = FindPage(m_server.HttpUrl("/ext.html", "localhost"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->GetStatus(), 200);
    EXPECT_EQ(FindPage(m_server.HttpUrl("/ext2.html", "localhost")), nullptr);

    CSite* site = g_theWeb.GetStartSite();
    ASSERT_NE(site, nullptr);
    ASSERT_NE(site->GetRobotsTxtPage(), nullptr);
    EXPECT_EQ(site->GetRobotsTxtPage()->GetStatus(), 200);
    // Only the own agent's group applies: three rules, none of them "/".
    EXPECT_EQ(site->GetBlockedLinks().size(), 3u);

    const std::vector<std::string> before = Describe();
    SaveAndReread();
    EXPECT_EQ(Describe(), before);
}

TEST_F(CrawlRobotsEndToEndTest, RunB_AJoinedHostReadsItsOwnFileAndIsBlockedByIt) {
    // Must come after SetUp, which clears the list, and before the crawl, which reads it.
    CPrefs::Global().m_additionalDomains.m_value = {MakeUtf("localhost")};
    const std::string root = m_server.HttpUrl("/");
    ASSERT_TRUE(CrawlWithinBound(root)) << "the crawl did not end";
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);

    const std::map<std::string, int> counts = Counts(RequestKeys());
    // at() throws for an unknown key, so count() is asked first; a file that was never requested
    // then shows as 0 in an ordinary failure.
    EXPECT_EQ(counts.count("127.0.0.1 /robots.txt") ? counts.at("127.0.0.1 /robots.txt") : 0, 1);
    EXPECT_EQ(counts.count("localhost /robots.txt") ? counts.at("localhost /robots.txt") : 0, 1);
    EXPECT_EQ(counts.count("localhost /ext.html"), 0u);
    EXPECT_EQ(counts.count("localhost /ext2.html"), 0u);
    EXPECT_EQ(counts.count("127.0.0.1 /private/secret.html"), 0u);
    EXPECT_EQ(counts.count("127.0.0.1 /doc.pdf"), 0u);
    for (const auto& [key, count] : counts) EXPECT_EQ(count, 1) << key;
    ExpectSpacedTransfers();

    CPage* ext = FindPage(m_server.HttpUrl("/ext.html", "localhost"));
    ASSERT_NE(ext, nullptr);
    // A joined host gets no site of its own: its page belongs to the start site although the host
    // name differs.
    EXPECT_EQ(ext->GetSite(), g_theWeb.GetStartSite());
    EXPECT_EQ(ext->GetStatus(), kPageStatusBlocked);
    EXPECT_TRUE(HasIssue(ext, "ErrCrawlBlockedByRobotsTxt"));
    CPage* a = FindPage(root + "a.html");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetStatus(), 200);
}

TEST_F(CrawlRobotsEndToEndTest, UnreachableFileStopsTheCrawlAtTheStartPage) {
    // Replaces the answer that SetUp routed for the same path; the status 503 checked at the end
    // shows that this one was served.
    m_server.Serve("/robots.txt", Reply::Text("text/plain", "try later", 503));
    const std::string root = m_server.HttpUrl("/");
    ASSERT_TRUE(CrawlWithinBound(root)) << "the crawl did not end";

    // A server error on the file counts as a ban on everything, unlike an absent file under the
    // usual robots.txt rules. The single entry also shows that the file was not asked for twice.
    EXPECT_EQ(RequestKeys(), std::vector<std::string>{"127.0.0.1 /robots.txt"});
    CPage* start = FindPage(root);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetStatus(), kPageStatusBlocked);
    EXPECT_TRUE(HasIssue(start, "ErrCrawlAllBlocked"));
    ASSERT_NE(g_theWeb.GetStartSite()->GetRobotsTxtPage(), nullptr);
    EXPECT_EQ(g_theWeb.GetStartSite()->GetRobotsTxtPage()->GetStatus(), 503);
}
