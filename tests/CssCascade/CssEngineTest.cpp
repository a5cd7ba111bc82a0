// The CSS engine's sheet stack: style sheets parsed by the real driver into
// an engine, read back from its records, indexes and cascade words.
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "../CssParse/CssCheckSupport.h"
#include "Check/CssValidator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssSelect/CssSelector.h"
#include "TestHost.h"

namespace {

using Types = CCssEngineTypes;
using Sheet = Types::CssStyleSheet;

// The page is built from the link and members are initialised in the order they are declared, so
// the link must stay first.
struct CSheetPage {
    CLink link{nullptr, "http://h.test/a.css", kLinkStyleSheet};
    CPage page{nullptr, link};
};

// An engine with the given origin, enabled, as the crawl or start-up leaves it.
struct CEnabledEngine {
    CCssEngine engine;
    // Origin 4 gives normal declarations the byte 4 and important ones 6. Tests of browser sheets
    // pass 1.
    explicit CEnabledEngine(std::uint8_t origin = 4) {
        engine.SetOrigin(origin);
        engine.SetEnabled(true);
    }
};

// Scanner and driver live for one call while the engine carries on, so repeated calls add sheets
// and continue the declaration count. Without a page, the sheet and its declarations have a null
// source.
void ParseInto(CCssEngine& engine, const std::string& text, CPage* page = nullptr) {
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, page);
    ParseCssStyleSheet(driver);
}

const Types::CssStyleRule& StyleRule(const Sheet& sheet, std::size_t index) {
    // An index out of range throws instead of reading past the list. The cast is unchecked, so the
    // caller must know that the rule at this index is a style rule.
    return static_cast<const Types::CssStyleRule&>(*sheet.Read().m_rules.at(index));
}

// The selectors an index list holds, as text.
std::vector<std::string> Texts(const Sheet::SelectorList& list) {
    std::vector<std::string> out;
    for (const Types::CssComplexSelector* selector : list)
        out.push_back(selector->ToText());
    return out;
}

// A key that is absent and a key with an empty list both give an empty result. Tests that need the
// key itself to be missing ask the index with count().
std::vector<std::string> Filed(const Sheet::SelectorIndex& index, const char* key) {
    const auto found = index.find(CssHashedName(std::string_view(key)));
    return found == index.end() ? std::vector<std::string>{} : Texts(found->second);
}

// Adds up the selectors in all four places. One filed twice would push the total above the number
// of selectors in the text.
std::size_t FiledCount(const Sheet& sheet) {
    std::size_t count = sheet.Read().m_others.size();
    for (const auto* index : {&sheet.Read().m_ids, &sheet.Read().m_classes, &sheet.Read().m_elements})
        for (const auto& [name, list] : *index)
            count += list.size();
    return count;
}

class CssEngineTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
};

// ---- Indexes ------------------------------------------------------------------------------------

TEST_F(CssEngineTest, EachSelectorIsFiledUnderItsStrongestKey) {
    CEnabledEngine e;
    // The seven rules hold eight selectors, because the second is a list of two. Between them they
    // cover each kind of key, a tie between two classes, and compounds whose strongest part
    // belongs to an ancestor.
    ParseInto(e.engine, "div.note#main {color: red}\n"
                        "div.note, *.note {color: red}\n"
                        "* {color: red}\n"
                        "[href] {color: red}\n"
                        "p span {color: red}\n"
                        "#main.x > em.note {color: red}\n"
                        "p.first.second {color: red}\n");
    ASSERT_EQ(e.engine.GetStyleSheets().size(), 1u);
    const Sheet& sheet = e.engine.GetStyleSheets()[0];
    // The subject compound alone decides: em.note is filed under "note".
    EXPECT_EQ(Filed(sheet.Read().m_ids, "main"), std::vector<std::string>{"div.note#main"});
    // These are div.note, *.note and the em.note of the child selector.
    EXPECT_EQ(Filed(sheet.Read().m_classes, "note").size(), 3u);
    // The class x stands on the parent compound only, and so does the second mention of the id
    // main, which is why the list for "main" above holds a single selector.
    EXPECT_EQ(Filed(sheet.Read().m_classes, "x"), std::vector<std::string>{});
    // A tie goes to the first.
    EXPECT_EQ(Filed(sheet.Read().m_classes, "first").size(), 1u);
    EXPECT_EQ(sheet.Read().m_classes.count(CssHashedName(std::string_view("second"))), 0u);
    EXPECT_EQ(Filed(sheet.Read().m_elements, "span").size(), 1u);
    // div appears only together with a class or an id, and those take precedence over the element
    // name.
    EXPECT_EQ(sheet.Read().m_elements.count(CssHashedName(std::string_view("div"))), 0u);
    // The universal selector is no element key. It joins [href] in the list of the others, which
    // makes the two counted next.
    EXPECT_EQ(sheet.Read().m_elements.count(CssHashedName(std::string_view("*"))), 0u);
    EXPECT_EQ(sheet.Read().m_others.size(), 2u);
    // One under an id, three under "note", one under "first", one under "span" and two others make
    // eight, so none is lost or filed twice.
    EXPECT_EQ(FiledCount(sheet), 8u);
    // The filed selectors are the rules' own.
    for (const Types::CssComplexSelector* selector : sheet.Read().m_others)
        EXPECT_NE(selector->m_owner, nullptr);
    // The first of the others is "*", which comes from the third rule, at index 2. The pointer
    // comparison shows that the selector leads back to the rule in this record and not to a copy.
    EXPECT_EQ(sheet.Read().m_others[0]->m_owner, &StyleRule(sheet, 2));
}

TEST_F(CssEngineTest, RulesThatCannotApplyStayOutOfTheIndexes) {
    // The number serves both as the expected active flag and as the expected count of filed
    // selectors, so a case that applies must have exactly one selector. A custom property is
    // enough to make a rule apply; an unknown one is not.
    const struct {
        const char* text;
        std::int32_t applies;
    } cases[] = {
        {"p {color: red}", 1},
        {"p {colr: red}", 0},          // its only property is unknown
        {"p {colr: red; color: red}", 1},
        {"p, p::foo {color: red}", 0},  // one invalid selector spoils the list
        {"p {}", 0},
        {"@media print { p {color: red} }", 0},
        {"p {--main-color: red}", 1},
    };
    for (const auto& c : cases) {
        CEnabledEngine e;
        ParseInto(e.engine, c.text);
        ASSERT_EQ(e.engine.GetStyleSheets().size(), 1u) << c.text;
        const Sheet& sheet = e.engine.GetStyleSheets()[0];
        // Kept in the rule list either way.
        ASSERT_EQ(sheet.Read().m_rules.size(), 1u) << c.text;
        // For the print case the rule at index 0 is the inner "p" rule: the media block adds no
        // entry of its own, and its failed query shows only in the flag.
        EXPECT_EQ(StyleRule(sheet, 0).m_active, c.applies) << c.text;
        EXPECT_EQ(FiledCount(sheet), static_cast<std::size_t>(c.applies)) << c.text;
    }
}

// ---- Declarations and cascade words -------------------------------------------------------------

TEST_F(CssEngineTest, DeclarationsGetTheirPropertyIdsAndCascadeWords) {
    const struct {
        const char* name;
        std::uint8_t origin;
        const char* text;
        std::int32_t property;
        // Importance lifts origin 4 to 6 and origin 1 to 8, while a declaration inside the hint
        // block gets 3 with or without it.
        std::uint8_t top;  // the cascade word's origin byte
    } cases[] = {
        {"page", 4, "p {color: red !important}", 35, 6},
        {"page, not important", 4, "p {color: red}", 35, 4},
        {"browser", 1, "p {color: red !important}", 35, 8},
        {"browser, not important", 1, "p {color: red}", 35, 1},
        {"hint", 1, "@media (-qvx-presentational-hint) { p {color: red !important} }", 35, 3},
        {"hint, not important", 1, "@media (-qvx-presentational-hint) { p {color: red} }", 35, 3},
        {"logical name", 4, "p {border-inline-start-width: 1px}", 16, 4},
        {"misspelt", 4, "p {colr: red}", 85, 4},
        {"custom", 4, "p {--main-color: red}", 86, 4},
    };
    for (const auto& c : cases) {
        // A new engine for each case restarts the numbering, so the single declaration always
        // carries 1 in the low bits.
        CEnabledEngine e(c.origin);
        ParseInto(e.engine, c.text);
        ASSERT_EQ(e.engine.GetStyleSheets().size(), 1u) << c.name;
        const Types::CssStyleRule& rule = StyleRule(e.engine.GetStyleSheets()[0], 0);
        ASSERT_EQ(rule.m_declarations.m_declarations.size(), 1u) << c.name;
        const Types::CssDeclaration& declaration = rule.m_declarations.m_declarations[0];
        EXPECT_EQ(declaration.m_property, c.property) << c.name;
        // The byte is widened to 64 bits before the shift; as a plain int it could not be shifted
        // by 56. For the first case the expected word is 0x0600000000000001.
        EXPECT_EQ(declaration.m_value.m_cascade, (std::uint64_t{c.top} << 56) | 1u) << c.name;
        // The name is stored for custom properties only. A misspelt one gets the shared id 85 and
        // leaves no text.
        EXPECT_EQ(declaration.m_name.View(), c.property == 86 ? "--main-color" : "") << c.name;
    }
}

TEST_F(CssEngineTest, DeclarationsAreNumberedInSourceOrderAcrossRulesAndSheets) {
    CSheetPage file;
    CEnabledEngine e;
    ParseInto(e.engine, "a {color: red; top: 0}\nb {colr: red}");
    ParseInto(e.engine, "\n\n  c {left: 1px; --x: y}", &file.page);
    const std::vector<Sheet>& sheets = e.engine.GetStyleSheets();
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].m_page, nullptr);
    EXPECT_EQ(sheets[1].m_page, &file.page);
    const Types::CssDeclaration& fifth = StyleRule(sheets[1], 0).m_declarations.m_declarations.at(1);
    // color, top and colr take 1 to 3, then left takes 4 and --x takes 5. The unknown property
    // uses up a number, and a new sheet does not restart the count.
    EXPECT_EQ(fifth.m_value.m_cascade, 0x0400000000000005ULL);
    // The parser's place of the declaration and the page it came from.
    EXPECT_EQ(fifth.m_value.m_parser & 0xFFFFFFFFu, 3u);
    EXPECT_EQ(fifth.m_value.m_source, &file.page);
    EXPECT_EQ(StyleRule(sheets[0], 0).m_declarations.m_declarations[0].m_value.m_source, nullptr);
    // The engine's state is the word of the last declaration added. The source page, in contrast,
    // is gone once the parse is over.
    EXPECT_EQ(e.engine.GetStateWord(), 0x0400000000000005ULL);
    EXPECT_EQ(e.engine.GetSourcePage(), nullptr);
}

TEST_F(CssEngineTest, TheDeclarationCounterWrapsAfterTwoToTheTwenty) {
    CEnabledEngine e;
    CCssEngine& engine = e.engine;
    // Sheet and rule are opened by hand, so that one rule can take over a million declarations
    // without parsing any text.
    engine.BeginStyleSheet(nullptr, CXmlNode());
    engine.BeginStyleRule(true);
    const Types::CssComponentList value;
    // The loop stops one short of the wrap: 2^20 - 1 is 0xFFFFF, the largest value 20 bits can
    // hold.
    for (std::uint32_t i = 0; i < (1u << 20) - 1; ++i)
        engine.AddDeclaration("x", value, false);
    EXPECT_EQ(engine.GetStateWord(), 0x04000000000FFFFFULL);
    // One more must bring the counter to 0 without a carry. A carry would set the bit above and
    // give 0x0400000000100000.
    engine.AddDeclaration("x", value, false);
    EXPECT_EQ(engine.GetStateWord(), 0x0400000000000000ULL);
    // The next sheet's first declaration carries 1 again.
    ParseInto(engine, "p {color: red}");
    // The sheet opened by hand is still first in the list, so the parsed one is read from the
    // back.
    EXPECT_EQ(StyleRule(engine.GetStyleSheets().back(), 0).m_declarations.m_declarations[0].m_value.m_cascade,
              0x0400000000000001ULL);
}

// ---- The sheet stack ----------------------------------------------------------------------------

// What an import does while a style element is parsed: the file's record is
// pushed, and the element's later rules go into it, the last record.
TEST_F(CssEngineTest, RulesGoToTheLastRecordOnTheStack) {
    CSheetPage file;
    CEnabledEngine e;
    CCssEngine& engine = e.engine;
    engine.BeginStyleSheet(nullptr, CXmlNode());
    // The element's record is still open here, and this parse pushes a second one on top of it.
    ParseInto(engine, "i {color: red}", &file.page);
    // The element's sheet goes on after the import.
    engine.BeginStyleRule(true);
    EXPECT_EQ(engine.GetStyleSheets().size(), 2u);
    EXPECT_TRUE(engine.GetStyleSheets()[0].Read().m_rules.empty());
    // One rule is the file's own and the other was opened after the import. The element's record
    // stays empty.
    EXPECT_EQ(engine.GetStyleSheets()[1].Read().m_rules.size(), 2u);
    EXPECT_EQ(engine.GetStyleSheets()[1].m_page, &file.page);
}

TEST_F(CssEngineTest, AStyleElementsOwnerIsItsShadowRoot) {
    CValidator page;
    csstest::OpenDoc(page);
    page.GetCssEngine()->SetEnabled(true);
    CCssValidator css(&page);
    const std::string outside = "p {color: red}";
    const std::string inside = "p {color: blue}";
    page.NewElement(L"style", 2, 1, 0, 0);
    css.ParseMimeType(outside.data(), outside.size(), "text/css");
    page.CloseElement(0);
    const CXmlElement root = page.NewElement(L"qvx-shadow-root", 3, 1, 0, 0);
    // The div puts a level between the shadow root and the style element, so the owner has to be
    // found among the ancestors and not just at the parent.
    page.NewElement(L"div", 3, 2, 0, 0);
    page.NewElement(L"style", 3, 3, 0, 0);
    css.ParseMimeType(inside.data(), inside.size(), "text/css");
    const std::vector<Sheet>& sheets = page.GetCssEngine()->GetStyleSheets();
    ASSERT_EQ(sheets.size(), 2u);
    // The first style element was closed before the shadow root was opened and has no such
    // ancestor, hence the null owner.
    EXPECT_TRUE(sheets[0].m_owner.IsNull());
    EXPECT_EQ(sheets[1].m_owner.GetNode(), root.GetNode());
}

// ---- Enabled, Clear ---------------------------------------------------------------------------

TEST_F(CssEngineTest, ADisabledEngineIgnoresAParse) {
    CCssEngine engine;
    EXPECT_FALSE(engine.IsEnabled());
    // The text has a plain rule and a media block, so neither may open a record. The state word
    // then still shows the default origin 4 and a count of 0.
    ParseInto(engine, "p {color: red} @media screen { a {top: 0} }");
    EXPECT_TRUE(engine.GetStyleSheets().empty());
    EXPECT_EQ(engine.GetStateWord(), 0x0400000000000000ULL);
}

TEST_F(CssEngineTest, ClearLeavesANewDisabledEngine) {
    CSheetPage file;
    // Origin 1 differs from the default, so the 04 in the state word below shows that Clear resets
    // the origin along with the counter.
    CEnabledEngine e(1);
    ParseInto(e.engine, "p {color: red}", &file.page);
    ASSERT_EQ(e.engine.GetStyleSheets().size(), 1u);
    e.engine.Clear();
    EXPECT_TRUE(e.engine.GetStyleSheets().empty());
    EXPECT_FALSE(e.engine.IsEnabled());
    EXPECT_EQ(e.engine.GetStateWord(), 0x0400000000000000ULL);
    EXPECT_EQ(e.engine.GetDepth(), 0);
    EXPECT_EQ(e.engine.GetSourcePage(), nullptr);
    // The parse is repeated because an empty list alone does not show that the engine now refuses
    // input.
    ParseInto(e.engine, "p {color: red}");
    EXPECT_TRUE(e.engine.GetStyleSheets().empty());
}

// ---- Document language --------------------------------------------------------------------------

TEST_F(CssEngineTest, TheDocumentLanguageIsTheRootsLangAttribute) {
    CSheetPage file;
    const struct {
        const char* lang;  // null: no attribute
        bool page;
        const char* name;
        std::uint32_t hash;
    } cases[] = {
        {"en", true, "en", 5863352u},
        {nullptr, true, "", 0},
        {"en", false, "", 0},
    };
    for (const auto& c : cases) {
        CValidator validator;
        csstest::OpenDoc(validator);
        // The third case has the attribute but no page, and is expected to give no language.
        if (c.page)
            validator.SetPage(&file.page);
        xmlNodePtr root = xmlDocGetRootElement(validator.GetDocument().GetDoc());
        ASSERT_NE(root, nullptr);
        // Passing a null value to xmlSetProp would still create the attribute, only empty. Leaving
        // the call out is what makes the case one of a missing attribute.
        if (c.lang)
            xmlSetProp(root, reinterpret_cast<const xmlChar*>("lang"), reinterpret_cast<const xmlChar*>(c.lang));
        const CssHashedName language = validator.GetCssEngine()->GetDocumentLanguage(validator);
        EXPECT_EQ(language.View(), c.name) << (c.lang ? c.lang : "none");
        // No language means hash 0, not the hash of some default name.
        EXPECT_EQ(language.m_hash, c.hash) << (c.lang ? c.lang : "none");
    }
}

}  // namespace
