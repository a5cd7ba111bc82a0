/*
 * Supplies the default colours and the font value type, which owns a Pango font description and
 * copies it deeply, so each font frees its own.
 */
#include "Reports/DrawingContext.h"

#include <pango/pango.h>

#include "Foundation/TextConvert.h"
#include "Reports/MapStyle.h"

DrawColor ColorWhite() { return 0xFFFFFF; }
DrawColor ColorBlack() { return 0x000000; }
DrawColor ColorGrey() { return 0x808080; }
DrawColor ColorLightGrey() { return 0xCCCCCC; }

// A record height of -12 gives a font of 12 points.
CDrawFont::CDrawFont(const MapFontDesc& record)
    : CDrawFont(WideToUtf8(WideString(record.m_faceName)), -static_cast<double>(record.m_height)) {}

CDrawFont::CDrawFont(const NarrowString& family, double points) {
    m_font = pango_font_description_new();
    pango_font_description_set_family(m_font, family.c_str());
    // Pango counts in units of 1/1024 point, so 9.5 points are stored as 9728. Zero or less leaves
    // the size unset.
    if (points > 0) pango_font_description_set_size(m_font, static_cast<gint>(points * PANGO_SCALE));
}

CDrawFont::~CDrawFont() {
    if (m_font) pango_font_description_free(m_font);
}

CDrawFont::CDrawFont(const CDrawFont& other)
    : m_font(other.m_font ? pango_font_description_copy(other.m_font) : nullptr) {}

CDrawFont& CDrawFont::operator=(const CDrawFont& other) {
    if (this != &other) {
        // Copied before the old description is freed; a null source makes this font null too.
        PangoFontDescription* copy = other.m_font ? pango_font_description_copy(other.m_font) : nullptr;
        if (m_font) pango_font_description_free(m_font);
        m_font = copy;
    }
    return *this;
}

NarrowString CDrawFont::GetFamily() const {
    const char* family = m_font ? pango_font_description_get_family(m_font) : nullptr;
    return family ? NarrowString(family) : NarrowString();
}

double CDrawFont::GetPointSize() const {
    return m_font ? static_cast<double>(pango_font_description_get_size(m_font)) / PANGO_SCALE : 0.0;
}
