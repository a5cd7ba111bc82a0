// Shorthand declarations parsed by the real driver into an engine and split
// into the longhands that follow them in their rule.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"
#include "TestHost.h"

namespace {

using Types = CCssEngineTypes;

// Checks how a shorthand declaration becomes longhands, both while a sheet is parsed and after
// var() has been substituted. Sheet text runs through scanner and driver into an engine, which
// appends the longhands right behind their shorthand in the same rule; the tests then read that
// rule back and compare it as "name=value" texts. Values the parser would refuse are built by hand
// and given straight to the engine. The last test needs no engine object: it calls the static
// split on a scratch rule and a computed style.
void ParseInto(CCssEngine& engine, const std::string& text, CPage* page = nullptr) {
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, page);
    ParseCssStyleSheet(driver);
}

// The shortest of a property's names: "margin-left" rather than its
// logical alias.
const std::string& PropertyName(std::int32_t id) {
    // Built on the first call and kept for the whole run, so the references returned from it stay
    // valid.
    static const std::unordered_map<std::int32_t, std::string> names = [] {
        std::unordered_map<std::int32_t, std::string> out;
        for (const auto& [name, property] : CCssEngine::LookupPropertyId()) {
            // The first name seen for an id finds an empty string here and is taken; later names
            // replace it only when strictly shorter. For names of equal length the table's own
            // order decides.
            std::string& kept = out[property];
            if (kept.empty() || name.size() < kept.size())
                kept = name;
        }
        return out;
    }();
    // Static because the function returns a reference; an unknown id then shows as "?" in a failed
    // comparison instead of ending the test.
    static const std::string unknown = "?";
    const auto found = names.find(id);
    return found == names.end() ? unknown : found->second;
}

std::string ValueText(const Types::CssComponentList& list) {
    // A longhand waiting for its var() holds exactly one component of the pending type, so it gets
    // a fixed text that the expected lists can name.
    if (list.size() == 1 && list[0].m_type == Types::kCssPending)
        return "<pending>";
    return Types::ValueListToText(list);
}

// "name=value" of the rule's declarations after the first.
std::vector<std::string> Longhands(const Types::CssStyleRule& rule) {
    // Counting starts at 1 because the shorthand itself sits at 0. A rule with only that
    // declaration, or with none, gives an empty list, which is how the cases express that nothing
    // was split off.
    std::vector<std::string> out;
    const std::vector<Types::CssDeclaration>& declarations = rule.m_declarations.m_declarations;
    for (std::size_t i = 1; i < declarations.size(); ++i)
        out.push_back(PropertyName(declarations[i].m_property) + "=" + ValueText(declarations[i].m_value));
    return out;
}

// A value list made by hand for what the parser refuses before the engine
// sees it: "12px" a dimension, "3" a number, any other word a keyword.
Types::CssComponentList HandMade(const std::string& text) {
    // Words must be separated by single spaces, since a second space would add a keyword with no
    // text.
    Types::CssComponentList list;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // After the last word this is one past the end of the text, which ends the loop.
        start = end + 1;
        // The length check leaves a bare "px" a keyword. std::stod stops at the unit, so "12px"
        // gives 12, but it throws when no number leads the word.
        if (word.size() > 2 && word.compare(word.size() - 2, 2, "px") == 0)
            list.m_values.push_back(Types::CssComponentValue::Dimension(std::stod(word), Types::kCssUnitPx));
        else if (word[0] >= '0' && word[0] <= '9')
            list.m_values.push_back(Types::CssComponentValue::Number(std::stod(word)));
        else
            list.m_values.push_back(Types::CssComponentValue::Keyword(CssLookupKeyword(word), word));
    }
    return list;
}

struct CEnabledEngine {
    CCssEngine engine;
    CEnabledEngine() {
        engine.SetOrigin(4);
        engine.SetEnabled(true);
    }
    // The only rule of the only sheet.
    const Types::CssStyleRule& Rule() const {
        // The cast is unchecked, so the first rule put into the engine must be a style rule, not
        // an at-rule.
        return static_cast<const Types::CssStyleRule&>(*engine.GetStyleSheets().at(0).Read().m_rules.at(0));
    }
};

class CssShorthandsTest : public ::testing::Test {
protected:
    // Runs before each test body, so the property tables are built before any engine or style of
    // that test exists.
    void SetUp() override {
        testhost::Reset();
        Types::BuildPropertyTables();
    }
};

using Texts = std::vector<std::string>;

// ---- Splitting ----------------------------------------------------------------------------------

TEST_F(CssShorthandsTest, EachShorthandAppendsItsLonghandsInOrderOrGivesUp) {
    // The lists are compared in order, and the order depends on the kind of value: "margin: 1px
    // 2px" yields left, right, top, bottom, but "margin: inherit" yields bottom, left, right, top.
    // An empty list means the split gave up, as for the two widths in "border: 1px solid 2px", or
    // that the property is no shorthand, as with color. Parts without a longhand here leave no
    // trace: the 1.5 in "font: 12px/1.5 Quillface" and the second time in "transition: opacity 1s
    // 2s" vanish.
    const struct {
        const char* declaration;
        Texts longhands;
        bool handMade = false;  // refused by the parser; added as components
    } cases[] = {
        {"margin: 1px 2px", {"margin-left=2.0px", "margin-right=2.0px", "margin-top=1.0px", "margin-bottom=1.0px"}},
        {"margin: 1px 2px 3px",
         {"margin-left=2.0px", "margin-right=2.0px", "margin-top=1.0px", "margin-bottom=3.0px"}},
        {"margin: 1px 2px 3px 4px",
         {"margin-left=4.0px", "margin-right=2.0px", "margin-top=1.0px", "margin-bottom=3.0px"}},
        {"margin: 1px 2px 3px 4px 5px", {}, true},
        {"padding: 3px", {"padding-bottom=3.0px", "padding-left=3.0px", "padding-right=3.0px", "padding-top=3.0px"}},
        {"border-style: solid dashed",
         {"border-left-style=dashed", "border-right-style=dashed", "border-top-style=solid",
          "border-bottom-style=solid"}},
        {"border: none",
         {"border-left-color=currentcolor", "border-right-color=currentcolor", "border-top-color=currentcolor",
          "border-bottom-color=currentcolor", "border-left-style=none", "border-right-style=none",
          "border-top-style=none", "border-bottom-style=none", "border-left-width=0.0px", "border-right-width=0.0px",
          "border-top-width=0.0px", "border-bottom-width=0.0px"}},
        {"border: 1px solid 2px", {}},
        {"border-left: red blue", {}},
        {"border-left: currentcolor invert 1px",
         {"border-left-color=currentcolor invert", "border-left-style=none", "border-left-width=0.0px"}},
        {"border-top: 2px dotted",
         {"border-top-color=currentcolor", "border-top-style=dotted", "border-top-width=2.0px"}},
        {"outline: thick solid", {"outline-color=currentcolor", "outline-style=solid", "outline-width=thick"}},
        {"background: url(a.png) no-repeat",
         {"background-color=transparent", "background-image=url(a.png)", "background-repeat=no-repeat",
          "background-size=auto"}},
        {"background: 10px 20px / 30px",
         {"background-color=transparent", "background-image=none", "background-repeat=repeat",
          "background-size=30.0px"}},
        {"background: 10px + 20px", {}},
        {"font: bold 12px Quillface", {"font-family=Quillface", "font-size=12.0px", "font-weight=bold"}},
        {"font: 12px", {}, true},
        {"font: menu", {"font-family=menu", "font-size=16.0px", "font-weight=400.0"}},
        {"font: 12px/1.5 Quillface", {"font-family=Quillface", "font-size=12.0px", "font-weight=400.0"}},
        {"font: 12px Arial, Quillface", {"font-family=Quillface", "font-size=12.0px", "font-weight=400.0"}},
        {"overflow: hidden scroll", {"overflow-x=hidden", "overflow-y=scroll"}},
        {"overflow: hidden", {"overflow-x=hidden", "overflow-y=hidden"}},
        {"text-decoration: underline red", {"text-decoration-line=underline"}},
        {"text-decoration: underline sideways", {}, true},
        {"transition: opacity 1s, color 2s", {}},
        {"transition: opacity 1s 2s", {"transition-property=opacity", "transition-duration=1.0s"}},
        {"transition: opacity 1s 2s 3s", {}},
        {"animation: spin 2s linear infinite",
         {"animation-duration=2.0s", "animation-iteration-count=1.0", "animation-name=spin linear infinite",
          "animation-play-state=running"}},
        {"animation: spin 3 paused alternate", {"animation-duration=0.0ms", "animation-iteration-count=3.0",
                                               "animation-name=spin", "animation-play-state=paused"}},
        {"margin: inherit", {"margin-bottom=inherit", "margin-left=inherit", "margin-right=inherit",
                             "margin-top=inherit"}},
        {"font: initial", {"font-family=initial", "font-size=initial", "font-weight=initial"}},
        {"outline: unset", {"outline-color=unset", "outline-style=unset", "outline-width=unset"}},
        {"margin: var(--m)", {"margin-bottom=<pending>", "margin-left=<pending>", "margin-right=<pending>",
                              "margin-top=<pending>"}},
        {"border-top: var(--b) solid",
         {"border-top-color=<pending>", "border-top-style=<pending>", "border-top-width=<pending>"}},
        {"font: 12px var(--f)", {"font-family=<pending>", "font-size=<pending>", "font-weight=<pending>"}},
        {"overflow: var(--o)", {"overflow-x=<pending>", "overflow-y=<pending>"}},
        {"color: red", {}},
    };
    for (const auto& c : cases) {
        const std::string text = c.declaration;
        // The cases write the name directly before the colon, as it is used unchanged for the
        // table lookup.
        const std::string property = text.substr(0, text.find(':'));
        // A new engine for each case keeps its rule the first of the first sheet, where Rule()
        // looks.
        CEnabledEngine e;
        if (c.handMade) {
            // A declaration needs an open rule and a rule needs an open sheet, so the calls follow
            // the order in which parsing would nest them.
            e.engine.BeginStyleSheet(nullptr, CXmlNode());
            e.engine.BeginStyleRule(true);
            // The 2 skips the colon and the space: for "font: 12px" the name has 4 letters and the
            // value starts at 6.
            e.engine.AddDeclaration(property, HandMade(text.substr(property.size() + 2)), false);
        } else {
            ParseInto(e.engine, "p {" + text + "}");
        }
        const Types::CssStyleRule& rule = e.Rule();
        // The shorthand itself reached the engine and stays first.
        ASSERT_FALSE(rule.m_declarations.m_declarations.empty()) << text;
        EXPECT_EQ(rule.m_declarations.m_declarations[0].m_property, CCssEngine::LookupPropertyId().at(property))
            << text;
        EXPECT_EQ(Longhands(rule), c.longhands) << text;
    }
}

TEST_F(CssShorthandsTest, LonghandsCompeteWithTheShorthandsWords) {
    // Declared before the engine and so destroyed after it, because the declarations keep a plain
    // pointer to the page.
    CLink link{nullptr, "http://h.test/a.css", kLinkStyleSheet};
    CPage page{nullptr, link};
    CEnabledEngine e;
    ParseInto(e.engine, "p {margin-left: 1px;\n  border: 1px solid red !important; margin: 2px; margin-left: 3px}",
              &page);
    const std::vector<Types::CssDeclaration>& declarations = e.Rule().m_declarations.m_declarations;
    // The 20 places are: 0 the first margin-left, 1 border, 2 to 13 its twelve longhands, 14
    // margin, 15 to 18 its four, and 19 the last margin-left.
    ASSERT_EQ(declarations.size(), 1u + 13u + 5u + 1u);
    const Types::CssComponentList& border = declarations[1].m_value;
    EXPECT_EQ(border.m_cascade, 0x0600000000000002ULL);
    EXPECT_EQ(border.m_parser & 0xFFFFFFFFu, 2u);
    for (std::size_t i = 2; i <= 13; ++i) {
        // Each longhand carries the rank and parser position of its shorthand, so it competes as
        // if written at that spot with the same !important.
        EXPECT_EQ(declarations[i].m_value.m_cascade, border.m_cascade) << i;
        EXPECT_EQ(declarations[i].m_value.m_parser, border.m_parser) << i;
        EXPECT_EQ(declarations[i].m_value.m_source, &page) << i;
        EXPECT_TRUE(declarations[i].m_name.View().empty()) << i;
    }
    // margin-left: before the shorthand it loses, after it it wins.
    const std::uint64_t marginLeft = declarations[16].m_value.m_cascade;
    // A single value is split in the order bottom, left, right, top, which puts margin-left
    // second, at 16. This assertion guards the comparisons below against a change of that order.
    ASSERT_EQ(declarations[16].m_property, 50);
    EXPECT_EQ(marginLeft, declarations[14].m_value.m_cascade);
    EXPECT_LT(declarations[0].m_value.m_cascade, marginLeft);
    EXPECT_GT(declarations[19].m_value.m_cascade, marginLeft);
}

// A rule of many shorthands keeps every shorthand's own list intact while
// the longhands are appended behind it.
TEST_F(CssShorthandsTest, ManyShorthandsInOneRuleEachSplitWhole) {
    // Appending makes the vector of declarations grow and move its elements, so a split must not
    // hold a reference to the shorthand's own value across an append. With 200 shorthands the
    // storage moves many times, and a stale reference would show up as a damaged value.
    std::string sheet = "p {";
    for (int i = 0; i < 200; ++i)
        sheet += "border: " + std::to_string(i) + "px solid; ";
    sheet += "}";
    CEnabledEngine e;
    ParseInto(e.engine, sheet);
    const std::vector<Types::CssDeclaration>& declarations = e.Rule().m_declarations.m_declarations;
    ASSERT_EQ(declarations.size(), 200u * 13u);
    // Each block is 13 long, the shorthand and twelve longhands, the last of them a width. For i =
    // 2 the shorthand is at 26 and reads "2.0px solid", and the width at 38 reads "2.0px".
    for (std::size_t i = 0; i < 200; ++i) {
        const Types::CssDeclaration& shorthand = declarations[i * 13];
        EXPECT_EQ(shorthand.m_property, 12);
        EXPECT_EQ(Types::ValueListToText(shorthand.m_value), std::to_string(i) + ".0px solid");
        EXPECT_EQ(Types::ValueListToText(declarations[i * 13 + 12].m_value), std::to_string(i) + ".0px");
    }
}

// ---- After var() substitution -------------------------------------------------------------------

TEST_F(CssShorthandsTest, SubstitutedShorthandFillsOnlyTheStylesPendingLonghands) {
    // The style starts with left and right margins pending and the top margin already set to 9px,
    // so one split shows both what is filled and what is left alone.
    Types::CssComputedStyle style;
    Types::CssComponentList pending;
    pending.m_values.emplace_back();
    pending.m_values[0].m_type = Types::kCssPending;
    Types::CssComponentList set;
    set.m_values.push_back(Types::CssComponentValue::Dimension(9, Types::kCssUnitPx));
    using Surround = Types::CssComputedStyle::SurroundGroup;
    (*style.m_surround)[Surround::kMarginLeft].m_specified = pending;
    (*style.m_surround)[Surround::kMarginRight].m_specified = pending;
    (*style.m_surround)[Surround::kMarginTop].m_specified = set;

    // What substitution made of "margin: var(--m)".
    Types::CssStyleRule scratch(1);
    // This reference is good only until the split appends to the same vector, so the declaration
    // is filled in completely before the call and not touched afterwards.
    Types::CssDeclaration& margin = scratch.m_declarations.m_declarations.emplace_back();
    margin.m_property = 48;
    margin.m_value.m_values = {Types::CssComponentValue::Dimension(1, Types::kCssUnitPx),
                               Types::CssComponentValue::Dimension(2, Types::kCssUnitPx)};
    // Marker values that the pending lists were not given, so finding them in the style proves
    // they came from the shorthand.
    margin.m_value.m_cascade = 0x0400000000000007ULL;
    margin.m_value.m_parser = 42;
    // The 0 is the place of the shorthand in the scratch rule. Given a style, the split also
    // writes a longhand into it, but only where the style's value is still pending.
    CCssEngine::ExpandShorthand(scratch, 0, &style);

    const Types::CssComponentList& left = (*style.m_surround)[Surround::kMarginLeft].m_specified;
    // Of "1px 2px" the second value goes to the sides, so left and right both become 2px.
    EXPECT_EQ(Types::ValueListToText(left), "2.0px");
    EXPECT_EQ(left.m_cascade, 0x0400000000000007ULL);
    EXPECT_EQ(left.m_parser, 42u);
    EXPECT_EQ(Types::ValueListToText((*style.m_surround)[Surround::kMarginRight].m_specified), "2.0px");
    // A longhand that holds a value of its own keeps it.
    EXPECT_EQ(Types::ValueListToText((*style.m_surround)[Surround::kMarginTop].m_specified), "9.0px");
    // The shorthand and all four longhands are in the scratch rule, although the style took only
    // two; the pending check governs the style, not the appending.
    EXPECT_EQ(scratch.m_declarations.m_declarations.size(), 5u);
}

}  // namespace
