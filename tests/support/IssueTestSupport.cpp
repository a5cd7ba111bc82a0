/*
 * Reads the rule ids from a page's issues, and adds test rules to the global g_theRuleSet or takes
 * them out again, so a rule registered by one test stays for the next until it is dropped.
 */
#include "IssueTestSupport.h"

#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Linux/Thread.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace testsupport {

std::vector<std::string> GetIssueRuleIds(const CPage* page) {
    std::vector<std::string> ids;
    if (!page) return ids;
    // Held for the whole walk, so code that takes the same mutex cannot change the list meanwhile.
    CThreadLock guard(g_theWeb.GetMutex());
    // An issue without a rule adds nothing, so the result can be shorter than the issue list.
    for (const CIssue& issue : page->GetIssues())
        if (const CRule* rule = issue.GetRule()) ids.push_back(rule->m_ruleId);
    return ids;
}

CRule* RegisterTestRule(const char* ruleId, int kind) {
    // A rule already there is returned as it is, and kind is then ignored.
    if (CRule* existing = g_theRuleSet.FindRule(ruleId)) return existing;
    auto* rule = new CRule(kind);
    rule->m_ruleId = ruleId;
    auto* reference = new CRuleCategoryRef();
    reference->m_classId = kRuleTestClassId;
    reference->m_categoryId = "Test";
    rule->AddCategoryRef(reference);
    return g_theRuleSet.AddRule(rule);
}

void RegisterCrawlTestRules() {
    for (const char* id : {"ErrCrawlBlockedByPrefs", "ErrCrawlBlockedByRobotsTxt", "ErrCrawlAllBlocked",
                           "ErrCrawlBlockedByRobotsMeta", "ErrCrawlExpectedHtml", "AccCrawlCssBlocked",
                           "ErrCrawlBlockedByLogOut", "SeoBrokenCanonical", "SeoWrongCanonical", "ErrCheckPage",
                           "ErrPageWeight"})
        RegisterTestRule(id);
}

std::string RegisterAnnotationReader() {
    static const char* const kId = "_ReadsEveryAnnotation";
    CRule* rule = RegisterTestRule(kId, kRuleQuery);
    rule->m_predicate = L"//qvx-no-such-element[@*[starts-with(name(), 'qvx-')]]";
    return kId;
}

void DropTestRule(const std::string& ruleId) {
    auto found = g_theRuleSet.m_rules.find(ruleId);
    if (found == g_theRuleSet.m_rules.end()) return;
    // Pointers that RegisterTestRule returned for this id dangle from here on.
    delete found->second;
    g_theRuleSet.m_rules.erase(found);
}

}  // namespace testsupport
