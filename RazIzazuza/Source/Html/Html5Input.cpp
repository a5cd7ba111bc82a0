/*
 * Picks one source encoding for a page's bytes and converts them to UTF-8, putting U+FFFD where
 * input is malformed instead of failing. DecodePage makes the choice. IsValidUtf8 and RepairUtf8
 * both step through the bytes with ValidSequenceLength, so they agree on what is valid. UTF-16,
 * whether from a byte-order mark or from the caller's decoder, goes through Utf16ToUtf8. No state
 * is kept between calls.
 */
#include "Html/Html5Input.h"

#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"
#include "Html/TextDecoder.h"

namespace {

void AppendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    const UtfString bytes = CodePointToUtf(c);
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Length of the valid sequence at bytes[i], 0 when none starts there.
std::size_t ValidSequenceLength(const unsigned char* bytes, std::size_t length, std::size_t i) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) return 1;
    std::size_t need;
    // Only the second byte has a range that depends on the lead byte. E0 80 80 fails because 80 is
    // below A0, while later bytes need only the form 10xxxxxx.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;       // overlong
        if (lead == 0xED) high = 0x9F;      // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;       // overlong
        if (lead == 0xF4) high = 0x8F;      // above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any later byte is read, so a sequence cut off by the end of the input counts
    // as invalid.
    if (i + need > length) return 0;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
    for (std::size_t k = 2; k < need; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    }
    return need;
}

std::string Utf16BytesToUtf8(const unsigned char* bytes, std::size_t length, bool bigEndian) {
    std::u16string units;
    units.reserve(length / 2);
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        units += bigEndian ? static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])
                           : static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    std::string out = Html5Input::Utf16ToUtf8(units.data(), units.size());
    // The loop leaves an odd last byte unread, and it becomes a single U+FFFD.
    if (length % 2) AppendCodePoint(out, 0xFFFD);
    return out;
}

}  // namespace

namespace Html5Input {

bool IsValidUtf8(const unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = ValidSequenceLength(bytes, length, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string RepairUtf8(const unsigned char* bytes, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = ValidSequenceLength(bytes, length, i);
        if (n == 0) {
            AppendCodePoint(out, 0xFFFD);
            // Moves on by one byte only, so a valid character right after a broken lead is kept:
            // E2 82 41 gives U+FFFD twice, then "A".
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(bytes + i), n);
            i += n;
        }
    }
    return out;
}

std::string Utf16ToUtf8(const char16_t* units, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is then
            // skipped, or it would be read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendCodePoint(out, c);
    }
    return out;
}

std::string DecodePage(const unsigned char* bytes, std::size_t length, ITextDecoder* decoder) {
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return RepairUtf8(bytes + 3, length - 3);
    }
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return Utf16BytesToUtf8(bytes + 2, length - 2, false);
    if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Utf16BytesToUtf8(bytes + 2, length - 2, true);
    // The decoder may be null. When it returns false, its units are dropped and the original bytes
    // go on to the tests below.
    if (decoder) {
        std::u16string units;
        if (decoder->Decode(units, bytes, length)) return Utf16ToUtf8(units.data(), units.size());
    }
    if (IsValidUtf8(bytes, length)) return std::string(reinterpret_cast<const char*>(bytes), length);
    UtfString text = CharsetBytesToUtf(bytes, length, kCharsetWindows1252);
    // The converter's output is trusted only as far as it is valid.
    return RepairUtf8(text.data(), text.size());
}

}  // namespace Html5Input
