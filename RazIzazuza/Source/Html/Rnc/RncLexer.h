// Tokens of the RELAX NG compact syntax, with \x{...} escapes decoded first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rnc {

enum : int {
    kRncErIo = 0x1000,
    kRncErUtf = 0x100a,
    kRncErXesc = 0x1014,
    kRncErLexp = 0x101e,
    kRncErLlit = 0x101f,
    kRncErLill = 0x1020,
    kRncErSexp = 0x1028,
    kRncErSill = 0x1029,
    kRncErNotgr = 0x102a,
    kRncErExt = 0x1032,
    kRncErDupns = 0x1033,
    kRncErDupdt = 0x1034,
    kRncErNons = 0x1037,
    kRncErNodt = 0x1038,
    kRncErNcex = 0x1039,
    kRncEr2Heads = 0x103a,
    kRncErCombine = 0x103b,
    kRncErOvride = 0x103c,
    kRncErExpt = 0x103d,
    kRncErIncont = 0x103e,
    kRncErNostart = 0x1046,
    kRncErUndef = 0x1047,
    kRndErLoopSt = 0x2000,
    kRndErLoopel = 0x2001,
    kRndErCtype = 0x2002,
    kRndErBadStart = 0x2003,
    kRndErBadMore = 0x2004,
    kRndErBadExpt = 0x2005,
    kRndErBadList = 0x2006,
    kRndErBadAttr = 0x2007,
    // The name-class, attribute and interleave restrictions.
    kRndErNcExpt = 0x2008,
    kRndErXmlns = 0x2009,
    kRndErOpenAttr = 0x200a,
    kRndErDupAttr = 0x200b,
    kRndErIlvElem = 0x200c,
    kRndErIlvText = 0x200d,
};

enum TokenKind : std::uint8_t {
    kTokEnd,
    kTokIdentifier,  // also keywords; `escaped` set for \name
    kTokCName,       // prefix:local in `text`, the colon at `colon`
    kTokNsName,      // prefix:*, prefix in `text`
    kTokLiteral,
    kTokPunct,       // = |= &= { } ( ) [ ] , & | ? * + - ~ >>
    kTokDocumentation,
};

struct Token {
    TokenKind kind = kTokEnd;
    std::string text;
    std::size_t colon = 0;
    bool escaped = false;
};

// Thrown after the error went to the loader's hook.
struct LoadFailure {};

class CRncLexer {
public:
    // Decodes the file's UTF-8 and escapes; reports and throws on bad input.
    explicit CRncLexer(const std::string& bytes);
    Token Next();

    static bool IsKeyword(const std::string& word);

private:
    bool AtEnd() const { return m_at >= m_chars.size(); }
    std::uint32_t Peek(std::size_t ahead = 0) const {
        return m_at + ahead < m_chars.size() ? m_chars[m_at + ahead] : 0;
    }
    bool Escaped(std::size_t ahead = 0) const { return m_at + ahead < m_chars.size() && m_escaped[m_at + ahead]; }
    std::string Name();
    std::string Literal();

    std::vector<std::uint32_t> m_chars;
    std::vector<bool> m_escaped;
    std::size_t m_at = 0;
};

void AppendUtf8(std::string& out, std::uint32_t c);

}  // namespace rnc
