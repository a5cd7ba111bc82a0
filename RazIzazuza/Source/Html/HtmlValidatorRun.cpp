// One run of the HTML 4/XHTML validator: the catalog and mode, the page's
// identifier for the parser, the parse, and what follows it.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Analysis/TextAnalysis.h"
#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "Html/SgmlInput.h"
#include "Prefs/Prefs.h"

namespace {

// 16 MiB. ParseFile takes the larger of this and 64 times the page's size, so the floor decides
// for pages up to 256 KiB; a 1 MiB page gets 64 MiB.
constexpr std::uintmax_t kSgmlBudgetFloor = 16u << 20;

// A null text counts as not containing the search string.
bool ContainsNoCase(const char* text, const char* search) { return text && FindNoCase(text, search) != nullptr; }

}  // namespace

CHtmlValidator::CHtmlValidator(CValidator* owner) : CValidator(owner) {}

CHtmlValidator::~CHtmlValidator() { m_openEntity = nullptr; }

// Runs the same parse as ParseMimeType; the flag makes ReportNotFullyValidated hold back its
// issue. It has to be cleared afterwards, or the next report would stay silent too.
void CHtmlValidator::HashMimeType(const WideString& path, const char*) {
    m_hashOnly = true;
    ParseFile(path);
    m_hashOnly = false;
}

void CHtmlValidator::ParseMimeType(const WideString& path, const char*) {
    m_hashOnly = false;
    ParseFile(path);
    m_hashOnly = false;
}

void CHtmlValidator::openEntityChange(const OpenEntityPtr& entity) { m_openEntity = entity; }

// ParseFile calls this before the parser runs, so the screen nested in the window comes ahead of
// the page's own elements.
void CHtmlValidator::AddWindowElements() {
    if (!NewElement(L"qvx-window", 1, 1, 0, 0).IsNull()) {
        if (!NewElement(L"qvx-screen", 1, 1, 0, 0).IsNull()) CloseElement(0);
    }
    CloseElement(0);
}

// Chooses XML or SGML mode. The page's XML flag outranks doctype and MIME type, and without a page
// the answer is SGML.
bool CHtmlValidator::IsXmlDocument() const {
    const CPage* page = GetOwner()->GetPage();
    if (!page) return false;
    bool xmlFlag = false;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        xmlFlag = page->TestFlags(CPage::kFlagXml);
    }
    const char* doctype = page->GetDoctype().c_str();
    // A flagged page with "-//W3C//DTD HTML 4.01//EN" is still parsed as SGML, while "DTD XHTML
    // 1.0" does not contain "DTD HTML" and stays XML.
    if (xmlFlag) return !ContainsNoCase(doctype, "DTD HTML");
    for (const char* family : {"XHTML", "MathML", "SVG", "SMIL"}) {
        if (ContainsNoCase(doctype, family)) return true;
    }
    // A substring match, so a parameter such as a charset after the type does no harm.
    const char* mimeType = page->GetEffectiveMimeType().c_str();
    for (const char* type : {"application/xhtml+xml", "application/xml", "text/xml", "text/xhtml"}) {
        if (ContainsNoCase(mimeType, type)) return true;
    }
    return false;
}

NarrowString CHtmlValidator::MakeSystemId(const WideString& path) {
    NarrowString charset;
    if (const CPage* page = GetOwner()->GetPage()) {
        CThreadLock guard(g_theWeb.GetMutex());
        charset = page->Headers().GetCharset().c_str();
    }
    return MakeOsFileId(WideToUtf8(path), GetSgmlEncoding(charset));
}

void CHtmlValidator::ParseFile(const WideString& path) {
    m_path = path;
    // Saved now because ReportNotFullyValidated can change the owner's mode before the test
    // further down.
    const std::int32_t ownerModeAtStart = GetOwner()->GetIssueMode();
    const NarrowString schemaDir = WideToUtf8(CPrefs::Global().GetSchemaDir(0));
    const NarrowString sgmlLib = schemaDir + "sgml-lib";
    const bool xml = IsXmlDocument();
    m_sgmlMode = !xml;

    SgmlRunSettings settings;
    settings.catalog = sgmlLib + (xml ? "/xml.soc" : "/sgml.soc");
    settings.xml = xml;

    NarrowString charset;
    if (const CPage* page = GetOwner()->GetPage()) {
        CThreadLock guard(g_theWeb.GetMutex());
        charset = page->Headers().GetCharset().c_str();
    }
    // Entities multiply what a page hands the validator: a few hundred bytes
    // of nested declarations would otherwise expand to gigabytes.
    std::error_code ignored;
    // With an error code given, file_size reports failure through it instead of throwing; the
    // budget then falls back to the floor.
    const std::uintmax_t pageSize = std::filesystem::file_size(WideToUtf8(path), ignored);
    settings.budget = static_cast<std::size_t>(std::max<std::uintmax_t>(kSgmlBudgetFloor, ignored ? 0 : 64 * pageSize));

    // The parser may read the page (or its confined copy) and the catalog's files only.
    SgmlInput input = PrepareSgmlInput(WideToUtf8(path), charset, settings.catalog, m_sgmlMode, settings.budget);
    settings.searchDirs = input.searchDirs;
    settings.prefixId = input.prefixId;
    // Must follow the assignment from the prepared input, which replaces the whole list.
    settings.searchDirs.push_back(sgmlLib);
    // Yields an empty path when the directory can't be resolved; otherwise the directory is listed
    // under its resolved path as well.
    const std::filesystem::path target = std::filesystem::canonical(sgmlLib, ignored);
    if (!target.empty()) settings.searchDirs.push_back(target.string());

    // Taken before the window elements are opened, so it is the depth the run started from.
    m_baseDepth = GetOpenElementCount();
    AddWindowElements();
    bool overBudget = false;
    RunSgmlParser(*this, input.systemId, settings, &overBudget);
    m_openEntity = nullptr;
    if (overBudget || input.expansionRefused || input.attributesCut) ReportNotFullyValidated();

    // Runs whatever the owner's mode, whereas style sheets and accessibility are skipped if the
    // owner was suppressed at the start.
    StoreTextHash();
    if (ownerModeAtStart != kIssueModeSuppressed) {
        if (CCssEngine* css = GetCssEngine(); css && ReadsPageFacts()) css->ApplyStyleSheets(1, this);
        AnnotateAccessibility();
    }
}

void CHtmlValidator::ReportNotFullyValidated() {
    // Tested before the mode changes below; a second call finds the mode no longer normal and adds
    // no second issue.
    if (GetIssueMode() == kIssueModeNormal && !m_hashOnly) {
        CRule* rule = FindMessageRule(MakeUtf("NotFullyValidated"), UtfString(), true);
        if (rule && rule->GetState() == 0) {
            CIssue issue;
            issue.SetRule(rule);
            AddIssueAt(issue, 1, 1);
        }
    }
    SetIssueMode(kIssueModeParserStopped);
    GetOwner()->SetIssueMode(kIssueModeParserStopped);
}

void CHtmlValidator::StoreTextHash() {
    CPage* page = GetOwner()->GetPage();
    if (page) page->SetTextHash(GetOwner()->GetTextAnalysis().GetTextHash());
}
