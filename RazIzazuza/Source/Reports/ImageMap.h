// The base of the graphical maps: the drawing surface (an SVG document, or a
// bitmap with size limits), its drawing context, the bounds of what was laid
// out, and the map page framed by the style's template.
#pragma once

#include <cairo.h>

#include <fstream>
#include <memory>

#include "Foundation/DebugLog.h"
#include "Linux/EngineRect.h"
#include "Reports/BitmapDrawingContext.h"
#include "Reports/SiteMap.h"

class CDrawingContext;
class CXmlDoc;

// Runs a step of a graphical map: its failure is logged as "<what> failed"
// and passed on.
template <class Body>
void RunLoggedMapStep(const char* what, Body&& body) {
    try {
        body();
    } catch (...) {
        g_theLog.Log(kLogError, "%hs failed\n", what);
        throw;
    }
}

class CImageMap : public CSiteMap {
public:
    // Bitmap limits: a side, and all pixels.
    static constexpr std::int64_t kMaxBitmapSide = 6144;
    static constexpr std::int64_t kMaxBitmapPixels = 0x600000;

    explicit CImageMap(CMapStyle* style = nullptr);
    ~CImageMap() override;

    int Layout() override { return 1; }
    void GetLayoutBounds(std::int64_t& width, std::int64_t& height) const override;
    // Fills the rect white.
    virtual void Draw(CDrawingContext* context, const EngineRect* rect);
    // Graphical subclasses draw here.
    virtual void DrawCells(CDrawingContext*) {}

    // SVG for the skyscraper kinds unless sub-map mode 2 asks for a bitmap.
    bool IsSvgOutput() const;
    // A fresh, empty surface of the size.
    void CreateCanvas(std::int64_t width, std::int64_t height);
    // A white bitmap of at least 1 x 1.
    void CreateBitmap(std::int64_t width, std::int64_t height);
    CDrawingContext* BeginDrawing();
    void EndDrawing();
    void ReleaseBitmap();
    void ResetBounds() { m_bounds = EngineRect{}; }
    // Adds the rect to the bounds; a bitmap past its limits keeps what fits,
    // marks the map clipped and answers false.
    bool GrowBounds(const EngineRect& rect);

    // The map page: the template's head, then the inline SVG or the opening of
    // the image map. Throws CTemplateError or CWriteError.
    void OpenHtml(const WideString& path, long flags);
    void AddLink(const char* href, const char* alt, const EngineRect* rect, const char* target);
    void WriteSubMapArea(std::int64_t index, const EngineRect& rect);
    void WriteDisabledSubMapArea(std::int64_t index, const EngineRect& rect);
    // The image, the extra text and the template's tail; a failed write
    // throws CWriteError.
    void CloseHtml(const char* extra);
    // The drawing beside the path, as ".svg" or ".png".
    void SaveSvg(const WideString& path, long flags);
    void SaveBitmap(const WideString& path, long flags);

    const EngineRect& GetCanvas() const { return m_canvas; }
    const EngineRect& GetBounds() const { return m_bounds; }
    CXmlDoc* GetSvgDoc() const { return m_svgDoc.get(); }
    cairo_surface_t* GetBitmap() const { return m_bitmap.m_surface.get(); }
    CDrawingContext* GetContext() const { return m_context.get(); }

protected:
    // Writes raw bytes to the open map page.
    void WriteHtml(const NarrowString& text);
    bool IsHtmlOpen() const { return m_html.is_open(); }

private:
    std::unique_ptr<CDrawingContext> m_context;
    std::unique_ptr<CXmlDoc> m_svgDoc;
    CWhiteCanvas m_bitmap;
    EngineRect m_canvas;
    EngineRect m_bounds;
    std::ofstream m_html;
    WideString m_htmlPath;
};
