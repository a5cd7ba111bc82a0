// The raster drawing context: cairo over a y-down surface, text through pango
// at 72 dpi so that one point is one unit. It also measures text for the
// vector context.
#pragma once

#include <cairo.h>

#include <memory>

#include "Reports/DrawingContext.h"

typedef struct _PangoLayout PangoLayout;

struct PangoLayoutDeleter {
    void operator()(PangoLayout* layout) const;
};
using PangoLayoutPtr = std::unique_ptr<PangoLayout, PangoLayoutDeleter>;

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;

// An ARGB32 surface of the size filled white, with its context; null members
// when cairo cannot make them.
struct CWhiteCanvas {
    CWhiteCanvas() = default;
    CWhiteCanvas(int width, int height);
    CairoSurfacePtr m_surface;
    CairoPtr m_context;
};

class CBitmapDrawingContext : public CDrawingContext {
public:
    // The context stays the caller's; it must be y-down.
    explicit CBitmapDrawingContext(cairo_t* context, double scale = 1.0);
    ~CBitmapDrawingContext() override = default;
    CBitmapDrawingContext(const CBitmapDrawingContext&) = delete;
    CBitmapDrawingContext& operator=(const CBitmapDrawingContext&) = delete;

    bool IsVector() const override { return false; }
    double GetScale() const override { return m_scale; }
    void Begin(const CMapStyle* style, const EngineRect* bounds) override;
    void End() override;
    void BeginLink(const char*, const char*, const DrawLinkExtras&) override {}
    void EndLink() override {}
    using CDrawingContext::DrawBitmap;
    void DrawBitmap(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth) override;
    void DrawBitmapAlpha(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth,
                         int alpha) override;
    void DrawShadow(const EngineRect* rect, std::int64_t offset) override;
    void DrawText(const char* text, const EngineRect* rect, int flags) override;
    void DrawHaloText(const char* text, const EngineRect* rect, int flags) override;
    void MeasureText(const char* text, EngineRect* rect, bool fixedWidth) override;
    DrawSize GetTextExtent(const char* text) override;
    void FillRect(const EngineRect* rect, DrawColor color) override;
    void FrameRect(const EngineRect* rect, DrawColor color) override;
    void Rectangle(const EngineRect* rect) override;
    void Polygon(const DrawPoint* points, std::int64_t count) override;
    void MoveTo(std::int64_t x, std::int64_t y) override;
    void LineTo(std::int64_t x, std::int64_t y) override;
    void Ellipse(const EngineRect* rect) override;
    void Pie(const EngineRect* rect, double startAngle, double endAngle) override;
    void ExcludeClipRect(const EngineRect* rect) override;
    CDrawState SetBrush(DrawColor color) override;
    CDrawState SetNullPen() override;
    CDrawState SetPen(int style, std::int64_t width, DrawColor color) override;
    CDrawState SetTextColor(DrawColor color) override;
    CDrawState SetFont(const CDrawFont& font) override;

    // A layout of the text in the current font and the flags' alignment;
    // width in points, -1 for unlimited. Null without a font.
    PangoLayoutPtr MakeLayout(const char* text, double width, int flags) const;
    const CDrawFont& GetFont() const { return m_font; }

private:
    void ApplyPenAndBrush();
    void DrawPath();
    void DrawTextIn(const char* text, const EngineRect* rect, int flags, bool halo);

    cairo_t* m_context;
    double m_scale;
    bool m_fillOnly = false;
    int m_penStyle = kPenSolid;
    DrawColor m_penColor = 0;
    DrawColor m_brushColor = 0;
    DrawColor m_textColor = 0;
    CDrawFont m_font;
    std::int64_t m_x = 0;
    std::int64_t m_y = 0;
    bool m_begun = false;
};
