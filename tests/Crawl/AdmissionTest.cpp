// Admission of found links: page limits, crawl-kind scope, depth, blocking
// patterns, the known page, recollect marks, default patterns, and local files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "IssueTestSupport.h"
#include "TestHost.h"

namespace {

bool HasRule(const CPage* page, const char* rule) {
    const std::vector<std::string> rules = testsupport::GetIssueRuleIds(page);
    return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// Runs the admission rules of the global g_theWeb without loading anything. Start gives an empty
// web its first link, and Found files further links as if they had been read on a page; statuses
// and types are set by hand where a rule looks at them. SetUp opens scope and depth wide, so that
// a test narrows only what it examines.
class AdmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        // Admission alone: no browser control.
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        CPrefs& prefs = CPrefs::Global();
        // The limits begin far above what the tests reach, so a refusal comes from the limit a
        // test has lowered itself.
        prefs.m_maxLinkCount.m_value = 1000000;
        prefs.m_maxExternalPageCount.m_value = 1000;
        prefs.m_ignoreCGI.m_value = 0;
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetTraverseMode(kTraverseFresh);
        g_theWeb.SetDepthLimit(100);
    }
    void TearDown() override { m_env.Stop(); }

    // The start address, offered to an empty web as the traverse does; the
    // web deletes the link with its start page.
    CPage* Start(const std::string& url) {
        CPage* page = g_theWeb.AddPage(new CLink(nullptr, url.c_str(), kLinkHyperlink));
        // An EXPECT is used because gtest's ASSERT macros cannot be used in a function that
        // returns a value; callers get the null page.
        EXPECT_NE(page, nullptr) << url;
        return page;
    }
    // A link found on `from`, filed the way the page check files it. The
    // returned link is owned by a page; null when AddLinkOut dropped it.
    CPage* Found(CPage* from, const std::string& url, int kind = kLinkHyperlink, CLink** filed = nullptr,
                 int depth = -1) {
        CLink* link = new CLink(from, url.c_str(), kind);
        // The depth has to be in place before AddLinkOut, where it is judged. The default of -1
        // leaves the link's own depth alone, while 0 is a real depth and is set.
        if (depth >= 0) link->m_depth = depth;
        CPage* page = from->AddLinkOut(link, 0);
        // Read after the call because AddLinkOut can set the pointer to null. A null page alone
        // does not mean the link is gone: links to local files are kept without one.
        if (filed) *filed = link;
        return page;
    }
    std::string LogText() { return m_env.LogText(); }
    bool Logged(const std::string& text) { return LogText().find(text) != std::string::npos; }
    long PageCount() { return g_theWeb.GetPageCount(-1); }
    CPage* Lookup(const std::string& url) {
        // The probe only carries the address for the lookup. It lives on the stack and is never
        // handed to the web.
        CLink probe(nullptr, url.c_str(), kLinkHyperlink);
        CThreadLock guard(g_theWeb.GetMutex());
        return g_theWeb.FindPageByLink(&probe);
    }

    testsupport::CTempFolder m_folder{"zen-admission"};
    crawltest::CCrawlTestEnv m_env;
};

// ---- The start page and sites ------------------------------------------------------------

TEST_F(AdmissionTest, TheFirstLinkMakesTheStartSiteAndItsStartPage) {
    CPage* start = Start("http://site.test/");
    CSite* site = g_theWeb.GetStartSite();
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(g_theWeb.GetSites().size(), 1u);
    EXPECT_EQ(site->GetStartPage(), start);
    EXPECT_EQ(start->GetSite(), site);
    EXPECT_EQ(start->GetPageId(), 1);
    EXPECT_EQ(g_theWeb.GetPagesAdded(), 1);
    EXPECT_EQ(g_theWeb.GetLinksAdded(), 1);

    // The same address again is the known page, counted as a link only.
    CLink* again = nullptr;
    EXPECT_EQ(Found(start, "http://site.test/", kLinkHyperlink, &again), start);
    EXPECT_EQ(again->GetTargetPage(), start);
    EXPECT_EQ(g_theWeb.GetPagesAdded(), 1);
    EXPECT_EQ(g_theWeb.GetLinksAdded(), 2);

    // Pages of every site take their ids from the start site's counter.
    CPage* other = Found(start, "http://other.test/x.html");
    ASSERT_NE(other, nullptr);
    // The first page of the second site is number 2, not 1.
    EXPECT_EQ(other->GetPageId(), 2);
    EXPECT_NE(other->GetSite(), site);
    EXPECT_EQ(g_theWeb.GetStartSite(), site);
    EXPECT_EQ(g_theWeb.AddPage(nullptr), nullptr);
    // The three are the start link, its repeat and the link to the other host; the null link is
    // not counted.
    EXPECT_EQ(g_theWeb.GetLinksAdded(), 3);
}

// ---- Page limit -----------------------------------------------------------------------------

TEST_F(AdmissionTest, PageLimitLetsResourcesPastAndPointsRefusedLinksAtKnownPages) {
    CPrefs::Global().m_maxPageCount.m_value = 100;
    CPage* start = Start("http://site.test/");
    // With the start page these 99 make exactly 100, so the next plain link is the first over the
    // limit.
    for (int i = 1; i < 100; ++i) ASSERT_NE(Found(start, "http://site.test/p" + std::to_string(i) + ".html"), nullptr);
    ASSERT_EQ(g_theWeb.GetPagesAdded(), 100);

    // A plain link is refused; one to a known address still gets its page.
    EXPECT_EQ(Found(start, "http://site.test/new.html"), nullptr);
    EXPECT_TRUE(Logged("CWeb::AddPage: didn't add http://site.test/new.html, hit page/link memory limit"));
    CPage* known = Lookup("http://site.test/p7.html");
    ASSERT_NE(known, nullptr);
    CLink* toKnown = nullptr;
    // At the limit it is new pages that are refused; a link to an address already held adds none
    // and is still tied to its target.
    EXPECT_EQ(Found(start, "http://site.test/p7.html", kLinkHyperlink, &toKnown), known);
    EXPECT_EQ(toKnown->GetTargetPage(), known);

    // Link elements (and images) until 130 pages.
    for (int i = 0; i < 30; ++i) {
        EXPECT_NE(Found(start, "http://site.test/e" + std::to_string(i) + ".ico", kLinkElement), nullptr) << i;
    }
    // 100 pages and 30 link elements. From here on link elements and images are refused as well.
    EXPECT_EQ(g_theWeb.GetPagesAdded(), 130);
    EXPECT_EQ(Found(start, "http://site.test/late.ico", kLinkElement), nullptr);
    EXPECT_EQ(Found(start, "http://site.test/late.png", kLinkImage), nullptr);

    // Style sheets always.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(Found(start, "http://site.test/s" + std::to_string(i) + ".css", kLinkStyleSheet), nullptr) << i;
    }
    // Three style sheets on top of 130, although both earlier limits have been reached.
    EXPECT_EQ(g_theWeb.GetPagesAdded(), 133);
    EXPECT_EQ(PageCount(), 133);
}

TEST_F(AdmissionTest, LinkMemoryLimitStopsFurtherLinks) {
    CPrefs::Global().m_maxLinkCount.m_value = 3;
    CPage* start = Start("http://site.test/");
    EXPECT_TRUE(g_theWeb.CanAddLinks());
    Found(start, "http://site.test/a.html");
    Found(start, "http://site.test/b.html");
    // The start link and the two found ones use up the limit of 3.
    EXPECT_FALSE(g_theWeb.CanAddLinks());
    CLink* dropped = nullptr;
    EXPECT_EQ(Found(start, "http://site.test/c.html", kLinkHyperlink, &dropped), nullptr);
    // Here the link itself is dropped, not only its page, so it must not be used after the call.
    EXPECT_EQ(dropped, nullptr);
    EXPECT_EQ(Lookup("http://site.test/c.html"), nullptr);

    // The recollect pass turns links away whatever the count.
    CPrefs::Global().m_maxLinkCount.m_value = 1000;
    // Raising the limit takes effect at once, so the check goes by the current value and not by an
    // earlier refusal.
    EXPECT_TRUE(g_theWeb.CanAddLinks());
    g_theWeb.SetAcceptingLinks(false);
    EXPECT_FALSE(g_theWeb.CanAddLinks());
}

// ---- Scope by crawl kind ---------------------------------------------------------------------

TEST_F(AdmissionTest, NormalCrawlTakesDirectlyLinkedHostsButNotTheirLinks) {
    CPage* start = Start("http://site.test/");
    CPage* other = Found(start, "http://other.test/a.html");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(g_theWeb.GetSites().size(), 2u);
    // The first page admitted on a new host becomes that site's start page.
    EXPECT_EQ(other->GetSite()->GetStartPage(), other);

    // The source page is on other.test, which was itself reached from the start site. A third host
    // would be a second step away and is refused.
    EXPECT_EQ(Found(other, "http://third.test/b.html"), nullptr);
    EXPECT_TRUE(Logged("CWeb::AddPage: didn't add http://third.test/b.html, not on start site or directly linked to "
                       "start site"));
    EXPECT_EQ(Lookup("http://third.test/b.html"), nullptr);
    // The refused link still made its (empty) site; page resources pass.
    EXPECT_NE(Found(other, "http://third.test/logo.png", kLinkImage), nullptr);
    // A link back to the start site is on the start site.
    EXPECT_NE(Found(other, "http://site.test/back.html"), nullptr);
}

TEST_F(AdmissionTest, OtherCrawlKindsStayOnTheStartSite) {
    struct Case {
        int crawlKind;
        int linkKind;
        bool admitted;
    };
    // The single job refuses even images from another host, while the crawl of the start page
    // alone takes its images and style sheets from anywhere but follows no hyperlinks there.
    const Case cases[] = {
        {kCrawlSingleJob, kLinkHyperlink, false},
        {kCrawlSingleJob, kLinkImage, false},
        {kCrawlStartPageOnly, kLinkHyperlink, false},
        {kCrawlStartPageOnly, kLinkImage, true},
        {kCrawlStartPageOnly, kLinkStyleSheet, true},
    };
    for (const Case& c : cases) {
        // Each case needs an empty web, since it is the first link that makes the start site.
        g_theWeb.Clear();
        g_theWeb.SetCrawlKind(c.crawlKind);
        CPage* start = Start("http://site.test/");
        // The control: a link on the start site is admitted under each kind, so a refusal below is
        // due to the host.
        EXPECT_NE(Found(start, "http://site.test/own.html"), nullptr) << c.crawlKind;
        const bool admitted = Found(start, "http://other.test/x", c.linkKind) != nullptr;
        EXPECT_EQ(admitted, c.admitted) << "crawl kind " << c.crawlKind << ", link kind " << c.linkKind;
    }
    // The line break is part of the search, because the message of a normal crawl begins with the
    // same words and goes on.
    EXPECT_TRUE(Logged("CWeb::AddPage: didn't add http://other.test/x, not on start site\n"));
}

TEST_F(AdmissionTest, ExternalHostsGetALimitedNumberOfPages) {
    CPrefs::Global().m_maxExternalPageCount.m_value = 2;
    CPage* start = Start("http://site.test/");
    EXPECT_NE(Found(start, "http://other.test/1.html"), nullptr);
    EXPECT_NE(Found(start, "http://other.test/2.html"), nullptr);
    // The third page on the host is over the limit of 2, yet the image after it is let in.
    EXPECT_EQ(Found(start, "http://other.test/3.html"), nullptr);
    EXPECT_NE(Found(start, "http://other.test/3.png", kLinkImage), nullptr) << "page resources are not limited";
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(Found(start, "http://site.test/" + std::to_string(i) + ".html"), nullptr) << "the start site never";
    }
}

// ---- Depth ----------------------------------------------------------------------------------------

TEST_F(AdmissionTest, PastTheDepthLimitOnlyResourcesOfLoadedPages) {
    // One link to judge: the status of the page it is found on, its kind and its depth.
    struct Case {
        int fromStatus;
        int linkKind;
        int depth;
        bool admitted;
    };
    // The depth limit is 1. At depth 5 a hyperlink is refused but a resource passes, provided its
    // page answered 200, has not been visited yet or is blocked; 404 and 900 rule it out.
    // Resources have a bound of their own: an image passes at depth 11 and not at 12.
    const Case cases[] = {
        {200, kLinkHyperlink, 5, false},
        {200, kLinkElement, 5, true},
        {200, kLinkImage, 11, true},
        {200, kLinkImage, 12, false},
        {404, kLinkElement, 5, false},
        {404, kLinkStyleSheet, 5, false},
        {kPageStatusUnvisited, kLinkStyleSheet, 5, true},
        {kPageStatusBlocked, kLinkImage, 5, true},
        {900, kLinkImage, 5, false},
    };
    CPage* start = Start("http://site.test/");
    g_theWeb.SetDepthLimit(1);
    int n = 0;
    for (const Case& c : cases) {
        // The source page sits at depth 1, right at the limit, so it is admitted itself. The
        // counter gives each case fresh addresses, so that none meets a page known from an earlier
        // case.
        CPage* from = Found(start, "http://site.test/from" + std::to_string(n) + ".html", kLinkHyperlink, nullptr, 1);
        ASSERT_NE(from, nullptr) << n;
        // Nothing is downloaded in these tests, so the status that the rule looks at is set by
        // hand.
        from->Headers().SetStatus(c.fromStatus, "");
        const bool admitted =
            Found(from, "http://site.test/deep" + std::to_string(n) + ".x", c.linkKind, nullptr, c.depth) != nullptr;
        EXPECT_EQ(admitted, c.admitted) << "status " << c.fromStatus << ", kind " << c.linkKind << ", depth " << c.depth;
        ++n;
    }

    // An html page that was itself only a resource lends its depth to no one.
    CPage* frame = Found(start, "http://site.test/el.html", kLinkElement, nullptr, 1);
    ASSERT_NE(frame, nullptr);
    frame->Headers().SetStatus(200, "");
    frame->Headers().SetMimeType("text/html");
    // The page was reached through a link element and is html, so even its image is refused past
    // the limit. No page is made for el.png, which lets the same address be tried again below.
    EXPECT_EQ(Found(frame, "http://site.test/el.png", kLinkImage, nullptr, 5), nullptr);
    // With the type changed to a style sheet the same page may bring in its image, so the type
    // decides here and not the way the page was reached.
    frame->Headers().SetMimeType("text/css");
    EXPECT_NE(Found(frame, "http://site.test/el.png", kLinkImage, nullptr, 5), nullptr);
}

TEST_F(AdmissionTest, PageAndLinksScopeAdmitsOneLevelMore) {
    g_theWeb.SetDepthLimit(0);
    CPage* start = Start("http://site.test/");
    // With a limit of 0 even the links of the start page are too deep; the scope set next lets
    // such a link in without changing the limit.
    EXPECT_EQ(Found(start, "http://site.test/a.html"), nullptr);
    g_theWeb.SetTraverseScope(kScopePageAndLinks);
    EXPECT_NE(Found(start, "http://site.test/b.html"), nullptr);
}

// ---- Blocking -------------------------------------------------------------------------------------

TEST_F(AdmissionTest, CgiFoldersBecomeBlockedPagesWhenIgnored) {
    CPrefs::Global().m_ignoreCGI.m_value = 1;
    CPage* start = Start("http://site.test/");
    // The names cover the folder with and without the hyphen and in different letter case.
    for (const char* url : {"http://site.test/cgi-bin/x", "http://site.test/CGIBIN/y", "http://site.test/Scripts/z"}) {
        CLink* link = nullptr;
        CPage* page = Found(start, url, kLinkHyperlink, &link);
        // A blocked link still gets its page, unlike one refused by a limit, so that the status
        // and the issue have somewhere to live.
        ASSERT_NE(page, nullptr) << url;
        EXPECT_EQ(page->GetStatus(), kPageStatusBlocked) << url;
        EXPECT_TRUE(HasRule(page, "ErrCrawlBlockedByPrefs")) << url;
        EXPECT_EQ(link->GetLocality(), kLocalityPrefsBlocked) << url;
    }
    // Blocked pages inside a site do not block the site; that takes a blocked start address.
    EXPECT_FALSE(g_theWeb.GetStartSite()->IsBlocked());
    EXPECT_TRUE(Logged("AddPage: 1 blocked 'http://site.test/cgi-bin/x'"));

    CPrefs::Global().m_ignoreCGI.m_value = 0;
    // A new address is needed, because the earlier ones already have blocked pages.
    CPage* open = Found(start, "http://site.test/cgi-bin/open");
    ASSERT_NE(open, nullptr);
    EXPECT_NE(open->GetStatus(), kPageStatusBlocked);
}

TEST_F(AdmissionTest, TheLongestMatchingPatternDecidesAndATieAllows) {
    // A pattern as it is put on the web's list; alias holds the rule text and is empty when there
    // is none.
    struct Pattern {
        const char* text;
        int kind;
        const char* alias;
    };
    struct Case {
        std::vector<Pattern> patterns;
        bool blocked;
    };
    const Case cases[] = {
        {{{"*/private/*", kLinkPattern, ""}}, true},
        {{{"*/private/*", kLinkPattern, ""}, {"*/private/ok*", kLinkAllowPattern, ""}}, false},
        {{{"*/private/*", kLinkPattern, ""}, {"*/private*", kLinkAllowPattern, ""}}, true},
        // 11 characters each.
        {{{"*/private/*", kLinkPattern, ""}, {"*private/o*", kLinkAllowPattern, ""}}, false},
        // The rule text's length counts when there is one.
        {{{"*/private/*", kLinkPattern, ""}, {"*/ok*", kLinkAllowPattern, "Allow: /private/ok"}}, false},
        {{{"*/other/*", kLinkPattern, ""}}, false},
    };
    // One probe serves all the cases; it is never added to the web, so Clear does not touch it.
    CLink probe(nullptr, "http://site.test/private/ok.html", kLinkHyperlink);
    int n = 0;
    for (const Case& c : cases) {
        g_theWeb.Clear();
        Start("http://site.test/");
        for (const Pattern& p : c.patterns) {
            CLink* pattern = new CLink(nullptr, p.text, kLinkPattern);
            pattern->m_kind = static_cast<std::uint8_t>(p.kind);
            pattern->m_alias.Assign(p.alias);
            // The web keeps the pattern from here on, so the test does not delete it.
            g_theWeb.AddBlockedLink(pattern);
        }
        EXPECT_EQ(g_theWeb.IsBlocked(&probe), c.blocked) << "case " << n;
        ++n;
    }
    EXPECT_FALSE(g_theWeb.IsBlocked(nullptr));
}

TEST_F(AdmissionTest, ABlockedStartAddressBlocksTheWholeSite) {
    CPrefs::Global().m_blockedURLs.Add("http://site.test/*");
    // This call carries the patterns from the prefs into the web. It has to come before Start,
    // because an address is checked when it is admitted.
    g_theWeb.AddDefaultBlockedLinks();
    CPage* start = Start("http://site.test/");
    CSite* site = g_theWeb.GetStartSite();
    EXPECT_TRUE(site->IsBlocked());
    EXPECT_EQ(start->GetStatus(), kPageStatusBlocked);
    EXPECT_EQ(start->GetOwnLink()->GetLocality(), kLocalityPrefsBlocked);
    EXPECT_TRUE(HasRule(start, "ErrCrawlBlockedByPrefs"));
    // Two issues are expected on the start page: one for the page and one because nothing of the
    // site is left to crawl.
    EXPECT_TRUE(HasRule(start, "ErrCrawlAllBlocked"));
}

// ---- Known pages and the recollect mark ---------------------------------------------------------

// A fragment link that reaches a page after it was taken is noted for the
// anchor lookup after the crawl; the page is never due for a second visit.
TEST_F(AdmissionTest, FragmentLinksToTakenPagesAreNotedNotVisitedAgain) {
    CPage* start = Start("http://site.test/");
    CPage* page = Found(start, "http://site.test/p.html");
    ASSERT_NE(page, nullptr);

    // Not yet taken: the page's own check sees the link.
    EXPECT_EQ(Found(start, "http://site.test/p.html#a"), page);
    EXPECT_FALSE(page->HasLateFragmentLinks());

    // Set by hand in place of a crawl; from now on a new fragment link counts as late.
    page->SetFlags(CPage::kFlagTaken, true);
    // A fragment on the page itself is not late.
    CLink* same = nullptr;
    // A bare fragment resolves against the page it stands on, so this link leads from the page to
    // itself.
    EXPECT_EQ(Found(page, "#y", kLinkHyperlink, &same), page);
    EXPECT_EQ(same->GetLocality(), kLocalitySamePage);
    EXPECT_FALSE(page->HasLateFragmentLinks());
    // Nor a plain link.
    EXPECT_EQ(Found(start, "http://site.test/p.html"), page);
    EXPECT_FALSE(page->HasLateFragmentLinks());

    CLink* fragment = nullptr;
    EXPECT_EQ(Found(start, "http://site.test/p.html#x", kLinkHyperlink, &fragment), page);
    EXPECT_EQ(fragment->GetTargetPage(), page);
    EXPECT_TRUE(page->HasLateFragmentLinks());
    // The late link is only noted; the page is not marked for collecting again.
    EXPECT_FALSE(page->TestFlags(CPage::kFlagRecollect));
    const auto& in = page->GetLinksIn();
    // The link has to be among the page's incoming links, where a later lookup of its anchor can
    // find it.
    EXPECT_NE(std::find(in.begin(), in.end(), fragment), in.end());
}

// ---- Default patterns ------------------------------------------------------------------------------

TEST_F(AdmissionTest, DefaultPatternsAreAddedOnceAcrossKeepPagesTraverses) {
    CPrefs& prefs = CPrefs::Global();
    prefs.m_blockedURLs.Add("*/private/*");
    prefs.m_blockedURLs.Add("http://site.test/tmp*");

    g_theWeb.AddDefaultBlockedLinks();
    // Copies the addresses out, so that a result can still be compared after the web's lists have
    // grown.
    const auto texts = [](const std::vector<CLink*>& list) {
        std::vector<std::string> out;
        for (const CLink* link : list) out.push_back(link->GetUrlText());
        return out;
    };
    const std::vector<std::string> blocked = texts(g_theWeb.GetBlockedLinks());
    // Two patterns from the prefs, in their order, followed by one that is built in.
    ASSERT_EQ(blocked.size(), 3u);
    EXPECT_EQ(blocked[0], "*/private/*");
    EXPECT_EQ(blocked[1], "http://site.test/tmp*");
    EXPECT_NE(blocked[2].find("/login.php?skip_api_login"), std::string::npos);
    // rfind with position 0 can only match at the very beginning, so this tests for a prefix.
    EXPECT_EQ(blocked[2].rfind("https://", 0), 0u);
    EXPECT_EQ(blocked[2].back(), '*');
    const std::vector<std::string> excluded = texts(g_theWeb.GetDownloadExclusions());
    ASSERT_EQ(excluded.size(), 3u);
    EXPECT_EQ(excluded[1], "*.exe");
    EXPECT_EQ(excluded[2], "*.dmg");
    for (const CLink* link : g_theWeb.GetBlockedLinks()) EXPECT_EQ(link->GetKind(), kLinkPattern);

    // A keep-pages traverse: the kept lists get only what is new.
    prefs.m_blockedURLs.Add("*/drafts/*");
    g_theWeb.AddDefaultBlockedLinks();
    const std::vector<std::string> again = texts(g_theWeb.GetBlockedLinks());
    // Three kept patterns and the new one. Adding all the defaults again without a check for
    // duplicates would give seven.
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[3], "*/drafts/*");
    EXPECT_EQ(texts(g_theWeb.GetDownloadExclusions()), excluded);

    // An allow pattern of the same text is another pattern.
    CLink* allow = new CLink(nullptr, "*/drafts/*", kLinkPattern);
    allow->m_kind = kLinkAllowPattern;
    g_theWeb.AddBlockedLink(allow);
    g_theWeb.AddDefaultBlockedLinks();
    // The four from before and the allow pattern. Kind and text together make a pattern the same,
    // so the allow pattern neither replaces the blocking one nor causes it to be added again.
    EXPECT_EQ(g_theWeb.GetBlockedLinks().size(), 5u);
}

TEST_F(AdmissionTest, DownloadExclusionsMatchFontsAndInstallers) {
    // Fills the list of exclusions that the cases below are matched against.
    g_theWeb.AddDefaultBlockedLinks();
    struct Case {
        const char* url;
        bool excluded;
    };
    // The scheme is part of a pattern: the font address is excluded with https but not with http.
    // The last address contains "exe" without the dot that "*.exe" asks for.
    const Case cases[] = {
        {"http://site.test/setup.exe", true},
        {"http://site.test/app.dmg", true},
        {"https://fonts.googleapis.com/css?family=Serif", true},
        {"http://fonts.googleapis.com/css", false},
        {"http://site.test/exe.html", false},
    };
    for (const Case& c : cases) {
        CLink link(nullptr, c.url, kLinkHyperlink);
        EXPECT_EQ(g_theWeb.IsDownloadExcluded(&link), c.excluded) << c.url;
    }
    EXPECT_FALSE(g_theWeb.IsDownloadExcluded(nullptr));
}

// ---- Local files ------------------------------------------------------------------------------------

TEST_F(AdmissionTest, LocalLinksOnAnHttpSiteAreKeptWithoutAPage) {
    CPage* start = Start("http://site.test/");
    const long pages = PageCount();
    struct Case {
        const char* url;
        int kind;
    };
    // Frames and images are tried as well, since resources get past several other limits but not
    // past this one.
    const Case cases[] = {
        {"file:///etc/hostname", kLinkHyperlink},
        {"file:///etc/passwd", kLinkFrame},
        {"file:///etc/logo.png", kLinkImage},
        {"upload://x/y.html", kLinkHyperlink},
    };
    for (const Case& c : cases) {
        CLink* link = nullptr;
        // No page but a link that survives, in contrast to the link memory limit, which drops the
        // link too.
        EXPECT_EQ(Found(start, c.url, c.kind, &link), nullptr) << c.url;
        ASSERT_NE(link, nullptr) << c.url << ": the link is kept";
        EXPECT_EQ(link->GetTargetPage(), nullptr) << c.url;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            // The very same link object must come back, not merely one with an equal address.
            EXPECT_EQ(g_theWeb.FindKnownLink(link), link) << c.url << ": the link is recorded";
        }
        const auto& out = start->GetLinksOut();
        EXPECT_NE(std::find(out.begin(), out.end(), link), out.end()) << c.url;
    }
    EXPECT_EQ(PageCount(), pages);
    EXPECT_EQ(g_theWeb.GetSites().size(), 1u) << "no site for the local files either";
    EXPECT_TRUE(Logged("CWeb::AddPage: didn't add file:///etc/hostname, not page"));
    // The start link plus the four cases: a link without a page still counts as a link.
    EXPECT_EQ(g_theWeb.GetLinksAdded(), 1 + static_cast<long>(std::size(cases)));
}

TEST_F(AdmissionTest, LocalFileCrawlsStayInsideTheStartFolder) {
    const std::filesystem::path root = m_folder.Path();
    std::filesystem::create_directories(root / "site" / "sub");
    // This folder's name begins with that of the start folder, so comparing paths as plain
    // prefixes without the closing slash would let it in.
    std::filesystem::create_directories(root / "site-other");
    for (const char* name : {"site/index.html", "site/a.html", "site/sub/b.html", "outside.html",
                             "site-other/x.html"}) {
        // The files really exist, so a refusal cannot be put down to a missing file.
        std::ofstream(root / name) << "<html></html>";
    }
    // File names are appended directly, so the folder path has to end in a slash.
    const std::string base = "file://" + m_folder.Dir();
    CPage* start = Start(base + "site/index.html");
    ASSERT_EQ(start->GetOwnLink()->GetScheme(), kSchemeFile);

    struct Case {
        std::string url;
        bool admitted;
    };
    // Dot segments are resolved before the folder is compared: "site/sub/../a.html" stays inside
    // and is admitted, while "site/../outside.html" leads out. The percent-encoded forms of the
    // dots and the slash have to be treated the same way, or they would pass as ordinary names.
    // Relative addresses resolve against the start page in "site".
    const Case cases[] = {
        {base + "site/a.html", true},
        {"sub/b.html", true},
        {base + "site/sub/../a.html", true},
        {"../outside.html", false},
        {base + "site/../outside.html", false},
        {base + "site/sub/../../outside.html", false},
        {base + "site/%2e%2e/outside.html", false},
        {base + "site/..%2Foutside.html", false},
        {base + "site-other/x.html", false},
        {"file:///etc/hostname", false},
    };
    for (const Case& c : cases) {
        CLink* link = nullptr;
        const bool admitted = Found(start, c.url, kLinkHyperlink, &link) != nullptr;
        EXPECT_EQ(admitted, c.admitted) << c.url;
        // The link may have been dropped altogether, so it is examined only if it is still there.
        if (!c.admitted && link) {
            EXPECT_EQ(link->GetTargetPage(), nullptr) << c.url;
        }
    }
    // Looks through the pages the web really holds, in case a refused address got one by another
    // route. The three words must not occur in the path of the temporary folder, or admitted pages
    // would fail too.
    g_theWeb.ForEachPage([](CPage* page) {
        const std::string url = page->GetOwnLink()->GetUrlText();
        EXPECT_EQ(url.find("outside"), std::string::npos) << url;
        EXPECT_EQ(url.find("site-other"), std::string::npos) << url;
        EXPECT_EQ(url.find("/etc/"), std::string::npos) << url;
    });
}

}  // namespace
