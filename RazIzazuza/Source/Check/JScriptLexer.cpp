// The scanner's own state: the token-text pool, locations and the hand-over
// of comments and line breaks. The rules themselves are in JScriptScanner.l.
#include "Check/JScriptLexer.h"

#include <algorithm>
#include <cstring>

#include "Check/JScriptParseDriver.h"

const char* CJScriptTextPool::Keep(const char* bytes, std::size_t length) {
    const std::size_t need = length + 1;
    if (m_size - m_used < need) {
        // A text longer than a block gets a block of its own.
        const std::size_t size = std::max(kBlockSize, need);
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_size = size;
        m_used = 0;
    }
    char* copy = m_blocks.back().get() + m_used;
    if (length) std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    m_used += need;
    return copy;
}

CJScriptScanner::CJScriptScanner(std::istream* input, std::int32_t line, std::int32_t column)
    : JScriptFlexLexer(input, nullptr) {
    m_location.begin = {line, column};
    m_location.end = {line, column};
}

CJScriptScanner::~CJScriptScanner() = default;

void CJScriptScanner::LexerError(const char* message) {
    throw message;
}

int CJScriptScanner::Token(int code, const char* text, std::size_t length, const char** value,
                           CJScriptLocation* location) {
    *value = m_pool.Keep(text, length);
    *location = m_location;
    m_lastToken = code;
    return code;
}

void CJScriptScanner::LineBreak(const char* text) {
    ++m_location.begin.line;
    ++m_location.end.line;
    if (m_driver) m_driver->AppendText(text);
}

void CJScriptScanner::BeginComment() {
    m_scratch.assign("/*", 2);
}

void CJScriptScanner::EndComment() {
    const char* text = m_pool.Keep(m_scratch.data(), m_scratch.size());
    m_scratch.clear();
    if (m_driver) m_driver->Comment(m_location, text);
    m_location.begin.line = m_location.end.line;
}
