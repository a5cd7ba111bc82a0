// STAND-IN for the rule phases, the page and link annotation, links found by
// rules and the site-wide rules until they arrive: the phase and annotation
// calls only go to the stand-in journal; the site-wide calls and the
// out-of-check issues behave as before page checking arrived (issues filed by
// rule id, the filing order kept for GetIssueRuleIds). The real operations
// replace this file whole.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/StandInJournal.h"
#include "Prefs/RuleSet.h"

namespace {

std::mutex g_predicateLock;
std::function<bool(const CPage*)> g_statsPage;

// Page → (rule id, index of its issue in the page's list), in filing order.
// Under the web mutex.
struct RuleEntry {
    std::string ruleId;
    std::size_t issueIndex;
};
std::map<const CPage*, std::vector<RuleEntry>>& IssueRecords() {
    static std::map<const CPage*, std::vector<RuleEntry>> records;
    return records;
}

}  // namespace

void CValidator::RunRulePhase(int phase, int, int) {
    StandInCall(("CValidator::RunRulePhase " + std::to_string(phase)).c_str());
}

void CValidator::WriteIssuesXml() { StandInCall("CValidator::WriteIssuesXml"); }

void CValidator::RunStatsRules() { StandInCall("CValidator::RunStatsRules"); }

void CValidator::AnnotatePage(const CXmlElement&) { StandInCall("CValidator::AnnotatePage"); }

void CValidator::ApplyParseLinkRule(ParseLinkRule*) { StandInCall("CValidator::ApplyParseLinkRule"); }

void CValidator::AnnotateLinks() { StandInCall("CValidator::AnnotateLinks"); }

CLink* CValidator::AddLink(const char*, int, std::uint64_t, bool, long, const char*) {
    StandInCall("CValidator::AddLink");
    return nullptr;
}

void CValidator::CheckGlobalRules(CPage*, int) { StandInCall("CValidator::CheckGlobalRules"); }

void CValidator::AddPageIssue(const char* ruleId, CPage* page, std::uint64_t location, const char* extra,
                              std::int64_t) {
    if (!ruleId || !*ruleId || !page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<CIssue>& issues = page->GetIssues();
    std::vector<RuleEntry>& entries = IssueRecords()[page];
    // A record left by an earlier page at the same address does not count.
    for (const RuleEntry& entry : entries) {
        if (entry.issueIndex >= issues.size()) {
            entries.clear();
            break;
        }
    }
    const auto key = static_cast<LocationKey>(location);
    for (const RuleEntry& entry : entries) {
        if (entry.ruleId != ruleId) continue;
        CIssue& issue = issues[entry.issueIndex];
        if (key != 0) issue.AddLocation(key);
        if (extra && *extra) issue.AddText(MakeUtf(extra));
        return;
    }
    CIssue issue;
    issue.SetRule(g_theRuleSet.FindRule(ruleId));
    if (key != 0) issue.AddLocation(key);
    if (extra && *extra) issue.AddText(MakeUtf(extra));
    issues.push_back(issue);
    entries.push_back({ruleId, issues.size() - 1});
}

void CValidator::AddLinkIssue(const char* ruleId, CLink* link) {
    if (!link) return;
    CPage* page = link->GetFromPage();
    AddPageIssue(ruleId, page, static_cast<std::uint64_t>(link->m_location), nullptr, 0);
}

std::vector<std::string> CValidator::GetIssueRuleIds(const CPage* page) {
    std::vector<std::string> ids;
    CThreadLock guard(g_theWeb.GetMutex());
    auto found = IssueRecords().find(page);
    if (found == IssueRecords().end() || !page) return ids;
    for (const RuleEntry& entry : found->second) {
        if (entry.issueIndex >= page->GetIssues().size()) return {};
        ids.push_back(entry.ruleId);
    }
    return ids;
}

bool CValidator::IsStatsPage(const CPage* page) {
    StandInCall("CValidator::IsStatsPage");
    std::function<bool(const CPage*)> predicate;
    {
        std::lock_guard<std::mutex> guard(g_predicateLock);
        predicate = g_statsPage;
    }
    return predicate ? predicate(page) : page != nullptr;
}

void CValidator::SetStatsPagePredicate(std::function<bool(const CPage*)> predicate) {
    std::lock_guard<std::mutex> guard(g_predicateLock);
    g_statsPage = std::move(predicate);
}
