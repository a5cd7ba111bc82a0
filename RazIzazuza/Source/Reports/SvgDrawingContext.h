// The vector drawing context: appends SVG elements to an XML document. Text
// is still laid out by a private raster context over a small bitmap.
#pragma once

#include <libxml/tree.h>

#include <memory>

#include "Reports/BitmapDrawingContext.h"

// A forward declaration is enough, because this header uses the document only through a pointer.
class CXmlDoc;

// Calls such as Rectangle, Polygon and LineTo carry no colour or pen of their own, so State holds
// those between calls, and what a shape looks like depends on the setters called before it. The
// private helpers work on raw libxml nodes. Copying is deleted because two contexts would
// otherwise share one document and one cursor node.
class CSvgDrawingContext : public CDrawingContext {
public:
    explicit CSvgDrawingContext(CXmlDoc* doc);
    ~CSvgDrawingContext() override;
    CSvgDrawingContext(const CSvgDrawingContext&) = delete;
    CSvgDrawingContext& operator=(const CSvgDrawingContext&) = delete;

    bool IsVector() const override { return true; }
    // Fixed at 1.0, so a caller that multiplies by the scale leaves its coordinates unchanged.
    double GetScale() const override { return 1.0; }
    void Begin(const CMapStyle* style, const EngineRect* bounds) override;
    void End() override;
    // The href as it should read back: the XML layer escapes it.
    void BeginLink(const char* href, const char* label, const DrawLinkExtras& extra) override;
    void EndLink() override;
    using CDrawingContext::DrawBitmap;
    // The using-declaration above keeps the base class's other DrawBitmap overloads visible;
    // without it this override would hide them.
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
    // Does nothing, so later drawing still covers the excluded area. The argument is never read.
    void ExcludeClipRect(const EngineRect*) override {}
    CDrawState SetBrush(DrawColor color) override;
    CDrawState SetNullPen() override;
    CDrawState SetPen(int style, std::int64_t width, DrawColor color) override;
    CDrawState SetTextColor(DrawColor color) override;
    CDrawState SetFont(const CDrawFont& font) override;

    // The data URI of an icon: its SVG file when it has one, else its image
    // as PNG; empty when neither can be read or encoded.
    static NarrowString ImageDataUri(const CDrawBitmap& bitmap);

private:
    // The defaults are black text and a solid black pen one unit wide on a white fill. m_state and
    // m_written both start from them, so the two agree until one is changed.
    struct State {
        DrawColor textColor = 0;
        DrawColor haloColor = 0xFFFFFF;
        DrawColor fillColor = 0xFFFFFF;
        DrawColor penColor = 0;
        int penStyle = kPenSolid;
        std::int64_t clipCounter = 0;
        std::int64_t penWidth = 1;
        double fontSize = 0;
        std::int64_t x = 0;
        std::int64_t y = 0;
        NarrowString fontFamily;
    };

    xmlNodePtr Append(const char* name);
    void Attr(xmlNodePtr node, const char* name, const char* value);
    void FixedAttr(xmlNodePtr node, const char* name, double value);
    void DecimalAttr(xmlNodePtr node, const char* name, std::int64_t value);
    void FillAttrs(xmlNodePtr node, DrawColor color);
    void StrokeAttrs(xmlNodePtr node, DrawColor color, std::int64_t width, int style);
    void FontAttrs(xmlNodePtr node, const NarrowString& family, double size);
    void RectAttrs(xmlNodePtr node, const EngineRect& rect);
    xmlNodePtr ImageElement(const CDrawBitmap& bitmap, const EngineRect* rect);
    void WriteText(const char* text, const EngineRect* rect, int flags, bool halo);

    CXmlDoc* m_doc;
    // A plain libxml pointer: it owns nothing and is usable only while its node exists in the
    // tree.
    xmlNodePtr m_cursor = nullptr;
    State m_state;
    State m_written;
    // Members are destroyed in reverse order, so m_measure goes before the canvas declared ahead
    // of it. Keep this order, or the canvas would be destroyed first.
    std::unique_ptr<CWhiteCanvas> m_canvas;
    std::unique_ptr<CBitmapDrawingContext> m_measure;
};
