// A page's view-source files: where they lie, when they are written again,
// and what a failed move leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Set up during static initialisation, before the tests run, since the temporary resource folder
// is read from the global preferences.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("page-view-source", {}, testsupport::Resources::Shipped), true);

// A file that cannot be opened reads as an empty string, so a search for expected text fails in
// the check instead of raising an error here.
std::string ReadFile(const WideString& path) {
    std::ifstream in(WideToUtf8(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PageViewSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No web control is passed. These tests work from a local file that stands for the
        // downloaded copy.
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        ClearTempThumbnails();
        CSite* site = m_builder.AddSite("http://pvs.test/");
        CPage* start = m_builder.AddStartPage(site);
        m_page = m_builder.AddPage(start, "http://pvs.test/page.html");
        SetSource("<!DOCTYPE html>\n<html><head><title>One</title></head><body><p>first</p></body></html>\n");
        // The web's mutex is held while the page is given the marks of a finished download: a
        // local file, status 200, an HTML type and the done state. The source file has been
        // written before the page is pointed at it.
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->SetLocalFileName(m_folder.WideFile("page.html"));
        m_page->Headers().SetStatus(200, "OK");
        m_page->Headers().SetMimeType("text/html");
        m_page->SetDownloadState(CPage::kDownloadDone);
    }
    void TearDown() override {
        // The map made current by a test is unset before the pages are cleared, so no later test
        // starts with it.
        CSiteMap::SetCurrentMap(nullptr);
        m_builder.Clear();
        m_env.Stop();
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before the next call reads it.
    void SetSource(const std::string& text) { std::ofstream(m_folder.File("page.html"), std::ios::binary) << text; }

    // An error map whose resource folder is `folder`, made current.
    CSiteMap* MapWithResources(const fs::path& folder) {
        // The folder is named but not created, which lets a test point the map at a place that
        // does not exist.
        auto* map = new CErrMap(CErrMapStyle::Create(-1, nullptr));
        CSiteMap::SetResourceDir(map, Utf8ToWide(folder.string() + "/"));
        CSiteMap::SetCurrentMap(map);
        return map;
    }

    testsupport::CTempFolder m_folder{"zen-page-view-source"};
    crawltest::CCrawlTestEnv m_env;
    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_page = nullptr;
};

TEST_F(PageViewSourceTest, TheFileLiesInTheTemporaryFolderUntilAMapHoldsThePageResources) {
    const WideString temp = CPrefs::Global().m_tmpResourceDir;
    const WideString id = std::to_wstring(m_page->GetPageId());
    // A page starts with its resources in the temporary folder. The path checks below depend on
    // this flag, so it is asserted first.
    ASSERT_TRUE(m_page->TestFlags(CPage::kFlagTempResources));
    const fs::path mapFolder = m_folder.Path() / "map-res";
    CSiteMap* map = MapWithResources(mapFolder);

    // Kind 1 ends in ".view.htm" and kind 2 in ".dom.htm". While the flag is set, the temporary
    // folder is used even when a map is passed.
    EXPECT_EQ(m_page->GetViewSourceFileNames(nullptr, 1), temp + id + L".view.htm");
    EXPECT_EQ(m_page->GetViewSourceFileNames(map, 2), temp + id + L".dom.htm");
    // With the flag cleared, the map passed as argument decides. Passing null still gives the
    // temporary folder, although a current map exists.
    m_page->SetFlags(CPage::kFlagTempResources, false);
    EXPECT_EQ(m_page->GetViewSourceFileNames(map, 1), Utf8ToWide(mapFolder.string()) + L"/" + id + L".view.htm");
    EXPECT_EQ(m_page->GetViewSourceFileNames(nullptr, 2), temp + id + L".dom.htm");
    // A map that never had a resource folder does not send the file to the
    // working folder.
    CSiteMap::SetResourceDir(map, L"");
    EXPECT_EQ(m_page->GetViewSourceFileNames(map, 1), temp + id + L".view.htm");
}

TEST_F(PageViewSourceTest, ACurrentFileIsKeptUnlessReplacedOrStale) {
    CValidator validator;
    // The third argument asks for replacement. The answer is the path of the written file, the
    // same one that GetViewSourceFileNames names.
    const WideString path = m_page->SaveViewSource(&validator, 1, true);
    ASSERT_EQ(path, m_page->GetViewSourceFileNames(nullptr, 1));
    EXPECT_NE(ReadFile(path).find("first"), std::string::npos);
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagViewSource));

    // The source changes on disk, but nobody marks the view stale and the next call does not ask
    // for replacement. The old text must therefore survive.
    SetSource("<!DOCTYPE html>\n<p>second</p>\n");
    CValidator again;
    EXPECT_EQ(m_page->SaveViewSource(&again, 1, false), path);
    EXPECT_NE(ReadFile(path).find("first"), std::string::npos);

    // The stale flag forces a new file even with replacement off. It is cleared by the successful
    // save, or each later call would write again.
    m_page->SetFlags(CPage::kFlagStaleViewSource, true);
    CValidator stale;
    EXPECT_EQ(m_page->SaveViewSource(&stale, 1, false), path);
    EXPECT_NE(ReadFile(path).find("second"), std::string::npos);
    EXPECT_FALSE(m_page->TestFlags(CPage::kFlagStaleViewSource));

    SetSource("<!DOCTYPE html>\n<p>third</p>\n");
    CValidator replace;
    EXPECT_EQ(m_page->SaveViewSource(&replace, 1, true), path);
    EXPECT_NE(ReadFile(path).find("third"), std::string::npos);
}

TEST_F(PageViewSourceTest, AFailedMoveKeepsTheFlagsAndAnswersNoPath) {
    // Clearing the temporary flag sends the file to the map's folder, whose parent "missing" has
    // not been created, so the move must fail.
    m_page->SetFlags(CPage::kFlagTempResources, false);
    m_page->SetFlags(CPage::kFlagStaleViewSource, true);
    MapWithResources(m_folder.Path() / "missing" / "res");

    CValidator validator;
    // An empty path signals the failure. The stale flag stays set and the view-source flag stays
    // unset, so the page does not claim a file it lacks.
    EXPECT_EQ(m_page->SaveViewSource(&validator, 1, true), WideString());
    EXPECT_FALSE(m_page->TestFlags(CPage::kFlagViewSource));
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagStaleViewSource));
    // The log line shows that the save got as far as the move and failed there, not earlier.
    EXPECT_NE(m_env.LogText().find("CPage::SaveViewSource move "), std::string::npos);

    // Once the folder exists the next save puts the file in place.
    fs::create_directories(m_folder.Path() / "missing" / "res");
    CValidator retry;
    // Replacement is off, yet the file is written, because the failed attempt left the page marked
    // as stale and without a view source.
    const WideString path = m_page->SaveViewSource(&retry, 1, false);
    EXPECT_EQ(path, Utf8ToWide((m_folder.Path() / "missing" / "res").string()) + L"/" +
                        std::to_wstring(m_page->GetPageId()) + L".view.htm");
    EXPECT_TRUE(fs::exists(WideToUtf8(path)));
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagViewSource));
    EXPECT_FALSE(m_page->TestFlags(CPage::kFlagStaleViewSource));
}

TEST_F(PageViewSourceTest, LoadingTheDomForTheViewRecordsNoLinksNoIssuesAndNoTitle) {
    // This source has a title, a link and an image, so that each would leave a trace on the page
    // if it were recorded.
    SetSource("<!DOCTYPE html>\n<html><head><title>Other</title></head><body><a href=\"x.html\">x</a>"
              "<img src=\"i.png\"></body></html>\n");
    // Link following is switched on beforehand. Empty outgoing links then cannot be explained by
    // the flag being off, and the flag itself must still be set after the save.
    m_page->SetFlags(CPage::kFlagFollowLinks, true);
    CValidator validator;
    m_page->SaveViewSource(&validator, 1, true);

    EXPECT_TRUE(m_page->GetLinksOut().empty());
    EXPECT_TRUE(m_page->GetIssues().empty());
    EXPECT_TRUE(m_page->GetTitle().IsEmpty());
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagFollowLinks));
    // The DOM was loaded from the source all the same.
    ASSERT_TRUE(validator.GetDocument().IsLoaded());
    // Finding the anchor in the document proves that the markup was parsed, so the empty lists
    // above come from the way the view is loaded.
    EXPECT_FALSE(validator.GetDocument().SelectSingleNode(L"//a[@href='x.html']").IsNull());
}

}  // namespace
