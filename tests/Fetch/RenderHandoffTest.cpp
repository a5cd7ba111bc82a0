// Handing rendering work to the main thread without a display: bounded waits
// for a page that never ends, loads that fail, and requests of several
// threads that never overlap.
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "CrawlTestEnv.h"
#include "FakeOffscreenView.h"
#include "Fetch/Thumbnail.h"
#include "Foundation/DateTime.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

namespace fs = std::filesystem;
using crawltest::CCrawlTestEnv;
using testsupport::CTempFolder;

constexpr const char* kNeverEnds = "http://never.test/";
constexpr const char* kGood = "http://good.test/";

// Puts a real CThumbnail on top of a fake view. The renderer owns the view, while the tests keep a
// shared record through which they set up pages beforehand and read counters and settings
// afterwards.
class RenderHandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        CPrefs::Global().m_pageTimeout.m_value = 1500;
        auto view = std::make_unique<CFakeOffscreenView>();
        // The record has to be fetched before the view is moved into the renderer below. Shared
        // ownership keeps it valid whatever the renderer does with the view.
        m_record = view->GetRecord();
        FakeViewPage never;
        never.m_neverEnds = true;
        m_record->m_pages[kNeverEnds] = never;
        FakeViewPage good;
        // Opaque green as alpha, red, green, blue; the thumbnail test expects 0x00FF00 once the
        // alpha byte is masked off.
        good.m_colour = 0xFF00FF00;
        m_record->m_pages[kGood] = good;
        FakeViewPage failing;
        failing.m_fails = true;
        m_record->m_pages["http://fails.test/"] = failing;
        m_renderer = std::make_unique<CThumbnail>(std::move(view));
    }
    void TearDown() override {
        // Destroys the renderer while the environment is still running. Left to member
        // destruction, it would go only after Stop.
        m_renderer.reset();
        m_env.Stop();
    }

    // Runs body on a worker while this (the main) thread serves the context.
    void OnWorker(const std::function<void()>& body) {
        std::atomic<bool> done{false};
        // Capturing by reference is fine because the thread is joined before this function
        // returns. The join also lets body write its results to plain locals of the test. The flag
        // is set last, so the main thread keeps serving until body has finished.
        std::thread worker([&] {
            body();
            done = true;
        });
        while (!done) m_renderer->GetHandoff().Step();
        worker.join();
    }

    CTempFolder m_folder;
    CCrawlTestEnv m_env;
    std::shared_ptr<CFakeOffscreenView::Record> m_record;
    std::unique_ptr<CThumbnail> m_renderer;
};

TEST_F(RenderHandoffTest, ANeverEndingLoadOnTheMainThreadIsStopped) {
    const std::int64_t start = GetTimeMs();
    EXPECT_FALSE(m_renderer->LoadURL(kNeverEnds, 0));
    EXPECT_LE(GetTimeMs() - start, 1500 + 4000);
    // Together the two limits put the wait between 3500 and 5500: the load may not be given up
    // before the page timeout of 1500 plus a further 2000.
    EXPECT_GE(GetTimeMs() - start, 1500 + 2000);
    // The abandoned load must be stopped exactly once; merely returning false would leave it
    // running in the view.
    EXPECT_EQ(m_record->m_stops, 1);
    EXPECT_NE(m_env.LogText().find("loadOnMainThreadWhileBusy timed out"), std::string::npos);
    // The view is free again: the next load works.
    EXPECT_TRUE(m_renderer->LoadURL(kGood, 0));
}

TEST_F(RenderHandoffTest, ANeverEndingLoadFromAWorkerIsStopped) {
    std::int64_t elapsed = 0;
    bool loaded = true;
    OnWorker([&] {
        // Timing inside the worker leaves out the cost of starting and joining the thread.
        const std::int64_t start = GetTimeMs();
        loaded = m_renderer->LoadURL(kNeverEnds, 0);
        elapsed = GetTimeMs() - start;
    });
    EXPECT_FALSE(loaded);
    // The limit is 5000 here, with the page timeout counted twice, against 5500 for the load on
    // the main thread. No lower limit is checked.
    EXPECT_LE(elapsed, 2 * 1500 + 2000);
    EXPECT_EQ(m_record->m_stops, 1);
    // The request came from a worker, yet the view itself may only be used on the main thread.
    EXPECT_EQ(m_record->m_wrongThread, 0);
    EXPECT_NE(m_env.LogText().find("loadOnMainThreadWhileBusy timed out"), std::string::npos);
}

TEST_F(RenderHandoffTest, FailedOrRefusedLoadsGiveNoPicture) {
    const fs::path png = m_folder.Path() / "t.png";
    const std::int64_t start = GetTimeMs();
    EXPECT_EQ(m_renderer->SaveThumbnail("not a url", png.wstring().c_str()), nullptr);
    // The limit is below the page timeout of 1500, so a refusal that first waited for the timeout
    // would fail here.
    EXPECT_LT(GetTimeMs() - start, 1000);  // refused at once, no deadline
    EXPECT_EQ(m_renderer->SaveThumbnail("http://fails.test/", png.wstring().c_str()), nullptr);
    // Covers both calls above: neither the refused address nor the failed load may get as far as
    // rendering.
    EXPECT_EQ(m_record->m_renders, 0);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(m_renderer->LoadURL("file:///tmp/", 0));  // a folder
}

TEST_F(RenderHandoffTest, AThumbnailIsTheRenderedPageAtThePreferredSize) {
    CPrefs::Global().m_thumbWidth.m_value = 60;
    CPrefs::Global().m_thumbHeight.m_value = 44;
    const fs::path png = m_folder.Path() / "t.png";
    auto* image = static_cast<cairo_surface_t*>(m_renderer->SaveThumbnail(kGood, png.wstring().c_str()));
    ASSERT_NE(image, nullptr);
    // The returned surface is no longer needed, as the checks below look only at what was written
    // to disk.
    cairo_surface_destroy(image);
    cairo_surface_t* saved = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(saved), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(saved), 60);
    EXPECT_EQ(cairo_image_surface_get_height(saved), 44);
    // The first pixel is at the top left, so no stride is needed, and the page has a single
    // colour, so one sample is enough.
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(saved));
    EXPECT_EQ(pixel[0] & 0xFFFFFF, 0x00FF00u);
    cairo_surface_destroy(saved);
}

TEST_F(RenderHandoffTest, RequestsOfTwoThreadsNeverOverlap) {
    const fs::path png = m_folder.Path() / "t.png";
    // Atomic because two threads increment it at the same time.
    std::atomic<int> pictures{0};
    OnWorker([&] {
        auto work = [&] {
            for (int i = 0; i < 5; ++i) {
                if (auto* image = static_cast<cairo_surface_t*>(
                        m_renderer->SaveThumbnail(kGood, png.wstring().c_str()))) {
                    cairo_surface_destroy(image);
                    ++pictures;
                }
            }
        };
        // One thread runs here and the other is the worker itself, each asking for five pictures,
        // while the main thread serves both. The join must stay inside the body: the main thread
        // stops serving as soon as the body returns, and the second thread could then wait for
        // good.
        std::thread other(work);
        work();
        other.join();
    });
    EXPECT_EQ(pictures.load(), 10);
    EXPECT_EQ(m_record->m_overlaps, 0);
    EXPECT_EQ(m_record->m_wrongThread, 0);
    // Ten requests must cause ten loads, so none was dropped or answered from an earlier picture
    // of the same address.
    EXPECT_EQ(m_record->m_loads.size(), 10u);
}

TEST_F(RenderHandoffTest, PreferencesReachTheView) {
    CPrefs::Global().m_runJavaScript.m_value = 0;
    CPrefs::Global().m_userAgent.m_value = 2;
    // The string is used only because m_userAgent is 2, and both reach the view through
    // ApplyPrefs.
    CPrefs::Global().m_userAgentString.m_value = L"Custom/9";
    m_renderer->ApplyPrefs();
    EXPECT_FALSE(m_record->m_settings.m_javaScript);
    EXPECT_EQ(m_record->m_settings.m_userAgent, "Custom/9");
    // With 0 the view gets an empty agent, although m_userAgentString still holds Custom/9.
    CPrefs::Global().m_userAgent.m_value = 0;
    CPrefs::Global().m_runJavaScript.m_value = 1;
    m_renderer->ApplyPrefs();
    EXPECT_TRUE(m_record->m_settings.m_javaScript);
    EXPECT_EQ(m_record->m_settings.m_userAgent, "");
    // The size goes to the view directly, with no ApplyPrefs afterwards.
    m_renderer->SetViewSize(852, 640);
    EXPECT_EQ(m_record->m_viewWidth, 852);
}

}  // namespace
