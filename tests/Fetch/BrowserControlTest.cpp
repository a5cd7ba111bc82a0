// The browser control's own operations: crawl state, request times, whether a
// local copy can be shown, and what goes to the renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/LocalFiles.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;
namespace fs = std::filesystem;

namespace {

// Shows text types and records what it was asked to render.
class CRecordingRenderer : public CTextRendererDouble {
public:
    // Hands out the address of a member as the image, so a test can tell this renderer's result
    // from null or from any other handle.
    EngineImageHandle SaveThumbnail(const char* url, const wchar_t*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rendered.push_back(url);
        return &m_image;
    }
    bool GetDomSnapshot(const char* url, CValidator*) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_snapshots.push_back(url);
        return true;
    }
    // Guards the two vectors while the renderer is being called; the tests read them without it,
    // after the calls have returned.
    std::mutex m_lock;
    std::vector<std::string> m_rendered;
    std::vector<std::string> m_snapshots;
    int m_image = 0;
};

// Gives each test its own folder, with a log inside it, and puts the global sniffing preference
// back afterwards, since the tests change process-wide state.
class BrowserControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }
    void SetUp() override {
        testhost::Reset();
        // The folder carries the test's name, so files of one test can't be found by another.
        m_folder = fs::path(CLoopbackServer::PrivateFolder()) /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_folder);
        // Saved before any test body runs; TearDown restores it even after a failed assertion.
        m_sniffing = CPrefs::Global().m_useContentSniffing.m_value;
        m_log = (m_folder / "log.txt").string();
        g_theLog.StartLogging(kLogError | kLogStartup, Utf8ToWide(m_log).c_str());
    }
    void TearDown() override {
        // Logging has to end before the folder that holds the log file is removed.
        g_theLog.StopLogging();
        CPrefs::Global().m_useContentSniffing.m_value = m_sniffing;
        fs::remove_all(m_folder);
        testhost::Reset();
    }

    std::wstring Write(const std::string& name, const std::string& bytes) {
        const fs::path path = m_folder / name;
        // Binary mode keeps zeros and line ends as given. The temporary stream closes at the end
        // of this statement, so the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return Utf8ToWide(path.string());
    }
    // Logging is stopped while the file is read and then started again on the same path, so the
    // test can go on logging after a check.
    std::string LogText() {
        g_theLog.StopLogging();
        const std::string text = fetchtest::ReadFileBytes(m_log);
        g_theLog.StartLogging(kLogError | kLogStartup, Utf8ToWide(m_log).c_str());
        return text;
    }

    CMinimalBrowserControl m_control;
    fs::path m_folder;
    std::string m_log;
    std::int64_t m_sniffing = 0;
};

// Kind 1 moves 0 to 1 and kind 2 moves 1 to 2. Kind 2 can't skip a step from 0, and kind 1 can't
// pull 2 back. Kind 0 is the one way back, from any state.
TEST_F(BrowserControlTest, CrawlStateMovesOnlyForward) {
    struct Step {
        int kind;
        int state;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{2, 0}},                  // 2 while 0 stays 0
        {{1, 1}, {2, 2}, {1, 2}},  // 0 -> 1 -> 2, and 1 while 2 stays 2
        {{1, 1}, {0, 0}},          // 0 always
        {{1, 1}, {2, 2}, {0, 0}},
        {{1, 1}, {7, 1}, {-1, 1}}, // other kinds change nothing
    };
    for (const auto& sequence : sequences) {
        // Each sequence starts from a new control, because the state left by the one before would
        // change its first step.
        CMinimalBrowserControl control;
        EXPECT_EQ(control.GetCrawlState(), 0);
        for (const Step& step : sequence) {
            control.SetCrawlState(step.kind);
            EXPECT_EQ(control.GetCrawlState(), step.state) << "kind " << step.kind;
        }
    }
}

TEST_F(BrowserControlTest, InitLogsTheLibraryAndNoRequestTimeYet) {
    ASSERT_TRUE(m_control.Init());
    // Without a site there is no time to report, and a site that has had no request gives the same
    // 0.
    EXPECT_EQ(m_control.GetLastRequestTime(nullptr), 0);
    std::unique_ptr<CSite> site = MakeTestSite("http://h.test/");
    EXPECT_EQ(m_control.GetLastRequestTime(site.get()), 0);
    // Matches only up to the slash, so the test doesn't depend on which libcurl version is
    // installed.
    EXPECT_NE(LogText().find("CBrowserControl::Init curl version libcurl/"), std::string::npos);
    m_control.Term();
}

// The media type is judged first: image/png and text/css are refused whatever the file holds, and
// a charset parameter doesn't disturb text/html. With sniffing on, the content must also look like
// text. With sniffing off the file isn't consulted, so even a missing one counts as displayable.
TEST_F(BrowserControlTest, CanDisplayFile) {
    m_control.SetRenderer(std::make_shared<CTextRendererDouble>());
    const std::wstring text = Write("a.html", "<html><body>plain text</body></html>");
    // The explicit length is needed because a plain literal would end at its first zero. Twelve
    // bytes are the FF FE mark and five two-byte characters; the mark is what lets zeros pass as
    // text.
    const std::wstring utf16 = Write("b.html", std::string("\xFF\xFE<\0h\0t\0m\0l\0>\0", 12));
    // One zero without a mark in front is enough to be taken as binary while sniffing is on.
    const std::wstring binary = Write("c.bin", std::string("ab\0cd", 5));
    const std::wstring missing = Utf8ToWide((m_folder / "none.html").string());

    struct Case {
        const char* label;
        std::wstring path;
        const char* type;
        std::int64_t sniffing;
        bool shown;
    };
    const Case cases[] = {
        {"image", text, "image/png", 1, false},
        {"html with charset", text, "text/html; charset=utf-8", 1, true},
        {"xhtml", text, "application/xhtml+xml", 1, true},
        {"FF FE with zeros", utf16, "text/html", 1, true},
        {"zeros, sniffing on", binary, "text/plain", 1, false},
        {"zeros, sniffing off", binary, "text/plain", 0, true},
        {"missing, sniffing on", missing, "text/html", 1, false},
        {"missing, sniffing off", missing, "text/html", 0, true},
        {"css is not shown", text, "text/css", 1, false},
    };
    for (const Case& c : cases) {
        CPrefs::Global().m_useContentSniffing.m_value = c.sniffing;
        // A fresh string for each row, since the type is passed as a variable and the text test
        // can write to it.
        NarrowString type = c.type;
        EXPECT_EQ(m_control.CanDisplayFile(c.path.c_str(), type), c.shown) << c.label;
    }
    // The refusal from the first row must name both path and type; the closing line break pins the
    // type as the end of the entry.
    EXPECT_NE(LogText().find("CBrowserControl::CanDisplayFile cannot display " + WideToUtf8(text) + " image/png\n"),
              std::string::npos);

    // The text test alone: an empty type becomes text/plain.
    CPrefs::Global().m_useContentSniffing.m_value = 1;
    NarrowString empty;
    EXPECT_TRUE(IsTextFile(utf16.c_str(), empty));
    EXPECT_EQ(empty, "text/plain");
    NarrowString kept = "text/html";
    EXPECT_TRUE(IsTextFile(text.c_str(), kept));
    EXPECT_EQ(kept, "text/html");

    // Without a renderer nothing can be shown.
    m_control.SetRenderer(nullptr);
    NarrowString html = "text/html";
    // The same file and type were accepted above, so only the absent renderer can cause this
    // refusal.
    EXPECT_FALSE(m_control.CanDisplayFile(text.c_str(), html));
}

TEST_F(BrowserControlTest, RendererIsAskedOnlyForWhatCanBeShown) {
    ASSERT_TRUE(m_control.Init());
    CLoopbackServer server;
    server.Serve("/page", Reply::Text("text/html", "<html>page</html>"));
    server.Serve("/logo.png", Reply::Text("image/png", "\x89PNG\r\n\x1a\n"));
    auto renderer = std::make_shared<CRecordingRenderer>();

    CTestPage page(server.HttpUrl("/page"));
    CTestPage image(server.HttpUrl("/logo.png"));
    // The downloads come first because the thumbnail calls below need the headers, which carry the
    // type, and a local copy to judge.
    const CPageHeaders pageHeaders = m_control.DownloadPage(page.Get());
    const CPageHeaders imageHeaders = m_control.DownloadPage(image.Get());
    const std::wstring thumb = Utf8ToWide((m_folder / "thumb.png").string());

    EXPECT_EQ(m_control.SaveThumbnail(page.Get(), pageHeaders, 0, thumb.c_str()), nullptr);  // null renderer
    m_control.SetRenderer(renderer);
    EXPECT_EQ(m_control.SaveThumbnail(page.Get(), pageHeaders, 0, thumb.c_str()), &renderer->m_image);
    EXPECT_EQ(m_control.SaveThumbnail(image.Get(), imageHeaders, 0, thumb.c_str()), nullptr);
    // The image was turned away before the renderer was called, so the page's URL is the only one
    // recorded.
    EXPECT_EQ(renderer->m_rendered, std::vector<std::string>{server.HttpUrl("/page")});

    // While the crawler is busy, the snapshot is refused without reaching the renderer. The size
    // of 1 below proves it: only the call made while scanning was recorded.
    testhost::SetCrawlerState(kCrawlerBusy);
    EXPECT_FALSE(m_control.GetDomSnapshot(page.Get(), nullptr));
    testhost::SetCrawlerState(kCrawlerScanning);
    EXPECT_TRUE(m_control.GetDomSnapshot(page.Get(), nullptr));
    EXPECT_EQ(renderer->m_snapshots.size(), 1u);

    // TearDown deletes only the test's folder, so the downloaded copies are removed here by the
    // paths the control reports.
    for (CTestPage* p : {&page, &image}) std::remove(WideToUtf8(m_control.GetLocalFile(p->Get(), kLocalFileCopy)).c_str());
    m_control.Term();
}

TEST_F(BrowserControlTest, BrowseUrlShowsThroughBrowsePage) {
    ASSERT_TRUE(m_control.Init());
    CLoopbackServer server;
    server.Serve("/shown", Reply::Text("text/plain", "shown"));
    // Status 200 and a single request show that the URL was fetched once and that its headers came
    // back through BrowseUrl.
    EXPECT_EQ(m_control.BrowseUrl(server.HttpUrl("/shown").c_str(), 0).GetStatus(), 200);
    EXPECT_EQ(server.RequestsFor("/shown").size(), 1u);

    // The base shows nothing and fetches nothing.
    CBrowserControl& base = m_control;
    // The qualified name switches off virtual dispatch, so the base's own body runs and not an
    // override. It accepts a null page and answers 1000, which is no HTTP status.
    EXPECT_EQ(base.CBrowserControl::BrowsePage(nullptr, 0).GetStatus(), 1000);
    m_control.Term();
}

}  // namespace
