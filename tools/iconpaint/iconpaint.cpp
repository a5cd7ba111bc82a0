// Draws the map and status icons: each as a 32x32 PNG and an SVG of the same
// name in the folder given as the only argument.
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kSize = 32;

enum class Shape { Badge, Document, Lens };

// The name becomes the file name without its ending. The colour, in parts from 0 to 1, fills a
// badge's disc or a document's band, and draws a lens's rim and handle. The label must not be
// null: a lens reads its first character.
struct Icon {
    const char* name;
    Shape shape;
    double red, green, blue;
    const char* label;
};

constexpr Icon kIcons[] = {
    {"errUnvisited", Shape::Badge, 0.55, 0.55, 0.58, "?"},
    {"errNotFound", Shape::Badge, 0.80, 0.15, 0.15, "404"},
    {"errTimeout", Shape::Badge, 0.93, 0.55, 0.10, "T"},
    {"errParseError", Shape::Badge, 0.85, 0.70, 0.05, "!"},
    {"errUnauthorized", Shape::Badge, 0.45, 0.25, 0.65, "401"},
    {"errHttpError", Shape::Badge, 0.70, 0.10, 0.35, "X"},
    {"errMemError", Shape::Badge, 0.20, 0.35, 0.70, "M"},
    {"iconPDF", Shape::Document, 0.78, 0.10, 0.10, "PDF"},
    {"iconDOC", Shape::Document, 0.15, 0.35, 0.75, "DOC"},
    {"iconXLS", Shape::Document, 0.10, 0.55, 0.25, "XLS"},
    {"iconPPT", Shape::Document, 0.85, 0.40, 0.10, "PPT"},
    {"zoomIn", Shape::Lens, 0.25, 0.25, 0.30, "+"},
    {"zoomOut", Shape::Lens, 0.25, 0.25, 0.30, "-"},
};

// Draws the text centred on the given point, shrinking it when it is wider than maxWidth but never
// enlarging it.
void Label(cairo_t* cr, const char* text, double centerX, double centerY, double maxWidth, double red,
           double green, double blue) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold");
    // A single character gets the large size, longer labels the small one. Pango counts in units
    // of 1/PANGO_SCALE, hence the factor.
    pango_font_description_set_absolute_size(font, (std::string(text).size() > 1 ? 9 : 16) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    cairo_save(cr);
    // With a width of 30 and a maxWidth of 24 the scale is 0.8, so the text is 24 wide and starts
    // 12 left of the centre. A width of 0 keeps the scale at 1 and is not divided by.
    const double scale = width > maxWidth ? maxWidth / width : 1.0;
    // The move comes before the scaling so that the offsets count in the icon's own units;
    // cairo_restore then takes both back for the caller.
    cairo_translate(cr, centerX - width * scale / 2, centerY - height * scale / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, red, green, blue);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    pango_font_description_free(font);
    g_object_unref(layout);
}

void Draw(cairo_t* cr, const Icon& icon) {
    cairo_set_line_width(cr, 1.5);
    switch (icon.shape) {
    case Shape::Badge:
        // Radius 14 plus half the line width reaches 14.75 from the centre, so the rim stays
        // inside the 32 pixel square.
        cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, icon.red, icon.green, icon.blue);
        // Keeps the path, so the stroke below can outline the same circle.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_stroke(cr);
        Label(cr, icon.label, 16, 16, 24, 1, 1, 1);
        break;
    case Shape::Document:
        cairo_move_to(cr, 5, 2);
        cairo_line_to(cr, 20, 2);
        cairo_line_to(cr, 27, 9);
        cairo_line_to(cr, 27, 30);
        cairo_line_to(cr, 5, 30);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_stroke(cr);
        // The band runs from 3 to 29, past both page edges at 5 and 27, and from 14 to 26 in
        // height, which puts the label's centre at 20.
        cairo_rectangle(cr, 3, 14, 26, 12);
        cairo_set_source_rgb(cr, icon.red, icon.green, icon.blue);
        cairo_fill(cr);
        Label(cr, icon.label, 16, 20, 24, 1, 1, 1);
        break;
    case Shape::Lens:
        cairo_set_line_width(cr, 3);
        cairo_set_source_rgb(cr, icon.red, icon.green, icon.blue);
        // The handle is drawn first and begins inside the lens, about 8.5 from its centre against
        // a radius of 10, so the disc painted later covers its end.
        cairo_move_to(cr, 19, 19);
        cairo_line_to(cr, 29, 29);
        cairo_stroke(cr);
        cairo_arc(cr, 13, 13, 10, 0, 2 * M_PI);
        cairo_set_source_rgb(cr, 0.95, 0.97, 1.0);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, icon.red, icon.green, icon.blue);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2.5);
        cairo_move_to(cr, 8, 13);
        cairo_line_to(cr, 18, 13);
        // The label is not drawn as text here: a plus adds the upright bar, and anything else
        // leaves the level bar alone.
        if (icon.label[0] == '+') {
            cairo_move_to(cr, 13, 8);
            cairo_line_to(cr, 13, 18);
        }
        cairo_stroke(cr);
        break;
    }
}

bool Paint(const Icon& icon, const std::string& folder) {
    const std::string base = folder + "/" + icon.name;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(image);
    // Drawn once for each format, so the SVG keeps shapes instead of a copy of the pixels.
    Draw(cr, icon);
    cairo_destroy(cr);
    bool ok = cairo_surface_write_to_png(image, (base + ".png").c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(image);

    cairo_surface_t* svg = cairo_svg_surface_create((base + ".svg").c_str(), kSize, kSize);
    cr = cairo_create(svg);
    Draw(cr, icon);
    cairo_destroy(cr);
    // Finishing writes out the rest of the SVG, so the status is asked only afterwards; asked
    // earlier, it would miss an error from that last write.
    cairo_surface_finish(svg);
    ok = ok && cairo_surface_status(svg) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(svg);
    if (!ok) std::fprintf(stderr, "iconpaint: cannot write %s\n", base.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconpaint <folder>\n");
        return 2;
    }
    for (const Icon& icon : kIcons) {
        // Stops at the first icon that fails; those painted before it stay in the folder.
        if (!Paint(icon, argv[1])) return 1;
    }
    return 0;
}
