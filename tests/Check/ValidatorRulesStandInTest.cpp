// The stand-in out-of-check issues (filed by rule id) and site-wide calls.
#include "CheckTestSupport.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

using ValidatorRulesStandInTest = checktest::CheckFixture;

TEST_F(ValidatorRulesStandInTest, IssuesAreFiledByRuleAndMergeTheirPlaces) {
    CPage* page = m_builder.AddPage(m_start, "http://site.test/issues.html");
    CLink* link = m_builder.AddLink(page, m_start);
    link->m_location = MakeLocationKey(9, 2);

    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(3, 4), nullptr, 0);
    CValidator::AddPageIssue("RuleB", page, MakeLocationKey(5, 1), "extra text", 7);
    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(6, 8), nullptr, 0);
    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(6, 8), nullptr, 0);
    CValidator::AddLinkIssue("RuleB", link);

    EXPECT_EQ(CValidator::GetIssueRuleIds(page), (std::vector<std::string>{"RuleA", "RuleB"}));
    ASSERT_EQ(page->GetIssues().size(), 2u);
    EXPECT_EQ(page->GetIssues()[0].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(3, 4), MakeLocationKey(6, 8)}));
    EXPECT_EQ(page->GetIssues()[1].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(5, 1), MakeLocationKey(9, 2)}));
    EXPECT_EQ(page->GetIssues()[1].GetTexts(), (std::vector<UtfString>{MakeUtf("extra text")}));
    EXPECT_TRUE(CValidator::GetIssueRuleIds(m_start).empty());
}

TEST_F(ValidatorRulesStandInTest, SiteWideCallsAreRecorded) {
    CValidator validator;
    validator.CheckGlobalRules(m_start, 0);
    const std::vector<std::string> journal = testhost::Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "CValidator::CheckGlobalRules"), 1);
}

}  // namespace
