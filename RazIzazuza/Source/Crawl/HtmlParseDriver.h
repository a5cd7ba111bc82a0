// The driver of the link grammar: the parser pulls its tokens through it and
// calls its operations as it recognises tags and attributes. The link
// extractor's driver turns the calls into links, meta directives, the title
// and so on; other drivers may read only what they need (every operation does
// nothing by default).
#pragma once

#include <cstdint>

#include "Crawl/HtmlLexer.h"
#include "Foundation/EngineTypes.h"

class CHtmlParserDriver {
public:
    // The scanner is not owned and must outlive the parse.
    explicit CHtmlParserDriver(CHtmlScanner* scanner) : m_scanner(scanner) {}
    virtual ~CHtmlParserDriver() = default;
    CHtmlParserDriver(const CHtmlParserDriver&) = delete;
    CHtmlParserDriver& operator=(const CHtmlParserDriver&) = delete;

    // Runs one parse over the scanner's input: 0 accepted, 1 aborted.
    // Exceptions of the scanner and of the operations pass through.
    int Parse();

    // Token intake: a cancel request or a shutdown of the host is the end of
    // input; otherwise the scanner's next token (counted unless it is 0).
    int NextToken(const char** value, CHtmlLocation* location);

    std::int64_t GetLastToken() const { return m_lastToken; }
    std::int64_t GetNumTokens() const { return m_numTokens; }
    CHtmlScanner* GetScanner() const { return m_scanner; }

    // Texts are token values: zero-terminated bytes in the page's own
    // encoding, valid until the scanner goes. kind is a link kind.
    virtual void SetTagLocation(const CHtmlLocation& location) {}
    virtual void AttrURL(const char* text, int kind, const CHtmlLocation& location) {}
    virtual void AttrISMAP() {}
    virtual void AddAnchor(const char* text) {}
    virtual void AttrRel(const char* text) {}
    virtual void AttrRev(const char* text) {}
    virtual void AttrTitle(const char* text) {}
    virtual void AttrMetaName(const char* text) {}
    virtual void AttrMetaHttpEquiv(const char* text) {}
    virtual void AttrMetaContent(const char* text) {}
    virtual void AttrMetaCharset(const char* text) {}
    virtual void AddMeta(const CHtmlLocation& location) {}
    virtual void AttrParamName(const char* text) {}
    virtual void AttrParamValue(const char* text) {}
    virtual void AddParam(const CHtmlLocation& location) {}
    // Text in the page's encoding.
    virtual void AddURL(const char* text, int kind, const CHtmlLocation& location) {}
    // UTF-8 text.
    virtual void AddURL(const UtfString& text, int kind, const CHtmlLocation& location) {}
    // The end of a tag that may carry a link (link, base, img, frame, area,
    // and "</a").
    virtual void AddURL() {}
    virtual void EndApplet() {}
    virtual void SetTitle(const char* text) {}
    // The end of a script start tag. By default the rest of the script body
    // is skipped unless the script ended right away.
    virtual void BeginScript();
    // NOT_HTML gives 304; malformed tags (303), title attributes (302) and
    // absorbed syntax errors (299) report too.
    virtual void ExpectedHtml(int code) {}
    virtual void SetDoctype(const char* text) {}
    virtual void AttrOnClick() {}

protected:
    // Code of the last token taken; 0 when the parse was stopped.
    std::int64_t m_lastToken = 0;
    // Tokens read other than the end.
    std::int64_t m_numTokens = 0;
    CHtmlScanner* m_scanner = nullptr;
};
