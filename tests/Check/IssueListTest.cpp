// A page's issue list around a check: the merge to one issue per rule, the
// counts on "doc", what a new check keeps, the issue limit and the tally.
#include "CheckTestSupport.h"
#include "Prefs/Prefs.h"
#include "Reports/Benchmark.h"

namespace {

using namespace checktest;

// Gives each test one lazily made page and a short view of its issue list, so that order and
// membership can be checked with a single vector compare.
class IssueListTest : public CheckFixture {
protected:
    CPage* Page() {
        // Made on first use and then kept, so every later call in the same test sees the same
        // issue list and flags.
        if (!m_page) m_page = PageWithCopy("issues.xml", "<a/>", "application/xml");
        return m_page;
    }
    std::vector<std::string> RuleIds() {
        std::vector<std::string> ids;
        // An issue may have no rule, so the pointer is tested first and such an issue shows as
        // "-".
        for (const CIssue& issue : Page()->GetIssues()) ids.push_back(issue.GetRule() ? issue.GetRule()->m_ruleId : "-");
        return ids;
    }
    CPage* m_page = nullptr;
};

TEST_F(IssueListTest, MergeLeavesOneIssuePerRuleInRuleIdOrder) {
    CRule* a = MakeRule("RuleA");
    CRule* b = MakeRule("RuleB");
    CRule* c = MakeRule("RuleC");
    std::vector<CIssue>& issues = Page()->GetIssues();
    issues.push_back(IssueOf(a, {{1, 1}}));
    issues.push_back(IssueOf(c, {{2, 1}}));
    issues.push_back(IssueOf(b, {{3, 1}}));
    // The issue without a rule is neither dropped nor joined to another; it sorts behind the named
    // rules, though it was added before the second RuleA issue.
    issues.push_back(IssueOf(nullptr, {{4, 1}}));
    issues.push_back(IssueOf(a, {{5, 1}}));
    CValidator validator;
    validator.MergeIssues(Page());
    EXPECT_EQ(RuleIds(), (std::vector<std::string>{"RuleA", "RuleB", "RuleC", "-"}));
    EXPECT_EQ(Page()->GetIssues()[0].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(1, 1), MakeLocationKey(5, 1)}));
    EXPECT_TRUE(Page()->TestFlags(CPage::kFlagStaleViewSource));
}

TEST_F(IssueListTest, MergedLocationsOrderByColumnBeforeLine) {
    struct Case {
        std::pair<std::uint32_t, std::uint32_t> first, second;
        std::uint32_t firstLine;
    };
    for (const Case& c : {Case{{9, 1}, {2, 1}, 2}, Case{{9, 1}, {2, 4}, 9}}) {
        CRule* rule = MakeRule("RuleR");
        // Both cases share the page, so the merged issue of the first must go or the size and
        // location counts below would be off.
        Page()->GetIssues().clear();
        Page()->GetIssues().push_back(IssueOf(rule, {c.first}));
        Page()->GetIssues().push_back(IssueOf(rule, {c.second}));
        CValidator validator;
        validator.MergeIssues(Page());
        ASSERT_EQ(Page()->GetIssues().size(), 1u);
        EXPECT_EQ(GetLocationLine(Page()->GetIssues()[0].GetLocations().front()), c.firstLine);
        EXPECT_EQ(Page()->GetIssues()[0].GetLocationCount(), 2u);
    }
}

// What a parser learns of the issues that took places since it last asked:
// the rules, while it alone asks and nothing else changed the map.
TEST_F(IssueListTest, NewlyPlacedRulesGoToTheirOneTaker) {
    CRule* a = MakeRule("RuleA");
    CRule* b = MakeRule("RuleB");
    CValidator owner;
    owner.SetPage(Page());
    CIssue issueA;
    issueA.SetRule(a);
    CIssue issueB;
    issueB.SetRule(b);
    // Only the addresses of these two ints matter: they tell one asking parser from another.
    int taker = 0;
    int other = 0;
    std::vector<CRule*> rules;
    // A first call gives false because this taker has no earlier call to count from; it does make
    // it the current taker, so the call after the adds succeeds.
    EXPECT_FALSE(owner.TakeNewlyPlacedRules(&taker, rules));
    owner.AddIssueAt(issueA, 1, 1);
    owner.AddIssueAt(issueA, 2, 1);
    owner.AddIssueAt(issueB, 3, 1);
    EXPECT_TRUE(owner.TakeNewlyPlacedRules(&taker, rules));
    EXPECT_EQ(rules, (std::vector<CRule*>{a, b}));
    // True with an empty list means nothing new was placed, which differs from false, where the
    // list can't be relied on.
    EXPECT_TRUE(owner.TakeNewlyPlacedRules(&taker, rules));
    EXPECT_TRUE(rules.empty());
    // Another parser took them in between.
    owner.AddIssueAt(issueB, 4, 1);
    // This call makes other the current taker, so the next one by taker fails too, but wins the
    // place back for the call after it.
    EXPECT_FALSE(owner.TakeNewlyPlacedRules(&other, rules));
    EXPECT_FALSE(owner.TakeNewlyPlacedRules(&taker, rules));
    // The map was rebuilt from the page's issues.
    EXPECT_TRUE(owner.TakeNewlyPlacedRules(&taker, rules));
    owner.MergeIssues(Page());
    EXPECT_FALSE(owner.TakeNewlyPlacedRules(&taker, rules));
}

TEST_F(IssueListTest, CountsOnDocLeaveOutRulesWithoutAnEnabledCategory) {
    std::vector<CIssue>& issues = Page()->GetIssues();
    issues.push_back(IssueOf(MakeRule("RuleA"), {{1, 1}, {2, 1}}));
    issues.push_back(IssueOf(MakeRule("RuleB"), {{1, 1}, {2, 1}, {3, 1}}));
    issues.push_back(IssueOf(MakeRule("RuleNone", 0, 1, kRuleTestClassId), {{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    // Guards the setup: the rule is made with priority 1 but must read as 6 for the counts below
    // to mean anything.
    ASSERT_EQ(issues.back().GetRule()->GetPriority(), 6);
    CValidator validator;
    validator.LoadDom(Page(), kLoadDomFactsOnly);
    validator.WriteIssueCounts();
    // RuleNone is left out of the issue count, giving 2, while its four locations still count in
    // the total: 2 + 3 + 4 = 9.
    EXPECT_EQ(Attr(DocRoot(validator), "qvx-issue-count"), "2");
    EXPECT_EQ(Attr(DocRoot(validator), "qvx-issue-location-count"), "9");
}

TEST_F(IssueListTest, ANewCheckDropsPageRuleIssuesAndKeepsAnyPageOnes) {
    CRule* pageRule = MakeRule("RulePage", kRuleWantPerPage, 2);
    CRule* anyPage = MakeRule("RuleAny", kRuleWantAnyPage, 2);
    pageRule->SetCount(5);
    pageRule->SetKeptCount(5);
    anyPage->SetCount(5);
    Page()->GetIssues().push_back(IssueOf(pageRule, {{1, 1}}));
    Page()->GetIssues().push_back(IssueOf(anyPage, {{1, 1}}));
    Page()->GetIssues().push_back(IssueOf(nullptr, {{1, 1}}));

    CValidator validator;
    validator.SetPage(Page());
    validator.ResetPageIssues();

    EXPECT_EQ(RuleIds(), (std::vector<std::string>{"RuleAny", "-"}));
    // The dropped issue had one location, so both counts go from 5 to 4.
    EXPECT_EQ(pageRule->GetCount(), 4);
    EXPECT_EQ(pageRule->GetKeptCount(), 4);
    EXPECT_EQ(anyPage->GetCount(), 5);
    // The tally takes the count back for the priority and the rule's class.
    const CBenchmark* tally = Page()->GetBenchmark(false);
    ASSERT_NE(tally, nullptr);
    // Totals are indexed by priority minus one, so priority 2 is at index 1. The tally holds
    // changes, hence a negative value is valid here.
    EXPECT_EQ(tally->m_priorityTotals[1], CBenchmark::Counts(0, -1));
    ASSERT_EQ(tally->m_classCounts[1].size(), 1u);
    EXPECT_EQ(tally->m_classCounts[1].at("TST"), CBenchmark::Counts(0, -1));
    for (std::size_t other : {0u, 2u, 3u, 4u, 5u}) EXPECT_EQ(tally->m_priorityTotals[other], CBenchmark::Counts(0, 0));
}

TEST_F(IssueListTest, ParseIssuesBeyondTheLimitAreCountedButKeptOnlyOnRecheck) {
    CRule* rule = MakeRule("RuleParse", kRuleWantPerPage, 3);
    // Starting with the kept count at the configured limit leaves no room for another issue,
    // whatever the limit is.
    rule->SetKeptCount(CPrefs::Global().m_maxIssueCount.m_value);
    for (bool recheck : {false, true}) {
        SCOPED_TRACE(recheck);
        Page()->GetIssues().clear();
        // Reset for each pass so that both expect a count of 1; the tally is not reset.
        rule->SetCount(0);
        CValidator validator;
        validator.SetPage(Page());
        validator.SetRecheck(recheck);
        validator.AddIssueAt(IssueOf(rule), 2, 3);
        validator.KeepParseIssues();
        EXPECT_EQ(rule->GetCount(), 1);
        EXPECT_EQ(Page()->GetIssues().size(), recheck ? 1u : 0u);
    }
    const CBenchmark* tally = Page()->GetBenchmark(false);
    ASSERT_NE(tally, nullptr);
    // Both passes count, kept or not, so the tally for priority 3 reaches 1 + 1 = 2.
    EXPECT_EQ(tally->m_priorityTotals[2], CBenchmark::Counts(0, 2));
}

TEST_F(IssueListTest, TheDirtyFlagIsLoggedOnceWhenItIsSet) {
    CRule* rule = MakeRule("RuleA");
    Page()->GetIssues().push_back(IssueOf(rule, {{1, 1}}));
    Page()->GetIssues().push_back(IssueOf(MakeRule("RuleB"), {{1, 1}}));
    // The flag must start out clear, or the first merge would have no change to log.
    Page()->SetFlags(CPage::kFlagStaleViewSource, false);
    CValidator validator;
    validator.MergeIssues(Page());
    // The flag is already set by now, so this merge must add no second log line.
    validator.MergeIssues(Page());
    const std::string log = LogText();
    std::size_t count = 0;
    for (std::size_t at = log.find("CPage::SetViewSourceDirty set isValue=1"); at != std::string::npos;
         at = log.find("CPage::SetViewSourceDirty set isValue=1", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
}

}  // namespace
