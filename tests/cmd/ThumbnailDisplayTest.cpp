// The command-line program's thumbnails through the WebKit view: its browser
// control renders text pages and SVG only, and the program writes the start
// page's "thumb.png" when a display is there.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "CmdTestEnv.h"
#include "CrawlerBrowser.h"
#include "DisplayTestSupport.h"
#include "Foundation/DateTime.h"
#include "Foundation/TextConvert.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "TestFolders.h"

namespace fs = std::filesystem;
using loopback::Reply;
using testsupport::ProgramResult;

namespace {

// Tests thumbnails at two levels: SaveThumbnail called in this process, and the whole program run
// as a child with or without the display's variables. Both use a loopback server, and cairo reads
// the written PNG files back. The two initializers run in the order they are defined, so the
// private environment is in place before the XML library is set up.
[[maybe_unused]] const bool g_env = (testsupport::UsePrivateEnvironment("cmd-thumbnail-display"), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

struct SurfaceDeleter {
    // A unique_ptr does not call its deleter on null, so an empty Surface needs no check here.
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The PNG file read back by cairo; null when it is not a readable PNG.
Surface ReadPng(const std::string& path) {
    // On failure cairo returns a surface in an error state and not null, so the status has to be
    // asked. That error surface is still released by its owner when null is returned.
    Surface image(cairo_image_surface_create_from_png(path.c_str()));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return image;
}

// Collects the distinct pixel colours, which tells a drawn picture from a blank one. It reads four
// bytes for each pixel, so the image must have a 32-bit format.
std::set<std::uint32_t> Colours(cairo_surface_t* image) {
    std::set<std::uint32_t> colours;
    // Cairo requires a flush before the pixel memory is read directly.
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
        // The stride counts bytes and may be larger than four times the width, so the row offset
        // is added before the cast.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        // The mask drops the top byte, which holds alpha or nothing: 0xFFFF0000 and 0x00FF0000
        // both count as 0xFF0000.
        for (int x = 0; x < cairo_image_surface_get_width(image); ++x) colours.insert(row[x] & 0xFFFFFF);
    }
    return colours;
}

constexpr const char* kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
    "<rect width=\"200\" height=\"300\" fill=\"red\"/><rect x=\"200\" width=\"200\" height=\"300\" fill=\"blue\"/></svg>";
constexpr const char* kHtml = "<html><body style=\"margin:0;background:green\"><p>page</p></body></html>";

// Slot 19 of the program's control, in this process, with the renderer the
// program installs.
class CrawlerBrowserDisplayTest : public ::testing::Test {
protected:
    // Starts the browser control once for the whole suite. Without a display, or when Init fails,
    // s_started stays false, and the tear-down then leaves out Term.
    static void SetUpTestSuite() {
        fetchtest::PrepareProcess();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return;
        ASSERT_TRUE(TheCrawlerBrowser().Init());
        TheCrawlerBrowser().InstallRenderer();
        s_started = true;
    }
    static void TearDownTestSuite() {
        if (s_started) TheCrawlerBrowser().Term();
        s_started = false;
    }

    void SetUp() override {
        // Stands before the check of s_started, which is false whenever DISPLAY is unset or empty.
        ZEN_REQUIRE_DISPLAY();
        ASSERT_TRUE(s_started);
        m_server.Serve("/doc.pdf", Reply::Text("application/pdf", "%PDF-1.4\n%%EOF\n"));
        m_server.Serve("/logo.png", Reply::Text("image/png", "\x89PNG\r\n\x1a\n"));
        m_server.Serve("/pic.svg", Reply::Text("image/svg+xml", kSvg));
        m_server.Serve("/page.html", Reply::Text("text/html", kHtml));
    }

    static bool s_started;
    loopback::CLoopbackServer m_server;
    testsupport::CTempFolder m_folder{"zen-cmd-thumb"};
};

bool CrawlerBrowserDisplayTest::s_started = false;

// Each path is downloaded once, then offered to SaveThumbnail. A rendered page shows a second
// request and newer request times, so /pic.svg goes from 1 request to 2 while /doc.pdf stays at 1.
TEST_F(CrawlerBrowserDisplayTest, RendersTextPagesAndSvgOnlyAndCountsTheLoadAsARequest) {
    struct Case {
        const char* path;
        bool rendered;
    };
    const Case cases[] = {{"/doc.pdf", false}, {"/logo.png", false}, {"/pic.svg", true}, {"/page.html", true}};
    CCrawlerBrowser& browser = TheCrawlerBrowser();
    std::unique_ptr<CSite> site = MakeTestSite(m_server.HttpUrl("/"));
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.path);
        CTestPage page(m_server.HttpUrl(entry.path), site.get());
        const CPageHeaders headers = browser.DownloadPage(page.Get());
        ASSERT_EQ(m_server.RequestsFor(entry.path).size(), 1u);
        // Skips the leading slash, so "/pic.svg" is written as "pic.svg.png" in the test's folder.
        const std::string png = m_folder.File(std::string(entry.path + 1) + ".png");

        // The download's request time lies before the call.
        while (GetTimeMs() <= std::max(browser.GetLastRequestTime(nullptr), browser.GetLastRequestTime(site.get()))) {
            // Waits until the clock has passed both request times. If the download was at 1000 ms,
            // the time taken next is at least 1001, so a request time at or after it can only come
            // from the thumbnail's own load.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::int64_t before = GetTimeMs();
        // The Surface takes over the returned pointer and destroys it at the end of the round.
        Surface image(static_cast<cairo_surface_t*>(
            browser.SaveThumbnail(page.Get(), headers, 0, Utf8ToWide(png).c_str())));
        EXPECT_EQ(image != nullptr, entry.rendered);
        EXPECT_EQ(fs::exists(png), entry.rendered);
        // The view loaded it from the server, or nothing did.
        EXPECT_EQ(m_server.RequestsFor(entry.path).size(), entry.rendered ? 2u : 1u);
        EXPECT_EQ(browser.GetLastRequestTime(nullptr) >= before, entry.rendered);
        EXPECT_EQ(browser.GetLastRequestTime(site.get()) >= before, entry.rendered);
        if (entry.rendered) {
            Surface written = ReadPng(png);
            ASSERT_NE(written, nullptr);
            // The SVG is 400 by 300 and the HTML page states no size, yet both must give 60 by 44.
            EXPECT_EQ(cairo_image_surface_get_width(written.get()), 60);
            EXPECT_EQ(cairo_image_surface_get_height(written.get()), 44);
        }
        // Removes the page's local copy after each round; the result is ignored, so a file that is
        // not there does no harm.
        std::remove(WideToUtf8(browser.GetLocalFile(page.Get(), kLocalFileCopy)).c_str());
    }
}

// The whole program on the fixture site, with and without a display.
class ProgramThumbnailDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZEN_REQUIRE_DISPLAY();
        cmdtest::ServeFixtureSite(m_server);
        m_env.AddRuleFile("cmd/rules/cmd.rules.xml");
    }

    // The private environment plus what reaches the display (as xvfb-run and
    // the test's environment give it) when `display` is set.
    ProgramResult Run(bool display) const {
        // Works on a copy, so the display's variables reach only this run and not the environment
        // kept in m_env.
        std::map<std::string, std::string> environment = m_env.Environment();
        if (display) {
            for (const char* name : {"DISPLAY", "XAUTHORITY", "NO_AT_BRIDGE", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
                // A variable that is unset here is left out for the child and not passed as empty.
                if (const char* value = std::getenv(name)) environment[name] = value;
            }
        }
        const std::string config = m_env.WriteConfig("<Site><ProcessURL>" + m_server.HttpUrl("/index.html") +
                                                     "</ProcessURL><ReportOutputPath>" + m_env.File("out/") +
                                                     "</ReportOutputPath></Site>");
        return testsupport::RunProgram({ZEN_CMD_PROGRAM, config}, environment, std::chrono::seconds(120),
                                       m_env.Dir());
    }

    std::string Out(const std::string& name) const { return m_env.File("out/" + name); }

    loopback::CLoopbackServer m_server;
    cmdtest::CCmdEnv m_env;
};

// Must match the program's log text exactly: one test wants it absent, the other wants it exactly
// once.
const char* const kNoDisplayLine = "CBrowserControl::Init no display: pages are not rendered";

TEST_F(ProgramThumbnailDisplayTest, WritesTheStartPageThumbnail) {
    const ProgramResult run = Run(true);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(cmdtest::LinesStartingWith(run, "<message").empty()) << run.output;

    Surface thumb = ReadPng(Out("thumb.png"));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(thumb.get()), 60);
    EXPECT_EQ(cairo_image_surface_get_height(thumb.get()), 44);
    // A blank picture would have a single colour.
    EXPECT_GT(Colours(thumb.get()).size(), 1u);
    EXPECT_EQ(fetchtest::ReadFileBytes(Out("log.txt")).find(kNoDisplayLine), std::string::npos);
}

TEST_F(ProgramThumbnailDisplayTest, WithoutADisplayNoThumbnailAndOneLogLine) {
    const ProgramResult run = Run(false);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(cmdtest::LinesStartingWith(run, "<message").empty()) << run.output;
    EXPECT_FALSE(fs::exists(Out("thumb.png")));
    const std::string log = fetchtest::ReadFileBytes(Out("log.txt"));
    const std::size_t first = log.find(kNoDisplayLine);
    EXPECT_NE(first, std::string::npos) << log;
    // Searches on from one character after the first hit, so a repeated line is found. If there
    // was no first hit, npos + 1 wraps to 0 and this check passes, but the one before it has
    // already failed.
    EXPECT_EQ(log.find(kNoDisplayLine, first + 1), std::string::npos);
}

}  // namespace
