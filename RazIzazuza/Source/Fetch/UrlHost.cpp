// Host parsing of the URL parser: domains (no IDNA), opaque hosts, IPv4 and IPv6.
#include "Fetch/UrlHost.h"

#include <cstdio>
#include <limits>
#include <vector>

#include "Fetch/UrlParserStates.h"
#include "Foundation/TextConvert.h"

namespace {

bool IsAsciiDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiHexDigit(std::uint32_t c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a hex digit and does not check; callers test first. 'b' gives 11 and 'F' gives 15, and
// it serves decimal and octal digits as well.
unsigned HexValue(std::uint32_t c) {
    if (IsAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Gives at least one part, so callers may use back() unchecked: an empty text yields one empty
// part, and "1.2." yields "1", "2" and an empty part.
std::vector<UtfString> SplitAtDots(const UtfString& text) {
    std::vector<UtfString> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        if (dot == UtfString::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

bool IsForbiddenDomainByte(unsigned char b) {
    // Domains are checked after percent-decoding, so a '%' found here is a literal one, as from
    // "%25".
    return IsForbiddenHostCodePoint(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// IsValidUtf8 stops at a zero byte; a decoded "%00" must not hide what follows it.
bool IsValidUtf8Bytes(const UtfString& text) {
    if (text.find(static_cast<unsigned char>(0)) == UtfString::npos) return IsValidUtf8(text.c_str());
    // Checks the stretches between zero bytes. Zero is valid UTF-8 and is not part of a longer
    // sequence, so cutting there splits no character.
    std::size_t start = 0;
    for (;;) {
        std::size_t zero = text.find(static_cast<unsigned char>(0), start);
        UtfString chunk = text.substr(start, zero == UtfString::npos ? UtfString::npos : zero - start);
        if (!IsValidUtf8(chunk.c_str())) return false;
        if (zero == UtfString::npos) return true;
        start = zero + 1;
    }
}

}  // namespace

bool IsForbiddenHostCodePoint(std::uint32_t c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Reads one part of an IPv4 address. A bare "0x" is accepted as 0, while an empty text or a digit
// outside the radix gives nullopt.
std::optional<CIPv4Number> ParseIPv4Number(const UtfString& text) {
    if (text.empty()) return std::nullopt;
    CIPv4Number number;
    std::size_t start = 0;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        number.m_notDecimal = true;
        start = 2;
        // The prefix chooses the radix: "0x10" is 16, "010" is 8 and "10" is 10. "08" fails as
        // octal, and a lone "0" stays decimal.
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        number.m_notDecimal = true;
        start = 1;
        radix = 8;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = start; i < text.size(); ++i) {
        unsigned char c = text[i];
        bool ok = radix == 16 ? IsAsciiHexDigit(c) : radix == 10 ? IsAsciiDigit(c) : (c >= '0' && c <= '7');
        if (!ok) return std::nullopt;
        unsigned digit = HexValue(c);
        // Tested before multiplying, so the sum cannot wrap. With radix 10 and digit 6 the bound
        // is 1844674407370955160; a value one higher would reach 2^64 and is set to kMax instead.
        // Once there it stays, and ParseIPv4 finds it out of range.
        if (number.m_value > (kMax - digit) / radix) {
            number.m_value = kMax;
        } else {
            number.m_value = number.m_value * radix + digit;
        }
    }
    return number;
}

// Decides whether ParseHost treats a domain as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts, while an empty text does not.
bool EndsInANumber(const UtfString& domain) {
    std::vector<UtfString> parts = SplitAtDots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const UtfString& last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (unsigned char c : last) digits = digits && IsAsciiDigit(c);
        // Digits suffice even if they form no legal number: "1.08" counts here, so ParseIPv4
        // rejects it instead of it passing as a name. Hex such as "0x1f" is caught by the call
        // below.
        if (digits) return true;
    }
    return ParseIPv4Number(last).has_value();
}

// Returns 0 with address set, or an error code with address untouched.
std::uint32_t ParseIPv4(CUrlParseContext& context, const UtfString& text, std::uint32_t& address) {
    std::vector<UtfString> parts = SplitAtDots(text);
    if (parts.back().empty()) {
        context.ValidationError("Empty part in IPv4 address");
        // Only the part after a trailing dot is dropped; the empty one in "1..2" stays and fails
        // as non-numeric.
        if (parts.size() > 1) parts.pop_back();
    }
    if (parts.size() > 4) {
        context.Record("Too many parts in IPv4 address", nullptr);
        return CUrlParser::UrlInvalidIPv4;
    }
    std::vector<std::uint64_t> numbers;
    for (const UtfString& part : parts) {
        std::optional<CIPv4Number> number = ParseIPv4Number(part);
        if (!number) {
            context.Record("Non-numeric part in IPv4 address", nullptr);
            return CUrlParser::UrlInvalidIPv4;
        }
        if (number->m_notDecimal) context.ValidationError("Non-decimal part in IPv4 address");
        numbers.push_back(number->m_value);
    }
    bool earlierOutOfRange = false;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            context.ValidationError("Part out of range in IPv4 address");
            // A last part above 255 is reported but may still be valid, since it fills the bytes
            // that are left. An earlier part stands for a single byte.
            if (i + 1 < numbers.size()) earlierOutOfRange = true;
        }
    }
    if (earlierOutOfRange) return CUrlParser::UrlInvalidIPv4;
    std::uint64_t last = numbers.back();
    // The last part fills the bytes the others leave: with three numbers the limit is 1 << 16, so
    // the 300 in "10.1.300" fits. With one number it is 1 << 32, which needs the 64-bit shift.
    if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        context.Record("Invalid IPv4 address", nullptr);
        return CUrlParser::UrlInvalidIPv4;
    }
    std::uint64_t value = last;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        // Earlier parts go to the top bytes in order: "10.1.300" is (10 << 24) + (1 << 16) + 300 =
        // 167837996, written as 10.1.1.44.
        value += numbers[i] << (8 * (3 - i));
    }
    address = static_cast<std::uint32_t>(value);
    return 0;
}

// Fills eight 16-bit pieces and returns 0. After an error address may hold some of them, so it
// counts only with a result of 0.
std::uint32_t ParseIPv6(CUrlParseContext& context, const WideString& text, IPv6Address& address) {
    address.fill(0);
    const std::size_t size = text.size();
    // Reading past the end gives kUrlEof, so the look-ahead below needs no bounds checks.
    auto at = [&](std::size_t i) -> std::uint32_t {
        return i < size ? static_cast<std::uint32_t>(text[i]) : kUrlEof;
    };
    auto fail = [&](std::uint32_t code) {
        context.Record("Invalid IPv6 address %.50ls", text.c_str());
        return code;
    };
    constexpr std::uint32_t kV6 = CUrlParser::UrlInvalidIPv6;
    constexpr std::uint32_t kV4 = CUrlParser::UrlInvalidIPv4;

    std::size_t pieceIndex = 0;
    // Index of the piece after the "::", or -1 while none was seen; a second "::" is refused
    // because its length would be ambiguous.
    std::ptrdiff_t compress = -1;
    std::size_t pointer = 0;
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return fail(kV6);
        pointer += 2;
        // The "::" uses up one index, so it stands for at least one zero piece.
        ++pieceIndex;
        compress = static_cast<std::ptrdiff_t>(pieceIndex);
    }
    while (at(pointer) != kUrlEof) {
        // Keeps the writes below inside the array: eight pieces are already taken and text
        // remains.
        if (pieceIndex == 8) return fail(kV6);
        if (at(pointer) == ':') {
            if (compress >= 0) return fail(kV6);
            ++pointer;
            ++pieceIndex;
            compress = static_cast<std::ptrdiff_t>(pieceIndex);
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; in "12345" the 5 is left over and fails below as an unexpected
        // character.
        while (length < 4 && IsAsciiHexDigit(at(pointer))) {
            value = value * 0x10 + HexValue(at(pointer));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return fail(kV6);
            // The digits were read as hex but belong to a decimal number, so they are read again.
            pointer -= length;
            // The dotted part takes two pieces, so it may start at index 6 at the latest.
            if (pieceIndex > 6) return fail(kV4);
            int numbersSeen = 0;
            while (at(pointer) != kUrlEof) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (at(pointer) == '.' && numbersSeen < 4) {
                        ++pointer;
                    } else {
                        return fail(kV4);
                    }
                }
                if (!IsAsciiDigit(at(pointer))) return fail(kV4);
                while (IsAsciiDigit(at(pointer))) {
                    int number = static_cast<int>(at(pointer) - '0');
                    if (ipv4Piece < 0) {
                        // -1 means no digit yet. A leading zero followed by another digit, as in
                        // "01", is refused, while a single "0" is fine.
                        ipv4Piece = number;
                    } else if (ipv4Piece == 0) {
                        return fail(kV4);
                    } else {
                        ipv4Piece = ipv4Piece * 10 + number;
                    }
                    if (ipv4Piece > 255) return fail(kV4);
                    ++pointer;
                }
                address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
            }
            if (numbersSeen != 4) return fail(kV4);
            break;
        } else if (at(pointer) == ':') {
            ++pointer;
            // A single colon must be followed by something, so "1:" fails.
            if (at(pointer) == kUrlEof) return fail(kV6);
        } else if (at(pointer) != kUrlEof) {
            return fail(kV6);
        }
        address[pieceIndex] = static_cast<std::uint16_t>(value);
        ++pieceIndex;
    }
    if (compress >= 0) {
        // Moves the pieces after the "::" to the end, leaving zeros between. For "::1" the 1 sits
        // at index 1 with compress 1 and pieceIndex 2, so one swap exchanges pieces 7 and 1.
        std::ptrdiff_t swaps = static_cast<std::ptrdiff_t>(pieceIndex) - compress;
        std::size_t index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(address[index], address[static_cast<std::size_t>(compress + swaps - 1)]);
            --index;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return fail(kV6);
    }
    return 0;
}

// The forbidden characters are checked first, so output is untouched on failure. '%' is not among
// them, and escapes pass.
std::uint32_t ParseOpaqueHost(CUrlParseContext& context, const WideString& text, UtfString& output) {
    for (wchar_t c : text) {
        if (IsForbiddenHostCodePoint(static_cast<std::uint32_t>(c))) {
            context.Record("Invalid host name character %.50ls", text.c_str());
            return CUrlParser::UrlInvalidHost;
        }
    }
    // This pass only reports: a broken escape such as "%zz" or an unusual character does not fail
    // the host.
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (c == '%') {
            bool escape = i + 2 < text.size() && IsAsciiHexDigit(static_cast<std::uint32_t>(text[i + 1])) &&
                          IsAsciiHexDigit(static_cast<std::uint32_t>(text[i + 2]));
            if (!escape) context.ValidationError("Invalid host percent encode %3.3ls", text.c_str() + i);
        } else if (!IsUrlCodePoint(c)) {
            context.ValidationError("Invalid host name character %.50ls", text.c_str());
        }
    }
    output = PercentEncodeString(text, UrlEncodeSet::C0Control);
    return 0;
}

UtfString SerializeIPv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return MakeUtf(text);
}

UtfString SerializeIPv6(const IPv6Address& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::ptrdiff_t compress = -1;
    // Starting at 1 and asking for more keeps a single zero piece written out and lets the earlier
    // of two equal runs win: 1:0:0:2:0:0:3:4 becomes 1::2:0:0:3:4.
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = static_cast<std::ptrdiff_t>(i);
        }
        i = j;
    }
    std::string out = "[";
    bool ignoreZero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignoreZero && address[i] == 0) continue;
        ignoreZero = false;
        if (compress == static_cast<std::ptrdiff_t>(i)) {
            // The piece before has already written its colon, so one more completes the "::"; at
            // index 0 nothing came before.
            out += i == 0 ? "::" : ":";
            ignoreZero = true;
            continue;
        }
        char piece[8];
        std::snprintf(piece, sizeof piece, "%x", address[i]);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return MakeUtf(out);
}

// Brackets mean IPv6, other hosts of non-special URLs are opaque, and the rest is a domain or
// IPv4. Output is written only on success.
std::uint32_t CUrlParser::ParseHost(CUrlParseContext& context, const WideString& input,
                                    UtfString& output, bool isNotSpecial) {
    if (!input.empty() && input.front() == L'[') {
        if (input.back() != L']' || input.size() < 2) {
            context.Record("Hostname began with [ but doesn't end with ]", nullptr);
            return UrlInvalidHost;
        }
        context.m_url.m_hostKind |= 2;
        IPv6Address address;
        std::uint32_t code = ParseIPv6(context, input.substr(1, input.size() - 2), address);
        if (code == 0) output = SerializeIPv6(address);
        return code;
    }
    if (isNotSpecial) return ParseOpaqueHost(context, input, output);

    UtfString encoded = WideToUtf(input);
    if (!IsValidUtf8Bytes(encoded)) context.Fail(UrlInvalidUtf8);
    // Decoding comes before the lower-casing and the checks, so "%41" ends as "a" and "%2F" is
    // rejected like a plain slash.
    UtfString domain = PercentDecode(encoded);
    if (!IsValidUtf8Bytes(domain)) context.Fail(UrlInvalidUtf8);
    for (unsigned char& b : domain) {
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
    }
    for (unsigned char b : domain) {
        if (IsForbiddenDomainByte(b)) {
            context.Record("Invalid domain name character %.50ls", input.c_str());
            return UrlInvalidHost;
        }
    }
    // Tested on the decoded text, so an address with escaped digits is recognised too. From here
    // on the host is IPv4 or an error, not a name.
    if (EndsInANumber(domain)) {
        context.m_url.m_hostKind |= 1;
        std::uint32_t address = 0;
        std::uint32_t code = ParseIPv4(context, domain, address);
        if (code == 0) output = SerializeIPv4(address);
        return code;
    }
    output = std::move(domain);
    return 0;
}
