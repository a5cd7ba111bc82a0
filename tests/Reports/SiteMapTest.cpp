// The map base and its lifecycle: which map a style and site make, generated
// documents in the temporary area, saving with and without the archive, folder
// mode, sub maps, failures that leave nothing behind, and page labels.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/Error.h"
#include "Foundation/ObjStream.h"
#include "Foundation/PageStatus.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Reports/BlockedMap.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/PageSetup.h"
#include "Reports/SimErrMap.h"
#include "Reports/SimMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Also asks for the template folder below the private environment, because InstallDashboards()
// copies into it and does not create it.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("sitemap-test", {"res/Templates/Reports"},
                                              testsupport::Resources::Private);
}

// A saved error map writes its dashboards: the shipped ones.
void InstallDashboards() {
    // Runs before every test, so existing copies have to be overwritten; copy_file would otherwise
    // throw from the second test on.
    for (const char* name : {"Dashboard.htm.xsl", "Dashboard-en.xsl"}) {
        fs::copy_file(fs::path(ZEN_SOURCE_DIR) / "resources/Templates/Reports" / name,
                      Env() / "res/Templates/Reports" / name, fs::copy_options::overwrite_existing);
    }
}
[[maybe_unused]] const bool g_envReady = (Env(), true);

// A map made by hand below another, as SaveSubMap makes them.
class CChildMap : public CErrMap {
public:
    // It has no style of its own, and setting m_parent is all that ties it to the other map. That
    // is enough to test what a sub map takes from its root.
    explicit CChildMap(CSiteMap* parent) : CErrMap(nullptr) { m_parent = parent; }
};

// The fixture changes a global preference and fills the global web, so TearDown puts the extension
// back and empties the web. The extension is saved before it is replaced.
class SiteMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        InstallDashboards();
        CPrefs& prefs = CPrefs::Global();
        m_savedExtension = prefs.m_docExtension;
        prefs.m_docExtension = L".qzrk";
        m_site = m_crawl.AddSite("http://site.test/");
        m_start = m_crawl.AddStartPage(m_site);
        m_start->Headers().SetStatus(200, nullptr);
    }
    void TearDown() override {
        // The current map is dropped first, while the pages it may refer to still exist.
        CSiteMap::SetCurrentMap(nullptr);
        m_crawl.Clear();
        CPrefs::Global().m_docExtension = m_savedExtension;
    }

    // The argument is the total wanted, start page included, not the number to add. Each call
    // starts again at p0, so after AddPages(400) a call with 800 first meets addresses already in
    // use; the loop goes by the web's page count and not by i.
    void AddPages(int count) {
        for (int i = 0; g_theWeb.GetPageCount(-1) < count; ++i) {
            m_crawl.AddPage(m_start, ("http://site.test/p" + std::to_string(i) + ".html").c_str());
        }
    }

    // NewForStyle returns a raw pointer that the caller must delete, so it is wrapped at once. The
    // root of the new map is the start page, as the factory test checks.
    static std::unique_ptr<CSiteMap> ErrMap() {
        return std::unique_ptr<CSiteMap>(CSiteMap::NewForStyle(CErrMapStyle::Create(-1, nullptr)));
    }

    testsupport::CTempFolder m_folder{"zen-sitemap"};
    CCrawlBuilder m_crawl{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    WideString m_savedExtension;
};

// First in this program: the process's map counter starts here.
TEST_F(SiteMapTest, GeneratingTwiceGivesTwoNumberedDocuments) {
    // The names Map1 and Map2 are only right while no other test in the process has generated a
    // document. GoogleTest runs the tests of a suite in the order they are defined unless told to
    // shuffle, so this one has to stay on top.
    auto first = ErrMap();
    CSiteMap::Generate(first.get(), 0x400000, true);
    auto second = ErrMap();
    CSiteMap::Generate(second.get(), 0x400000, false);
    const fs::path folder = fs::path(CPrefs::Global().m_tmpDir) / "Quorvane";
    EXPECT_EQ(fs::path(first->GetDocumentPath()), folder / "Map1.qzrk");
    EXPECT_EQ(fs::path(second->GetDocumentPath()), folder / "Map2.qzrk");
    EXPECT_GT(fs::file_size(folder / "Map1.qzrk"), 0u);
    EXPECT_GT(fs::file_size(folder / "Map2.qzrk"), 0u);
    // Generation saves in folder mode.
    EXPECT_EQ(fs::path(first->GetStartPagePath()), folder / "Map1" / "map.htm");
    ASSERT_NE(first->GetPageSetup()->GetRect(), nullptr);
}

TEST_F(SiteMapTest, TheFactoryPicksTheMapForTheStyleAndTheSite) {
    CMapStyle* style = CErrMapStyle::Create(-1, nullptr);
    std::unique_ptr<CSiteMap> map(CSiteMap::NewForStyle(style));
    ASSERT_NE(dynamic_cast<CErrMap*>(map.get()), nullptr);
    // Compares pointers, so the map must use the very style it was given and not a copy.
    EXPECT_EQ(map->GetStyle(), style);
    EXPECT_EQ(map->GetRootPage(), m_start);
    // The skyscraper styles: the map and its issue variant.
    std::unique_ptr<CSiteMap> sky(CSiteMap::NewForStyle(new CSimMapStyle()));
    EXPECT_NE(dynamic_cast<CSimMap*>(sky.get()), nullptr);
    // The issue variant derives from the plain map, so the cast above cannot tell the two apart.
    EXPECT_EQ(dynamic_cast<CSimErrMap*>(sky.get()), nullptr);
    std::unique_ptr<CSiteMap> errors(CSiteMap::NewForStyle(new CSimErrMapStyle()));
    EXPECT_NE(dynamic_cast<CSimErrMap*>(errors.get()), nullptr);

    struct Case {
        const char* name;
        // A function and not a ready style, so each style is created only when its case runs and
        // none is left over if an earlier assertion ends the test.
        std::function<CMapStyle*()> make;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"xml", [] {
             auto* xml = new CXmlMapStyle(100);
             xml->m_fileName = MakeUtf("Site Map.xslt");
             return static_cast<CMapStyle*>(xml);
         },
         "No map can be made for the map style \"sitemap\" (kind 100)."},
        {"none", [] { return static_cast<CMapStyle*>(nullptr); }, "No map can be made for a missing map style."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // If the factory does make a map, it is deleted here and the missing error fails the next
        // check. Deleting a null result does nothing.
        testsupport::ErrorPtr error = testsupport::CatchError([&] { delete CSiteMap::NewForStyle(c.make()); });
        ASSERT_NE(error, nullptr);
        EXPECT_NE(dynamic_cast<CMsgError*>(error.get()), nullptr);
        EXPECT_EQ(error->GetCode(), 0xE000A);
        EXPECT_EQ(WideToUtf8(CError::GetMessageString(error.get())), std::string(c.message) + "\n");
    }

    m_site->SetBlocked(true);
    // A blocked site overrides the style: even the null style, which raised an error above, now
    // gives a blocked map. Every style is made afresh because each call hands it to the factory.
    for (auto make : {std::function<CMapStyle*()>([] { return CErrMapStyle::Create(-1, nullptr); }),
                      std::function<CMapStyle*()>([] { return new CSimMapStyle(); }),
                      std::function<CMapStyle*()>([] { return nullptr; })}) {
        std::unique_ptr<CSiteMap> blocked(CSiteMap::NewForStyle(make()));
        EXPECT_NE(dynamic_cast<CBlockedMap*>(blocked.get()), nullptr);
    }
    m_site->SetBlocked(false);
}

TEST_F(SiteMapTest, LargeWebsGenerateWithoutTheArchiveOnlyWhenAsked) {
    const fs::path folder = fs::path(CPrefs::Global().m_tmpDir) / "Quorvane";
    // The two cases sit on either side of the limit. With the flag 0x800000 a web of 100 pages
    // still gets its archive and one of 101 does not. The second round adds just one page, since
    // AddPages() works with totals.
    for (auto [pages, archive] : std::vector<std::pair<int, bool>>{{100, true}, {101, false}}) {
        AddPages(pages);
        ASSERT_EQ(g_theWeb.GetPageCount(-1), pages);
        auto map = ErrMap();
        CSiteMap::Generate(map.get(), 0x800000, false);
        EXPECT_EQ(fs::exists(fs::path(map->GetDocumentPath())), archive) << pages;
        auto always = ErrMap();
        // Without the flag the archive is written at both sizes, so the size alone never
        // suppresses it.
        CSiteMap::Generate(always.get(), 0, false);
        EXPECT_TRUE(fs::exists(fs::path(always->GetDocumentPath()))) << pages;
    }
}

TEST_F(SiteMapTest, FolderModeAndSubMapPaths) {
    auto map = ErrMap();
    // The value 0x10 asks for folder mode and 0x08 for the archive. The folder's name ends up in
    // links, where # and % have a meaning of their own, so both become underscores, while the
    // archive keeps the name it was given.
    map->Save(m_folder.WideFile("a#b%c.qzrk"), 0x10 | 0x08, 0);
    EXPECT_TRUE(fs::is_directory(m_folder.Path() / "a_b_c"));
    EXPECT_EQ(fs::path(map->GetStartPagePath()), m_folder.Path() / "a_b_c" / "map.htm");
    EXPECT_EQ(fs::path(map->GetDocumentPath()), m_folder.Path() / "a#b%c.qzrk");
    EXPECT_TRUE(fs::exists(m_folder.Path() / "a#b%c.qzrk"));

    auto site = ErrMap();
    site->Save(m_folder.WideFile("Site.qzrk"), 0x10, 0);
    EXPECT_FALSE(fs::exists(m_folder.Path() / "Site.qzrk")) << "no archive without 0x08";
    // The second argument chooses between a name relative to the map's folder and the full path.
    // The index -1 stands for the top map, whose page has no number.
    EXPECT_EQ(site->GetSubMapPath(3, false), "map3.htm");
    EXPECT_EQ(fs::path(site->GetSubMapPath(3, true)), m_folder.Path() / "Site" / "map3.htm");
    EXPECT_EQ(site->GetSubMapPath(-1, false), "map.htm");

    auto plain = ErrMap();
    plain->Save(m_folder.WideFile("plain.qzrk"), 0, 0);
    // Without folder mode the start page lies beside the document and takes its name, plain.htm,
    // instead of map.htm in a folder.
    EXPECT_EQ(fs::path(plain->GetStartPagePath()), m_folder.Path() / "plain.htm");
}

TEST_F(SiteMapTest, SubMapsShareTheRootsCounterAndPageSetupAndStopAtTheirLimits) {
    auto root = ErrMap();
    root->Save(m_folder.WideFile("Root.qzrk"), 0x10, 0);
    CChildMap child(root.get());
    EXPECT_EQ(child.GetRootMap(), root.get());
    EXPECT_EQ(child.GetPageSetup(), root->GetPageSetup());
    // Asking the root and the child in turn gives 1, 2 and 3. Were the counter kept per map, the
    // child would start at 1 again and two sub maps would share one file name.
    EXPECT_EQ(root->NextSubMapIndex(), 1);
    EXPECT_EQ(child.NextSubMapIndex(), 2);
    EXPECT_EQ(root->NextSubMapIndex(), 3);

    EXPECT_TRUE(root->SaveSubMap(4, m_start, 0x01, 0));
    // The last argument is the nesting depth: 12 is the deepest level still saved, and 13 is
    // refused with false and no error.
    EXPECT_TRUE(root->SaveSubMap(5, m_start, 0x01, 12));
    EXPECT_FALSE(root->SaveSubMap(6, m_start, 0x01, 13));
    root->SetSubMapMode(1);
    // Depth 0 was accepted four lines earlier, so here it is mode 1 alone that refuses the sub
    // map.
    EXPECT_FALSE(root->SaveSubMap(7, m_start, 0x01, 0));
}

TEST_F(SiteMapTest, AnUnwritableFolderIsAWriteErrorAndLeavesNoTemporaryFile) {
    const fs::path locked = m_folder.Path() / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    // Permissions do not stop the superuser; sysfs refuses everyone.
    const fs::path folder = ::access(locked.c_str(), W_OK) == 0 ? fs::path("/sys") : locked;
    auto map = ErrMap();
    testsupport::ErrorPtr error =
        testsupport::CatchError([&] { map->Save((folder / "report.qzrk").wstring(), 0x7F, 0); });
    ASSERT_NE(error, nullptr);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_NE(write, nullptr);
    // The error must name the document the caller asked for, not the temporary file used on the
    // way.
    EXPECT_EQ(fs::path(write->GetPath()), folder / "report.qzrk");
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Temporary files begin with SIT. Searching backwards from position 0 gives 0 only for a
        // name that starts so, and any other result passes.
        EXPECT_NE(entry.path().filename().string().rfind("SIT", 0), 0u) << entry.path();
    }
    ::chmod(locked.c_str(), 0700);
}

// The second save fails half way (the process may write no file past half the
// first document's size): the first document stays as it was, byte for byte,
// and still opens.
TEST_F(SiteMapTest, AFailedSaveKeepsThePreviousDocumentWhole) {
    AddPages(400);
    auto map = ErrMap();
    const fs::path target = m_folder.Path() / "kept.qzrk";
    map->Save(target.wstring(), kMapSaveArchive, 0);
    const auto readAll = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = readAll(target);
    // Makes sure the first document is large enough for a limit of half its size to strike in the
    // middle of writing.
    ASSERT_GT(before.size(), 16u * 1024);

    // Doubling the pages makes the second document larger than the first, so it is sure to pass
    // the limit.
    AddPages(800);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process is allowed to raise the
    // limit again afterwards.
    small.rlim_cur = before.size() / 2;
    // By default, writing past the limit ends the process with SIGXFSZ. With the signal ignored
    // the write fails with an error code instead, which Save() can turn into an exception. This
    // has to be in force before the limit is.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testsupport::ErrorPtr error = testsupport::CatchError([&] { map->Save(target.wstring(), kMapSaveArchive, 0); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler comes back only after the limit has been raised, so a write in between cannot
    // end the test program.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_NE(error, nullptr);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(fs::path(write->GetPath()), target);

    // A plain comparison inside EXPECT_TRUE keeps two large binary documents out of the output
    // when they differ.
    EXPECT_TRUE(readAll(target) == before);
    for (const auto& entry : fs::directory_iterator(m_folder.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind("SIT", 0), 0u) << entry.path();
    }
    CSiteMap::SetCurrentMap(nullptr);
    map.reset();
    // The map and the web are emptied before reading, so the object that comes back is built from
    // the kept file and not from what was in memory.
    m_crawl.Clear();
    CObjIStream stream(MakeClassId("RIRU"), MakeClassId("Site"));
    stream.Open(target.wstring().c_str(), nullptr);
    std::unique_ptr<CPersistentObj> read(stream.ReadObject());
    stream.Close();
    EXPECT_NE(dynamic_cast<CErrMap*>(read.get()), nullptr);
}

TEST_F(SiteMapTest, PageLabelsFollowTheTitleStyle) {
    CPage* good = m_crawl.AddPage(m_start, "http://site.test/dir/good.html");
    good->SetShortTitleText("Good");
    good->SetTitleText("Good page");
    good->Headers().SetStatus(200, nullptr);
    CPage* missing = m_crawl.AddPage(m_start, "http://site.test/missing.html");
    missing->SetShortTitleText("Missing");
    missing->SetTitleText("Missing page");
    missing->Headers().SetStatus(404, nullptr);
    CPage* inUrl = m_crawl.AddPage(m_start, "http://site.test/about.html");
    inUrl->SetShortTitleText("about");
    inUrl->Headers().SetStatus(200, nullptr);

    struct Case {
        int titleStyle;
        const CPage* page;
        const char* label;
    };
    // The style picks the text: 0 the short title, 1 the full title, 2 the path, 3 the short title
    // and path, 4 the whole address, while the unknown 9 acts like 0. The page with status 404
    // gets its path added even to a plain title. For style 3, "about" occurs in /about.html and
    // stands alone, but "Good" differs in case from good.html, so the path follows.
    const std::vector<Case> cases = {
        {0, good, "Good"},
        {0, missing, "Missing /missing.html"},
        {1, good, "Good page"},
        {1, missing, "Missing page /missing.html"},
        {2, good, "/dir/good.html"},
        {4, good, "http://site.test/dir/good.html"},
        {3, good, "Good /dir/good.html"},
        {3, inUrl, "about"},
        {9, missing, "Missing /missing.html"},
    };
    auto map = ErrMap();
    for (const Case& c : cases) {
        // One map serves all cases: the label is worked out from the style on each call, so
        // changing the style takes effect at once.
        map->GetStyle()->m_titleStyle.m_value = c.titleStyle;
        EXPECT_EQ(map->GetPageLabel(c.page), c.label) << c.titleStyle << " " << c.label;
    }
    map->GetStyle()->m_urlStyle.m_value = 1;
    EXPECT_EQ(map->GetPageUrl(good), UtfAsString(good->GetRelativeUrl()));
    map->GetStyle()->m_urlStyle.m_value = 0;
    EXPECT_EQ(map->GetPageUrl(good), "http://site.test/dir/good.html");
}

TEST_F(SiteMapTest, ThumbnailPathsAndTheTemporaryThumbnailFolder) {
    const WideString thumbnails = CPrefs::Global().m_tmpResourceDir;
    ASSERT_FALSE(thumbnails.empty());
    fs::create_directories(fs::path(thumbnails) / "sub");
    std::ofstream(fs::path(thumbnails) / "1.png") << "x";
    std::ofstream(fs::path(thumbnails) / "sub" / "2.png") << "x";
    const fs::path outside = m_folder.Path() / "keep.txt";
    std::ofstream(outside) << "x";
    // The link points at the folder that holds keep.txt. If clearing went through links, that file
    // would be deleted too.
    fs::create_symlink(m_folder.Path(), fs::path(thumbnails) / "link");
    ClearTempThumbnails();
    EXPECT_TRUE(fs::is_directory(fs::path(thumbnails)));
    // Clearing empties the folder, nested folders included, but leaves the folder itself for the
    // thumbnails that follow.
    EXPECT_TRUE(fs::is_empty(fs::path(thumbnails)));
    EXPECT_TRUE(fs::exists(outside)) << "a link inside is removed, never followed";

    CPage* page = m_crawl.AddPage(m_start, "http://site.test/t.html");
    page->Headers().SetStatus(404, nullptr);
    // Saved into a map's resource folder already.
    page->SetFlags(CPage::kFlagTempResources, false);
    auto map = ErrMap();
    CSiteMap::SetResourceDir(map.get(), L"/maps/res/");
    const std::string id = std::to_string(page->GetPageId());
    // While errors are shown, a page with a failing status gets the icon of that status. Once they
    // are turned off below, the same page falls back to a picture named after its id.
    EXPECT_EQ(map->GetThumbnailPath(page, 0), "res/" + GetStatusIconName(404) + ".png");
    map->GetStyle()->m_showErrors.m_value = 0;
    EXPECT_EQ(map->GetThumbnailPath(page, 0), "res/" + id + ".gif");
    // The flag 0x100 asks for the full path: the map's resource folder takes the place of the
    // relative res/.
    EXPECT_EQ(map->GetThumbnailPath(page, 0x100), "/maps/res/" + id + ".gif");
    // The two flags change two things: the picture is looked for in the temporary folder instead
    // of the map's own, and its ending becomes png instead of gif.
    page->SetFlags(CPage::kFlagThumbnail | CPage::kFlagTempResources, true);
    EXPECT_EQ(map->GetThumbnailPath(page, 0x100), WideToUtf8(thumbnails) + id + ".png");
    EXPECT_EQ(fs::path(page->GetThumbnailFilePath(L"/f/")), fs::path("/f/" + id + ".png"));
}

TEST_F(SiteMapTest, TemporaryFilesAreRemovedAtShutDownWithTheirMapFiles) {
    const fs::path report = m_folder.Path() / "report.xml";
    for (const char* name : {"report.xml", "report.htm", "report.map", "report.png", "report.txt"}) {
        std::ofstream(m_folder.Path() / name) << "x";
    }
    const fs::path inside = fs::path(CPrefs::Global().m_tmpDir) / "inside.xml";
    std::ofstream(inside) << "x";
    // Only report.xml is registered. The files with the same stem ending in htm, map and png go
    // with it, and report.txt stays because that ending is not one a map writes.
    RegisterTempFile(report.wstring());
    RegisterTempFile(inside.wstring());
    // release() gives up the test's hold on the map, so CleanUp() has to dispose of it. The null
    // pointer checked next shows that it is no longer current.
    CSiteMap::SetCurrentMap(ErrMap().release());
    CMapIconList::CleanUp();
    EXPECT_EQ(CSiteMap::GetCurrentMap(), nullptr);
    EXPECT_EQ(m_folder.Names(), (std::set<std::string>{"report.txt"}));
    EXPECT_TRUE(fs::exists(inside)) << "files in the process folder go with the folder";
    // A second call finds no current map and must get through without failing.
    CMapIconList::CleanUp();
}

}  // namespace
