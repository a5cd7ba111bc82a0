// Inside of the URL parser: the parse context, its message recording, the states and
// the percent-encode sets. Only the URL parser's own files include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Fetch/UrlParser.h"

enum class UrlState {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Percent-encode sets. Code points above U+007F are always encoded.
enum class UrlEncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

// Marks the end of the input; never a real code point.
inline constexpr std::uint32_t kUrlEof = 0xFFFFFFFFu;

// One run of the parser: what the states read and write besides the record.
class CUrlParseContext {
public:
    CUrlParseContext(CUrlParser& url, const CUrlParser* base, WideString input);

    CUrlParser& m_url;
    const CUrlParser* m_base;  // null: no base
    WideString m_input;        // pre-processed input
    UrlState m_state = UrlState::SchemeStart;
    WideString m_buffer;
    std::ptrdiff_t m_pos = 0;
    bool m_atSignSeen = false;
    bool m_insideBrackets = false;
    bool m_passwordTokenSeen = false;
    bool m_startOver = false;
    // The query was copied from the base and already carries its "?".
    bool m_queryFromBase = false;
    // True when the URL's scheme is special, kept current by the scheme and file states.
    bool m_special = false;

    // Code point at the read position, kUrlEof at the end.
    std::uint32_t Current() const { return At(m_pos); }
    std::uint32_t At(std::ptrdiff_t pos) const;
    // The input from pos on (empty past the end).
    const wchar_t* RestFrom(std::ptrdiff_t pos) const;
    // The input from one past the read position starts with text.
    bool RemainingStartsWith(const wchar_t* text) const;
    // The code points after pos are two ASCII hex digits.
    bool HexEscapeAt(std::ptrdiff_t pos) const;

    // Sets error state 1 (unless a failure is already set) and keeps the first message.
    // format takes at most one "%ls"-style argument.
    void ValidationError(const char* format, const wchar_t* argument = nullptr);
    // Records the message (when given) and unwinds the parse with code.
    [[noreturn]] void Fail(std::uint32_t code, const char* format = nullptr,
                           const wchar_t* argument = nullptr);
    // Keeps the message when the mode allows and none is kept yet.
    void Record(const char* format, const wchar_t* argument);

    // Runs the operation of the current state once.
    void RunState();
};

// The code point itself, or its UTF-8 bytes as "%xx" escapes (lower-case hex).
UtfString PercentEncodeCodePoint(std::uint32_t codePoint, UrlEncodeSet set);
void AppendPercentEncoded(UtfString& out, std::uint32_t codePoint, UrlEncodeSet set);
UtfString PercentEncodeString(const WideString& text, UrlEncodeSet set);

// A letter, then ":" or "|".
bool IsWindowsDriveLetter(const WideString& text);
bool IsWindowsDriveLetter(const UtfString& text);
// A letter, then ":".
bool IsNormalizedWindowsDriveLetter(const UtfString& text);
bool IsSingleDotSegment(const WideString& segment);
bool IsDoubleDotSegment(const WideString& segment);
void ShortenPath(CUrlParser& url);
