// The script scanner: the bytes of a script in, the tokens of the script
// grammar out. Comments and line breaks go straight to the parser driver so
// the script tree keeps them. Characters that fit no token are skipped; only
// the generated machinery's fatal conditions are thrown (as a const char*).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

// Several flex C++ scanners live in the engine; see Crawl/HtmlLexer.h.
#ifndef ZEN_JSCRIPT_FLEX_LEXER_DECLARED
#define ZEN_JSCRIPT_FLEX_LEXER_DECLARED
#undef yyFlexLexer
#define yyFlexLexer JScriptFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

class CJScriptParserDriver;

// Token codes shared by the scanner and the grammar. Single-character tokens
// are their own byte value; 0 is the end of input.
namespace JScriptToken {
enum : int {
    END_OF_INPUT = 0,
    IDENTIFIER = 258,
    RESERVED = 259,
    KW_NULL = 260,
    KW_TRUE = 261,
    KW_FALSE = 262,
    KW_THIS = 263,
    INTEGER = 264,
    DECIMAL = 265,
    STRING = 266,
    REGEX = 267,
    KW_BREAK = 268,
    KW_CASE = 269,
    KW_CATCH = 270,
    KW_CONST = 271,
    KW_CONTINUE = 272,
    KW_DEBUGGER = 273,
    KW_DEFAULT = 274,
    KW_DELETE = 275,
    KW_DO = 276,
    KW_ELSE = 277,
    KW_FINALLY = 278,
    KW_FOR = 279,
    KW_FUNCTION = 280,
    KW_IF = 281,
    KW_IN = 282,
    KW_INSTANCEOF = 283,
    KW_LET = 284,
    KW_NEW = 285,
    KW_RETURN = 286,
    KW_SWITCH = 287,
    KW_THROW = 288,
    KW_TRY = 289,
    KW_TYPEOF = 290,
    KW_VAR = 291,
    KW_WHILE = 292,
    KW_WITH = 293,
    KW_VOID = 294,
    LOGICAL_OR = 295,
    LOGICAL_AND = 296,
    EQUAL = 297,
    STRICT_EQUAL = 298,
    NOT_EQUAL = 299,
    STRICT_NOT_EQUAL = 300,
    INCREMENT = 301,
    DECREMENT = 302,
    SHIFT_LEFT = 303,
    SHIFT_RIGHT = 304,
    LESS_EQUAL = 305,
    GREATER_EQUAL = 306,
    COMPOUND_ASSIGN = 307,
    EXPONENT = 308,
};
}  // namespace JScriptToken

// A place in the script: line and column, 1-based.
struct CJScriptPosition {
    std::int32_t line = 1;
    std::int32_t column = 1;
};

// A token's (and a grammar symbol's) place.
struct CJScriptLocation {
    CJScriptPosition begin;
    CJScriptPosition end;
};

// Token texts: NUL-terminated copies in blocks that never move, all freed
// with the pool. One allocation per block, not per token.
class CJScriptTextPool {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    const char* Keep(const char* bytes, std::size_t length);
    std::size_t GetBlockCount() const { return m_blocks.size(); }

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
    std::size_t m_size = 0;
};

class CJScriptScanner : public JScriptFlexLexer {
public:
    // Lines start at `line`, and every token carries `column`. The driver
    // may be set later (before the first token).
    CJScriptScanner(std::istream* input, std::int32_t line, std::int32_t column);
    ~CJScriptScanner() override;
    CJScriptScanner(const CJScriptScanner&) = delete;
    CJScriptScanner& operator=(const CJScriptScanner&) = delete;

    void SetDriver(CJScriptParserDriver* driver) { m_driver = driver; }

    // The interface's own token function answers 0; the parser calls Scan.
    using JScriptFlexLexer::yylex;
    // Sets *value (a text valid until the scanner goes, null at the end) and
    // *location; returns the token code, 0 at the end of input.
    int Scan(const char** value, CJScriptLocation* location);

    // Scripts are scanned from the first byte as script, not markup.
    void StartInScriptMode();

    std::int32_t GetCurrentLine() const { return m_location.end.line; }
    const CJScriptTextPool& GetPool() const { return m_pool; }

protected:
    void LexerError(const char* message) override;

private:
    int Token(int code, const char* text, std::size_t length, const char** value, CJScriptLocation* location);
    // After the opening quote; the value is the text up to the closing one.
    int ReadString(char quote, const char** value, CJScriptLocation* location);
    // After the opening "/"; the value is the body and the flags.
    int ReadRegex(const char** value, CJScriptLocation* location);
    void LineBreak(const char* text);
    void BeginComment();
    void EndComment();

    CJScriptLocation m_location;
    CJScriptParserDriver* m_driver = nullptr;
    CJScriptTextPool m_pool;
    // Readers and block comments collect here before the copy into the pool.
    std::string m_scratch;
    int m_lastToken = 0;
};
