// The page's issue list around a check: what a new check of a page keeps,
// how parse issues enter the list, the merge to one issue per rule, the two
// counts on "doc", and the counters that move with every issue.
#include <libxml/tree.h>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Prefs/Rule.h"
#include "Reports/Benchmark.h"

namespace {

// The page's tally (made when missing, so pages with only parse issues are
// tallied too) and the rule's stored count move by `n`.
void CountIssue(CPage* page, CRule* rule, long n) {
    if (CBenchmark* tally = page->GetBenchmark(true)) tally->AddRuleCount(*rule, static_cast<std::int32_t>(n));
    rule->AddCount(n);
}

}  // namespace

// Sorts the page's issues into kept and dropped under the web mutex. A dropped issue gives back
// one count and one kept count, however many locations it has, because it is about to be found
// again and counted anew.
void CValidator::ResetPageIssues() {
    CPage* page = m_page;
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<CIssue>& issues = page->GetIssues();
    std::vector<CIssue> kept;
    kept.reserve(issues.size());
    for (const CIssue& issue : issues) {
        CRule* rule = issue.GetRule();
        // Nothing this check produces can stand in for an issue without a rule.
        if (!rule) {
            kept.push_back(issue);
            continue;
        }
        // These are issues a check of this page does not file itself. CheckGlobalRules files
        // any-page issues after the crawl, and EvaluateRule puts owner 1 hits on this page while
        // it checks another one.
        const bool outlivesCheck =
            rule->m_want == kRuleWantAnyPage || rule->m_kind == kRuleParser || rule->m_owner == 1;
        if (!outlivesCheck) {
            CountIssue(page, rule, -1);
            rule->AddKeptCount(-1);
        } else if (rule->GetState() == kRuleStateEnabled) {
            kept.push_back(issue);
        }
    }
    issues = std::move(kept);
    page->SetViewSourceDirty(true);
}

void CValidator::KeepParseIssues() {
    CPage* page = m_page;
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    for (const auto& [ruleId, issue] : m_issueMap) {
        CRule* rule = issue.GetRule();
        if (!rule || rule->GetState() != kRuleStateEnabled) continue;
        // Counting comes before the keep test, so a hit that the rule may no longer store still
        // shows in the tally and in the rule's count.
        CountIssue(page, rule, 1);
        if (m_recheck || rule->CanKeepIssue()) {
            page->GetIssues().push_back(issue);
            page->SetViewSourceDirty(true);
            rule->AddKeptCount(1);
        }
    }
}

void CValidator::MergeIssues(CPage* page) {
    m_issueMap.clear();
    m_newlyPlacedComplete = false;
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<CIssue>& issues = page->GetIssues();
    std::vector<CIssue> ruleless;
    for (const CIssue& issue : issues) {
        const CRule* rule = issue.GetRule();
        if (!rule) {
            ruleless.push_back(issue);
            continue;
        }
        auto found = m_issueMap.find(rule->m_ruleId);
        if (found == m_issueMap.end()) {
            m_issueMap.emplace(rule->m_ruleId, issue);
            continue;
        }
        CLocDataMap locations;
        CollectIssueLocations(found->second, locations);
        CollectIssueLocations(issue, locations);
        CIssue merged;
        merged.SetRule(found->second.GetRule());
        merged.SetReferrer(found->second.GetReferrer());
        for (const UtfString& text : found->second.GetTexts()) merged.AddText(text);
        merged.AddLocations(locations);
        found->second = merged;
    }
    issues.clear();
    for (const auto& [ruleId, issue] : m_issueMap) {
        issues.push_back(issue);
        page->SetViewSourceDirty(true);
    }
    for (const CIssue& issue : ruleless) {
        issues.push_back(issue);
        page->SetViewSourceDirty(true);
    }
}

// Locations are keyed, so a place that two issues share appears once, with the data of the issue
// collected last.
void CValidator::CollectIssueLocations(const CIssue& issue, CLocDataMap& locations) {
    for (LocationKey key : issue.GetLocations()) {
        CLocData data;
        issue.GetLocation(key, data);
        locations[key] = data;
    }
}

void CValidator::WriteIssueCounts() {
    const CPage* page = m_page;
    if (!page) return;
    std::int64_t issueCount = 0;
    std::int64_t locationCount = 0;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CIssue& issue : page->GetIssues()) {
            const CRule* rule = issue.GetRule();
            // Priority 6 and ruleless issues stay out of the issue count, but their locations are
            // still added below. A priority 6 issue with 3 locations and another rule's issue with
            // 2 give 1 issue and 5 locations.
            if (rule && rule->GetPriority() != 6) ++issueCount;
            locationCount += static_cast<std::int64_t>(issue.GetLocationCount());
        }
    }
    const xmlDocPtr doc = GetDocument().GetDoc();
    const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!root || !xmlStrEqual(root->name, reinterpret_cast<const xmlChar*>("doc"))) return;
    const CXmlNode element(root);
    SetElementAttributeLong(element, L"qvx-issue-count", issueCount);
    SetElementAttributeLong(element, L"qvx-issue-location-count", locationCount);
}
