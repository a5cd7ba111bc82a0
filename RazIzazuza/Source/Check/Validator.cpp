// The validator's life cycle and the page check: loading the DOM, the
// rule-check skeleton with its gates, parse issues and outside documents.
#include "Check/Validator.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <libxml/dict.h>
#include <libxml/tree.h>

#include "Analysis/TextAnalysis.h"
#include "Check/AnnotationReaders.h"
#include "Check/DomNameCache.h"
#include "Check/DomProp.h"
#include "Check/ScriptEvents.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "Prefs/RuleSet.h"

namespace {

// Checks one page: builds its DOM, runs the rules over it and gathers the issues found. Check sets
// the order: LoadDom parses the source under a "doc" root, ReloadDom may replace that tree with
// the rendered one, CheckRules runs links and rules, and the results are then merged and counted.
// Validators for nested content reach the shared document, issue map and name filter through
// m_owner, so what they parse lands in the owner. Page and site data are read at several places
// under the mutex of g_theWeb. Text analysers and name filters are recycled per thread from one
// validator to the next.
constexpr std::uint32_t kRenderedDomFlag = 0x10000000;

// A page without an own link gives an empty text, so the log calls need no check of their own.
NarrowString PageUrl(const CPage* page) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    return own ? own->GetUrlText() : "";
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

namespace {

// A crawl builds validators page after page on one thread: the larger parts
// of the last ones are kept and handed to the next ones cleared, so a page's
// check does not begin with allocations that follow the previous page's
// frees (with glibc, each forced a heap consolidation).
struct CSpareParts {
    // Limit for each list and thread; a part beyond it is freed with its validator.
    static constexpr std::size_t kKept = 4;
    std::vector<std::unique_ptr<CTextAnalysis>> m_analyses;
    std::vector<std::unique_ptr<unsigned char[]>> m_nameFilters;
};
// Being per thread, the lists need no lock; a part goes to the thread that destroys its validator,
// not the one that built it.
thread_local CSpareParts t_spares;

std::unique_ptr<CTextAnalysis> TakeTextAnalysis() {
    if (t_spares.m_analyses.empty()) return std::make_unique<CTextAnalysis>();
    std::unique_ptr<CTextAnalysis> analysis = std::move(t_spares.m_analyses.back());
    t_spares.m_analyses.pop_back();
    // As a new one would be: the language of the preferences as they are now.
    *analysis = CTextAnalysis();
    return analysis;
}

std::unique_ptr<unsigned char[]> TakeNameFilter() {
    // The trailing parentheses zero the new array, as the memset below does for a reused one: a
    // stale byte would stand for a name this page does not have.
    if (t_spares.m_nameFilters.empty()) return std::unique_ptr<unsigned char[]>(new unsigned char[kNameFilterSize]());
    std::unique_ptr<unsigned char[]> filter = std::move(t_spares.m_nameFilters.back());
    t_spares.m_nameFilters.pop_back();
    std::memset(filter.get(), 0, kNameFilterSize);
    return filter;
}

// Takes ownership only if there is a part and room for it; otherwise the caller still holds it and
// frees it. No null ever enters a list, which is why the two Take functions use what they pop
// without testing it. A nested validator has no name filter and so hands none back.
template <class Part>
void KeepSpare(std::vector<std::unique_ptr<Part>>& spares, std::unique_ptr<Part>& part) {
    if (part && spares.size() < CSpareParts::kKept) spares.push_back(std::move(part));
}

}  // namespace

CValidator::CValidator()
    : m_textAnalysis(TakeTextAnalysis()),
      m_owner(this),
      m_cssEngine(new CCssEngine()),
      m_scriptEvents(new ScriptEventRecord()),
      m_nameFilter(TakeNameFilter()) {}

// Ownership is flattened to one hop: if B is made for A and C for B, C's m_owner is A. The owner
// must therefore outlive every validator made below it.
CValidator::CValidator(CValidator* owner) : m_textAnalysis(TakeTextAnalysis()), m_owner(owner ? owner->m_owner : this) {
    // A validator without an owner is its own and needs the owner's parts.
    if (m_owner == this) {
        m_cssEngine = new CCssEngine();
        m_scriptEvents = new ScriptEventRecord();
        m_nameFilter = TakeNameFilter();
    }
}

CValidator::~CValidator() {
    m_page = nullptr;
    m_owner = nullptr;
    // Both pointers are null in a nested validator, where delete does nothing; the owner's parts
    // are reached through m_owner and are not touched here.
    delete m_cssEngine;
    delete m_scriptEvents;
    m_document.Close();
    // Runs before the members are destroyed, so a part moved out survives and one that found no
    // room is freed with the validator.
    KeepSpare(t_spares.m_analyses, m_textAnalysis);
    KeepSpare(t_spares.m_nameFilters, m_nameFilter);
}

const char* CValidator::GetKindName() const { return m_kindName.c_str(); }

bool CValidator::IsEnabled() const { return true; }

const std::shared_ptr<const CAnnotationReaders>& CValidator::GetAnnotationReaders() {
    CValidator* owner = m_owner;
    if (!owner->m_annotationReaders) {
        owner->m_annotationReaders = CAnnotationReaders::OfRuleSet(g_theRuleSet);
        // The remembered answers belong to the readers they were asked of, so they go whenever new
        // readers are found.
        owner->m_annotationsRead.Clear();
    }
    return owner->m_annotationReaders;
}

// Answers are remembered by the address of the name, not by its characters. Pass a string literal:
// a buffer refilled with another name would get the first name's answer. The readers are fetched
// before the lookup because fetching them may clear these answers.
bool CValidator::ReadsAnnotation(const char* literal) {
    CValidator* owner = m_owner;
    const CAnnotationReaders* readers = GetAnnotationReaders().get();
    return readers->ReadsAll() ||
           owner->m_annotationsRead.FindOrAdd(reinterpret_cast<std::uintptr_t>(literal),
                                              [&] { return static_cast<std::uint8_t>(readers->Reads(literal)); });
}

// ---- The page check ---------------------------------------------------------------------------

void CValidator::Check(CPage* page) {
    if (!page) return;
    m_page = page;
    bool checkedBefore = false;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        checkedBefore = !page->GetIssues().empty();
    }
    if (checkedBefore) ResetPageIssues();

    LoadDom(page, kLoadDomSource);

    bool snapshot = false;
    // The source DOM is already loaded here. Without a browser control or a snapshot it simply
    // stays in use, and the rules run on it.
    if (page->GetCheckScriptedChanges(this)) {
        const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerScriptedChanges));
        CBrowserControl* browser = HostGetBrowserControl();
        if (browser && browser->GetDomSnapshot(page, this)) {
            snapshot = true;
            // Has to come before ReloadDom: what the style engine holds from the source parse is
            // dropped, and both switches are on by the time the rendered DOM is parsed.
            m_cssEngine->Clear();
            m_cssEngine->SetEnabled(true);
            m_scriptEvents->m_analysisEnabled = true;
            ReloadDom(kLoadDomRendered);
        }
    }

    int status = 0;
    std::int64_t depth = 0;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        status = page->GetStatus();
        depth = page->GetDepth();
    }
    // With a depth limit of 3, a good page at depth 5 gives 4 > 3 and gets only the rules that
    // ignore limits, without statistics rules; at depth 4, 3 > 3 fails and every rule runs. The
    // signed cast keeps depth 0, which gives -1, from comparing as a huge number.
    if (depth - 1 > static_cast<std::int64_t>(g_theWeb.GetDepthLimit()) && IsGoodPageStatus(status)) {
        CheckRules(1, 1);
    } else {
        CheckRules(0, 1);
        RunStatsRules();
    }

    MergeIssues(page);
    WriteIssueCounts();

    const NarrowString url = PageUrl(page);
    if (IsViewSourceEnabled()) {
        g_theLog.Log(kLogDetail, "CValidator::Check save view source parseFileSource %hs\n", url.c_str());
        page->SaveViewSource(this, 1, true);
    }
    if (snapshot) {
        g_theLog.Log(kLogDetail, "CValidator::Check save view source parseFileDom %hs\n", url.c_str());
        page->SaveViewSource(this, 2, true);
    }
    // Empties link labels, so it stays behind the rule runs and the saved sources.
    ReleaseLinkTexts();
}

void CValidator::LoadDom(CPage* page, int mode) {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerParseValidator));
    // AddIssueAt puts this flag into every location it files, so it must be set before the parse
    // starts.
    m_owner->m_locationFlags = mode == kLoadDomRendered ? kRenderedDomFlag : 0;
    m_owner->m_anchorLinks.clear();
    m_owner->m_readsPageFacts = RulesReadPageFacts();
    // Found again for this page: the set's texts may have been replaced.
    m_owner->m_annotationReaders.reset();
    // Looked up at once, so that the parse below starts with readers and an empty answer memory
    // for this page.
    GetAnnotationReaders();
    m_owner->m_ignoreLists.reset();
    // The element texts' counts, classes and spelling have no other reader
    // than rules; the page's text hash is kept either way.
    m_owner->m_textAnalysis->SetHashOnly(!m_owner->m_readsPageFacts);
    m_page = page;
    CXmlDoc& document = GetDocument();
    document.Create();
    // Element and attribute names, and short values, are shared through the
    // dictionary; the document frees it with itself.
    if (xmlDocPtr doc = document.GetDoc(); doc && !doc->dict) doc->dict = xmlDictCreate();
    document.SetDomFlag(1);
    document.RegisterXmlNamespaces();
    // The document node is made current first, as the parent for "doc".
    SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())));

    const std::int32_t openBefore = GetOpenElementCount();
    const CXmlElement root = NewElement(L"doc", 1, 1, kTextKindRoot, 0);
    if (!root.IsElement()) return;
    SetDocumentLanguage(root);

    // In facts-only mode, or without a page, nothing is parsed and the page facts are written on
    // an otherwise empty "doc".
    if (mode != kLoadDomFactsOnly && page) {
        CBrowserControl* browser = HostGetBrowserControl();
        const WideString path = browser ? browser->GetLocalFile(page, mode) : page->GetLocalFileName();
        NarrowString mimeType;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            // Copied under the mutex, so the parse can run without holding it.
            mimeType = page->GetEffectiveMimeType().c_str();
        }
        ParseMimeType(path, mimeType.c_str());
    }

    // A parse that stopped early leaves elements open; the page facts belong on "doc".
    while (GetOpenElementCount() > openBefore + 1) EndElement(0, 0, 0);

    AnnotatePage(root);
    EndElement(0, 0, 0);
    SetCurrentNode(CXmlNode());
}

void CValidator::ReloadDom(int mode) {
    GetDocument().Close();
    ResetPageIssues();
    // Entries are about to leave the map in a way the list of newly placed rules does not record,
    // so the next taker must be told to look at every issue.
    m_newlyPlacedComplete = false;
    if (mode == kLoadDomRendered) {
        // Issues of the two markup categories come from the page's source and are kept across the
        // switch to the rendered DOM. All others are dropped, as are entries without a rule, since
        // the new parse files its own.
        for (auto entry = m_issueMap.begin(); entry != m_issueMap.end();) {
            const CRule* rule = entry->second.GetRule();
            const bool markup = rule && (rule->FindCategoryRef("W3cHtml") || rule->FindCategoryRef("W3cHtml5"));
            entry = markup ? std::next(entry) : m_issueMap.erase(entry);
        }
    } else {
        m_issueMap.clear();
    }
    LoadDom(m_page, mode);
}

// A blocked start site or an ignored own link stops the rules. So does depth, but only for a good
// status other than blocked: with a limit of 2, a good page whose own link is at depth 3 is left
// out, while one with a failed status still gets its rules. A page without an own link counts as
// depth 0.
bool CValidator::PassesPageGates(CPage* page) const {
    if (!page) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    const CSite* site = g_theWeb.GetStartSite();
    if (site && site->IsBlocked()) return false;
    const CLink* own = page->GetOwnLink();
    if (own && own->TestFlags(kLinkFlagIgnored)) return false;
    const int status = page->GetStatus();
    const std::int64_t depth = own ? own->GetDepth() : 0;
    if (depth > static_cast<std::int64_t>(g_theWeb.GetDepthLimit()) && IsGoodPageStatus(status) &&
        status != kPageStatusBlocked)
        return false;
    return true;
}

void CValidator::CheckRules(int mode, int stage) {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerCheckRules));
    const NarrowString url = PageUrl(m_page);
    g_theLog.Log(kLogTrace, "CValidator::CheckRules IN %hs\n", url.c_str());
    if (stage == 1 && m_page) {
        {
            // Set before the link rules run; done afterwards, it would overwrite whatever they
            // decide about this flag. Links of other kinds are left as they are.
            CThreadLock guard(g_theWeb.GetMutex());
            for (CLink* link : m_page->GetLinksOut())
                if (link && link->GetKind() == kLinkHyperlink) link->SetFlags(kLinkFlagIgnored, true);
        }
        for (const auto& rule : g_theRuleSet.m_parseLinkRules) ApplyParseLinkRule(rule.get());
        // The links noted during the parse serve the link rules just run, and are not needed after
        // them.
        m_owner->m_anchorLinks.clear();
        MarkMenuParentLinks();
        if (ReadsPageFacts()) AnnotateLinks();
        m_page->KeepCheckedAnchors(GetAnchors());
    }
    if (PassesPageGates(m_page)) {
        // Dropped so that this run reads the ignore lists afresh.
        m_owner->m_ignoreLists.reset();
        // The phases run in the order 0, 3, 2. What KeepParseIssues and WriteIssuesXml leave
        // behind is there for phases 3 and 2, but not yet for phase 0.
        RunRulePhase(0, mode, stage);
        KeepParseIssues();
        WriteIssuesXml();
        RunRulePhase(3, mode, stage);
        RunRulePhase(2, mode, stage);
    }
    g_theLog.Log(kLogTrace, "CValidator::CheckRules OUT %hs\n", url.c_str());
}

// Works on the owner's page, whichever validator calls it, and does nothing unless the page's
// status is good. Links that test positive for the purpose flags keep their label.
void CValidator::ReleaseLinkTexts() {
    CValidator* owner = m_owner;
    CPage* page = owner->m_page;
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    if (!IsGoodPageStatus(page->GetStatus())) return;
    constexpr std::uint8_t kPurposeFlags = kLinkSameNameOtherPage | kLinkSameNameOtherHost;
    for (const std::vector<CLink*>* list : {&page->GetLinksIn(), &page->GetLinksOut()}) {
        for (CLink* link : *list)
            if (link && !link->TestFlags(kPurposeFlags)) link->m_label.Assign("");
    }
}

void CValidator::ResetRuleState(CLink*, bool keepCounts) { g_theRuleSet.ResetRules(keepCounts); }

// ---- Parse issues -----------------------------------------------------------------------------

void CValidator::SetIssueMode(std::int32_t mode) {
    // A switch to feed mode discards the issues held so far, and the list of newly placed rules no
    // longer describes the map.
    if (mode == kIssueModeFeed) {
        m_issueMap.clear();
        m_newlyPlacedComplete = false;
    }
    m_issueMode = mode;
}

void CValidator::AddIssueAt(const CIssue& issue, std::uint32_t line, std::uint32_t columnAndFlags) {
    CRule* rule = issue.GetRule();
    // The mode is this validator's own, although the issue is filed with the owner, so one nested
    // validator can be silenced alone.
    if (!rule || m_issueMode == kIssueModeSuppressed) return;
    CValidator* owner = m_owner;
    CPage* page = owner->m_page;
    if (page) {
        const CLink* own = page->GetOwnLink();
        // On a page reached as a rule's target, only rules that want target pages may file issues.
        if (own && own->GetKind() == kLinkRuleTarget && rule->m_want != kRuleWantTargetPage) return;
        page->SetStatus(kPageStatusHtmlError);
    }
    const std::uint64_t key =
        static_cast<std::uint64_t>(line) | (static_cast<std::uint64_t>(columnAndFlags | owner->m_locationFlags) << 32);
    // The map holds one issue per rule id; further hits only add locations to it.
    auto found = owner->m_issueMap.find(rule->m_ruleId);
    if (found != owner->m_issueMap.end()) {
        found->second.MergeLocations(issue, static_cast<LocationKey>(key));
    } else {
        CIssue copy(issue);
        copy.AddLocation(static_cast<LocationKey>(key));
        owner->m_issueMap.emplace(rule->m_ruleId, std::move(copy));
    }
    // Kept only once a parser asks: the first answer is "look at every issue" anyway.
    if (owner->m_newlyPlacedTaker && (owner->m_newlyPlaced.empty() || owner->m_newlyPlaced.back() != rule))
        owner->m_newlyPlaced.push_back(rule);
}

bool CValidator::TakeNewlyPlacedRules(const void* taker, std::vector<CRule*>& rules) {
    CValidator* owner = m_owner;
    // The swap hands over the list without copying; whatever the caller's vector held comes back
    // here and is cleared.
    rules.swap(owner->m_newlyPlaced);
    owner->m_newlyPlaced.clear();
    // A nested document's validator takes from the same map in between.
    const bool complete = owner->m_newlyPlacedComplete && owner->m_newlyPlacedTaker == taker;
    // Set only after the answer is computed. If A calls, then B, then A twice, the answers are
    // false, false, false and true, provided the map is not reset in between: A's second call
    // follows B's, which took rules A never saw.
    owner->m_newlyPlacedComplete = true;
    owner->m_newlyPlacedTaker = taker;
    return complete;
}

// ---- Outside documents ------------------------------------------------------------------------

bool CValidator::IsHashedValueAttribute(const char* name) {
    // Only these attributes have their values entered in the name filter; for others the name
    // alone is entered. The views point at literals, so a lookup allocates nothing.
    static const std::unordered_set<std::string_view> kNames = {
        "attribute", "combinator", "http-equiv", "mime-type",    "media",
        "name",      "pseudo",     "rel",        "role",         "type",
        "units",     "qvx-acc-role", "qvx-expected-mime-type", "qvx-mime-type", "qvx-type"};
    return name && kNames.count(std::string_view(name)) != 0;
}

void CValidator::AttachDocument(const CXmlDoc& document) {
    if (GetOpenElementCount() > kMaxDomDepth || !document.IsLoaded()) return;
    const CXmlElement root(document);
    if (!root.IsElement()) return;
    // A walk rather than an XPath union: libxml2 merges "//@*" in quadratic time.
    for (xmlNodePtr node = root.GetElement(); node;) {
        if (node->type == XML_ELEMENT_NODE && node->name) {
            const char* name = reinterpret_cast<const char*>(node->name);
            // This tree was not built through the validator's own element and attribute methods,
            // so its names are entered here; otherwise the filter could leave out rules that match
            // it.
            EnterFilterKey(name, std::strlen(name), kFilterElement);
            for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
                if (!attribute->name) continue;
                const char* attributeName = reinterpret_cast<const char*>(attribute->name);
                EnterFilterKey(attributeName, std::strlen(attributeName), kFilterAttribute);
                if (IsHashedValueAttribute(attributeName)) {
                    // libxml2 returns a new string that the caller must free; a null result is
                    // entered as an empty value.
                    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
                    const char* text = value ? reinterpret_cast<const char*>(value) : "";
                    EnterFilterKey(text, std::strlen(text), kFilterValue);
                    xmlFree(value);
                }
            }
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        while (node && node != root.GetElement() && !node->next) node = node->parent;
        // After a leaf, the walk climbs to the nearest ancestor with a next sibling and stops at
        // the root, whose own siblings are not visited. For a root a holding b and d, with c
        // inside b, the order is a, b, c, d.
        node = (node && node != root.GetElement()) ? node->next : nullptr;
    }
    GetCurrentNode().AppendChild(root);
}

// Asks about the owner's page, not the linked resource this validator may be parsing; false when
// the owner has no page.
bool CValidator::OwnerHasSuccessStatus() const {
    const CPage* page = m_owner->m_page;
    if (!page) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    return IsGoodPageStatus(page->GetStatus());
}

void CValidator::AddAnchor(const WideString& name) {
    const WideString key = NormalizeSpaces(name);
    // A name made only of spaces has nothing left to compare and is not recorded.
    if (key.empty()) return;
    // emplace keeps the first spelling: after "Top " a later "TOP" has the same key "top" and
    // changes nothing.
    m_owner->m_idTable.emplace(key, name);
}
