// The scanner's own state: text collection, character references and
// locations. The rules themselves are in HtmlScanner.l.
#include "Crawl/HtmlLexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "Crawl/PageHeaders.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"

namespace {

// U+00A1 to U+00BF in order.
constexpr std::array<std::string_view, 31> kSymbolNames = {
    "iexcl", "cent",  "pound",  "curren", "yen",  "brvbar", "sect",   "uml",
    "copy",  "ordf",  "laquo",  "not",    "shy",  "reg",    "macr",   "deg",
    "plusmn", "sup2", "sup3",   "acute",  "micro", "para",  "middot", "cedil",
    "sup1",  "ordm",  "raquo",  "frac14", "frac12", "frac34", "iquest"};

// U+00C0 to U+00DE without U+00D7 (lower case: U+00E0 to U+00FE without
// U+00F7).
constexpr std::array<std::string_view, 30> kLetterNames = {
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "oslash",
    "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn"};

}  // namespace

// The page pointer is borrowed: the destructor frees nothing behind it. Letter references and the
// two reports call through it during the scan, so the page must stay alive until scanning ends.
CHtmlScanner::CHtmlScanner(std::istream* input, CHtmlScanPage* page)
    : HtmlFlexLexer(input, nullptr), m_page(page) {}

CHtmlScanner::~CHtmlScanner() = default;

// Flex's stock handler prints the message and ends the process. Throwing lets the caller of the
// parse go on, but a handler must catch const char*, as this is no std::exception.
void CHtmlScanner::LexerError(const char* message) {
    throw message;
}

// ---- Text collection -----------------------------------------------------------

void CHtmlScanner::BeginText(const char* start, std::size_t length) {
    ++m_textDepth;
    // A nested collection gets a string too. The new string has not been handed out, so the flag
    // is cleared and appends may write to it directly.
    m_texts.emplace_back();
    m_lastHandedOut = false;
    if (start && m_textDepth == 1)
        m_texts.back().append(start, length);
}

std::string& CHtmlScanner::LastTextForAppend() {
    if (m_lastHandedOut) {
        // The copy starts with the bytes handed out so far. push_back on a deque keeps references
        // to existing elements valid, so back() can be its own source and pointers given out
        // earlier still reach their text.
        m_texts.push_back(m_texts.back());
        m_lastHandedOut = false;
    }
    return m_texts.back();
}

void CHtmlScanner::AppendText(const char* bytes, std::size_t length) {
    if (m_textDepth == 1 && !m_texts.empty() && length > 0)
        LastTextForAppend().append(bytes, length);
}

const char* CHtmlScanner::EndText(const char* closing, std::size_t length) {
    // The closing bytes must go in before the depth drops, because only depth 1 marks the
    // outermost collection as open.
    if (closing && m_textDepth == 1 && !m_texts.empty())
        LastTextForAppend().append(closing, length);
    --m_textDepth;
    if (m_texts.empty())
        return "";
    m_lastHandedOut = true;
    return m_texts.back().c_str();
}

const char* CHtmlScanner::KeepValue(const char* bytes, std::size_t length) {
    constexpr std::size_t kBlockSize = 16384;
    // The extra byte is the terminator. Both counters start at 0, so the first call allocates too.
    // A value of 20000 bytes gets a block of 20001 and fills it, so the next call opens another.
    // The rest of an earlier block is given up, since copies go to the last block.
    if (m_valueBlockUsed + length + 1 > m_valueBlockSize) {
        m_valueBlockSize = std::max(kBlockSize, length + 1);
        m_valueBlocks.push_back(std::make_unique<char[]>(m_valueBlockSize));
        m_valueBlockUsed = 0;
    }
    char* copy = m_valueBlocks.back().get() + m_valueBlockUsed;
    std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    m_valueBlockUsed += length + 1;
    return copy;
}

// ---- Character references ------------------------------------------------------

void CHtmlScanner::AppendCodePoint(std::uint32_t codePoint) {
    // Zero would only make an empty string, as chars is zero-terminated.
    if (m_textDepth != 1 || codePoint == 0)
        return;
    const wchar_t chars[2] = {static_cast<wchar_t>(codePoint), 0};
    const UtfString utf = WCharsToUtf(chars);
    AppendText(reinterpret_cast<const char*>(utf.data()), utf.size());
}

void CHtmlScanner::AppendNumericReference(const char* match, std::size_t length) {
    if (m_textDepth != 1)
        return;
    // match: "&#" digits [";"] or "&#x" hex digits ";".
    const char* digits = match + 2;
    const char* end = match + length;
    int base = 10;
    // from_chars accepts no x prefix, so it is stepped over here. "&#x41;" leaves the digits 41 in
    // base 16, which is 65, the same character as "&#65;".
    if (digits < end && (*digits == 'x' || *digits == 'X')) {
        base = 16;
        ++digits;
    }
    if (end > digits && end[-1] == ';')
        --end;
    long value = 0;
    // An empty run of digits gives an error code as well and adds nothing.
    const auto result = std::from_chars(digits, end, value, base);
    // Past the code space (or past a long) there is no character to give.
    if (result.ec != std::errc() || value <= 0 || value > 0x10FFFF)
        return;
    // Numeric references to 0x80-0x9F mean Windows-1252 characters.
    AppendCodePoint(Windows1252C1ToUnicode(static_cast<std::uint32_t>(value)));
}

void CHtmlScanner::AppendNamedReference(const char* name, std::size_t length) {
    if (m_textDepth != 1 || length == 0)
        return;
    // Names match in either case, so "&LT;" works like "&lt;". The name as written is still needed
    // below for the case of a letter.
    const std::string lower = LowerAsciiCopy(std::string(name, length));
    if (lower == "lt")
        return AppendCodePoint('<');
    if (lower == "gt")
        return AppendCodePoint('>');
    if (lower == "amp")
        return AppendCodePoint('&');
    if (lower == "quot")
        return AppendCodePoint('"');
    // This gives a plain space, not U+00A0.
    if (lower == "nbsp")
        return AppendCodePoint(' ');
    if (lower == "times")
        return AppendCodePoint(0xD7);
    if (lower == "divide")
        return AppendCodePoint(0xF7);
    for (std::size_t i = 0; i < kSymbolNames.size(); ++i) {
        // The index gives the code point: "copy" is at index 8, so 0xA1 + 8 = 0xA9.
        if (lower == kSymbolNames[i])
            return AppendCodePoint(static_cast<std::uint32_t>(0xA1 + i));
    }

    // Letters: the case of the first letter as written picks the letter's case.
    const bool upper = name[0] >= 'A' && name[0] <= 'Z';
    // Zero stands for a name found in no table; such a reference adds nothing to the text.
    std::uint32_t letter = 0;
    // These two do not fit the table's step of 0x20 between cases: szlig gives 0xDF either way,
    // and capital yuml is 0x178 while the small one is 0xFF.
    if (lower == "szlig") {
        letter = 0xDF;
    } else if (lower == "yuml") {
        letter = upper ? 0x178 : 0xFF;
    } else {
        for (std::size_t i = 0; i < kLetterNames.size(); ++i) {
            if (lower == kLetterNames[i]) {
                // From index 23 on, the extra 1 steps over 0xD7: oslash gives 0xC0 + 23 + 1 =
                // 0xD8, then 0xF8 in lower case. ouml at index 22 needs no step and gives 0xD6.
                letter = static_cast<std::uint32_t>(0xC0 + i + (i >= 23 ? 1 : 0));
                if (!upper)
                    letter += 0x20;
                break;
            }
        }
    }
    if (letter == 0)
        return;
    // Letters go in the page's own encoding, like the text around them. A page
    // whose encoding is not known yet has its text read as UTF-8 when it is
    // valid, so the letter is written that way.
    const NarrowString label = m_page ? m_page->GetCharsetLabel() : NarrowString();
    if (label.empty())
        return AppendCodePoint(letter);
    const wchar_t chars[2] = {static_cast<wchar_t>(letter), 0};
    const NarrowString bytes = WideToCharset(chars, label.c_str());
    AppendText(bytes.data(), bytes.size());
}

// ---- Locations ------------------------------------------------------------------

void CHtmlScanner::AdvanceEnd(const char* bytes, std::size_t length) {
    // A CR breaks the line at once, and an LF straight after it only clears the flag. From 1:1,
    // "a\r\nb" goes to 1:2, 2:1, 2:1 and 2:2. The flag outlives the call, so a pair split between
    // two tokens still counts as one break.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (!m_endAfterCr) {
                ++m_endLine;
                m_endColumn = 1;
            }
            m_endAfterCr = false;
        } else if (c == '\r') {
            ++m_endLine;
            m_endColumn = 1;
            m_endAfterCr = true;
        } else {
            ++m_endColumn;
            m_endAfterCr = false;
        }
    }
}

void CHtmlScanner::StoreLocation(CHtmlLocation* location) const {
    if (!location)
        return;
    location->begin.line = m_beginLine;
    location->begin.column = m_beginColumn;
    location->end.line = m_endLine;
    location->end.column = m_endColumn;
}

void CHtmlScanner::StepLocation(const char* match, std::size_t length, CHtmlLocation* location) {
    // A token begins where the one before it ended. The CR flag is saved with that place so that
    // KeepLocation can return to it.
    m_beginLine = m_endLine;
    m_beginColumn = m_endColumn;
    m_beginAfterCr = m_endAfterCr;
    AdvanceEnd(match, length);
    StoreLocation(location);
}

void CHtmlScanner::KeepLocation(const char* match, std::size_t length, CHtmlLocation* location) {
    // Counts again from the token's begin with the shorter match, since the column before a line
    // break cannot be found by stepping back. Without the restored CR flag, an LF that opens the
    // token after a CR would count as a second break.
    m_endLine = m_beginLine;
    m_endColumn = m_beginColumn;
    m_endAfterCr = m_beginAfterCr;
    AdvanceEnd(match, length);
    StoreLocation(location);
}

void CHtmlScanner::EndOfInputLocation(CHtmlLocation* location) const {
    if (!location)
        return;
    // The end of input has no bytes, so both ends are the place after the last counted byte.
    location->begin.line = location->end.line = m_endLine;
    location->begin.column = location->end.column = m_endColumn;
}

// ---- Page side ------------------------------------------------------------------

void CHtmlScanner::ReportBomCharset() {
    // The scanner only offers the label. Letter references ask the page for its charset each time,
    // so a label the page accepts here also decides how later letters are encoded.
    if (m_page)
        m_page->SetCharset("UTF-8", kCharsetPriorityBom);
}

void CHtmlScanner::ReportXmlMarkup() {
    if (m_page)
        m_page->SetXmlMarkup();
}
