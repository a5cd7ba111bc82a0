// Issue helpers for tests: the rule ids of a page's issues, and enabled test
// rules for the crawl's own issues.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

class CPage;
class CRule;

namespace testsupport {

// The rule ids of the page's issues, in list order.
std::vector<std::string> GetIssueRuleIds(const CPage* page);

// An enabled rule of the test class "_RULETEST" in g_theRuleSet (kept when
// it is there already).
CRule* RegisterTestRule(const char* ruleId, int kind = 1);

// The rules the crawl files issues for outside a page check.
void RegisterCrawlTestRules();

// An enabled query rule of the test class that selects nothing but names
// every annotation ("@*" beside "qvx-"): the validator and the cascade write
// each of them, as under a rule set that reads them all. Its id is returned.
std::string RegisterAnnotationReader();

// Takes the rule out of g_theRuleSet and deletes it (nothing when absent).
void DropTestRule(const std::string& ruleId);

}  // namespace testsupport
