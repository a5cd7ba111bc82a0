// The HTML5 validator's life cycle, which pages it gets, and its two entry
// points: the hash-only parse and the full check of a page file.
#include "Html/Html5Validator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Check/XhtmlSaxParser.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Fetch/MimeType.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Analysis/AccAria.h"
#include "Html/Html5Parser.h"
#include "Html/Html5Schema.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

// Decides whether a page is treated as HTML5 and runs its bytes through one of two parsers, with
// this object as the receiver of the tree callbacks. The hash-only entry builds the DOM and stores
// its text hash; the full check also sets up the schema state first, then closes leftover
// elements, hashes, and applies style sheets and accessibility annotation. Both pick the XHTML or
// HTML path from the MIME type before parsing. Live validators form a linked stack headed by this
// pointer. Reads of page data in this code hold the web mutex.
CHtml5Validator* g_currentHtml5Validator = nullptr;

namespace {

// Link kind of a page reached as a frame's document.
constexpr int kLinkKindFrameDocument = 17;

// Process-wide and atomic, since the notice is meant to appear once however many pages or
// validators meet a missing schema.
std::atomic<bool> g_schemaNoticeGiven{false};

// A null page, or a page without an own link, counts as not framed. The lock covers both the link
// lookup and the read of its kind.
bool ReachedAsFrame(const CPage* page) {
    if (!page) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    const CLink* own = page->GetOwnLink();
    return own && own->GetKind() == kLinkKindFrameDocument;
}

}  // namespace

CHtml5Validator::CHtml5Validator(CValidator* owner) : CHtmlValidator(owner) {
    // The previous validator takes the callbacks back when this one goes.
    m_previousCurrent = g_currentHtml5Validator;
    g_currentHtml5Validator = this;
}

// In the usual order the newest validator goes first and the head moves back to its predecessor.
// With A, B and C made in that order and B destroyed first, the loop finds C pointing at B and
// relinks it to A, so C's own destruction later restores A rather than a dead object.
CHtml5Validator::~CHtml5Validator() {
    if (g_currentHtml5Validator == this) {
        g_currentHtml5Validator = m_previousCurrent;
        return;
    }
    // Gone out of turn: the later validators must not hand the callbacks back to it.
    for (CHtml5Validator* later = g_currentHtml5Validator; later; later = later->m_previousCurrent) {
        if (later->m_previousCurrent == this) {
            later->m_previousCurrent = m_previousCurrent;
            break;
        }
    }
}

// Drops whitespace everywhere, turns double quotes into single ones and lowers ASCII letters, so
// spacing, quoting and case can't affect the comparison: <!DOCTYPE html SYSTEM
// "about:legacy-compat"> becomes <!doctypehtmlsystem'about:legacy-compat'>. Null gives an empty
// form.
NarrowString CHtml5Validator::NormalizeDoctype(const char* doctype) {
    NarrowString form;
    for (const char* at = doctype ? doctype : ""; *at; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        if (c == '"') {
            form += '\'';
        } else if (c >= 0x80) {
            // Each byte of a multi-byte character becomes its own question mark, so the form stays
            // pure ASCII and can't equal an accepted doctype.
            form += '?';
        } else if (c >= 'A' && c <= 'Z') {
            form += static_cast<char>(c - 'A' + 'a');
        } else {
            form += static_cast<char>(c);
        }
    }
    return form;
}

// The preference switches HTML5 off for every page. Otherwise a missing doctype counts as HTML5,
// and so does a null page, because both leave the form empty. Older doctypes with a public
// identifier match neither accepted form.
bool CHtml5Validator::IsHtml5(const CPage* page) {
    if (CPrefs::Global().m_parseHtml5.m_value == 0) return false;
    NarrowString doctype;
    if (page) {
        CThreadLock guard(g_theWeb.GetMutex());
        doctype = page->GetDoctype().c_str();
    }
    const NarrowString form = NormalizeDoctype(doctype.c_str());
    return form.empty() || form == "<!doctypehtml>" || form == "<!doctypehtmlsystem'about:legacy-compat'>";
}

// Only the essence is compared, so parameters such as a charset don't matter. Null is parsed as an
// empty type and takes the HTML path.
bool CHtml5Validator::IsXhtmlMimeType(const char* mimeType) {
    const MimeTypeRecord record = ParseMimeTypeRecord(std::string_view(mimeType ? mimeType : ""));
    return UtfAsString(GetMimeTypeEssence(record)) == "application/xhtml+xml";
}

bool CHtml5Validator::IsKnownToken(const char* word) {
    if (!word) return false;
    return CAccAria::IsKnownRole(word) || CHtml5Parser::IsHtmlToken(word) || Html5TokenTables::IsARelToken(word) ||
           Html5TokenTables::IsLinkRelToken(word) || Html5TokenTables::IsSandboxToken(word) ||
           Html5TokenTables::IsAutocompleteToken(word);
}

void CHtml5Validator::ResetSchemaNotice() { g_schemaNoticeGiven = false; }

void CHtml5Validator::ResetReport() {
    m_report.detail.clear();
    m_report.detailId.clear();
    m_report.locationName.clear();
    m_report.syntaxHelp.clear();
    m_report.level = 1;
}

std::uint64_t CHtml5Validator::MakeKey(std::uint32_t line, std::uint32_t column) const {
    return static_cast<std::uint64_t>(line) | (static_cast<std::uint64_t>(column | GetLocationFlags()) << 32);
}

void CHtml5Validator::ParseFileWith(const WideString& path) {
    // The cached element may belong to an earlier parse, so it is cleared before the first
    // callback can compare against it.
    m_attributeElement = nullptr;
    if (m_isXhtml) {
        CXhtmlSaxParser::ParseFile(path.c_str(), static_cast<ITreeHandler*>(this));
        return;
    }
    CHtml5Parser parser(static_cast<ITreeHandler*>(this), static_cast<ITextDecoder*>(this));
    parser.ParseFile(path.c_str(), ReachedAsFrame(GetOwner()->GetPage()));
}

void CHtml5Validator::HashMimeType(const WideString& path, const char* mimeType) {
    m_domOnly = true;
    m_isXhtml = IsXhtmlMimeType(mimeType);
    try {
        ParseFileWith(path);
    } catch (...) {
        // The flag must not outlive a failed parse, or later work on this validator would still
        // run in DOM-only mode.
        m_domOnly = false;
        throw;
    }
    StoreTextHash();
    m_domOnly = false;
}

void CHtml5Validator::NoteSchemaMissing(const WideString& path, std::int32_t pattern) {
    // Logged for every affected page, unlike the host message below, which the exchange lets
    // through for the first caller only.
    g_theLog.Log(kLogError, "CHtml5Validator::ParseMimeType %ls rnl_fn=%d\n", path.c_str(), pattern);
    // The page is still parsed; the user hears once that schema checks are off.
    if (!g_schemaNoticeGiven.exchange(true)) {
        HostReportMessage(L"HTML5 schemas could not be loaded; HTML5 pages are checked without schema validation.",
                          kHostMessageWarning);
    }
}

void CHtml5Validator::ParseMimeType(const WideString& path, const char* mimeType) {
    try {
        m_isXhtml = IsXhtmlMimeType(mimeType);
        // Kind 2 is the XHTML schema and kind 1 the HTML one, matching the parser chosen later
        // from the same flag.
        const std::int32_t pattern = LoadSchema(m_isXhtml ? 2 : 1);
        m_startPattern = pattern;
        // Current and previous both begin at the start pattern, so the walk carries nothing over
        // from an earlier page.
        m_rnvCurrent = pattern;
        m_rnvPrevious = pattern;
        m_notAllowedDepth = 0;
        m_domOnly = false;
        m_noSchema = pattern <= 0;
        if (m_noSchema) NoteSchemaMissing(path, pattern);

        // Measured before the window elements are added, so the loop after the parse also closes
        // those if they are still open. The minimum of 1 keeps that loop from closing the
        // outermost element.
        const std::int32_t baseDepth = std::max<std::int32_t>(GetOpenElementCount(), 1);
        AddWindowElements();
        ParseFileWith(path);
        while (GetOpenElementCount() > baseDepth) CloseElement(0);

        StoreTextHash();
        if (GetOwner()->GetIssueMode() != kIssueModeSuppressed) {
            // Skipped altogether when issues are suppressed. Style sheets are applied before the
            // accessibility annotation.
            if (CCssEngine* css = GetCssEngine(); css && ReadsPageFacts()) css->ApplyStyleSheets(1, this);
            AnnotateAccessibility();
        }
    } catch (CError*) {
        g_theLog.Log(kLogError, "CHtml5Validator::ParseMimeType %ls caught exception\n", path.c_str());
        // Drops the compiled schemas after a failure so that the next page loads its kind afresh;
        // without a loaded schema there is nothing to drop. The error still goes on to the caller.
        if (!m_noSchema) ReleaseSchema();
        throw;
    }
}

bool CHtml5Validator::Decode(std::u16string& out, const unsigned char* bytes, std::size_t length) {
    NarrowString name;
    if (const CPage* page = GetOwner()->GetPage()) {
        CThreadLock guard(g_theWeb.GetMutex());
        name = page->Headers().GetCharset().c_str();
    }
    // Both early returns come before the output is touched, so on false the caller's string keeps
    // its old content.
    if (name.empty()) return false;
    const CharsetId id = GetCharsetFromLabel(name.c_str(), nullptr);
    if (id == kCharsetNone || id == kCharsetUnsupported) return false;
    const UtfString text = CharsetBytesToUtf(bytes, length, id);
    const WideString wide = UtfBytesToWide(text.data(), text.size());
    out.clear();
    out.reserve(wide.size());
    for (const wchar_t c : wide) {
        const std::uint32_t code = static_cast<std::uint32_t>(c);
        // Values above the last Unicode code point have no UTF-16 form and are left out.
        if (code > 0x10FFFF) continue;
        if (code >= 0x10000) {
            // Splits a supplementary character into a surrogate pair: 0x1F600 leaves v = 0xF600,
            // whose upper bits give 0xD83D and whose lower ten bits give 0xDE00.
            const std::uint32_t v = code - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return true;
}
