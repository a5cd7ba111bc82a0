// The offscreen renderer: thumbnails and rendered DOM snapshots of pages,
// drawn by a web view that only the main thread touches. Engine threads hand
// their work over through CRenderHandoff; one lock keeps requests of
// different threads from overlapping.
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Fetch/OffscreenView.h"
#include "Fetch/RenderHandoff.h"
#include "Linux/FetchSeams.h"

class CThumbnail : public IPageRenderer {
public:
    // Made and destroyed on the main thread; takes the view.
    explicit CThumbnail(std::unique_ptr<IOffscreenView> view);
    ~CThumbnail() override;
    CThumbnail(const CThumbnail&) = delete;
    CThumbnail& operator=(const CThumbnail&) = delete;

    bool CanShowMimeType(const char* mimeType) override;
    // Loads, renders ThumbWidth × ThumbHeight and writes a PNG; the image
    // (the caller's) or null.
    EngineImageHandle SaveThumbnail(const char* url, const wchar_t* path) override;
    // Loads afresh, waits for the page to settle, and lets the snapshot taker
    // write the rendered DOM.
    bool GetDomSnapshot(const char* url, CValidator* validator) override;
    void SetViewSize(int width, int height) override;
    // Kept for the programs that hand one over; thumbnails follow the
    // ThumbWidth and ThumbHeight preferences.
    void SetImageSize(int width, int height) override;
    void ApplyPrefs() override;

    // True once the page has loaded; false for a URL the view cannot take,
    // a failed navigation, the end of the page's process or a time-out.
    bool LoadURL(const char* url, int cachePolicy);
    // The view scaled to width × height (the caller's), or null.
    cairo_surface_t* RenderThumbnail(int width, int height);

    CRenderHandoff& GetHandoff() { return m_handoff; }
    int GetViewWidth() const { return m_viewWidth; }
    int GetViewHeight() const { return m_viewHeight; }
    int GetImageWidth() const { return m_imageWidth; }
    int GetImageHeight() const { return m_imageHeight; }
    // The wait before a DOM snapshot; the default sleeps (iterating the main
    // context on the main thread).
    void SetSleeper(std::function<void(std::int64_t ms)> sleeper);

private:
    // The render lock; on the main thread the context keeps running meanwhile.
    std::unique_lock<std::mutex> LockRendering();
    void OnLoadEnded(bool finished);

    std::unique_ptr<IOffscreenView> m_view;
    CRenderHandoff m_handoff;
    std::mutex m_renderLock;
    std::atomic<bool> m_loading{false};
    std::atomic<bool> m_loadFinished{false};
    int m_viewWidth = 1024;
    int m_viewHeight = 768;
    int m_imageWidth = 60;
    int m_imageHeight = 44;
    std::function<void(std::int64_t)> m_sleeper;
};
