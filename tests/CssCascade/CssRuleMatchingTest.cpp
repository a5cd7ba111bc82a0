// Rule matching: sheets parsed by the real driver, matched through their
// indexes against elements of DOMs that the HTML5 validator builds; which
// selectors are tried, which style receives each rule, and what the element
// records of its matches.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "CssCascadeTestSupport.h"

using namespace cascadetest;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-rule-matching-test", {}, testsupport::Resources::Shipped), true);

class CssRuleMatchingTest : public CCascadeFixture {};

const Types::CssStyleRule& RuleOf(const CCssEngine& engine, std::size_t index) {
    return static_cast<const Types::CssStyleRule&>(*engine.GetStyleSheets().at(0).Read().m_rules.at(index));
}

// The first selector of each rule of the sheet, as written.
std::vector<std::string> Matched(const Element& element) {
    std::vector<std::string> texts;
    if (element.m_matchedRules)
        for (const Types::CssStyleRule* rule : *element.m_matchedRules)
            texts.push_back(rule->m_selectors.at(0)->ToText());
    return texts;
}

// The element cascaded through the sheets: the places in the first sheet of
// the rules it matched, in the order matched.
std::vector<std::size_t> MatchedRuleIndexes(CSheets& sheets, Element& element, Context& context, std::size_t rules) {
    sheets.Cascade(element, context);
    std::vector<std::size_t> indexes;
    if (element.m_matchedRules)
        for (const Element::CssMatchedBlock& block : *element.m_matchedRules)
            for (std::size_t i = 0; i < rules; ++i)
                if (block.m_rule == &RuleOf(sheets.page, i))
                    indexes.push_back(i);
    return indexes;
}

TEST_F(CssRuleMatchingTest, OnlyTheListsUnderTheElementsKeysAreTried) {
    CSheets sheets("", {"* {bottom: 0}\n#a {top: 0}\n.y {left: 0}\n.x {right: 0}\np {width: 0}\n"
                        "[title] {height: 0}\ndiv {opacity: 0}\n#b {float: none}\n.z {color: red}"});
    // The selector "*" filed by hand under every key the paragraphs carry as
    // well: it matches wherever it is tried, so each try shows as a match.
    Types::CssStyleSheet::Contents& contents = sheets.page.GetStyleSheets().at(0).Write();
    const Types::CssComplexSelector* probe = RuleOf(sheets.page, 0).m_selectors.at(0).get();
    for (auto* index : {&contents.m_ids, &contents.m_classes, &contents.m_elements})
        for (const char* key : {"a", "x", "y", "p"})
            (*index)[CssHashedName(std::string_view(key))].push_back(probe);

    auto owner = LoadBody("<p id=a class='x y' title=t>t</p><p title=u>u</p>");
    auto dom = Wrap(*owner);
    const std::vector<Element*> paragraphs = dom->ByName("p");
    ASSERT_EQ(paragraphs.size(), 2u);
    Context context;

    // An element without id and class: its name's list and the general list.
    Element& plain = *paragraphs[1];
    sheets.Cascade(plain, context);
    EXPECT_EQ(Matched(plain), (std::vector<std::string>{"p", "*", "*", "[title]"}));

    // Id, classes in their order, name, then the general list in sheet order.
    Element& full = *paragraphs[0];
    sheets.Cascade(full, context);
    EXPECT_EQ(Matched(full),
              (std::vector<std::string>{"#a", "*", ".x", "*", ".y", "*", "p", "*", "*", "[title]"}));
    // Each match counts on its rule.
    std::vector<std::uint32_t> counts;
    for (std::size_t i = 0; i < 9; ++i)
        counts.push_back(static_cast<std::uint32_t>(RuleOf(sheets.page, i).m_value));
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{7, 1, 1, 1, 2, 2, 0, 0, 0}));
}

TEST_F(CssRuleMatchingTest, ARepeatedClassRecordsItsRuleTwice) {
    CSheets sheets("", {".x {color: red}"});
    auto owner = LoadBody("<p id=a class='x x'>t</p>");
    auto dom = Wrap(*owner);
    Element& element = *dom->ById("a");
    ASSERT_EQ(element.GetClasses().size(), 2u);
    Context context;
    sheets.Cascade(element, context);
    EXPECT_EQ(Matched(element), (std::vector<std::string>{".x", ".x"}));
    EXPECT_EQ(RuleOf(sheets.page, 0).m_value, 2u);
    // The second pass changes no winner.
    EXPECT_EQ(Slot(*element.m_style, "color").m_winner.m_cascade, 0x0400010000200001ULL);
}

// The styles of the element and of its pseudo-elements that received a
// text declaration: "own", "hover", "focus", "before", "before hover", ...
std::vector<std::string> Reached(Element& element) {
    std::vector<std::string> reached;
    auto look = [&](const std::string& name, const Element& holder) {
        const std::string prefix = name.empty() ? "" : name + " ";
        if (holder.m_style && holder.m_style->m_textInherited->m_modified)
            reached.push_back(name.empty() ? "own" : name);
        if (holder.m_hoverStyle && holder.m_hoverStyle->m_textInherited->m_modified)
            reached.push_back(prefix + "hover");
        if (holder.m_focusStyle && holder.m_focusStyle->m_textInherited->m_modified)
            reached.push_back(prefix + "focus");
    };
    look("", element);
    for (const auto* wrapper : {&element.m_before, &element.m_after}) {
        if (!*wrapper)
            continue;
        const bool before = wrapper == &element.m_before;
        EXPECT_EQ((*wrapper)->m_parent, &element);
        EXPECT_EQ((*wrapper)->m_pseudoElement, before ? 79 : 80);
        EXPECT_EQ((*wrapper)->GetElement(), nullptr);
        look(before ? "before" : "after", **wrapper);
    }
    return reached;
}

// Which of the element's styles (or its pseudo-elements') receives the rule.
// Each rule gives content, as a pseudo-element's styles are made only then.
TEST_F(CssRuleMatchingTest, EachRuleReachesTheStyleItAddresses) {
    const char* const kLinked = "<div><a href='x.html'><p id=a>t</p></a></div>";
    const char* const kFocusable = "<div id=a tabindex=0>t</div>";
    const struct {
        const char* rule;
        const char* body;
        const char* target;  // "" none
    } cases[] = {
        {"p {color: red; content: \"x\"}", kLinked, "own"},
        {"a:hover p {color: red; content: \"x\"}", kLinked, "hover"},
        {"p:hover {color: red; content: \"x\"}", kLinked, "hover"},
        {"div:focus-within p {color: red; content: \"x\"}", kLinked, "focus"},
        {"p::before {color: red; content: \"x\"}", kLinked, "before"},
        {"p:before {color: red; content: \"x\"}", kLinked, "before"},
        {"p::after {color: red; content: \"x\"}", kLinked, "after"},
        {"p::first-line {color: red; content: \"x\"}", kLinked, "own"},
        {"p::before:hover {color: red; content: \"x\"}", kLinked, "before hover"},
        {"a:hover p::before {color: red; content: \"x\"}", kLinked, "before hover"},
        // :active, ::first-letter and ::selection never match.
        {"p:active {color: red; content: \"x\"}", kLinked, ""},
        {"p::first-letter {color: red; content: \"x\"}", kLinked, ""},
        {"p::selection {color: red; content: \"x\"}", kLinked, ""},
        // :focus opens the focus style of the element itself only; behind a
        // pseudo-element it addresses that one's own style.
        {"div:focus {color: red; content: \"x\"}", kFocusable, "focus"},
        {"div:focus-visible {color: red; content: \"x\"}", kFocusable, "focus"},
        {"div:focus::before {color: red; content: \"x\"}", kFocusable, "before"},
        {"div::before:focus {color: red; content: \"x\"}", kFocusable, "before"},
        {"div::before:focus-within {color: red; content: \"x\"}", kFocusable, "before focus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        CSheets sheets("", {c.rule});
        auto owner = LoadBody(c.body);
        auto dom = Wrap(*owner);
        Element& element = *dom->ById("a");
        Context context;
        sheets.Cascade(element, context);
        const std::string target = c.target;
        EXPECT_EQ(Reached(element), target.empty() ? std::vector<std::string>{} : std::vector<std::string>{target});
        EXPECT_EQ(RuleOf(sheets.page, 0).m_value, target.empty() ? 0u : 1u);
    }
}

TEST_F(CssRuleMatchingTest, TheMatchedBlockHashFollowsTheListInOrder) {
    CSheets sheets("", {".x {top: 0}\np {left: 0}\n.y {right: 0}"});
    auto owner = LoadBody("<p id=a class=x>t</p><p id=b class=x>t</p><p id=c class=y>t</p>");
    auto dom = Wrap(*owner);
    Context context;
    for (const char* id : {"a", "b", "c"})
        sheets.Cascade(*dom->ById(id), context);
    Element& a = *dom->ById("a");
    Element& b = *dom->ById("b");
    Element& c = *dom->ById("c");
    EXPECT_EQ(*a.m_matchedRules, *b.m_matchedRules);
    EXPECT_EQ(a.m_sharingHash, b.m_sharingHash);
    EXPECT_NE(a.m_sharingHash, c.m_sharingHash);
    const auto identity = [](const Types::CssStyleRule& rule) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&rule));
    };
    EXPECT_EQ(a.m_sharingHash, (177573 + identity(RuleOf(sheets.page, 0))) * 33 + identity(RuleOf(sheets.page, 1)));

    // The same blocks in another order hash differently.
    Element first(CXmlNode(), nullptr, nullptr, 0);
    Element second(CXmlNode(), nullptr, nullptr, 0);
    first.AddMatchedBlock(&RuleOf(sheets.page, 0));
    first.AddMatchedBlock(&RuleOf(sheets.page, 1));
    second.AddMatchedBlock(&RuleOf(sheets.page, 1));
    second.AddMatchedBlock(&RuleOf(sheets.page, 0));
    EXPECT_EQ(first.m_sharingHash, a.m_sharingHash);
    EXPECT_NE(first.m_sharingHash, second.m_sharingHash);
}

// Selectors whose subject needs names the element lacks are passed over
// before they are read; every name the element has, however it has it, must
// still let them through.
TEST_F(CssRuleMatchingTest, SelectorsNeedingOnlyNamesTheElementHasAreTried) {
    struct Case {
        const char* body;
        const char* sheet;
        std::vector<std::string> matched;
    };
    const Case cases[] = {
        {"<p id=a class='y x' title=t data-k=v>t</p>", "p.x.y#a[title][data-k=v] {top: 0}",
         {"p.x.y#a[title][data-k='v']"}},
        {"<p id=a class=x data-k=v>t</p>", ".x.y {top: 0}\n[data-j] {left: 0}\n.x[data-k] {right: 0}",
         {".x[data-k]"}},
        // The page's annotations are attributes like any other to a sheet.
        {"<p id=a qvx-mark=1>t</p>", "[qvx-mark] {top: 0}\np[qvx-mark='1'] {left: 0}",
         {"p[qvx-mark='1']", "[qvx-mark]"}},
        {"<p id=a class=x>t</p>", "div.x {top: 0}\n#b.x {left: 0}\np#a {right: 0}", {"p#a"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.body);
        CSheets sheets("", {test.sheet});
        auto owner = LoadBody(test.body);
        auto dom = Wrap(*owner);
        Element& element = *dom->ById("a");
        Context context;
        sheets.Cascade(element, context);
        EXPECT_EQ(Matched(element), test.matched);
    }

    // Attributes the document type supplies by default are on no element's
    // attribute list, yet match.
    const std::string text = "<!DOCTYPE r [<!ATTLIST e href CDATA 'h.html'>]><r><e id='d' class='c'/></r>";
    const std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> typed(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "d.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    ASSERT_TRUE(typed);
    cssselecttest::WrappedDom dom(CXmlNode(xmlDocGetRootElement(typed.get())));
    Element& element = *dom.ById("d");
    CSheets sheets("", {"e[href] {top: 0}\n.c[href='h.html'] {left: 0}\ne[src] {right: 0}"});
    Context context;
    sheets.Cascade(element, context);
    EXPECT_EQ(Matched(element), (std::vector<std::string>{".c[href='h.html']", "e[href]"}));
}

}  // namespace

// A sheet repeats selectors over many rules; one of a shape is asked for an
// element and its answer serves the rest. Selectors that differ only in an
// argument, a case flag, a combinator or a nested selector are asked apart.
TEST_F(CssRuleMatchingTest, SelectorsOfOneShapeShareTheirAnswerAndNoOthers) {
    const char* const rules[] = {
        ".a + .b",            ".a ~ .b",           ".a + .b",
        ":lang(en) .b",       ":lang(fr) .b",      "[data-x='V'].b",
        "[data-x='v'].b",     ".b:nth-child(2n+1)", ".b:nth-child(2n)",
        ".b:not(.c)",         ".b:not(.d)",        ".a + .b",
        "div > .b",           "div .b",            ":is(.c, .e).b",
        ":is(.c, .f).b",      ".b:nth-child(2n+1)", "[data-x='V'].b",
    };
    std::string sheet;
    for (std::size_t i = 0; i < std::size(rules); ++i)
        sheet += std::string(rules[i]) + " {top: " + std::to_string(i) + "px}\n";
    CSheets sheets("", {sheet});
    auto owner = LoadBody("<section lang=en><div><p class=a>a</p><p id=one class=b data-x=V>1</p>"
                          "<p id=two class='b c' data-x=v>2</p><span id=three class='b e'>3</span></div></section>");
    auto dom = Wrap(*owner);
    Context context;
    const auto matchedRules = [&](Element& element) {
        return MatchedRuleIndexes(sheets, element, context, std::size(rules));
    };
    EXPECT_EQ(matchedRules(*dom->ById("one")), (std::vector<std::size_t>{0, 1, 2, 3, 5, 8, 9, 10, 11, 12, 13, 17}));
    EXPECT_EQ(matchedRules(*dom->ById("two")),
              (std::vector<std::size_t>{1, 3, 6, 7, 10, 12, 13, 14, 15, 16}));
    EXPECT_EQ(matchedRules(*dom->ById("three")), (std::vector<std::size_t>{1, 3, 8, 9, 10, 12, 13, 14}));
}

// "*", ::before and ::after alone match every element without being asked;
// a compound with anything more is still asked.
TEST_F(CssRuleMatchingTest, TheUniversalCompoundsMatchEveryElement) {
    CSheets sheets("", {"* {top: 0}\n::before {content: 'a'}\n*::after {content: 'b'}\n*.x {left: 0}\n"
                        "*:first-child {right: 0}\n::before:hover {color: red}\n*[title] {bottom: 0}"});
    auto owner = LoadBody("<div><p id=a>t</p><p id=b class=x>u</p></div>");
    auto dom = Wrap(*owner);
    Context context;
    const auto matchedRules = [&](Element& element) { return MatchedRuleIndexes(sheets, element, context, 7); };
    EXPECT_EQ(matchedRules(*dom->ById("a")), (std::vector<std::size_t>{0, 1, 2, 4, 5}));
    EXPECT_EQ(matchedRules(*dom->ById("b")), (std::vector<std::size_t>{3, 0, 1, 2, 5}));
    EXPECT_EQ(RuleOf(sheets.page, 0).m_value, 2u);
}

// Neighbours in a list that answer alike are tested once as a run; each of
// them still hands its own rule, and a run ends where the answer may change.
TEST_F(CssRuleMatchingTest, NeighboursOfOneAnswerEachHandTheirRule) {
    std::vector<std::string> rules;
    for (int i = 0; i < 300; ++i) rules.push_back(".k");  // longer than one run holds
    for (const char* text : {".k:first-child", ".k:first-child", ".k + .k", ".k + .k", ".k", "p.k", "p.k"})
        rules.push_back(text);
    std::string sheet;
    for (std::size_t i = 0; i < rules.size(); ++i) sheet += rules[i] + " {top: " + std::to_string(i) + "px}\n";
    CSheets sheets("", {sheet});
    auto owner = LoadBody("<div><p id=one class=k>1</p><p id=two class=k>2</p><span id=three class=k>3</span></div>");
    auto dom = Wrap(*owner);
    Context context;
    const auto expected = [](std::initializer_list<std::size_t> more) {
        std::vector<std::size_t> indexes;
        for (std::size_t i = 0; i < 300; ++i) indexes.push_back(i);
        indexes.insert(indexes.end(), more);
        return indexes;
    };
    const auto matchedRules = [&](Element& element) {
        return MatchedRuleIndexes(sheets, element, context, rules.size());
    };
    EXPECT_EQ(matchedRules(*dom->ById("one")), expected({300, 301, 304, 305, 306}));
    EXPECT_EQ(matchedRules(*dom->ById("two")), expected({302, 303, 304, 305, 306}));
    EXPECT_EQ(matchedRules(*dom->ById("three")), expected({302, 303, 304}));
    EXPECT_EQ(RuleOf(sheets.page, 0).m_value, 3u);
    EXPECT_EQ(RuleOf(sheets.page, 299).m_value, 3u);
    EXPECT_EQ(RuleOf(sheets.page, 301).m_value, 1u);
}
