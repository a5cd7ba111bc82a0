// Rules that need the whole crawl (any-page and target-page rules, page
// weight, link checks once link targets are known), issues filed outside a
// page check, and the file classes and statistics pages of reports.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/MimeType.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "Reports/Benchmark.h"

namespace {

// Scopes as the crawl hands them to the site-wide rules.
enum : int {
    // CheckGlobalRules runs the any-page rules for every scope except 2 and 3, but adds missing
    // rule targets for 0 alone.
    kGlobalScopeEntireSite = 0,
    kGlobalScopeSinglePage = 2,
    kGlobalScopePageAndLinks = 3,
};

bool IsCancelled() {
    const int state = HostGetCrawlerState();
    return state == 3 || state == 4;
}

void CountOnPage(CPage* page, CRule* rule) {
    CValidator::RuleResultMap results;
    // The lookup creates an entry with no locations, which is enough because CountRuleHit looks
    // only at the page keys.
    results[page];
    CValidator::CountRuleHit(rule, results, 1);
}

// The page's MIME type, or its response's when the page's is empty or a pattern.
NarrowString PageMimeType(const CPage* page) {
    NarrowString own = page->GetEffectiveMimeType().c_str();
    if (own.empty() || own.find('*') != NarrowString::npos) own = page->Headers().GetMimeType().c_str();
    return own;
}

}  // namespace

// Runs once page checks are over, because it reads the range slots they filled. It first builds a
// small "doc" with the start page's facts for the detail texts, then files the site-wide issues,
// then walks the pages for late link checks and page weight. The benchmarks come last so that they
// include what the walk counted.
void CValidator::CheckGlobalRules(CPage* startPage, int scope) {
    g_theLog.Log(kLogDetail, "CValidator::CheckGlobalRules IN\n");
    m_page = startPage;
    GetDocument().Create();
    SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(GetDocument().GetDoc())));
    const CXmlElement root = NewElement(L"doc", 1, 1, 0, 0);
    if (root.IsElement()) {
        AnnotatePage(root);
        EndElement(0, 0, 0);
    }
    SetCurrentNode(CXmlNode());

    if (scope == kGlobalScopeSinglePage) {
        AddPageIssue("ErrCheckPage", startPage, kLocationLine1Column1, nullptr, 0);
    } else if (scope != kGlobalScopePageAndLinks && startPage) {
        const CSite* site = startPage->GetSite();
        // If the start page failed or its site is blocked, the any-page rules are passed over.
        // With no page read, every slot would stand empty and every such rule would be reported.
        if (IsGoodPageStatus(startPage->GetStatus()) && !(site && site->IsBlocked())) {
            for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
                if (!rule || rule->GetState() != kRuleStateEnabled || rule->m_want != kRuleWantAnyPage) continue;
                bool first = true;
                const int rangeSize = rule->GetRangeSize();
                for (int slot = 1; slot <= rangeSize; ++slot) {
                    // A filled slot means some page matched it. With three slots and only the
                    // second filled, issues are filed for slots 1 and 3, while the counters move
                    // once, at slot 1.
                    if (rule->GetRangeItem(static_cast<std::size_t>(slot))) continue;
                    CIssue issue;
                    issue.SetRule(rule);
                    issue.AddLocation(kLocationLine1Column1);
                    if (first) {
                        CountOnPage(startPage, rule);
                        rule->AddKeptCount(1);
                        first = false;
                    }
                    BuildIssueTexts(issue, slot);
                    // Taken after the texts are built, so the XPath work does not hold the mutex.
                    CThreadLock guard(g_theWeb.GetMutex());
                    startPage->GetIssues().push_back(issue);
                    startPage->SetViewSourceDirty(true);
                }
            }
        }
        const CLink* own = startPage->GetOwnLink();
        if (scope == kGlobalScopeEntireSite && own && own->GetScheme() != kSchemeFile) {
            for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
                if (!rule || rule->m_want != kRuleWantTargetPage || rule->GetState() != kRuleStateEnabled) continue;
                const UtfString& url = rule->m_runTarget.empty() ? rule->m_targetUrl : rule->m_runTarget;
                if (url.empty()) continue;
                const char* text = reinterpret_cast<const char*>(url.c_str());
                CLink probe(nullptr, text, kLinkRuleTarget);
                // Targets already requested during the crawl are known to the web and skipped.
                // This catches those RunRulePhase did not ask for, for example when the traversal
                // was not a fresh one.
                if (!g_theWeb.FindKnownLink(&probe)) AddLink(text, kLinkRuleTarget, kLocationLine1Column1, false, 12, nullptr);
            }
        }
    }

    // Pages admitted while the walk runs (a rule's target) wait for the next crawl.
    std::vector<CPage*> pages;
    {
        // Only the pointers are gathered under the mutex. The page checks below take it themselves
        // for as long as they need it.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.ForEachPage([&pages](CPage* page) { pages.push_back(page); });
    }
    for (CPage* page : pages) CheckPageAfterCrawl(page);

    g_theRuleSet.UpdateBenchmarks(scope != kGlobalScopeSinglePage && scope != kGlobalScopePageAndLinks);
    g_theLog.Log(kLogDetail, "CValidator::CheckGlobalRules OUT\n");
}

// A page that MarkSameTextLinks reports gets the link rules on all its links and nothing more.
// Other pages get the late link check and then the weight check. Cancelling is tested per page, so
// the rest of the walk falls through quickly.
void CValidator::CheckPageAfterCrawl(CPage* page) {
    if (!page || IsCancelled()) return;
    // With every rule off the link checks have nothing to run.
    const bool linkRulesRun = RulesReadPageFacts();
    if (page->MarkSameTextLinks()) {
        if (linkRulesRun) {
            std::unique_ptr<CValidator> validator(new CValidator());
            validator->SetKindName(GetValidatorKind(page->Headers().GetMimeType().c_str()));
            validator->LoadDom(page, kLoadDomFactsOnly);
            validator->AnnotateLinks();
            validator->RunRulePhase(kRuleLinkCheck, 0, 1);
        }
        page->DropCheckedAnchors();
        return;
    }
    if (linkRulesRun) CheckLateLinksIn(page);
    // The anchors may go only now, because CheckLateLinksIn copies them from the page.
    page->DropCheckedAnchors();
    const std::int64_t maxWeight = GetRuleSetWeb().GetPrefs().m_maxPageWeight.m_value;
    // A limit of 0 or less turns the weight check off.
    if (maxWeight <= 0) return;
    const CLink* own = page->GetOwnLink();
    if (!own || own->GetLocality() == kLocalityOffSite) return;
    if (std::strcmp(GetValidatorKind(PageMimeType(page).c_str()), "html") != 0) return;
    PageWeightMap weights;
    CollectPageWeight(page, weights, 0);
    std::int64_t total = 0;
    for (const auto& entry : weights) total += entry.second;
    // The limit itself still passes: with a limit of 500000, a total of 500000 files nothing and
    // 500001 does. The total travels as an attribute of "doc", where the rule's detail text can
    // read it.
    if (total > maxWeight) AddPageIssue("ErrPageWeight", page, kLocationLine1Column1, "qvx-page-weight", total);
}

// Links that reached the page after its check, one of them with a fragment:
// the link checks on them, with the anchors the check found.
void CValidator::CheckLateLinksIn(CPage* page) {
    std::size_t first = 0;
    std::map<WideString, WideString> anchors;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        if (!page->HasLateFragmentLinks() || !IsGoodPageStatus(page->GetStatus())) return;
        // The count of links already checked is also the index of the first late one. With 5 links
        // in and 3 checked, AnnotateLinks starts at index 3; with 5 checked there is nothing to
        // do.
        first = page->GetCheckedLinksInCount();
        if (first >= page->GetLinksIn().size()) return;
        // Copied, since the table belongs to the page and is used below after the mutex is
        // released.
        if (const CPage::AnchorTable* kept = page->GetCheckedAnchors()) anchors = *kept;
    }
    const char* kind = GetValidatorKind(PageMimeType(page).c_str());
    std::unique_ptr<CValidator> validator(new CValidator());
    validator->SetKindName(kind);
    validator->LoadDom(page, kLoadDomFactsOnly);
    // The facts-only DOM does not hold the page's markup, so the anchors found by the earlier
    // check are put in by hand. This must come before AnnotateLinks and the rules, or fragments
    // would be looked up without them.
    for (const auto& entry : anchors) validator->m_owner->m_idTable.insert(entry);
    // The anchor rules ask for an html document: the facts stand in for it.
    if (std::strcmp(kind, "html") == 0) {
        const CXmlElement root(validator->GetDocument());
        if (root.IsElement()) {
            validator->SetCurrentNode(root);
            validator->NewElement(L"html", 1, 1, 0, 0);
            validator->EndElement(0, 0, 0);
            validator->SetCurrentNode(CXmlNode());
        }
    }
    validator->AnnotateLinks(first);
    validator->RunRulePhase(kRuleLinkCheck, 0, 1);
}

// Adds the page and what it loads to `weights`, one entry per page. The guard stays held through
// the recursion, so the web mutex must be one that its owning thread can lock again.
void CValidator::CollectPageWeight(CPage* page, PageWeightMap& weights, int depth) {
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    // An image used twice weighs once, and pages that link in a circle end the recursion here.
    if (weights.count(page)) return;
    const std::int32_t length = page->Headers().GetContentLength();
    // A content length of 0 falls back to the bytes received, so a response without a length that
    // delivered 1200 bytes weighs 1200.
    weights[page] = length != 0 ? length : page->Headers().GetBytesReceived();
    const CLink* own = page->GetOwnLink();
    // The starting page has depth 0. A page at depth 4 is still weighed, but its links are not
    // followed, and neither are those of an image.
    if (depth > 3 || (own && own->GetKind() == kLinkImage)) return;
    for (CLink* link : page->GetLinksOut()) {
        if (!link) continue;
        const int kind = link->GetKind();
        // Targets of other link kinds, such as hyperlinks, are not part of the page's weight.
        if (kind != kLinkImage && kind != kLinkElement && kind != kLinkStyleSheet) continue;
        if (CPage* target = link->GetTargetPage()) CollectPageWeight(target, weights, depth + 1);
    }
}

// Files an issue outside a page check and keeps one issue per rule on a page. Each call that
// passes the gates is counted, even when the rule may keep no more. A repeated call adds only its
// location to the existing issue; its attribute is not used, and the texts stay those of the first
// call.
void CValidator::AddPageIssue(const char* ruleId, CPage* page, std::uint64_t location, const char* attributeName,
                              std::int64_t attributeValue) {
    if (!ruleId || !page) return;
    CRule* rule = g_theRuleSet.FindRule(ruleId);
    if (!rule || rule->GetState() != kRuleStateEnabled) return;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        const CLink* own = page->GetOwnLink();
        if (own && own->TestFlags(kLinkFlagIgnored)) return;
        const int status = page->GetStatus();
        // A good page beyond the depth limit gets no issue, but a failed or blocked one does. With
        // a limit of 2, a page at depth 3 with a good status returns here.
        if (own && own->GetDepth() > g_theWeb.GetDepthLimit() && IsGoodPageStatus(status) &&
            status != kPageStatusBlocked)
            return;
    }
    CountOnPage(page, rule);
    if (!rule->CanKeepIssue()) return;
    rule->AddKeptCount(1);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (CIssue& issue : page->GetIssues()) {
            if (issue.GetRule() && issue.GetRule()->m_ruleId == rule->m_ruleId) {
                issue.AddLocation(static_cast<LocationKey>(location));
                return;
            }
        }
    }
    CIssue issue;
    issue.SetRule(rule);
    {
        // A separate validator holds a small "doc" with the page's facts, so this validator's own
        // document is left alone. The attribute has to be set before BuildIssueTexts, whose
        // expressions may read it. The mutex is free meanwhile and is taken again for the push.
        CValidator facts;
        facts.m_page = page;
        facts.GetDocument().Create();
        facts.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(facts.GetDocument().GetDoc())));
        const CXmlElement root = facts.NewElement(L"doc", 1, 1, 0, 0);
        if (root.IsElement()) {
            facts.AnnotatePage(root);
            if (attributeName) facts.SetElementAttributeLong(root, Utf8ToWide(attributeName), attributeValue);
            facts.EndElement(0, 0, 0);
        }
        facts.SetCurrentNode(CXmlNode());
        facts.BuildIssueTexts(issue, 1);
    }
    issue.AddLocation(static_cast<LocationKey>(location));
    CThreadLock guard(g_theWeb.GetMutex());
    page->GetIssues().push_back(issue);
    page->SetViewSourceDirty(true);
}

void CValidator::AddLinkIssue(const char* ruleId, CLink* link) {
    // A link without a source page has no list to file the issue in.
    if (!link || !link->GetFromPage()) return;
    AddPageIssue(ruleId, link->GetFromPage(), static_cast<std::uint64_t>(link->m_location), nullptr, 0);
}

// ---- Classes and statistics pages ------------------------------------------------------------

std::string CValidator::GetFileClass(const CPage* page) {
    // Built on the first call and then shared; C++ guarantees that a local static is initialised
    // once even when threads race for it.
    static const std::unordered_map<std::string, std::string> kClasses = [] {
        std::unordered_map<std::string, std::string> table = {
            {"image/gif", "img-gif"},   {"image/jpeg", "img-jpeg"}, {"image/pjpeg", "img-jpeg"},
            {"image/jpe", "img-jpeg"},  {"image/jpg", "img-jpeg"},  {"image/png", "img-png"},
            {"image/x-png", "img-png"}, {"image/svg+xml", "img-svg"}, {"application/xml", "data"},
            {"application/rdf+xml", "data"}, {"text/xml", "data"},
        };
        for (const char* type :
             {"text/plain", "text/rtf", "application/msword", "application/rtf", "application/vnd.ms-excel",
              "application/vnd.ms-powerpoint",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
              "application/vnd.openxmlformats-officedocument.presentationml.template",
              "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
              "application/vnd.openxmlformats-officedocument.presentationml.presentation",
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
              "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
              "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.graphics",
              "application/vnd.oasis.opendocument.presentation", "application/vnd.oasis.opendocument.spreadsheet"})
            table.emplace(type, "document");
        return table;
    }();
    if (!page) return "unknown";
    NarrowString mimeType = PageMimeType(page);
    const bool success = IsGoodPageStatus(page->GetStatus());
    const CLink* own = page->GetOwnLink();
    // The type of a failed response describes the error body, not the file asked for. The
    // address's extension is used instead when it maps to a known type; otherwise the response's
    // type stands.
    if (!success && own) {
        const UtfString extension = own->GetFileExtension();
        if (!extension.empty()) {
            const char* known = KnownExtensionMimeType("." + NarrowString(extension.begin(), extension.end()));
            if (known) mimeType = known;
        }
    }
    // The validator kind is the fallback class, and an exact match in the table overrides it.
    std::string fileClass = GetValidatorKind(mimeType.c_str());
    if (const auto found = kClasses.find(mimeType); found != kClasses.end()) fileClass = found->second;
    // This test comes before the locality test, so a rule target or robots.txt on another site is
    // still "special" or "hidden" rather than "offsite".
    if (own && (own->GetKind() == kLinkRuleTarget || own->GetKind() == kLinkRobotsTxt))
        return success ? "special" : "hidden";
    if (own && own->GetLocality() == kLocalityOffSite) return "offsite";
    return fileClass;
}

bool CValidator::IsStatsPage(const CPage* page) {
    if (!page) return false;
    const CLink* own = page->GetOwnLink();
    if (!own) return false;
    bool result = page->TestFlags(4) && !page->TestFlags(512) && own->IsInSiteTree();
    const int status = page->GetStatus();
    // Rule targets and robots.txt are fetched on the checker's own account, so they count only
    // with status 200 to 299, 1000 to 1004 or 300 to 399. A robots.txt with 404 is left out, while
    // an ordinary page with 404 still counts.
    if ((own->GetKind() == kLinkRuleTarget || own->GetKind() == kLinkRobotsTxt) &&
        !((status >= 200 && status <= 299) || (status >= 1000 && status <= 1004)))
        result = result && status >= 300 && status <= 399;
    return result;
}
