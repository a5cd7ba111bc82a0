// HTML5 problems to issues: the rule derived for each identifier, the marks
// on the element under construction, the pending report, the pages that get
// nothing, and the parse errors of real pages through the parser layer.
#include "Html5TestSupport.h"

#include "Foundation/DebugLog.h"
#include "Foundation/Escape.h"
#include "Prefs/Rule.h"

using namespace html5test;

namespace {

// The comma expression makes the environment call run while the globals are initialised, before a
// test body starts; the bool exists only to carry that call.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-issue-test", {}, testsupport::Resources::Shipped), true);

// Members are destroyed in reverse order, so m_validator, which was given a raw pointer to
// m_owner, goes before it. Keep that declaration order.
class Html5IssueTest : public Html5Fixture {
protected:
    // A validator on a page of the start site, its DOM open at one "p".
    void Open(CSite* site = nullptr) {
        m_page = Page("issue.html", "<p>x</p>", "text/html", "utf-8", site);
        m_owner = std::make_unique<CValidator>();
        OpenDoc(*m_owner, m_page);
        // The p stays the element under construction, so the marks AddIssue leaves land on it and
        // Mark can read them back from p.
        m_owner->NewElement(L"p", 1, 1, 513, 0);
        m_validator = std::make_unique<CHtml5Validator>(m_owner.get());
    }

    void Add(const char* id, const std::string& message, std::int16_t level = 1, std::int32_t line = 2,
             std::int32_t column = 3) {
        // The level has to be set on every call, because a recorded issue puts the pending report
        // back to level 1.
        m_validator->EditPendingReport().level = level;
        UtfString text = MakeUtf(message);
        m_validator->AddIssue(id, text, line, column);
    }

    // XPath string() of an absent attribute is the empty string, so an answer of "" covers both a
    // missing mark and an empty one.
    std::string Mark(const char* name) { return Text(*m_owner, (std::wstring(L"string(p/@") + Utf8ToWide(name) + L")").c_str()); }

    static std::string Help(const std::string& id) {
        const CRule* rule = g_theRuleSet.FindRule(id);
        return rule ? Narrow(rule->m_help) : "<none>";
    }

    CPage* m_page = nullptr;
    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<CHtml5Validator> m_validator;
};

}  // namespace

TEST_F(Html5IssueTest, IdentifiersChooseTheirRules) {
    Open();
    struct Case {
        const char* id;
        // Level 3 turns RnvErAval-lang into a W3cHtml5Warning rule, yet RnvErAkey-aria-busy- keeps
        // W3cHtml5Error at the same level. The level alone does not choose the prefix.
        std::int16_t level;
        // Characters unfit for a rule name are rewritten: in the first row the space becomes "_",
        // ":" becomes 3a, "/" becomes 2f and the two UTF-8 bytes of the accented letter become
        // c3a9, which gives a_b3ac2fc3a9.
        std::string rule;
        // The part after the hyphen matters: RnvErElem-td and errDuplicateAttribute-class take the
        // parse-error help, while -tr and -foo fall back to the general error help.
        std::string help;  // the base rule's, which the derived rule copies
    } cases[] = {
        {"a b:c/\xC3\xA9", 1, "W3cHtml5Error-a_b3ac2fc3a9", "Error help"},
        {"RnvErAkey-aria-busy-", 3, "W3cHtml5Error-RnvErAkey-aria-busy-", "Aria help"},
        {"RnvErAmis-aria-x", 1, "W3cHtml5Error-RnvErAmis-aria-x", "Missing help"},
        {"RnvErAval-lang", 3, "W3cHtml5Warning-RnvErAval-lang", "Warning help"},
        {"RnvErElem-td", 1, "W3cHtml5Error-RnvErElem-td", "Parse help"},
        {"RnvErElem-tr", 1, "W3cHtml5Error-RnvErElem-tr", "Error help"},
        {"errDuplicateAttribute-class", 1, "W3cHtml5Error-errDuplicateAttribute-class", "Parse help"},
        {"errDuplicateAttribute-foo", 1, "W3cHtml5Error-errDuplicateAttribute-foo", "Error help"},
    };
    // All rows share one validator and one p, so each pass also shows that the newest problem
    // replaces the rule name marked by the row before.
    for (const Case& c : cases) {
        Add(c.id, std::string("Message of ") + c.id + ".", c.level);
        EXPECT_EQ(Help(c.rule), c.help) << c.id;
        const CRule* rule = g_theRuleSet.FindRule(c.rule);
        ASSERT_NE(rule, nullptr) << c.id;
        EXPECT_EQ(Narrow(rule->m_description), std::string("Message of ") + c.id + ".");
        EXPECT_EQ(IssuesOf(*m_owner).count(c.rule), 1u) << c.id;
        EXPECT_EQ(Mark("qvx-html-error"), c.rule);
        // Rows that went in with level 3 must read 1 here, which shows that the report was reset.
        EXPECT_EQ(m_validator->GetPendingReport().level, 1);
    }
    // The first message seen stays the description.
    Add("RnvErElem-tr", "Another text.");
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-RnvErElem-tr")->m_description), "Message of RnvErElem-tr.");
}

// One problem with every optional part of the report filled in is followed by one with almost
// none, to show what is carried over and what is not.
TEST_F(Html5IssueTest, MessagesDetailsAndHelp) {
    Open();
    CHtml5Validator::PendingReport& report = m_validator->EditPendingReport();
    report.detail = MakeUtf("a<b");
    report.detailId = MakeUtf("did");
    report.syntaxHelp = MakeUtf("Use `x`.");
    // The message is split at the line feed: "Bad thing." becomes the rule's description and
    // "extra" the name of the location.
    Add("one", "Bad thing.\nextra");
    const CRule* rule = g_theRuleSet.FindRule("W3cHtml5Error-one");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(Narrow(rule->m_description), "Bad thing.");
    EXPECT_EQ(rule->m_help, MarkupToHtml(MakeUtf("Use `x`."), 2));
    // The line above computes its expectation with the same converter, so this one checks
    // separately that the backticks really became a code element.
    EXPECT_NE(Narrow(rule->m_help).find("<code>"), std::string::npos) << Narrow(rule->m_help);

    const CIssue& issue = m_owner->GetIssueMap().at("W3cHtml5Error-one");
    ASSERT_EQ(issue.GetTexts().size(), 1u);
    // The issue's text is stored escaped, while the mark on the element, checked below, keeps the
    // raw "a<b".
    EXPECT_EQ(Narrow(issue.GetTexts()[0]), "a&#60;b");
    ASSERT_EQ(issue.GetLocations().size(), 1u);
    EXPECT_EQ(GetLocationLine(issue.GetLocations()[0]), 2u);
    EXPECT_EQ(GetLocationColumn(issue.GetLocations()[0]), 3u);
    CLocData place;
    issue.GetLocation(issue.GetLocations()[0], place);
    EXPECT_EQ(Narrow(place.GetText()), "extra");
    EXPECT_EQ(Mark("qvx-html-error-detail"), "a<b");
    EXPECT_EQ(Mark("qvx-html-error-detail-id"), "did");
    EXPECT_EQ(Mark("qvx-html-error-location-name"), "extra");
    EXPECT_TRUE(m_validator->IsReportEmpty());

    // A second problem on the element leaves its own marks; a message
    // without a line feed keeps the pending location text.
    m_validator->EditPendingReport().locationName = MakeUtf("kept");
    Add("two", "Other thing.");
    EXPECT_EQ(Mark("qvx-html-error"), "W3cHtml5Error-two");
    // The detail of "one" is gone from both the report and the element, so a problem without a
    // detail does not show the previous one's.
    EXPECT_EQ(Mark("qvx-html-error-detail"), "");
    EXPECT_EQ(Mark("qvx-html-error-location-name"), "kept");
    // A rule made without syntax help keeps the base rule's.
    EXPECT_EQ(Help("W3cHtml5Error-two"), "Error help");
}

TEST_F(Html5IssueTest, MissingOrIgnoredRulesStillMarkAndEmpty) {
    Open();
    // With no base rule to copy, no rule can be derived and no issue is stored, but the element is
    // still marked and the report still emptied.
    g_theRuleSet.Clear();
    m_validator->EditPendingReport().detail = MakeUtf("d");
    Add("gone", "No base rule.");
    EXPECT_EQ(Mark("qvx-html-error"), "W3cHtml5Error-gone");
    EXPECT_TRUE(m_owner->GetIssueMap().empty());
    EXPECT_TRUE(m_validator->IsReportEmpty());
    EXPECT_EQ(g_theRuleSet.FindRule("W3cHtml5Error-gone"), nullptr);

    // The base rules are loaded again so that "quiet" gets a derived rule, whose state can then be
    // changed.
    g_theRuleSet.LoadRuleFile(Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "html5" / "w3c5.rules.xml").string()).c_str());
    Add("quiet", "First.");
    CRule* rule = g_theRuleSet.FindRule("W3cHtml5Error-quiet");
    ASSERT_NE(rule, nullptr);
    m_owner->ResetPageIssues();
    // The state is set on the derived rule, so the second "quiet" problem meets a rule that
    // already exists and is ignored.
    rule->SetState(kRuleStatePageIgnored);
    ASSERT_NE(rule->GetState(), 0);
    m_owner = nullptr;
    m_validator = nullptr;
    // A fresh document makes sure that the mark and the empty issue map below come from the second
    // Add alone.
    Open();
    m_validator->EditPendingReport().detail = MakeUtf("d");
    Add("quiet", "Again.");
    EXPECT_EQ(Mark("qvx-html-error"), "W3cHtml5Error-quiet");
    EXPECT_TRUE(m_owner->GetIssueMap().empty());
    EXPECT_TRUE(m_validator->IsReportEmpty());
    // The rule lives in the global rule set, beyond this fixture's members, so its state is put
    // back.
    rule->SetState(kRuleStateEnabled);
}

TEST_F(Html5IssueTest, AParseErrorBeforeAnyStepIsAnError) {
    Open();
    // error() is called directly, with no level set and no parsing begun, so the report's initial
    // state has to lead to an error rule.
    m_validator->error(L"errEarly", L"Too early.", 1, 1);
    EXPECT_EQ(IssuesOf(*m_owner), (IssueTable{{"W3cHtml5Error-errEarly", {{1, 1}}}}));
    EXPECT_EQ(Help("W3cHtml5Error-errEarly"), "Error help");
}

TEST_F(Html5IssueTest, PagesOfAnotherSiteGetNothing) {
    CSite* other = m_builder.AddSite("http://other.test/");
    Open(other);
    m_validator->EditPendingReport().detail = MakeUtf("kept");
    Add("elsewhere", "Not here.");
    EXPECT_TRUE(m_owner->GetIssueMap().empty());
    EXPECT_EQ(Count(*m_owner, L"//@qvx-html-error"), 0);
    // Unlike a missing or ignored rule, a page of another site leaves the pending report
    // untouched: the detail set above is still there.
    EXPECT_EQ(Narrow(m_validator->GetPendingReport().detail), "kept");
    EXPECT_EQ(g_theRuleSet.FindRule("W3cHtml5Error-elsewhere"), nullptr);
}

TEST_F(Html5IssueTest, TheRenderedDomRecordsNoParseError) {
    const std::string log = m_folder.File("rendered.log");
    g_theLog.StartLogging(0xFF, Utf8ToWide(log).c_str());
    CPage* page = Page("rendered.html", "<!DOCTYPE html>\n<p>x</p>\n<p a=\"1\"b=\"2\">y</p>");
    CValidator owner;
    owner.LoadDom(page, kLoadDomRendered);
    g_theLog.StopLogging();
    EXPECT_TRUE(owner.GetIssueMap().empty());
    EXPECT_EQ(Count(owner, L"//@qvx-html-error"), 0);
    // The paragraph with the glued attributes is still built, b included; only the recording of
    // its error is dropped.
    EXPECT_EQ(Count(owner, L"/doc/html/body/p[@b='2']"), 1);
    EXPECT_NE(ReadFile(log).find("CHtml5Validator::AddIssue ignore parse error in DOM at line 3 col 9"),
              std::string::npos)
        << ReadFile(log);
}

TEST_F(Html5IssueTest, ParseErrorsOfRealPages) {
    const std::string log = m_folder.File("parse.log");
    g_theLog.StartLogging(0xFF, Utf8ToWide(log).c_str());
    auto twice = Load(Page("body.html", "<body><p>x</p><body class=y>"));
    g_theLog.StopLogging();
    IssueTable issues = IssuesOf(*twice);
    // The second body tag starts at column 15, after the 14 characters of "<body><p>x</p>"; the
    // place at column 1 is the body tag that was already open.
    EXPECT_EQ(issues["W3cHtml5Error-errFooSeenWhenFooOpen-body"], (Places{{1, 15}, {1, 1}}));
    EXPECT_NE(ReadFile(log).find("CHtml5Validator::error body start tag, but body already opened at line 1 col 1"),
              std::string::npos)
        << ReadFile(log);
    // The first error of a page is an error, not a warning.
    for (const auto& [id, places] : issues) EXPECT_EQ(id.rfind("W3cHtml5Warning", 0), std::string::npos) << id;

    // The </div> arrives while the span is open, so the span gets both the omitted-end-tag mark
    // and the error.
    auto unclosed = Load(Page("span.html", "<div><span>x</div>"));
    EXPECT_EQ(Text(*unclosed, L"string(//span/@qvx-end-tag-omitted)"), "1");
    EXPECT_EQ(Text(*unclosed, L"string(//span/@qvx-html-error)"), "W3cHtml5Error-errListUnclosedStartTags");

    auto glued = Load(Page("glued.html", "<p a=\"1\"b=\"2\">"));
    issues = IssuesOf(*glued);
    // Stops the test here if the issue is absent, since the rule pointer and the at() below rely
    // on it.
    ASSERT_EQ(issues.count("W3cHtml5Error-errNoSpaceBetweenAttributes"), 1u);
    const CRule* rule = g_theRuleSet.FindRule("W3cHtml5Error-errNoSpaceBetweenAttributes");
    EXPECT_EQ(Narrow(rule->m_help), "Parse help");
    const CIssue& issue = glued->GetIssueMap().at("W3cHtml5Error-errNoSpaceBetweenAttributes");
    CLocData place;
    issue.GetLocation(issue.GetLocations()[0], place);
    EXPECT_EQ(Narrow(place.GetText()), "b");
    // rfind with position 0 can match only at the start, so npos means that the id lacks the
    // warning prefix.
    for (const auto& [id, places] : issues) EXPECT_EQ(id.rfind("W3cHtml5Warning", 0), std::string::npos) << id;
}
