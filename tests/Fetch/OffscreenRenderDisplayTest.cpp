// The WebKitGTK renderer on loopback pages: thumbnails of the right size and
// colours, bounded waits for a page that never ends, failed loads without a
// picture, a worker's request, and the user agent the view sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cairo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "CrawlTestEnv.h"
#include "DisplayTestSupport.h"
#include "Foundation/DateTime.h"
#include "LoopbackServer.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;

// Fixed positions and percentage sizes make the two halves fill a viewport of whatever size, so
// the colour seam stays in the middle after scaling.
constexpr const char* kHalves =
    "<html><body style=\"margin:0\">"
    "<div style=\"position:fixed;left:0;top:0;width:50%;height:100%;background:#ff0000\"></div>"
    "<div style=\"position:fixed;right:0;top:0;width:50%;height:100%;background:#0000ff\"></div>"
    "</body></html>";

// A port on 127.0.0.1 that nobody listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves the port at 0, which asks the system to pick a free one when the
    // socket is bound.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The length goes in as the size of the buffer and comes back as the size of the address. The
    // call is needed to learn which port the system picked.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Works for cairo's 32-bit formats only. The row offset is computed in bytes before the cast
// because the stride may exceed four times the width. The mask drops the top byte, which is alpha
// or unused, so only red, green and blue are compared.
std::uint32_t PixelAt(cairo_surface_t* image, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

class OffscreenRenderDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZEN_REQUIRE_DISPLAY();
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        CPrefs::Global().m_pageTimeout.m_value = 1500;
        CPrefs::Global().m_thumbWidth.m_value = 60;
        CPrefs::Global().m_thumbHeight.m_value = 44;
        m_renderer = displaytest::Renderer();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // m_renderer without checking it.
        ASSERT_NE(m_renderer, nullptr) << "GTK could not open the display";
        m_server.Serve("/halves.html", loopback::Reply::Text("text/html", kHalves));
        loopback::Reply never = loopback::Reply::Text("text/html", "<html><body>late</body></html>");
        // The delay is forty times the page timeout of 1500 set above, so the renderer has to give
        // up long before the answer arrives.
        never.m_headerDelay = std::chrono::milliseconds(60000);
        m_server.Serve("/never.html", never);
    }
    void TearDown() override { m_env.Stop(); }

    // The PNG at path, checked as 60 × 44 (or the size given) red | blue.
    void ExpectHalves(const fs::path& png, int width, int height) {
        cairo_surface_t* saved = cairo_image_surface_create_from_png(png.c_str());
        // cairo reports a missing or unreadable file through the surface status and not through a
        // null pointer, so this must come before the pixels are read.
        ASSERT_EQ(cairo_surface_status(saved), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(saved), width);
        EXPECT_EQ(cairo_image_surface_get_height(saved), height);
        // The samples lie near the left and right edges, away from the seam where scaling may
        // blend the colours. At 60 × 44 they are x = 2 and x = 57 in row 22.
        EXPECT_EQ(PixelAt(saved, 2, height / 2), 0xFF0000u);
        EXPECT_EQ(PixelAt(saved, width - 3, height / 2), 0x0000FFu);
        cairo_surface_destroy(saved);
    }
    // The caller has to release the returned surface. Only its presence is reported here; whether
    // the file was written is checked separately by the tests.
    bool Thumbnail(const std::string& url, const fs::path& png) {
        auto* image = static_cast<cairo_surface_t*>(m_renderer->SaveThumbnail(url.c_str(), png.wstring().c_str()));
        if (image) cairo_surface_destroy(image);
        return image != nullptr;
    }

    // Members are destroyed in reverse order, so the folder that holds the run log outlives the
    // environment and the server.
    testsupport::CTempFolder m_folder{"zen-render"};
    crawltest::CCrawlTestEnv m_env;
    loopback::CLoopbackServer m_server;
    CThumbnail* m_renderer = nullptr;
};

TEST_F(OffscreenRenderDisplayTest, AThumbnailIsThePageScaledToThePreferredSize) {
    const fs::path png = m_folder.Path() / "t.png";
    ASSERT_TRUE(Thumbnail(m_server.HttpUrl("/halves.html"), png));
    ExpectHalves(png, 60, 44);
    // The new size must take effect at the next call without ApplyPrefs. The same path is used
    // again, so the old 60 × 44 picture has to be replaced.
    CPrefs::Global().m_thumbWidth.m_value = 120;
    CPrefs::Global().m_thumbHeight.m_value = 90;
    ASSERT_TRUE(Thumbnail(m_server.HttpUrl("/halves.html"), png));
    ExpectHalves(png, 120, 90);
}

TEST_F(OffscreenRenderDisplayTest, ANeverEndingPageGivesNoPictureInTimeAndTheNextLoadWorks) {
    const fs::path png = m_folder.Path() / "never.png";
    const std::int64_t start = GetTimeMs();
    EXPECT_FALSE(Thumbnail(m_server.HttpUrl("/never.html"), png));
    // The limit is the page timeout of 1500 plus 4000 of slack, far below the 60000 the server
    // would hold the answer back.
    EXPECT_LE(GetTimeMs() - start, 5500);
    EXPECT_FALSE(fs::exists(png));
    ASSERT_TRUE(Thumbnail(m_server.HttpUrl("/halves.html"), png));
    ExpectHalves(png, 60, 44);
}

TEST_F(OffscreenRenderDisplayTest, AClosedPortGivesNoPicture) {
    // Loading a good page first leaves real content in the view, so a failed load that still
    // rendered would produce a picture and be noticed.
    ASSERT_TRUE(m_renderer->LoadURL(m_server.HttpUrl("/halves.html").c_str(), 0));
    const fs::path png = m_folder.Path() / "closed.png";
    EXPECT_FALSE(Thumbnail("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", png));
    EXPECT_FALSE(fs::exists(png));
}

TEST_F(OffscreenRenderDisplayTest, AWorkersRequestIsServedByTheMainLoop) {
    const fs::path png = m_folder.Path() / "worker.png";
    std::atomic<bool> done{false};
    // Both results start at the opposite of what is expected, so neither check can pass without
    // the worker having run. They can be plain bools because they are read only after the join.
    bool pictured = false;
    bool closed = true;
    // The main thread must keep stepping the handoff while the worker runs. Joining straight away
    // would leave the worker's request with nobody to serve it.
    std::thread worker([&] {
        pictured = Thumbnail(m_server.HttpUrl("/halves.html"), png);
        closed = Thumbnail("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", m_folder.Path() / "c.png");
        done = true;
    });
    while (!done) m_renderer->GetHandoff().Step();
    worker.join();
    EXPECT_TRUE(pictured);
    EXPECT_FALSE(closed);
    ExpectHalves(png, 60, 44);
}

TEST_F(OffscreenRenderDisplayTest, TheCustomUserAgentReachesTheServer) {
    CPrefs::Global().m_userAgent.m_value = 2;
    CPrefs::Global().m_userAgentString.m_value = L"ZenRender/1.0";
    m_renderer->ApplyPrefs();
    // Clearing the log makes the first entry found below belong to this load and not to an earlier
    // one.
    m_server.ResetLog();
    ASSERT_TRUE(m_renderer->LoadURL(m_server.HttpUrl("/halves.html").c_str(), 0));
    const auto requests = m_server.RequestsFor("/halves.html");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().Header("User-Agent"), "ZenRender/1.0");
    // The fixture does not create the renderer itself, so the custom agent is taken back here and
    // not left in its view.
    CPrefs::Global().m_userAgent.m_value = 0;
    m_renderer->ApplyPrefs();
}

}  // namespace
