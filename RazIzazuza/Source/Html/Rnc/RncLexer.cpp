// The compact syntax's tokens: names, prefixed names, literals (one, three
// quotes), punctuation; comments and white space skipped.
#include "Html/Rnc/RncLexer.h"

#include <algorithm>

#include "Html/Rnc/RncInternal.h"

namespace rnc {

namespace {

// Turns the bytes of one schema file into tokens for a parser. The constructor does all decoding
// up front: UTF-8 becomes code points, then \x{...} escapes collapse into single characters, with
// a parallel flag marking those that came from an escape. Next() walks that array from one shared
// position and hands quoted text to Literal() and names to Name(), which advance the same
// position. The flags matter because an escaped quote, hash sign or name character must not act as
// syntax. Bad input goes to the loader's hook first and then ends the load with LoadFailure.
const char* const kKeywords[] = {"attribute", "default", "datatypes", "div",       "element", "empty",
                                 "external",  "grammar", "include",   "inherit",   "list",    "mixed",
                                 "namespace", "notAllowed", "parent", "start",     "string",  "text",
                                 "token"};

// Takes ASCII letters, the underscore and code points from 0xC0 up, apart from the multiplication
// and division signs 0xD7 and 0xF7. The colon is left out, so Next() decides itself where a prefix
// ends.
bool IsNameStart(std::uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool IsNameChar(std::uint32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7;
}

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The range of c picks the sequence length: 0xE9 lies below 0x800, so it becomes the two bytes
// 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The match is exact and case-sensitive. \element has the same text as element, so callers must
// look at Token::escaped as well.
bool CRncLexer::IsKeyword(const std::string& word) {
    return std::find_if(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return word == k; }) !=
           std::end(kKeywords);
}

CRncLexer::CRncLexer(const std::string& bytes) {
    std::vector<std::uint32_t> raw;
    raw.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[at]);
        int more = c < 0x80 ? 0 : c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
        if (more < 0) {
            LoadError(kRncErUtf);
            throw LoadFailure{};
        }
        // The shifted mask keeps the payload bits of the lead byte. For 0xC3 one byte follows, the
        // mask is 0x1F and 3 remains; 0xA9 then gives (3 << 6) | 0x29 = 0xE9.
        std::uint32_t cp = more == 0 ? c : c & (0x3F >> more);
        ++at;
        for (int i = 0; i < more; ++i, ++at) {
            if (at >= bytes.size() || (static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) {
                LoadError(kRncErUtf);
                throw LoadFailure{};
            }
            cp = (cp << 6) | (static_cast<unsigned char>(bytes[at]) & 0x3F);
        }
        raw.push_back(cp);
    }
    // The byte order mark goes before the escapes are decoded, so a written \x{FEFF} at the start
    // stays a character.
    if (!raw.empty() && raw[0] == 0xFEFF) raw.erase(raw.begin());
    m_chars.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'x') {
            // Several x letters may precede the brace: \xx{41} reads like \x{41}. With no brace
            // after them, the backslash is copied as an ordinary character.
            std::size_t j = i + 1;
            while (j < raw.size() && raw[j] == 'x') ++j;
            if (j < raw.size() && raw[j] == '{') {
                std::uint32_t value = 0;
                std::size_t k = j + 1;
                int digits = 0;
                for (; k < raw.size() && std::isxdigit(static_cast<int>(raw[k] < 0x80 ? raw[k] : 0)); ++k, ++digits)
                    value = value * 16 + static_cast<std::uint32_t>(raw[k] <= '9' ? raw[k] - '0' : (raw[k] | 0x20) - 'a' + 10);
                // The value can wrap only beyond eight digits, and the digit count refuses those
                // escapes, so a wrapped value is never stored.
                if (digits == 0 || k >= raw.size() || raw[k] != '}' || digits > 8 || value > 0x10FFFF) {
                    LoadError(kRncErXesc);
                    throw LoadFailure{};
                }
                m_chars.push_back(value);
                m_escaped.push_back(true);
                // k stands on the closing brace; the loop's own increment steps past it.
                i = k;
                continue;
            }
        }
        m_chars.push_back(raw[i]);
        m_escaped.push_back(false);
    }
}

std::string CRncLexer::Name() {
    std::string name;
    while (!AtEnd() && IsNameChar(Peek()) && !Escaped()) AppendUtf8(name, m_chars[m_at++]);
    return name;
}

std::string CRncLexer::Literal() {
    const std::uint32_t quote = Peek();
    // Two quotes followed by something else are an empty literal, not the start of a triple one.
    // Inside triple quotes a lone quote is content, so """a"b""" yields a"b.
    const bool triple = Peek(1) == quote && Peek(2) == quote && !Escaped(1) && !Escaped(2);
    m_at += triple ? 3 : 1;
    std::string text;
    for (;;) {
        if (AtEnd()) {
            LoadError(kRncErLlit);
            throw LoadFailure{};
        }
        const std::uint32_t c = Peek();
        if (c == quote && !Escaped()) {
            if (!triple) {
                ++m_at;
                return text;
            }
            if (Peek(1) == quote && Peek(2) == quote && !Escaped(1) && !Escaped(2)) {
                m_at += 3;
                return text;
            }
        }
        // A raw line break ends a one-quote literal with an error, while an escaped one such as
        // \x{A} is kept as content.
        if ((c == '\n' || c == '\r') && !triple && !Escaped()) {
            LoadError(kRncErLlit);
            throw LoadFailure{};
        }
        AppendUtf8(text, c);
        ++m_at;
    }
}

Token CRncLexer::Next() {
    for (;;) {
        while (!AtEnd() && IsSpace(Peek())) ++m_at;
        if (!AtEnd() && Peek() == '#' && !Escaped()) {
            while (!AtEnd() && Peek() != '\n' && Peek() != '\r') ++m_at;
            continue;
        }
        break;
    }
    Token token;
    // The default token is kTokEnd and the position stays put, so the parser may ask again past
    // the end.
    if (AtEnd()) return token;
    const std::uint32_t c = Peek();
    if ((c == '"' || c == '\'') && !Escaped()) {
        token.kind = kTokLiteral;
        token.text = Literal();
        return token;
    }
    if (c == '\\' && !Escaped() && IsNameStart(Peek(1))) {
        ++m_at;
        token.kind = kTokIdentifier;
        token.escaped = true;
        token.text = Name();
        return token;
    }
    // A name takes no escaped character (see Name): one cannot start a
    // name either, or the name would be empty and the input never used up.
    if (IsNameStart(c) && !Escaped()) {
        token.kind = kTokIdentifier;
        token.text = Name();
        // The colon joins only what follows it directly: xsd:int is one token with colon 3, and
        // ns:* keeps just ns as text. Any other colon is left for the next call, which rejects it.
        if (Peek() == ':' && !Escaped()) {
            if (Peek(1) == '*') {
                m_at += 2;
                token.kind = kTokNsName;
            } else if (IsNameStart(Peek(1))) {
                ++m_at;
                token.kind = kTokCName;
                token.colon = token.text.size();
                token.text += ':';
                token.text += Name();
            }
        }
        return token;
    }
    token.kind = kTokPunct;
    ++m_at;
    AppendUtf8(token.text, c);
    switch (c) {
        case '|': case '&':
            if (Peek() == '=') {
                ++m_at;
                token.text += '=';
            }
            return token;
        case '>':
            if (Peek() == '>') {
                ++m_at;
                token.text += '>';
                return token;
            }
            // A single > is no token, so it drops out of the switch into the error.
            break;
        case '=': case '{': case '}': case '(': case ')': case '[': case ']': case ',': case '?': case '*':
        case '+': case '-': case '~':
            return token;
        default: break;
    }
    LoadError(kRncErLill, static_cast<int>(c));
    throw LoadFailure{};
}

}  // namespace rnc
