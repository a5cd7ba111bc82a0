/*
 * Feeds a script, read from a file or straight from memory, to the grammar driver and writes what
 * the parser recognises as elements under a "script" element. Both ParseMimeType overloads end in
 * ParseScript, which opens that element, runs one CJavaScript and closes whatever the parse left
 * open. CJavaScript builds a CJScriptCompiler for that single run, and the parser's calls on it
 * become NewElement, AppendText and CloseElement calls on the validator. The validator's count of
 * open elements is the state they share: statements and the script itself are closed by counting
 * back to it.
 */
#include "Check/JscriptValidator.h"

#include <cerrno>
#include <fstream>
#include <streambuf>
#include <string>

#include "Check/ScriptEvents.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

namespace {

const char* PageUrl(CPage* page) {
    // A null page, or one without a link of its own, gives an empty text, so the result can go
    // straight into a log line.
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    return own ? own->GetUrlText() : "";
}

// Reads the page's own copy of the text in place.
class CMemoryBuffer : public std::streambuf {
public:
    CMemoryBuffer(const char* text, std::size_t length) {
        // setg takes non-const pointers, but the buffer is only read. No underflow is defined, so
        // the end of the range is the end of input. Seeking is not defined either, which is why
        // the length is passed along and not measured on the stream.
        char* start = const_cast<char*>(text);
        setg(start, start, start + length);
    }
};

// Most script text is ASCII: that widens byte by byte, the rest goes
// through the converter.
WideString Widen(const char* text) {
    WideString wide;
    for (const char* c = text; *c; ++c) {
        // The first byte outside ASCII drops what was widened so far and converts the whole text
        // from its start, so no multi-byte sequence is split.
        if (static_cast<unsigned char>(*c) >= 0x80) return Utf8CharsToWide(text);
        wide.push_back(static_cast<wchar_t>(*c));
    }
    return wide;
}

}  // namespace

// ---- The validator ---------------------------------------------------------------

CJscriptValidator::CJscriptValidator(CValidator* owner) : CValidator(owner) { SetKindName("jscript"); }

void CJscriptValidator::HashMimeType(const WideString&, const char*) {}

// The validator's own page wins. Without one the owner is asked, so the owner must not be null
// then.
CPage* CJscriptValidator::GetCheckedPage() const { return GetPage() ? GetPage() : GetOwner()->GetPage(); }

void CJscriptValidator::ParseMimeType(const WideString& path, const char*) {
    // The page's final-URL link is left alone: a redirect's stored target
    // must survive the check.
    SetElementNamePrefix(L"qvx-");
    const NarrowString narrowPath = WCharsToUtf8String(path.c_str());
    std::ifstream input(narrowPath, std::ios::binary);
    if (!input.is_open()) {
        // Saved first, because the calls that build the log line may change errno.
        const int error = errno;
        g_theLog.Log(kLogInfo, "CJscriptValidator::ParseMimeType %ls (%hs) open failed errno=%d\n", path.c_str(),
                     PageUrl(GetCheckedPage()), error);
        return;
    }
    input.seekg(0, std::ios::end);
    const std::int64_t size = static_cast<std::int64_t>(input.tellg());
    // The scanner reads from wherever the stream stands, so it must be back at the first byte
    // after the size was measured at the end.
    input.seekg(0, std::ios::beg);
    ParseScript(input, size, path);
}

void CJscriptValidator::ParseMimeType(const char* text, std::size_t length, const char*) {
    // An empty script returns before "script" is opened and leaves nothing in the tree, unlike one
    // that is too large.
    if (length == 0 || !text || CPrefs::Global().m_useJavaScript.m_value == 0) return;
    SetElementNamePrefix(L"qvx-");
    // From memory: no file is written for a page's own scripts.
    CMemoryBuffer buffer(text, length);
    // The stream borrows the caller's text, which must stay valid until ParseScript returns.
    std::istream input(&buffer);
    ParseScript(input, static_cast<std::int64_t>(length), L"(inline)");
}

void CJscriptValidator::ParseScript(std::istream& input, std::int64_t size, const WideString& name) {
    CPage* page = GetCheckedPage();
    try {
        NewElement(L"script", 1, 1, 0, 0);
        // Counted with "script" already open, so it is the level to come back to. If it is 4 and
        // the parse ends with 6 open, the loop closes two elements and the last CloseElement
        // closes "script".
        const std::int32_t open = GetOpenElementCount();
        // The limit itself still passes: 1048576 bytes are parsed, 1048577 leave an empty "script"
        // element.
        if (size > kMaxScriptBytes) {
            g_theLog.Log(kLogInfo, "CJscriptValidator::ParseMimeType %ls (%hs) too large %lld\n", name.c_str(),
                         PageUrl(page), static_cast<long long>(size));
        } else {
            CJavaScript script(page, &input, this);
            script.Parse();
        }
        // Syntax errors can leave elements open.
        while (GetOpenElementCount() > open) CloseElement(0);
        CloseElement(0);
    } catch (const char* message) {
        const int error = errno;
        g_theLog.Log(kLogInfo, "CJscriptValidator::ParseMimeType %ls (%hs) errno=%d failed: %hs\n", name.c_str(),
                     PageUrl(page), error, message ? message : "");
    }
}

// ---- One parse --------------------------------------------------------------------

void CJavaScript::Parse() {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerParseJs));
    try {
        // The compiler owns the scanner, and the scanner owns the token texts, so both go when
        // this block ends. No token text may be kept beyond it.
        CJScriptCompiler compiler(m_input, m_validator->GetBaseLine(), m_validator->GetBaseColumn(), m_page,
                                  m_validator, m_validator->GetScriptEventRecord());
        // Has to come before Parse, which pulls the first token.
        compiler.GetScannerObject().StartInScriptMode();
        compiler.Parse();
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CJavaScript::Parse caught unexpected error\n");
        CError::Delete(error);
    }
}

// ---- The tree builder -------------------------------------------------------------

CJScriptCompiler::CJScriptCompiler(std::istream* input, std::int32_t line, std::int32_t column, CPage* page,
                                   CValidator* validator, ScriptEventRecord* record)
    : CJScriptParserDriver(&m_scanner),
      m_scanner(input, line, column),
      m_page(page),
      m_validator(validator),
      m_record(record) {
    // The base class was given the scanner's address before the scanner was constructed, so it may
    // only store it there. The link back is set here, once both exist and before any token is
    // read.
    m_scanner.SetDriver(this);
}

void CJScriptCompiler::BeginParse() {}

void CJScriptCompiler::EndParse() {
    // Not reached after a fatal scanner condition, since the driver then leaves EndParse out; the
    // events of such a script are not analysed.
    if (m_validator && m_record && m_record->m_analysisEnabled) AnalyseScriptEvents(m_record, m_validator);
}

void CJScriptCompiler::AddLink(const char* text, int kind) {
    if (!m_page || !text) return;
    NarrowString label;
    {
        // The lock covers only the copying of the charset name; the conversion and the new link
        // work on local copies.
        CThreadLock guard(g_theWeb.GetMutex());
        label = m_page->Headers().GetCharset().c_str();
    }
    UtfString converted = CharsetToUtf(text, label.c_str());
    std::string url(reinterpret_cast<const char*>(converted.c_str()));
    // A quoted literal is cut to what stands between its first quote and the next one of the same
    // kind: "a.js" in quotes gives a.js. Without a closing quote only the opening one is dropped.
    if (url.size() >= 2 && (url[0] == '"' || url[0] == '\'')) {
        const std::size_t close = url.find(url[0], 1);
        url = close == std::string::npos ? url.substr(1) : url.substr(1, close - 1);
    }
    CLink* link = new CLink(m_page, url.c_str(), kind);
    m_page->AddLinkOut(link, 0);
}

void CJScriptCompiler::Comment(const CJScriptLocation& location, const char* text) {
    TextElement("comment", location, text);
}

void CJScriptCompiler::TextElement(const char* name, const CJScriptLocation& location, const char* text) {
    NewElement(name, location, text);
    EndElement(name);
}

void CJScriptCompiler::AppendText(const char* text) {
    if (m_validator && text && *text) m_validator->AppendText(Widen(text));
}

void CJScriptCompiler::SetAttribute(const char* name, const char* value) {
    if (m_validator && name) m_validator->SetAttributeUtf8(Widen(name), value);
}

void CJScriptCompiler::NewElement(const char* name, const CJScriptLocation& location, const char* text) {
    if (!m_validator) return;
    // Only the start of the location is stored; its end is not used.
    m_validator->NewElement(Widen(name), location.begin.line, location.begin.column, 0, 0);
    if (text) AppendText(text);
}

// The name is ignored and the innermost open element is closed, so the parser's calls must nest.
void CJScriptCompiler::EndElement(const char*) {
    if (m_validator) m_validator->CloseElement(0);
}

void CJScriptCompiler::BeginStatement(const CJScriptLocation& location) {
    // The count must be taken before "statement" is opened, because EndStatement treats it as the
    // level outside the statement.
    if (m_validator) m_statementDepths.push_back(m_validator->GetOpenElementCount());
    NewElement("statement", location, nullptr);
}

void CJScriptCompiler::RestampPosition(const CJScriptLocation& location) {
    if (m_validator) m_validator->RestampPosition(location.begin.line, location.begin.column);
}

void CJScriptCompiler::EndStatement() {
    if (!m_validator) return;
    // Recovery from a syntax error drops the parser states of the elements
    // opened since, not the elements: without closing them here each error
    // would nest the rest of the script one level deeper.
    std::int32_t depth = m_validator->GetOpenElementCount() - 1;
    // With 3 elements open before the statement, depth is 3 and "statement" is the fourth. If an
    // error left 6 open, the loop closes two and the line after it closes "statement", back to 3.
    // With no saved depth, the default closes just the innermost element.
    if (!m_statementDepths.empty()) {
        depth = m_statementDepths.back();
        m_statementDepths.pop_back();
    }
    while (m_validator->GetOpenElementCount() > depth + 1) m_validator->CloseElement(0);
    if (m_validator->GetOpenElementCount() > depth) EndElement("statement");
}

void CJScriptCompiler::Error(const CJScriptLocation&) {
    // Logs the line the scanner has reached, not the location passed in, and adds nothing to the
    // tree.
    g_theLog.Log(kLogInfo, "CJScriptCompiler::Error %hs line %d\n", PageUrl(m_page), m_scanner.GetCurrentLine());
}
