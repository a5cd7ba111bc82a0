// The driver of the script grammar: the parser pulls its tokens through it
// and calls its operations as it recognises the parts of a script. The
// script tree builder implements them; tests record them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Check/JScriptLexer.h"

// The parser stack's depth at which a parse ends as if the script ended
// there: right-recursive rules make the stack grow with a script's length,
// and hostile nesting would otherwise cost memory without bound.
inline constexpr std::size_t kMaxScriptParseDepth = 20000;

class CJScriptParserDriver {
public:
    // The scanner is not owned and must outlive the parse.
    explicit CJScriptParserDriver(CJScriptScanner* scanner) : m_scanner(scanner) {}
    virtual ~CJScriptParserDriver() = default;
    CJScriptParserDriver(const CJScriptParserDriver&) = delete;
    CJScriptParserDriver& operator=(const CJScriptParserDriver&) = delete;

    // BeginParse, the parse, EndParse. A fatal scanner condition is logged
    // and ends the parse without EndParse; other exceptions pass through.
    void Parse();

    // Token intake: a cancel request, a shutdown of the host or a stack of
    // `depth` beyond the limit is the end of input.
    int NextToken(const char** value, CJScriptLocation* location, std::size_t depth);

    CJScriptScanner* GetScanner() const { return m_scanner; }

    // Texts are token values: NUL-terminated bytes, valid until the scanner
    // goes. Locations are the scanner's.
    virtual void BeginParse() = 0;
    virtual void EndParse() = 0;
    virtual void AddLink(const char* text, int kind) = 0;
    virtual void Comment(const CJScriptLocation& location, const char* text) = 0;
    virtual void TextElement(const char* name, const CJScriptLocation& location, const char* text) = 0;
    virtual void AppendText(const char* text) = 0;
    virtual void SetAttribute(const char* name, const char* value) = 0;
    virtual void NewElement(const char* name, const CJScriptLocation& location, const char* text) = 0;
    virtual void EndElement(const char* name) = 0;
    virtual void BeginStatement(const CJScriptLocation& location) = 0;
    virtual void RestampPosition(const CJScriptLocation& location) = 0;
    virtual void EndStatement() = 0;
    virtual void Error(const CJScriptLocation& location) = 0;

private:
    CJScriptScanner* m_scanner = nullptr;
    bool m_depthLogged = false;
};
