/*
 * Turns drawing calls into SVG elements of a libxml2 document. Begin puts in a new svg root and
 * sets up a small bitmap context whose only job is measuring and line breaking; each drawing call
 * then appends under the cursor node, which links move down and up, and End drops the measuring
 * context. Pen, brush, font, colours and current point live in m_state, while m_written holds what
 * the root element already states, so that inherited font and fill values are not repeated. Text
 * needs a call to Begin first, because without the measuring context none is written.
 */
#include "Reports/SvgDrawingContext.h"

#include <pango/pangocairo.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "Foundation/FormValue.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Reports/DrawBitmap.h"
#include "Reports/MapStyle.h"

namespace {

constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";
// The ratio 96/72 from points to pixels, the same one PointsToPixels applies, so that measured
// sizes and written coordinates share one unit.
constexpr double kMeasureScale = 4.0 / 3.0;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Red sits in the lowest byte, so 0x0000FF gives "#ff0000". The eight bytes hold exactly '#', six
// digits and the terminator.
NarrowString ColorText(DrawColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%2.2x%2.2x%2.2x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return text;
}

// "%f" without the process locale's say.
NarrowString Fixed(double value) {
    // std::to_chars ignores the locale, so 12.5 gives "12.500000" even where printf would write a
    // decimal comma, which SVG would not read as a number.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return NarrowString(text, result.ptr);
}

NarrowString Decimal(std::int64_t value) { return std::to_string(value); }

// Cairo hands over the PNG in several pieces, so each call appends to the vector passed as the
// closure.
cairo_status_t AppendPngBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Pango counts 1024 units to the point: 12288 units are 12 points and give 16 pixels. Fractions
// are cut towards zero.
std::int64_t PointsToPixels(int pangoUnits) {
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(pangoUnits) / PANGO_SCALE * 96.0 / 72.0));
}

}  // namespace

CSvgDrawingContext::CSvgDrawingContext(CXmlDoc* doc) : m_doc(doc) {
    // The document node itself serves as the cursor until Begin creates a root. The cast works
    // because xmlDoc and xmlNode start with the same fields, and Append and EndLink use only
    // those.
    m_cursor = doc && doc->GetDoc() ? reinterpret_cast<xmlNodePtr>(doc->GetDoc()) : nullptr;
    m_written = m_state;
}

CSvgDrawingContext::~CSvgDrawingContext() = default;

// Adds an element as the last child of the cursor and leaves the cursor where it is. The document
// owns the node; null means there is no cursor or libxml2 failed.
xmlNodePtr CSvgDrawingContext::Append(const char* name) {
    if (!m_cursor) return nullptr;
    xmlNodePtr node = xmlNewDocNode(m_doc->GetDoc(), nullptr, X(name), nullptr);
    if (!node) return nullptr;
    if (!xmlAddChild(m_cursor, node)) {
        // A node that could not be attached still belongs to this method, so it is freed here.
        xmlFreeNode(node);
        return nullptr;
    }
    return node;
}

void CSvgDrawingContext::Attr(xmlNodePtr node, const char* name, const char* value) {
    // Ignoring a null node lets the drawing methods pass on the result of Append unchecked. The
    // value goes in as raw text; libxml2 escapes it when the document is written out.
    if (node) xmlNewProp(node, X(name), X(value));
}

void CSvgDrawingContext::FixedAttr(xmlNodePtr node, const char* name, double value) {
    Attr(node, name, Fixed(value).c_str());
}

void CSvgDrawingContext::DecimalAttr(xmlNodePtr node, const char* name, std::int64_t value) {
    Attr(node, name, Decimal(value).c_str());
}

void CSvgDrawingContext::FillAttrs(xmlNodePtr node, DrawColor color) {
    // The root already carries this fill and children inherit it. Any other colour has to be
    // written out, including "none", or the shape would be filled with the text colour.
    if (color == m_written.textColor) return;
    Attr(node, "fill", color == kNoColor ? "none" : ColorText(color).c_str());
}

void CSvgDrawingContext::StrokeAttrs(xmlNodePtr node, DrawColor color, std::int64_t width, int style) {
    // SVG shapes have no stroke by default, so a null pen needs no attribute.
    if (style == kPenNull) return;
    Attr(node, "stroke", ColorText(color).c_str());
    DecimalAttr(node, "stroke-width", width);
    if (style == kPenDash) Attr(node, "stroke-dasharray", "2, 2");
    if (style == kPenDot) Attr(node, "stroke-dasharray", "1, 1");
}

void CSvgDrawingContext::FontAttrs(xmlNodePtr node, const NarrowString& family, double size) {
    // Only a size or family that differs from the root's is written, for instance "9.000000pt"
    // under a root of 12 points.
    if (size > 0 && size != m_written.fontSize) {
        char text[64];
        std::snprintf(text, sizeof text, "%spt", Fixed(size).c_str());
        Attr(node, "font-size", text);
    }
    if (!family.empty() && family != m_written.fontFamily) Attr(node, "font-family", family.c_str());
}

void CSvgDrawingContext::RectAttrs(xmlNodePtr node, const EngineRect& rect) {
    // The half pixel centres a one-pixel outline on the pixel grid instead of letting it straddle
    // two rows. Width and height are not shifted: left 10 and right 30 give x 10.5 and width 20.
    FixedAttr(node, "x", static_cast<double>(rect.left) + 0.5);
    FixedAttr(node, "y", static_cast<double>(rect.top) + 0.5);
    FixedAttr(node, "width", static_cast<double>(rect.right - rect.left));
    FixedAttr(node, "height", static_cast<double>(rect.bottom - rect.top));
}

void CSvgDrawingContext::Begin(const CMapStyle* style, const EngineRect* bounds) {
    // The canvas is never output; it only gives the measuring context a cairo context to work on.
    // This comes before the document checks, so measuring works even without a document.
    m_canvas = std::make_unique<CWhiteCanvas>(100, 100);
    m_measure = std::make_unique<CBitmapDrawingContext>(m_canvas->m_context.get(), kMeasureScale);
    m_measure->Begin(style, bounds);
    if (!m_doc) return;
    if (!m_doc->GetDoc()) m_doc->Create();
    xmlDocPtr doc = m_doc->GetDoc();
    if (!doc) return;
    m_cursor = reinterpret_cast<xmlNodePtr>(doc);
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("svg"), nullptr);
    if (!root) return;
    xmlNsPtr ns = xmlNewNs(root, X(kSvgNamespace), nullptr);
    // Only the root is tied to the default namespace. The other elements are created without one
    // and take it over when the written text is parsed.
    xmlSetNs(root, ns);
    xmlNewNs(root, X(kXlinkNamespace), X("xlink"));
    // The former root comes back to the caller, who must free it; beginning again on a used
    // document therefore replaces the whole drawing.
    xmlNodePtr old = xmlDocSetRootElement(doc, root);
    if (old) {
        xmlUnlinkNode(old);
        xmlFreeNode(old);
    }
    m_cursor = root;
    const EngineRect area = bounds ? *bounds : EngineRect{};
    FixedAttr(root, "width", static_cast<double>(area.right - area.left));
    FixedAttr(root, "height", static_cast<double>(area.bottom - area.top));
    if (style) {
        m_state.fontFamily = WideToUtf8(UtfToWide(style->m_mapFontName.m_value));
        m_state.fontSize = static_cast<double>(style->m_mapFontPointSize.m_value);
        const auto color = static_cast<DrawColor>(style->m_mapFontColor.m_value);
        m_state.textColor = color == kNoColor ? ColorBlack() : color;
        // These values differ from any usable style setting, which forces the next two calls to
        // write the font and colour to the root instead of skipping them as already known.
        m_written.fontSize = 0;
        m_written.fontFamily.clear();
        m_written.textColor = kNoColor;
        FontAttrs(root, m_state.fontFamily, m_state.fontSize);
        FillAttrs(root, m_state.textColor);
    }
    // From here on m_written stands for the root's attributes and is not changed by later Set
    // calls, so each element is compared with what it inherits and not with the element before it.
    m_written = m_state;
}

void CSvgDrawingContext::End() {
    if (m_measure) m_measure->End();
    // The measuring context uses the canvas's cairo context, so it has to go before the canvas.
    m_measure.reset();
    m_canvas.reset();
    if (m_cursor && m_cursor->parent) m_cursor = m_cursor->parent;
}

// Makes the link element the cursor, so everything drawn until EndLink lands inside it and becomes
// clickable.
void CSvgDrawingContext::BeginLink(const char* href, const char* label, const DrawLinkExtras& extra) {
    xmlNodePtr link = Append("a");
    if (!link) return;
    Attr(link, "href", href ? href : "");
    if (label && *label) Attr(link, "aria-label", label);
    for (const auto& [name, value] : extra) Attr(link, WideToUtf8(name).c_str(), value.c_str());
    m_cursor = link;
}

void CSvgDrawingContext::EndLink() {
    // Climbs one level whatever the cursor stands on, so calls have to pair with BeginLink; an
    // extra one would move later output out of the root element.
    if (m_cursor && m_cursor->parent) m_cursor = m_cursor->parent;
}

// Embeds the picture in the document so the drawing needs no image files beside it. A bitmap with
// an SVG path is embedded as that file's bytes and stays scalable; otherwise its cairo surface is
// encoded as PNG. A failure gives an empty string, and the image element is then written with an
// empty href.
NarrowString CSvgDrawingContext::ImageDataUri(const CDrawBitmap& bitmap) {
    if (!bitmap.GetSvgPath().empty()) {
        std::ifstream file(WideToUtf8(bitmap.GetSvgPath()), std::ios::binary);
        if (!file) return {};
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (file.bad()) return {};
        return "data:image/svg+xml;base64," + EncodeBase64(bytes.data(), bytes.size());
    }
    cairo_surface_t* image = bitmap.GetImage();
    if (!image) return {};
    std::vector<unsigned char> png;
    if (cairo_surface_write_to_png_stream(image, AppendPngBytes, &png) != CAIRO_STATUS_SUCCESS) return {};
    return "data:image/png;base64," + EncodeBase64(png.data(), png.size());
}

xmlNodePtr CSvgDrawingContext::ImageElement(const CDrawBitmap& bitmap, const EngineRect* rect) {
    xmlNodePtr image = Append("image");
    Attr(image, "href", ImageDataUri(bitmap).c_str());
    RectAttrs(image, *rect);
    return image;
}

void CSvgDrawingContext::DrawBitmap(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth) {
    if (!rect) return;
    ImageElement(bitmap, rect);
    // The frame width works only as a switch, since FrameRect draws one pixel wide. The frame here
    // is grey, while DrawBitmapAlpha uses the pen colour.
    if (frameWidth > 0) FrameRect(rect, ColorGrey());
}

void CSvgDrawingContext::DrawBitmapAlpha(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth,
                                         int alpha) {
    if (!rect) return;
    xmlNodePtr image = ImageElement(bitmap, rect);
    // Only the low byte counts: 255 is opaque, 128 gives 0.501961, and 256 wraps to fully
    // transparent.
    FixedAttr(image, "opacity", static_cast<double>(alpha & 0xFF) / 255.0);
    if (frameWidth > 0) FrameRect(rect, m_state.penColor);
}

void CSvgDrawingContext::DrawShadow(const EngineRect* rect, std::int64_t offset) {
    if (!rect) return;
    EngineRect moved = *rect;
    OffsetRect(&moved, offset, offset);
    xmlNodePtr node = Append("rect");
    RectAttrs(node, moved);
    FillAttrs(node, kNoColor);
    Attr(node, "style", "box-shadow: 10px 5px 5px #eee;");
}

// Lets Pango break the text with the measuring context, then writes one text element with a tspan
// for each line, because SVG text does not wrap by itself. A clipPath of the rect's size cuts off
// what sticks out.
void CSvgDrawingContext::WriteText(const char* text, const EngineRect* rect, int flags, bool halo) {
    if (!m_measure || !rect || !text) return;
    struct Line {
        std::int64_t ascent;
        std::int64_t descent;
        NarrowString text;
    };
    // The layout takes its width in points: a rect 96 pixels wide gives 72.
    const double lineWidth = static_cast<double>(rect->right - rect->left) * 72.0 / 96.0;
    PangoLayoutPtr layout = m_measure->MakeLayout(text, lineWidth, flags);
    if (!layout) return;
    std::vector<Line> lines;
    const std::size_t textLength = std::char_traits<char>::length(text);
    for (GSList* item = pango_layout_get_lines_readonly(layout.get()); item; item = item->next) {
        auto* line = static_cast<PangoLayoutLine*>(item->data);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        const auto start = static_cast<std::size_t>(std::max(line->start_index, 0));
        // Pango's line positions are byte offsets; both are clamped so that the slice stays within
        // the text.
        const auto length = std::min(static_cast<std::size_t>(std::max(line->length, 0)),
                                     start <= textLength ? textLength - start : 0);
        // The logical rectangle is relative to the baseline with y pointing down, so its negated
        // top is the ascent and its lower edge the descent.
        lines.push_back({PointsToPixels(-logical.y), PointsToPixels(logical.y + logical.height),
                         NarrowString(text + std::min(start, textLength), length)});
    }
    if (lines.empty()) return;
    // A new number for each text keeps the clip ids unique within the document.
    const std::int64_t clip = ++m_state.clipCounter;
    const Line& first = lines.front();
    std::int64_t baseline = 0;
    if (flags & kDrawTextBottom) {
        baseline = rect->bottom - first.descent;
    } else {
        baseline = rect->top + first.ascent;
        // Adds half the height the first line leaves free. With top 10, bottom 50, ascent 12 and
        // descent 4, the baseline moves from 22 by (50 - 26) / 2 = 12 to 34.
        if (flags & kDrawTextVCenter) baseline += (rect->bottom - (first.descent + first.ascent + rect->top)) / 2;
    }
    char clipRef[48];
    std::snprintf(clipRef, sizeof clipRef, "url(#cp-%" PRId64 ")", clip);
    xmlNodePtr node = Append("text");
    if (!node) return;
    Attr(node, "clip-path", clipRef);
    DecimalAttr(node, "x", rect->left);
    DecimalAttr(node, "y", baseline);
    FontAttrs(node, m_state.fontFamily, m_state.fontSize);
    FillAttrs(node, m_state.textColor);
    if (halo && m_state.haloColor != kNoColor) {
        StrokeAttrs(node, m_state.haloColor, 2, kPenSolid);
        // Painting the stroke before the fill keeps the halo behind the letters instead of over
        // them.
        Attr(node, "paint-order", "stroke");
        Attr(node, "stroke-opacity", "0.75");
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::int64_t height = lines[i].descent + lines[i].ascent;
        xmlNodePtr span = xmlNewDocNode(m_doc->GetDoc(), nullptr, X("tspan"), nullptr);
        xmlAddChild(node, span);
        // Each span sets its own x, which takes it back to the line start, the centre or the right
        // edge; text-anchor then aligns the line on that point.
        if (flags & kDrawTextRight) {
            DecimalAttr(span, "x", rect->right);
            Attr(span, "text-anchor", "end");
        } else if (flags & kDrawTextCenter) {
            FixedAttr(span, "x", static_cast<double>(rect->right - rect->left) * 0.5 + static_cast<double>(rect->left));
            Attr(span, "text-anchor", "middle");
        } else {
            DecimalAttr(span, "x", rect->left);
        }
        // dy counts from the previous baseline, so the first line has none and stays on the y of
        // the text element.
        if (i > 0) DecimalAttr(span, "dy", height);
        xmlNodeAddContentLen(span, X(lines[i].text.c_str()), static_cast<int>(lines[i].text.size()));
        total += height;
        // Stops once another line of this height would not fit. In a rect 50 high, lines of 16
        // reach 16, 32 and 48, and 48 > 34 ends the loop after three. The test follows the output,
        // so the first line is written even in a rect that is too low.
        if ((flags & kDrawTextSingleLine) || rect->top + total > rect->bottom - height) break;
    }
    xmlNodePtr clipPath = Append("clipPath");
    if (!clipPath) return;
    char id[40];
    std::snprintf(id, sizeof id, "cp-%" PRId64, clip);
    Attr(clipPath, "id", id);
    xmlNodePtr clipRect = xmlNewDocNode(m_doc->GetDoc(), nullptr, X("rect"), nullptr);
    xmlAddChild(clipPath, clipRect);
    // One pixel of slack at the left and top; the extra pixel of width and height keeps the right
    // and bottom edges on those of the rect.
    DecimalAttr(clipRect, "x", rect->left - 1);
    DecimalAttr(clipRect, "y", rect->top - 1);
    DecimalAttr(clipRect, "width", rect->right - rect->left + 1);
    DecimalAttr(clipRect, "height", rect->bottom - rect->top + 1);
}

void CSvgDrawingContext::DrawText(const char* text, const EngineRect* rect, int flags) {
    WriteText(text, rect, flags, false);
}

void CSvgDrawingContext::DrawHaloText(const char* text, const EngineRect* rect, int flags) {
    WriteText(text, rect, flags, true);
}

// Outside Begin and End the rect is left as it was, and GetTextExtent answers an empty size.
void CSvgDrawingContext::MeasureText(const char* text, EngineRect* rect, bool fixedWidth) {
    if (m_measure) m_measure->MeasureText(text, rect, fixedWidth);
}

DrawSize CSvgDrawingContext::GetTextExtent(const char* text) {
    return m_measure ? m_measure->GetTextExtent(text) : DrawSize{};
}

void CSvgDrawingContext::FillRect(const EngineRect* rect, DrawColor color) {
    if (!rect) return;
    xmlNodePtr node = Append("rect");
    RectAttrs(node, *rect);
    FillAttrs(node, color);
}

void CSvgDrawingContext::FrameRect(const EngineRect* rect, DrawColor color) {
    if (!rect) return;
    xmlNodePtr node = Append("rect");
    RectAttrs(node, *rect);
    // Without an explicit "none" the frame would inherit the root's fill and cover what it
    // surrounds.
    FillAttrs(node, kNoColor);
    StrokeAttrs(node, color, 1, kPenSolid);
}

// Fills with the brush only; unlike Polygon, Ellipse and Pie it draws no outline with the pen.
void CSvgDrawingContext::Rectangle(const EngineRect* rect) { FillRect(rect, m_state.fillColor); }

void CSvgDrawingContext::Polygon(const DrawPoint* points, std::int64_t count) {
    NarrowString text;
    // About 24 characters a point, enough for pairs such as "100.500000,200.500000 ". A negative
    // count reserves nothing and skips the loop.
    text.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * 24);
    for (std::int64_t i = 0; points && i < count; ++i) {
        text += Fixed(static_cast<double>(points[i].x) + 0.5);
        text += ',';
        text += Fixed(static_cast<double>(points[i].y) + 0.5);
        text += ' ';
    }
    xmlNodePtr node = Append("polygon");
    Attr(node, "points", text.c_str());
    FillAttrs(node, m_state.fillColor);
    StrokeAttrs(node, m_state.penColor, m_state.penWidth, m_state.penStyle);
}

// Writes no element; it only sets the point where the next LineTo starts.
void CSvgDrawingContext::MoveTo(std::int64_t x, std::int64_t y) {
    m_state.x = x;
    m_state.y = y;
}

void CSvgDrawingContext::LineTo(std::int64_t x, std::int64_t y) {
    xmlNodePtr node = Append("line");
    StrokeAttrs(node, m_state.penColor, m_state.penWidth, m_state.penStyle);
    FixedAttr(node, "x1", static_cast<double>(m_state.x) + 0.5);
    FixedAttr(node, "y1", static_cast<double>(m_state.y) + 0.5);
    FixedAttr(node, "x2", static_cast<double>(x) + 0.5);
    FixedAttr(node, "y2", static_cast<double>(y) + 0.5);
    // The end becomes the new current point, so successive calls form a connected path of separate
    // line elements. This happens under a null pen too.
    m_state.x = x;
    m_state.y = y;
}

void CSvgDrawingContext::Ellipse(const EngineRect* rect) {
    if (!rect) return;
    xmlNodePtr node = Append("ellipse");
    FixedAttr(node, "cx", static_cast<double>(rect->right - rect->left) * 0.5 + static_cast<double>(rect->left) + 0.5);
    FixedAttr(node, "cy", static_cast<double>(rect->bottom - rect->top) * 0.5 + static_cast<double>(rect->top) + 0.5);
    // The radii are halved as integers while the centre keeps its fraction: a width of 21 gives rx
    // 10.
    DecimalAttr(node, "rx", (rect->right - rect->left) / 2);
    DecimalAttr(node, "ry", (rect->bottom - rect->top) / 2);
    FillAttrs(node, m_state.fillColor);
    StrokeAttrs(node, m_state.penColor, m_state.penWidth, m_state.penStyle);
}

// Draws a wedge from the centre to the start point, along the arc and back. Angles are in radians
// with y pointing down, and sweep flag 0 runs the arc towards smaller angles. For a rect from 0 to
// 100, start 0 and end -pi/2 give the points 100,50 and 50,0 around the centre 50,50.
void CSvgDrawingContext::Pie(const EngineRect* rect, double startAngle, double endAngle) {
    if (!rect) return;
    const std::int64_t rx = (rect->right - rect->left) / 2;
    const std::int64_t ry = (rect->bottom - rect->top) / 2;
    const std::int64_t cx = rect->left + rx;
    const std::int64_t cy = rect->top + ry;
    const auto at = [](double value) { return static_cast<std::int64_t>(std::trunc(value)); };
    const std::int64_t x1 = cx + at(std::cos(startAngle) * static_cast<double>(rx));
    const std::int64_t y1 = cy + at(std::sin(startAngle) * static_cast<double>(ry));
    const std::int64_t x2 = cx + at(std::cos(endAngle) * static_cast<double>(rx));
    const std::int64_t y2 = cy + at(std::sin(endAngle) * static_cast<double>(ry));
    // Two arcs of the same radii join the points in this direction; the flag picks the longer one
    // when the angles span more than half a turn.
    const int large = std::fabs(endAngle - startAngle) > M_PI ? 1 : 0;
    char path[512];
    std::snprintf(path, sizeof path,
                  "M %" PRId64 ",%" PRId64 " L %" PRId64 ",%" PRId64 " A %" PRId64 ",%" PRId64 ",0,%d,0,%" PRId64
                  ",%" PRId64 " L %" PRId64 ",%" PRId64 " ",
                  cx, cy, x1, y1, rx, ry, large, x2, y2, cx, cy);
    xmlNodePtr node = Append("path");
    Attr(node, "d", path);
    FillAttrs(node, m_state.fillColor);
    StrokeAttrs(node, m_state.penColor, m_state.penWidth, m_state.penStyle);
}

// Affects only elements drawn afterwards. Like the other setters it answers an empty state, so the
// former value cannot be read from the result.
CDrawState CSvgDrawingContext::SetBrush(DrawColor color) {
    m_state.fillColor = color;
    return {};
}

CDrawState CSvgDrawingContext::SetNullPen() {
    // Width and colour stay stored, so DrawBitmapAlpha still frames in the last pen colour.
    m_state.penStyle = kPenNull;
    return {};
}

CDrawState CSvgDrawingContext::SetPen(int style, std::int64_t width, DrawColor color) {
    m_state.penStyle = style;
    m_state.penWidth = width;
    m_state.penColor = color;
    return {};
}

CDrawState CSvgDrawingContext::SetTextColor(DrawColor color) {
    m_state.textColor = color;
    return {};
}

CDrawState CSvgDrawingContext::SetFont(const CDrawFont& font) {
    // The measuring context has to get the same font, or line breaks and baselines would not match
    // the font named in the output.
    if (m_measure) m_measure->SetFont(font);
    m_state.fontFamily = font.GetFamily().substr(0, 255);
    m_state.fontSize = font.GetPointSize();
    return {};
}
