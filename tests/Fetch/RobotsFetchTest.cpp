// robots.txt as a crawl reads it: fetched over real HTTP from the loopback
// server when the start address is admitted, its status deciding between
// rules, no rules and a blocked origin; one file per crawled origin; and the
// site's verdict over the stored pattern links.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/CurlTransfer.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "IssueTestSupport.h"
#include "TestHost.h"
#include "TrustedCaFile.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

// Restores a preference value when the test ends.
class CPrefGuard {
public:
    // The old value is copied before the body overwrites it. The guard keeps a reference, so the
    // preference must outlive it, which the global preferences do.
    CPrefGuard(CPrefsLong& value, std::int64_t set) : m_value(value), m_saved(value.m_value) { m_value.m_value = set; }
    // The destructor also runs when a failed ASSERT returns early from the test, so the preference
    // does not leak into the next one.
    ~CPrefGuard() { m_value.m_value = m_saved; }
    // A copy would write the saved value back a second time, perhaps over a newer setting.
    CPrefGuard(const CPrefGuard&) = delete;
    CPrefGuard& operator=(const CPrefGuard&) = delete;

private:
    CPrefsLong& m_value;
    std::int64_t m_saved;
};

// Does for the list of additional domains what CPrefGuard does for a number. A host on that list
// is crawled as part of the start site instead of becoming a site of its own.
class CDomainsGuard {
public:
    // The member initialiser saves the current list before the body moves the new one in.
    explicit CDomainsGuard(std::vector<UtfString> domains) : m_saved(CPrefs::Global().m_additionalDomains.m_value) {
        CPrefs::Global().m_additionalDomains.m_value = std::move(domains);
    }
    ~CDomainsGuard() { CPrefs::Global().m_additionalDomains.m_value = m_saved; }
    CDomainsGuard(const CDomainsGuard&) = delete;
    CDomainsGuard& operator=(const CDomainsGuard&) = delete;

private:
    std::vector<UtfString> m_saved;
};

bool HasIssue(const CPage* page, const std::string& ruleId) {
    const std::vector<std::string> ids = testsupport::GetIssueRuleIds(page);
    return std::find(ids.begin(), ids.end(), ruleId) != ids.end();
}

// No crawl runs in these tests. They admit links to the global web directly, which makes the site
// fetch robots.txt from the loopback server, and then look at the pages' statuses and issues, the
// site's stored pattern links, the server's request log and the debug log.
class RobotsFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        ASSERT_TRUE(m_control.Init());
        m_trust.Use(CLoopbackServer::CertificatePath());
        // The log file carries the test's name, so tests of this fixture do not write over each
        // other's logs.
        m_env.Start(&m_control,
                    CLoopbackServer::PrivateFolder() + "/robots-fetch-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log",
                    kLogInfo | kLogError, crawltest::PrefValues::Keep);
        // The web is global, so the settings that decide whether a link is admitted are set for
        // each test, as a crawl would set them.
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        g_theWeb.SetAcceptingLinks(true);
    }

    void TearDown() override {
        // The path is taken while the environment is still running, and the file is removed only
        // after logging has stopped. The error code overload keeps a failed removal from throwing.
        const std::filesystem::path log = m_env.LogFile();
        m_env.Stop();
        std::error_code ignored;
        if (!log.empty()) std::filesystem::remove(log, ignored);
        // The environment was given a pointer to the control, so the control ends last.
        m_control.Term();
    }

    void RestartLog() { m_env.RestartLog(); }

    std::string LogText() {
        // Logging is stopped first so that the file is complete when it is read. A test that goes
        // on to another case has to call RestartLog before it expects new lines.
        g_theLog.StopLogging();
        return m_env.LogText();
    }

    // The start address admitted as a crawl admits it; the web keeps the
    // link (its link hash names it even when no page was made).
    static CPage* AdmitStart(const std::string& url) {
        return g_theWeb.AddPage(new CLink(nullptr, url.c_str(), kLinkHyperlink));
    }

    // A link found on `from`, admitted; the page keeps the link.
    static CPage* AdmitFrom(CPage* from, const std::string& url) {
        auto* link = new CLink(from, url.c_str(), kLinkHyperlink);
        from->AppendLinkOut(link);
        return g_theWeb.AddPage(link);
    }

    // Asks for the verdict with a link on the stack that is never admitted, so the question itself
    // makes no page and no request. Without a start site the answer is false.
    static bool BlockedByRobots(const std::string& url) {
        CSite* site = g_theWeb.GetStartSite();
        CLink link(nullptr, url.c_str(), kLinkHyperlink);
        return site && site->IsBlockedByRobots(&link);
    }

    std::vector<std::string> RequestedTargets() const {
        std::vector<std::string> targets;
        for (const LoggedRequest& request : m_server.Requests()) targets.push_back(request.m_target);
        return targets;
    }

    CLoopbackServer m_server;
    testsupport::CTrustedCaFile m_trust;
    CMinimalBrowserControl m_control;
    crawltest::CCrawlTestEnv m_env;
};

}  // namespace

// ---- What each status leaves ------------------------------------------------------------

TEST_F(RobotsFetchTest, ReadableOrMissingFileDecidesTheRules) {
    // A case gives the reply for /robots.txt, the status its page ends with, paths that must be
    // blocked or allowed afterwards, and the targets the server should have seen.
    struct Case {
        const char* name;
        Reply reply;
        int robotsStatus;
        std::vector<const char*> blocked;
        std::vector<const char*> allowed;
        std::vector<std::string> requested;
        const char* logLine;  // expected in the log; null: no "returned status" line at all
    };
    // For /private/open/x both rules match, and the Allow path with 13 characters beats the
    // Disallow path with 8. For /private/x only the Disallow rule matches.
    const std::string rules = "User-agent: *\nDisallow: /private\nAllow: /private/open\n";
    // The 401 and 403 replies carry the same rules as the 200 one, yet /private/x stays allowed,
    // so the body of an error reply is not read as rules. In the 301 case the page ends with the
    // status of the redirect's target, and only the target's rules apply.
    const std::vector<Case> cases = {
        {"200", Reply::Text("text/plain", rules), 200, {"/private/x", "/private"}, {"/", "/private/open/x", "/a"},
         {"/robots.txt"}, nullptr},
        {"404", Reply::Text("text/html", "<html>missing</html>", 404), 404, {}, {"/", "/private/x"}, {"/robots.txt"},
         nullptr},
        {"401", Reply::Text("text/plain", rules, 401), 401, {}, {"/", "/private/x"}, {"/robots.txt"},
         "CRobotsTxt::Process: robots.txt returned status=401"},
        {"403", Reply::Text("text/plain", rules, 403), 403, {}, {"/", "/private/x"}, {"/robots.txt"},
         "CRobotsTxt::Process: robots.txt returned status=403"},
        {"301", Reply::Redirect("/moved/rules.txt", 301), 200, {"/moved-away", "/moved-away/x"}, {"/", "/private/x"},
         {"/robots.txt", "/moved/rules.txt"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by all cases, so routes and requests of the last case are cleared
        // before the next reply is set.
        m_server.ClearRoutes();
        m_server.ResetLog();
        m_server.Serve("/robots.txt", c.reply);
        // This route exists in every case, but only the 301 reply leads to it.
        m_server.Serve("/moved/rules.txt", Reply::Text("text/plain", "User-agent: zentrope\nDisallow: /moved-away\n"));
        RestartLog();
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);

        // The file is fetched before the admission returns, so its page and rules can be checked
        // right after this call without waiting.
        CPage* start = AdmitStart(m_server.HttpUrl("/"));
        ASSERT_NE(start, nullptr);
        CSite* site = g_theWeb.GetStartSite();
        ASSERT_NE(site, nullptr);
        EXPECT_NE(start->GetStatus(), kPageStatusBlocked);
        EXPECT_FALSE(site->IsBlocked());
        EXPECT_FALSE(HasIssue(start, "ErrCrawlAllBlocked"));

        CPage* robots = site->GetRobotsTxtPage();
        ASSERT_NE(robots, nullptr);
        EXPECT_EQ(robots->GetStatus(), c.robotsStatus);
        EXPECT_EQ(robots->GetOwnLink()->GetKind(), kLinkRobotsTxt);
        // A 401 is asked once more with credentials by the control itself.
        std::vector<std::string> requested = RequestedTargets();
        // Merges only neighbouring repeats: two requests for /robots.txt in a row count as one,
        // while a repeat after another target would still show.
        requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
        EXPECT_EQ(requested, c.requested);

        for (const char* path : c.blocked) EXPECT_TRUE(BlockedByRobots(m_server.HttpUrl(path))) << path;
        for (const char* path : c.allowed) EXPECT_FALSE(BlockedByRobots(m_server.HttpUrl(path))) << path;

        const std::vector<std::wstring> status = testhost::StatusTexts();
        // The user is told about the fetch while the admission waits for it.
        EXPECT_NE(std::find(status.begin(), status.end(), L"Looking for robots.txt..."), status.end());
        const std::string log = LogText();
        if (c.logLine)
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("robots.txt returned status="), std::string::npos) << log;
        EXPECT_EQ(log.find("blocking entire site"), std::string::npos) << log;

        // The web is emptied under its own lock, so the next case gets a new start site that has
        // to read the file again.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
}

// A robots.txt that gives no usable answer is treated as forbidding everything, in contrast to the
// 404, 401 and 403 replies, which leave the site open.
TEST_F(RobotsFetchTest, UnreachableFileBlocksTheStartPageAndNothingElseIsRequested) {
    struct Case {
        const char* name;
        bool closedPort;
        Reply reply;
        std::int64_t timeoutMs;
        int lowStatus;  // the robots.txt page's status lies in [low, high]
        int highStatus;
    };
    Reply slow = Reply::Text("text/plain", "User-agent: *\nAllow: /\n");
    // With a page timeout of 400 ms the headers come 2600 ms too late. The rules in this reply
    // would allow everything, so the block can only come from the timeout.
    slow.m_headerDelay = 3000ms;
    // The 503 case expects that exact status. The two failures without a reply accept a range,
    // since the transport error behind them may differ.
    const std::vector<Case> cases = {
        {"503", false, Reply::Text("text/plain", "busy", 503), 5000, 503, 503},
        {"closed port", true, Reply(), 5000, kPageStatusTimedOut, kPageStatusUnvisited},
        {"timeout", false, slow, 400, kPageStatusTimedOut, kPageStatusUnvisited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.ClearRoutes();
        m_server.ResetLog();
        m_server.Serve("/robots.txt", c.reply);
        m_server.Serve("/", Reply::Text("text/html", "<html><a href=a.html>a</a></html>"));
        // The guard lives for one pass of the loop, so the old timeout is back before the next
        // case sets its own.
        CPrefGuard timeout(CPrefs::Global().m_pageTimeout, c.timeoutMs);
        RestartLog();

        // For the closed port the address points away from the loopback server, so the reply in
        // that case is never used.
        const std::string startUrl =
            c.closedPort ? "http://127.0.0.1:" + std::to_string(CLoopbackServer::ClosedPort()) + "/"
                         : m_server.HttpUrl("/");
        const auto before = std::chrono::steady_clock::now();
        CPage* start = AdmitStart(startUrl);
        // The limit lies below the slow reply's 3000 ms, so the admission must have ended by its
        // own timeout and not by waiting for the reply.
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
        ASSERT_NE(start, nullptr);
        CSite* site = g_theWeb.GetStartSite();
        ASSERT_NE(site, nullptr);

        EXPECT_TRUE(site->IsBlocked());
        CPage* robots = site->GetRobotsTxtPage();
        ASSERT_NE(robots, nullptr);
        // The file's own outcome stays, so the report shows why.
        EXPECT_GE(robots->GetStatus(), c.lowStatus);
        EXPECT_LE(robots->GetStatus(), c.highStatus);
        // Here the server did answer, so the start page is marked as blocked and both pages carry
        // an issue that says so.
        if (c.lowStatus == 503) {
            EXPECT_EQ(start->GetStatus(), kPageStatusBlocked);
            EXPECT_TRUE(HasIssue(start, "ErrCrawlAllBlocked"));
            EXPECT_TRUE(HasIssue(robots, "ErrCrawlBlockedByRobotsTxt"));
        } else {
            // A server that could not be reached at all: the start page shows
            // that failure, not a robots.txt that blocks it.
            EXPECT_EQ(start->GetStatus(), robots->GetStatus());
            EXPECT_FALSE(HasIssue(start, "ErrCrawlAllBlocked"));
            EXPECT_FALSE(HasIssue(robots, "ErrCrawlBlockedByRobotsTxt"));
        }

        // The block is stored as a single pattern link for /, the same form that a Disallow rule
        // for the whole site takes.
        ASSERT_EQ(site->GetBlockedLinks().size(), 1u);
        EXPECT_EQ(site->GetBlockedLinks()[0]->GetKind(), kLinkPattern);
        EXPECT_STREQ(site->GetBlockedLinks()[0]->GetAlias().c_str(), "/");
        // The whole origin is blocked, not just the address that was admitted.
        EXPECT_TRUE(BlockedByRobots(startUrl + "a.html"));
        EXPECT_NE(LogText().find("robots.txt unreachable status=" + std::to_string(robots->GetStatus()) +
                                 ", blocking entire site"),
                  std::string::npos);

        // A blocked site hands out nothing to fetch or visit.
        EXPECT_EQ(site->GetNextPageToDownload(), nullptr);
        EXPECT_EQ(site->GetNextPage(), nullptr);
        // With the closed port the loopback server was never contacted, so its log has nothing to
        // compare.
        if (!c.closedPort) {
            m_server.WaitForRequests(1, 1000ms);
            // The start page has a route, so its absence from this list means that it was not
            // asked for.
            EXPECT_EQ(RequestedTargets(), std::vector<std::string>{"/robots.txt"});
        }

        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.Clear();
    }
}

// ---- One file per crawled origin ---------------------------------------------------------

TEST_F(RobotsFetchTest, EachCrawledOriginReadsItsOwnFileOnceWhenItsFirstLinkIsAdmitted) {
    // Both names reach the same server, so the Host header decides which file is sent. The
    // comparison looks only at the start of the header, so a port after the name does not matter.
    m_server.Route("/robots.txt", [](const LoggedRequest& request) {
        const bool local = request.m_host.rfind("localhost", 0) == 0;
        return Reply::Text("text/plain", local ? "User-agent: *\nDisallow: /\n" : "User-agent: *\nDisallow: /private\n");
    });
    CDomainsGuard domains({MakeUtf("localhost")});

    CPage* start = AdmitStart(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    // At this point only the start origin has been read; a listed domain is not looked up in
    // advance.
    ASSERT_EQ(m_server.RequestsFor("/robots.txt").size(), 1u);
    EXPECT_EQ(m_server.RequestsFor("/robots.txt")[0].m_host.rfind("127.0.0.1", 0), 0u);

    // The first two links belong to the start origin, whose file is already known. The third is
    // the first for localhost and causes the second fetch, and the fourth finds that file already
    // read.
    CPage* open = AdmitFrom(start, m_server.HttpUrl("/open.html"));
    CPage* secret = AdmitFrom(start, m_server.HttpUrl("/private/x.html"));
    CPage* joined = AdmitFrom(start, m_server.HttpUrl("/open.html", "localhost"));
    CPage* joined2 = AdmitFrom(start, m_server.HttpUrl("/b.html", "localhost"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(secret, nullptr);
    ASSERT_NE(joined, nullptr);
    ASSERT_NE(joined2, nullptr);

    CSite* site = g_theWeb.GetStartSite();
    EXPECT_EQ(g_theWeb.GetSites().size(), 1u);
    EXPECT_EQ(joined->GetSite(), site);
    const std::vector<LoggedRequest> robots = m_server.RequestsFor("/robots.txt");
    ASSERT_EQ(robots.size(), 2u);
    EXPECT_EQ(robots[1].m_host.rfind("localhost", 0), 0u);
    // The two robots.txt requests are the only ones, so admitting a page does not fetch the page
    // itself.
    EXPECT_EQ(m_server.RequestCount(), 2u);

    // Each origin's rules apply to it alone.
    EXPECT_NE(open->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(secret->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(joined->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(joined2->GetStatus(), kPageStatusBlocked);
    EXPECT_TRUE(HasIssue(joined, "ErrCrawlBlockedByRobotsTxt"));
    // The file on localhost forbids everything there, but that is held as a pattern for its origin
    // and does not set the flag that blocks the whole site.
    EXPECT_FALSE(site->IsBlocked());
    // The same path is blocked on localhost and open here, so a rule is compared with the origin
    // as well as the path.
    EXPECT_FALSE(BlockedByRobots(m_server.HttpUrl("/b.html")));
    // The start origin's file stays the site's robots.txt page.
    ASSERT_NE(site->GetRobotsTxtPage(), nullptr);
    EXPECT_EQ(std::string(site->GetRobotsTxtPage()->GetOwnLink()->GetUrlText()), m_server.HttpUrl("/robots.txt"));
    // One pattern for /private from the start origin and one for / from localhost.
    EXPECT_EQ(site->GetBlockedLinks().size(), 2u);
}

TEST_F(RobotsFetchTest, AStartAddressMovedToAnotherOriginReadsThatOriginsFileToo) {
    m_server.Route("/robots.txt", [](const LoggedRequest& request) {
        const bool local = request.m_host.rfind("localhost", 0) == 0;
        return Reply::Text("text/plain", local ? "User-agent: *\nDisallow: /hidden\n" : "User-agent: *\nDisallow: /x\n");
    });
    CPage* start = AdmitStart(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    CSite* site = g_theWeb.GetStartSite();
    CPage* first = site->GetRobotsTxtPage();
    {
        // The redirect is set under the web's lock, and the inner block releases it before the
        // next link is admitted.
        CThreadLock guard(g_theWeb.GetMutex());
        start->SetRedirectURL(m_server.HttpUrl("/home.html", "localhost").c_str(), false);
    }
    // The site's start link now shows the new address, so localhost belongs to the crawl without
    // being listed as an additional domain.
    ASSERT_EQ(std::string(site->GetStartLink()->GetUrlText()), m_server.HttpUrl("/home.html", "localhost"));

    // Admitting the first link on the new origin reads that origin's file, and the rule in it
    // already applies to this same link.
    CPage* hidden = AdmitFrom(start, m_server.HttpUrl("/hidden/a.html", "localhost"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->GetStatus(), kPageStatusBlocked);
    ASSERT_EQ(m_server.RequestsFor("/robots.txt").size(), 2u);
    EXPECT_EQ(m_server.RequestsFor("/robots.txt")[1].m_host.rfind("localhost", 0), 0u);
    // The file first read stays the site's own.
    EXPECT_EQ(site->GetRobotsTxtPage(), first);
    // Asking again sends no request, since the files are already read.
    site->FetchRobotsTxt();
    EXPECT_EQ(m_server.RequestsFor("/robots.txt").size(), 2u);
}

TEST_F(RobotsFetchTest, OnlyTheStartOriginsFileNamesTheSitemap) {
    CRule* rule = g_theRuleSet.FindRule("SeoSitemapOrg");
    // The rule set is global and may already hold this rule. The flag records whether the test
    // added it, since only then may the test remove it.
    const bool added = rule == nullptr;
    if (added) {
        auto* made = new CRule();
        made->m_ruleId = "SeoSitemapOrg";
        rule = g_theRuleSet.AddRule(made);
    }
    ASSERT_NE(rule, nullptr);
    // The sitemap address from robots.txt ends up in this member, so the old text is kept for the
    // end of the test.
    const UtfString saved = rule->m_runTarget;
    m_server.Route("/robots.txt", [](const LoggedRequest& request) {
        return request.m_host.rfind("localhost", 0) == 0
                   ? Reply::Text("text/plain", "User-agent: *\nDisallow: /x\nSitemap: http://localhost/other.xml\n")
                   : Reply::Text("text/plain", "Sitemap: http://127.0.0.1/own.xml\nUser-agent: *\nDisallow: /y\n");
    });
    CDomainsGuard domains({MakeUtf("localhost")});

    CPage* start = AdmitStart(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    // The file on localhost is read second, so if its Sitemap line counted, it would replace the
    // first address and the check below would see it.
    ASSERT_NE(AdmitFrom(start, m_server.HttpUrl("/a.html", "localhost")), nullptr);
    EXPECT_EQ(m_server.RequestsFor("/robots.txt").size(), 2u);
    EXPECT_EQ(UtfAsString(rule->m_runTarget), "http://127.0.0.1/own.xml");
    // The other file's rules still count.
    EXPECT_TRUE(BlockedByRobots(m_server.HttpUrl("/x", "localhost")));

    rule->m_runTarget = saved;
    if (added) {
        // The rule leaves the map before it is deleted, so the global set never holds a pointer to
        // a freed rule.
        g_theRuleSet.m_rules.erase("SeoSitemapOrg");
        delete rule;
    }
}

TEST_F(RobotsFetchTest, HostsThatAreOnlyLinkCheckedReadNoFile) {
    m_server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow: /\n"));
    CPage* start = AdmitStart(m_server.HttpUrl("/x/"));
    ASSERT_NE(start, nullptr);
    // Drops the start origin's own robots.txt request, so the count below covers only what the
    // external link causes.
    m_server.ResetLog();
    // Blocked at the start origin, but the other host is a site of its own.
    CPage* external = AdmitFrom(start, m_server.HttpUrl("/ext.html", "localhost"));
    ASSERT_NE(external, nullptr);
    EXPECT_NE(external->GetSite(), g_theWeb.GetStartSite());
    EXPECT_NE(external->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_EQ(external->GetSite()->GetRobotsTxtPage(), nullptr);
}

TEST_F(RobotsFetchTest, NothingIsReadWhenThePreferenceIsOff) {
    m_server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow: /\n"));
    // The served file forbids the whole site, so the start page can only stay open if the file is
    // ignored. The request count shows that it is not even fetched.
    CPrefGuard off(CPrefs::Global().m_useREP, 0);
    CPage* start = AdmitStart(m_server.HttpUrl("/"));
    ASSERT_NE(start, nullptr);
    EXPECT_NE(start->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(g_theWeb.GetStartSite()->GetRobotsTxtPage(), nullptr);
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// ---- The site's verdict over its pattern links ---------------------------------------------

TEST_F(RobotsFetchTest, SiteVerdictTakesTheLongestRuleOfTheUrlsOwnOrigin) {
    // A pattern as the site stores it: the full address that ties it to an origin, the kind that
    // says block or allow, and in the alias the rule as robots.txt words it.
    struct Pattern {
        const char* url;
        int kind;
        const char* alias;
    };
    // The flag siteBlocked is set on the site directly, apart from the patterns, so a case can
    // combine the two.
    struct Case {
        const char* name;
        std::vector<Pattern> patterns;
        bool siteBlocked;
        const char* url;
        bool blocked;
    };
    const std::vector<Case> cases = {
        {"longer allow", {{"http://h.test/private*", kLinkPattern, "/private"},
                          {"http://h.test/private/open*", kLinkAllowPattern, "/private/open"}},
         false, "http://h.test/private/open/x", false},
        {"longer block", {{"http://h.test/private*", kLinkPattern, "/private"},
                          {"http://h.test/private/open*", kLinkAllowPattern, "/private/open"}},
         false, "http://h.test/private/x", true},
        {"tie allows", {{"http://h.test/a*", kLinkPattern, "/a"}, {"http://h.test/a*", kLinkAllowPattern, "/a"}},
         false, "http://h.test/a/b", false},
        {"star without trailing star", {{"http://h.test/*.php", kLinkPattern, "/*.php"}}, false,
         "http://h.test/x.php?a=1", true},
        {"encoded alike", {{"http://h.test/caf%C3%A9*", kLinkPattern, "/caf%C3%A9"}}, false,
         "http://h.test/caf%c3%a9/menu", true},
        {"end anchor", {{"http://h.test/x", kLinkPattern, "/x$"}}, false, "http://h.test/x/", false},
        {"other origin's rule", {{"http://other.test/*", kLinkPattern, "/"}}, false, "http://h.test/a", false},
        {"other port's rule", {{"http://h.test:8080/*", kLinkPattern, "/"}}, false, "http://h.test/a", false},
        {"no deciding rule: site blocked", {{"http://h.test/a*", kLinkPattern, "/a"}}, true, "http://h.test/b", true},
        {"allow decides: site flag", {{"http://h.test/b*", kLinkAllowPattern, "/b"}}, true, "http://h.test/b", true},
        {"no patterns: site flag", {}, false, "http://h.test/b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The site is built directly and never joins the web, so no robots.txt is fetched and only
        // the patterns added below count.
        CSite site(CLink(nullptr, "http://h.test/", kLinkHyperlink));
        for (const Pattern& p : c.patterns) {
            auto* link = new CLink(nullptr, p.url, p.kind);
            // In the end anchor case only the alias shows the $; the address itself reads like a
            // plain /x.
            link->m_alias.Assign(p.alias);
            site.AddBlockedLink(link);
        }
        site.SetBlocked(c.siteBlocked);
        CLink link(nullptr, c.url, kLinkHyperlink);
        EXPECT_EQ(site.IsBlockedByRobots(&link), c.blocked);
    }
}

// The same link is judged after each added rule, so a verdict kept from an earlier call would show
// up as a wrong answer.
TEST_F(RobotsFetchTest, SiteVerdictFollowsPatternsAddedLater) {
    CSite site(CLink(nullptr, "http://h.test/", kLinkHyperlink));
    CLink link(nullptr, "http://h.test/a/b", kLinkHyperlink);
    auto add = [&site](const char* url, int kind, const char* alias) {
        auto* pattern = new CLink(nullptr, url, kind);
        pattern->m_alias.Assign(alias);
        site.AddBlockedLink(pattern);
    };
    // The rules grow in length, 1, 2 and then 4 characters, and each matches /a/b. The newest is
    // thus always the longest, and the verdict changes with it: allowed, blocked, allowed.
    add("http://h.test/*", kLinkAllowPattern, "/");
    EXPECT_FALSE(site.IsBlockedByRobots(&link));
    add("http://h.test/a*", kLinkPattern, "/a");
    EXPECT_TRUE(site.IsBlockedByRobots(&link));
    add("http://h.test/a/b*", kLinkAllowPattern, "/a/b");
    EXPECT_FALSE(site.IsBlockedByRobots(&link));
    // A null link is accepted and counts as not blocked.
    EXPECT_FALSE(site.IsBlockedByRobots(nullptr));
}
