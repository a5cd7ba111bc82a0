// Rule phases and rule evaluation on checked XML pages: ignore instructions,
// range slots, result pages, the issues element, detail texts and the gates.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Runs CValidator directly on small XML files, with no crawler and no server. Rule registers a
// rule in the global rule set and notes its id, and XmlPage writes a file and adds a page to
// g_theWeb that uses it as its local copy. A test then calls Check for the whole run, or LoadDom
// followed by RunRulePhase or EvaluateRule for a single step. Results show up as issues on pages,
// in a RuleResultMap or in the rule's counters. The web and the rule set are shared by the tests,
// so TearDown empties both.
class RulePhasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        Visible(m_start);
    }
    void TearDown() override {
        // The pages go first, because their issues point at the rules dropped next.
        m_builder.Clear();
        for (const std::string& id : m_ruleIds) testsupport::DropTestRule(id);
        // Stats rules are held by the rule set itself and have no entry in m_ruleIds, so they need
        // their own cleanup.
        g_theRuleSet.m_statsRules.clear();
    }

    // Takes the web's mutex itself. Visible and hidden are two separate flags, and both have to be
    // set to agree.
    static void Visible(CPage* page) {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetFlags(CPage::kFlagVisible, true);
        page->SetFlags(CPage::kFlagHidden, false);
    }

    // By default makes a query that reports each page it matches. The returned pointer lets a test
    // adjust the rule further; the noted id is what TearDown uses to drop it, so a rule registered
    // another way would stay.
    CRule* Rule(const char* id, const wchar_t* predicate, int kind = kRuleQuery, int want = kRuleWantPerPage) {
        CRule* rule = testsupport::RegisterTestRule(id, kind);
        rule->m_kind = kind;
        rule->m_want = want;
        rule->m_predicate = predicate;
        m_ruleIds.push_back(id);
        return rule;
    }

    // The address is made from the file name, so names must differ within a test. A status other
    // than 200 gets the text "Not Found", which suits 404 alone.
    CPage* XmlPage(const std::string& name, const std::string& xml, int status = 200,
                   const char* type = "application/xml") {
        const std::string path = m_folder.File(name);
        std::ofstream(path, std::ios::binary) << xml;
        CPage* page = m_builder.AddPage(m_start, ("http://site.test/" + name).c_str());
        // Called before the guard below, since it locks the same mutex on its own.
        Visible(page);
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(status, status == 200 ? "OK" : "Not Found");
        page->Headers().SetMimeType(type);
        return page;
    }

    // Gives the first issue of the rule, or null; the pointer refers into the page's list.
    static const CIssue* IssueOf(const CPage* page, const char* ruleId) {
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId) return &issue;
        return nullptr;
    }

    static std::vector<std::string> Ids(const CPage* page) { return testsupport::GetIssueRuleIds(page); }

    testsupport::CTempFolder m_folder{"zen-rule-phases"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::vector<std::string> m_ruleIds;
};

TEST_F(RulePhasesTest, PageIgnoreMetaHoldsForOnePageOnly) {
    Rule("RuleA", L"//b");
    Rule("RuleB", L"//b");
    // One meta names two rules, separated by a space, and its name is in capitals where the other
    // tests use small letters. The second page has no meta and must report both rules again.
    CPage* first = XmlPage("one.xml",
                           "<doc><meta name='ZENTROPE-IGNORERULE-PAGE' content='RuleA RuleB'/><b/></doc>");
    CPage* second = XmlPage("two.xml", "<doc><b/></doc>");
    CValidator().Check(first);
    CValidator().Check(second);
    EXPECT_TRUE(Ids(first).empty());
    EXPECT_EQ(Ids(second).size(), 2u);
}

TEST_F(RulePhasesTest, IgnoreTextsMatchIdsAsSubstrings) {
    Rule("RuleA", L"//b");
    // No rule is called RuleAB, yet RuleA is silenced, because its id occurs inside that text. An
    // id that is part of a longer one is therefore ignored along with it.
    CPage* page = XmlPage("one.xml", "<doc><meta name='zentrope-ignorerule-page' content='RuleAB'/><b/></doc>");
    CValidator().Check(page);
    EXPECT_TRUE(Ids(page).empty());
}

TEST_F(RulePhasesTest, StyleRuleIgnoresLikeTheMeta) {
    Rule("RuleA", L"//b");
    // The same instruction in the form of a style rule: the selector's class takes the place of
    // the meta's name, and the content element lists the ids.
    CPage* page = XmlPage("one.xml",
                          "<doc><qvx-rule><qvx-selector class='zentrope-ignorerule-page'/>"
                          "<qvx-content>RuleA</qvx-content></qvx-rule><b/></doc>");
    CPage* next = XmlPage("two.xml", "<doc><b/></doc>");
    CValidator().Check(page);
    CValidator().Check(next);
    EXPECT_TRUE(Ids(page).empty());
    EXPECT_EQ(Ids(next), std::vector<std::string>{"RuleA"});
}

TEST_F(RulePhasesTest, SiteIgnoreMetaLastsTheCrawl) {
    Rule("RuleA", L"//b");
    CPage* first = XmlPage("one.xml", "<doc><meta name='zentrope-ignorerule-site' content='RuleA'/><b/></doc>");
    CPage* second = XmlPage("two.xml", "<doc><b/></doc>");
    // Each page gets a new validator, so a site-wide ignore has to be kept somewhere that outlives
    // a single one.
    CValidator().Check(first);
    CValidator().Check(second);
    EXPECT_TRUE(Ids(first).empty());
    EXPECT_TRUE(Ids(second).empty());
}

TEST_F(RulePhasesTest, CancelBeforeThePhaseRecordsNothing) {
    Rule("RuleA", L"//b");
    CPage* page = XmlPage("one.xml", "<doc><b/></doc>");
    // The state is reset before the expectation, so that later tests do not start out cancelled.
    testhost::SetCrawlerState(3);
    CValidator().Check(page);
    testhost::SetCrawlerState(0);
    EXPECT_TRUE(Ids(page).empty());
}

TEST_F(RulePhasesTest, RangeSlotsCountOnceAndKeepEachIssue) {
    CRule* rule = Rule("RuleA", L"//b[@n='%d']");
    // The rule runs once per slot with the slot's number in place of %d. Three keywords give three
    // slots, and the page matches slots 1 and 3 but not 2.
    rule->m_range = kRuleRangeErrorKeywords;
    CPrefs& prefs = CPrefs::Global();
    const auto saved = prefs.m_errKeywords.m_value;
    prefs.m_errKeywords.m_value = {MakeUtf("x"), MakeUtf("y"), MakeUtf("z")};
    ASSERT_EQ(rule->GetRangeSize(), 3);
    CPage* page = XmlPage("one.xml", "<doc><b n='1'/><b n='3'/></doc>");
    // The counters are compared with their values before the run, so the test depends on the
    // change and not on a zero start.
    const std::int64_t stored = rule->GetCount();
    const std::int64_t kept = rule->GetKeptCount();
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    validator.RunRulePhase(0, 0, 1);
    prefs.m_errKeywords.m_value = saved;
    // Two slots hit on one page: the stored count rises by 1, the kept count by 2, and the page
    // holds 2 issues.
    EXPECT_EQ(rule->GetCount(), stored + 1);
    EXPECT_EQ(rule->GetKeptCount(), kept + 2);
    EXPECT_EQ(page->GetIssues().size(), 2u);
}

TEST_F(RulePhasesTest, HitOnAnotherPageCarriesTheReferrer) {
    CPage* target = XmlPage("t.xml", "<doc/>");
    const std::string id = std::to_string(target->GetPageId());
    CRule* rule = Rule("RuleA", L"//x");
    // With this owner the hits are recorded on another page than the one checked.
    rule->m_owner = 1;
    // The second x names its page by id in referrer-pageid; the first names none.
    CPage* page = XmlPage("p.xml", "<doc><x/><x referrer-pageid='" + id + "'/></doc>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // The start page does not come from XmlPage, so it has no status yet; it gets 200 here and
        // is expected to turn to 1002 through the hit.
        m_start->Headers().SetStatus(200, "OK");
    }
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    validator.RunRulePhase(0, 0, 1);
    CThreadLock guard(g_theWeb.GetMutex());
    // The first x falls back to the page that linked here: the start page.
    ASSERT_NE(IssueOf(target, "RuleA"), nullptr);
    // The issue on the target points back to the page whose check found it, while that page itself
    // keeps no issue.
    EXPECT_EQ(IssueOf(target, "RuleA")->GetReferrer(), page->GetOwnLink());
    ASSERT_NE(IssueOf(m_start, "RuleA"), nullptr);
    EXPECT_EQ(target->GetStatus(), 1002);
    EXPECT_EQ(m_start->GetStatus(), 1002);
    EXPECT_EQ(IssueOf(page, "RuleA"), nullptr);
}

TEST_F(RulePhasesTest, OwnPageHitHasNoReferrer) {
    Rule("RuleA", L"//x");
    CPage* page = XmlPage("p.xml", "<doc><x/></doc>");
    CValidator().Check(page);
    ASSERT_NE(IssueOf(page, "RuleA"), nullptr);
    EXPECT_EQ(IssueOf(page, "RuleA")->GetReferrer(), nullptr);
    EXPECT_EQ(page->GetStatus(), 1002);
}

TEST_F(RulePhasesTest, IssuesElementFeedsDerivedRules) {
    Rule("RuleA", L"//b");
    // The predicate looks at the issues element that the check adds to the DOM, so this rule can
    // match only if it is evaluated after RuleA's issue has been written there.
    Rule("Derived", L"/doc/issues/issue/rule[@ruleid='RuleA']", kRuleDerived);
    CPage* page = XmlPage("p.xml", "<doc>\n\n\n   <b/></doc>");
    CValidator validator;
    validator.Check(page);
    const CXmlNode issue = validator.GetDocument().SelectSingleNode(L"/doc/issues/issue");
    ASSERT_FALSE(issue.IsNull());
    // The issue element stands where its issue does.
    const std::uint64_t location = validator.GetElementLocation(issue, nullptr, false);
    EXPECT_EQ(GetLocationLine(location), 4u);
    EXPECT_EQ(GetLocationColumn(location), GetLocationColumn(IssueOf(page, "RuleA")->GetLocations().front()));
    EXPECT_NE(IssueOf(page, "Derived"), nullptr);
}

TEST_F(RulePhasesTest, StatsRulesSeeOneElementPerIssue) {
    Rule("RuleA", L"//b");
    auto stats = std::make_unique<StatsRule>();
    stats->m_nodePath = L"//v";
    stats->m_valueExpr = L"string(@n)";
    // The raw pointer is taken before the move, since the rule set owns the object afterwards and
    // the test still needs to read its total.
    StatsRule* statsRule = stats.get();
    g_theRuleSet.m_statsRules.push_back(std::move(stats));
    CPage* page = XmlPage("p.xml", "<doc><b/><b/><v n='12.5'/></doc>");
    CValidator validator;
    validator.Check(page);
    // The value 12.5 adds 12: the total keeps no fraction.
    EXPECT_EQ(statsRule->m_total, 12);
    // Two b elements give one issue, hence a single qvx-issue element whose count attribute is 2.
    const CXmlElement issue(validator.GetDocument().SelectSingleNode(L"/doc/qvx-issue[@ruleid='RuleA']"));
    ASSERT_TRUE(issue.IsElement());
    std::int64_t count = 0;
    ASSERT_TRUE(issue.GetAttributeLong(L"count", count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(validator.GetDocument().SelectSingleNode(L"/doc/qvx-issue[@ruleid='RuleA']/category").IsNull());
}

// ---- Evaluation ------------------------------------------------------------------------------

TEST_F(RulePhasesTest, AllPagesRuleFiresWhereThePageDoesNotMatch) {
    CRule* rule = Rule("RuleA", L"//b", kRuleQuery, kRuleWantAllPages);
    CPage* matching = XmlPage("m.xml", "<doc><b/></doc>");
    CPage* other = XmlPage("o.xml", "<doc/>");
    CValidator first;
    first.LoadDom(matching, kLoadDomSource);
    CValidator::RuleResultMap results;
    // The page has a b, so this kind of rule is satisfied and leaves the map empty; the same map
    // is then used for the page without one.
    EXPECT_FALSE(first.EvaluateRule(rule, results, 1, 0));
    EXPECT_TRUE(results.empty());
    CValidator second;
    second.LoadDom(other, kLoadDomSource);
    EXPECT_TRUE(second.EvaluateRule(rule, results, 1, 0));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.begin()->first, other);
    EXPECT_EQ(results.begin()->second.begin()->first, kLocationLine1Column1);
}

TEST_F(RulePhasesTest, AnyPagesRuleRemembersTheFirstPageAndTheStartPageGetsTheRest) {
    CRule* rule = Rule("RuleA", L"//b[@n='%d']", kRuleQuery, kRuleWantAnyPage);
    rule->m_range = kRuleRangeErrorKeywords;
    CPrefs& prefs = CPrefs::Global();
    const auto saved = prefs.m_errKeywords.m_value;
    prefs.m_errKeywords.m_value = {MakeUtf("x"), MakeUtf("y")};
    // Needed after the keyword list has changed, so that the remembered pages match the two slots
    // the rule now has.
    rule->ResetRange();
    CPage* page = XmlPage("p.xml", "<doc><b n='2'/></doc>");
    CPage* later = XmlPage("q.xml", "<doc><b n='2'/></doc>");
    CValidator().Check(page);
    CValidator().Check(later);
    EXPECT_TRUE(page->GetIssues().empty());
    // Slots count from 1. Both pages match slot 2, and the page checked first stays the remembered
    // one; slot 1 was matched by neither.
    EXPECT_EQ(rule->GetRangeItem(2), page);
    EXPECT_EQ(rule->GetRangeItem(1), nullptr);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        m_start->Headers().SetStatus(200, "OK");
    }
    const std::int64_t stored = rule->GetCount();
    // The closing step looks at what the crawl left open: slot 2 has its page, so only slot 1 is
    // reported, as one issue on the start page.
    CValidator().CheckGlobalRules(m_start, 0);
    prefs.m_errKeywords.m_value = saved;
    EXPECT_EQ(Ids(m_start), std::vector<std::string>{"RuleA"});
    EXPECT_EQ(rule->GetCount(), stored + 1);
}

TEST_F(RulePhasesTest, TargetPageRuleFiresOnlyOnItsUnmatchedTarget) {
    CRule* rule = Rule("RuleA", L"//b", kRuleQuery, kRuleWantTargetPage);
    rule->m_targetUrl = MakeUtf("http://site.test/t.xml");
    CPage* target = XmlPage("t.xml", "<doc/>");
    CPage* other = XmlPage("o.xml", "<doc/>");
    // This address differs from the target's in the case of one letter only, so the comparison of
    // addresses must respect case.
    CPage* matching = XmlPage("T.xml", "<doc/>");
    CValidator::RuleResultMap results;
    for (CPage* page : {other, matching}) {
        CValidator validator;
        validator.LoadDom(page, kLoadDomSource);
        // Neither page contains a b, so it is the address alone that keeps the rule from firing.
        EXPECT_FALSE(validator.EvaluateRule(rule, results, 1, 0));
    }
    CValidator validator;
    validator.LoadDom(target, kLoadDomSource);
    EXPECT_TRUE(validator.EvaluateRule(rule, results, 1, 0));
    EXPECT_EQ(results.count(target), 1u);
}

TEST_F(RulePhasesTest, MimeMatchSkipsAResourceOfAnotherKindUnlessItFailed) {
    CRule* rule = Rule("RuleA", L"//b", kRuleQuery, kRuleWantAllPages);
    // Both resources were expected as text/css and came as something else; the difference is that
    // this one has status 200 and the other 404.
    CPage* image = XmlPage("i.png", "<doc/>", 200, "image/png");
    CPage* failed = XmlPage("f.css", "<doc/>", 404, "text/html");
    for (CPage* page : {image, failed}) {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetExpectedMimeType("text/css");
    }
    CValidator::RuleResultMap results;
    CValidator first;
    first.LoadDom(image, kLoadDomFactsOnly);
    const std::int64_t before = rule->m_evaluations;
    EXPECT_FALSE(first.EvaluateRule(rule, results, 1, 0));
    // Without the type check the rule would fire, as the page has no b. The unchanged counter
    // shows that the predicate was not even evaluated.
    EXPECT_EQ(rule->m_evaluations, before);
    // Now a plain per-page rule that matches the root, so the failed resource gives a hit as soon
    // as it is evaluated.
    rule->m_want = kRuleWantPerPage;
    rule->m_predicate = L"/doc";
    CValidator second;
    second.LoadDom(failed, kLoadDomFactsOnly);
    EXPECT_TRUE(second.EvaluateRule(rule, results, 1, 0));
}

TEST_F(RulePhasesTest, RecheckDropsReferrerOwnedHits) {
    CRule* rule = Rule("RuleA", L"//b");
    rule->m_owner = 1;
    CPage* page = XmlPage("p.xml", "<doc><b/></doc>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    // The b does match, but its hit would belong to a referring page, and a recheck drops such
    // hits and reports no result.
    validator.SetRecheck(true);
    CValidator::RuleResultMap results;
    EXPECT_FALSE(validator.EvaluateRule(rule, results, 1, 0));
    EXPECT_TRUE(results.empty());
}

TEST_F(RulePhasesTest, RuleTargetPagesTakeOnlyTargetRules) {
    CRule* perPage = Rule("RuleA", L"/doc");
    CRule* target = Rule("RuleT", L"//b", kRuleQuery, kRuleWantTargetPage);
    target->m_targetUrl = MakeUtf("http://site.test/k.xml");
    CPage* page = XmlPage("k.xml", "<doc/>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // Marks the page as one that was fetched for a target rule.
        page->GetOwnLink()->m_kind = kLinkRuleTarget;
    }
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    CValidator::RuleResultMap results;
    // The predicate /doc matches this page, so the refusal comes from the link kind and not from
    // the query.
    EXPECT_FALSE(validator.EvaluateRule(perPage, results, 1, 0));
    EXPECT_TRUE(validator.EvaluateRule(target, results, 1, 0));
}

TEST_F(RulePhasesTest, FilterSkipsTheEvaluation) {
    CRule* rule = Rule("RuleA", L"//zzqq");
    // The page's text lacks these letters. Since the predicate could not match either, the false
    // result proves little, and the skip counter is what shows that the filter acted.
    rule->SetFilterCodes(L"zzqq");
    CPage* page = XmlPage("p.xml", "<doc><b/></doc>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    const std::int64_t skips = rule->m_filterSkips;
    CValidator::RuleResultMap results;
    EXPECT_FALSE(validator.EvaluateRule(rule, results, 1, 0));
    EXPECT_EQ(rule->m_filterSkips, skips + 1);
}

// One row of the table: the predicate picks the node that the detail text is expanded against, and
// expected is the finished text.
struct DetailCase {
    const char* xml;
    const char* predicate;
    const char* detail;
    const char* expected;
};

TEST_F(RulePhasesTest, DetailPlaceholdersExpand) {
    // The rows cover the edge cases: a "<" from an attribute comes out as &#60; so that it stays
    // text, a placeholder without its closing brace is left as it is, and a javascript: address is
    // given as plain text where an https one becomes a link.
    const DetailCase cases[] = {
        {"<doc><img src='a.png'/></doc>", "//img", "{@src}", "a.png"},
        {"<doc><img src='a&lt;b'/></doc>", "//img", "{@src}", "a&#60;b"},
        {"<doc><b/><b/></doc>", "/doc", "{!predicate}", "2.00"},
        {"<doc><img src='a.png'/></doc>", "//img", "x {@src", "x {@src"},
        {"<doc><a href='javascript:alert(1)'/></doc>", "//a", "{#@href}", "javascript:alert(1)"},
        {"<doc><a href='https://other.test/x'/></doc>", "//a", "{#@href}",
         "<a class='viewsource' rel='nofollow' target='_top' href='https://other.test/x'>https://other.test/x</a>"},
    };
    int n = 0;
    for (const DetailCase& c : cases) {
        CRule* rule = Rule("RuleD", Utf8ToWide(c.predicate).c_str());
        // This placeholder shows the value of the rule's own predicate, so the rule gets a count
        // in place of the path that selects the node. Two b elements then read "2.00".
        if (std::string(c.detail) == "{!predicate}") rule->m_predicate = L"count(//b)";
        CPage* page = XmlPage("d" + std::to_string(n++) + ".xml", c.xml);
        CValidator validator;
        validator.LoadDom(page, kLoadDomSource);
        const CXmlNode node = validator.GetDocument().SelectSingleNode(Utf8ToWide(c.predicate));
        ASSERT_FALSE(node.IsNull()) << c.xml;
        UtfString text = MakeUtf(c.detail);
        validator.ExpandRuleDetail(rule, node, 1, text);
        EXPECT_EQ(UtfAsString(text), c.expected) << c.xml;
    }
}

TEST_F(RulePhasesTest, LinkModeNamesTheCrawledPage) {
    CRule* rule = Rule("RuleD", L"//a");
    // The link's target has to exist as a page in the web for the expansion to find its id.
    CPage* target = XmlPage("t.xml", "<doc/>");
    CPage* page = XmlPage("p.xml", "<doc><a href='http://site.test/t.xml'/></doc>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    const CXmlNode node = validator.GetDocument().SelectSingleNode(L"//a");
    CPrefs& prefs = CPrefs::Global();
    const std::int64_t saved = prefs.m_saveViewSource.m_value;
    const std::string id = std::to_string(target->GetPageId());
    prefs.m_saveViewSource.m_value = 1;
    UtfString on = MakeUtf("{#@href}");
    validator.ExpandRuleDetail(rule, node, 1, on);
    prefs.m_saveViewSource.m_value = 0;
    // A new text is needed because the expansion replaces the placeholder in place.
    UtfString off = MakeUtf("{#@href}");
    validator.ExpandRuleDetail(rule, node, 1, off);
    prefs.m_saveViewSource.m_value = saved;
    // With view files saved, the link leads to the target's view file, named by page id. Otherwise
    // it leads to the address itself, and the page id travels in a data attribute.
    EXPECT_EQ(UtfAsString(on), "<a class='viewsource' href='res/" + id + ".view.htm'>http://site.test/t.xml</a>");
    EXPECT_EQ(UtfAsString(off), "<a class='viewsource' rel='nofollow' target='_top' href='http://site.test/t.xml' "
                                "data-pageid='" + id + "' data-line='0' data-col='0'>http://site.test/t.xml</a>");
}

}  // namespace
