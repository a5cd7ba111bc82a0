// Sites: which links belong to them, which robots patterns block a link, the
// domain part of a host, the title index and the page counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"
#include "CrawlBuilder.h"
#include "WebBuilder.h"

namespace {

// Fixture for tests that run against the one global web and the global preferences. Since both
// outlive a test, SetUp puts them into a known state and TearDown restores the two preferences it
// changed. Tests that ask about a single link go through OnSite; the others build sites and pages
// with m_builder and question the CSite directly.
class SiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        CPrefs& prefs = CPrefs::Global();
        // Saved before the lines below overwrite them; read any later, the test's own values would
        // be what TearDown restores.
        m_savedSubDomains = prefs.m_visitSubDomains.m_value;
        m_savedDomains = prefs.m_additionalDomains.m_value;
        prefs.m_visitSubDomains.m_value = 0;
        prefs.m_additionalDomains.Clear();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
    }
    void TearDown() override {
        m_builder.Clear();
        CPrefs& prefs = CPrefs::Global();
        prefs.m_visitSubDomains.m_value = m_savedSubDomains;
        prefs.m_additionalDomains.m_value = m_savedDomains;
        // The scope is not saved like the preferences: it goes back to the same fixed value that
        // SetUp sets, so a folder or single-page test cannot leak into the next one.
        g_theWeb.SetTraverseScope(kScopeEntireSite);
    }

    // Whether a link of the kind, found on no page, lies on a lone site of
    // the web started at `start`.
    bool OnSite(const char* start, const char* url, int kind = kLinkHyperlink) {
        // Clearing first makes the new site the only one, and so the start site. A CSite pointer
        // obtained earlier in the same test must not be used after this call.
        m_builder.Clear();
        CSite* site = m_builder.AddSite(start);
        CLink link(nullptr, url, kind);
        return site->IsLinkOnSite(&link);
    }

    CCrawlBuilder m_builder{g_theWeb};
    std::int64_t m_savedSubDomains = 0;
    std::vector<UtfString> m_savedDomains;
};

TEST_F(SiteTest, SchemeAndHostDecide) {
    // http and https count as the same site, and the host is compared without regard to case. A
    // file address is refused, and so is sub.h.test, because SetUp turned sub-domain visits off.
    EXPECT_TRUE(OnSite("http://h.test/", "https://h.test/x"));
    EXPECT_TRUE(OnSite("http://h.test/", "http://H.Test/y"));
    EXPECT_FALSE(OnSite("http://h.test/", "file:///x"));
    EXPECT_FALSE(OnSite("http://h.test/", "http://o.test/"));
    EXPECT_FALSE(OnSite("http://h.test/", "http://sub.h.test/"));
}

// Asked in turn, as a page's links are: answers for one host's many paths
// come from one remembered host, never from another host's.
TEST_F(SiteTest, EachLinkIsJudgedByItsOwnHost) {
    const struct {
        const char* url;
        bool onSite;
    } cases[] = {
        {"http://o.test/x", false},          {"http://h.test/x", true},
        {"http://o.test/y", false},          {"http://h.test/y?q", true},
        {"http://h.test?q", true},           {"http://o.test#h", false},
        {"http://h.test@o.test/x", false},   {"http://o.test@h.test/x", true},
        {"http://h.test.o.test/x", false},   {"HTTP://H.TEST/z", true},
        {"http://o.test:8080/x", false},     {"https://h.test/x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(OnSite("http://h.test/", c.url), c.onSite) << c.url;
}

TEST_F(SiteTest, SubDomainsShareTheDomainPartWhenVisited) {
    CPrefs::Global().m_visitSubDomains.m_value = 1;
    EXPECT_TRUE(OnSite("http://www.ab.com/", "http://shop.ab.com/"));
    EXPECT_FALSE(OnSite("http://www.a.com/", "http://shop.a.com/"));
    EXPECT_TRUE(OnSite("http://www.ab.co.uk/", "http://x.ab.co.uk/"));
    EXPECT_FALSE(OnSite("http://www.ab.com/", "http://shop.ac.com/"));
    // The same pair as in the first check is now refused, so the preference alone makes the
    // difference.
    CPrefs::Global().m_visitSubDomains.m_value = 0;
    EXPECT_FALSE(OnSite("http://www.ab.com/", "http://shop.ab.com/"));
}

TEST_F(SiteTest, DomainPartByTheSuffixTable) {
    // How long a name must be to stand before the suffix depends on the suffix: two letters do for
    // .com, .de, .org and .co.uk, while .fr takes bcde but not bcd. Where the name is too short,
    // one more label is kept, and a host without a dot comes back unchanged.
    const struct {
        const char* host;
        const char* domain;
    } cases[] = {
        {"shop.ab.com", "ab.com"},     {"shop.a.com", "shop.a.com"}, {"x.ab.co.uk", "ab.co.uk"},
        {"a.bcde.fr", "bcde.fr"},      {"a.bcd.fr", "a.bcd.fr"},     {"w.x.ab.de", "ab.de"},
        {"localhost", "localhost"},    {"a.b.c.ab.org", "ab.org"},   {"www.museum.aero", "museum.aero"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDomainPart(c.host), c.domain) << c.host;
}

TEST_F(SiteTest, AdditionalDomainsBelongInEveryScopeWithoutTheFolderTest) {
    // SetUp emptied the list, so this is its only entry; TearDown puts the saved list back.
    CPrefs::Global().AddAdditionalDomain("extra.test");
    for (int scope : {kScopeEntireSite, kScopeSinglePage, kScopePageAndLinks, kScopeFolder}) {
        g_theWeb.SetTraverseScope(scope);
        // The path /elsewhere/ lies outside the start folder /a/b/, so under kScopeFolder this
        // passes only if the folder test is skipped for additional domains. The capitals show that
        // the host is matched without regard to case.
        EXPECT_TRUE(OnSite("http://h.test/a/b/index.htm", "http://EXTRA.test/elsewhere/x.htm")) << scope;
        // The reverse case: the folder /a/b/ matches but the host is not listed, and a matching
        // folder does not make up for that.
        EXPECT_FALSE(OnSite("http://h.test/a/b/index.htm", "http://other.test/a/b/x.htm")) << scope;
    }
}

TEST_F(SiteTest, FolderScopeKeepsToTheStartFolder) {
    g_theWeb.SetTraverseScope(kScopeFolder);
    // The start folder is the address without its file name, /a/b/. Links in it or deeper belong,
    // in any letter case; the folder above, /a/, does not, neither itself nor a file in it.
    const char* start = "http://h.test/a/b/index.htm";
    EXPECT_TRUE(OnSite(start, "http://h.test/A/B/c.htm"));
    EXPECT_TRUE(OnSite(start, "http://h.test/a/b/d/e.htm"));
    EXPECT_FALSE(OnSite(start, "http://h.test/a/x.htm"));
    EXPECT_FALSE(OnSite(start, "http://h.test/a/"));
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    EXPECT_TRUE(OnSite(start, "http://h.test/a/x.htm"));
}

TEST_F(SiteTest, UserCreatedLinksBelongToTheStartSiteOnly) {
    // The order matters: the site added first is the web's start site, the one that user-created
    // links belong to.
    CSite* start = m_builder.AddSite("http://h.test/");
    CSite* other = m_builder.AddSite("http://o.test/");
    // The address "x" names no host, so the answer can come only from the link kind.
    CLink user(nullptr, "x", kLinkUserPage);
    EXPECT_TRUE(start->IsLinkOnSite(&user));
    EXPECT_FALSE(other->IsLinkOnSite(&user));
}

TEST_F(SiteTest, LongestRobotsRuleWinsAndATieAllows) {
    CSite* site = m_builder.AddSite("http://h.test/");
    // Adds one robots rule. The alias holds the path as the rule gives it, and its length is what
    // rules are compared by; the kind says whether the rule blocks or allows. The link is made
    // with new and handed to the site, so the test does not delete it.
    const auto pattern = [site](const char* url, const char* alias, int kind) {
        auto* link = new CLink(nullptr, url, kind);
        link->m_alias.Assign(alias);
        site->AddBlockedLink(link);
    };
    const auto blocked = [site](const char* url) {
        CLink link(nullptr, url, kLinkHyperlink);
        return site->IsBlockedByRobots(&link);
    };
    // An empty list answers the site's blocked flag.
    EXPECT_FALSE(blocked("http://h.test/p/x"));
    // With no patterns yet, the flag alone changes the answer. It is cleared again so that the
    // checks below rest on the patterns.
    site->SetBlocked(true);
    EXPECT_TRUE(blocked("http://h.test/p/x"));
    site->SetBlocked(false);

    // For /p/open/x both rules match, and the allowing one wins with 7 characters against 2. For
    // /p/x only the blocking rule matches, and /q matches neither, so it is open.
    pattern("http://h.test/p*", "/p", kLinkPattern);
    pattern("http://h.test/p/open*", "/p/open", kLinkAllowPattern);
    EXPECT_FALSE(blocked("http://h.test/p/open/x"));
    EXPECT_TRUE(blocked("http://h.test/p/x"));
    EXPECT_FALSE(blocked("http://h.test/q"));

    // The tie: "/a*" and "/ab" are both 3 characters long and both match /abc, so the allowing
    // rule wins. /axe is matched by the blocking rule alone.
    pattern("http://h.test/a*", "/a*", kLinkPattern);
    pattern("http://h.test/ab*", "/ab", kLinkAllowPattern);
    EXPECT_FALSE(blocked("http://h.test/abc"));
    EXPECT_TRUE(blocked("http://h.test/axe"));
    EXPECT_EQ(site->IsBlockedByRobots(nullptr), false);
}

TEST_F(SiteTest, TitleGroupsHoldPagesThatAreNoDuplicates) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* a = m_builder.AddPage(start, "http://h.test/a.html");
    CPage* b = m_builder.AddPage(start, "http://h.test/b.html");
    CPage* c = m_builder.AddPage(start, "http://h.test/c.html");
    for (CPage* page : {a, b, c}) {
        page->SetTitleText("T");
        page->Headers().SetStatus(200, "OK");
    }
    // Pages a and c share a hash and so count as duplicates, while b differs from both. With equal
    // titles, only a and b can form a group.
    a->SetContentHash(1);
    b->SetContentHash(2);
    c->SetContentHash(1);
    site->AddPageTitle(a);
    site->AddPageTitle(b);
    site->AddPageTitle(c);

    // The page that opened the group gets an empty answer for itself, even though b has joined it
    // by now.
    EXPECT_EQ(site->GetPagesWithSameTitle(a).m_first, nullptr);
    EXPECT_TRUE(site->GetPagesWithSameTitle(a).m_others.empty());
    const CTitleGroup& group = site->GetPagesWithSameTitle(b);
    EXPECT_EQ(group.m_first, a);
    EXPECT_EQ(group.m_others, (std::unordered_set<CPage*>{b}));
    EXPECT_TRUE(site->GetPagesWithSameTitle(c).m_others.empty());

    // Without a, nobody is left for b to share a title with: c has the same title but never joined
    // the group.
    site->RemovePageTitle(a);
    EXPECT_TRUE(site->GetPagesWithSameTitle(b).m_others.empty());
    EXPECT_EQ(site->GetPagesWithSameTitle(b).m_first, nullptr);
}

TEST_F(SiteTest, RuleTargetsAndHiddenPagesHaveNoTitleEntry) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* first = m_builder.AddPage(start, "http://h.test/first.html");
    CPage* target = m_builder.AddPage(start, "http://h.test/rule.html", kLinkRuleTarget);
    CPage* hidden = m_builder.AddPage(start, "http://h.test/hidden.html");
    CPage* invisible = m_builder.AddPage(start, "http://h.test/invisible.html");
    // Two separate flags: one page has the hidden flag set, the other has the visible flag
    // cleared. Either is enough to keep a page out of the title index.
    hidden->SetFlags(CPage::kFlagHidden, true);
    invisible->SetFlags(CPage::kFlagVisible, false);
    std::uint64_t hash = 10;
    for (CPage* page : {first, target, hidden, invisible}) {
        page->SetTitleText("Same");
        // The hashes run from 11 to 14, so no page can be left out as a duplicate and only its
        // kind or flags decide.
        page->SetContentHash(++hash);
    }
    EXPECT_TRUE(CSite::IsTitleEligible(first));
    for (CPage* page : {target, hidden, invisible}) EXPECT_FALSE(CSite::IsTitleEligible(page));
    // Ineligible pages are passed in on purpose: AddPageTitle must drop them itself, without the
    // caller asking IsTitleEligible first.
    for (CPage* page : {first, target, hidden, invisible}) site->AddPageTitle(page);
    for (CPage* page : {target, hidden, invisible}) {
        EXPECT_TRUE(site->GetPagesWithSameTitle(page).m_others.empty());
        EXPECT_EQ(site->GetPagesWithSameTitle(page).m_first, nullptr);
    }
    // The later eligible page joins the first one's group.
    CPage* later = m_builder.AddPage(start, "http://h.test/later.html");
    later->SetTitleText("Same");
    later->SetContentHash(99);
    site->AddPageTitle(later);
    EXPECT_EQ(site->GetPagesWithSameTitle(later).m_first, first);
}

TEST_F(SiteTest, CountsAndLookupsOverThePages) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* a = m_builder.AddPage(start, "http://h.test/a.html");
    CPage* img = m_builder.AddPage(start, "http://h.test/i.png", kLinkImage);
    CPage* robots = AddRobotsTxtPage(g_theWeb, site);
    a->Headers().SetStatus(404, nullptr);
    a->SetFlags(CPage::kFlagRecollect, true);

    EXPECT_EQ(site->GetStartPage(), start);
    EXPECT_EQ(site->GetPageCount(), 3);
    // The depth counts below assume that a and img share a depth and that the start page has
    // another. If that fails, the test stops here rather than report misleading numbers.
    ASSERT_EQ(a->GetDepth(), img->GetDepth());
    ASSERT_NE(a->GetDepth(), start->GetDepth());
    EXPECT_EQ(site->CountPagesAtDepth(a->GetDepth()), 2);
    EXPECT_EQ(site->CountPagesAtDepth(start->GetDepth()), 1);
    // A depth of -1 means any depth: 2 pages at the depth of a plus the start page make 3.
    EXPECT_EQ(site->CountPagesAtDepth(-1), 3);
    EXPECT_EQ(site->CountPagesWithStatus(404), 1);
    EXPECT_EQ(site->CountPagesOfLinkKind(kLinkImage), 1);
    EXPECT_EQ(site->CountPagesFound(), 4);
    // The robots page can be looked up by its id like the others. Four pages were made, so the
    // last id is 4 and 999 names none.
    EXPECT_EQ(site->FindPageById(robots->GetPageId()), robots);
    EXPECT_EQ(site->FindPageById(img->GetPageId()), img);
    EXPECT_EQ(site->FindPageById(999), nullptr);
    EXPECT_EQ(site->GetLastPageId(), 4);
    EXPECT_EQ(site->GetBaseLink(), site->GetStartLink());
}

}  // namespace
