/*
 * Turns engine text into a form that can stand in XML, HTML or a URL. The escapers walk their
 * input up to its zero byte, append to a new string and pass that through MakeValidUtf8 before
 * returning it. MarkupToHtml builds on XmlEscape: it escapes first and inserts its tags
 * afterwards, so the only tags in its result are its own. UrlToHtml has the address parsed and
 * sends the outcome through HtmlEscape.
 */
#include "Foundation/Escape.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Fetch/UrlParser.h"

namespace {

using Byte = unsigned char;

void AppendText(UtfString& out, const char* text) {
    out.append(reinterpret_cast<const Byte*>(text), std::strlen(text));
}

// "&#N;" without going through printf: this runs for every report value.
void AppendReference(UtfString& out, std::uint32_t value) {
    // Digits come out lowest first and are written back in reverse: 233 is stored as 3, 3, 2 and
    // gives "&#233;". A 32-bit value has at most ten digits.
    Byte digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<Byte>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.push_back('&');
    out.push_back('#');
    while (count > 0) out.push_back(digits[--count]);
    out.push_back(';');
}

void AppendPercentEscape(UtfString& out, Byte value) {
    static const char kHex[] = "0123456789abcdef";
    // High half first: 0xC3 gives "%c3".
    out.push_back('%');
    out.push_back(static_cast<Byte>(kHex[value >> 4]));
    out.push_back(static_cast<Byte>(kHex[value & 0x0F]));
}

bool IsHexDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsAlnum(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool InRange(Byte c, Byte low, Byte high) { return c >= low && c <= high; }

// The length of the well-formed UTF-8 sequence at text (Unicode's Table 3-7)
// and its code point, or 0 when the bytes there form none. The text ends in a
// zero byte, which is never a continuation byte, so no read passes it.
int DecodeUtf8(const Byte* text, std::uint32_t& codePoint) {
    const Byte lead = text[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only spell values below 0x80 in two bytes, so the range starts at
    // 0xC2. For C3 A9 the result is 3 << 6 | 0x29 = 0xE9.
    if (InRange(lead, 0xC2, 0xDF)) {
        if (!InRange(text[1], 0x80, 0xBF)) return 0;
        codePoint = (lead & 0x1Fu) << 6 | (text[1] & 0x3Fu);
        return 2;
    }
    if (InRange(lead, 0xE0, 0xEF)) {
        // After E0 a second byte below A0 would spell a value under U+0800, which needs only two
        // bytes; after ED one above 9F would give a surrogate, U+D800 to U+DFFF.
        const Byte low = lead == 0xE0 ? 0xA0 : 0x80;
        const Byte high = lead == 0xED ? 0x9F : 0xBF;
        if (!InRange(text[1], low, high) || !InRange(text[2], 0x80, 0xBF)) return 0;
        codePoint = (lead & 0x0Fu) << 12 | (text[1] & 0x3Fu) << 6 | (text[2] & 0x3Fu);
        return 3;
    }
    if (InRange(lead, 0xF0, 0xF4)) {
        // After F0 a second byte below 90 would give a value under U+10000; after F4 one above 8F
        // would pass U+10FFFF.
        const Byte low = lead == 0xF0 ? 0x90 : 0x80;
        const Byte high = lead == 0xF4 ? 0x8F : 0xBF;
        if (!InRange(text[1], low, high) || !InRange(text[2], 0x80, 0xBF) || !InRange(text[3], 0x80, 0xBF)) {
            return 0;
        }
        codePoint = (lead & 0x07u) << 18 | (text[1] & 0x3Fu) << 12 | (text[2] & 0x3Fu) << 6 | (text[3] & 0x3Fu);
        return 4;
    }
    return 0;
}

bool IsXmlSpecial(Byte c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; }

// The sixteen marks that URLs keep in modes 0 and 1.
bool IsUrlMark(Byte c) {
    switch (c) {
        case '!': case '#': case '$': case '&': case '\'': case '(': case ')': case '*':
        case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            return true;
        default:
            return false;
    }
}

// These bytes end a plain run in MarkupToHtml. A new markup character must be added here too, or
// runs would swallow it before its branch is reached.
bool IsMarkupByte(Byte c) { return c == '\n' || c == '*' || c == '\\' || c == '`'; }

// Values on the stack of open constructs. kPlain lies at the bottom and is never popped, since a
// pop needs one of the others on top.
enum MarkupConstruct { kPlain = 0, kCode = 1, kEmphasis = 2, kStrong = 3 };

const char kSwatchFormat[] =
    " <svg width='0.8em' height='0.8em' viewBox='0 0 10 10'><rect x='0.5' y='0.5' width='9' height='9' "
    "stroke='#000' stroke-width='0.5' fill='%hs'/></svg> ";

// The first ")" at or after `from` that does not directly follow "(", or npos.
// Remembers its last answer so that many "rgb(" in one text cost one pass.
class CCloseFinder {
public:
    // Holds a reference, so the text must outlive the finder and stay unchanged.
    explicit CCloseFinder(const UtfString& text) : m_text(text) {}

    std::size_t Find(std::size_t from) {
        // No match lies between m_from and m_found, so the old answer serves any start in that
        // range, and npos serves every later start. After a search from 10 that found 40, a start
        // at 25 is answered at once and 41 scans again.
        if (m_searched && from >= m_from && (m_found == UtfString::npos || from <= m_found)) return m_found;
        m_searched = true;
        m_from = from;
        m_found = UtfString::npos;
        for (std::size_t i = from; i < m_text.size(); ++i) {
            // Skipping a ")" right after "(" passes over empty brackets: "rgb(var())" ends at its
            // last character.
            if (m_text[i] == ')' && (i == 0 || m_text[i - 1] != '(')) {
                m_found = i;
                break;
            }
        }
        return m_found;
    }

private:
    const UtfString& m_text;
    bool m_searched = false;
    std::size_t m_from = 0;
    std::size_t m_found = UtfString::npos;
};

}  // namespace

UtfString XmlEscape(const char* text, int mode) {
    UtfString out;
    if (!text) return out;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    const bool utf8 = mode == kXmlEscapeUtf8;
    out.reserve(std::strlen(text));
    while (*p) {
        // Copy the run of bytes that need nothing in one step.
        const Byte* run = p;
        // In mode 1 bytes from 0x7F up belong to the run, so the decoding branch below is reached
        // only in ASCII output.
        while (*p && ((*p >= 0x20 && *p < 0x7F && !IsXmlSpecial(*p)) || *p == '\t' || *p == '\n' || *p == '\r' ||
                      (utf8 && *p >= 0x7F))) {
            ++p;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        const Byte c = *p;
        if (c == 0) break;
        if (IsXmlSpecial(c)) {
            AppendReference(out, c);
            ++p;
        } else if (c < 0x20 || c == 0x7F) {
            ++p;
        } else {
            // ASCII-only output: a character outside ASCII survives as its
            // reference; ill-formed bytes and noncharacters are dropped.
            std::uint32_t codePoint = 0;
            const int length = DecodeUtf8(p, codePoint);
            if (length == 0) {
                // Dropping a single byte lets decoding resume at the next one: C3 41 loses C3 and
                // keeps "A".
                ++p;
            } else {
                // The mask catches the last two code points of every plane, such as U+FFFE and
                // U+1FFFF.
                if ((codePoint & 0xFFFE) != 0xFFFE) AppendReference(out, codePoint);
                p += length;
            }
        }
    }
    MakeValidUtf8(out);
    return out;
}

UtfString XmlEscapeUtf8(const char* text) { return XmlEscape(text, kXmlEscapeUtf8); }

UtfString HtmlEscape(const char* text) {
    UtfString out;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    out.reserve(std::strlen(text));
    for (; *p; ++p) {
        const Byte c = *p;
        switch (c) {
            case '"': AppendText(out, "&quot;"); break;
            case '&': AppendText(out, "&amp;"); break;
            case '\'': AppendText(out, "&apos;"); break;
            case '<': AppendText(out, "&lt;"); break;
            case '>': AppendText(out, "&gt;"); break;
            case '\t': case '\n': case '\r': out.push_back(c); break;
            default:
                // The byte is unsigned, so bytes of multi-byte characters compare above 0x20 and
                // are kept; as signed chars they would be negative and dropped.
                if (c >= 0x20) out.push_back(c);
                break;
        }
    }
    MakeValidUtf8(out);
    return out;
}

UtfString MarkupToHtml(const UtfString& text, unsigned flags) {
    // Stars, backslashes and backticks pass through escaping unchanged, so the markup can still be
    // read. Text after an embedded zero byte is lost here.
    const UtfString escaped = XmlEscape(reinterpret_cast<const char*>(text.c_str()), kXmlEscapeUtf8);
    const std::size_t size = escaped.size();
    // Answers 0 past the end, so looking ahead needs no bounds checks.
    auto at = [&](std::size_t k) -> Byte { return k < size ? escaped[k] : 0; };

    UtfString out;
    out.reserve(size + size / 8);
    std::vector<int> stack{kPlain};
    CCloseFinder closeFinder(escaped);

    std::size_t i = 0;
    while (i < size) {
        const Byte c = escaped[i];
        const Byte b1 = at(i + 1);
        const int top = stack.back();
        if (c == '\n') {
            // Tested at each line feed, so three in a row give two pairs of breaks.
            if (b1 == '\n' && (flags & kMarkupParagraphBreaks)) AppendText(out, "<br/><br/>");
            out.push_back(c);
            ++i;
        } else if (c == '*' && top == kCode) {
            out.push_back(c);
            ++i;
        } else if (c == '*' && b1 == '*') {
            // Two stars are tested before one, or "**" would be read as two emphasis marks.
            if (top == kStrong) {
                AppendText(out, "</strong>");
                stack.pop_back();
                i += 2;
            } else if (at(i + 2) == ' ') {
                // Only the first star is copied; the next round judges the second by itself. In "2
                // ** 3" both stay as text.
                out.push_back(c);
                ++i;
            } else {
                AppendText(out, "<strong>");
                stack.push_back(kStrong);
                i += 2;
            }
        } else if (c == '*') {
            if (top == kEmphasis) {
                AppendText(out, "</em>");
                stack.pop_back();
            } else if (b1 == ' ') {
                // A star before a space cannot open emphasis, so "2 * 3" is unchanged, though it
                // can close emphasis already open.
                out.push_back(c);
            } else {
                AppendText(out, "<em>");
                stack.push_back(kEmphasis);
            }
            ++i;
        } else if (c == '\\') {
            if (top == kCode) {
                out.push_back(c);
                ++i;
            } else {
                // The next byte is copied without being read as markup, so "\*" gives "*". A
                // backslash at the very end vanishes.
                if (i + 1 < size) out.push_back(b1);
                i += 2;
            }
        } else if (c == '`') {
            if (top == kCode) {
                AppendText(out, "</code>");
                stack.pop_back();
            } else {
                AppendText(out, "<code>");
                stack.push_back(kCode);
            }
            ++i;
        } else if (top == kCode && c == 'r') {
            if (b1 == 'g' && at(i + 2) == 'b' && at(i + 3) == '(') {
                // The swatch goes before the colour; only the "r" is consumed here, and the rest
                // of the colour is copied by the following rounds.
                const std::size_t close = closeFinder.Find(i);
                if (close != UtfString::npos) {
                    // The colour text is escaped already, so it cannot leave the attribute.
                    const UtfString colour = escaped.substr(i, close - i + 1);
                    out += FormatUtfString(kSwatchFormat, reinterpret_cast<const char*>(colour.c_str()));
                }
            }
            out.push_back(c);
            ++i;
        } else {
            // Copy the run up to the next byte that may mean something.
            std::size_t end = i + 1;
            while (end < size && !IsMarkupByte(escaped[end]) && !(top == kCode && escaped[end] == 'r')) ++end;
            out.append(escaped, i, end - i);
            i = end;
        }
    }
    // Anything still open leaves more than kPlain on the stack. "**a" then comes back as "**a", or
    // as "<strong>a" when the caller keeps unbalanced markup.
    if (!(flags & kMarkupKeepUnbalanced) && stack.size() != 1) return escaped;
    MakeValidUtf8(out);
    return out;
}

UtfString UrlEncode(const char* text, int mode, bool* keptEscape) {
    if (keptEscape) *keptEscape = false;
    UtfString out;
    if (!text) return out;
    const Byte* p = reinterpret_cast<const Byte*>(text);
    out.reserve(std::strlen(text));
    for (; *p; ++p) {
        const Byte c = *p;
        if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else if (IsUrlMark(c)) {
            if (mode == 2) {
                // Inside a query component a mark such as "&" would end the value, so it becomes
                // "%26".
                AppendPercentEscape(out, c);
            } else {
                out.push_back(c);
            }
        } else if (c == '%' && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
            // The two digits follow as ordinary characters and are copied.
            out.push_back(c);
            if (keptEscape) *keptEscape = true;
        } else if (c == ' ') {
            AppendPercentEscape(out, c);
        } else if (mode == 1) {
            // Also keeps a "%" that starts no escape and bytes outside ASCII.
            out.push_back(c);
        } else {
            // Works byte by byte, so C3 A9 becomes "%c3%a9"; a "%" without two hex digits becomes
            // "%25".
            AppendPercentEscape(out, c);
        }
    }
    MakeValidUtf8(out);
    return out;
}

void FixUrlSlashes(char* text) {
    constexpr char kPathSeparator = '/';
    if (!text) return;
    for (char* p = text; *p && *p != '?'; ++p) {
        if (*p == kPathSeparator) *p = '/';
    }
}

UtfString UrlToHtml(const char* url, int scheme) {
    const char* text = url ? url : "";
    CUrlParser parsed(text, nullptr, CUrlParser::UrlModePlain);
    // A bare path has no scheme, so the plain parse is replaced by one that takes the text as a
    // file path.
    if (scheme == 2 && text[0] == '/') parsed = CUrlParser::FromLocalPathChars(text);
    if (parsed.m_errorState == CUrlParser::UrlNoBase) return HtmlEscape(text);
    return HtmlEscape(parsed.m_href.c_str());
}
