/*
 * Loads pages in a WebKitGTK view inside an off-screen window, and takes pictures and script
 * results from it. The calls only start work; the outcome comes back later through GLib signals
 * and completion functions, which need a running main loop. The signal handlers share the flags in
 * Impl, and these make sure that a started load is reported to the load-ended handler at most
 * once. Pictures and scripts travel in request objects of their own. The functions at the end
 * choose between this view and a null renderer and hand the result to the browser control.
 */
#include "Linux/WebKit/WebKitView.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "Fetch/Thumbnail.h"
#include "Foundation/DebugLog.h"
#include "Linux/BrowserControl.h"

// Held by pointer, so its address stays the same while the signal handlers have it as their data.
struct CWebKitView::Impl {
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    LoadEndedHandler m_loadEnded;
    // Set between a Load and the start of its navigation: the end of the
    // navigation it replaced is not ours.
    bool m_awaitingStart = false;
    // True from Load until the end has been reported.
    bool m_navigating = false;
    bool m_failed = false;

    // Several paths can announce the same end, such as Stop and the finished signal; only the
    // first gets through. The flag falls before the handler runs, so a handler that calls Load at
    // once does not have its new navigation wiped out.
    void End(bool finished) {
        if (!m_navigating) return;
        m_navigating = false;
        if (m_loadEnded) m_loadEnded(finished);
    }
};

namespace {

using Impl = CWebKitView::Impl;

// When Load B replaces a running A, the failure and finish of A arrive while m_awaitingStart is
// still set and are ignored; the start of B clears it. WebKit sends the finished event after a
// failure as well, so failures are reported from here too.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        impl->m_awaitingStart = false;
        impl->m_failed = false;
    } else if (event == WEBKIT_LOAD_FINISHED && !impl->m_awaitingStart) {
        impl->End(!impl->m_failed);
    }
}

// TRUE: no error page is shown (and none rendered).
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    // Only noted here; the finished event that follows does the reporting.
    if (!impl->m_awaitingStart) impl->m_failed = true;
    return TRUE;
}

void OnProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    Impl* impl = static_cast<Impl*>(data);
    // With the web process gone, no start or finish can be counted on, so the wait is dropped and
    // the end reported right here.
    impl->m_awaitingStart = false;
    impl->m_failed = true;
    impl->End(false);
}

// A PDF is shown as a page of its own, never inside a frame.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit's default handling, TRUE says that it was made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* mimeType = webkit_uri_response_get_mime_type(webkit_response_policy_decision_get_response(response));
    if (!mimeType || std::strcmp(mimeType, "application/pdf") != 0) return FALSE;
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Carries the wanted size and the handler through the asynchronous snapshot. Render allocates it
// and OnSnapshot frees it.
struct RenderRequest {
    int m_width;
    int m_height;
    IOffscreenView::RenderedHandler m_done;
};

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    // Taken over first, so that the request is freed on every path.
    std::unique_ptr<RenderRequest> request(static_cast<RenderRequest*>(data));
    cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    cairo_surface_t* image = nullptr;
    if (snapshot && cairo_surface_status(snapshot) == CAIRO_STATUS_SUCCESS) {
        // Cairo answers 0 for a surface that is not an image, so the test below turns that away
        // too and prevents a division by zero.
        const int width = cairo_image_surface_get_width(snapshot);
        const int height = cairo_image_surface_get_height(snapshot);
        if (width > 0 && height > 0) {
            image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, request->m_width, request->m_height);
            cairo_t* context = cairo_create(image);
            // The scale must be set before the source, since cairo fixes a source to the
            // transformation in force when it is set. A 1024 by 768 snapshot asked for at 256 by
            // 192 is scaled by 0.25 both ways; other proportions stretch the picture.
            cairo_scale(context, static_cast<double>(request->m_width) / width,
                        static_cast<double>(request->m_height) / height);
            cairo_set_source_surface(context, snapshot, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_BEST);
            cairo_paint(context);
            cairo_destroy(context);
            // Completes the drawing, so that the handler can read the pixels directly.
            cairo_surface_flush(image);
        }
    }
    if (snapshot) cairo_surface_destroy(snapshot);
    // The handler is called on failure too, with null. An image passed to it is the handler's to
    // destroy.
    if (request->m_done) request->m_done(image);
    else if (image) cairo_surface_destroy(image);
}

struct ScriptRequest {
    IOffscreenView::ScriptHandler m_done;
};

void OnScript(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptRequest> request(static_cast<ScriptRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string text;
    bool ok = false;
    if (value) {
        // Only a string counts as success. A script that throws, or that yields a number such as
        // 42, gives false and an empty text, so scripts have to return their result as a string.
        if (jsc_value_is_string(value)) {
            gchar* chars = jsc_value_to_string(value);
            if (chars) {
                text = chars;
                ok = true;
                g_free(chars);
            }
        }
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    if (request->m_done) request->m_done(ok, text);
}

}  // namespace

CWebKitView::CWebKitView(int width, int height) : m_impl(std::make_unique<Impl>()) {
    // An ephemeral context writes no cookies, cache or other site data to disk. The view takes its
    // own reference, so the one held here can be dropped.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    m_impl->m_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    m_impl->m_window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_impl->m_window), width, height);
    gtk_widget_set_size_request(GTK_WIDGET(m_impl->m_view), width, height);
    gtk_container_add(GTK_CONTAINER(m_impl->m_window), GTK_WIDGET(m_impl->m_view));
    // The widgets must be shown, even off screen, for the view to draw anything a snapshot could
    // take.
    gtk_widget_show_all(m_impl->m_window);
    g_signal_connect(m_impl->m_view, "load-changed", G_CALLBACK(OnLoadChanged), m_impl.get());
    g_signal_connect(m_impl->m_view, "load-failed", G_CALLBACK(OnLoadFailed), m_impl.get());
    g_signal_connect(m_impl->m_view, "web-process-terminated", G_CALLBACK(OnProcessTerminated), m_impl.get());
    g_signal_connect(m_impl->m_view, "decide-policy", G_CALLBACK(OnDecidePolicy), m_impl.get());
}

CWebKitView::~CWebKitView() {
    // Comes first because stopping a load can emit signals, and their handlers would call out of a
    // view that is being destroyed.
    g_signal_handlers_disconnect_by_data(m_impl->m_view, m_impl.get());
    webkit_web_view_stop_loading(m_impl->m_view);
    // The window owns the view.
    gtk_widget_destroy(m_impl->m_window);
}

void CWebKitView::SetLoadEndedHandler(LoadEndedHandler handler) { m_impl->m_loadEnded = std::move(handler); }

bool CWebKitView::Load(const std::string& url, int, long) {
    // No per-request cache policy or time-out here: the context caches nothing
    // and the engine's deadline bounds the wait.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // The flags are set before the request, so signals of the replaced navigation already find
    // them. That navigation gets no report of its own; the handler hears once, about the new one.
    m_impl->m_awaitingStart = true;
    m_impl->m_navigating = true;
    m_impl->m_failed = false;
    webkit_web_view_load_uri(m_impl->m_view, url.c_str());
    return true;
}

bool CWebKitView::IsLoading() { return webkit_web_view_is_loading(m_impl->m_view); }

// Reports a failed end if a load was pending and the signals of stop_loading have not done so
// already. On an idle view End does nothing.
void CWebKitView::Stop() {
    webkit_web_view_stop_loading(m_impl->m_view);
    m_impl->m_awaitingStart = false;
    m_impl->m_failed = true;
    m_impl->End(false);
}

// Width and height are those of the finished picture, not of the view. The snapshot covers the
// visible area only, so SetViewSize decides how much of the page is seen.
void CWebKitView::Render(int width, int height, RenderedHandler done) {
    auto* request = new RenderRequest{width, height, std::move(done)};
    webkit_web_view_get_snapshot(m_impl->m_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, OnSnapshot, request);
}

void CWebKitView::EvaluateScript(const std::string& script, ScriptHandler done) {
    auto* request = new ScriptRequest{std::move(done)};
    // The null world name runs the script in the page's own world, where it sees the page's
    // globals.
    webkit_web_view_evaluate_javascript(m_impl->m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, OnScript, request);
}

bool CWebKitView::CanShowMimeType(const char* mimeType) {
    return mimeType && webkit_web_view_can_show_mime_type(m_impl->m_view, mimeType);
}

void CWebKitView::ApplySettings(const OffscreenSettings& settings) {
    WebKitSettings* webSettings = webkit_web_view_get_settings(m_impl->m_view);
    // The page's own scripts only: the engine's snapshot script must still run.
    webkit_settings_set_enable_javascript_markup(webSettings, settings.m_javaScript);
    // Null puts the view's own agent back.
    webkit_settings_set_user_agent(webSettings, settings.m_userAgent.empty() ? nullptr : settings.m_userAgent.c_str());
}

std::string CWebKitView::GetUserAgent() {
    const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(m_impl->m_view));
    return agent ? agent : "";
}

// The two requests take effect only when GTK next does its layout; the explicit allocation applies
// the size at once.
void CWebKitView::SetViewSize(int width, int height) {
    gtk_widget_set_size_request(GTK_WIDGET(m_impl->m_view), width, height);
    gtk_window_resize(GTK_WINDOW(m_impl->m_window), width, height);
    // The new allocation reaches the web process before the next load.
    GtkAllocation allocation = {0, 0, width, height};
    gtk_widget_size_allocate(m_impl->m_window, &allocation);
}

std::shared_ptr<IPageRenderer> CreateOffscreenRenderer() {
    // Unlike gtk_init, this returns when no display can be opened instead of ending the program.
    // Callers get a renderer object either way and need no null test.
    if (!gtk_init_check(nullptr, nullptr)) {
        g_theLog.Log(kLogInfo, "CBrowserControl::Init no display: pages are not rendered\n");
        return std::make_shared<CNullRenderer>();
    }
    return std::make_shared<CThumbnail>(std::make_unique<CWebKitView>(1024, 768));
}

void InstallOffscreenRenderer(CBrowserControl& control) {
    // The renderer goes in first, so that ApplyPrefs runs with the new one in place.
    control.SetRenderer(CreateOffscreenRenderer());
    control.ApplyPrefs();
}
