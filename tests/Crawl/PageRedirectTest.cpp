// Redirects: to the page itself, to a known page (alias), to a new address,
// blocked, off site, from the start page, and to local files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "CrawlBuilder.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Copies the characters out, so that URLs are compared by content and the result does not depend
// on the link, which a redirect may change.
std::string Text(const CPooledString& text) { return text.c_str(); }

// Sets up a start page that links to two known pages, old.html and new.html. A test calls
// SetRedirectURL on one page and then checks every place where an address is kept: the page's own
// link with its alias, the base link, the incoming links and the web's lookup. These have to
// agree, or a later search would lead to the wrong page.
class PageRedirectTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        m_old = m_builder.AddPage(m_start, "http://site.test/old.html");
        m_new = m_builder.AddPage(m_start, "http://site.test/new.html");
        SetLinkIssueProc([this](const char* rule, CLink* link) { m_issues.emplace_back(rule, link); });
        g_theLog.StartLogging(0xFF, m_folder.WideFile("run.log").c_str());
    }
    // The issue hook holds this fixture's address, so it is removed before the fixture is
    // destroyed. The log is closed while its folder still exists.
    void TearDown() override {
        g_theLog.StopLogging();
        SetLinkIssueProc({});
        m_builder.Clear();
    }
    std::string LogText() {
        std::ifstream in(m_folder.File("run.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The probe only carries the URL into the search. It lives on the stack and is not filed
    // anywhere, so nothing may keep its address.
    CPage* Lookup(const char* url) {
        CLink probe(nullptr, url, kLinkHyperlink);
        return g_theWeb.FindPageByLink(&probe);
    }

    testsupport::CTempFolder m_folder{"zen-redirect"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    CPage* m_old = nullptr;
    CPage* m_new = nullptr;
    std::vector<std::pair<std::string, CLink*>> m_issues;
};

// Returning the page itself tells the caller that no other page is involved. The flags are
// compared as a whole, so an alias or visibility change would be noticed.
TEST_F(PageRedirectTest, ToSelfChangesOnlyTheBaseLink) {
    // A different address is set first, otherwise the check on the base link would pass without
    // any change. The page takes the new link over, and the test does not delete it.
    m_old->SetBaseLink(new CLink(nullptr, "http://site.test/somewhere/", kLinkBase));
    const std::uint16_t flags = m_old->GetFlags();

    EXPECT_EQ(m_old->SetRedirectURL("http://site.test/old.html", false), m_old);

    EXPECT_EQ(Text(m_old->GetBaseLink()->GetUrl()), "http://site.test/old.html");
    EXPECT_EQ(Text(m_old->GetOwnLink()->GetUrl()), "http://site.test/old.html");
    EXPECT_TRUE(m_old->GetOwnLink()->GetAlias().IsEmpty());
    EXPECT_EQ(m_old->GetFlags(), flags);
    EXPECT_NE(LogText().find("CPage::SetRedirectURL to self"), std::string::npos);
}

TEST_F(PageRedirectTest, ToAKnownRedirectPageMakesAnAlias) {
    // Fetched before the call, because the redirect empties this page's list of incoming links.
    CLink* in = m_old->GetLinksIn().at(0);

    // The result is the target, already known to the web. The old page stays as a hidden alias,
    // while its incoming links and its address pass to the target.
    EXPECT_EQ(m_old->SetRedirectURL("http://site.test/new.html", false), m_new);

    EXPECT_TRUE(m_old->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_FALSE(m_old->TestFlags(CPage::kFlagVisible));
    EXPECT_TRUE(m_old->GetOwnLink()->TestFlags(kLinkFlagIgnored));
    EXPECT_EQ(Text(m_old->GetBaseLink()->GetUrl()), "http://site.test/new.html");
    EXPECT_EQ(m_old->GetBaseLink()->GetKind(), kLinkBase);
    // The links in moved over.
    EXPECT_TRUE(m_old->GetLinksIn().empty());
    EXPECT_EQ(in->GetTargetPage(), m_new);
    EXPECT_NE(std::find(m_new->GetLinksIn().begin(), m_new->GetLinksIn().end(), in), m_new->GetLinksIn().end());
    // The old address now leads to the target.
    EXPECT_EQ(Text(m_new->GetOwnLink()->GetAlias()), "http://site.test/old.html");
    // The page m_old still exists with this address, yet the search must return the target.
    // Otherwise a new link to old.html would bring the alias back into use.
    EXPECT_EQ(Lookup("http://site.test/old.html"), m_new);
    EXPECT_TRUE(m_issues.empty());
}

TEST_F(PageRedirectTest, RedirectsToKnownPagesThatAreIgnored) {
    // A page that already has an issue keeps its address.
    m_builder.AddIssues(m_old, 1);
    // The target is returned even though the redirect is ignored, so the result alone does not
    // show whether the pages were joined. Callers have to test kFlagRedirectAlias for that.
    EXPECT_EQ(m_old->SetRedirectURL("http://site.test/new.html", false), m_new);
    EXPECT_FALSE(m_old->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_FALSE(m_old->GetLinksIn().empty());
    EXPECT_NE(LogText().find("ignoring redirect from http://site.test/old.html to http://site.test/new.html, due to "
                             "1 issues"),
              std::string::npos);

    // A target that is not itself a redirect page (a frame) is not joined.
    CPage* frame = m_builder.AddPage(m_start, "http://site.test/frame.html", kLinkFrame);
    CPage* plain = m_builder.AddPage(m_start, "http://site.test/plain.html");
    // Again the known page comes back without a join, this time because of the target's kind and
    // not because of the source page.
    EXPECT_EQ(plain->SetRedirectURL("http://site.test/frame.html", false), frame);
    EXPECT_FALSE(plain->TestFlags(CPage::kFlagRedirectAlias));
    // The message is matched letter by letter, so its wording and this string have to change
    // together.
    EXPECT_NE(LogText().find("rederect page type 2"), std::string::npos);
}

// Differs from the ordinary alias case only in the source page. Were new.html given the alias, a
// search for robots.txt would return a crawled page, which the last check rules out.
TEST_F(PageRedirectTest, ARobotsTxtRedirectNeverMakesACrawledPageItsAlias) {
    CLink robotsLink(nullptr, "http://site.test/robots.txt", kLinkRobotsTxt);
    m_site->SetRobotsTxtPage(new CPage(m_site, robotsLink));
    CPage* robots = m_site->GetRobotsTxtPage();

    EXPECT_EQ(robots->SetRedirectURL("http://site.test/new.html", false), m_new);

    EXPECT_TRUE(m_new->GetOwnLink()->GetAlias().IsEmpty());
    EXPECT_FALSE(robots->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_EQ(Lookup("http://site.test/new.html"), m_new);
    EXPECT_EQ(Lookup("http://site.test/robots.txt"), nullptr);
}

// The two URLs show that the match ignores case and accepts both a file name (Logout.aspx) and a
// folder (LogOff).
TEST_F(PageRedirectTest, LogoutPagesRaiseTheirIssueOnlyForRealRedirects) {
    CPage* logout = m_builder.AddPage(m_start, "http://site.test/account/Logout.aspx");
    EXPECT_TRUE(logout->IsLogoutUrl());
    EXPECT_FALSE(m_old->IsLogoutUrl());
    logout->SetRedirectURL("http://site.test/new.html", false);
    ASSERT_EQ(m_issues.size(), 1u);
    EXPECT_EQ(m_issues[0].first, "ErrCrawlBlockedByLogOut");
    // The issue belongs to the logout page's own link, not to the link that led there or to the
    // target.
    EXPECT_EQ(m_issues[0].second, logout->GetOwnLink());

    CPage* canonical = m_builder.AddPage(m_start, "http://site.test/LogOff/here.html");
    EXPECT_TRUE(canonical->IsLogoutUrl());
    // With true as second argument the page still becomes an alias, but no issue is raised and the
    // count stays at 1.
    canonical->SetRedirectURL("http://site.test/new.html", true);
    EXPECT_TRUE(canonical->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_EQ(m_issues.size(), 1u);
}

TEST_F(PageRedirectTest, ToANewAddressThePageMoves) {
    // Null here means that no other page holds the new address. The page is not turned into an
    // alias: it takes the address over itself and keeps the old one as its alias text.
    EXPECT_EQ(m_old->SetRedirectURL("http://site.test/moved.html", false), nullptr);
    EXPECT_EQ(Text(m_old->GetOwnLink()->GetUrl()), "http://site.test/moved.html");
    EXPECT_EQ(Text(m_old->GetOwnLink()->GetAlias()), "http://site.test/old.html");
    EXPECT_EQ(Text(m_old->GetBaseLink()->GetUrl()), "http://site.test/moved.html");
    EXPECT_EQ(Lookup("http://site.test/moved.html"), m_old);
    EXPECT_FALSE(m_old->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_EQ(m_old->GetOwnLink()->GetLocality(), kLocalityOnSite);

    // Off site: the page is marked off site ...
    EXPECT_EQ(m_new->SetRedirectURL("http://elsewhere.test/x.html", false), nullptr);
    // The move happens all the same. Locality is worked out again from the new address, so a page
    // that began on site can leave it.
    EXPECT_EQ(m_new->GetOwnLink()->GetLocality(), kLocalityOffSite);
    EXPECT_NE(LogText().find("CPage::SetRedirectURL dest offsite"), std::string::npos);
}

TEST_F(PageRedirectTest, ARedirectedStartPageMovesTheStartLinkButStaysOnSite) {
    // Guards the premise, since the last check is only worth something if the page had this
    // locality from the beginning.
    ASSERT_EQ(m_start->GetOwnLink()->GetLocality(), kLocalityStart);
    m_start->SetRedirectURL("http://site.test/home/index.html", false);
    EXPECT_EQ(Text(m_site->GetStartLink()->GetUrl()), "http://site.test/home/index.html");
    // The site's start link and the page's own link are separate records, and both have to move
    // and remember the old address.
    EXPECT_EQ(Text(m_site->GetStartLink()->GetAlias()), "http://site.test/");
    EXPECT_EQ(Text(m_start->GetOwnLink()->GetAlias()), "http://site.test/");

    // ... but never the start page.
    m_start->SetRedirectURL("http://elsewhere.test/", false);
    EXPECT_EQ(m_start->GetOwnLink()->GetLocality(), kLocalityStart);
}

// The alias flag does not prove that a target page exists: here it is set while the result is
// null. The page also keeps its own URL, unlike a page that moves to an allowed address.
TEST_F(PageRedirectTest, BlockedTargetsMakeABlockedAlias) {
    m_site->AddBlockedLink(new CLink(nullptr, "http://site.test/private/*", kLinkPattern));
    EXPECT_EQ(m_old->SetRedirectURL("http://site.test/private/x.html", false), nullptr);
    EXPECT_TRUE(m_old->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_FALSE(m_old->TestFlags(CPage::kFlagVisible));
    EXPECT_TRUE(m_old->GetOwnLink()->TestFlags(kLinkFlagIgnored));
    EXPECT_EQ(Text(m_old->GetOwnLink()->GetUrl()), "http://site.test/old.html");
    EXPECT_NE(LogText().find("alias url=http://site.test/old.html blocked redirect="), std::string::npos);
}

// A refused scheme must leave no trace, so URL, alias, base link and flags are all checked after
// each target. Null is also the result of a successful move, so the result alone would prove
// nothing.
TEST_F(PageRedirectTest, LocalFileTargetsAreIgnoredOnHttpSites) {
    const std::uint16_t flags = m_old->GetFlags();
    for (const char* target : {"file:///etc/hostname", "upload://x/y"}) {
        EXPECT_EQ(m_old->SetRedirectURL(target, false), nullptr) << target;
        EXPECT_EQ(Text(m_old->GetOwnLink()->GetUrl()), "http://site.test/old.html") << target;
        EXPECT_TRUE(m_old->GetOwnLink()->GetAlias().IsEmpty()) << target;
        EXPECT_EQ(Text(m_old->GetBaseLink()->GetUrl()), "http://site.test/old.html") << target;
        EXPECT_EQ(m_old->GetFlags(), flags) << target;
    }
    EXPECT_NE(LogText().find("ignoring redirect from http://site.test/old.html to file:"), std::string::npos);
}

TEST_F(PageRedirectTest, LocalFileTargetsStayInsideTheStartFolder) {
    // Discards the site and pages from SetUp, so the fixture's page pointers must not be used from
    // here on. The test works with its own local ones.
    m_builder.Clear();
    // The paths below are appended directly, which needs the folder name to end with a slash.
    const std::string root = "file://" + m_folder.Dir();
    CSite* site = m_builder.AddSite((root + "site/index.html").c_str());
    CPage* start = m_builder.AddStartPage(site);
    CPage* page = m_builder.AddPage(start, (root + "site/a.html").c_str());
    const std::string before = page->GetOwnLink()->GetUrlText();

    // As plain text this URL begins with the start folder, so a prefix comparison would accept it.
    // Only after site/.. is resolved does it turn out to lie one level above, and the page has to
    // stay where it is.
    EXPECT_EQ(page->SetRedirectURL((root + "site/../outside.html").c_str(), false), nullptr);
    EXPECT_EQ(Text(page->GetOwnLink()->GetUrl()), before);

    // The counterpart: a subfolder of the start folder is allowed, and the page moves there as it
    // would on an HTTP site.
    page->SetRedirectURL((root + "site/sub/b.html").c_str(), false);
    EXPECT_EQ(Text(page->GetOwnLink()->GetUrl()), root + "site/sub/b.html");
}

}  // namespace
