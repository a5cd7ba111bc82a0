// The drawing surface every graphical map paints through, its shared value
// types and default colours. A raster context paints pixels; a vector context
// writes SVG elements. Maps ask IsVector only where links differ.
#pragma once

#include <cstdint>
#include <map>

#include "Foundation/EngineTypes.h"
#include "Linux/EngineRect.h"

class CDrawBitmap;
class CMapStyle;
struct MapFontDesc;
typedef struct _PangoFontDescription PangoFontDescription;

struct DrawPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct DrawSize {
    std::int64_t cx = 0;
    std::int64_t cy = 0;
};

// 0x00BBGGRR; the top byte is ignored; -1 (all bits) means no colour.
using DrawColor = std::uint32_t;
inline constexpr DrawColor kNoColor = 0xFFFFFFFFu;

inline constexpr double ColorRed(DrawColor c) { return static_cast<double>(c & 0xFF) / 255.0; }
inline constexpr double ColorGreen(DrawColor c) { return static_cast<double>((c >> 8) & 0xFF) / 255.0; }
inline constexpr double ColorBlue(DrawColor c) { return static_cast<double>((c >> 16) & 0xFF) / 255.0; }

DrawColor ColorWhite();
DrawColor ColorBlack();
DrawColor ColorGrey();
DrawColor ColorLightGrey();

// Text format flags; every other bit is accepted and ignored.
enum : int {
    kDrawTextCenter = 0x1,
    kDrawTextRight = 0x2,
    kDrawTextVCenter = 0x4,
    kDrawTextBottom = 0x8,
    kDrawTextSingleLine = 0x20,
};

// Pen styles: 0 none, 1 solid, 2 and 3 dashed.
enum : int { kPenNull = 0, kPenSolid = 1, kPenDot = 2, kPenDash = 3 };

// Returned by each state setter; the setting stays after it is gone.
class CDrawState {
public:
    virtual ~CDrawState() = default;
};

// A font of the map font's family at its point size (the record's height is
// minus the size); the weight is not used.
class CDrawFont {
public:
    CDrawFont() = default;
    explicit CDrawFont(const MapFontDesc& record);
    CDrawFont(const NarrowString& family, double points);
    virtual ~CDrawFont();
    CDrawFont(const CDrawFont& other);
    CDrawFont& operator=(const CDrawFont& other);

    const PangoFontDescription* GetDescription() const { return m_font; }
    bool IsNull() const { return m_font == nullptr; }
    NarrowString GetFamily() const;
    double GetPointSize() const;

private:
    PangoFontDescription* m_font = nullptr;
};

// Extra attributes of a link, by attribute name.
using DrawLinkExtras = std::map<WideString, NarrowString>;

class CDrawingContext {
public:
    virtual ~CDrawingContext() = default;

    virtual bool IsVector() const = 0;
    virtual double GetScale() const = 0;
    virtual void Begin(const CMapStyle* style, const EngineRect* bounds) = 0;
    virtual void End() = 0;
    virtual void BeginLink(const char* href, const char* label, const DrawLinkExtras& extra) = 0;
    virtual void EndLink() = 0;
    virtual void DrawBitmap(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth) = 0;
    virtual void DrawBitmapAlpha(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth,
                                 int alpha) = 0;
    void DrawBitmap(const CDrawBitmap& bitmap, const EngineRect* rect) { DrawBitmap(bitmap, rect, 0); }
    virtual void DrawShadow(const EngineRect* rect, std::int64_t offset) = 0;
    virtual void DrawText(const char* text, const EngineRect* rect, int flags) = 0;
    virtual void DrawHaloText(const char* text, const EngineRect* rect, int flags) = 0;
    virtual void MeasureText(const char* text, EngineRect* rect, bool fixedWidth) = 0;
    virtual DrawSize GetTextExtent(const char* text) = 0;
    virtual void FillRect(const EngineRect* rect, DrawColor color) = 0;
    virtual void FrameRect(const EngineRect* rect, DrawColor color) = 0;
    virtual void Rectangle(const EngineRect* rect) = 0;
    virtual void Polygon(const DrawPoint* points, std::int64_t count) = 0;
    virtual void MoveTo(std::int64_t x, std::int64_t y) = 0;
    virtual void LineTo(std::int64_t x, std::int64_t y) = 0;
    virtual void Ellipse(const EngineRect* rect) = 0;
    virtual void Pie(const EngineRect* rect, double startAngle, double endAngle) = 0;
    virtual void ExcludeClipRect(const EngineRect* rect) = 0;
    virtual CDrawState SetBrush(DrawColor color) = 0;
    virtual CDrawState SetNullPen() = 0;
    virtual CDrawState SetPen(int style, std::int64_t width, DrawColor color) = 0;
    virtual CDrawState SetTextColor(DrawColor color) = 0;
    virtual CDrawState SetFont(const CDrawFont& font) = 0;
};

