/*
 * Converts paths between wide strings of whole code points and UTF-8, refusing whatever has no
 * exact counterpart. The public overloads differ just in how they find the length: pointers run to
 * the first zero, std::string and std::wstring use their full size and so carry zeros inside. Both
 * directions throw instead of putting in a replacement character, since a replaced character would
 * name another file.
 */
#include "Linux/NativePath.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

std::string EncodeStrict(const wchar_t* text, std::size_t length) {
    std::string out;
    out.reserve(length + length / 4);
    for (std::size_t i = 0; i < length; ++i) {
        // The unsigned cast turns a negative wchar_t into a huge value that ends in the last
        // branch and throws.
        auto c = static_cast<std::uint32_t>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) throw std::range_error("path holds a surrogate code point");
            // U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            throw std::range_error("path holds a code point above U+10FFFF");
        }
    }
    return out;
}

std::wstring DecodeStrict(const unsigned char* s, std::size_t length) {
    std::wstring out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int count;
        std::uint32_t c;
        std::uint32_t minimum;
        // C0 and C1 could only start overlong forms, F5 and up only values beyond U+10FFFF; 80 to
        // BF cannot start a sequence.
        if (b >= 0xC2 && b <= 0xDF) {
            count = 1, c = b & 0x1F, minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            count = 2, c = b & 0x0F, minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            count = 3, c = b & 0x07, minimum = 0x10000;
        } else {
            throw std::range_error("path is not valid UTF-8");
        }
        // i is below length here, so the subtraction cannot wrap.
        if (length - i - 1 < static_cast<std::size_t>(count)) throw std::range_error("path ends inside a UTF-8 sequence");
        for (int k = 1; k <= count; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) throw std::range_error("path is not valid UTF-8");
            c = (c << 6) | (t & 0x3F);
        }
        // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach.
        if (c < minimum) throw std::range_error("path holds an overlong UTF-8 form");
        if (c >= 0xD800 && c <= 0xDFFF) throw std::range_error("path holds an encoded surrogate");
        // F4 passes the lead byte test, yet F4 90 80 80 gives 0x110000.
        if (c > 0x10FFFF) throw std::range_error("path holds a code point above U+10FFFF");
        out += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(count) + 1;
    }
    return out;
}

}  // namespace

std::string ToNativePath(const wchar_t* text) {
    if (!text) return {};
    return EncodeStrict(text, std::wcslen(text));
}

std::string ToNativePath(const std::wstring& text) { return EncodeStrict(text.data(), text.size()); }

std::wstring FromNativePath(const char* text) {
    if (!text) return {};
    return DecodeStrict(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

std::wstring FromNativePath(const std::string& text) {
    return DecodeStrict(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
