// A page's thumbnail image and file: the display image, the PNG a map export
// writes, the file a map holds, the reload of released images and the limit
// on images held during a crawl.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FakeOffscreenView.h"
#include "FakeWebControl.h"
#include "Crawl/Crawler.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/Thumbnail.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// The private environment is asked for by name and with the shipped resources, because icons and
// folders read through CPrefs and g_theWeb must come from a place that belongs to this test
// program.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("page-thumbnail-test", {}, testsupport::Resources::Shipped);
}
// Dynamic initialisation runs this before main starts the tests. The comma expression drops the
// returned path and yields true, so the variable exists just for the side effect.
[[maybe_unused]] const bool g_envReady = (Env(), true);

// Paints a 6 by 4 surface in one colour given as 0xRRGGBB. Each channel is shifted down, masked
// and scaled to 0..1: 0xFF0000 gives red 255/255 = 1.0 and zero for green and blue. Destroying the
// context drops its own reference, so the surface goes to the caller with one reference left.
cairo_surface_t* Picture(std::uint32_t rgb) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 6, 4);
    cairo_t* context = cairo_create(image);
    cairo_set_source_rgb(context, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    cairo_paint(context);
    cairo_destroy(context);
    return image;
}

// A page keeps its thumbnail as an integer that is either a surface address or a marker such as
// kNoThumbnail or kThumbnailOnDisk. The cast goes through intptr_t so that the pointer converts at
// its own width before it is widened to 64 bits.
std::int64_t Handle(cairo_surface_t* image) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image)); }

// Counts by asking the pages themselves, independently of CPage::GetThumbnailImageCount, so a test
// can compare the two and notice a counter that has drifted.
int HeldImages() {
    int held = 0;
    g_theWeb.ForEachPage([&held](CPage* page) { held += page->HasThumbnailImage() ? 1 : 0; });
    return held;
}

class PageThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Start(&m_web, m_folder.Path() / "run.log");
        m_site = m_crawl.AddSite("http://site.test/");
        m_start = m_crawl.AddStartPage(m_site);
        m_start->Headers().SetStatus(200, nullptr);
    }
    void TearDown() override {
        // The current map is static state that outlives a test. It is unset before the pages go,
        // and a later test that expects no current map relies on this.
        CSiteMap::SetCurrentMap(nullptr);
        m_crawl.Clear();
        m_env.Stop();
    }
    // The name is appended to the site address, so it must be relative. Status and type are
    // written straight into the headers and nothing is fetched.
    CPage* AddPage(const std::string& name, int status = 200) {
        CPage* page = m_crawl.AddPage(m_start, ("http://site.test/" + name).c_str());
        page->Headers().SetStatus(status, nullptr);
        page->Headers().SetMimeType("text/html");
        return page;
    }
    // A current map whose resource folder is ours; pages keep their files there.
    CSiteMap* UseMap() {
        CSiteMap* map = CSiteMap::NewForStyle(CErrMapStyle::Create(-1, nullptr));
        // The folder is passed with its trailing slash, as the page files are named by appending
        // to it.
        CSiteMap::SetResourceDir(map, Utf8ToWide(m_folder.Path().string() + "/"));
        CSiteMap::SetCurrentMap(map);
        return map;
    }

    testsupport::CTempFolder m_folder{"zen-thumb"};
    CFakeWebControl m_web;
    crawltest::CCrawlTestEnv m_env;
    CCrawlBuilder m_crawl{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

TEST_F(PageThumbnailTest, TheDisplayImageIsTheCaptureOrTheStatusIcon) {
    CPage* captured = AddPage("a.html");
    // With kFlagTempResources set the image path is built from the temporary resource folder, the
    // page id and ".png", which the path check below spells out.
    captured->SetFlags(CPage::kFlagThumbnail | CPage::kFlagTempResources, true);
    cairo_surface_t* image = Picture(0xFF0000);
    captured->SetThumbnailImage(Handle(image));
    const CPage::ImageRecord shown = captured->GetDisplayImage(false);
    EXPECT_EQ(shown.m_image, image);
    EXPECT_EQ(shown.m_path, CPrefs::Global().m_tmpResourceDir + Utf8ToWide(std::to_string(captured->GetPageId()) + ".png"));

    CPage* plain = AddPage("b.html");
    EXPECT_EQ(plain->GetDisplayImage(false).m_path, g_theWeb.GetStatusIconForStatus(200).m_path);
    CPage* missing = AddPage("c.html", 404);
    // This page holds an image and also has status 404, so the argument decides what is shown:
    // true answers the 404 icon in spite of the image, false answers something else.
    missing->SetThumbnailImage(Handle(Picture(0x00FF00)));
    EXPECT_EQ(missing->GetDisplayImage(true).m_path, g_theWeb.GetStatusIconForStatus(404).m_path);
    EXPECT_NE(missing->GetDisplayImage(true).m_path, missing->GetDisplayImage(false).m_path);
}

TEST_F(PageThumbnailTest, SaveThumbnailWritesTheDisplayImageAsPng) {
    CPage* page = AddPage("a.html");
    page->SetThumbnailImage(Handle(Picture(0x0000FF)));
    // kFlagThumbnail is deliberately not set here. SaveThumbnail has to set it, which is checked
    // right after the call.
    page->SetFlags(CPage::kFlagTempResources, true);
    const std::string folder = m_folder.Path().string() + "/out/";
    fs::create_directories(folder);
    page->SaveThumbnail(Utf8ToWide(folder));
    EXPECT_TRUE(page->TestFlags(CPage::kFlagThumbnail));
    const fs::path png = folder + std::to_string(page->GetPageId()) + ".png";
    cairo_surface_t* saved = cairo_image_surface_create_from_png(png.c_str());
    // Cairo reports a failed read through an error surface, not a null pointer, so the status must
    // be checked before the pixel data is touched.
    ASSERT_EQ(cairo_surface_status(saved), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(saved), 6);
    // A pixel is a native 32-bit value with alpha or unused bits in the top byte. The mask leaves
    // the colour, here pure blue 0x0000FF.
    EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(saved))[0] & 0xFFFFFF, 0x0000FFu);
    cairo_surface_destroy(saved);

    CPage* bare = AddPage("b.html");
    // The premise for the second half: this page has no surface to show, so SaveThumbnail has
    // nothing to encode and must leave no file behind.
    ASSERT_EQ(bare->GetDisplayImage(false).m_image, nullptr);
    bare->SaveThumbnail(Utf8ToWide(folder));
    EXPECT_FALSE(fs::exists(folder + std::to_string(bare->GetPageId()) + ".png"));
}

TEST_F(PageThumbnailTest, AMapHoldsAThumbnailFileOnlyWhenItHasContent) {
    CPage* page = AddPage("a.html");
    page->SetFlags(CPage::kFlagThumbnail, true);
    EXPECT_FALSE(page->HasThumbnailFile());  // no current map
    CSiteMap* map = UseMap();
    const fs::path file = map->GetThumbnailPath(page, 0x100);
    // Opening the stream creates a file of zero bytes. Its mere existence must not count as a
    // thumbnail.
    std::ofstream(file, std::ios::binary).flush();
    EXPECT_FALSE(page->HasThumbnailFile());
    // Three bytes are enough, and they are no real PNG: the check looks for content, not for a
    // readable image.
    std::ofstream(file, std::ios::binary) << "png";
    EXPECT_TRUE(page->HasThumbnailFile());

    g_theWeb.SetCrawlKind(kCrawlNormal);
    // The same file gives two results depending on the crawl kind. A normal crawl leaves the page
    // without a thumbnail, while a single job marks it as lying on disk, to be loaded later.
    page->AttachThumbnailFile(map);
    EXPECT_EQ(page->GetThumbnailImage(), CPage::kNoThumbnail);
    g_theWeb.SetCrawlKind(kCrawlSingleJob);
    page->AttachThumbnailFile(map);
    EXPECT_EQ(page->GetThumbnailImage(), CPage::kThumbnailOnDisk);
}

TEST_F(PageThumbnailTest, AReloadPastTheLimitReleasesEveryImageFirst) {
    // The bound is inclusive, so the loop adds one image more than the limit. Setting images
    // directly does not release earlier ones, which is what makes the overfull starting point
    // possible.
    for (int i = 0; i <= CPage::kMaxThumbnailImages; ++i) AddPage("p" + std::to_string(i) + ".html")->SetThumbnailImage(Handle(Picture(0)));
    ASSERT_EQ(CPage::GetThumbnailImageCount(), CPage::kMaxThumbnailImages + 1);
    CPage* page = AddPage("ondisk.html");
    page->SetFlags(CPage::kFlagThumbnail, true);
    CSiteMap* map = UseMap();
    cairo_surface_t* image = Picture(0x123456);
    cairo_surface_write_to_png(image, map->GetThumbnailPath(page, 0x100).c_str());
    cairo_surface_destroy(image);
    // The marker stands in place of a surface address, so the next request for the image has to
    // read the PNG written above.
    page->SetThumbnailImage(CPage::kThumbnailOnDisk);

    const CPage::ImageRecord record = page->GetThumbnailInfo();
    ASSERT_NE(record.m_image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(static_cast<cairo_surface_t*>(record.m_image)), 6);
    // The reload found the count past the limit and released the held images before it read the
    // file. What remains is the reloaded picture, and the walk over the pages agrees with the
    // counter.
    EXPECT_EQ(HeldImages(), 1);
    EXPECT_EQ(CPage::GetThumbnailImageCount(), 1);
}

TEST_F(PageThumbnailTest, ACrawlHoldsAtMostThreeHundredImages) {
    auto view = std::make_unique<CFakeOffscreenView>();
    auto renderer = std::make_shared<CThumbnail>(std::move(view));
    m_web.SetRenderer(renderer);
    const std::string root = "http://site.test/";
    std::string links;
    // 349 linked pages and the index make 350, the number the page count check below expects as a
    // minimum.
    for (int i = 0; i < 349; ++i) {
        const std::string name = "p" + std::to_string(i) + ".html";
        links += "<a href=\"" + name + "\">" + name + "</a>\n";
        m_web.SetPage(root + name, 200, "text/html", crawltest::Html("<p>page</p>"));
    }
    m_web.SetPage(root + "index.html", 200, "text/html", crawltest::Html(links));
    // The page limit is put far above 350 so that it cannot end the crawl before the image limit
    // is reached.
    CPrefs::Global().m_maxPageCount.m_value = 1000;
    testhost::SetCrawlerState(kCrawlerScanning);
    CCrawler((root + "index.html").c_str()).Crawl(5, false);
    ASSERT_EQ(g_theWeb.GetCrawlKind(), kCrawlSingleJob);
    int pages = 0;
    g_theWeb.ForEachPage([&pages](CPage*) { ++pages; });
    EXPECT_GE(pages, 350);
    // Without this lower bound a crawl that captured nothing would also satisfy the upper one.
    EXPECT_GT(HeldImages(), 0);
    EXPECT_LE(HeldImages(), CPage::kMaxThumbnailImages);
    EXPECT_EQ(CPage::GetThumbnailImageCount(), HeldImages());
    // The web is cleared here and not left to TearDown, so that the counter can be seen to return
    // to zero with the pages gone.
    g_theWeb.Clear();
    EXPECT_EQ(CPage::GetThumbnailImageCount(), 0);
    m_web.SetRenderer(nullptr);
}

}  // namespace
