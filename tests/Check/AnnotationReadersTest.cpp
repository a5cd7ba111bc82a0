// Which annotation names a rule set reads: the names its page texts spell,
// every name for a text that picks attributes by a test on their names, and
// the accessibility tree's own; made again when a text is replaced.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Check/AnnotationReaders.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

TEST(AnnotationReadersTest, TextsReadTheNamesTheySpell) {
    const struct {
        const wchar_t* text;
        const char* name;
        bool read;
    } cases[] = {
        {L"//p[@qvx-color]", "qvx-color", true},
        {L"//p[@qvx-color]", "qvx-color-origin", false},
        {L"//p[@qvx-color]", "qvx-font-size", false},
        {L"//p[@qvx-background-color > 0]", "qvx-background", false},
        {L"//p[@qvx-background-color > 0]", "qvx-background-color", true},
        {L"//a[@qvx-target-width < 24 and @qvx-target-height]", "qvx-target-height", true},
        // Names picked by a test on them: the text may read any.
        {L"//*[@*[starts-with(name(), 'qvx-css')]]", "qvx-float", true},
        {L"//*[attribute::*[local-name() = 'qvx-color']]", "qvx-margin-color", true},
        {L"//*[@node()[contains(name(), 'qvx')]]", "qvx-font-weight", true},
        // The plain names of attribute steps: the links' own annotations.
        {L"/doc/qvx-linksout/qvx-link[@link-type = 1]", "link-type", true},
        {L"/doc/qvx-linksout/qvx-link[@link-type = 1]", "link-scheme", false},
        {L"/doc/qvx-linksout/qvx-link[attribute :: pageid > 0]", "pageid", true},
        {L"//qvx-link[@ content-length > 9]", "content-length", true},
        {L"//qvx-link[contains(., 'pageid')]", "pageid", false},
        {L"//qvx-link[@pageids]", "pageid", false},
        {L"/doc/qvx-linksout/qvx-link/@*", "uncompressed-length", true},
        // A wildcard that never mentions the annotations reads none of them.
        {L"//*[@*[local-name() = 'lang']][not(@xml:lang)]", "qvx-color", false},
        {L"count(//img[not(@alt)]) > 0", "qvx-color", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in text " + std::to_string(&c - cases));
        CAnnotationReaders readers = CAnnotationReaders::None();
        readers.AddText(std::wstring_view(c.text));
        EXPECT_EQ(readers.Reads(c.name), c.read);
    }
    EXPECT_TRUE(CAnnotationReaders().Reads("qvx-anything"));
    EXPECT_FALSE(CAnnotationReaders::None().Reads("qvx-color"));
}

class AnnotationReadersRuleSetTest : public ::testing::Test {
protected:
    CRule* Add(const char* id, const wchar_t* predicate) {
        auto* rule = new CRule(kRuleQuery);
        rule->m_ruleId = id;
        rule->m_predicate = predicate;
        return m_rules.AddRule(rule);
    }
    void TearDown() override { m_rules.Clear(); }

    CRuleSet m_rules;
};

TEST_F(AnnotationReadersRuleSetTest, EveryPageTextOfTheSetCounts) {
    // Without rules, as a bare engine: every name.
    EXPECT_TRUE(CAnnotationReaders::OfRuleSet(m_rules)->ReadsAll());

    Add("Colour", L"//p[@qvx-color]");
    CRule* conditional = Add("Conditional", L"/doc");
    RuleConditional variant;
    variant.m_predicate = L"//p[@qvx-float = 'left']";
    const std::string detail = "{@qvx-font-weight}";
    variant.m_detail.assign(detail.begin(), detail.end());
    conditional->m_conditionals.push_back(variant);
    // A rule that is off may be on for the next page: it counts.
    CRule* off = Add("Off", L"//p[@qvx-text-indent]");
    off->SetState(kRuleStateSiteMetaIgnored);
    StatsRule stats;
    stats.m_nodePath = L"//*[@qvx-css-focusable]";
    stats.m_valueExpr = L"1";
    m_rules.AddStatsRule(stats);

    const std::shared_ptr<const CAnnotationReaders> readers = CAnnotationReaders::OfRuleSet(m_rules);
    ASSERT_FALSE(readers->ReadsAll());
    for (const char* name : {"qvx-color", "qvx-float", "qvx-font-weight", "qvx-text-indent", "qvx-css-focusable",
                             // The accessibility tree's own.
                             "qvx-css-hidden", "qvx-css-offscreen", "qvx-css-before-content-string",
                             "qvx-css-after-content-string"})
        EXPECT_TRUE(readers->Reads(name)) << name;
    for (const char* name : {"qvx-font-size", "qvx-color-origin", "qvx-background", "qvx-css-before-content-url"})
        EXPECT_FALSE(readers->Reads(name)) << name;
}

TEST_F(AnnotationReadersRuleSetTest, AReplacedTextIsReadAgain) {
    CRule* rule = Add("Colour", L"//p[@qvx-color]");
    EXPECT_TRUE(CAnnotationReaders::OfRuleSet(m_rules)->Reads("qvx-color"));
    // The same length, in the same buffer.
    const wchar_t* buffer = rule->m_predicate.data();
    rule->m_predicate = L"//p[@qvx-float]";
    ASSERT_EQ(rule->m_predicate.data(), buffer);
    const std::shared_ptr<const CAnnotationReaders> readers = CAnnotationReaders::OfRuleSet(m_rules);
    EXPECT_TRUE(readers->Reads("qvx-float"));
    EXPECT_FALSE(readers->Reads("qvx-color"));
    // A rule more, or one taken out.
    Add("Size", L"//p[@qvx-font-size]");
    EXPECT_TRUE(CAnnotationReaders::OfRuleSet(m_rules)->Reads("qvx-font-size"));
    m_rules.Clear();
    EXPECT_TRUE(CAnnotationReaders::OfRuleSet(m_rules)->ReadsAll());
}

}  // namespace
