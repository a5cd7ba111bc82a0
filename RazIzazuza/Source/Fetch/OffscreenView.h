// What the offscreen renderer needs of a web view. Every call is made on the
// main thread (the thread that iterates GLib's default main context); the
// answers of the asynchronous calls arrive there too.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>

struct OffscreenSettings {
    bool m_javaScript = true;
    // Empty: the view's own agent.
    std::string m_userAgent;
};

class IOffscreenView {
public:
    // finished: the page loaded; false for a failed or cancelled navigation
    // and for the end of the page's process.
    using LoadEndedHandler = std::function<void(bool finished)>;
    // The picture (owned by the receiver), or null.
    using RenderedHandler = std::function<void(cairo_surface_t* image)>;
    // ok false: the script failed or gave no text.
    using ScriptHandler = std::function<void(bool ok, const std::string& result)>;

    virtual ~IOffscreenView() = default;
    virtual void SetLoadEndedHandler(LoadEndedHandler handler) = 0;
    // Starts a navigation; false when the view cannot take the URL (nothing
    // started). cachePolicy 0: the protocol's own; 1: reload afresh.
    virtual bool Load(const std::string& url, int cachePolicy, long timeoutMs) = 0;
    virtual bool IsLoading() = 0;
    virtual void Stop() = 0;
    // The visible region scaled to exactly width × height, ARGB32.
    virtual void Render(int width, int height, RenderedHandler done) = 0;
    virtual void EvaluateScript(const std::string& script, ScriptHandler done) = 0;
    virtual bool CanShowMimeType(const char* mimeType) = 0;
    virtual void ApplySettings(const OffscreenSettings& settings) = 0;
    // The view's own user agent.
    virtual std::string GetUserAgent() = 0;
    virtual void SetViewSize(int width, int height) = 0;
};
