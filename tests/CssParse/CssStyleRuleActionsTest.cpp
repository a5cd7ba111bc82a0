// Style rules and declarations: the `qvx-rule` tree with its selectors,
// declarations and colours, what the engine's callbacks leave in its records,
// the engine context, and the state a broken rule leaves behind.
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssCascade/CssEngine.h"
#include "CssCheckSupport.h"
#include "CssParse/CssParserDriver.h"
#include "Linux/XmlStartPosition.h"
#include "TestHost.h"

namespace {

namespace T = CssTokenCode;
using Types = CCssEngineTypes;

// A null node or one without a name gives "", so a comparison with an expected element name fails
// as an ordinary mismatch.
std::string Name(xmlNodePtr node) {
    return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

// xmlGetProp returns a copy that the caller frees, so the text is moved into a std::string first.
// A missing attribute and an empty one both come back as ""; HasAttr tells them apart.
std::string Attr(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// xmlHasProp returns the attribute node itself, which still belongs to the tree, so nothing is
// freed here.
bool HasAttr(xmlNodePtr node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// Every token of the text, white space included, offered to the collector.
void FeedText(CCssParserDriver& driver, const std::string& text) {
    // The text gets a scanner of its own, so the driver's scanner does not move. The loop stops
    // before the end token, which means the collector sees the text's tokens but no end of input:
    // " var(--x" leaves a reference open.
    CCssScanner scanner(text, nullptr);
    for (;;) {
        CssLocation location;
        const CssToken token = scanner.NextToken(location);
        if (token.IsEof())
            return;
        driver.m_rawValues.Feed(token, CCssScanner::IsFunctionToken(token.id));
    }
}

// Gives the element children in document order and skips text and other nodes, so sizes and
// indexes in the tests count elements alone. A null node gives an empty list.
std::vector<xmlNodePtr> Children(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            out.push_back(child);
    return out;
}

// One parse through the real driver with a validator (29 rules enabled) and
// its enabled engine; the tree, the issues and the engine's records stay readable.
class StyleRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        csstest::EnableCssRules();
    }

    // Builds a fresh validator, scanner and driver for each call and runs the whole grammar. The
    // returned reference is to m_driver's object, which the next Parse or Driver call replaces, so
    // a test must finish with one result before it asks for another.
    CCssParserDriver& Parse(const std::string& text) {
        testhost::Reset();
        m_validator = std::make_unique<CCssValidator>();
        csstest::OpenDoc(*m_validator);
        // Taken after the document is opened, so a test that finds this depth again knows that its
        // rules closed whatever elements they opened.
        m_startDepth = m_validator->GetOpenElementCount();
        m_scanner = std::make_unique<CCssScanner>(text, m_validator.get());
        m_validator->GetCssEngine()->SetEnabled(true);
        m_driver = std::make_unique<CCssParserDriver>(*m_scanner, m_validator.get());
        m_driver->SetTrace(&m_trace);
        ParseCssStyleSheet(*m_driver);
        return *m_driver;
    }

    // The driver alone, for calling the actions directly.
    CCssParserDriver& Driver() {
        // Same set-up as Parse, but the grammar does not run: the scanner gets empty text, and the
        // test calls the Begin and End actions itself, in the order the grammar would.
        testhost::Reset();
        m_validator = std::make_unique<CCssValidator>();
        csstest::OpenDoc(*m_validator);
        m_startDepth = m_validator->GetOpenElementCount();
        // The sheet the grammar would have begun.
        m_validator->GetCssEngine()->SetEnabled(true);
        m_validator->GetCssEngine()->BeginStyleSheet(nullptr, CXmlNode());
        m_scanner = std::make_unique<CCssScanner>("", m_validator.get());
        m_driver = std::make_unique<CCssParserDriver>(*m_scanner, m_validator.get());
        return *m_driver;
    }

    // The elements under the document's root element.
    std::vector<xmlNodePtr> Top() {
        // These nodes are in the current validator's document, so they have to be fetched again
        // after the next Parse or Driver call.
        return Children(xmlDocGetRootElement(m_validator->GetDocument().GetDoc()));
    }

    // What the engine's records hold, rule by rule: "Rule <applies> filed
    // <its selectors in the sheet's indexes>", "Selector" (" invalid" when
    // marked so), "Declaration <custom name or property id> <values> <origin>".
    std::vector<std::string> EngineCalls() const {
        // Reads the records as they stand at the moment of the call, so a test can look at a rule
        // before EndStyleRule as well as after it. For each rule the lines come in a fixed order:
        // the rule, its selectors, its declarations.
        std::vector<std::string> calls;
        for (const Types::CssStyleSheet& sheet : m_validator->GetCssEngine()->GetStyleSheets()) {
            const Types::CssStyleSheet::Contents& contents = sheet.Read();
            for (const std::shared_ptr<Types::CssRule>& rule : contents.m_rules) {
                // This check is what makes the static_cast below valid: only records of type 1 are
                // read as style rules.
                if (rule->m_type != 1)
                    continue;
                const auto& style = static_cast<const Types::CssStyleRule&>(*rule);
                // Counts index entries whose m_owner is this very rule, compared by address. A
                // selector can be filed by id, class, element or in the remaining list, so the
                // four places are added up. "Rule 1 filed 0" therefore means a rule that is marked
                // active but has no selector in the indexes.
                std::size_t filed = 0;
                const auto count = [&](const Types::CssStyleSheet::SelectorList& list) {
                    for (const Types::CssComplexSelector* selector : list)
                        filed += selector->m_owner == &style ? 1 : 0;
                };
                for (const auto* index : {&contents.m_ids, &contents.m_classes, &contents.m_elements})
                    for (const auto& [name, list] : *index)
                        count(list);
                count(contents.m_others);
                calls.push_back("Rule " + std::to_string(style.m_active) + " filed " + std::to_string(filed));
                for (const auto& selector : style.m_selectors)
                    calls.push_back(selector->m_specificity == kCssSpecificityInvalid ? "Selector invalid" : "Selector");
                // For example, `--c:red` in an ordinary rule gives "Declaration --c 1 4": the
                // custom name, one component, origin 4. A known property shows its number instead
                // of a name, such as 82 for `width`.
                for (const Types::CssDeclaration& declaration : style.m_declarations.m_declarations)
                    calls.push_back("Declaration " +
                                    (declaration.m_property == Types::kCssPropertyCustom
                                         ? std::string(declaration.m_name.View())
                                         : std::to_string(declaration.m_property)) +
                                    " " + std::to_string(declaration.m_value.size()) + " " +
                                    std::to_string(Types::CascadeOrigin(declaration.m_value.m_cascade)));
            }
        }
        return calls;
    }

    // The map is keyed by issue name, so count() gives 0 or 1 however often an issue was raised.
    // The number of separate reports is the size of the entry's keys.
    std::map<std::string, csstest::CIssueView> Issues() const { return csstest::Issues(*m_validator); }

    // Declared before the scanner and the driver, which are both given its address: members are
    // destroyed in reverse order, so the validator goes last.
    std::unique_ptr<CCssValidator> m_validator;
    std::unique_ptr<CCssScanner> m_scanner;
    std::unique_ptr<CCssParserDriver> m_driver;
    std::vector<std::string> m_trace;
    std::int32_t m_startDepth = 0;
};

using Calls = std::vector<std::string>;

// ---- The tree of selectors --------------------------------------------------------------------

TEST_F(StyleRuleTest, ChildCombinatorNestsTheSecondCompoundInTheFirst) {
    // The combinator sits on the left compound and the right compound becomes its child, so `a >
    // b` is one selector element under the rule, not two siblings.
    Parse("a > b {}");
    const std::vector<xmlNodePtr> top = Top();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(Name(top[0]), "qvx-rule");
    std::int32_t line = 0;
    std::int32_t column = 0;
    EXPECT_TRUE(GetXmlStartPosition(top[0], line, column));
    EXPECT_EQ(line, 1);
    EXPECT_EQ(column, 1);
    const std::vector<xmlNodePtr> outer = Children(top[0]);
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_EQ(Name(outer[0]), "qvx-selector");
    EXPECT_EQ(Attr(outer[0], "combinator"), "child");
    const std::vector<xmlNodePtr> inner = Children(outer[0]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(Name(inner[0]), "qvx-selector");
    EXPECT_FALSE(HasAttr(inner[0], "combinator"));
    // Two compounds joined by a combinator reach the engine as one selector. The rule has no
    // declaration, so once it has ended it is inactive and none of its selectors are indexed.
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 0 filed 0", "Selector"}));
    EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth);
}

// Relies on the nesting that the child combinator test asserts, and looks just at the element
// names: "a" on the outer compound, "b" on the inner one.
TEST_F(StyleRuleTest, CompoundsCarryTheirSelectorParts) {
    Parse("a > b {}");
    xmlNodePtr outer = Children(Top()[0])[0];
    EXPECT_EQ(Attr(outer, "element"), "a");
    EXPECT_EQ(Attr(Children(outer)[0], "element"), "b");
}

TEST_F(StyleRuleTest, SelectorListGivesSiblingSelectorsAndOneCallEach) {
    CCssParserDriver& driver = Parse("a, b {}");
    const std::vector<xmlNodePtr> top = Top();
    ASSERT_EQ(top.size(), 1u);
    // A comma starts a new selector beside the first, unlike a combinator, which nests. The depth
    // must therefore return to 0 between the two.
    const std::vector<xmlNodePtr> selectors = Children(top[0]);
    ASSERT_EQ(selectors.size(), 2u);
    EXPECT_EQ(Name(selectors[0]), "qvx-selector");
    EXPECT_EQ(Name(selectors[1]), "qvx-selector");
    EXPECT_TRUE(Children(selectors[0]).empty());
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 0 filed 0", "Selector", "Selector"}));
    // A valid selector ends the @import window; the driver's own selector is
    // left empty for the next rule.
    EXPECT_EQ(driver.m_importAllowed, 0);
    EXPECT_EQ(driver.m_selectorDepth, 0);
    EXPECT_TRUE(driver.m_complexSelector.m_compounds.empty());
    // The reset puts the specificity back to "not computed", a different mark from the invalid
    // one, so the next selector does not inherit a result.
    EXPECT_EQ(driver.m_complexSelector.m_specificity, kCssSpecificityNotComputed);
}

// ---- Colours ------------------------------------------------------------------------------------

TEST_F(StyleRuleTest, RuleColoursAndContrastRatios) {
    struct Case {
        const char* text;
        const char* color;       // "" = not written
        const char* background;  // "" = not written
        const char* textRatio;
    };
    // The ratio follows the usual contrast formula. White has relative luminance 1 and pure red
    // 0.2126, so (1 + 0.05) / (0.2126 + 0.05) = 3.998477. A rule without both colours keeps
    // 100.000000.
    const Case cases[] = {
        {"a{}", "", "", "100.000000"},
        {"a{margin:0}", "", "", "100.000000"},
        {"a{color:rgb(255,0,0); background-color:rgb(255,255,255)}", "rgb(255,0,0)", "rgb(255,255,255)", "3.998477"},
        // Only the text colour: no pair, so no low contrast.
        {"a{color:rgb(0,0,255)}", "rgb(0,0,255)", "", "100.000000"},
        // Alpha does not show in the text.
        {"a{background-color:rgba(1,2,3,0.5)}", "", "rgb(1,2,3)", "100.000000"},
    };
    for (const Case& c : cases) {
        Parse(c.text);
        const std::vector<xmlNodePtr> top = Top();
        ASSERT_EQ(top.size(), 1u) << c.text;
        // The control ratio stays at 100.000000 in these cases, even where the text ratio drops to
        // 3.998477, so the two are worked out separately.
        EXPECT_EQ(Attr(top[0], "qvx-control-luminosity-ratio"), "100.000000") << c.text;
        EXPECT_EQ(Attr(top[0], "qvx-text-luminosity-ratio"), c.textRatio) << c.text;
        // Attr gives "" for a missing attribute too, so presence is checked on its own: an
        // attribute written with an empty value would pass the text comparison but fail here.
        EXPECT_EQ(HasAttr(top[0], "qvx-color"), *c.color != 0) << c.text;
        EXPECT_EQ(Attr(top[0], "qvx-color"), c.color) << c.text;
        EXPECT_EQ(HasAttr(top[0], "qvx-background-color"), *c.background != 0) << c.text;
        EXPECT_EQ(Attr(top[0], "qvx-background-color"), c.background) << c.text;
    }
}

// Each rule starts with an empty accumulator.
TEST_F(StyleRuleTest, ColoursDoNotCarryOverToTheNextRule) {
    // The second rule has no declarations, so a colour on it could come only from the first.
    Parse("a{color:rgb(255,0,0)} b{}");
    const std::vector<xmlNodePtr> top = Top();
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(Attr(top[0], "qvx-color"), "rgb(255,0,0)");
    EXPECT_FALSE(HasAttr(top[1], "qvx-color"));
}

TEST_F(StyleRuleTest, HexColoursGiveTheTextRatio) {
    // The same red on white as in the rgb() case. Hex colours are written to the tree in rgb()
    // form and give the same ratio, so the notation does not affect the result.
    Parse("a{color:#ff0000; background-color:#ffffff}");
    const std::vector<xmlNodePtr> top = Top();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(Attr(top[0], "qvx-color"), "rgb(255,0,0)");
    EXPECT_EQ(Attr(top[0], "qvx-background-color"), "rgb(255,255,255)");
    EXPECT_EQ(Attr(top[0], "qvx-text-luminosity-ratio"), "3.998477");
}

// ---- Engine context ---------------------------------------------------------------------------

TEST_F(StyleRuleTest, RuleInsideLayerBuildsElementsButMakesNoEngineCall) {
    Parse("@layer x { a{color:red; --c: 1} }");
    // Nothing is recorded at all, not even an inactive rule. That differs from a non-matching
    // @media, where the rule is recorded with "Rule 0".
    EXPECT_TRUE(EngineCalls().empty()) << ::testing::PrintToString(EngineCalls());
    // Wherever the layer's own element puts it.
    std::vector<xmlNodePtr> pending = Top();
    xmlNodePtr rule = nullptr;
    // Walks the tree with a stack because the rule's depth under the layer is not fixed by this
    // test. The loop ends at the first rule found or when the nodes run out.
    while (!pending.empty() && !rule) {
        xmlNodePtr node = pending.back();
        pending.pop_back();
        if (Name(node) == "qvx-rule")
            rule = node;
        for (xmlNodePtr child : Children(node))
            pending.push_back(child);
    }
    ASSERT_NE(rule, nullptr);
    const std::vector<xmlNodePtr> inside = Children(rule);
    // The selector comes first, then one element per declaration. The element name is "qvx-"
    // followed by the property name, so `--c` becomes "qvx---c" with three hyphens.
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(Name(inside[1]), "qvx-color");
    EXPECT_EQ(Name(inside[2]), "qvx---c");
}

// The enclosing blocks decide the engine context and the rule's activity.
TEST_F(StyleRuleTest, EnclosingBlocksDecideWhatTheEngineHears) {
    // Makes an @media block with a single query. A firstFeature of 0 leaves the query without
    // features; the cases below use type 1 for screen and 2 for print.
    auto media = [](std::uint32_t types, std::int32_t firstFeature) {
        auto rule = std::make_shared<Types::CssAtMediaRule>();
        Types::CssMediaQuery query;
        query.m_mediaTypes = types;
        if (firstFeature)
            query.AddBooleanFeature(firstFeature);
        rule->m_mediaQueries.push_back(query);
        return rule;
    };
    auto supports = [](bool holds) {
        auto rule = std::make_shared<Types::CssAtSupportsRule>();
        rule->m_conditionResult = holds ? 1 : 0;
        return rule;
    };
    // The blocks are listed from the outermost to the innermost, as the driver keeps them in
    // m_openBlocks. An empty calls list means that the engine records no style rule.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Types::CssRule>> blocks;
        Calls calls;
    };
    // Three outcomes are covered. A block that does not apply still lets the rule be recorded, but
    // inactive and not indexed. Feature 61 changes the origin from 4 to 3. A layer or keyframes
    // block shuts the engine out whether it is the outer or the inner block.
    const Case cases[] = {
        {"top level", {}, {"Rule 1 filed 1", "Selector", "Declaration --c 1 4"}},
        {"@media screen", {media(1, 0)}, {"Rule 1 filed 1", "Selector", "Declaration --c 1 4"}},
        {"@media print", {media(2, 0)}, {"Rule 0 filed 0", "Selector", "Declaration --c 1 4"}},
        {"false @supports in @media", {media(1, 0), supports(false)},
         {"Rule 0 filed 0", "Selector", "Declaration --c 1 4"}},
        {"presentational hint", {media(1, 61)}, {"Rule 1 filed 1", "Selector", "Declaration --c 1 3"}},
        // The hint is the first feature of the last query only.
        {"other feature", {media(1, 2)}, {"Rule 1 filed 1", "Selector", "Declaration --c 1 4"}},
        {"@layer", {std::make_shared<Types::CssRule>(0, 1)}, {}},
        {"@keyframes in @media", {media(1, 0), std::make_shared<Types::CssRule>(7, 1)}, {}},
        {"@media in @layer", {std::make_shared<Types::CssRule>(0, 1), media(1, 0)}, {}},
    };
    for (const Case& c : cases) {
        CCssParserDriver& driver = Driver();
        // The stack is filled directly, before BeginStyleRule, so that the whole rule runs inside
        // these blocks without the grammar opening them.
        driver.m_openBlocks = c.blocks;
        CssToken name;
        name.Set(T::IDENT, "--c", 3);
        CssToken value;
        value.Set(T::IDENT, "inherit", 7);
        CssToken element;
        element.Set(T::IDENT, "a", 1);
        driver.BeginStyleRule(CssLocation{{1, 1}, {1, 2}});
        driver.BeginSelector(CssPosition{1, 1});
        driver.ParseTypeSelector(CssPosition{1, 1}, driver.Intern(element));
        driver.EndSelector();
        driver.BeginDeclaration(CssPosition{1, 3}, driver.Intern(name), false);
        // Stands in for the value the grammar would have parsed. `inherit` matters here: a custom
        // property keeps its parsed list for such a keyword but otherwise hands over the raw
        // tokens, and none are fed in this test. That is why one component is expected.
        driver.m_currentList->m_values.push_back(Types::CssComponentValue::Keyword(1, "inherit"));
        driver.EndDeclaration(CssPosition{1, 8}, false);
        driver.EndStyleRule();
        EXPECT_EQ(EngineCalls(), c.calls) << c.name;
        // Ending the rule must not pop a block that encloses it; those entries belong to the
        // at-rules.
        EXPECT_EQ(driver.m_openBlocks.size(), c.blocks.size()) << c.name;
        EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth) << c.name;
    }
}

// ---- Declarations -----------------------------------------------------------------------------

TEST_F(StyleRuleTest, WhatEachDeclarationHandsToTheEngine) {
    struct Case {
        const char* text;
        Calls declarations;  // custom name or property id, value size, origin
        const char* element;
    };
    // Name handling differs by target. `WIDTH` gives the same property number as `width`, while
    // `--Main` keeps its case for the engine but is lower-cased in the element name, and the "*"
    // of `*zoom` becomes "_" there. With ` !important` the `var(--w)` value has four components
    // instead of two, and origin 6 instead of 4.
    const Case cases[] = {
        // Raw lists: S and the dimension; S and the reference.
        {"a{--x: 10px}", {"Declaration --x 2 4"}, "qvx---x"},
        {"a{width: var(--w)}", {"Declaration 82 2 4"}, "qvx-width"},
        {"a{--Main: a}", {"Declaration --Main 2 4"}, "qvx---main"},
        // Unknown, still handed over (the engine files it as unknown); "*"
        // stands for the parsed list's size.
        {"a{colr: red}", {"Declaration 85 * 4"}, "qvx-colr"},
        // A star hack: its own element, nothing for the engine.
        {"a{*zoom: 1}", {}, "qvx-_zoom"},
        // An invalid value stays behind.
        {"a{--x: a ! b}", {}, "qvx---x"},
        {"a{WIDTH: var(--w) !important}", {"Declaration 82 4 6"}, "qvx-width"},
    };
    for (const Case& c : cases) {
        Parse(c.text);
        Calls declarations;
        // The rule and selector lines are dropped, so an empty expected list means that no
        // declaration was handed over, not that no rule was recorded.
        for (const std::string& call : EngineCalls())
            if (call.rfind("Declaration", 0) == 0)
                declarations.push_back(call);
        // An assertion rather than an expectation, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(declarations.size(), c.declarations.size()) << c.text;
        for (std::size_t i = 0; i < declarations.size(); ++i) {
            const std::string& wanted = c.declarations[i];
            // Compares around the "*". In "Declaration 85 * 4" the match is at index 14, so
            // "Declaration 85 " is compared as the head and " 4" as the tail, and the size between
            // them is left open.
            const std::size_t star = wanted.find(" * ");
            if (star == std::string::npos) {
                EXPECT_EQ(declarations[i], wanted) << c.text;
            } else {
                EXPECT_EQ(declarations[i].substr(0, star + 1), wanted.substr(0, star + 1)) << c.text;
                EXPECT_EQ(declarations[i].substr(declarations[i].rfind(' ')), wanted.substr(star + 2)) << c.text;
            }
        }
        const std::vector<xmlNodePtr> top = Top();
        ASSERT_EQ(top.size(), 1u) << c.text;
        const std::vector<xmlNodePtr> inside = Children(top[0]);
        // One selector and one declaration element. Even a declaration the engine does not get,
        // such as the star hack, has its element and its "num-values" attribute.
        ASSERT_EQ(inside.size(), 2u) << c.text;
        EXPECT_EQ(Name(inside[1]), c.element) << c.text;
        EXPECT_TRUE(HasAttr(inside[1], "num-values")) << c.text;
    }
}

TEST_F(StyleRuleTest, CustomPropertyKeepsItsWideKeywordOtherwiseGoesRaw) {
    // The raw text is the same in each case and only the parsed value varies, so the size handed
    // over shows which list was chosen: 1 for the parsed keyword, 2 for white space plus
    // identifier.
    struct Case {
        Types::CssComponentValue parsed;
        std::size_t handedOver;  // the raw list " inherit" has two components
    };
    const Case cases[] = {
        {Types::CssComponentValue::Keyword(1, "inherit"), 1},
        {Types::CssComponentValue::Keyword(4, "revert"), 1},
        {Types::CssComponentValue::Keyword(5, "auto"), 2},
        {Types::CssComponentValue::Number(1), 2},
    };
    for (const Case& c : cases) {
        CCssParserDriver& driver = Driver();
        CssToken name;
        name.Set(T::IDENT, "--x", 3);
        driver.BeginStyleRule(CssLocation{{1, 1}, {1, 2}});
        driver.BeginDeclaration(CssPosition{1, 3}, driver.Intern(name), false);
        // Must come after BeginDeclaration, since the collector takes tokens only while a
        // declaration is being collected.
        FeedText(driver, " inherit");
        driver.m_currentList->m_values.push_back(c.parsed);
        driver.EndDeclaration(CssPosition{1, 8}, false);
        EXPECT_EQ(driver.m_componentList.size(), c.handedOver);
        // Read while the rule is still open: EndDeclaration has already recorded the declaration.
        // There are two lines because no selector was begun.
        const Calls calls = EngineCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], "Declaration --x " + std::to_string(c.handedOver) + " 4");
        driver.EndStyleRule();
    }
}

// The component list carries the cascade word and the property's place.
TEST_F(StyleRuleTest, DeclarationStartSetsTheListWords) {
    // The first declaration is important and the second is not, so this also shows that the
    // cascade word is set afresh when a declaration begins.
    CCssParserDriver& driver = Parse("a{\n  --x: 1 !important;\n  --y: 2}");
    // The last declaration's list stays until the next one begins.
    EXPECT_EQ(driver.m_componentList.m_cascade, 0x0400000000000000ULL);
    EXPECT_EQ(driver.m_componentList.m_parser & 0xFFFFFFFFu, 3u);
    EXPECT_EQ(driver.m_componentList.m_parser >> 32, 3u);
    // Unlike the component list, the property token and the value count are cleared when the
    // declaration ends.
    EXPECT_EQ(driver.m_propertyToken, nullptr);
    EXPECT_EQ(driver.m_valueCount, 0);
}

TEST_F(StyleRuleTest, SheetEndingInsideARuleHandsItOverAndRestoresTheDepth) {
    // The text stops inside a value, after a finished declaration, and before a value has begun.
    // In each case the end of the sheet has to close whatever is still open.
    for (const char* text : {"a{--c:red", "a{--c:red;", "a{--c:"}) {
        CCssParserDriver& driver = Parse(text);
        const Calls calls = EngineCalls();
        ASSERT_FALSE(calls.empty()) << text;
        // Ended: filed, or kept out for want of a declaration.
        EXPECT_EQ(calls.front().rfind("Rule ", 0), 0u) << text;
        // This pair is what a rule looks like between BeginStyleRule and EndStyleRule, so finding
        // it here would mean that the rule was never ended.
        EXPECT_NE(calls.front(), "Rule 1 filed 0") << text;
        EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth) << text;
        EXPECT_TRUE(driver.m_openBlocks.empty()) << text;
        const std::vector<xmlNodePtr> top = Top();
        ASSERT_FALSE(top.empty()) << text;
        EXPECT_EQ(Name(top[0]), "qvx-rule") << text;
        // The colour attributes land on the rule, not on an open declaration.
        EXPECT_TRUE(HasAttr(top[0], "qvx-text-luminosity-ratio")) << text;
    }
    Parse("a{--c:red");
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 1 filed 1", "Selector", "Declaration --c 1 4"}));
}

TEST_F(StyleRuleTest, SheetEndingInsideAColourRule) {
    Parse("a{color:red");
    // The same ending for a known property: the unfinished `color` is completed with its one
    // parsed component, and the rule is active and indexed.
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 1 filed 1", "Selector", "Declaration 35 1 4"}));
    EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth);
}

// ---- Broken selectors -------------------------------------------------------------------------

TEST_F(StyleRuleTest, StrayRuleSeparatorReportsOnceAndKeepsRulesSiblings) {
    CCssParserDriver& driver = Parse("a{}; b{--c:red} c{}");
    const auto issues = Issues();
    ASSERT_EQ(issues.count("W3cCssBadSelector"), 1u);
    // One key means one report, even though the error leaves an extra selector element in the
    // tree.
    EXPECT_EQ(issues.at("W3cCssBadSelector").keys.size(), 1u);
    // The syntax error and the bad selector.
    EXPECT_EQ(driver.m_errorCount, 2);
    const std::vector<xmlNodePtr> top = Top();
    // The stray ";" is taken into the start of b's rule instead of forming a rule of its own, so
    // the sheet still has three sibling rules.
    ASSERT_EQ(top.size(), 3u);
    for (xmlNodePtr rule : top)
        EXPECT_EQ(Name(rule), "qvx-rule");
    // The compound begun before the error is closed empty; b's selector and
    // declaration follow it, nothing nests in it.
    std::vector<std::string> names;
    for (xmlNodePtr child : Children(top[1])) {
        names.push_back(Name(child));
        if (Name(child) != "qvx---c") {
            EXPECT_TRUE(Children(child).empty()) << Name(child);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"qvx-parse-error", "qvx-selector", "qvx-selector", "qvx---c"}));
    EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth);
    EXPECT_EQ(driver.m_selectorDepth, 0);
    // b has a declaration but stays inactive, because its selector is invalid; a and c are
    // inactive for lack of a declaration. The tree shows two selector elements for b, but the
    // engine gets one selector.
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 0 filed 0", "Selector", "Rule 0 filed 0", "Selector invalid",
                                    "Declaration --c 1 4", "Rule 0 filed 0", "Selector"}));
}

// The broken rule's selector goes over marked invalid, so it does not end
// the @import window; the next rule's selector is valid again.
TEST_F(StyleRuleTest, SelectorAfterAnErrorIsHandedOverInvalid) {
    CCssParserDriver& first = Parse("; b{}");
    EXPECT_EQ(first.m_importAllowed, 1);
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 0 filed 0", "Selector invalid"}));
    // c's selector is valid, and that is what closes the @import window; b alone leaves it open,
    // as the first parse shows.
    CCssParserDriver& second = Parse("; b{} c{}");
    EXPECT_EQ(second.m_importAllowed, 0);
    // Direct: the selector the engine copies carries the mark.
    CCssParserDriver& driver = Driver();
    // Two selectors break off and a third ends normally, all in one rule. The engine gets just the
    // third, still marked invalid, since the mark lasts for the rest of the rule. It shows "Rule
    // 1" because the rule has not ended yet.
    driver.BeginStyleRule(CssLocation{{1, 1}, {1, 2}});
    driver.BeginSelector(CssPosition{1, 1});
    driver.SelectorError(CssPosition{1, 1});
    EXPECT_EQ(driver.m_selectorDepth, 0);
    EXPECT_TRUE(driver.m_complexSelector.m_compounds.empty());
    driver.BeginSelector(CssPosition{1, 3});
    driver.SelectorError(CssPosition{1, 3});
    driver.BeginSelector(CssPosition{1, 5});
    driver.EndSelector();
    EXPECT_EQ(EngineCalls(), (Calls{"Rule 1 filed 0", "Selector invalid"}));
    driver.EndStyleRule();
    EXPECT_EQ(driver.m_importAllowed, 1);
    // The second SelectorError in the same rule is not counted again.
    EXPECT_EQ(driver.m_errorCount, 1);
    EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth);
}

// ---- Keyframes ----------------------------------------------------------------------------------

TEST_F(StyleRuleTest, KeyframesInsideConditionalBlocksAddNothingToTheLastRule) {
    // A keyframe's declarations must not be recorded under the style rule that came before, here
    // `a`. The texts put @keyframes inside @media, inside @supports and at the top level.
    for (const char* text : {"a{--c:1} @media screen { @keyframes k { from { --d: 2 } to { --e: 3 } } }",
                             "a{--c:1} @supports (--x: 1) { @keyframes k { 50% { --d: 2 } } }",
                             "a{--c:1} @keyframes k { from { --d: 2 } }"}) {
        CCssParserDriver& driver = Parse(text);
        Calls declarations;
        for (const std::string& call : EngineCalls())
            if (call.rfind("Declaration", 0) == 0)
                declarations.push_back(call);
        EXPECT_EQ(declarations, Calls{"Declaration --c 1 4"}) << text;
        EXPECT_TRUE(driver.m_openBlocks.empty()) << text;
    }
    // The end of the sheet removes an open one.
    EXPECT_TRUE(Parse("@media screen { @keyframes k { from { --d: 1 }").m_openBlocks.empty());
    // A broken keyframes rule removes its entry.
    EXPECT_TRUE(Parse("@media screen { @keyframes k { from } } b{--c:1}").m_openBlocks.empty());
}

// A keyframe without its block ends at the "}" of the @keyframes block, and
// the rule after that block is read whole; a broken prelude still drops the
// at-rule's whole statement.
TEST_F(StyleRuleTest, RuleAfterABrokenKeyframeArrivesWhole) {
    for (const char* text : {"@keyframes k { from } a { color: red }",
                             "@keyframes k { from { color: blue } to } a { color: red }",
                             "@keyframes k { from ( [ } a { color: red }",
                             "@keyframes 5 { from { color: blue } } a { color: red }",
                             "@media screen { @keyframes k { from } a { color: red } }"}) {
        CCssParserDriver& driver = Parse(text);
        // Collects rules at whatever depth they lie, since the last text places the rule inside
        // @media. Finding exactly one also shows that a keyframe does not produce a "qvx-rule"
        // element.
        std::vector<xmlNodePtr> rules;
        std::vector<xmlNodePtr> pending = Top();
        while (!pending.empty()) {
            xmlNodePtr node = pending.back();
            pending.pop_back();
            if (Name(node) == "qvx-rule")
                rules.push_back(node);
            for (xmlNodePtr child : Children(node))
                pending.push_back(child);
        }
        ASSERT_EQ(rules.size(), 1u) << text;
        const std::vector<xmlNodePtr> parts = Children(rules[0]);
        // One selector and one declaration: nothing from the broken keyframe spills into the rule
        // that follows.
        ASSERT_EQ(parts.size(), 2u) << text;
        EXPECT_EQ(Name(parts[0]), "qvx-selector") << text;
        EXPECT_EQ(Attr(parts[0], "element"), "a") << text;
        EXPECT_EQ(Name(parts[1]), "qvx-color") << text;
        EXPECT_EQ(Attr(rules[0], "qvx-color"), "rgb(255,0,0)") << text;
        EXPECT_EQ(EngineCalls(), (Calls{"Rule 1 filed 1", "Selector", "Declaration 35 1 4"})) << text;
        const auto issues = Issues();
        ASSERT_EQ(issues.count("W3cCssInvalidAtRule"), 1u) << text;
        // The fault is reported against the at-rule. A bad selector here would mean that recovery
        // stopped too early or too late and left stray tokens in front of `a`.
        EXPECT_EQ(issues.count("W3cCssBadSelector"), 0u) << text;
        EXPECT_TRUE(driver.m_openBlocks.empty()) << text;
        EXPECT_EQ(m_validator->GetOpenElementCount(), m_startDepth) << text;
    }
}

// ---- Broken declarations ------------------------------------------------------------------------

TEST_F(StyleRuleTest, IssuesAfterABrokenVariableValueAreReported) {
    // The value breaks at a stray ")" after a complete reference. Issues are held back while a
    // reference is open, so the later ";" before `b` is reported only if the count has returned to
    // 0.
    Parse("a{color: var(--x) )} ;b{}");
    EXPECT_EQ(Issues().count("W3cCssBadSelector"), 1u);
    // The same with a custom property, where more broken text follows before the rule closes. The
    // misspelt `colr` in the next rule must still be reported.
    Parse("a{--c: var(--x) ) ; --y{}} b{colr:1}");
    EXPECT_EQ(Issues().count("W3cCssUnknownProperty"), 1u);
    EXPECT_EQ(m_driver->m_rawValues.m_referenceCount, 0);
}

// A declaration that opened a reference and never ended holds back every
// issue until something resets the collector.
TEST_F(StyleRuleTest, ReferenceLeftOpenIsForgottenByRecoveryAndRuleBoundaries) {
    // The three points that must clear the collector: error recovery, the end of the rule, and the
    // start of another rule when the first was not ended.
    enum Step { kRecovery, kRuleEnd, kRuleBegin };
    for (Step step : {kRecovery, kRuleEnd, kRuleBegin}) {
        CCssParserDriver& driver = Driver();
        CssToken name;
        name.Set(T::IDENT, "color", 5);
        driver.BeginStyleRule(CssLocation{{1, 1}, {1, 2}});
        driver.BeginDeclaration(CssPosition{1, 3}, driver.Intern(name), false);
        // The missing ")" keeps the reference count at 1, which is the state each step below has
        // to clear.
        FeedText(driver, " var(--x");
        ASSERT_EQ(driver.m_rawValues.m_referenceCount, 1);
        driver.Report(CssPosition{1, 9}, "W3cCssError", nullptr);
        // Confirms that the report really is held back; without this the later check would prove
        // nothing about the reset.
        ASSERT_EQ(Issues().count("W3cCssError"), 0u);
        if (step == kRecovery)
            driver.ResetRawValues();
        else if (step == kRuleEnd)
            driver.EndStyleRule();
        else
            driver.BeginStyleRule(CssLocation{{2, 1}, {2, 2}});
        EXPECT_EQ(driver.m_rawValues.m_referenceCount, 0) << step;
        // Nothing more is collected until the next declaration begins.
        FeedText(driver, "var(--y");
        EXPECT_EQ(driver.m_rawValues.m_referenceCount, 0) << step;
        // Uses a different issue name from the one held back above, so the count of 1 can come
        // only from this report.
        driver.Report(CssPosition{2, 1}, "W3cCssBadSelector", nullptr);
        EXPECT_EQ(Issues().count("W3cCssBadSelector"), 1u) << step;
    }
}

TEST_F(StyleRuleTest, UnknownPseudoClassAfterABrokenVariableValue) {
    // The same recovery seen from the selector side: `:foo` is checked while the next rule's
    // selector is read, and its issue must not be held back by the earlier `var()`.
    Parse("a{color: var(--x) )} b:foo{}");
    EXPECT_EQ(Issues().count("W3cCssUnknownPseudoClass"), 1u);
}

}  // namespace
