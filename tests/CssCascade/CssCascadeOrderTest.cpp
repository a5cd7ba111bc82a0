// The cascade's order: browser and page sheets parsed by the real driver,
// matched against elements of DOMs that the HTML5 validator builds, with
// their style attributes; per property the greatest cascade word wins.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CssCascadeTestSupport.h"
#include "CssParse/CssParserDriver.h"
#include "Html/HtmlValidator.h"

using namespace cascadetest;

namespace {

// Checks which declaration wins each property and what the winner then points to. Sheets are
// parsed first, a body is loaded and wrapped as a DOM, and a cascade over one element fills its
// style slots, which the tests read back as text, cascade words and pointers. Later tests follow
// the style attribute through its parse, its hash and its cache, and custom properties from parent
// to child. The private environment is set up during static initialisation, before a test body
// runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-cascade-order-test", {}, testsupport::Resources::Shipped), true);

class CssCascadeOrderTest : public CCascadeFixture {};

// Colours as the parser stores them.
const char* const kRed = "rgb(255,0,0)";
const char* const kBlue = "rgb(0,0,255)";

// A change made by hand to the first declaration of the page's first rule,
// for values the parser never hands over; the rule is prepared again, as a
// rule changed after closing must be. Appended: a later declaration added
// after closing and not prepared, which is applied all the same.
enum class Edit { None, InvalidFirst, Empty, Colour, TwoKeywords, Appended };

// Each case runs parse, optional edit, load, cascade and then the checks, with fresh sheets and a
// fresh document, so no sequence number or rule carries over from the case before.
TEST_F(CssCascadeOrderTest, TheGreatestWordWins) {
    const std::uint64_t kAny = 0;
    // The numbers in the rows can be traced by counting declarations. In the row about the fifth
    // declaration, top, left, right and bottom take sequences 1 to 4 and color takes 5, so the
    // word ends in 00005; the em rule does not match but still uses up its number. That leaves
    // top, left, bottom and color, hence 4 holders. An unknown property uses up a number too, so
    // top after colr has sequence 2.
    const struct {
        const char* name;
        const char* browser;
        std::vector<std::string> sheets;
        const char* body;  // the element under test has the id "a"
        const char* property;
        // An empty text alone does not prove that nothing won: an empty value list that wins reads
        // the same. The row with the empty list therefore also gives a word and a holder count of
        // 1.
        const char* winner;     // the cascaded value's text; "" none
        // From the top: 8 bits of origin and importance, 24 of specificity, 12 of sheet position,
        // 20 of sequence. 0x0400010100200001 is a page declaration (04), one class and one type
        // selector (000101), position 2 (002), sequence 1 (00001). The browser sheet has position
        // 1, so page sheets start at 2. The sequence runs on from one page sheet to the next,
        // while a style attribute has specificity and position filled with ones and counts from 1
        // again.
        std::uint64_t word;     // its cascade word; kAny: not checked
        const char* browserWinner;  // the browser value's text; null: not checked
        // Shorthands count as properties here. A margin of var() cannot be split yet, so margin
        // and its four longhands hold it, 5 in all; a margin of 4px fills just the four longhands.
        int holders;            // properties holding any declaration; -1: not checked
        // One digit per group, 1 where the cascade wrote to it. In these rows color sets the fifth
        // digit, top the first and the margins the third; a rejected declaration must leave all
        // six at 0.
        const char* touched;    // the six groups' touched flags; null: not checked
        Edit edit = Edit::None;
    } cases[] = {
        {"one block through two equal selectors", "", {"p.x, p.y {color: red}"}, "<p id=a class='x y'>t</p>",
         "color", kRed, 0x0400010100200001ULL, "", 1, "000010"},
        {"one property twice in a rule", "", {"p {color: red; color: blue}"}, "<p id=a>t</p>", "color", kBlue,
         0x0400000100200002ULL, nullptr, 1, nullptr},
        {"the fifth declaration of the first sheet", "",
         {"p {top: 0; left: 0}\nem {right: 0}\np {bottom: 0}\n#a { color: red }"}, "<p id=a>t</p>", "color",
         kRed, 0x0401000000200005ULL, nullptr, 4, "100010"},
        {"sheet position counts in stack order", "", {"p {color: red}", "p {color: blue}", "p {top: 0}"},
         "<p id=a>t</p>", "color", kBlue, 0x0400000100300002ULL, nullptr, 2, nullptr},
        {"important browser over important page", "p {color: red !important}", {"p {color: blue !important}"},
         "<p id=a>t</p>", "color", kRed, 0x0800000100100001ULL, kRed, 1, nullptr},
        {"a page type selector over a browser id", "#a {color: red}", {"p {color: blue}"}, "<p id=a>t</p>",
         "color", kBlue, 0x0400000100200001ULL, kRed, 1, nullptr},
        {"a hint over a browser declaration", "p {color: red}\n@media (-qvx-presentational-hint) { p {color: blue} }",
         {}, "<p id=a>t</p>", "color", kBlue, 0x0300000000100002ULL, kRed, 1, nullptr},
        {"a page declaration over an important browser hint",
         "@media (-qvx-presentational-hint) { #a {color: red !important} }", {"p {color: blue}"}, "<p id=a>t</p>",
         "color", kBlue, 0x0400000100200001ULL, "", 1, nullptr},
        {"the style attribute over an id", "", {"#a {color: blue}"}, "<p id=a style='color: red'>t</p>", "color",
         kRed, 0x04FFFFFFFFF00001ULL, "", 1, nullptr},
        {"the important attribute over an important id", "", {"#a {color: blue !important}"},
         "<p id=a style='color: red !important'>t</p>", "color", kRed, 0x06FFFFFFFFF00001ULL, nullptr, 1,
         nullptr},
        {"important browser over the important attribute", "p {color: red !important}", {},
         "<p id=a style='color: blue !important'>t</p>", "color", kRed, 0x0800000100100001ULL, kRed, 1,
         nullptr},
        {"the attribute's sequence restarts", "", {"p {top: 0; left: 0; right: 0; bottom: 0}"},
         "<p id=a style='top: 1px; color: red; color: blue'>t</p>", "color", kBlue, 0x04FFFFFFFFF00003ULL,
         nullptr, 5, "100010"},
        {"a closing brace ends the attribute", "", {}, "<p id=a style='color:red} p{color:blue'>t</p>", "color",
         kRed, 0x04FFFFFFFFF00001ULL, nullptr, 1, "000010"},
        {"all: initial reaches every property", "", {"p {color: blue; all: initial}"}, "<p id=a>t</p>",
         "font-family", "initial", 0x0400000100200002ULL, "", 83, "111111"},
        {"all: initial reaches the font shorthand", "", {"p {all: initial}"}, "<p id=a>t</p>", "font",
         "initial", kAny, nullptr, 83, nullptr},
        {"all with a colour", "", {"p {all: red}"}, "<p id=a>t</p>", "color", "", kAny, nullptr, 0, "000000"},
        {"all with a colour, made by hand", "", {"p {all: initial}"}, "<p id=a>t</p>", "color", "", kAny, nullptr,
         0, "000000", Edit::Colour},
        {"all with two keywords, made by hand", "", {"p {all: initial}"}, "<p id=a>t</p>", "color", "", kAny,
         nullptr, 0, "000000", Edit::TwoKeywords},
        {"a margin of var()", "", {"p {margin: var(--m)}"}, "<p id=a>t</p>", "margin", "--m",
         0x0400000100200001ULL, nullptr, 5, "001000"},
        {"a margin of 4px leaves its own slot", "", {"p {margin: 4px}"}, "<p id=a>t</p>", "margin", "", kAny,
         nullptr, 4, "001000"},
        {"a margin of 4px fills the longhands", "", {"p {margin: 4px}"}, "<p id=a>t</p>", "margin-top", "4.0px",
         kAny, nullptr, 4, nullptr},
        {"a value starting invalid", "", {"p {color: red}"}, "<p id=a>t</p>", "color", "", kAny, nullptr, 0,
         "000000", Edit::InvalidFirst},
        {"an empty longhand list", "", {"p {color: red}"}, "<p id=a>t</p>", "color", "", 0x0400000100200001ULL,
         nullptr, 1, "000010", Edit::Empty},
        {"a declaration appended after closing", "", {"p {color: red}"}, "<p id=a>t</p>", "color", kBlue,
         0x0400000100200002ULL, nullptr, 1, "000010", Edit::Appended},
        {"an unknown property", "", {"p {colr: red; top: 0}"}, "<p id=a>t</p>", "top", "0.0",
         0x0400000100200002ULL, nullptr, 1, "100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSheets sheets(c.browser, c.sheets);
        if (c.edit != Edit::None) {
            // Index 0 is the first page sheet, although its position in the cascade word is 2,
            // because the browser sheet is not in this list. The cast relies on the edited cases
            // starting with a plain style rule.
            auto& rule = static_cast<Types::CssStyleRule&>(*sheets.page.GetStyleSheets().at(0).Write().m_rules.at(0));
            Types::CssComponentList& value = rule.m_declarations.m_declarations.at(0).m_value;
            if (c.edit == Edit::InvalidFirst) {
                Types::CssComponentList invalid;
                CssResetToInvalid(invalid);
                // The invalid component goes in front and the parsed colour stays behind it, so
                // the case shows that a leading invalid component is enough to keep the
                // declaration out of the slot.
                value.m_values.insert(value.m_values.begin(), invalid.m_values.begin(), invalid.m_values.end());
                ASSERT_EQ(value[0].m_type, Types::kCssInvalid);
            } else if (c.edit == Edit::Colour) {
                value.m_values.assign(1, Types::CssComponentValue::Color(Types::kCssColor, 255, 0, 0, 255));
            } else if (c.edit == Edit::TwoKeywords) {
                // Two copies of initial: each would be valid alone, but a list of two must not be
                // taken as a keyword for all.
                value.m_values.push_back(value[0]);
            } else if (c.edit == Edit::Empty) {
                value.m_values.clear();
            }
            if (c.edit == Edit::Appended) {
                Types::CssComponentList later;
                // The words are copied so that the new declaration keeps the origin and parser
                // position of the first. Adding 1 raises the sequence in the low bits from 1 to 2,
                // which is what lets blue beat red at equal specificity and position.
                later.CopyWords(value);
                later.m_cascade += 1;
                later.m_values.push_back(Types::CssComponentValue::Color(Types::kCssColor, 0, 0, 255, 255));
                rule.AppendLonghand(rule.m_declarations.m_declarations.at(0).m_property, std::move(later));
            } else {
                // Needed after the value was changed in place, as what was prepared at closing
                // belongs to the old value. The appended case skips this on purpose.
                rule.PrepareForCascade();
            }
        }
        auto owner = LoadBody(c.body);
        auto dom = Wrap(*owner);
        Element* element = dom->ById("a");
        // An assertion rather than an expectation, since the element is dereferenced straight
        // after.
        ASSERT_NE(element, nullptr);
        Context context;
        sheets.Cascade(*element, context);
        Style& style = *element->m_style;

        const Types::CssPropertyValue& value = Slot(style, c.property);
        EXPECT_EQ(WinnerText(value.m_winner), c.winner);
        if (c.word != kAny) {
            EXPECT_EQ(value.m_winner.m_cascade, c.word) << std::hex << value.m_winner.m_cascade;
            // The word check is paired with a pointer check, so a matching word without a
            // declaration behind it fails. This is also what tells the empty list, which wins,
            // from no winner.
            ASSERT_NE(value.m_winner.m_value, nullptr);
        }
        if (c.browserWinner) {
            // The browser's own winner is kept beside the overall one. With p {color: red} in the
            // browser sheet and blue in the page, the slot holds blue as winner and red here;
            // presentational hints and page declarations leave it empty.
            EXPECT_EQ(WinnerText(value.m_uaWinner), c.browserWinner);
        }
        if (c.holders >= 0) {
            int holders = 0;
            ForEachProperty(style, [&](std::int32_t, const Types::CssPropertyValue& slot) {
                // Tests the pointer and not the length of the list, so a declaration with an empty
                // value list is counted.
                if (slot.m_winner.m_value)
                    ++holders;
            });
            EXPECT_EQ(holders, c.holders);
        }
        if (c.touched) {
            EXPECT_EQ(Touched(style), c.touched);
        }
    }
}

// What a winner refers to: the declaration's own list and words.
TEST_F(CssCascadeOrderTest, TheWinnerRefersToItsDeclaration) {
    CSheets sheets("", {});
    CLink link{nullptr, "http://site.test/a.css", kLinkStyleSheet};
    // The page object stands in as the source of the sheet. Declarations keep a bare pointer to
    // it, so it has to outlive the checks below.
    CPage file{nullptr, link};
    ParseInto(sheets.page, "p {color: red}\n\n   #a {top: 1px}", &file);
    auto owner = LoadBody("<p id=a>t</p>");
    auto dom = Wrap(*owner);
    Context context;
    sheets.Cascade(*dom->ById("a"), context);

    // Index 1 picks the #a rule, the second in the text.
    const auto& rule = static_cast<const Types::CssStyleRule&>(*sheets.page.GetStyleSheets().at(0).Read().m_rules.at(1));
    const Types::CssComponentList& declared = rule.m_declarations.m_declarations.at(0).m_value;
    const Types::CssValueRef& winner = Slot(*dom->ById("a")->m_style, "top").m_winner;
    // Compares addresses: the winner points into the rule's own list and holds no copy, so
    // changing or freeing the rule affects styles already cascaded.
    EXPECT_EQ(winner.m_value, &declared);
    EXPECT_EQ(winner.m_parser, declared.m_parser);
    // The low 32 bits are the line, counted from 1. Two line breaks stand before #a, which gives
    // 3.
    EXPECT_EQ(winner.m_parser & 0xFFFFFFFFu, 3u);
    EXPECT_EQ(winner.m_source, &file);
    // A normal page declaration never reaches the browser value.
    EXPECT_EQ(Slot(*dom->ById("a")->m_style, "top").m_uaWinner.m_value, nullptr);
}

// ---- Style attributes ------------------------------------------------------------------------------

TEST_F(CssCascadeOrderTest, AnAttributeYieldsItsRuleAndFoldsItsTextIntoTheHash) {
    // A missing attribute yields no rule, whereas an empty one yields a rule without declarations.
    // Text that closes the block early yields just what stood before the brace: one declaration
    // for the second rule, none for the at-rule.
    const struct {
        const char* name;
        const char* body;
        bool rule;
        std::size_t declarations;
    } cases[] = {
        {"none", "<p id=a>t</p>", false, 0},
        {"empty", "<p id=a style=''>t</p>", true, 0},
        {"two declarations", "<p id=a style='color: red; top: 0'>t</p>", true, 2},
        {"a second rule", "<p id=a style='color: red} p {top: 0'>t</p>", true, 1},
        {"an at-rule", "<p id=a style='} @media all { p {color: red} } p {'>t</p>", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSheets sheets("", {"p {left: 0}"});
        auto owner = LoadBody(c.body);
        auto dom = Wrap(*owner);
        Element& element = *dom->ById("a");
        Context context;
        const std::shared_ptr<Types::CssRule> rule = sheets.Cascade(element, context);
        // Asserted so that the null check further down skips exactly the case without an
        // attribute.
        ASSERT_EQ(rule != nullptr, c.rule);
        ASSERT_TRUE(element.m_matchedRules);
        // Only the sheet's rule was recorded; the attribute continues the hash.
        ASSERT_EQ(element.m_matchedRules->size(), 1u);
        // 177573 is 5381 * 33, the start value after one step, to which the address of the single
        // matched rule is added. The expected hash thus depends on the run and must be built from
        // the recorded rule.
        std::uint64_t hash = 177573 + reinterpret_cast<std::uintptr_t>(element.m_matchedRules->at(0).m_rule);
        UtfString text;
        // An empty attribute is found but adds no bytes, so its hash equals that of an element
        // without one. The bytes are read as unsigned, so none can be added as a negative number.
        if (element.GetAttribute(L"style", text))
            for (const unsigned char byte : text)
                hash = hash * 33 + byte;
        EXPECT_EQ(element.m_sharingHash, hash);
        if (!rule)
            continue;
        // The type is checked before the cast below, which would otherwise read a different kind
        // of rule as a style rule.
        ASSERT_EQ(rule->m_type, 1);
        const auto& style = static_cast<const Types::CssStyleRule&>(*rule);
        EXPECT_EQ(style.m_declarations.m_declarations.size(), c.declarations);
    }

    // An attribute on an element that matched nothing starts the hash at 5381.
    CSheets none("", {});
    auto owner = LoadBody("<p id=a style='ab'>t</p>");
    auto dom = Wrap(*owner);
    Element& element = *dom->ById("a");
    Context context;
    none.Cascade(element, context);
    EXPECT_FALSE(element.m_matchedRules);
    // With 'a' as 97 and 'b' as 98: 177573 + 97 = 177670, then 177670 * 33 + 98 = 5863208.
    EXPECT_EQ(element.m_sharingHash, (5381ULL * 33 + 'a') * 33 + 'b');
}

// The attribute's declarations come from the page the validator checks.
TEST_F(CssCascadeOrderTest, AnAttributeNamesThePageBeingValidated) {
    CSheets sheets("", {});
    auto owner = LoadBody("<p id=a style='color: red'>t</p>");
    // Without a page the source comparisons below could hold with null on both sides and prove
    // nothing.
    ASSERT_TRUE(owner->GetPage());
    auto dom = Wrap(*owner);
    CHtmlValidator validator(owner.get());
    Context context;
    // The page reaches the attribute's declarations through this pointer, so it must be set before
    // the cascade runs.
    context.m_validator = &validator;
    sheets.Cascade(*dom->ById("a"), context);
    const Types::CssValueRef& winner = Slot(*dom->ById("a")->m_style, "color").m_winner;
    EXPECT_EQ(winner.m_source, owner->GetPage());
    EXPECT_EQ(winner.m_value->m_source, owner->GetPage());
    // Its place in the attribute: "body {" comes first.
    EXPECT_EQ(winner.m_parser, 1u | (7ULL << 32));
}

// A parse is shared when both the text and the page are the same; the steps below vary one at a
// time. The returned pointers are kept alive throughout, so a different address really means a
// different rule and not reused memory.
TEST_F(CssCascadeOrderTest, IdenticalAttributeTextsShareOneParse) {
    CSheets sheets("", {});
    auto owner = LoadBody("<p id=a style='color: red; top: 1px'>t</p><p id=b style='color: red; top: 1px'>t</p>"
                          "<p id=c style='color: blue; top: 1px'>t</p>");
    auto dom = Wrap(*owner);
    Context context;
    const auto first = sheets.Cascade(*dom->ById("a"), context);
    const auto second = sheets.Cascade(*dom->ById("b"), context);
    const auto third = sheets.Cascade(*dom->ById("c"), context);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_NE(first.get(), third.get());
    // The same words as a parse of its own: sequences restart per attribute.
    EXPECT_EQ(Slot(*dom->ById("b")->m_style, "top").m_winner.m_cascade, 0x04FFFFFFFFF00002ULL);
    EXPECT_EQ(Slot(*dom->ById("c")->m_style, "top").m_winner.m_cascade, 0x04FFFFFFFFF00002ULL);
    EXPECT_EQ(WinnerText(Slot(*dom->ById("c")->m_style, "color").m_winner), kBlue);

    // Another page's parse is its own: the declarations name their page.
    CLink link{nullptr, "http://site.test/other.html", kLinkPage};
    CPage other{nullptr, link};
    // Same text as the first element's attribute, so only the page can account for a separate
    // parse.
    const auto forOther = sheets.page.ParseStyleAttribute("color: red; top: 1px", &other);
    ASSERT_TRUE(forOther);
    EXPECT_NE(forOther.get(), first.get());
    EXPECT_EQ(static_cast<const Types::CssStyleRule&>(*forOther).m_declarations.m_declarations.at(0).m_value.m_source,
              &other);

    // Clear forgets every parse.
    const auto before = sheets.page.ParseStyleAttribute("left: 0", nullptr);
    EXPECT_EQ(sheets.page.ParseStyleAttribute("left: 0", nullptr).get(), before.get());
    sheets.page.Clear();
    const auto after = sheets.page.ParseStyleAttribute("left: 0", nullptr);
    ASSERT_TRUE(after);
    EXPECT_NE(after.get(), before.get());
    // The stored declaration carries just its origin and its sequence. The specificity and
    // position full of ones, seen in the winners above, are absent here and so belong to the
    // winner's word, not to the declaration's.
    EXPECT_EQ(static_cast<const Types::CssStyleRule&>(*after).m_declarations.m_declarations.at(0).m_value.m_cascade,
              0x0400000000000001ULL);
}

// ---- Custom properties -----------------------------------------------------------------------------

// The value list of the first declaration of the sheet's first rule.
const Types::CssComponentList& Declared(const CCssEngine& engine, std::size_t sheet) {
    const auto& rule = static_cast<const Types::CssStyleRule&>(*engine.GetStyleSheets().at(sheet).Read().m_rules.at(0));
    return rule.m_declarations.m_declarations.at(0).m_value;
}

// Sheet positions are 2, 3 and 4, and sequences run 1 to 3 in the div rule, 4 for p and 5 for #a.
// The parent goes through the full cascade; the child is matched one sheet at a time so that its
// state between two rules can be inspected.
TEST_F(CssCascadeOrderTest, AnElementsCustomPropertiesStartFromItsParents) {
    CSheets sheets("", {"div {--x: 1; --y: 2; --bad: 3}", "p {--x: 4}", "#a {--x: 5}"});
    auto owner = LoadBody("<div><p id=a>t</p></div>");
    auto dom = Wrap(*owner);
    Element& child = *dom->ById("a");
    Element& parent = *child.m_parent;
    Context context;
    sheets.Cascade(parent, context);
    Style& parentStyle = *parent.m_style;
    ASSERT_TRUE(parentStyle.m_ownCustomProperties);
    const CssHashedName x("--x"), y("--y"), bad("--bad");
    // The parent's values as computation leaves them: one failed.
    parentStyle.GetOwnCustomProperty(x.m_text).m_computed.m_values.push_back(Types::CssComponentValue::Number(1));
    parentStyle.GetOwnCustomProperty(y.m_text).m_computed.m_values.push_back(Types::CssComponentValue::Number(2));
    CssResetToInvalid(parentStyle.GetOwnCustomProperty(bad.m_text).m_computed);

    // The child starts from the map its parent uses.
    child.m_style = std::make_unique<Style>();
    // Both styles now refer to one map, and a lookup on the child returns the parent's very entry
    // until the child declares something itself.
    child.m_style->m_customProperties = parentStyle.m_customProperties;
    EXPECT_EQ(&child.m_style->GetCustomProperty(x.m_text), &parentStyle.GetCustomProperty(x.m_text));

    // Two rules: the second finds the first's entry and clears its computed
    // value before storing its own winner.
    const Types::CssStyleSheet& pSheet = sheets.page.GetStyleSheets().at(1);
    const Types::CssStyleSheet& idSheet = sheets.page.GetStyleSheets().at(2);
    // MatchRules is called directly here, so the filter of the child's ancestors has to be filled
    // first.
    cssselecttest::FillAncestorFilter(context, child);
    // The last argument is the sheet's position in the cascade word: index 1 in the list plus 2.
    sheets.page.MatchRules(child, pSheet, context, 3);
    Style& style = *child.m_style;
    ASSERT_TRUE(style.m_ownCustomProperties);
    EXPECT_EQ(style.m_ownCustomProperties->m_touched, 1);
    Types::CssPropertyValue& own = style.GetOwnCustomProperty(x.m_text);
    EXPECT_EQ(own.m_winner.m_value, &Declared(sheets.page, 1));
    EXPECT_EQ(own.m_computed.size(), 0u);
    // A made-up computed value and word, so that the clearing done by the next match becomes
    // visible.
    own.m_computed.m_values.push_back(Types::CssComponentValue::Number(4));
    own.m_computed.m_cascade = 0x0400000000000009ULL;
    sheets.page.MatchRules(child, idSheet, context, 4);
    // The entry is reused in place, which also keeps the reference taken above valid.
    EXPECT_EQ(&style.GetOwnCustomProperty(x.m_text), &own);
    EXPECT_EQ(own.m_winner.m_value, &Declared(sheets.page, 2));
    // Page origin 04, one id 010000, position 4, sequence 5: the p rule's --x has a lower
    // specificity and loses.
    EXPECT_EQ(own.m_winner.m_cascade, 0x0401000000400005ULL);
    EXPECT_EQ(own.m_computed.size(), 0u);
    EXPECT_EQ(own.m_computed.m_cascade, Types::kCssNewCascadeWord);

    // The rest reads through to the parent, a failed value as unset; the
    // parent's own entries are untouched.
    EXPECT_EQ(&style.GetCustomProperty(y.m_text), &parentStyle.GetCustomProperty(y.m_text));
    // A failed value resolves to one shared unset entry instead of the parent's invalid one.
    EXPECT_EQ(&style.GetCustomProperty(bad.m_text), &Types::CssCustomProperties::UnsetValue());
    EXPECT_EQ(parentStyle.GetCustomProperty(x.m_text).m_winner.m_value, &Declared(sheets.page, 0));
    EXPECT_EQ(parentStyle.GetCustomProperty(x.m_text).m_computed.size(), 1u);
    // The failed --bad is still among the parent's three entries; only reading it gives the unset
    // value.
    EXPECT_EQ(parentStyle.m_ownCustomProperties->m_values.size(), 3u);
    // Just --x: looking up --y and --bad through the child added no entries to its own map.
    EXPECT_EQ(style.m_ownCustomProperties->m_values.size(), 1u);
}

}  // namespace
