// The offscreen web view over WebKitGTK 4.1: a WebKitWebView in a GTK 3
// offscreen window of the view size, with an ephemeral context that caches
// nothing across loads. Main thread only, after gtk_init_check.
#pragma once

#include <memory>
#include <string>

#include "Fetch/OffscreenView.h"
#include "Linux/FetchSeams.h"

class CBrowserControl;

class CWebKitView : public IOffscreenView {
public:
    CWebKitView(int width, int height);
    ~CWebKitView() override;
    CWebKitView(const CWebKitView&) = delete;
    CWebKitView& operator=(const CWebKitView&) = delete;

    void SetLoadEndedHandler(LoadEndedHandler handler) override;
    bool Load(const std::string& url, int cachePolicy, long timeoutMs) override;
    bool IsLoading() override;
    void Stop() override;
    void Render(int width, int height, RenderedHandler done) override;
    void EvaluateScript(const std::string& script, ScriptHandler done) override;
    bool CanShowMimeType(const char* mimeType) override;
    void ApplySettings(const OffscreenSettings& settings) override;
    std::string GetUserAgent() override;
    void SetViewSize(int width, int height) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A renderer over the WebKit view when a display can be opened, else the
// null renderer (with one line in the log). Main thread.
std::shared_ptr<IPageRenderer> CreateOffscreenRenderer();
// Installs CreateOffscreenRenderer's renderer in the control and applies the
// preferences to it.
void InstallOffscreenRenderer(CBrowserControl& control);
