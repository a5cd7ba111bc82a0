/*
 * Imitates a web view by looking the loaded URL up in a table of pages that the test fills. Load,
 * Render and EvaluateScript return at once and queue their outcome on GLib's default main context,
 * so that context must be iterated before a callback arrives. A load lasts until its queued end, a
 * Stop or a newer Load, and a generation number tells queued ends that are out of date. The record
 * is shared with the test under its lock, while the loading flag, the current URL and the handler
 * are used without it.
 */
#include "FakeOffscreenView.h"

#include <glib.h>

#include <functional>

namespace {

// Runs the function on the default main context at its next iteration.
void Later(std::function<void()> function) {
    // The source needs a copy that outlives this call. GLib frees it through the destroy
    // notification when the source goes, even if the function never ran.
    auto* held = new std::function<void()>(std::move(function));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removes the source after one run, so the function is called only once.
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context holds its own reference after the attach; this drops the one from creation.
    g_source_unref(source);
}

}  // namespace

CFakeOffscreenView::CFakeOffscreenView() : CFakeOffscreenView(std::make_shared<Record>()) {}

CFakeOffscreenView::CFakeOffscreenView(std::shared_ptr<Record> record)
    : m_record(std::move(record)), m_thread(std::this_thread::get_id()) {}

// The caller must hold the record's lock, as the count is a plain int.
void CFakeOffscreenView::CheckThread() {
    if (std::this_thread::get_id() != m_thread) ++m_record->m_wrongThread;
}

void CFakeOffscreenView::SetLoadEndedHandler(LoadEndedHandler handler) { m_loadEnded = std::move(handler); }

bool CFakeOffscreenView::Load(const std::string& url, int, long) {
    std::lock_guard<std::mutex> guard(m_record->m_lock);
    CheckThread();
    // Refused before anything is recorded, so a running load carries on. "about:blank" is refused
    // too, having no "://".
    if (url.find("://") == std::string::npos) return false;
    if (m_loading) ++m_record->m_overlaps;
    m_record->m_loads.push_back(url);
    m_loading = true;
    m_current = url;
    // If load 1 is still queued when load 2 begins, the counter stands at 2, and the end of load 1
    // sees the difference and reports nothing.
    const int generation = ++*m_generation;
    const auto found = m_record->m_pages.find(url);
    // A URL the test did not list loads successfully as a white page with an empty script result.
    const FakeViewPage page = found == m_record->m_pages.end() ? FakeViewPage{} : found->second;
    if (page.m_neverEnds) return true;
    auto generations = m_generation;
    Later([this, generation, generations, fails = page.m_fails] {
        if (*generations != generation || !m_loading) return;
        // Cleared before the handler runs, so the handler can begin another load without it
        // counting as an overlap.
        m_loading = false;
        if (m_loadEnded) m_loadEnded(!fails);
    });
    return true;
}

bool CFakeOffscreenView::IsLoading() { return m_loading; }

void CFakeOffscreenView::Stop() {
    {
        // The lock ends with this scope because the handler below may call Load, which takes the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_record->m_lock);
        CheckThread();
        ++m_record->m_stops;
    }
    if (!m_loading) return;
    m_loading = false;
    // Makes the queued end of the stopped load out of date, so the handler hears of that load
    // once.
    ++*m_generation;
    if (m_loadEnded) m_loadEnded(false);
}

void CFakeOffscreenView::Render(int width, int height, RenderedHandler done) {
    std::uint32_t colour = 0xFFFFFFFF;
    {
        std::lock_guard<std::mutex> guard(m_record->m_lock);
        CheckThread();
        ++m_record->m_renders;
        const auto found = m_record->m_pages.find(m_current);
        // The colour is fixed at the time of the request; a load begun before the picture arrives
        // does not change it.
        if (found != m_record->m_pages.end()) colour = found->second.m_colour;
    }
    Later([width, height, colour, done = std::move(done)] {
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* context = cairo_create(image);
        // Splits ARGB into fractions: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha 1.
        cairo_set_source_rgba(context, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                              (colour & 0xFF) / 255.0, ((colour >> 24) & 0xFF) / 255.0);
        cairo_paint(context);
        cairo_destroy(context);
        cairo_surface_flush(image);
        // The handler receives the only reference to the surface, which is not released here.
        done(image);
    });
}

void CFakeOffscreenView::EvaluateScript(const std::string& script, ScriptHandler done) {
    std::string result;
    {
        std::lock_guard<std::mutex> guard(m_record->m_lock);
        CheckThread();
        m_record->m_scripts.push_back(script);
        const auto found = m_record->m_pages.find(m_current);
        if (found != m_record->m_pages.end()) result = found->second.m_scriptResult;
    }
    // An empty result is reported as a failed script.
    Later([result, done = std::move(done)] { done(!result.empty(), result); });
}

bool CFakeOffscreenView::CanShowMimeType(const char* mimeType) {
    std::lock_guard<std::mutex> guard(m_record->m_lock);
    CheckThread();
    // The type must match exactly, so one with parameters such as "text/html; charset=utf-8" is
    // not found.
    return mimeType && m_record->m_shownTypes.count(mimeType) > 0;
}

void CFakeOffscreenView::ApplySettings(const OffscreenSettings& settings) {
    std::lock_guard<std::mutex> guard(m_record->m_lock);
    CheckThread();
    m_record->m_settings = settings;
    ++m_record->m_settingsApplied;
}

void CFakeOffscreenView::SetViewSize(int width, int height) {
    std::lock_guard<std::mutex> guard(m_record->m_lock);
    CheckThread();
    m_record->m_viewWidth = width;
    m_record->m_viewHeight = height;
}
