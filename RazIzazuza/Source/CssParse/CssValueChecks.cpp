// Tests on a single CSS token; see the header.
#include "CssParse/CssValueChecks.h"

#include <string_view>

#include "CssParse/CssTables.h"
#include "CssParse/CssToken.h"

std::string CssAsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string CssNormalizedName(const CssToken& token) {
    const std::string& text = token.GetTextRef();
    // Two leading dashes are enough, so --Foo and --foo stay two names, while an identifier such
    // as Color becomes color.
    if (token.id == CssTokenCode::IDENT && text.size() >= 2 && text[0] == '-' && text[1] == '-')
        return text;
    return CssAsciiLower(text);
}

bool CssIsHack(const CssToken& token) {
    if (token.id == CssTokenCode::HACK_IDENT || token.id == CssTokenCode::IE_HACK_SYM)
        return true;
    if (token.id != CssTokenCode::DIMENSION)
        return false;
    const std::string& text = token.text;
    // The length of 3 covers the whole literal: a zero, a backslash and a zero. The text has to
    // equal it, not just end with it.
    if (text == std::string_view("0\\0", 3))
        return true;
    // A text such as 10px\9 matches by its last two characters. The size test comes first because
    // size() - 2 would wrap on a shorter text and compare would throw.
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\\9") == 0;
}

namespace {

// Gives 0 for anything but an identifier, which lies outside the id range its caller tests.
CssKeywordId KeywordOf(const CssToken& token) {
    if (token.id != CssTokenCode::IDENT)
        return 0;
    return CssLookupKeyword(CssAsciiLower(token.GetText()));
}

}  // namespace

bool CssIsWideKeyword(const CssToken& token) {
    const CssKeywordId id = KeywordOf(token);
    // Depends on these keywords holding ids 1 to 4 in the keyword table; renumbering them there
    // changes the answer here.
    return id >= 1 && id <= 4;
}

bool CssIsSystemFontName(const CssToken& token) {
    return token.id == CssTokenCode::IDENT && CssIsSystemFontText(CssAsciiLower(token.GetText()));
}

bool CssIsColorKeyword(const CssToken& token) {
    if (token.id != CssTokenCode::IDENT)
        return false;
    const std::string lower = CssAsciiLower(token.GetText());
    std::uint32_t word = 0;
    // Only the hit matters here; the colour stored in word is dropped.
    if (CssFindColorName(lower, word))
        return true;
    const CssKeywordId id = CssLookupKeyword(lower);
    return id >= 11 && id <= 13;
}

// No parent size is passed in, so relative sizes resolve against the fixed 12-point default.
double CssFontSizeInPoints(const CssToken& token) {
    switch (token.id) {
    case CssTokenCode::IDENT: {
        struct Size {
            std::string_view name;
            double points;
        };
        static constexpr Size kSizes[] = {
            {"xx-small", 8}, {"x-small", 9}, {"small", 10}, {"medium", 12},  {"large", 14},   {"x-large", 18},
            {"xx-large", 24}, {"xxx-large", 36}, {"smaller", 10}, {"larger", 14},
        };
        const std::string lower = CssAsciiLower(token.GetText());
        for (const Size& size : kSizes)
            if (size.name == lower)
                return size.points;
        // An identifier not in the table counts as the default size.
        return 12;
    }
    case CssTokenCode::NUMBER:
        return token.number == 0 ? 0 : 12;
    case CssTokenCode::PERCENTAGE:
        // 100% gives 100 * 18 / 150 = 12, and 150% gives 18.
        return token.number * 18 / 150;
    case CssTokenCode::DIMENSION: {
        const std::string& unit = token.unit;
        const double v = token.number;
        // 1em gives 18 / 1.5 = 12; ex and ch below count as half of that, 6.
        if (unit == "em" || unit == "rem")
            return v * 18 / 1.5;
        if (unit == "ex" || unit == "ch")
            return v * 18 / 3;
        if (unit == "cm")
            return v * 72 / 2.54;
        if (unit == "mm")
            return v * 72 / 25.4;
        if (unit == "in")
            return v * 72;
        if (unit == "pc")
            return v * 12;
        if (unit == "pt")
            return v;
        // 16px gives 16 * 12 * 0.0625 = 12.
        if (unit == "px")
            return v * 12 * 0.0625;
        return 0;
    }
    default:
        return 0;
    }
}
