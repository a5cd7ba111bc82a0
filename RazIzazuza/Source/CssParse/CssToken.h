// One token of CSS text and the token codes that the scanner, the grammar,
// the parser's actions and the engine's re-scanner share.
#pragma once

#include <cstdint>
#include <string>

namespace CssTokenCode {
enum : int {
    END = 0,
    IDENT = 258,
    FUNCTION = 259,
    ATKEYWORD = 260,
    HASH = 261,
    STRING = 262,
    BAD_STRING = 263,
    URI = 264,
    BAD_URI = 265,
    DELIM = 266,
    COLUMN = 267,
    NUMBER = 268,
    PERCENTAGE = 269,
    DIMENSION = 270,
    S = 271,
    CDO = 272,
    CDC = 273,
    RGB_FUNC = 274,
    RGBA_FUNC = 275,
    HSL_FUNC = 276,
    HSLA_FUNC = 277,
    HWB_FUNC = 278,
    LAB_FUNC = 279,
    LCH_FUNC = 280,
    ATTR_FUNC = 281,
    VAR_FUNC = 282,
    CALC_FUNC = 283,
    CLAMP_FUNC = 284,
    MIN_FUNC = 285,
    MAX_FUNC = 286,
    IE_FILTER = 287,
    QVX_ATTR_FUNC = 288,
    ONLY = 289,
    NOT = 290,
    AND = 291,
    OR = 292,
    INCLUDES = 294,
    DASHMATCH = 295,
    PREFIXMATCH = 296,
    SUFFIXMATCH = 297,
    SUBSTRINGMATCH = 298,
    SELECTOR_FUNC = 299,
    HAS_FUNC = 300,
    HACK_IDENT = 301,
    CHARSET_RULE = 303,
    CHARSET_SYM = 304,
    COUNTER_STYLE_SYM = 305,
    FONT_FACE_SYM = 306,
    IMPORT_SYM = 307,
    KEYFRAMES_SYM = 308,
    LAYER_SYM = 309,
    MEDIA_SYM = 310,
    NAMESPACE_SYM = 311,
    PAGE_SYM = 312,
    MARGIN_SYM = 313,
    PROPERTY_SYM = 314,
    SUPPORTS_SYM = 315,
    VIEWPORT_SYM = 316,
    VENDOR_ATKEYWORD = 317,
    OTHER_ATKEYWORD = 318,
    IMPORTANT_SYM = 320,
    IE_HACK_SYM = 321,
};
}  // namespace CssTokenCode

struct CssPosition {
    std::uint32_t line = 1;
    std::uint32_t column = 1;  // bytes, from 1
};

struct CssLocation {
    CssPosition begin;
    CssPosition end;
};

struct CssToken {
    std::string text;   // as written
    std::string value;  // escapes decoded; empty when equal to text
    std::string unit;   // "%" or a DIMENSION's lower-cased unit
    double number = 0;
    std::uint64_t hash = 0;
    std::int32_t id = -1;
    std::uint8_t unitId = 0;

    void Clear();
    // Sets the code and the text (made valid UTF-8, numbers converted), then
    // the hash. Without a text only the code and the hash change.
    void Set(int code, const char* text, std::size_t length);
    void Set(int code, const std::string& text) { Set(code, text.data(), text.size()); }
    void Set(int code);
    void ConvertNumber();
    std::string GetText() const { return value.empty() ? text : value; }
    const std::string& GetTextRef() const { return value.empty() ? text : value; }
    bool IsEof() const { return id == 0; }
    bool operator==(const CssToken& other) const { return id == other.id && text == other.text; }
    void UpdateHash();
};

struct CssTokenHash {
    std::size_t operator()(const CssToken& token) const { return static_cast<std::size_t>(token.hash); }
};

// Decodes the CSS escapes of a text (the value text of a token).
std::string CssDecodeEscapes(const std::string& text);
// Appends a code point as UTF-8; 0, surrogates and values past U+10FFFF give U+FFFD.
void CssAppendCodePoint(std::string& out, std::uint32_t codePoint);
// Keeps only well-formed UTF-8 (no-op for ASCII).
void CssMakeValidUtf8(std::string& text);
