// Media queries in the parser: the queries of @media, the checks of media
// types and features against the tables, their attributes on the rule's
// element, the name lists, ParseCssMediaQueryList, and the limits that keep
// page CSS from the tree's own attributes and internal features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CssAtRuleTestSupport.h"
#include "CssParse/CssTables.h"

namespace {

using namespace csstest;
using Query = CCssEngineTypes::CssMediaQuery;
using List = CCssEngineTypes::CssComponentList;
using Value = CCssEngineTypes::CssComponentValue;

// The rules are switched on before each test because the issues a parse reports are compared next
// to the queries it builds. Some tests go through ParseRules, from source text to what the parse
// left behind; others call the actions of a CCssParserDriver directly.
class CssMediaQueryActionsTest : public ::testing::Test {
protected:
    void SetUp() override { EnableCssRules(); }
};

// (id, comparison, value count) of each feature of a query.
std::vector<std::vector<int>> Features(const Query& query) {
    // Plain integers let an expected query be written as nested braces and compared at once. The
    // third number is a count, so a wrong value in the right number still compares equal, and the
    // operator between features is not in the triple at all.
    std::vector<std::vector<int>> out;
    for (const Query::Feature& feature : query.m_features)
        out.push_back({feature.m_featureId, feature.m_comparison, static_cast<int>(feature.m_value.size())});
    return out;
}

// Returns the attributes of the first qvx-media element, so a second @media in the same text is
// not seen through it. The reference points into the parse passed in, which has to outlive it.
const std::map<std::string, std::string>& MediaElement(const CRuleParse& parse) {
    // Static, so that the reference stays valid after the return when there is no such element; a
    // later at() then throws and fails the test.
    static const std::map<std::string, std::string> none;
    for (const auto& [name, attributes] : parse.elements)
        if (name == "qvx-media")
            return attributes;
    return none;
}

// m_mediaTypes is a bit set: screen is 1, print 2 and speech 4, and "all" gives 15, which contains
// those three. m_qualifier is 1 for "only" and 0 without a word; "not", tested further down, gives
// 2.
TEST_F(CssMediaQueryActionsTest, MediaTypesSetBitsAttributesAndIssues) {
    CRuleParse parse = ParseRules("@media only Print, speech {}");
    ASSERT_EQ(parse.queries.size(), 2u);
    EXPECT_EQ(parse.queries[0].m_qualifier, 1);
    EXPECT_EQ(parse.queries[0].m_mediaTypes, 2u);
    EXPECT_EQ(parse.queries[1].m_qualifier, 0);
    EXPECT_EQ(parse.queries[1].m_mediaTypes, 4u);
    const auto& attributes = MediaElement(parse);
    // A name with capitals yields two attributes, its own spelling and a lower-case one, both
    // holding the text as written. A lookup by "print" thus works without losing "Print"; speech
    // is lower case already and needs one.
    EXPECT_EQ(attributes.at("Print"), "Print");
    EXPECT_EQ(attributes.at("print"), "Print");
    EXPECT_EQ(attributes.at("speech"), "speech");
    EXPECT_EQ(attributes.count("qvx-mq-level"), 0u);
    // The one issue comes from speech, as print is in the table below without one. Being
    // deprecated does not cost speech its bit 4, whereas tv gets the same issue and bits 0.
    EXPECT_EQ(parse.issues, (std::map<std::string, std::size_t>{{"W3cCssDeprecatedMediaType", 1}}));
    EXPECT_EQ(parse.types, (std::vector<std::string>{"Print", "speech"}));
    EXPECT_EQ(parse.depthAfter, parse.depthBefore);

    const struct {
        const char* text;
        std::uint32_t bits;
        const char* issue;
    } cases[] = {
        {"all", 15, nullptr},        {"SCREEN", 1, nullptr}, {"print", 2, nullptr},
        {"tv", 0, "W3cCssDeprecatedMediaType"}, {"Handheld", 0, "W3cCssDeprecatedMediaType"},
        {"foo", 0, "W3cCssUnknownMediaType"},
    };
    // Each name is parsed alone, so that issue and error count can be pinned to it. A reported
    // name is one error, and its query is still built.
    for (const auto& c : cases) {
        CRuleParse one = ParseRules(std::string("@media ") + c.text + " {}");
        ASSERT_EQ(one.queries.size(), 1u) << c.text;
        EXPECT_EQ(one.queries[0].m_mediaTypes, c.bits) << c.text;
        EXPECT_EQ(one.errors, c.issue ? 1 : 0) << c.text;
        if (c.issue)
            EXPECT_EQ(one.issues.count(c.issue), 1u) << c.text;
        else
            EXPECT_TRUE(one.issues.empty()) << c.text;
    }
}

// A feature without a value has comparison 0 and value count 0. Id 0 is what a name gets that maps
// to no feature: "(colour)" gets it with an issue, "(-webkit-transform-3d)" silently. Nesting is
// flattened, so "(not (hover))" adds a plain 32 and the "not" does not show in the triples.
TEST_F(CssMediaQueryActionsTest, BooleanFeaturesThroughTheGrammar) {
    const struct {
        const char* text;
        const char* issue;
        std::vector<std::vector<int>> features;
    } cases[] = {
        {"(orientation)", nullptr, {{10, 0, 0}}},
        {"(device-width)", "W3cCssDeprecatedMediaFeature", {{35, 0, 0}}},
        {"(colour)", "W3cCssUnknownMediaFeature", {{0, 0, 0}}},
        {"(-webkit-transform-3d)", nullptr, {{0, 0, 0}}},
        {"screen and (color) and (not (hover))", nullptr, {{21, 0, 0}, {32, 0, 0}}},
    };
    for (const auto& c : cases) {
        CRuleParse parse = ParseRules(std::string("@media ") + c.text + " {}");
        ASSERT_EQ(parse.queries.size(), 1u) << c.text;
        EXPECT_EQ(Features(parse.queries[0]), c.features) << c.text;
        if (c.issue)
            EXPECT_EQ(parse.issues, (std::map<std::string, std::size_t>{{c.issue, 1}})) << c.text;
        else
            EXPECT_TRUE(parse.issues.empty()) << c.text;
    }
    CRuleParse parse = ParseRules("@media (orientation) and (color) {}");
    // at() throws for a missing name, so this tells an attribute with an empty value from no
    // attribute.
    EXPECT_EQ(MediaElement(parse).at("orientation"), "");
    EXPECT_EQ(parse.features, (std::vector<std::string>{"orientation", "color"}));
    // The operator of the second feature joins it to the first.
    ASSERT_EQ(parse.queries[0].m_features.size(), 2u);
    EXPECT_EQ(parse.queries[0].m_features[1].m_operator, 2);
}

// The feature actions as the grammar runs them, over value lists built here.
struct FeatureCase {
    const char* name;
    // The code the grammar passes: 3 for a colon, 4 for ">=" and 1 for "<".
    int comparison;
    // Comparison of a range's second bound, 0 when there is one bound. In "400px <= width < 800px"
    // the first bound is turned round to width >= 400px, hence comparison 4, and this is 1.
    int second;
    std::vector<Value> values;
    // 3 for the colon form and 4 for a range. Only the 4 is written to the element, as
    // qvx-mq-level.
    int level;
    const char* issue;
    std::vector<std::vector<int>> features;
};

Value Px(double n) {
    return Value::Dimension(n, CCssEngineTypes::kCssUnitPx);
}

Value Keyword(const char* name) {
    return Value::Keyword(CssLookupKeyword(name), name);
}

TEST_F(CssMediaQueryActionsTest, FeatureChecksAndQueriesFromValueLists) {
    // A feature that fails its check stays in the query: color with 1.5 reports an issue and still
    // gives {21, 3, 1}. It is left out when the list itself does not fit: an invalid first value,
    // two values for one comparison, or one value for two.
    const FeatureCase cases[] = {
        {"min-width", 3, 0, {Px(600)}, 3, nullptr, {{2, 3, 1}}},
        {"width", 4, 0, {Px(600)}, 4, nullptr, {{1, 4, 1}}},
        {"width", 4, 1, {Px(400), Px(800)}, 4, nullptr, {{1, 4, 1}, {1, 1, 1}}},
        {"min-colour", 3, 0, {Value::Number(2)}, 3, "W3cCssUnknownMediaFeature", {{0, 3, 1}}},
        {"orientation", 3, 0, {Keyword("upright")}, 3, "W3cCssInvalidMediaFeature", {{10, 3, 1}}},
        {"orientation", 3, 0, {Keyword("portrait")}, 3, nullptr, {{10, 3, 1}}},
        {"color", 3, 0, {Value::Number(1.5)}, 3, "W3cCssInvalidMediaFeature", {{21, 3, 1}}},
        {"color", 3, 0, {Value::Number(8)}, 3, nullptr, {{21, 3, 1}}},
        {"resolution", 3, 0, {Px(2)}, 3, "W3cCssInvalidMediaFeature", {{13, 3, 1}}},
        {"resolution", 3, 0, {Keyword("infinite")}, 3, nullptr, {{13, 3, 1}}},
        {"max-resolution", 3, 0, {Value::Dimension(2, CCssEngineTypes::kCssUnitDppx)}, 3, nullptr, {{15, 3, 1}}},
        {"min-width", 3, 0, {Value::Percentage(10)}, 3, "W3cCssInvalidMediaFeature", {{2, 3, 1}}},
        {"device-width", 3, 0, {Px(800)}, 3, "W3cCssDeprecatedMediaFeature", {{35, 3, 1}}},
        {"display-mode", 3, 0, {Keyword("fullscreen")}, 3, nullptr, {{44, 3, 1}}},
        {"-webkit-min-device-pixel-ratio", 3, 0, {Value::Number(2)}, 3, nullptr, {{0, 3, 1}}},
        {"aspect-ratio", 3, 0, {Value::Number(16.0 / 9)}, 3, nullptr, {{7, 3, 1}}},
        {"aspect-ratio", 3, 0, {Px(16)}, 3, "W3cCssInvalidMediaFeature", {{7, 3, 1}}},
        // An invalid first value is reported by the value actions and left out.
        {"width", 3, 0, {Value()}, 3, "W3cCssInvalidMediaFeature", {}},
        {"width", 3, 0, {Px(1), Px(2)}, 3, "W3cCssInvalidMediaFeature", {}},
        {"width", 4, 1, {Px(400)}, 4, "W3cCssInvalidMediaFeature", {}},
    };
    for (const FeatureCase& c : cases) {
        CValidatorWithDoc doc;
        CCssScanner scanner("", nullptr);
        CCssParserDriver driver(scanner, &doc.validator);
        // The media element has to be open before the feature actions run, since the attributes
        // are written to it.
        driver.BeginMediaRule(CssPosition{1, 1});
        const CssToken* name = driver.Intern(First(c.name));
        CssToken valueToken;
        // The attribute text comes from this token and not from the value list, so one text serves
        // all cases: even color with the number 8 must end up as "600px".
        valueToken.Set(CssTokenCode::DIMENSION, "600px", 5);
        // ParseMediaFeature empties the list it is given, here the driver's own, so it is filled
        // for the one call that follows.
        driver.m_componentList.m_values.assign(c.values.begin(), c.values.end());
        driver.ParseMediaFeature(CssPosition{1, 9}, name, c.comparison, c.second, driver.m_componentList, c.level);
        driver.AddMediaFeatureAttribute(name, driver.Intern(valueToken));
        // The value list is used up by the feature.
        EXPECT_TRUE(driver.m_componentList.empty()) << c.name;
        driver.EndMediaRule();
        ASSERT_EQ(driver.m_mediaQueries.size(), 1u) << c.name;
        EXPECT_EQ(Features(driver.m_mediaQueries[0]), c.features) << c.name;
        const auto issues = Issues(doc.validator);
        if (c.issue) {
            ASSERT_EQ(issues.size(), 1u) << c.name;
            EXPECT_EQ(issues.begin()->first, c.issue) << c.name;
            EXPECT_EQ(issues.begin()->second.texts, std::vector<std::string>{"`" + std::string(c.name) + "`"});
        } else {
            // The streamed operands are evaluated only when the expectation fails, that is when
            // there is an issue, so begin() is not dereferenced on an empty map.
            EXPECT_TRUE(issues.empty()) << c.name << " " << issues.begin()->first;
        }
        EXPECT_EQ(driver.m_errorCount, c.issue ? 1 : 0) << c.name;
        ASSERT_EQ(driver.m_mediaFeatureList.size(), 1u);
        EXPECT_EQ(driver.m_mediaFeatureList.front(), name);
        xmlNodePtr media = xmlDocGetRootElement(doc.validator.GetDocument().GetDoc())->children;
        while (media && media->type != XML_ELEMENT_NODE)
            media = media->next;
        ASSERT_NE(media, nullptr);
        auto attributes = AttributesOf(media);
        // Made an XML name: a leading "-" cannot start one.
        const std::string attributeName = c.name[0] == '-' ? "_" + std::string(c.name + 1) : c.name;
        // operator[] adds an empty entry for a missing name, so a missing attribute fails as ""
        // against "600px" instead of throwing.
        EXPECT_EQ(attributes[attributeName], "600px") << c.name;
        EXPECT_EQ(attributes.count("qvx-mq-level") ? attributes.at("qvx-mq-level") : "", c.level > 3 ? "4" : "")
            << c.name;
    }
}

// Without a validator there are no issues to look at, but the driver still counts the error of tv,
// keeps both names in the source's spelling, and finds id 2 for "Min-Width" whatever its case.
TEST_F(CssMediaQueryActionsTest, ScannerOnlyParseKeepsCountAndNameLists) {
    CCssScanner scanner("@media tv, (Min-Width) {}", nullptr);
    CCssParserDriver driver(scanner);
    ParseCssStyleSheet(driver);
    EXPECT_EQ(driver.m_errorCount, 1);
    ASSERT_EQ(driver.m_mediaTypeList.size(), 1u);
    EXPECT_EQ(driver.m_mediaTypeList.front()->GetText(), "tv");
    ASSERT_EQ(driver.m_mediaFeatureList.size(), 1u);
    EXPECT_EQ(driver.m_mediaFeatureList.front()->GetText(), "Min-Width");
    ASSERT_EQ(driver.m_mediaQueries.size(), 2u);
    EXPECT_EQ(Features(driver.m_mediaQueries[1]), (std::vector<std::vector<int>>{{2, 0, 0}}));

    // The returned vector belongs to the caller, hence the unique_ptr.
    std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("not screen, print"));
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].m_qualifier, 2);
    EXPECT_EQ((*list)[0].m_mediaTypes, 1u);
    EXPECT_EQ((*list)[1].m_mediaTypes, 2u);
    // Empty text gives one query, not an empty list.
    EXPECT_TRUE(std::unique_ptr<std::vector<Query>>(ParseCssMediaQueryList(""))->size() == 1u);
}

// Page CSS can neither overwrite the tree's own attributes nor use the
// internal features, which only the engine's own sheet (origin 1) may.
TEST_F(CssMediaQueryActionsTest, PageCssKeepsTheTreesAttributesAndInternalFeatures) {
    CRuleParse parse = ParseRules("\n\n  @media qvx-line, QVX-COL, qvx-mq-level {}");
    const auto& attributes = MediaElement(parse);
    // The position stays the tree's, kept in the node; no attribute takes the names.
    ASSERT_EQ(parse.positions.size(), parse.elements.size());
    for (std::size_t i = 0; i < parse.elements.size(); ++i)
        if (parse.elements[i].first == "qvx-media") {
            EXPECT_EQ(parse.positions[i], "3:3");
        }
    EXPECT_EQ(attributes.count("qvx-line"), 0u);
    // The lower-case copy that Print got above is withheld for QVX-COL, since it would be named
    // qvx-col. The capitals make another name in XML, where case counts, so that one is written.
    EXPECT_EQ(attributes.count("qvx-col"), 0u);
    EXPECT_EQ(attributes.count("qvx-mq-level"), 0u);
    // Written under their own spelling, still checked and recorded.
    EXPECT_EQ(attributes.at("QVX-COL"), "QVX-COL");
    EXPECT_EQ(parse.issues.at("W3cCssUnknownMediaType"), 3u);
    EXPECT_EQ(parse.types.size(), 3u);

    const struct {
        std::uint8_t origin;
        int id;
    } origins[] = {{0, 0}, {3, 0}, {1, 61}};
    // The same text resolves to id 61 for origin 1 and to id 0 for origins 0 and 3. The refusal is
    // silent: no issue is reported, and the name is still recorded.
    for (const auto& o : origins) {
        CRuleParseOptions options;
        options.origin = o.origin;
        CRuleParse hint = ParseRules("@media (-qvx-presentational-hint) {}", options);
        ASSERT_EQ(hint.queries.size(), 1u);
        EXPECT_EQ(Features(hint.queries[0]), (std::vector<std::vector<int>>{{o.id, 0, 0}})) << int(o.origin);
        EXPECT_TRUE(hint.issues.empty());
        EXPECT_EQ(hint.features, std::vector<std::string>{"-qvx-presentational-hint"});
    }
    std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("(-qvx-scripting)"));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(Features((*list)[0]), (std::vector<std::vector<int>>{{0, 0, 0}}));
}

// Each distinct attribute name costs every later write a linear lookup:
// past 64 names they are checked and recorded, not written.
TEST_F(CssMediaQueryActionsTest, ManyMediaNamesStayLinear) {
    // Large enough for a quadratic cost to show in the running time: comparing each name with
    // those before it would take about 5,000 million steps, against some 6.4 million with 64
    // attributes. No expectation measures the time itself.
    constexpr int kCount = 100000;
    std::string text = "@media a0";
    for (int i = 1; i < kCount; ++i)
        text += ", a" + std::to_string(i);
    text += " {} @media b, B {}";
    CRuleParse parse = ParseRules(text);
    ASSERT_EQ(parse.elements.size(), 2u);
    std::size_t written = 0;
    for (const auto& [name, value] : parse.elements[0].second)
        written += name.rfind("qvx-", 0) != 0;
    EXPECT_EQ(written, 64u);
    EXPECT_EQ(parse.elements[0].second.at("a63"), "a63");
    EXPECT_EQ(parse.elements[0].second.count("a64"), 0u);
    // Names past the limit are still recorded and reported: 100000 from the first rule, then b and
    // B.
    EXPECT_EQ(parse.types.size(), static_cast<std::size_t>(kCount) + 2);
    // The list holds the queries of the last rule alone, b and B, although the first rule had
    // 100000.
    EXPECT_EQ(parse.queries.size(), 2u);
    EXPECT_EQ(parse.errors, kCount + 2);
    // The next rule's element starts its own count.
    EXPECT_EQ(parse.elements[1].second.at("B"), "B");
    // "b" is written by b itself and again as the lower-case copy of B, so the later write wins.
    EXPECT_EQ(parse.elements[1].second.at("b"), "B");
}

// Source text takes the place of the hand-built lists of the table above, with the same triples
// and issues expected. A case that fails here and passes there points at the comparison, level or
// values the grammar passes on.
TEST_F(CssMediaQueryActionsTest, FeaturesWithValuesThroughTheGrammar) {
    CRuleParse parse = ParseRules("@media screen and (min-width: 600px) {}");
    ASSERT_EQ(parse.queries.size(), 1u);
    EXPECT_EQ(parse.queries[0].m_mediaTypes, 1u);
    EXPECT_EQ(Features(parse.queries[0]), (std::vector<std::vector<int>>{{2, 3, 1}}));
    EXPECT_TRUE(parse.issues.empty());
    const auto& attributes = MediaElement(parse);
    EXPECT_EQ(attributes.at("screen"), "screen");
    EXPECT_EQ(attributes.at("min-width"), "600px");
    EXPECT_EQ(attributes.count("qvx-mq-level"), 0u);

    const struct {
        const char* text;
        const char* issue;
        std::vector<std::vector<int>> features;
        // Empty when the element must have no qvx-mq-level attribute.
        const char* level;
    } cases[] = {
        {"(width >= 600px)", nullptr, {{1, 4, 1}}, "4"},
        {"(400px <= width < 800px)", nullptr, {{1, 4, 1}, {1, 1, 1}}, "4"},
        {"(min-colour: 2)", "W3cCssUnknownMediaFeature", {{0, 3, 1}}, ""},
        {"(orientation: upright)", "W3cCssInvalidMediaFeature", {{10, 3, 1}}, ""},
        {"(color: 1.5)", "W3cCssInvalidMediaFeature", {{21, 3, 1}}, ""},
        {"(resolution: 2px)", "W3cCssInvalidMediaFeature", {{13, 3, 1}}, ""},
        {"(min-width: 10%)", "W3cCssInvalidMediaFeature", {{2, 3, 1}}, ""},
        {"(resolution: infinite)", nullptr, {{13, 3, 1}}, ""},
        {"(aspect-ratio: 16/9)", nullptr, {{7, 3, 1}}, ""},
        {"(device-width: 320px)", "W3cCssDeprecatedMediaFeature", {{35, 3, 1}}, ""},
    };
    for (const auto& c : cases) {
        CRuleParse one = ParseRules(std::string("@media ") + c.text + " {}");
        ASSERT_EQ(one.queries.size(), 1u) << c.text;
        EXPECT_EQ(Features(one.queries[0]), c.features) << c.text;
        if (c.issue)
            EXPECT_EQ(one.issues, (std::map<std::string, std::size_t>{{c.issue, 1}})) << c.text;
        else
            EXPECT_TRUE(one.issues.empty()) << c.text;
        const auto& element = MediaElement(one);
        EXPECT_EQ(element.count("qvx-mq-level") ? element.at("qvx-mq-level") : "", c.level) << c.text;
    }
    // Both bounds share one name, so there is one width attribute, and it holds the first bound.
    // The temporary parse lives to the end of the full expression, which keeps the reference from
    // MediaElement valid here.
    EXPECT_EQ(MediaElement(ParseRules("@media (400px <= width < 800px) {}")).at("width"), "400px");

    std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("print and (max-width: 10cm)"));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].m_mediaTypes, 2u);
    EXPECT_EQ(Features((*list)[0]), (std::vector<std::vector<int>>{{3, 3, 1}}));
}

}  // namespace
