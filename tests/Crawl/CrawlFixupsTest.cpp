// Redirect and canonical fix-ups as a crawl leaves them: redirects met while
// fetching, and the canonical decision for each way two pages can differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FakeWebControl.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Prepares the environment once, before any test runs. Both fixtures below work on process-wide
// objects such as g_theWeb.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("crawl-fixups", {}, testsupport::Resources::Shipped), true);

// Copies into a std::string so that EXPECT_EQ compares characters and prints them on failure.
std::string Text(const CPooledString& text) { return text.c_str(); }

using crawltest::FindPage;
using crawltest::Html;

// ---- Redirects met during a crawl ----------------------------------------------------

class CrawlRedirectTest : public ::testing::Test {
protected:
    // The fake web answers from what each test registers, so pages and redirects have to be set
    // before the crawl starts.
    void SetUp() override { m_env.Start(&m_web, m_folder.Path() / "run.log"); }
    void TearDown() override { m_env.Stop(); }
    // Finds a page the way a link would, through a temporary link without a source page. For a
    // redirected address this gives the target, whereas FindPage gives the alias page itself.
    static CPage* Lookup(const char* url) {
        CLink probe(nullptr, url, kLinkHyperlink);
        return g_theWeb.FindPageByLink(&probe);
    }

    // Members are destroyed in reverse order, so the folder with the log and the fake web both
    // outlive m_env, which was started with them.
    testsupport::CTempFolder m_folder{"zen-crawl-fixups"};
    CFakeWebControl m_web;
    crawltest::CCrawlTestEnv m_env;
};

TEST_F(CrawlRedirectTest, RedirectedStartPageMovesTheStartLinkAndKnownTargetsBecomeAliases) {
    m_web.SetRedirect("http://site.test/", "http://site.test/home/");
    // The relative links must resolve against the redirect's target: "b.html" becomes
    // /home/b.html, while the original address would give /b.html, which is not registered.
    m_web.SetPage("http://site.test/home/", 200, "text/html",
                  Html("<a href=\"b.html\">b</a> <a href=\"old.html\">old</a> <a href=\"elsewhere.html\">x</a>"));
    m_web.SetPage("http://site.test/home/b.html", 200, "text/html", Html(""));
    // Leads to a page that the start page also links directly, so two known addresses end at one
    // page. The next redirect leaves the host instead.
    m_web.SetRedirect("http://site.test/home/old.html", "http://site.test/home/b.html");
    m_web.SetRedirect("http://site.test/home/elsewhere.html", "http://other.test/landing.html");
    m_web.SetPage("http://other.test/landing.html", 200, "text/html", Html(""));

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    CSite* site = g_theWeb.GetStartSite();
    ASSERT_NE(site, nullptr);
    // The start link takes the new address and keeps the requested one as its alias; the page
    // reached still counts as the start.
    EXPECT_EQ(Text(site->GetStartLink()->GetUrl()), "http://site.test/home/");
    EXPECT_EQ(Text(site->GetStartLink()->GetAlias()), "http://site.test/");
    ASSERT_NE(site->GetStartPage(), nullptr);
    EXPECT_EQ(site->GetStartPage()->GetOwnLink()->GetLocality(), kLocalityStart);

    CPage* b = FindPage("http://site.test/home/b.html");
    CPage* old = FindPage("http://site.test/home/old.html");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(old, nullptr);
    // The redirected page stays in the web and can be found, but it is hidden and has lost its
    // incoming links, while a lookup by link arrives at b.
    EXPECT_TRUE(old->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_FALSE(old->TestFlags(CPage::kFlagVisible));
    EXPECT_EQ(Lookup("http://site.test/home/old.html"), b);
    EXPECT_TRUE(old->GetLinksIn().empty());

    CPage* moved = FindPage("http://other.test/landing.html");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetOwnLink()->GetLocality(), kLocalityOffSite);
    // Following the redirect off the site must not ask the old address again.
    EXPECT_EQ(m_web.CountCalls("http://site.test/home/elsewhere.html"), 1);
}

// ---- Canonical decisions -------------------------------------------------------------------

class CanonicalDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseMode(kTraverseNone);
        // The callback captures this, so TearDown has to replace it before the fixture goes away.
        // Only the rule name is kept.
        SetLinkIssueProc([this](const char* rule, CLink*) { m_issues.emplace_back(rule); });
        // The preference is process-wide and each case overwrites it, so its value is saved here
        // for TearDown to restore.
        m_useCanonical = CPrefs::Global().m_useCanonical.m_value;
        g_theLog.StartLogging(0xFF, m_folder.WideFile("run.log").c_str());
    }
    void TearDown() override {
        // The log file lies in m_folder, which is removed after TearDown, so logging ends first.
        g_theLog.StopLogging();
        CPrefs::Global().m_useCanonical.m_value = m_useCanonical;
        SetLinkIssueProc({});
        m_builder.Clear();
    }

    testsupport::CTempFolder m_folder{"zen-canonical"};
    // Builds straight into the global web, so what one case adds stays until Clear.
    CCrawlBuilder m_builder{g_theWeb};
    std::vector<std::string> m_issues;
    std::int64_t m_useCanonical = 0;
};

TEST_F(CanonicalDecisionTest, EachDifferenceGivesItsOutcome) {
    struct Case {
        const char* name;
        bool moreLinksOnTarget;
        bool otherTitle;
        bool otherLength;
        bool otherSummary;
        const char* refreshKey;
        bool useCanonical;
        const char* issue;  // null: none
        bool redirect;
    };
    // Any single difference stops the redirect without an issue; link counts and titles must both
    // differ for SeoWrongCanonical. A refresh entry written all lower or all upper case suppresses
    // that issue, but "ReFresh" does not.
    const Case cases[] = {
        {"all equal", false, false, false, false, nullptr, true, nullptr, true},
        {"all equal, tags off", false, false, false, false, nullptr, false, nullptr, false},
        {"counts and titles differ", true, true, false, false, nullptr, true, "SeoWrongCanonical", false},
        {"only counts differ", true, false, false, false, nullptr, true, nullptr, false},
        {"only titles differ", false, true, false, false, nullptr, true, nullptr, false},
        {"only length differs", false, false, true, false, nullptr, true, nullptr, false},
        {"only summary differs", false, false, false, true, nullptr, true, nullptr, false},
        {"refresh lower case", true, true, false, false, "refresh", true, nullptr, false},
        {"refresh upper case", true, true, false, false, "REFRESH", true, nullptr, false},
        {"refresh mixed case", true, true, false, false, "ReFresh", true, "SeoWrongCanonical", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages and issues of the previous case would otherwise count in this one.
        m_builder.Clear();
        m_issues.clear();
        CSite* site = m_builder.AddSite("http://site.test/");
        CPage* start = m_builder.AddStartPage(site);
        CPage* page = m_builder.AddPage(start, "http://site.test/page.html?sort=1");
        CPage* target = m_builder.AddPage(start, "http://site.test/page.html");
        m_builder.AddLink(page, target, kLinkCanonical);
        // Both pages start out equal, so each switch below brings in exactly one difference, such
        // as length 501 against 500.
        for (CPage* p : {page, target}) {
            p->Headers().SetStatus(200, "OK");
            p->Headers().SetContentLength(500);
            p->SetTitle("Catalogue");
            p->SetSummaryText("Summary");
            p->SetFlags(CPage::kFlagTaken, true);
        }
        // Gives the target an outgoing link to the start page that the other page lacks.
        if (c.moreLinksOnTarget) m_builder.AddLink(target, start);
        if (c.otherTitle) target->SetTitle("Another title");
        if (c.otherLength) target->Headers().SetContentLength(501);
        if (c.otherSummary) target->SetSummaryText("Other summary");
        // The key is passed with its case unchanged, which is all that separates the three refresh
        // cases.
        if (c.refreshKey) page->SetMeta(c.refreshKey, "5");
        CPrefs::Global().m_useCanonical.m_value = c.useCanonical ? 1 : 0;

        // Called on the page that carries the canonical link, after all its inputs and the
        // preference are set.
        page->FixupLinks();

        if (c.issue) {
            // Comparing the whole vector also fails if the issue is reported twice.
            EXPECT_EQ(m_issues, std::vector<std::string>{c.issue});
        } else {
            EXPECT_TRUE(m_issues.empty());
        }
        // An accepted canonical sets the same alias flag that a redirect met during a crawl does.
        EXPECT_EQ(page->TestFlags(CPage::kFlagRedirectAlias), c.redirect);
    }
}

}  // namespace
