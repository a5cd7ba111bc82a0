// The issue reporter: one issue per rule with its locations and location
// texts, the gate that holds reports back, and the parse error element.
#include <gtest/gtest.h>

#include <string>

#include "CssCheckSupport.h"
#include "Linux/XmlStartPosition.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

using namespace csstest;

class CssIssueReporterTest : public ::testing::Test {
protected:
    void SetUp() override { EnableCssRules(); }

    CValidatorWithDoc m_doc;
    CCssScanner m_scanner{"", nullptr};
    CCssParserDriver m_driver{m_scanner, &m_doc.validator};

    const CssToken* Token(const std::string& text) { return m_driver.Intern(First(text)); }
    std::map<std::string, CIssueView> Reported() const { return Issues(m_doc.validator); }
};

TEST_F(CssIssueReporterTest, ReportsOfOneRuleShareOneIssue) {
    m_driver.ReportIssue(3, 7, "W3cCssBadColor", Token("banana"));
    m_driver.ReportIssue(4, 2, "W3cCssBadColor", Token("pear"));
    m_driver.ReportIssue(4, 2, "W3cCssBadColor", nullptr);
    const auto issues = Reported();
    ASSERT_EQ(issues.size(), 1u);
    const CIssueView& view = issues.at("W3cCssBadColor");
    EXPECT_EQ(view.keys, (std::vector<LocationKey>{Key(3, 7), Key(4, 2)}));
    EXPECT_EQ(view.texts, (std::vector<std::string>{"`banana`", "`pear`"}));
    // Reporting never counts; the actions do.
    EXPECT_EQ(m_driver.m_errorCount, 0);
}

TEST_F(CssIssueReporterTest, AnIssueKeepsItsFirst500Locations) {
    for (std::uint32_t line = 1; line <= 501; ++line)
        m_driver.ReportIssue(line, 1, "W3cCssError", Token("x"));
    const CIssueView view = Reported().at("W3cCssError");
    ASSERT_EQ(view.keys.size(), 500u);
    EXPECT_EQ(view.keys.back(), Key(500, 1));
}

TEST_F(CssIssueReporterTest, LocationTextsShowTheWordInContext) {
    m_driver.m_propertyToken = Token("content");
    m_driver.ReportIssue(1, 10, "W3cCssBadPropertyValue", Token("\"x\""));
    // The value repeats the property's own interned token.
    m_driver.ReportIssue(1, 20, "W3cCssBadPropertyValue", Token("content"));
    m_driver.m_propertyToken = nullptr;
    m_driver.ReportIssue(2, 1, "W3cCssHack", Token("\\31 0px\\9"));
    m_driver.ReportIssue(3, 1, "W3cCssUnknownUnit", Token("\\31 0qq"));
    const auto issues = Reported();
    EXPECT_EQ(issues.at("W3cCssBadPropertyValue").texts,
              (std::vector<std::string>{"`content: \"x\"`", "`content`"}));
    EXPECT_EQ(issues.at("W3cCssHack").texts, std::vector<std::string>{"`\\31 0px\\9`"});
    EXPECT_EQ(issues.at("W3cCssUnknownUnit").texts, std::vector<std::string>{"`10qq`"});
}

TEST_F(CssIssueReporterTest, AHugeWordIsCutOnACharacterBoundary) {
    // 199 ASCII bytes, then two-byte characters: byte 200 is inside one.
    std::string word = std::string(199, 'a');
    for (int i = 0; i < 500000; ++i)
        word += "\xC3\xA9";
    m_driver.ReportIssue(1, 1, "W3cCssBadStringToken", Token("'" + word + "'"));
    const std::string text = Reported().at("W3cCssBadStringToken").texts.at(0);
    EXPECT_EQ(text, "`\"" + std::string(199, 'a') + "...\"`");

    m_driver.ReportIssue(2, 1, "W3cCssError", Token(std::string(200, 'b')));
    EXPECT_EQ(Reported().at("W3cCssError").texts.at(0), "`" + std::string(200, 'b') + "`");
}

TEST_F(CssIssueReporterTest, TheGateHoldsReportsBack) {
    // Issue mode 4: no issue, but the error element and the count remain.
    m_doc.validator.SetIssueMode(kIssueModeSuppressed);
    m_driver.OnSyntaxError(2, 5);
    m_doc.validator.SetIssueMode(kIssueModeNormal);
    EXPECT_TRUE(Reported().empty());
    EXPECT_EQ(m_driver.m_errorCount, 1);
    // Its position is kept in the node (as attributes only where a rule
    // reads them, which depends on the rules loaded before).
    const CXmlNode error = m_doc.validator.GetDocument().SelectSingleNode(L"//qvx-parse-error");
    ASSERT_FALSE(error.IsNull());
    std::int32_t line = 0, column = 0;
    EXPECT_TRUE(GetXmlStartPosition(error.GetNode(), line, column));
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 5);

    // A variable reference holds reports back until the end of input.
    m_driver.m_rawValues.m_referenceCount = 1;
    m_driver.m_currentToken = Token("x");
    m_driver.ReportIssue(3, 1, "W3cCssBadColor", nullptr);
    EXPECT_TRUE(Reported().empty());
    CssToken end;
    end.Set(CssTokenCode::END, "", 0);
    m_driver.m_currentToken = m_driver.Intern(end);
    m_driver.ReportIssue(3, 1, "W3cCssBadColor", nullptr);
    EXPECT_EQ(Reported().count("W3cCssBadColor"), 1u);
    m_driver.m_rawValues.m_referenceCount = 0;

    CRule* rule = g_theRuleSet.FindRule("W3cCssHack");
    ASSERT_NE(rule, nullptr);
    rule->SetState(2);
    m_driver.ReportIssue(4, 1, "W3cCssHack", Token("x"));
    rule->SetState(0);
    EXPECT_EQ(Reported().count("W3cCssHack"), 0u);

    // Without a validator nothing is reported.
    CCssParserDriver alone(m_scanner);
    alone.ReportIssue(5, 1, "W3cCssError", nullptr);
    EXPECT_EQ(Reported().count("W3cCssError"), 0u);
}

}  // namespace
