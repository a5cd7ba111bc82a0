// The CSS scanner: UTF-8 text in, tokens with their source positions out.
// The rule-matched part is generated from CssScanner.l; comments, strings,
// url(...) and escapes have hand readers. Fatal failures of the generated
// machinery are thrown as a const char* message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CssParse/CssToken.h"

#ifndef ZEN_CSS_FLEX_LEXER_DECLARED
#define ZEN_CSS_FLEX_LEXER_DECLARED
#undef yyFlexLexer
#define yyFlexLexer CssFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

class CCssValidator;

class CCssScanner : public CssFlexLexer {
public:
    // The text is copied. With a validator, scanning starts at its start
    // position (a style block's place in its page).
    CCssScanner(const std::string& text, CCssValidator* validator);
    ~CCssScanner() override;
    CCssScanner(const CCssScanner&) = delete;
    CCssScanner& operator=(const CCssScanner&) = delete;

    // Raw scan: the code only; `token` is filled only by the readers.
    int yylex() override;
    // Fatal failures of the generated machinery: thrown as the message.
    void LexerError(const char* message) override;
    virtual CssToken NextToken(CssLocation& location);

    // Reads a whole style-sheet file and decides its encoding (BOM, HTTP
    // charset, @charset, referrer, UTF-8). The caller owns the result.
    static CCssScanner* CreateFromFile(const wchar_t* path, std::int32_t headerCharset,
                                       std::int32_t referrerCharset, CCssValidator* validator);
    static std::int32_t DetectCharsetRule(const std::string& bytes);

    void BeginMainState();
    // Levels open over every scan: ( [ { and function tokens not yet closed.
    std::size_t GetNesting() const { return m_closers.size(); }

    // ---- Token tests and skipping --------------------------------------------------------
    static bool IsAtKeywordToken(int code);
    static bool IsFunctionToken(int code);
    void SkipStatement();
    void SkipStatementAndSpace();
    void SkipBalanced();
    void SkipBlock(int open);
    void SkipFunction();
    void SkipComponent(int code);
    void SkipWhitespace();
    // Reads on until no more than `level` levels stay open.
    void SkipToNesting(std::size_t level);

    std::int32_t charset = 0;
    std::uint8_t hasByteOrderMark = 0;
    CssToken token;
    CCssValidator* validator = nullptr;
    CssLocation location;

protected:
    int LexerInput(char* buffer, int maxSize) override;
    void LexerOutput(const char*, int) override {}

private:
    // Location rules for text matched by a rule.
    void StepLocation(const char* text, std::size_t length);
    void StepLocationFrom(const CssLocation& before, const std::string& text);
    // Reader byte access: the end of input and NUL come back as -1.
    int ReadByte();
    void PushBack(int c);
    void AdvanceReaderLocation(int c);
    void ReportAddError(int kind);

    int ReadComment();
    int ReadString(int quote, bool rawLineBreaks);
    std::string ReadEscape();
    int ReadUrl();
    void SkipBadUrl();
    int ReadFilter(std::size_t prefixLength, int kind);
    std::size_t FindCloseParen(std::size_t from);
    // The raw scan, which keeps answering 0 once the end was reached.
    int Scan();
    void SkipNestedFrom(int closer);
    void OpenLevel(int closer);
    void CloseLevel(int closer);

    std::string m_text;
    std::size_t m_readPos = 0;     // bytes handed to the generated buffer
    std::size_t m_offset = 0;      // bytes consumed by matches and readers
    std::size_t m_parenSearchFrom = 0;
    std::size_t m_parenFound = std::string::npos;
    bool m_parenSearched = false;
    int m_lastCode = 0;
    bool m_atEnd = false;
    std::string m_closers;  // the expected closer of each open level
    std::size_t m_openBraces = 0;
    bool m_lastWasNul = false;
    bool m_pendingEnd = false;
    bool m_afterCr = false;
    char m_lastMatchFirst = 0;
};

// Bytes that would start an identifier.
bool CssWouldStartIdentifier(const char* bytes, std::int32_t length);
// Vendor-prefixed names and hacks, exempt from "unknown" issues.
bool CssIsVendorExtension(const CssToken& token);
