/*
 * Feeds a copied text to the flex-generated yylex and adds nesting, a lasting end state and source
 * positions to what it returns. NextToken and the skip routines here read through Scan, which
 * keeps the stack of expected closers in step with the input whichever of them is reading. A
 * caller can therefore note GetNesting, let a construct fail, and return to that depth with
 * SkipToNesting. CreateFromFile stands before all this: it picks an encoding, converts the bytes
 * and builds the scanner over the result. The two free functions classify names for the parser's
 * checks.
 */
#include "CssParse/CssScanner.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "Check/CssValidator.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"

CCssScanner::CCssScanner(const std::string& text, CCssValidator* scannerValidator)
    : CssFlexLexer(nullptr, nullptr), validator(scannerValidator), m_text(text) {
    token.Clear();
    BeginMainState();
    if (validator) {
        const auto line = static_cast<std::uint32_t>(validator->GetBaseLine());
        const auto column = static_cast<std::uint32_t>(validator->GetBaseColumn());
        // StepLocation takes a difference between yylineno and location.end.line for a line break,
        // so both have to start from the same base line.
        yylineno = static_cast<int>(line);
        location.begin = CssPosition{line, column};
        location.end = location.begin;
    }
}

CCssScanner::~CCssScanner() = default;

// Flex calls this on a fatal error, and its stock version ends the process. Throwing returns
// control to the caller instead.
void CCssScanner::LexerError(const char* message) {
    throw message;
}

// Flex reads a result of 0 as the end of input. m_readPos runs ahead of the token being matched,
// since flex buffers whole pieces.
int CCssScanner::LexerInput(char* buffer, int maxSize) {
    if (maxSize <= 0 || m_readPos >= m_text.size())
        return 0;
    std::size_t count = std::min(static_cast<std::size_t>(maxSize), m_text.size() - m_readPos);
    std::memcpy(buffer, m_text.data() + m_readPos, count);
    m_readPos += count;
    return static_cast<int>(count);
}

int CCssScanner::Scan() {
    // Once the end was seen yylex is not entered again, so nested skip loops can each meet END and
    // stop.
    if (m_atEnd)
        return CssTokenCode::END;
    int code = yylex();
    if (code == '(' || code == '[' || code == '{' || IsFunctionToken(code) || code == CssTokenCode::HAS_FUNC)
        OpenLevel(code == '[' ? ']' : code == '{' ? '}' : ')');
    else if (code == ')' || code == ']' || code == '}')
        CloseLevel(code);
    else if (code == CssTokenCode::END)
        m_atEnd = true;
    return code;
}

void CCssScanner::OpenLevel(int closer) {
    m_closers.push_back(static_cast<char>(closer));
    // m_openBraces equals the number of "}" entries in m_closers. CloseLevel relies on that to
    // know whether a search for one can succeed.
    if (closer == '}')
        ++m_openBraces;
}

// A closer ends its own level; a "}" also ends the levels left open inside
// its block, as CSS recovery does. Any other stray closer changes nothing,
// so unbalanced brackets in broken values do not pile up.
void CCssScanner::CloseLevel(int closer) {
    if (!m_closers.empty() && m_closers.back() == closer) {
        m_closers.pop_back();
        if (closer == '}')
            --m_openBraces;
        return;
    }
    if (closer != '}' || m_openBraces == 0)
        return;
    // The brace count is above zero here, so the walk meets a "}" before it runs off the front.
    // With closers "})]" and a "}" read, at goes from 3 to 1 and the resize to 0 drops the three
    // levels together.
    std::size_t at = m_closers.size();
    while (m_closers[at - 1] != '}')
        --at;
    m_closers.resize(at - 1);
    --m_openBraces;
}

CssToken CCssScanner::NextToken(CssLocation& tokenLocation) {
    token.Clear();
    int code = Scan();
    // An id still at -1 means no reader filled the token, so its text is taken from flex's match.
    // END gets an empty text instead.
    if (token.id == -1) {
        if (code == CssTokenCode::END)
            token.Set(CssTokenCode::END, "", 0);
        else
            token.Set(code, YYText(), static_cast<std::size_t>(YYLeng()));
    }
    tokenLocation = location;
    return token;
}

void CCssScanner::StepLocation(const char* text, std::size_t length) {
    m_lastMatchFirst = length ? text[0] : 0;
    location.begin = location.end;
    const auto counter = static_cast<std::uint32_t>(yylineno);
    // An unchanged line counter means the match held no line break, so the column just moves on by
    // its length in bytes.
    if (counter == location.end.line) {
        location.end.column += static_cast<std::uint32_t>(length);
        return;
    }
    location.end.line = counter;
    const void* last = nullptr;
    // Looks backwards for the last line break to count the bytes after it. For "a\nbc" the break
    // is at index 1, so the end column is 1 + (4 - 1 - 1) = 3, just past "bc".
    for (std::size_t i = length; i > 1; --i) {
        if (text[i - 1] == '\n') {
            last = text + i - 1;
            break;
        }
    }
    if (last)
        location.end.column =
            1 + static_cast<std::uint32_t>(length - static_cast<std::size_t>(static_cast<const char*>(last) - text) - 1);
    else
        location.end.column = length == 1 ? 1 : static_cast<std::uint32_t>(length);
}

void CCssScanner::AdvanceReaderLocation(int c) {
    if (c == '\n' && m_afterCr) {
        m_afterCr = false;
        return;
    }
    m_afterCr = c == '\r';
    if (c == '\n' || c == '\r' || c == '\f') {
        ++location.end.line;
        location.end.column = 1;
    } else {
        ++location.end.column;
    }
}

void CCssScanner::ReportAddError(int kind) {
    if (validator)
        validator->AddError(kind, yylineno, 1, "");
}

// ---- Token tests and skipping ------------------------------------------------------------

bool CCssScanner::IsAtKeywordToken(int code) {
    switch (code) {
    case 260:
    case 303:
    case 304:
    case 305:
    case 306:
    case 307:
    case 308:
    case 310:
    case 311:
    case 312:
    case 313:
    case 315:
    case 316:
    case 317:
    case 318:
    case 319:
        return true;
    default:
        return false;
    }
}

// A function token includes its "(", so whoever meets one has to expect a ")" without seeing a
// separate opener.
bool CCssScanner::IsFunctionToken(int code) {
    return code == CssTokenCode::FUNCTION || (code >= CssTokenCode::RGB_FUNC && code <= CssTokenCode::QVX_ATTR_FUNC) ||
           code == CssTokenCode::SELECTOR_FUNC;
}

namespace {

int CloserOf(int open) {
    switch (open) {
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    default:
        return -2;  // nothing closes it; only the end stops
    }
}

}  // namespace

// Iterative, so deep nesting cannot exhaust the stack: one expected closer per
// open level, and one end-of-input report per level still open.
void CCssScanner::SkipNestedFrom(int closer) {
    std::vector<int> closers{closer};
    while (!closers.empty()) {
        int t = Scan();
        // Compared with the innermost closer alone. After "(", the text "a]b)" passes over the "]"
        // and ends at the ")".
        if (t == closers.back()) {
            closers.pop_back();
        } else if (t == CssTokenCode::END) {
            for (std::size_t i = 0; i < closers.size(); ++i)
                ReportAddError(11);
            return;
        } else if (IsFunctionToken(t)) {
            closers.push_back(')');
        } else if (t == '(' || t == '[' || t == '{') {
            closers.push_back(CloserOf(t));
        }
    }
}

void CCssScanner::SkipBlock(int open) {
    SkipNestedFrom(CloserOf(open));
}

void CCssScanner::SkipFunction() {
    SkipNestedFrom(')');
}

// Expects the code just scanned. A plain token needs no further reading, so nothing happens for
// it.
void CCssScanner::SkipComponent(int code) {
    if (code == '(' || code == '[' || code == '{')
        SkipBlock(code);
    else if (IsFunctionToken(code))
        SkipFunction();
}

void CCssScanner::SkipStatement() {
    // The current token is the statement's first unless it is its at-keyword.
    if (!IsAtKeywordToken(token.id))
        Scan();
    for (;;) {
        int t = Scan();
        if (t == CssTokenCode::END || t == ';')
            return;
        // A block ends the statement without a ";", as in "@media print { }".
        if (t == '{') {
            SkipBlock('{');
            return;
        }
        // Skipping bracketed parts whole keeps a ";" inside them from ending the statement: in
        // "a(;);" the second one does.
        SkipComponent(t);
    }
}

void CCssScanner::SkipToNesting(std::size_t level) {
    // The depth is tested before the scan, so nothing is read when the level is already reached.
    // At the end of input the loop stops even with levels still open.
    while (GetNesting() > level && Scan() != CssTokenCode::END) {
    }
}

void CCssScanner::SkipStatementAndSpace() {
    // A current ";" means the statement is already over, and skipping again would swallow the next
    // one.
    if (token.id != ';')
        SkipStatement();
    SkipWhitespace();
}

void CCssScanner::SkipBalanced() {
    int open = '{';
    int close = '}';
    int depth = 0;
    // When the last match was itself an opener, its level counts as open and depth starts at 1.
    // Otherwise the scan runs on to a "{" and counts from there.
    if (m_lastMatchFirst == '(' || m_lastMatchFirst == '[' || m_lastMatchFirst == '{') {
        open = m_lastMatchFirst;
        close = CloserOf(open);
        depth = 1;
    }
    for (;;) {
        int t = Scan();
        if (t == open) {
            ++depth;
        } else if (t == close) {
            if (--depth == 0)
                return;
        } else if (t == CssTokenCode::END) {
            return;
        }
    }
}

bool CssWouldStartIdentifier(const char* bytes, std::int32_t length) {
    if (length <= 0)
        return false;
    // Bytes are compared unsigned, because a plain char may be signed and the test for 0x80 and
    // above, which admits non-ASCII UTF-8, would then fail.
    auto p = reinterpret_cast<const unsigned char*>(bytes);
    auto nameStart = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80 || c == '_';
    };
    if (p[0] != '-') {
        if (nameStart(p[0]))
            return true;
        // A backslash begins an escape unless a line break follows. One at the very end of the
        // text counts as a start too.
        return p[0] == '\\' && (length == 1 || p[1] != '\n');
    }
    if (length == 1)
        return false;
    // After a hyphen a second hyphen or a name start is needed: "-a" and "--" pass, "-1" and a
    // lone "-" do not.
    if (nameStart(p[1]) || p[1] == '-')
        return true;
    if (p[1] == '\\')
        return !(length >= 3 && p[2] == '\n');
    return false;
}

bool CssIsVendorExtension(const CssToken& token) {
    if (token.id == CssTokenCode::IE_FILTER)
        return true;
    if (token.id != CssTokenCode::FUNCTION && token.id != CssTokenCode::IDENT)
        return false;
    std::string t = token.text;
    for (char& c : t) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    if (token.id == CssTokenCode::FUNCTION)
        return t == "expression(";
    if (t.empty())
        return false;
    // One leading hyphen marks a vendor name, two a custom property: "-moz-box" is true, "--box"
    // false. The underscore test below works the same way.
    if (t[0] == '-')
        return t.size() == 1 || t[1] != '-';
    if (t[0] == '_')
        return t.size() == 1 || t[1] != '_';
    return t.rfind("min--", 0) == 0 || t.rfind("max--", 0) == 0 || t == "zoom";
}

// ---- Style-sheet files and their encoding -----------------------------------------------

std::int32_t CCssScanner::DetectCharsetRule(const std::string& bytes) {
    static const std::string prefix = "@charset ";
    // The match is exact and starts at byte 0, so another letter case, a second blank or a leading
    // comment gives 0, meaning no declaration.
    if (bytes.size() <= prefix.size() || bytes.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::size_t i = prefix.size();
    if (bytes[i] != '"' || i + 1 >= bytes.size())
        return 0;
    std::string name;
    for (++i; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n')
            return 0;
        if (c == '"') {
            // The closing quote has to be followed directly by ";", otherwise the rule does not
            // count.
            if (i + 1 >= bytes.size() || bytes[i + 1] != ';')
                return 0;
            break;
        }
        name += c;
    }
    if (name.empty())
        return 0;
    return GetCharsetFromLabel(name.c_str(), nullptr);
}

CCssScanner* CCssScanner::CreateFromFile(const wchar_t* path, std::int32_t headerCharset,
                                         std::int32_t referrerCharset, CCssValidator* scannerValidator) {
    std::string bytes;
    {
        struct Closer {
            void operator()(FILE* file) const { std::fclose(file); }
        };
        const NarrowString bytePath = WCharsToUtf8String(path);
        std::unique_ptr<FILE, Closer> file(std::fopen(bytePath.c_str(), "rb"));
        // A file that cannot be opened or measured leaves bytes empty, and the caller still gets a
        // scanner, over an empty text.
        if (file && std::fseek(file.get(), 0, SEEK_END) == 0) {
            long size = std::ftell(file.get());
            if (size > 0 && std::fseek(file.get(), 0, SEEK_SET) == 0) {
                bytes.resize(static_cast<std::size_t>(size));
                std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
                // fread may deliver less than ftell promised, so the buffer is cut to what was
                // really read.
                bytes.resize(got);
            }
        }
    }
    const std::size_t n = bytes.size();
    auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::int32_t chosen = 0;
    std::size_t skip = 0;
    bool mark = false;
    std::string description;
    // The length tests come first in each condition, so at() does not index past a short file.
    if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        chosen = kCharsetUtf8;
        skip = 3;
    } else if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        chosen = kCharsetUtf16LE;
        skip = 2;
    } else if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
        chosen = kCharsetUtf16BE;
        skip = 2;
    } else if (n >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) {
        chosen = kCharsetUnsupported;
        skip = 4;
    }
    if (skip) {
        mark = true;
        description = "Byte Order Mark: " + GetCharsetName(chosen);
    } else if (headerCharset != 0) {
        chosen = headerCharset;
        description = "HTTP Content-Type: " + GetCharsetName(headerCharset);
    } else {
        std::int32_t declared = DetectCharsetRule(bytes);
        // The rule has just been read as single ASCII bytes, so the file cannot be in UTF-16,
        // whatever it declares. UTF-8 is used instead.
        if (declared == kCharsetUtf16BE || declared == kCharsetUtf16LE) {
            chosen = kCharsetUtf8;
        } else if (declared != 0) {
            chosen = declared;
        } else if (referrerCharset != 0) {
            chosen = referrerCharset;
            description = "Referrer: " + GetCharsetName(referrerCharset);
        } else {
            chosen = kCharsetUtf8;
        }
    }
    std::string text;
    // Without a usable conversion the text stays empty, and the error is the one trace of the
    // file's content.
    if (chosen == kCharsetUnsupported) {
        if (scannerValidator)
            scannerValidator->AddError(1, 1, 1, description);
    } else {
        // The mark outranks the HTTP header, so a mismatch is reported and the mark's encoding is
        // still used.
        if (mark && headerCharset != 0 && headerCharset != chosen && scannerValidator)
            scannerValidator->AddError(2, 1, 1,
                                       "HTTP Content-Type: " + GetCharsetName(headerCharset) +
                                           " Byte Order Mark: " + GetCharsetName(chosen));
        // Starting past the mark keeps it out of the text, where it would otherwise join the first
        // token.
        UtfString converted = CharsetBytesToUtf(bytes.data() + skip, n - skip, chosen);
        text.assign(reinterpret_cast<const char*>(converted.data()), converted.size());
    }
    auto scanner = std::make_unique<CCssScanner>(text, scannerValidator);
    scanner->charset = chosen;
    scanner->hasByteOrderMark = mark ? 1 : 0;
    return scanner.release();
}
