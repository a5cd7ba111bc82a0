// Character classes of the text scanner: the C library's "C" table for ASCII
// (so '$', '_' and '`' are punctuation) and the "C.UTF-8" wide classes above
// it, taken from a locale object of our own: the process-wide locale is never
// touched.
#pragma once

#include <cstdint>

namespace charclass {

enum : std::uint8_t {
    kLetter = 1 << 0,
    kDigit = 1 << 1,
    kPunct = 1 << 2,
    kSpace = 1 << 3,
    kUpper = 1 << 4,
    kLower = 1 << 5,
};

// Above ASCII: from the wide classes.
std::uint8_t OfWide(wchar_t c);

// ASCII from a table: every character of a block is classed several times.
inline constexpr auto kAsciiClasses = [] {
    struct Table {
        std::uint8_t bits[0x80];
    } table{};
    for (int c = 0; c < 0x80; ++c) {
        std::uint8_t bits = 0;
        if (c >= 'A' && c <= 'Z') bits = kLetter | kUpper;
        else if (c >= 'a' && c <= 'z') bits = kLetter | kLower;
        else if (c >= '0' && c <= '9') bits = kDigit;
        else if (c == ' ' || (c >= '\t' && c <= '\r')) bits = kSpace;
        else if (c > ' ' && c < 0x7F) bits = kPunct;
        table.bits[c] = bits;
    }
    return table;
}();

// The class bits of a character; 0 for one outside Unicode.
inline std::uint8_t Of(wchar_t c) {
    if (c >= 0 && c < 0x80) return kAsciiClasses.bits[c];
    return OfWide(c);
}

inline bool IsSpace(wchar_t c) {
    return (Of(c) & kSpace) != 0;
}
inline bool IsPunct(wchar_t c) {
    return (Of(c) & kPunct) != 0;
}
inline bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
inline bool IsAsciiDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}
inline bool IsAsciiAlnum(wchar_t c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c);
}
// U+0001..U+007F.
inline bool IsAscii(wchar_t c) {
    return c >= 1 && c <= 0x7F;
}

}  // namespace charclass
