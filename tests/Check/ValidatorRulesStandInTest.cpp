// The stand-in out-of-check issues (filed by rule id) and site-wide calls.
#include <gtest/gtest.h>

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

// Each test starts from a reset host and a normal crawl of the entire site, with one site and its
// start page made by the builder rather than by a traverse. The builder works on the global
// g_theWeb, so TearDown clears it before the next test builds its own pages.
class ValidatorRulesStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
    }
    void TearDown() override { m_builder.Clear(); }

    // A page whose local copy holds the markup, answered with the type.
    CPage* PageWithCopy(const std::string& name, const std::string& markup, const char* type = "text/html") {
        const std::string path = m_folder.File(name);
        // The unnamed stream is destroyed at the end of this statement, so the markup is written
        // and the file closed before the page learns its name.
        std::ofstream(path, std::ios::binary) << markup;
        CPage* page = m_builder.AddPage(m_start, ("http://site.test/" + name).c_str());
        // The web's mutex is taken after AddPage has returned and is held for the changes to the
        // page.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType(type);
        return page;
    }

    testsupport::CTempFolder m_folder{"zen-validator"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

TEST_F(ValidatorRulesStandInTest, IssuesAreFiledByRuleAndMergeTheirPlaces) {
    CPage* page = m_builder.AddPage(m_start, "http://site.test/issues.html");
    CLink* link = m_builder.AddLink(page, m_start);
    // AddLinkIssue is given no place, so the issue has to take it from the link: 9:2 turns up as
    // the second place of RuleB.
    link->m_location = MakeLocationKey(9, 2);

    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(3, 4), nullptr, 0);
    CValidator::AddPageIssue("RuleB", page, MakeLocationKey(5, 1), "extra text", 7);
    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(6, 8), nullptr, 0);
    // An exact repeat adds nothing: three RuleA calls end as one issue with two places.
    CValidator::AddPageIssue("RuleA", page, MakeLocationKey(6, 8), nullptr, 0);
    CValidator::AddLinkIssue("RuleB", link);

    EXPECT_EQ(CValidator::GetIssueRuleIds(page), (std::vector<std::string>{"RuleA", "RuleB"}));
    ASSERT_EQ(page->GetIssues().size(), 2u);
    EXPECT_EQ(page->GetIssues()[0].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(3, 4), MakeLocationKey(6, 8)}));
    EXPECT_EQ(page->GetIssues()[1].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(5, 1), MakeLocationKey(9, 2)}));
    EXPECT_EQ(page->GetIssues()[1].GetTexts(), (std::vector<UtfString>{MakeUtf("extra text")}));
    // The link's issue belongs to the page it was found on, so m_start, the other page given to
    // AddLink, stays without one.
    EXPECT_TRUE(CValidator::GetIssueRuleIds(m_start).empty());
}

TEST_F(ValidatorRulesStandInTest, SiteWideCallsAreRecorded) {
    CValidator validator;
    validator.CheckGlobalRules(m_start, 0);
    // One vector is kept, so that begin and end below belong to the same sequence.
    const std::vector<std::string> journal = testhost::Journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "CValidator::CheckGlobalRules"), 1);
}

}  // namespace
