// The link extractor's scanner: the bytes of a downloaded page in, a stream of
// tag, attribute and value tokens out. Tag soup never fails here: every byte is
// matched by some rule, and only the generated machinery's fatal conditions are
// thrown (as a const char* message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/EngineTypes.h"

// Several flex C++ scanners live in the engine. Each one declares its own
// class from FlexLexer.h under its own name, once per translation unit; the
// generated scanner defines the guard itself because flex has already
// included the header by the time this one is read.
#ifndef ZEN_HTML_FLEX_LEXER_DECLARED
#define ZEN_HTML_FLEX_LEXER_DECLARED
#undef yyFlexLexer
#define yyFlexLexer HtmlFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

// Token codes shared by the scanner and the grammar (the grammar declares the
// same numbers). 0 is the end of input; '=' is its own byte value.
namespace HtmlToken {
enum : int {
    END_OF_INPUT = 0,
    EQUALS = '=',
    DOCTYPE_TEXT = 258,
    START_TAG = 259,
    END_TAG = 260,
    A_START = 261,
    A_END = 262,
    APPLET_START = 263,
    PARAM_START = 264,
    BASE_START = 265,
    LINK_START = 266,
    IMG_START = 267,
    FRAME_START = 268,
    SCRIPT_START = 269,
    SCRIPT_END = 270,
    TITLE_START = 273,
    TITLE_TEXT = 274,
    AREA_START = 275,
    META_START = 276,
    ATTR_ID = 277,
    ATTR_NAME = 279,
    ATTR_TITLE = 280,
    ATTR_ONCLICK = 281,
    ATTR_CONTENT = 282,
    ATTR_HREF = 283,
    ATTR_SRC = 284,
    ATTR_REL = 285,
    ATTR_REV = 286,
    ATTR_CHARSET = 287,
    ATTR_FOR = 288,
    ATTR_HTTP_EQUIV = 289,
    ATTR_ISMAP = 290,
    ATTR_VALUE = 291,
    WORD = 292,
    NUMBER = 293,
    VALUE = 294,
    BAD_TAG = 303,
    NOT_HTML = 304,
};
}  // namespace HtmlToken

// Start states, numbered as the generated scanner numbers them.
namespace HtmlScanState {
enum : int {
    kInitial = 0,
    kNotMarkup = 1,
    kContent = 2,
    kTag = 3,
    kValueStart = 4,
    kUnquotedValue = 5,
    kSingleQuotedValue = 6,
    kDoubleQuotedValue = 7,
    kComment = 8,
    kScript = 9,
    kProcessingInstruction = 10,
    kDoctype = 11,
    kCdata = 12,
};
}  // namespace HtmlScanState

// A place in the page: 1-based line and column (columns count bytes).
struct CHtmlPosition {
    std::int32_t line = 1;
    std::int32_t column = 1;
};

// The location of a token (and of a grammar symbol): where it begins and the
// place just after it.
struct CHtmlLocation {
    CHtmlPosition begin;
    CHtmlPosition end;
};

// The page side of a scan. The link extractor implements it over the page
// being parsed (the charset of its headers, under the web mutex; the page
// flag through the page's accessor); tests record the calls.
class CHtmlScanPage {
public:
    virtual ~CHtmlScanPage() = default;
    // The charset label of the page's headers; empty when none is known.
    virtual NarrowString GetCharsetLabel() = 0;
    // Offers a charset with its priority (a byte-order mark: "UTF-8", 5).
    virtual void SetCharset(const char* label, int priority) = 0;
    // Page flag 0x0020: the page is XML markup.
    virtual void SetXmlMarkup() = 0;
};

class CHtmlScanner : public HtmlFlexLexer {
public:
    // input: the page bytes, read as they are (no decoding). page may be null:
    // no charset is known and nothing is reported.
    CHtmlScanner(std::istream* input, CHtmlScanPage* page);
    ~CHtmlScanner() override;
    CHtmlScanner(const CHtmlScanner&) = delete;
    CHtmlScanner& operator=(const CHtmlScanner&) = delete;

    // The interface's own token function answers 0; the parser calls this one.
    using HtmlFlexLexer::yylex;
    // Sets *value (a zero-terminated text that stays valid until the scanner
    // is destroyed, or null at the end) and *location for every token;
    // returns the token code, 0 at the end of input.
    int yylex(const char** value, CHtmlLocation* location);

    // After a script start tag: with SCRIPT_START, everything up to the next
    // "</script" is skipped. Any other token changes nothing.
    void BeginRawText(int token);

    // The generated scanner's current start state (HtmlScanState).
    int GetStartState() const;

protected:
    // Fatal scanner conditions are thrown as their message text.
    void LexerError(const char* message) override;

private:
    // Text collection: titles, attribute values and document type
    // declarations. Only the outermost open collection gathers bytes.
    void BeginText(const char* start, std::size_t length);
    void AppendText(const char* bytes, std::size_t length);
    const char* EndText(const char* closing, std::size_t length);
    // A copy that lives as long as the scanner (WORD and NUMBER values).
    const char* KeepValue(const char* bytes, std::size_t length);
    // The last string, ready to take more bytes.
    std::string& LastTextForAppend();

    // Character references, decoded into the open collection.
    void AppendNumericReference(const char* match, std::size_t length);
    // name: the entity name as written (no "&", no terminator).
    void AppendNamedReference(const char* name, std::size_t length);
    // As UTF-8.
    void AppendCodePoint(std::uint32_t codePoint);

    // Location bookkeeping: before each rule's action; after the action gave
    // bytes back (only the bytes kept count); at the end of input.
    void StepLocation(const char* match, std::size_t length, CHtmlLocation* location);
    void KeepLocation(const char* match, std::size_t length, CHtmlLocation* location);
    void EndOfInputLocation(CHtmlLocation* location) const;
    void AdvanceEnd(const char* bytes, std::size_t length);
    void StoreLocation(CHtmlLocation* location) const;

    void ReportBomCharset();
    void ReportXmlMarkup();

    CHtmlScanPage* m_page = nullptr;
    std::int32_t m_beginLine = 1;
    std::int32_t m_beginColumn = 1;
    std::int32_t m_endLine = 1;
    std::int32_t m_endColumn = 1;
    // A CR ended the bytes counted so far: an LF right after it is the same
    // line break.
    bool m_endAfterCr = false;
    bool m_beginAfterCr = false;
    std::int32_t m_textDepth = 0;
    // Every collection pushes one string; none is removed before the scanner
    // goes, and appends always go to the last one.
    std::deque<std::string> m_texts;
    // The last string was handed out as a token value: it must not change
    // any more, so the next append goes to a copy pushed after it (which
    // then is the last string).
    bool m_lastHandedOut = false;
    // WORD and NUMBER copies, in blocks that never move.
    std::vector<std::unique_ptr<char[]>> m_valueBlocks;
    std::size_t m_valueBlockUsed = 0;
    std::size_t m_valueBlockSize = 0;
};
