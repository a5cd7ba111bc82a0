/*
 * Reads an HTML page and lists the parse errors a tokenizer meets, without building tokens or a
 * tree. Scan makes a CScanner whose Run calls Step until the input ends; Step switches on m_state,
 * looks at the character at m_i and either moves past it or hands it to another state. Finished
 * tags go through EmitTag, which picks the next text state and tracks SVG and MathML depth, so
 * that the text after the tag is read by the right rules. A second pass over the raw bytes adds
 * control, surrogate and noncharacter errors, merged in by offset. IdOf and MessageOf turn a
 * recorded error into an id and a sentence.
 */
#include "Html/Html5TokenizerErrors.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "Foundation/AsciiCase.h"
#include "Html/Html5EntityNames.h"
#include "Html/TagAttributeNames.h"

namespace {

using Html5TokenizerErrors::TokenError;

// At gives this past the end of the text. IsAlpha, IsDigit, IsHexDigit and IsWhite are false for
// it, so loops such as those in CharacterReference stop at the end without a bounds check of their
// own.
constexpr int kEof = -1;

bool IsAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsAlnum(int c) {
    return IsAlpha(c) || IsDigit(c);
}
// Carriage return is absent because At already turns it into a line feed. ScanInputStream works on
// raw bytes and so tests for it separately.
bool IsWhite(int c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
char Lower(int c) {
    return static_cast<char>(LowerAsciiChar(c));
}
// The mask catches the last two code points of a plane: 0x1FFFE and 0x1FFFF both give 0xFFFE under
// it. U+FDD0 to U+FDEF is a block of its own and needs the range test.
bool IsNoncharacter(std::uint32_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}
// Tab, line feed and form feed count as controls here too, so callers that accept them must also
// ask IsWhite.
bool IsControl(std::uint32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return name == n; });
}

// HTML start tags that end SVG or MathML content.
bool BreaksOutOfForeign(std::string_view name) {
    // "font" is left out on purpose of this name-only test: it ends foreign content just when it
    // has a color, face or size attribute, which EmitTag checks.
    return IsOneOf(name, {"b",  "big", "blockquote", "body", "br",      "center", "code",  "dd",     "div",   "dl",
                          "dt", "em",  "embed",      "h1",   "h2",      "h3",     "h4",    "h5",     "h6",    "head",
                          "hr", "i",   "img",        "li",   "listing", "menu",   "meta",  "nobr",   "ol",    "p",
                          "pre", "ruby", "s",        "small", "span",   "strong", "strike", "sub",   "sup",   "table",
                          "tt", "u",   "ul",         "var"});
}

// States of the switch in Step. Several states can share one case body, which then compares
// m_state to tell them apart. A new state needs a case of its own: the switch has no default, so a
// state without one would leave m_i and m_state as they are and Run would loop forever.
enum class St {
    Data, Rcdata, Rawtext, Script, Plaintext, TagOpen, EndTagOpen, TagName,
    TextLt, TextEndOpen, TextEndName,  // RCDATA, RAWTEXT and script data end tags share these
    ScEscStart, ScEscStartDash, ScEsc, ScEscDash, ScEscDashDash, ScEscLt, ScDblEscStart, ScDbl, ScDblDash,
    ScDblDashDash, ScDblLt, ScDblEscEnd,
    BeforeAttrName, AttrName, AfterAttrName, BeforeAttrValue, AttrValueDq, AttrValueSq, AttrValueUq,
    AfterAttrValueQ, SelfClosing, BogusComment, MarkupDecl,
    CommentStart, CommentStartDash, Comment, CommentLt, CommentLtBang, CommentLtBangDash, CommentLtBangDashDash,
    CommentEndDash, CommentEnd, CommentEndBang,
    Doctype, BeforeDoctypeName, DoctypeName, AfterDoctypeName, AfterPublicKw, BeforePublicId, PublicIdDq,
    PublicIdSq, AfterPublicId, BetweenIds, AfterSystemKw, BeforeSystemId, SystemIdDq, SystemIdSq, AfterSystemId,
    BogusDoctype, Cdata, CdataBracket, CdataEnd,
};

// Good for one scan: Run moves the error list out and leaves m_done set. The text is held as a
// view, so the caller's buffer must outlive the scanner.
class CScanner {
public:
    CScanner(std::string_view text, std::size_t limit) : m_text(text), m_limit(limit) {}
    std::vector<TokenError> Run();

private:
    int At(std::size_t i) const {
        // Reading past the end is allowed and gives kEof, which lets callers look one character
        // ahead without checking first.
        if (i >= m_text.size()) return kEof;
        const char c = m_text[i];
        // The cast matters where char is signed: a byte 0xFF would otherwise come out as -1 and be
        // taken for kEof. A CR LF pair reads as two line feeds, which keeps offsets equal to byte
        // positions.
        return c == '\r' ? '\n' : static_cast<unsigned char>(c);
    }
    void Error(const char* code, std::size_t offset, std::string subject = std::string()) {
        // Once the limit is reached, further errors are dropped silently while the scan goes on.
        // Code that touches m_errors.back() after a call must therefore check that the entry was
        // really added.
        if (m_errors.size() < m_limit) m_errors.push_back(TokenError{code, offset, std::move(subject)});
    }
    bool Ahead(std::string_view word, bool noCase) const;
    void ScanInputStream();
    std::size_t CharacterReference(std::size_t amp, bool inAttribute);
    // Clears what the previous tag left behind. m_lastStartTag is kept, since the end tag being
    // started may have to match it.
    void StartTag(bool end) {
        m_endTag = end;
        m_name.clear();
        m_attributes.Clear();
        m_attribute.clear();
        m_selfClosing = false;
    }
    void EndAttributeName(std::size_t at);
    void EmitTag(std::size_t at);
    // Raw text ends just at an end tag named like the last start tag emitted: after <title>,
    // "</b>" is text and "</title>" is a tag. Both names are lowercased as they are read, so case
    // plays no part.
    bool AppropriateEndTag() const { return m_name == m_lastStartTag; }
    void Step();
    // Moves over plain characters up to the next of stops (NUL always stops).
    void SkipTo(std::string_view stops) {
        // Step calls this after seeing that the current character is neither NUL nor a stop, so at
        // least one byte is passed and the scan advances.
        while (m_i < m_text.size()) {
            const char c = m_text[m_i];
            if (c == '\0' || stops.find(c) != std::string_view::npos) return;
            ++m_i;
        }
    }

    std::string_view m_text;
    // Shared by the tokenizer pass and the byte pass, as both add through Error.
    std::size_t m_limit;
    std::vector<TokenError> m_errors;
    // Stays within 0 to m_text.size(), because no state steps past kEof. Ahead relies on that for
    // its subtraction.
    std::size_t m_i = 0;
    St m_state = St::Data;
    St m_textState = St::Data;  // the text state an end tag in raw text returns to
    bool m_done = false;
    bool m_endTag = false;
    bool m_selfClosing = false;
    // Lowercased name of the tag being read. It keeps its value after the tag ends, until StartTag
    // clears it.
    std::string m_name;
    std::string m_attribute;
    // Offset of the first character of the current name, kept because a duplicate is noticed only
    // once the whole name has been read.
    std::size_t m_attributeStart = 0;
    // Size of m_errors when the current attribute name began. Entries from this index on were
    // found inside that name, and EndAttributeName fills in their subject.
    std::size_t m_nameErrors = 0;
    // Offset where the current unquoted value began, set in BeforeAttrValue and compared in
    // AttrValueUq to set atValueStart.
    std::size_t m_valueStart = 0;  // errors of the attribute name being read, waiting for its full name
    CTagAttributeNames m_attributes;
    std::string m_lastStartTag;
    // Letters gathered in ScDblEscStart and ScDblEscEnd, lowercased and compared with "script"
    // there.
    std::string m_buffer;
    // Open svg and math elements, counted together; 0 means HTML content. It decides whether
    // "<![CDATA[" opens a real section and whether names like "title" or "style" switch to raw
    // text.
    int m_foreignDepth = 0;
};

bool CScanner::Ahead(std::string_view word, bool noCase) const {
    // Both sizes are unsigned; the subtraction cannot wrap because m_i does not go beyond the end
    // of the text.
    if (m_text.size() - m_i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char c = m_text[m_i + k];
        // With noCase only the page's character is lowered, so word itself must be given in
        // lowercase.
        if (noCase ? Lower(c) != word[k] : c != word[k]) return false;
    }
    return true;
}

// Controls and noncharacters are errors wherever they stand.
void CScanner::ScanInputStream() {
    const auto* p = reinterpret_cast<const unsigned char*>(m_text.data());
    const std::size_t n = m_text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        // Printable ASCII is passed at once; the decoding below is needed only for controls, DEL
        // and bytes from 0x80 up.
        if (b >= 0x20 && b < 0x7F) {
            ++i;
            continue;
        }
        std::uint32_t c = b;
        std::size_t length = 1;
        // The lead byte tells the length of the UTF-8 sequence and supplies the top bits. EF BF BE
        // starts as 0x0F, becomes 0x3FF and then 0xFFFE, a noncharacter.
        if (b >= 0xF0) {
            length = 4;
            c = b & 0x07;
        } else if (b >= 0xE0) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xC0) {
            length = 2;
            c = b & 0x1F;
        }
        // A sequence cut off by the end of the text is decoded from the bytes present; the i + k
        // test keeps the read inside the buffer.
        for (std::size_t k = 1; k < length && i + k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        // NUL is passed over here because the states report it themselves, with rules that depend
        // on where it stands. Carriage return is an ordinary line ending.
        if (c != 0 && IsControl(c) && !IsWhite(static_cast<int>(c)) && c != '\r') {
            Error("control-character-in-input-stream", i);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            Error("surrogate-in-input-stream", i);
        } else if (IsNoncharacter(c) && c >= 0xFDD0) {
            Error("noncharacter-in-input-stream", i);
        }
        i += length;
    }
}

// Takes the offset of an "&", reports what is wrong with the reference and returns where scanning
// resumes. The result is at least amp + 1, so the caller gets past the ampersand even when no
// reference follows.
std::size_t CScanner::CharacterReference(std::size_t amp, bool inAttribute) {
    std::size_t i = amp + 1;
    const int c = At(i);
    if (IsAlnum(c)) {
        const std::size_t match = Html5EntityNames::LongestMatch(m_text.substr(i));
        if (match > 0) {
            const std::string_view name = m_text.substr(i, match);
            const int next = At(i + match);
            if (name.back() != ';') {
                // In an attribute, a name without ";" followed by "=" or an alphanumeric is plain
                // text, which lets query strings through. If "copy" is the match in
                // href="?a=1&copy=2", nothing is reported, while the same characters in page text
                // give an error.
                if (inAttribute && (next == '=' || IsAlnum(next))) return i + match;
                Error("missing-semicolon-after-character-reference", i + match, std::string(name));
            }
            return i + match;
        }
        while (IsAlnum(At(i))) ++i;
        // A word that is no known name is an error only if ";" follows: "&foo;" is reported with
        // subject "foo", and "AT&T" is not. The ";" stays unread and is scanned as ordinary text.
        if (At(i) == ';') Error("unknown-named-character-reference", i, std::string(m_text.substr(amp + 1, i - amp - 1)));
        return i;
    }
    // A lone "&", as in "a & b", is no error; scanning goes on with the character behind it.
    if (c != '#') return i;
    ++i;
    const bool hex = At(i) == 'x' || At(i) == 'X';
    if (hex) ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    while (hex ? IsHexDigit(At(i)) : IsDigit(At(i))) {
        const int d = At(i);
        const std::uint32_t digit = IsDigit(d) ? d - '0' : (Lower(d) - 'a' + 10);
        // The cap keeps long digit runs from overflowing: the largest intermediate value is
        // 0x110000 * 16 + 15, which fits in 32 bits. Since 0x110000 is itself out of range, a
        // capped value still fails the test against 0x10FFFF. For "&#x41;" the value goes from 4
        // to 4 * 16 + 1 = 65.
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
        ++i;
    }
    // Taken before the semicolon is read, so it runs from "&" to the last digit, as in "&#x41".
    // Subjects of named references have no "&".
    const std::string subject(m_text.substr(amp, i - amp));
    if (i == digits) {
        Error("absence-of-digits-in-numeric-character-reference", i, subject);
        // Goes back to just after "&", so that "#" and a possible "x" are scanned again as
        // ordinary characters.
        return amp + 1;
    }
    if (At(i) == ';') {
        ++i;
    } else {
        Error("missing-semicolon-after-character-reference", i, subject);
    }
    // One reference can yield two errors: "&#0" without ";" is reported for the missing semicolon
    // and again for the null value, both at the offset after the digit. With the ";" present, the
    // value error stands after it.
    if (value == 0) {
        Error("null-character-reference", i, subject);
    } else if (value > 0x10FFFF) {
        Error("character-reference-outside-unicode-range", i, subject);
    } else if (value >= 0xD800 && value <= 0xDFFF) {
        Error("surrogate-character-reference", i, subject);
    } else if (IsNoncharacter(value)) {
        Error("noncharacter-character-reference", i, subject);
    } else if (value == 0x0D || (IsControl(value) && !IsWhite(static_cast<int>(value)))) {
        Error("control-character-reference", i, subject);
    }
    return i;
}

void CScanner::EndAttributeName(std::size_t /*at*/) {
    // These errors were recorded in the middle of the name, with just the part read so far. In a"b
    // the entry first has subject a and now gets a"b. Other errors in the same span, such as a
    // NUL, keep their own subject.
    for (std::size_t k = m_nameErrors; k < m_errors.size(); ++k) {
        if (std::string_view(m_errors[k].code) == "unexpected-character-in-attribute-name") m_errors[k].subject = m_attribute;
    }
    // Reported where the repeated name starts.
    if (!m_attributes.Add(m_attribute)) Error("duplicate-attribute", m_attributeStart, m_attribute);
}

// Called at the ">" of a tag. It sets m_state itself, so callers then advance m_i by hand; going
// through next would overwrite the state chosen here.
void CScanner::EmitTag(std::size_t at) {
    if (m_endTag) {
        if (!m_attributes.Empty()) Error("end-tag-with-attributes", at, m_name);
        if (m_selfClosing) Error("end-tag-with-trailing-solidus", at, m_name);
        // The test against 0 keeps a stray "</svg>" from driving the depth below zero.
        if (m_foreignDepth > 0 && (m_name == "svg" || m_name == "math")) --m_foreignDepth;
        m_state = St::Data;
        return;
    }
    // Recorded before the foreign-content return below, so that it names the latest start tag in
    // SVG and MathML too.
    m_lastStartTag = m_name;
    m_state = St::Data;
    if (m_foreignDepth > 0) {
        // Inside SVG or MathML, a start tag that does not break out leaves the state at Data, so
        // an SVG "title", "style" or "script" is scanned as normal markup rather than raw text.
        if (!BreaksOutOfForeign(m_name) &&
            !(m_name == "font" && (m_attributes.Contains("color") || m_attributes.Contains("face") ||
                                   m_attributes.Contains("size")))) {
            // A self-closed "<svg/>" has no content, so it must not raise the depth; no end tag
            // would lower it again.
            if ((m_name == "svg" || m_name == "math") && !m_selfClosing) ++m_foreignDepth;
            return;
        }
        // A breakout tag leaves all nested foreign elements at once: after "<svg><svg><div>" the
        // depth goes from 2 to 0, and "div" is then handled as HTML.
        m_foreignDepth = 0;
    }
    if (m_name == "svg" || m_name == "math") {
        if (!m_selfClosing) ++m_foreignDepth;
    } else if (m_name == "title" || m_name == "textarea") {
        m_state = St::Rcdata;
    } else if (IsOneOf(m_name, {"style", "xmp", "iframe", "noembed", "noframes"})) {
        m_state = St::Rawtext;
    } else if (m_name == "script") {
        m_state = St::Script;
    } else if (m_name == "plaintext") {
        m_state = St::Plaintext;
    }
    // Remembered for TextLt, TextEndOpen and TextEndName, which return here when a "<" in raw text
    // turns out not to start the matching end tag.
    m_textState = m_state;
}

std::vector<TokenError> CScanner::Run() {
    while (!m_done) Step();
    // The input-stream errors come from their own pass; merge by place.
    const std::size_t tokenErrors = m_errors.size();
    // Appends behind the tokenizer's errors in the same list; tokenErrors marks the border between
    // the two runs for the merge.
    ScanInputStream();
    std::inplace_merge(m_errors.begin(), m_errors.begin() + static_cast<std::ptrdiff_t>(tokenErrors), m_errors.end(),
                       [](const TokenError& a, const TokenError& b) { return a.offset < b.offset; });
    if (m_errors.size() > m_limit) m_errors.resize(m_limit);
    return std::move(m_errors);
}

// Handles one character in the current state, or a longer run through SkipTo, Ahead or
// CharacterReference. A call that leaves m_i alone changes m_state or ends the scan, which is what
// lets Run finish.
void CScanner::Step() {
    const std::size_t i = m_i;
    const int c = At(i);
    // Consumes the character and changes state. Not for use at kEof, as m_i would pass the end.
    auto next = [&](St state) {
        m_state = state;
        ++m_i;
    };
    // Changes state without moving, so the new state sees the same character. Errors common to
    // several states can then be reported in one place.
    auto reconsume = [&](St state) { m_state = state; };
    // Ends the scan. A null code means that the input may end here without an error; otherwise the
    // subject is the last tag name read.
    auto eof = [&](const char* code) {
        if (code) Error(code, i, m_name);
        m_done = true;
    };
    switch (m_state) {
        case St::Data:
        case St::Rcdata:
            if (c != '<' && c != '&' && c != 0 && c != kEof) {
                SkipTo("<&");
                return;
            }
            if (c == kEof) return eof(nullptr);
            if (c == '&') {
                // RCDATA shares this branch with normal text because references are recognised in
                // both. The raw states below have no such branch, so "&" is plain text there.
                m_i = CharacterReference(i, false);
                return;
            }
            if (c == '<') return next(m_state == St::Data ? St::TagOpen : St::TextLt);
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::Rawtext:
        case St::Script:
        case St::Plaintext:
            if (c != '<' && c != 0 && c != kEof) {
                SkipTo("<");
                return;
            }
            if (c == kEof) return eof(nullptr);
            // Plaintext has no way out: "<" is passed like any other character until the input
            // ends.
            if (c == '<' && m_state != St::Plaintext) return next(St::TextLt);
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::TagOpen:
            if (c == '!') return next(St::MarkupDecl);
            if (c == '/') return next(St::EndTagOpen);
            if (IsAlpha(c)) {
                StartTag(false);
                return reconsume(St::TagName);
            }
            if (c == '?') {
                Error("unexpected-question-mark-instead-of-tag-name", i);
                return reconsume(St::BogusComment);
            }
            if (c == kEof) return eof("eof-before-tag-name");
            Error("invalid-first-character-of-tag-name", i);
            // The "<" becomes text and the character is read afresh, so in "<<p>" the second "<"
            // can still open a tag. The error stands at the character after the first "<".
            return reconsume(St::Data);
        case St::EndTagOpen:
            if (IsAlpha(c)) {
                StartTag(true);
                return reconsume(St::TagName);
            }
            if (c == '>') {
                Error("missing-end-tag-name", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-before-tag-name");
            Error("invalid-first-character-of-tag-name", i);
            // Unlike "<" before a bad character, "</" before one swallows everything up to the
            // next ">", as with "</ p>".
            return reconsume(St::BogusComment);
        case St::TagName:
            if (IsWhite(c)) return next(St::BeforeAttrName);
            if (c == '/') return next(St::SelfClosing);
            if (c == '>') {
                EmitTag(i);
                ++m_i;
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            if (c == 0) Error("unexpected-null-character", i);
            m_name += Lower(c);
            ++m_i;
            return;
        case St::TextLt:
            // "<" in RCDATA, RAWTEXT or script data.
            if (c == '/') {
                m_buffer.clear();
                return next(St::TextEndOpen);
            }
            // Only script data treats "<!" specially: "<!--" leads into the escaped states, where
            // a nested "<script>" can hide an end tag.
            if (m_textState == St::Script && c == '!') return next(St::ScEscStart);
            return reconsume(m_textState);
        case St::TextEndOpen:
            if (IsAlpha(c)) {
                StartTag(true);
                // Handed on unconsumed so that TextEndName collects the first letter as well.
                return reconsume(St::TextEndName);
            }
            return reconsume(m_textState);
        case St::TextEndName:
            if (IsAlpha(c)) {
                m_name += Lower(c);
                ++m_i;
                return;
            }
            if (AppropriateEndTag()) {
                if (IsWhite(c)) return next(St::BeforeAttrName);
                if (c == '/') return next(St::SelfClosing);
                if (c == '>') {
                    EmitTag(i);
                    ++m_i;
                    return;
                }
            }
            // No matching end tag after all. What was read counts as text, and no error is
            // recorded.
            return reconsume(m_textState);
        case St::ScEscStart:
            if (c == '-') return next(St::ScEscStartDash);
            return reconsume(St::Script);
        case St::ScEscStartDash:
            // Enters with two dashes already counted, so "<!-->" in a script closes at once and
            // returns to Script.
            if (c == '-') return next(St::ScEscDashDash);
            return reconsume(St::Script);
        case St::ScEsc:
        case St::ScEscDash:
        case St::ScEscDashDash:
            if (c == kEof) return eof("eof-in-script-html-comment-like-text");
            if (c == '-') return next(m_state == St::ScEsc ? St::ScEscDash : St::ScEscDashDash);
            if (c == '<') return next(St::ScEscLt);
            if (c == '>' && m_state == St::ScEscDashDash) {
                // ScEscLt may have set m_textState to ScEsc. Without this reset, a later "<" in
                // plain script data would fall back into the escaped state.
                m_textState = St::Script;
                return next(St::Script);
            }
            if (c == 0) Error("unexpected-null-character", i);
            // Any other character breaks the run of dashes, so "-->" has to be written without a
            // gap.
            return next(St::ScEsc);
        case St::ScEscLt:
            if (c == '/') {
                // A failed end tag inside "<!--" must return to the escaped text, not to plain
                // script data.
                m_textState = St::ScEsc;
                return next(St::TextEndOpen);
            }
            if (IsAlpha(c)) {
                m_buffer.clear();
                return reconsume(St::ScDblEscStart);
            }
            return reconsume(St::ScEsc);
        case St::ScDblEscStart:
        case St::ScDblEscEnd:
            if (IsWhite(c) || c == '/' || c == '>') {
                // In "<!--<script>x</script>--></script>" within a script, the inner "<script>"
                // leads to ScDbl and the first "</script>" only back to ScEsc. After "-->" the
                // state is Script again, and the last "</script>" ends the element. Any other word
                // leaves the state as it was: ScEsc from the start check, ScDbl from the end
                // check.
                const bool isScript = m_buffer == "script";
                if (m_state == St::ScDblEscStart) return next(isScript ? St::ScDbl : St::ScEsc);
                return next(isScript ? St::ScEsc : St::ScDbl);
            }
            if (IsAlpha(c)) {
                m_buffer += Lower(c);
                ++m_i;
                return;
            }
            return reconsume(m_state == St::ScDblEscStart ? St::ScEsc : St::ScDbl);
        case St::ScDbl:
        case St::ScDblDash:
        case St::ScDblDashDash:
            if (c == kEof) return eof("eof-in-script-html-comment-like-text");
            if (c == '-') return next(m_state == St::ScDbl ? St::ScDblDash : St::ScDblDashDash);
            if (c == '<') return next(St::ScDblLt);
            if (c == '>' && m_state == St::ScDblDashDash) {
                // Same reset as on leaving the single-escaped states: ScEscLt may have changed
                // m_textState earlier in this script.
                m_textState = St::Script;
                return next(St::Script);
            }
            if (c == 0) Error("unexpected-null-character", i);
            return next(St::ScDbl);
        case St::ScDblLt:
            if (c == '/') {
                m_buffer.clear();
                return next(St::ScDblEscEnd);
            }
            return reconsume(St::ScDbl);
        case St::BeforeAttrName:
            if (IsWhite(c)) return next(St::BeforeAttrName);
            // The end of the tag and the end of input are left to AfterAttrName, so they are
            // handled in one place.
            if (c == '/' || c == '>' || c == kEof) return reconsume(St::AfterAttrName);
            m_attribute.clear();
            m_attributeStart = i;
            m_nameErrors = m_errors.size();
            if (c == '=') {
                Error("unexpected-equals-sign-before-attribute-name", i);
                // A leading "=" becomes the first character of the name. It is consumed here
                // because AttrName would take it as the end of an empty name.
                m_attribute += '=';
                return next(St::AttrName);
            }
            return reconsume(St::AttrName);
        case St::AttrName:
            if (IsWhite(c) || c == '/' || c == '>' || c == kEof) {
                // Finishes the name before the state changes, since m_attribute and m_nameErrors
                // are reused for the next attribute.
                EndAttributeName(i);
                return reconsume(St::AfterAttrName);
            }
            if (c == '=') {
                EndAttributeName(i);
                return next(St::BeforeAttrValue);
            }
            if (c == 0) Error("unexpected-null-character", i);
            // The subject recorded here is just the part before this character; EndAttributeName
            // replaces it with the full name.
            if (c == '"' || c == '\'' || c == '<') Error("unexpected-character-in-attribute-name", i, m_attribute);
            m_attribute += Lower(c);
            ++m_i;
            return;
        case St::AfterAttrName:
            if (IsWhite(c)) return next(St::AfterAttrName);
            if (c == '/') return next(St::SelfClosing);
            // Allows space before "=", as in a = "b". The name was already finished, so it is not
            // added twice.
            if (c == '=') return next(St::BeforeAttrValue);
            if (c == '>') {
                EmitTag(i);
                ++m_i;
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            m_attribute.clear();
            m_attributeStart = i;
            // A new name starts right after the previous one, which had no value. The same three
            // fields are reset as in BeforeAttrName.
            m_nameErrors = m_errors.size();
            return reconsume(St::AttrName);
        case St::BeforeAttrValue:
            if (IsWhite(c)) return next(St::BeforeAttrValue);
            if (c == '"') return next(St::AttrValueDq);
            if (c == '\'') return next(St::AttrValueSq);
            if (c == '>') {
                Error("missing-attribute-value", i, m_attribute);
                // The tag still counts: "<title x=>" reports the missing value and then switches
                // to RCDATA.
                EmitTag(i);
                ++m_i;
                return;
            }
            // Quotes were dealt with above, so an unquoted value can begin with "<", "=" or a
            // backquote but not with a quote. IdOf depends on this when it picks between two ids.
            m_valueStart = i;
            return reconsume(St::AttrValueUq);
        case St::AttrValueDq:
        case St::AttrValueSq:
            if (c == (m_state == St::AttrValueDq ? '"' : '\'')) return next(St::AfterAttrValueQ);
            if (c == '&') {
                m_i = CharacterReference(i, true);
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        // "/" has no meaning in an unquoted value: in "<svg width=1/>" the value is "1/", the tag
        // is not self-closing and the foreign depth goes up.
        case St::AttrValueUq:
            if (IsWhite(c)) return next(St::BeforeAttrName);
            if (c == '&') {
                m_i = CharacterReference(i, true);
                return;
            }
            if (c == '>') {
                EmitTag(i);
                ++m_i;
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            if (c == 0) Error("unexpected-null-character", i);
            if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`') {
                Error("unexpected-character-in-unquoted-attribute-value", i, m_attribute);
                // If the list is full, Error added nothing and back() would be an older entry, or
                // absent with a limit of 0. The offset test guards against marking that one.
                if (!m_errors.empty() && m_errors.back().offset == i) m_errors.back().atValueStart = i == m_valueStart;
            }
            ++m_i;
            return;
        case St::AfterAttrValueQ:
            if (IsWhite(c)) return next(St::BeforeAttrName);
            if (c == '/') return next(St::SelfClosing);
            if (c == '>') {
                EmitTag(i);
                ++m_i;
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            {
                // Named after the attribute that follows.
                std::size_t end = i + (c == '=' ? 1 : 0);
                while (end < m_text.size() && !IsWhite(At(end)) && At(end) != '/' && At(end) != '>' && At(end) != '=') ++end;
                // Hides the lambda of the same name until this block closes. The characters are
                // only looked at: for <a b="1"c="2"> the subject is "c", and m_i stays put so that
                // BeforeAttrName reads the name properly.
                std::string next;
                for (std::size_t k = i; k < end; ++k) next += Lower(m_text[k]);
                Error("missing-whitespace-between-attributes", i, next);
            }
            return reconsume(St::BeforeAttrName);
        case St::SelfClosing:
            if (c == '>') {
                m_selfClosing = true;
                EmitTag(i);
                ++m_i;
                return;
            }
            if (c == kEof) return eof("eof-in-tag");
            // Only "/>" closes a tag. In "<br/ >" the error stands at the space after the slash,
            // and the rest is read as if the slash were white space.
            Error("unexpected-solidus-in-tag", i, m_name);
            return reconsume(St::BeforeAttrName);
        case St::BogusComment:
            if (c == '>') return next(St::Data);
            if (c == kEof) return eof(nullptr);
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::MarkupDecl:
            // m_i stands just after "<!" here. The comment and CDATA openers must match exactly,
            // while "doctype" may be in any case.
            if (Ahead("--", false)) {
                m_i += 2;
                m_state = St::CommentStart;
                return;
            }
            if (Ahead("doctype", true)) {
                m_i += 7;
                m_state = St::Doctype;
                return;
            }
            if (Ahead("[CDATA[", false)) {
                m_i += 7;
                // In HTML content the section is read as a bogus comment instead, which ends at
                // the first ">" rather than at "]]>".
                if (m_foreignDepth > 0) {
                    m_state = St::Cdata;
                } else {
                    Error("cdata-in-html-content", i);
                    m_state = St::BogusComment;
                }
                return;
            }
            Error("incorrectly-opened-comment", i);
            return reconsume(St::BogusComment);
        case St::CommentStart:
            if (c == '-') return next(St::CommentStartDash);
            if (c == '>') {
                Error("abrupt-closing-of-empty-comment", i);
                return next(St::Data);
            }
            return reconsume(St::Comment);
        case St::CommentStartDash:
            // Two dashes straight after the opening already count as the closing pair, so
            // "<!---->" is a valid empty comment.
            if (c == '-') return next(St::CommentEnd);
            if (c == '>') {
                Error("abrupt-closing-of-empty-comment", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-in-comment");
            return reconsume(St::Comment);
        case St::Comment:
            if (c != '<' && c != '-' && c != 0 && c != kEof) {
                SkipTo("<-");
                return;
            }
            if (c == '<') return next(St::CommentLt);
            if (c == '-') return next(St::CommentEndDash);
            if (c == kEof) return eof("eof-in-comment");
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::CommentLt:
            if (c == '!') return next(St::CommentLtBang);
            // Stays here on repeated "<", so that in "<<!--" the second one can still begin a
            // nested opening.
            if (c == '<') return next(St::CommentLt);
            return reconsume(St::Comment);
        case St::CommentLtBang:
            if (c == '-') return next(St::CommentLtBangDash);
            return reconsume(St::Comment);
        case St::CommentLtBangDash:
            if (c == '-') return next(St::CommentLtBangDashDash);
            return reconsume(St::CommentEndDash);
        case St::CommentLtBangDashDash:
            // Reached after "<!--" inside a comment. Its dashes also count as a possible end, so
            // "<!-- a <!-->" closes normally; with any other character but the end of input the
            // nested opening is reported.
            if (c != '>' && c != kEof) Error("nested-comment", i);
            return reconsume(St::CommentEnd);
        case St::CommentEndDash:
            if (c == '-') return next(St::CommentEnd);
            if (c == kEof) return eof("eof-in-comment");
            return reconsume(St::Comment);
        case St::CommentEnd:
            if (c == '>') return next(St::Data);
            if (c == '!') return next(St::CommentEndBang);
            if (c == '-') return next(St::CommentEnd);
            if (c == kEof) return eof("eof-in-comment");
            return reconsume(St::Comment);
        case St::CommentEndBang:
            // "--!" did not end the comment, and this dash may begin a new closing pair.
            if (c == '-') return next(St::CommentEndDash);
            if (c == '>') {
                Error("incorrectly-closed-comment", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-in-comment");
            return reconsume(St::Comment);
        case St::Doctype:
            if (IsWhite(c)) return next(St::BeforeDoctypeName);
            // Skips the missing-space error: "<!doctype>" is reported just for its missing name.
            if (c == '>') return reconsume(St::BeforeDoctypeName);
            if (c == kEof) return eof("eof-in-doctype");
            Error("missing-whitespace-before-doctype-name", i);
            // In "<!doctypehtml>" the error stands at "h", and "html" is still read as the name.
            return reconsume(St::BeforeDoctypeName);
        case St::BeforeDoctypeName:
            if (IsWhite(c)) return next(St::BeforeDoctypeName);
            if (c == '>') {
                Error("missing-doctype-name", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-in-doctype");
            if (c == 0) Error("unexpected-null-character", i);
            return next(St::DoctypeName);
        case St::DoctypeName:
            if (IsWhite(c)) return next(St::AfterDoctypeName);
            if (c == '>') return next(St::Data);
            if (c == kEof) return eof("eof-in-doctype");
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::AfterDoctypeName:
            if (IsWhite(c)) return next(St::AfterDoctypeName);
            if (c == '>') return next(St::Data);
            if (c == kEof) return eof("eof-in-doctype");
            if (Ahead("public", true)) {
                m_i += 6;
                m_state = St::AfterPublicKw;
                return;
            }
            if (Ahead("system", true)) {
                m_i += 6;
                m_state = St::AfterSystemKw;
                return;
            }
            Error("invalid-character-sequence-after-doctype-name", i);
            return reconsume(St::BogusDoctype);
        case St::AfterPublicKw:
        case St::AfterSystemKw: {
            const bool pub = m_state == St::AfterPublicKw;
            if (IsWhite(c)) return next(pub ? St::BeforePublicId : St::BeforeSystemId);
            if (c == '"' || c == '\'') {
                Error(pub ? "missing-whitespace-after-doctype-public-keyword"
                          : "missing-whitespace-after-doctype-system-keyword",
                      i);
                if (pub) return next(c == '"' ? St::PublicIdDq : St::PublicIdSq);
                return next(c == '"' ? St::SystemIdDq : St::SystemIdSq);
            }
            // Anything but white space or a quote is treated as if the space had been there.
            // m_state is not changed, so the next case includes the keyword states in its own test
            // for pub.
            [[fallthrough]];
        }
        case St::BeforePublicId:
        case St::BeforeSystemId: {
            const bool pub = m_state == St::AfterPublicKw || m_state == St::BeforePublicId;
            if (IsWhite(c)) return next(m_state);
            if (c == '"' || c == '\'') {
                if (pub) return next(c == '"' ? St::PublicIdDq : St::PublicIdSq);
                return next(c == '"' ? St::SystemIdDq : St::SystemIdSq);
            }
            if (c == '>') {
                Error(pub ? "missing-doctype-public-identifier" : "missing-doctype-system-identifier", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-in-doctype");
            Error(pub ? "missing-quote-before-doctype-public-identifier"
                      : "missing-quote-before-doctype-system-identifier",
                  i);
            return reconsume(St::BogusDoctype);
        }
        case St::PublicIdDq:
        case St::PublicIdSq:
        case St::SystemIdDq:
        case St::SystemIdSq: {
            const bool pub = m_state == St::PublicIdDq || m_state == St::PublicIdSq;
            const int quote = (m_state == St::PublicIdDq || m_state == St::SystemIdDq) ? '"' : '\'';
            if (c == quote) return next(pub ? St::AfterPublicId : St::AfterSystemId);
            // A ">" ends the doctype even inside the quotes, so an unclosed identifier does not
            // swallow the rest of the page.
            if (c == '>') {
                Error(pub ? "abrupt-doctype-public-identifier" : "abrupt-doctype-system-identifier", i);
                return next(St::Data);
            }
            if (c == kEof) return eof("eof-in-doctype");
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        }
        case St::AfterPublicId:
        case St::BetweenIds:
            if (IsWhite(c)) return next(St::BetweenIds);
            if (c == '>') return next(St::Data);
            if (c == '"' || c == '\'') {
                // The two states differ only in whether white space was seen after the public
                // identifier: PUBLIC "a""b" is reported and PUBLIC "a" "b" is not.
                if (m_state == St::AfterPublicId) {
                    Error("missing-whitespace-between-doctype-public-and-system-identifiers", i);
                }
                return next(c == '"' ? St::SystemIdDq : St::SystemIdSq);
            }
            if (c == kEof) return eof("eof-in-doctype");
            Error("missing-quote-before-doctype-system-identifier", i);
            return reconsume(St::BogusDoctype);
        case St::AfterSystemId:
            if (IsWhite(c)) return next(St::AfterSystemId);
            if (c == '>') return next(St::Data);
            if (c == kEof) return eof("eof-in-doctype");
            Error("unexpected-character-after-doctype-system-identifier", i);
            return reconsume(St::BogusDoctype);
        case St::BogusDoctype:
            if (c == '>') return next(St::Data);
            if (c == kEof) return eof(nullptr);
            if (c == 0) Error("unexpected-null-character", i);
            ++m_i;
            return;
        case St::Cdata:
            if (c == ']') return next(St::CdataBracket);
            if (c == kEof) return eof("eof-in-cdata");
            ++m_i;
            return;
        case St::CdataBracket:
            if (c == ']') return next(St::CdataEnd);
            return reconsume(St::Cdata);
        case St::CdataEnd:
            // Further brackets keep the last two as a possible end, so "]]]>" closes the section
            // as well.
            if (c == ']') return next(St::CdataEnd);
            if (c == '>') return next(St::Data);
            return reconsume(St::Cdata);
    }
}

// "eof-in-tag" becomes "errEofInTag". The uppercase arithmetic holds only for a to z, so a code
// must consist of lowercase letters and hyphens.
std::string CamelCase(std::string_view code) {
    std::string out = "err";
    bool upper = true;
    for (char c : code) {
        if (c == '-') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Every tokenizer error of the standard with its sentence.
struct Text {
    const char* code;
    const char* text;
};
// The codes must match the strings passed to Error exactly. One that is absent here gets the
// general sentence from MessageOf and is unknown to Codes and IsId.
const Text kTexts[] = {
    {"abrupt-closing-of-empty-comment", "An empty comment closed by \"<!-->\" or \"<!--->\"."},
    {"abrupt-doctype-public-identifier", "The doctype's public identifier ends at \">\" before its closing quote."},
    {"abrupt-doctype-system-identifier", "The doctype's system identifier ends at \">\" before its closing quote."},
    {"absence-of-digits-in-numeric-character-reference", "The numeric character reference has no digits."},
    {"cdata-in-html-content", "A CDATA section outside SVG and MathML content."},
    {"character-reference-outside-unicode-range", "The character reference is beyond U+10FFFF."},
    {"control-character-in-input-stream", "A control character in the page text."},
    {"control-character-reference", "The character reference names a control character."},
    {"duplicate-attribute", "Duplicate attribute."},
    {"end-tag-with-attributes", "End tag has attributes."},
    {"end-tag-with-trailing-solidus", "End tag ends with \"/>\"."},
    {"eof-before-tag-name", "End of file right after \"<\"."},
    {"eof-in-cdata", "End of file inside a CDATA section."},
    {"eof-in-comment", "End of file inside a comment."},
    {"eof-in-doctype", "End of file inside the doctype."},
    {"eof-in-script-html-comment-like-text", "End of file inside \"<!--\" in a script."},
    {"eof-in-tag", "End of file inside the tag."},
    {"incorrectly-closed-comment", "A comment closed by \"--!>\"."},
    {"incorrectly-opened-comment", "\"<!\" that starts no comment, doctype or CDATA section."},
    {"invalid-character-sequence-after-doctype-name", "Unexpected text after the doctype name."},
    {"invalid-first-character-of-tag-name", "\"<\" not followed by a tag name; write \"&lt;\" for a less-than sign."},
    {"missing-attribute-value", "Attribute has \"=\" but no value."},
    {"missing-doctype-name", "The doctype has no name."},
    {"missing-doctype-public-identifier", "The doctype's PUBLIC keyword has no identifier."},
    {"missing-doctype-system-identifier", "The doctype's SYSTEM keyword has no identifier."},
    {"missing-end-tag-name", "\"</>\" has no tag name."},
    {"missing-quote-before-doctype-public-identifier", "The doctype's public identifier is not quoted."},
    {"missing-quote-before-doctype-system-identifier", "The doctype's system identifier is not quoted."},
    {"missing-semicolon-after-character-reference", "The character reference has no closing \";\"."},
    {"missing-whitespace-after-doctype-public-keyword", "No space after the doctype's PUBLIC keyword."},
    {"missing-whitespace-after-doctype-system-keyword", "No space after the doctype's SYSTEM keyword."},
    {"missing-whitespace-before-doctype-name", "No space before the doctype name."},
    {"missing-whitespace-between-attributes", "No space between attributes."},
    {"missing-whitespace-between-doctype-public-and-system-identifiers",
     "No space between the doctype's public and system identifiers."},
    {"nested-comment", "\"<!--\" inside a comment."},
    {"noncharacter-character-reference", "The character reference names a noncharacter."},
    {"noncharacter-in-input-stream", "A Unicode noncharacter in the page text."},
    {"null-character-reference", "The character reference names U+0000."},
    {"surrogate-character-reference", "The character reference names a surrogate."},
    {"surrogate-in-input-stream", "A lone surrogate in the page text."},
    {"unexpected-character-after-doctype-system-identifier", "Unexpected text after the doctype's system identifier."},
    {"unexpected-character-in-attribute-name", "Quote, apostrophe or \"<\" in attribute name."},
    {"unexpected-character-in-unquoted-attribute-value",
     "Quote, apostrophe, \"<\", \"=\" or backquote in the unquoted value of attribute."},
    {"unexpected-equals-sign-before-attribute-name", "\"=\" where an attribute name should start."},
    {"unexpected-null-character", "A NUL character (U+0000)."},
    {"unexpected-question-mark-instead-of-tag-name", "\"<?\" starts no tag; HTML has no processing instructions."},
    {"unexpected-solidus-in-tag", "A stray \"/\" inside the tag."},
    {"unknown-named-character-reference", "Unknown named character reference."},
};
}  // namespace

namespace Html5TokenizerErrors {

std::vector<TokenError> Scan(std::string_view page, std::size_t limit) {
    return CScanner(page, limit).Run();
}

std::string IdOf(const TokenError& error) {
    const std::string_view code = error.code;
    // The id carries the attribute name, so different repeated names get different ids: a second
    // "href" gives "errDuplicateAttribute-href".
    if (code == "duplicate-attribute") return "errDuplicateAttribute-" + error.subject;
    if (code == "missing-whitespace-between-attributes") return "errNoSpaceBetweenAttributes";
    if (code == "unexpected-character-in-attribute-name") return "errQuoteOrLtInAttributeNameOrNull";
    if (code == "unexpected-character-in-unquoted-attribute-value") {
        // The same code has two ids, chosen by position: in a==b the second "=" opens the value
        // and gets the first id, while in a=b=c the later "=" gets the second.
        return error.atValueStart ? "errLtOrEqualsOrGraveInUnquotedAttributeOrNull" : "errUnquotedAttributeValOrNull";
    }
    return CamelCase(code);
}

// The views point at the literals in kTexts, so they stay valid for the life of the program.
std::vector<std::string_view> Codes() {
    std::vector<std::string_view> codes;
    for (const Text& t : kTexts) codes.push_back(t.code);
    return codes;
}

// Compares with the camel-cased code alone: "errEofInTag" matches, but
// "errDuplicateAttribute-href", with its attached name, does not.
bool IsId(std::string_view id) {
    for (const Text& t : kTexts) {
        if (id == CamelCase(t.code)) return true;
    }
    return false;
}

std::string MessageOf(const TokenError& error) {
    const std::string_view code = error.code;
    for (const Text& t : kTexts) {
        if (code == t.code) return t.text;
    }
    return "Parse error.";
}

}  // namespace Html5TokenizerErrors
