/*
 * Turns the bytes of a scanned token into a CssToken that later stages can read directly. The
 * three-argument Set drives the work: it stores the text, repairs its UTF-8, has the escapes and
 * any number converted, and hashes last. That order matters, because the decoding reads the
 * repaired text and the hash must cover the final code and text. Escape decoding and code point
 * output are free functions, so they also work on plain strings.
 */
#include "CssParse/CssToken.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "CssSelect/CssTypes.h"
#include "Foundation/TextConvert.h"

namespace {

bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a hexadecimal digit. In ASCII the digits sort below the letters, and setting bit 0x20
// folds the case: 'B' (0x42) becomes 'b' and gives 11.
int HexValue(unsigned char c) {
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool IsCssSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The longest numeric prefix, read the same way whatever the process locale.
// Returns the bytes used.
std::size_t ReadNumberPrefix(const std::string& s, double& number) {
    number = 0;
    const char* begin = s.data();
    const char* end = begin + s.size();
    const char* p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars does not take a "0x" prefix, so it is skipped here, but only when a hexadecimal
    // digit follows. "0x10" reads as 16, while "0xg" falls through to the decimal reader, which
    // uses just the "0".
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        (IsHexDigit(static_cast<unsigned char>(p[2])) || (p[2] == '.' && end - p > 3 && IsHexDigit(static_cast<unsigned char>(p[3]))))) {
        auto [next, error] = std::from_chars(p + 2, end, number, std::chars_format::hex);
        if (error == std::errc() || error == std::errc::result_out_of_range) {
            if (negative)
                number = -number;
            return static_cast<std::size_t>(next - begin);
        }
    }
    // from_chars accepts a minus of its own, so without this test "+-5" would pass as a number.
    if (p != end && (*p == '+' || *p == '-'))
        return 0;
    auto [next, error] = std::from_chars(p, end, number, std::chars_format::general);
    if (next == p) {
        number = 0;
        return 0;
    }
    // from_chars leaves `number` unset when out of range, so the exponent's sign decides: "1e-999"
    // gives 0, "1e999" HUGE_VAL.
    if (error == std::errc::result_out_of_range) {
        // strtod's answers: HUGE_VAL or 0 with the sign.
        bool tiny = false;
        for (const char* q = p; q != next; ++q) {
            if (*q == 'e' || *q == 'E') {
                tiny = q + 1 != next && q[1] == '-';
                break;
            }
        }
        number = tiny ? 0.0 : HUGE_VAL;
    }
    if (negative)
        number = -number;
    return static_cast<std::size_t>(next - begin);
}

}  // namespace

void CssAppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes: U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void CssMakeValidUtf8(std::string& text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return;
    UtfString bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    MakeValidUtf8(bytes);
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string CssDecodeEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        ++i;
        // A lone backslash at the end of the text is dropped.
        if (i == n)
            break;
        unsigned char next = static_cast<unsigned char>(text[i]);
        if (IsHexDigit(next)) {
            std::uint32_t cp = 0;
            int digits = 0;
            // Six digits at most keep `cp` within 0xFFFFFF; CssAppendCodePoint replaces what lies
            // past U+10FFFF. "\41 b" decodes to "Ab", the space being part of the escape.
            while (i < n && digits < 6 && IsHexDigit(static_cast<unsigned char>(text[i]))) {
                cp = cp * 16 + static_cast<std::uint32_t>(HexValue(static_cast<unsigned char>(text[i])));
                ++i;
                ++digits;
            }
            while (i < n && IsCssSpace(static_cast<unsigned char>(text[i])))
                ++i;
            CssAppendCodePoint(out, cp);
        } else if (next == '\n') {
            ++i;
        } else {
            // For a multi-byte character this copies the lead byte only; the bytes after it pass
            // through the ordinary branch above.
            out += static_cast<char>(next);
            ++i;
        }
    }
    CssMakeValidUtf8(out);
    return out;
}

void CssToken::Clear() {
    text.clear();
    value.clear();
    unit.clear();
    number = 0;
    hash = 0;
    id = -1;
    unitId = 0;
}

void CssToken::UpdateHash() {
    // Seeded with the code, so the same text under two codes normally hashes differently. It uses
    // the fields operator== compares, which keeps equal tokens on equal hashes; call it after
    // changing either one directly.
    std::uint64_t h = static_cast<std::uint64_t>(static_cast<std::int64_t>(id) + 177573);
    for (unsigned char c : text)
        h = h * 33 + c;
    hash = h;
}

void CssToken::Set(int code) {
    id = code;
    UpdateHash();
}

void CssToken::Set(int code, const char* bytes, std::size_t length) {
    id = code;
    text.assign(bytes, length);
    // ConvertNumber leaves `value` alone when the text has no backslash, so a reused token would
    // otherwise keep its old decoded text.
    value.clear();
    unit.clear();
    number = 0;
    unitId = 0;
    CssMakeValidUtf8(text);
    ConvertNumber();
    UpdateHash();
}

void CssToken::ConvertNumber() {
    if (text.find('\\') != std::string::npos) {
        std::string decoded = CssDecodeEscapes(text);
        if (decoded != text)
            value = std::move(decoded);
        else
            value.clear();
    }
    if (id != CssTokenCode::NUMBER && id != CssTokenCode::PERCENTAGE && id != CssTokenCode::DIMENSION)
        return;
    const std::string& s = value.empty() ? text : value;
    std::size_t used = ReadNumberPrefix(s, number);
    if (id == CssTokenCode::PERCENTAGE) {
        unit = "%";
    } else if (id == CssTokenCode::DIMENSION) {
        // What the number did not use is the unit: "12PX" uses 2 bytes and leaves "px" once
        // lower-cased.
        unit.assign(s, used, std::string::npos);
        for (char& c : unit) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        unitId = static_cast<std::uint8_t>(CCssEngineTypes::LookupUnit(unit));
    }
}
