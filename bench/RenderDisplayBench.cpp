// Thumbnails per second of a loopback page through the WebKitGTK view,
// requested from a worker while the main thread serves the main context:
// with waits woken at completion, and with fixed 100 ms polls. Run under
// xvfb-run.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Fetch/Thumbnail.h"
#include "Linux/WebKit/WebKitView.h"
#include "LoopbackServer.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

CThumbnail* Renderer() {
    // Created on the first call and kept until the program ends, so both benchmarks use one
    // renderer. The cast gives null when there is no renderer or it is of another class, and the
    // caller then skips the run.
    static const std::shared_ptr<IPageRenderer> s_renderer = CreateOffscreenRenderer();
    return dynamic_cast<CThumbnail*>(s_renderer.get());
}

void WorkerThumbnails(benchmark::State& state, bool pollOnly) {
    // Without DISPLAY the renderer is not even created.
    CThumbnail* renderer = std::getenv("DISPLAY") ? Renderer() : nullptr;
    if (!renderer) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    loopback::CLoopbackServer server;
    server.Serve("/page.html", loopback::Reply::Text("text/html", "<html><body><h1>Bench</h1><p>text</p></body></html>"));
    testsupport::CTempFolder folder("zen-render-bench");
    const std::string url = server.HttpUrl("/page.html");
    const std::wstring png = (folder.Path() / "t.png").wstring();
    CPrefs::Global().m_pageTimeout.m_value = 10000;
    renderer->LoadURL(url.c_str(), 0);
    // The setting stays on the shared renderer, which is why it is put back to false after the
    // loop.
    renderer->GetHandoff().SetPollOnly(pollOnly);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        // The worker asks for the thumbnail while this thread keeps calling Step. Joining straight
        // away would block this thread, and no step would run. The flag is atomic because both
        // threads use it, and it is set even when no image comes back.
        std::thread worker([&] {
            if (auto* image = static_cast<cairo_surface_t*>(renderer->SaveThumbnail(url.c_str(), png.c_str())))
                cairo_surface_destroy(image);
            done = true;
        });
        while (!done) renderer->GetHandoff().Step();
        worker.join();
    }
    renderer->GetHandoff().SetPollOnly(false);
    state.counters["thumbnails/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WorkerThumbnailWoken(benchmark::State& state) { WorkerThumbnails(state, false); }
void BM_WorkerThumbnailPolled(benchmark::State& state) { WorkerThumbnails(state, true); }

}  // namespace

// Real time is used because the work is spread over threads and includes waiting, which the main
// thread's CPU time would not show.
BENCHMARK(BM_WorkerThumbnailWoken)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK(BM_WorkerThumbnailPolled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
