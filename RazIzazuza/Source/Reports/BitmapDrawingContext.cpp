/*
 * Draws shapes, bitmaps and text on a cairo context that it borrows. Pen, brush, text colour, font
 * and current point are kept in members: the setters only store them, and the drawing methods hand
 * them to cairo when they need them. Begin saves the cairo state and End restores it, which also
 * undoes the clips made in between by ExcludeClipRect. Drawing and measuring text both go through
 * MakeLayout, so they share the same font and pango settings.
 */
#include "Reports/BitmapDrawingContext.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "Reports/DrawBitmap.h"
#include "Reports/MapStyle.h"

void PangoLayoutDeleter::operator()(PangoLayout* layout) const {
    if (layout) g_object_unref(layout);
}

// Sizes below 1 are raised to 1, so an empty size still gives a canvas of one pixel.
CWhiteCanvas::CWhiteCanvas(int width, int height) {
    m_surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1)));
    // cairo reports failure through the status of the object it returns, not by a null pointer, so
    // the status must be tested. Resetting turns the failure into null members.
    if (cairo_surface_status(m_surface.get()) != CAIRO_STATUS_SUCCESS) {
        m_surface.reset();
        return;
    }
    m_context.reset(cairo_create(m_surface.get()));
    if (cairo_status(m_context.get()) != CAIRO_STATUS_SUCCESS) {
        m_context.reset();
        m_surface.reset();
        return;
    }
    // A new ARGB32 surface is fully transparent, so the white has to be painted.
    cairo_set_source_rgb(m_context.get(), 1, 1, 1);
    cairo_paint(m_context.get());
}

namespace {

void SetColor(cairo_t* cr, DrawColor color) { cairo_set_source_rgb(cr, ColorRed(color), ColorGreen(color), ColorBlue(color)); }

// The half unit centres a line one unit wide on a pixel: the left edge of a rect at 10 is drawn at
// 10.5 and covers 10 to 11, where at 10 it would blur over two pixels. The rect is added to the
// current path and nothing is drawn yet.
void AddRect(cairo_t* cr, const EngineRect* rect) {
    cairo_rectangle(cr, static_cast<double>(rect->left) + 0.5, static_cast<double>(rect->top) + 0.5,
                    static_cast<double>(rect->right - rect->left), static_cast<double>(rect->bottom - rect->top));
}

// Cuts towards zero: 12.9 gives 12 and -9.3 gives -9.
std::int64_t Truncate(double value) { return static_cast<std::int64_t>(std::trunc(value)); }

}  // namespace

CBitmapDrawingContext::CBitmapDrawingContext(cairo_t* context, double scale) : m_context(context), m_scale(scale) {}

// The bounds are not used. Without a style the font stays as it was, and while it is null no text
// is drawn.
void CBitmapDrawingContext::Begin(const CMapStyle* style, const EngineRect*) {
    if (!m_context) return;
    cairo_save(m_context);
    m_begun = true;
    cairo_set_line_width(m_context, 1.0);
    if (style) {
        MapFontDesc record;
        style->GetFontDesc(record);
        m_font = CDrawFont(record);
    }
}

void CBitmapDrawingContext::End() {
    // A cairo_restore without a matching save puts the context into an error state, so it runs
    // only after Begin. The flag is no counter: Begin and End must come in pairs and not nested.
    if (m_context && m_begun) cairo_restore(m_context);
    m_begun = false;
}

void CBitmapDrawingContext::DrawBitmap(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth) {
    if (!m_context || !rect) return;
    cairo_surface_t* image = bitmap.GetImage();
    const double width = static_cast<double>(rect->right - rect->left);
    const double height = static_cast<double>(rect->bottom - rect->top);
    // The width and height calls work on image surfaces only. Without a usable image the frame
    // below is still drawn.
    if (image && cairo_surface_get_type(image) == CAIRO_SURFACE_TYPE_IMAGE) {
        const int imageWidth = cairo_image_surface_get_width(image);
        const int imageHeight = cairo_image_surface_get_height(image);
        // An empty rect would give a scale of zero, which cairo treats as an error.
        if (imageWidth > 0 && imageHeight > 0 && width > 0 && height > 0) {
            cairo_save(m_context);
            // The clip is set before the move and the scale, while units are still those of the
            // rect. After them one unit is one image pixel: an image 200 wide in a rect 100 wide
            // is scaled by 0.5.
            cairo_rectangle(m_context, static_cast<double>(rect->left), static_cast<double>(rect->top), width, height);
            cairo_clip(m_context);
            cairo_translate(m_context, static_cast<double>(rect->left), static_cast<double>(rect->top));
            cairo_scale(m_context, width / imageWidth, height / imageHeight);
            cairo_set_source_surface(m_context, image, 0, 0);
            cairo_paint(m_context);
            cairo_restore(m_context);
        }
    }
    if (frameWidth > 0) {
        cairo_save(m_context);
        // ApplyPenAndBrush leaves its dashes in the context, so they are cleared here to get a
        // solid frame. The stroke is centred on the rect's edge, half of it outside.
        cairo_set_dash(m_context, nullptr, 0, 0);
        cairo_set_line_width(m_context, static_cast<double>(frameWidth));
        SetColor(m_context, ColorGrey());
        AddRect(m_context, rect);
        cairo_stroke(m_context);
        cairo_restore(m_context);
    }
}

void CBitmapDrawingContext::DrawBitmapAlpha(const CDrawBitmap& bitmap, const EngineRect* rect, std::int64_t frameWidth,
                                            int alpha) {
    if (!m_context) return;
    // Image and frame are first drawn opaque into a group, then faded together; faded one by one,
    // the image would show through the frame. Only the low byte of alpha counts: 128 gives about
    // 0.5 and 256 gives 0.
    cairo_push_group(m_context);
    DrawBitmap(bitmap, rect, frameWidth);
    cairo_pop_group_to_source(m_context);
    cairo_paint_with_alpha(m_context, static_cast<double>(alpha & 0xFF) / 255.0);
}

void CBitmapDrawingContext::DrawShadow(const EngineRect* rect, std::int64_t offset) {
    if (!m_context || !rect || offset <= 0) return;
    // cairo keeps no shadow state: the shadow is its own translucent rect.
    cairo_save(m_context);
    EngineRect shadow = *rect;
    OffsetRect(&shadow, offset, offset);
    cairo_set_source_rgba(m_context, 0.5, 0.5, 0.5, 0.5);
    AddRect(m_context, &shadow);
    cairo_fill(m_context);
    // The white rect must come after the shadow, to cover all but the strip that sticks out. A
    // rect from 10 to 50 with offset 3 has its shadow from 13 to 53, so only the strips to the
    // right and below stay visible.
    cairo_set_source_rgb(m_context, 1, 1, 1);
    AddRect(m_context, rect);
    cairo_fill(m_context);
    cairo_restore(m_context);
}

PangoLayoutPtr CBitmapDrawingContext::MakeLayout(const char* text, double width, int flags) const {
    if (!m_context || m_font.IsNull() || !text) return nullptr;
    PangoLayoutPtr layout(pango_cairo_create_layout(m_context));
    if (!layout) return nullptr;
    PangoContext* pango = pango_layout_get_context(layout.get());
    pango_cairo_context_set_resolution(pango, 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Without hinting, glyph widths are not rounded to whole pixels, so text breaks and measures
    // the same at any scale.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    // The layout was made before its context was changed, and pango must be told to drop what it
    // worked out earlier.
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), m_font.GetDescription());
    // Breaks between words, and inside a word only when it is too long for a line.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // Pango counts in 1/1024 of a point, and the cap keeps the product within an int. A negative
    // width sets nothing, which leaves the line length unlimited.
    if (width >= 0) pango_layout_set_width(layout.get(), static_cast<int>(std::min(width * PANGO_SCALE, 2.0e9)));
    // Centre wins when both flags are set.
    pango_layout_set_alignment(layout.get(), (flags & kDrawTextCenter)  ? PANGO_ALIGN_CENTER
                                             : (flags & kDrawTextRight) ? PANGO_ALIGN_RIGHT
                                                                        : PANGO_ALIGN_LEFT);
    pango_layout_set_text(layout.get(), text, -1);
    return layout;
}

// Draws line by line instead of the whole layout, so that it can stop at the frame's bottom and
// put a halo behind each line.
void CBitmapDrawingContext::DrawTextIn(const char* text, const EngineRect* rect, int flags, bool halo) {
    if (!rect) return;
    // The frame is never narrower or lower than one em of the font.
    const double em = m_font.GetPointSize();
    const double frameWidth = std::max(em, static_cast<double>(rect->right - rect->left));
    const double frameHeight = std::max(em, static_cast<double>(rect->bottom - rect->top));
    PangoLayoutPtr layout = MakeLayout(text, frameWidth, flags);
    if (!layout) return;
    cairo_save(m_context);
    cairo_set_dash(m_context, nullptr, 0, 0);
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
        PangoRectangle logical;
        // The extents are relative to the layout, and logical.x already holds the shift from the
        // alignment. The 0.001 in the test below lets a line pass that overshoots by one pango
        // unit, 1/1024 or about 0.00098.
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        // Lines below the frame are left out whole.
        if (static_cast<double>(logical.y + logical.height) / PANGO_SCALE > frameHeight + 0.001) break;
        const double x = static_cast<double>(rect->left) + static_cast<double>(logical.x) / PANGO_SCALE;
        const double y = static_cast<double>(rect->top) +
                         static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
        cairo_move_to(m_context, x, y);
        // The white stroke is 3 wide, so 1.5 shows around the letters once the text is drawn over
        // it. Stroking uses up the path and its current point, so the position must be set again
        // before the text.
        if (halo) {
            pango_cairo_layout_line_path(m_context, line);
            cairo_set_source_rgb(m_context, 1, 1, 1);
            cairo_set_line_width(m_context, 3.0);
            cairo_stroke(m_context);
            cairo_move_to(m_context, x, y);
        }
        SetColor(m_context, m_textColor);
        pango_cairo_show_layout_line(m_context, line);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    cairo_restore(m_context);
}

void CBitmapDrawingContext::DrawText(const char* text, const EngineRect* rect, int flags) {
    DrawTextIn(text, rect, flags, false);
}

void CBitmapDrawingContext::DrawHaloText(const char* text, const EngineRect* rect, int flags) {
    DrawTextIn(text, rect, flags, true);
}

// With a fixed width the text wraps in the rect's width and only the bottom moves; otherwise the
// right edge moves too. With no layout the size is zero, so the rect collapses onto its top edge.
void CBitmapDrawingContext::MeasureText(const char* text, EngineRect* rect, bool fixedWidth) {
    if (!rect) return;
    double width = 0;
    double height = 0;
    PangoLayoutPtr layout =
        MakeLayout(text, fixedWidth ? static_cast<double>(rect->right - rect->left) : -1.0, 0);
    if (layout) {
        PangoRectangle logical;
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        width = static_cast<double>(logical.width) / PANGO_SCALE;
        height = static_cast<double>(logical.height) / PANGO_SCALE;
    }
    // The cut applies to the edge, not the width. At scale 1, left 10 and width 20.7 end at 30;
    // left -30 ends at -9, a width of 21 where GetTextExtent gives 20.
    if (!fixedWidth) rect->right = Truncate(static_cast<double>(rect->left) + width * m_scale);
    rect->bottom = Truncate(static_cast<double>(rect->top) + height * m_scale);
}

DrawSize CBitmapDrawingContext::GetTextExtent(const char* text) {
    PangoLayoutPtr layout = MakeLayout(text, -1.0, 0);
    if (!layout) return {};
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    return {Truncate(static_cast<double>(logical.width) / PANGO_SCALE * m_scale),
            Truncate(static_cast<double>(logical.height) / PANGO_SCALE * m_scale)};
}

void CBitmapDrawingContext::FillRect(const EngineRect* rect, DrawColor color) {
    if (!m_context || !rect) return;
    cairo_save(m_context);
    SetColor(m_context, color);
    AddRect(m_context, rect);
    cairo_fill(m_context);
    cairo_restore(m_context);
}

// Uses the given colour instead of the pen's, but the line width already in the context.
void CBitmapDrawingContext::FrameRect(const EngineRect* rect, DrawColor color) {
    if (!m_context || !rect) return;
    cairo_save(m_context);
    cairo_set_dash(m_context, nullptr, 0, 0);
    SetColor(m_context, color);
    AddRect(m_context, rect);
    cairo_stroke(m_context);
    cairo_restore(m_context);
}

// Called before each shape because other code may have changed the context's line settings. The
// width is always 1, and any style other than dash or dot gives a solid line.
void CBitmapDrawingContext::ApplyPenAndBrush() {
    cairo_set_line_width(m_context, 1.0);
    static const double kDash3[] = {2.0, 4.0};
    static const double kDash2[] = {2.0, 2.0};
    if (m_penStyle == kPenDash) {
        cairo_set_dash(m_context, kDash3, 2, 0);
    } else if (m_penStyle == kPenDot) {
        cairo_set_dash(m_context, kDash2, 2, 0);
    } else {
        cairo_set_dash(m_context, nullptr, 0, 0);
    }
}

void CBitmapDrawingContext::DrawPath() {
    SetColor(m_context, m_brushColor);
    if (m_fillOnly) {
        cairo_fill(m_context);
        return;
    }
    // Keeps the path for the stroke, which a plain fill would discard. The pen comes second so
    // that the fill does not cover the inner half of the line.
    cairo_fill_preserve(m_context);
    SetColor(m_context, m_penColor);
    cairo_stroke(m_context);
}

void CBitmapDrawingContext::Rectangle(const EngineRect* rect) {
    if (!m_context || !rect) return;
    ApplyPenAndBrush();
    // Drops any path left in the context, which would otherwise be filled and stroked along with
    // this one.
    cairo_new_path(m_context);
    AddRect(m_context, rect);
    DrawPath();
}

void CBitmapDrawingContext::Polygon(const DrawPoint* points, std::int64_t count) {
    if (!m_context || !points || count <= 0) return;
    ApplyPenAndBrush();
    cairo_new_path(m_context);
    cairo_move_to(m_context, static_cast<double>(points[0].x) + 0.5, static_cast<double>(points[0].y) + 0.5);
    for (std::int64_t i = 1; i < count; ++i)
        cairo_line_to(m_context, static_cast<double>(points[i].x) + 0.5, static_cast<double>(points[i].y) + 0.5);
    // Joins the last point to the first, so callers need not repeat the first point.
    cairo_close_path(m_context);
    DrawPath();
}

// Nothing reaches cairo yet: LineTo starts its path from here and adds the half unit to both ends.
void CBitmapDrawingContext::MoveTo(std::int64_t x, std::int64_t y) {
    m_x = x;
    m_y = y;
}

// Each segment is stroked on its own, so a dash pattern starts afresh at every call. The end
// becomes the next start, and calls can be chained.
void CBitmapDrawingContext::LineTo(std::int64_t x, std::int64_t y) {
    if (!m_context) return;
    ApplyPenAndBrush();
    cairo_new_path(m_context);
    cairo_move_to(m_context, static_cast<double>(m_x) + 0.5, static_cast<double>(m_y) + 0.5);
    cairo_line_to(m_context, static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
    SetColor(m_context, m_penColor);
    cairo_stroke(m_context);
    m_x = x;
    m_y = y;
}

void CBitmapDrawingContext::Ellipse(const EngineRect* rect) {
    if (!m_context || !rect) return;
    const double width = static_cast<double>(rect->right - rect->left);
    const double height = static_cast<double>(rect->bottom - rect->top);
    if (width <= 0 || height <= 0) return;
    ApplyPenAndBrush();
    cairo_new_path(m_context);
    cairo_save(m_context);
    cairo_translate(m_context, static_cast<double>(rect->left) + 0.5 + width / 2,
                    static_cast<double>(rect->top) + 0.5 + height / 2);
    cairo_scale(m_context, width / 2, height / 2);
    cairo_arc(m_context, 0, 0, 1, 0, 2 * M_PI);
    // Must come before DrawPath: the path keeps its shape, but a pen used under the scale would be
    // stretched with it. For a rect of 40 by 20 the unit circle is scaled by 20 and 10, and the
    // line would be too.
    cairo_restore(m_context);
    cairo_close_path(m_context);
    DrawPath();
}

void CBitmapDrawingContext::Pie(const EngineRect* rect, double startAngle, double endAngle) {
    if (!m_context || !rect) return;
    // A circle of radius rx: ry only places the centre.
    const std::int64_t rx = (rect->right - rect->left) / 2;
    const std::int64_t ry = (rect->bottom - rect->top) / 2;
    const double cx = static_cast<double>(rect->left + rx) + 0.5;
    const double cy = static_cast<double>(rect->top + ry) + 0.5;
    ApplyPenAndBrush();
    cairo_new_path(m_context);
    // Starting at the centre makes cairo_arc add the first straight side, and closing the path
    // adds the second. Angles are in radians and run clockwise on a y-down surface.
    cairo_move_to(m_context, cx, cy);
    cairo_arc(m_context, cx, cy, static_cast<double>(rx), startAngle, endAngle);
    cairo_close_path(m_context);
    DrawPath();
}

// Builds a path of the whole clip area plus the rect. Under the even-odd rule a point in both is
// crossed twice and counts as outside, which makes the hole. cairo_clip intersects with the clip
// in force, so several excluded rects add up.
void CBitmapDrawingContext::ExcludeClipRect(const EngineRect* rect) {
    if (!m_context || !rect) return;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(m_context, &x1, &y1, &x2, &y2);
    cairo_new_path(m_context);
    cairo_rectangle(m_context, x1, y1, x2 - x1, y2 - y1);
    AddRect(m_context, rect);
    const cairo_fill_rule_t rule = cairo_get_fill_rule(m_context);
    cairo_set_fill_rule(m_context, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(m_context);
    // The fill rule is put back because later shapes fill with it; even-odd would leave holes in
    // polygons that cross themselves.
    cairo_set_fill_rule(m_context, rule);
}

// Takes effect at the next shape. The returned state is empty, so the former colour is not handed
// back.
CDrawState CBitmapDrawingContext::SetBrush(DrawColor color) {
    m_brushColor = color;
    return {};
}

// Makes DrawPath stop after the fill. LineTo does not look at this flag and still strokes.
CDrawState CBitmapDrawingContext::SetNullPen() {
    m_fillOnly = true;
    return {};
}

// The width is ignored, since ApplyPenAndBrush sets it to 1.
CDrawState CBitmapDrawingContext::SetPen(int style, std::int64_t, DrawColor color) {
    m_penStyle = style;
    m_penColor = color;
    return {};
}

CDrawState CBitmapDrawingContext::SetTextColor(DrawColor color) {
    m_textColor = color;
    return {};
}

// Begin with a style replaces this font, so a font of one's own has to be set after Begin.
CDrawState CBitmapDrawingContext::SetFont(const CDrawFont& font) {
    m_font = font;
    return {};
}
