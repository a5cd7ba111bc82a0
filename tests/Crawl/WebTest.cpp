// The web's lookups, counts, status icons and life cycle.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Linux/PrefsStore.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "CrawlBuilder.h"
#include "WebBuilder.h"

namespace fs = std::filesystem;

namespace {

// HOME, the XDG folders and TMPDIR point into a private folder before
// anything reads them: the preferences store is written here.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("webtest-tmp", {}, testsupport::Resources::Shipped);
}

// The comma expression calls Env() while this file's globals are initialised, so the private
// folders are in place before a test body here runs. The value itself is never read.
[[maybe_unused]] const bool g_envReady = (Env(), true);

// Tells when it is destroyed.
class CWatchedLink : public CLink {
public:
    // The flag is held by reference, so the bool given here has to outlive the link.
    CWatchedLink(const char* url, bool& destroyed) : CLink(nullptr, url, kLinkHyperlink), m_destroyed(destroyed) {}
    // The override compiles only because the base destructor is virtual, which is also what lets a
    // delete through a CLink pointer reach this line.
    ~CWatchedLink() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

// Tells when it is destroyed.
class CWatchedPage : public CPage {
public:
    CWatchedPage(CSite* site, const char* url, bool& destroyed)
        : CPage(site, CLink(nullptr, url, kLinkHyperlink)), m_destroyed(destroyed) {}
    ~CWatchedPage() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

// The tests share the one global web, so the fixture sets its modes before each test and clears up
// afterwards. State left behind by one test would otherwise show up in the counts and lookups of
// the next.
class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
    }
    // The builder is cleared first, while the store may still be open. Then the store is closed
    // and the access that the Clear test grants is withdrawn, so the next test starts without it.
    void TearDown() override {
        m_builder.Clear();
        PrefsStoreClose();
        testhost::SetPrefsStoreAccess(false);
    }

    // Bound to the global web, so pages made through the builder are the ones that the g_theWeb
    // calls in the tests see.
    CCrawlBuilder m_builder{g_theWeb};
};

TEST_F(WebTest, PageCountsByDepthAndLookupsById) {
    // An empty web answers a lookup with null and a count with 0.
    EXPECT_EQ(g_theWeb.FindPageById(1), nullptr);
    EXPECT_EQ(g_theWeb.GetPageCount(-1), 0);

    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* robots = AddRobotsTxtPage(g_theWeb, site);
    CPage* a = m_builder.AddPage(start, "http://h.test/a.html");
    CPage* off = m_builder.AddPage(start, "http://o.test/");
    // The page on the other host must belong to a site of its own. Otherwise the walk order
    // checked below would not show how sites follow one another.
    ASSERT_NE(off->GetSite(), site);
    // Depths are set by hand so that exactly two pages, start and off, share depth 0.
    start->SetDepth(0);
    off->SetDepth(0);
    a->Headers().SetStatus(404, nullptr);

    // Four pages exist but only three are counted. Depth 0 holds start and off, the depth of a
    // holds one, and so the robots page is the one left out. -1 asks for every depth.
    EXPECT_EQ(g_theWeb.GetPageCount(-1), 3);
    EXPECT_EQ(g_theWeb.GetPageCount(0), 2);
    EXPECT_EQ(g_theWeb.GetPageCount(a->GetDepth()), 1);
    EXPECT_EQ(g_theWeb.CountPagesWithStatus(404), 1);
    // The robots page is missing from the counts, yet it can be found by its id.
    EXPECT_EQ(g_theWeb.FindPageById(robots->GetPageId()), robots);
    EXPECT_EQ(g_theWeb.FindPageById(off->GetPageId()), off);
    EXPECT_EQ(g_theWeb.FindPageById(12345), nullptr);

    std::vector<CPage*> walked;
    g_theWeb.ForEachPage([&walked](CPage* page) { walked.push_back(page); });
    // The walk goes site by site and does include the robots page. It comes after a, although it
    // was added before it, so the order is not the order of creation.
    EXPECT_EQ(walked, (std::vector<CPage*>{start, a, robots, off}));
    EXPECT_GT(g_theWeb.Sizeof(), 168u);
}

TEST_F(WebTest, StatusIconsByPageStatus) {
    g_theWeb.InitStatusIcons();
    const struct {
        int status;
        const wchar_t* path;
    } cases[] = {
        {404, L"Map/errNotFound.png"},   {408, L"Map/errTimeout.png"},     {1002, L"Map/errParseError.png"},
        {200, L"Map/errMemError.png"},   {1004, L"Map/errHttpError.png"},  {401, L"Map/errUnauthorized.png"},
        {1000, L"Map/errUnvisited.png"}, {500, L"Map/errHttpError.png"},
    };
    // A status of 200 shares its icon with the categories checked below, and 500 gets the same one
    // as 1004. The status is streamed so that a failure names its row.
    for (const auto& c : cases) EXPECT_EQ(g_theWeb.GetStatusIconForStatus(c.status).m_path, c.path) << c.status;
    // GetStatusIcon takes a category, not a status; the two numberings must not be mixed up.
    for (int category : {0, 1, 5}) EXPECT_EQ(g_theWeb.GetStatusIcon(category).m_path, L"Map/errMemError.png");
    // A category outside the known ones falls back to the icon that status 500 gets.
    EXPECT_EQ(g_theWeb.GetStatusIcon(42).m_path, L"Map/errHttpError.png");
}

TEST_F(WebTest, MimeTypeIconsByTheTypeTheTextHolds) {
    g_theWeb.InitStatusIcons();
    // The type is searched for inside the text, so a parameter after it does no harm, and the next
    // line shows that letter case does not matter either.
    EXPECT_EQ(g_theWeb.GetMimeTypeIcon("application/pdf; x=1").m_path, L"Map/iconPDF.png");
    EXPECT_EQ(g_theWeb.GetMimeTypeIcon("Application/MSWord").m_path, L"Map/iconDOC.png");
    EXPECT_EQ(g_theWeb.GetMimeTypeIcon("application/vnd.ms-excel").m_path, L"Map/iconXLS.png");
    // A type without an icon gives an empty record, not a fallback icon as an unknown status
    // category does.
    const StatusIconInfo none = g_theWeb.GetMimeTypeIcon("text/html");
    EXPECT_EQ(none.m_image, nullptr);
    EXPECT_TRUE(none.m_path.empty());
    EXPECT_TRUE(none.m_svgPath.empty());
}

TEST_F(WebTest, IconsAreLoadedOnlyForTheGlobalWeb) {
    // A second web beside the global one: its InitStatusIcons call must leave every icon empty.
    CWeb other;
    other.InitStatusIcons();
    for (int category = 0; category < 12; ++category) EXPECT_TRUE(other.GetStatusIcon(category).m_path.empty());
    EXPECT_TRUE(other.GetMimeTypeIcon("application/pdf").m_path.empty());
}

TEST_F(WebTest, ClearDeletesTheStartLinkEmptiesEverythingAndSavesThePreferences) {
    // Clear saves the preferences, and the reload at the end can find them only if the store may
    // be used. TearDown takes the access away again.
    testhost::SetPrefsStoreAccess(true);
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    m_builder.AddPage(start, "http://h.test/a.html");
    bool destroyed = false;
    // Made with new and never deleted here: Clear has to destroy it, which the flag reports.
    auto* startLink = new CWatchedLink("http://h.test/", destroyed);
    startLink->SetTargetPage(start);
    start->AddLinkIn(startLink);
    g_theWeb.AddBlockedLink(new CLink(nullptr, "http://h.test/cgi*", kLinkPattern));
    g_theWeb.AddDownloadExclusion(new CLink(nullptr, "http://h.test/*.zip", kLinkPattern));
    g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    // Counters other than 0, so that the zeros expected after Clear prove a reset.
    g_theWeb.SetLinksAdded(12);
    g_theWeb.SetPagesAdded(3);
    // The false here and the true at the reload make the difference: the object built with true
    // picks up the stored values, while this one is filled by hand.
    auto* prefs = new CPrefs("http://h.test/", false);
    prefs->m_pageDelay.m_value = 4321;
    g_theWeb.SetSitePrefs(prefs);
    // Without entries in the hash beforehand, the count of 0 after Clear would prove nothing.
    ASSERT_GT(g_theWeb.GetLinkHashCount(), 0u);

    g_theWeb.Clear();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    EXPECT_TRUE(g_theWeb.GetSites().empty());
    EXPECT_EQ(g_theWeb.GetStartSite(), nullptr);
    EXPECT_EQ(g_theWeb.GetSiteTree(), nullptr);
    EXPECT_TRUE(g_theWeb.GetBlockedLinks().empty());
    EXPECT_TRUE(g_theWeb.GetDownloadExclusions().empty());
    EXPECT_EQ(g_theWeb.GetLinksAdded(), 0);
    EXPECT_EQ(g_theWeb.GetPagesAdded(), 0);
    EXPECT_EQ(g_theWeb.GetSitePrefs(), nullptr);

    // Closing the store between the save and the reload makes the reload open it anew, so 4321 has
    // to come from what was written.
    PrefsStoreClose();
    CPrefs reloaded("http://h.test/", true);
    EXPECT_EQ(reloaded.m_pageDelay.m_value, 4321);
}

TEST_F(WebTest, SiteTreeGivesEverySiteAndPageANode) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* off = m_builder.AddPage(start, "http://o.test/");
    start->SetFlags(CPage::kFlagTaken, true);
    // Set to done on purpose: giving the web its tree must put the state back to none, as checked
    // below.
    start->SetDownloadState(CPage::kDownloadDone);
    g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    ASSERT_NE(g_theWeb.GetSiteTree(), nullptr);
    for (CSite* each : g_theWeb.GetSites()) {
        ASSERT_NE(each->GetTreeNode(), nullptr);
        EXPECT_EQ(each->GetTreeNode()->GetSite(), each);
    }
    // Kept so that the later part can tell whether the page still has this very node or was given
    // a new one.
    CTreePageStruct* startNode = start->GetTreeNode();
    ASSERT_NE(startNode, nullptr);
    EXPECT_EQ(startNode->GetPage(), start);
    EXPECT_EQ(off->GetTreeNode()->GetPage(), off);
    EXPECT_EQ(start->GetDownloadState(), CPage::kDownloadNone);

    // Again without a tree: nodes stay, a new page of the start site gets one.
    CPage* later = m_builder.AddPage(start, "http://h.test/later.html");
    g_theWeb.SetSiteTree(nullptr);
    EXPECT_EQ(start->GetTreeNode(), startNode);
    ASSERT_NE(later->GetTreeNode(), nullptr);
    EXPECT_EQ(later->GetTreeNode()->GetPage(), later);
}

TEST_F(WebTest, ResetEmptiesTheWebAndRecountsThumbnails) {
    CSite* site = m_builder.AddSite("http://h.test/");
    CPage* start = m_builder.AddStartPage(site);
    CPage* a = m_builder.AddPage(start, "http://h.test/a.html");
    CPage* b = m_builder.AddPage(start, "http://h.test/b.html");
    bool watchedGone = false;
    // Once admitted, the page belongs to the web: the test never deletes it, and Reset must.
    CPage* watched = m_builder.Admit(new CWatchedPage(site, "http://h.test/w.html", watchedGone));
    // The id is copied now because the page no longer exists when the lookup after Reset needs it.
    const long watchedId = watched->GetPageId();
    // A page owns its image: a real one, which the reset destroys.
    a->SetThumbnailImage(static_cast<std::int64_t>(
        reinterpret_cast<std::intptr_t>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2))));
    // This value marks a thumbnail without holding an image, so the recount gives 1 although two
    // pages have had one set.
    b->SetThumbnailImage(CPage::kThumbnailOnDisk);
    CPage::RecountThumbnailImages();
    EXPECT_EQ(CPage::GetThumbnailImageCount(), 1);
    ASSERT_EQ(g_theWeb.FindPageById(watchedId), watched);
    ASSERT_GT(g_theWeb.GetLinkHashCount(), 0u);

    g_theWeb.Reset();
    EXPECT_TRUE(watchedGone);
    EXPECT_TRUE(g_theWeb.GetSites().empty());
    EXPECT_EQ(g_theWeb.GetStartSite(), nullptr);
    EXPECT_EQ(g_theWeb.GetPageCount(-1), 0);
    EXPECT_EQ(g_theWeb.FindPageById(watchedId), nullptr);
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    // No recount is asked for here after the reset, so Reset has to bring the count down itself.
    EXPECT_EQ(CPage::GetThumbnailImageCount(), 0);
}

}  // namespace
