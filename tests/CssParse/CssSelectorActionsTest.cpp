// Selectors through the real grammar: the selector objects a rule's prelude
// builds, the attributes of its `qvx-selector` elements, the selector issues
// and the invalid mark; an+b against the public css-parsing-tests cases, whose
// departures are listed and must stay exact; nested selector lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CssCheckSupport.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

using Types = CCssEngineTypes;
using Complex = Types::CssComplexSelector;

// Declared ahead because the two functions call each other: a pseudo selector prints its nested
// complex selectors, and these print their simple selectors in turn.
std::string Describe(const Complex& complex);

// Turns one simple selector into a short text for comparison. An attribute shows its name, match
// code and value, so `[HREF=Foo]` becomes `[href 2 Foo]` and `[xlink|href]` becomes `[href 1 ]`.
// The type flags choose the cast, so they must agree with the object's real class.
std::string DescribeSimple(const Types::CssSimpleSelector& simple) {
    switch (simple.GetTypeFlags()) {
    case kCssSimpleType:
        return std::string(static_cast<const Types::CssElementSelector&>(simple).m_name.View());
    case kCssSimpleClass:
        return "." + std::string(static_cast<const Types::CssClassSelector&>(simple).m_name.View());
    case kCssSimpleId:
        return "#" + std::string(static_cast<const Types::CssIdSelector&>(simple).m_name.View());
    case kCssSimpleAttr: {
        const auto& attr = static_cast<const Types::CssAttrSelector&>(simple);
        return "[" + std::string(attr.m_name.View()) + " " + std::to_string(attr.m_flags) + " " +
               std::string(attr.m_value.View()) + "]";
    }
    default:
        break;
    }
    // Whatever the switch did not match is read as a pseudo selector: its numeric id, then a and
    // b, the arguments in brackets and the nested list in braces.
    const auto& pseudo = static_cast<const Types::CssPseudoSelector&>(simple);
    std::string text = ":" + std::to_string(pseudo.m_id);
    // The pair is left out when both are zero, so `:48` alone does not tell a missing an+b from
    // one that is 0,0.
    if (pseudo.m_a != 0 || pseudo.m_b != 0)
        text += "<" + std::to_string(pseudo.m_a) + "," + std::to_string(pseudo.m_b) + ">";
    for (const CssHashedName& argument : pseudo.m_arguments)
        text += "[" + std::string(argument.View()) + "]";
    // An empty list prints `{}` and so differs from no list at all.
    if (pseudo.m_nested) {
        text += "{";
        for (std::size_t i = 0; i < pseudo.m_nested->size(); ++i)
            text += (i ? "," : "") + Describe(*(*pseudo.m_nested)[i]);
        text += "}";
    }
    return text;
}

// Compounds joined by their combinator codes: "a 2 b" is "a > b".
std::string Describe(const Complex& complex) {
    std::string text;
    for (const auto& compound : complex.m_compounds) {
        for (const auto& simple : compound.m_selectors)
            text += DescribeSimple(*simple);
        // The code is stored with the compound on its left, and 0 prints nothing, which is why the
        // rejected `a >> b` reads `ab`.
        if (compound.m_combinator)
            text += " " + std::to_string(compound.m_combinator) + " ";
    }
    return text;
}

// Keeps a copy of the rule's complex selector when the `{` of its block is
// fetched: the prelude is built then and not yet handed over and reset.
class CSnapshotScanner : public CCssScanner {
public:
    explicit CSnapshotScanner(const std::string& text) : CCssScanner(text, nullptr) {}
    // The copy is taken before the brace is returned, so no parser action that depends on this
    // token can have run. Only the first `{` counts; later ones leave the snapshot as it is.
    CssToken NextToken(CssLocation& location) override {
        CssToken next = CCssScanner::NextToken(location);
        if (next.id == '{' && m_driver && !m_snapshot)
            m_snapshot = m_driver->m_complexSelector;
        return next;
    }
    // Set after construction, because the driver needs the scanner first. While it is null no copy
    // is taken.
    CCssParserDriver* m_driver = nullptr;
    std::optional<Complex> m_snapshot;
};

struct CParsed {
    std::optional<Complex> selector;
    std::map<std::string, std::string> xml;  // every qvx-selector attribute, the last value of each name
    std::map<std::string, csstest::CIssueView> issues;
    int errors = 0;

    // False as well when no `{` was reached. A specificity that is merely not computed yet counts
    // as valid.
    bool Valid() const { return selector && selector->m_specificity != kCssSpecificityInvalid; }
};

// Visits siblings and their children in document order, so a later element overwrites attributes
// of the same name. With nested selectors the map can therefore mix values of several elements.
void CollectSelectorAttributes(xmlNodePtr node, std::map<std::string, std::string>& out) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(node->name, BAD_CAST "qvx-selector") == 0) {
            for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
                // libxml2 returns an allocated string that the caller frees, so the text is copied
                // into the map first.
                xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
                out[reinterpret_cast<const char*>(attr->name)] = value ? reinterpret_cast<const char*>(value) : "";
                xmlFree(value);
            }
        }
        CollectSelectorAttributes(node->children, out);
    }
}

// "<prelude> {}" through the grammar with a validator (and its engine). The
// space makes the last simple selector reduce before the `{` is fetched.
CParsed ParseRule(const std::string& prelude) {
    // The order matters: the rules are enabled and the receiving element exists before the parse,
    // and scanner and driver know each other before the first token is fetched.
    csstest::EnableCssRules();
    csstest::CValidatorWithDoc doc;
    // Where the rule's own elements are not written, the attributes land here.
    doc.validator.NewElement(L"qvx-selector", 1, 1, 0, 0);
    CSnapshotScanner scanner(prelude + " {}");
    CCssParserDriver driver(scanner, &doc.validator);
    scanner.m_driver = &driver;
    // The rule's first compound, in case the style-rule actions do not add it.
    Complex::AddCompound(driver.m_complexSelector);
    ParseCssStyleSheet(driver);
    CParsed parsed;
    // The snapshot is used because the driver's own selector is reset once it has been handed
    // over. The issues and attributes are also copied out here, since the document, scanner and
    // driver end with this function.
    parsed.selector = scanner.m_snapshot;
    parsed.issues = csstest::Issues(doc.validator);
    parsed.errors = driver.m_errorCount;
    CollectSelectorAttributes(xmlDocGetRootElement(doc.validator.GetDocument().GetDoc()), parsed.xml);
    return parsed;
}

struct Row {
    const char* prelude;
    const char* issue;  // the one selector issue, or ""
    bool valid;
    const char* built;  // Describe of the rule's complex selector
    // Attributes that must be present with these values. Others are not checked, so an empty list
    // says nothing about what was written.
    std::vector<std::pair<const char*, const char*>> xml;
};

// Issue and validity are stated separately because neither follows from the other: `a >> b` is
// reported but stays valid, while `:not(::before)` is invalid without an issue.
TEST(CssSelectorActionsTest, PreludesBuildSelectorsElementsAndIssues) {
    // In `:48<2,-1>` the pair is a and b: `odd` is 2,1, `5` is 0,5 and `-n+3` is -1,3. A factor
    // beyond the int range is held at 2147483647. `#\31 23` passes where `#1abc` fails, since its
    // leading 1 is written as an escape. A rejected name can still reach the element, as the `--x`
    // of `.--x` does. A pseudo-element makes the selector invalid both inside `:not(` and after
    // it.
    const std::vector<Row> rows = {
        // Name checks.
        {"#1abc", "W3cCssBadSelectorName", false, "", {{"id", "#1abc"}}},
        {"#-1x", "W3cCssBadSelectorName", false, "", {}},
        {"#--x", "W3cCssBadSelectorName", false, "", {}},
        {".--x", "W3cCssBadSelectorName", false, "", {{"class", "--x"}}},
        {".5a", "W3cCssBadSelectorName", false, "", {}},
        {"#a", "", true, "#a", {{"id", "#a"}}},
        {"#-a", "", true, "#-a", {}},
        {"#\\31 23", "", true, "#123", {{"id", "#123"}}},
        {". x", "W3cCssBadSelector", false, "", {{"class", " "}}},
        // Type, class, id and attribute selectors.
        {"DIV.Foo#Bar", "", true, "div.Foo#Bar", {{"element", "DIV"}, {"class", "Foo"}, {"id", "#Bar"}}},
        {"svg|rect", "", true, "rect", {{"element", "rect"}}},
        {"*|rect", "", true, "rect", {}},
        {"*|*", "", true, "*", {{"element", "*"}}},
        {"[HREF=Foo]", "", true, "[href 2 Foo]", {{"attribute", "HREF"}, {"attribute-value-equals", "Foo"}}},
        {"[xlink|href]", "", true, "[href 1 ]", {{"attribute", "href"}}},
        {"[a=\"b\" i]", "", true, "[a 2 b]", {{"attribute-value-equals", "b"}}},
        {"[a~=b]", "", true, "[a 3 b]", {{"attribute-value-includes", "b"}}},
        {"[a|=b]", "", true, "[a 4 b]", {{"attribute-value-dashmatch", "b"}}},
        {"[a^=b]", "", true, "[a 5 b]", {{"attribute-value-prefix", "b"}}},
        {"[a$=b]", "", true, "[a 6 b]", {{"attribute-value-suffix", "b"}}},
        {"[a*='B']", "", true, "[a 7 B]", {{"attribute-value-contains", "B"}}},
        // Pseudo-classes and pseudo-elements.
        {":HOVER", "", true, ":18", {{"pseudo", "HOVER"}}},
        {"::-webkit-scrollbar", "", true, ":71", {}},
        {":-moz-focusring", "", true, ":2", {}},
        {":foo", "W3cCssUnknownPseudoClass", false, ":3", {{"pseudo", "foo"}}},
        {"::foo", "W3cCssUnknownPseudoClass", false, ":72", {}},
        {"a::before", "", true, "a:79", {}},
        {":not(::before)", "", false, ":5{:79}", {}},
        {"a:not(.x)::before", "", false, "a:5{.x}:79", {}},
        {":not(.x)", "", true, ":5{.x}", {{"pseudo", "not("}, {"class", "x"}}},
        // an+b.
        {":nth-child(odd)", "", true, ":48<2,1>", {}},
        {":nth-child(EVEN)", "", true, ":48<2,0>", {}},
        {":nth-child(n)", "", true, ":48<1,0>", {}},
        {":nth-child(-n+3)", "", true, ":48<-1,3>", {}},
        {":nth-child(2n+1)", "", true, ":48<2,1>", {}},
        {":nth-child(2n - 1)", "", true, ":48<2,-1>", {}},
        {":nth-child(2n -1)", "", true, ":48<2,-1>", {}},
        {":nth-child(5)", "", true, ":48<0,5>", {}},
        {":nth-child(2.5n)", "", false, ":48", {}},
        {":nth-child(1.5)", "", false, ":48", {}},
        {":nth-child(foo)", "", true, ":48", {}},
        {":nth-child(2n-1)", "", true, ":48<2,-1>", {}},
        {":nth-child(n-1)", "", true, ":48<1,-1>", {}},
        {":nth-child(-n-1)", "", true, ":48<-1,-1>", {}},
        {":nth-child(-N-12)", "", true, ":48<-1,-12>", {}},
        {":nth-child(2n-1x)", "", false, ":48", {}},
        {":nth-child(n-1x)", "", true, ":48", {}},
        {":nth-child(99999999999n)", "", true, ":48<2147483647,0>", {}},
        // Arguments.
        {":lang(EN)", "", true, ":9[en]", {{"pseudo", "lang("}}},
        {":lang(\"EN\")", "", true, ":9[en]", {}},
        {":dir(ltr)", "", true, ":8", {}},
        // Combinators.
        {"a > b", "", true, "a 2 b", {{"combinator", "child"}}},
        {"a ~ b", "", true, "a 4 b", {{"combinator", "general-sibling"}}},
        {"a >> b", "W3cCssBadSelector", true, "ab", {{"combinator", "explicit-descendant"}}},
        {"a ! b", "W3cCssBadSelector", false, "ab", {}},
    };
    for (const Row& row : rows) {
        // Adds the prelude to each failure message, as the checks below do not name the row.
        SCOPED_TRACE(row.prelude);
        const CParsed parsed = ParseRule(row.prelude);
        ASSERT_TRUE(parsed.selector.has_value());
        EXPECT_EQ(Describe(*parsed.selector), row.built);
        EXPECT_EQ(parsed.Valid(), row.valid);
        std::set<std::string> ids;
        std::string listed;
        for (const auto& [id, view] : parsed.issues) {
            ids.insert(id);
            listed += id + " ";
        }
        // One issue id, at one location, and one counted error: a construct reported twice, or a
        // second issue that follows from the first, fails here.
        if (*row.issue) {
            EXPECT_EQ(ids, std::set<std::string>{row.issue});
            EXPECT_EQ(parsed.issues.at(row.issue).keys.size(), 1u);
            EXPECT_EQ(parsed.errors, 1);
        } else {
            // The ids go into the message so that an unexpected issue is named.
            EXPECT_TRUE(ids.empty()) << listed;
            EXPECT_EQ(parsed.errors, 0);
        }
        for (const auto& [name, value] : row.xml) {
            auto found = parsed.xml.find(name);
            ASSERT_NE(found, parsed.xml.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
    }
}

TEST(CssSelectorActionsTest, IssuesStandAtTheirConstruct) {
    const CParsed id = ParseRule("a #1x");
    ASSERT_EQ(id.issues.count("W3cCssBadSelectorName"), 1u);
    EXPECT_EQ(id.issues.at("W3cCssBadSelectorName").keys, std::vector<LocationKey>{csstest::Key(1, 3)});
    const CParsed pseudo = ParseRule("a,\n b:foo");
    ASSERT_EQ(pseudo.issues.count("W3cCssUnknownPseudoClass"), 1u);
    EXPECT_EQ(pseudo.issues.at("W3cCssUnknownPseudoClass").keys, std::vector<LocationKey>{csstest::Key(2, 3)});
}

// A nested list: each `,` ends one complex selector and starts the next in the
// same pseudo selector; a repeated call at the same `,` changes nothing.
TEST(CssSelectorActionsTest, NestedListTakesOneComplexSelectorPerEntry) {
    // The scanner has no text because the parser is not run: the test calls the actions itself, in
    // the order that `a:is(a > b, c)` needs.
    CCssScanner scanner("", nullptr);
    CCssEngine engine;
    CCssParserDriver driver(scanner, &engine, nullptr);
    Complex::AddCompound(driver.m_complexSelector);
    const CssPosition pos;
    const CssToken is = csstest::First("is(");
    const CssToken a = csstest::First("a");
    const CssToken b = csstest::First("b");
    const CssToken c = csstest::First("c");
    ASSERT_EQ(is.id, CssTokenCode::SELECTOR_FUNC);
    driver.ParseTypeSelector(pos, &a);
    driver.ParsePseudoSelector(pos, &is, 1);
    driver.BeginNestedSelector();
    // One entry is for the rule's own selector and one for the open list; CloseNestedList takes
    // the second away again.
    ASSERT_EQ(driver.m_selectorStack.size(), 2u);
    driver.ParseTypeSelector(pos, &a);
    driver.Combinator(2, "child");
    driver.ParseTypeSelector(pos, &b);
    driver.NextNestedSelector();
    driver.NextNestedSelector();
    driver.ParseTypeSelector(pos, &c);
    driver.CloseNestedList();
    EXPECT_EQ(driver.m_selectorStack.size(), 1u);
    EXPECT_EQ(Describe(driver.m_complexSelector), "a:4{a 2 b,c}");
    // Nothing so far has computed a specificity or set the invalid mark.
    EXPECT_EQ(driver.m_complexSelector.m_specificity, kCssSpecificityNotComputed);

    // A pseudo-element in the second entry of ":not(" still sees the ":not(".
    CCssParserDriver second(scanner, &engine, nullptr);
    Complex::AddCompound(second.m_complexSelector);
    const CssToken notToken = csstest::First("not(");
    const CssToken before = csstest::First("before");
    second.ParsePseudoSelector(pos, &notToken, 1);
    second.BeginNestedSelector();
    second.ParseTypeSelector(pos, &a);
    second.NextNestedSelector();
    second.ParsePseudoSelector(pos, &before, 2);
    // The mark is expected on the rule's outer selector, although the pseudo-element belongs to an
    // inner one and the list is still open.
    EXPECT_EQ(second.m_complexSelector.m_specificity, kCssSpecificityInvalid);
}

TEST(CssSelectorActionsTest, NestedListThroughTheGrammar) {
    EXPECT_EQ(Describe(*ParseRule(":is(a, b)").selector), ":4{a,b}");
    const CParsed parsed = ParseRule(":is(a > b, c)");
    ASSERT_TRUE(parsed.selector.has_value());
    EXPECT_EQ(Describe(*parsed.selector), ":4{a 2 b,c}");
    EXPECT_TRUE(parsed.Valid());
    // An entry of `:has(` may begin with a combinator. Its first compound is then empty and only
    // carries the code, 2 for `>` and 3 for `+`, which prints as ` 2 a`.
    EXPECT_EQ(Describe(*ParseRule(":has(> a, + b)").selector), ":7{ 2 a, 3 b}");
}

// Without a validator nothing is reported or written; without an engine no
// object is built, and nested lists still balance.
TEST(CssSelectorActionsTest, DriversWithoutValidatorOrEngine) {
    CCssEngine engine;
    // Good and bad parts are mixed to show that parsing goes on after each. The unknown `:foo` is
    // still built, with id 3, `#1x` and `.5a` add nothing, and the an+b after them is read. The
    // lone 1 in the expected text is the code of the white-space combinator.
    CSnapshotScanner withEngine("a:foo #1x.5a:nth-child(2n+1){}");
    CCssParserDriver engineOnly(withEngine, &engine, nullptr);
    withEngine.m_driver = &engineOnly;
    Complex::AddCompound(engineOnly.m_complexSelector);
    ParseCssStyleSheet(engineOnly);
    ASSERT_TRUE(withEngine.m_snapshot.has_value());
    EXPECT_EQ(Describe(*withEngine.m_snapshot), "a:3 1 :48<2,1>");
    EXPECT_EQ(withEngine.m_snapshot->m_specificity, kCssSpecificityInvalid);
    // The id and pseudo issues count; the class issue only where it is recorded.
    EXPECT_EQ(engineOnly.m_errorCount, 2);

    // With neither an engine nor a validator even the unknown `::foo` is not counted as an error,
    // and no compound is added.
    CCssScanner plain(":is(a:not(b)) c:nth-child(odd)::foo{}", nullptr);
    CCssParserDriver scannerOnly(plain);
    ParseCssStyleSheet(scannerOnly);
    EXPECT_EQ(scannerOnly.m_errorCount, 0);
    EXPECT_TRUE(scannerOnly.m_complexSelector.m_compounds.empty());
}

// 10,000 nested ":is(" end at the nesting limit; building and destroying the
// nested lists stays within the stack.
TEST(CssSelectorActionsTest, DeeplyNestedListsEnd) {
    std::string text = "a";
    for (int i = 0; i < 10000; ++i)
        text += ":is(b";
    const CParsed parsed = ParseRule(text);
    // Nothing is asked of the selector itself. Reaching this line shows that the parse and the
    // destruction of its driver have ended.
    EXPECT_GE(parsed.errors, 1);
}

// ---- an+b against the public cases ------------------------------------------------------

struct Departure {
    int index;  // the case's number in the file, from 0
    const char* reason;
};

// Each entry of the included list holds a case number and the reason why its result differs.
const Departure kAnPlusBDepartures[] = {
#include "CssAnPlusBDepartures.inc"
};

// [a, b], or null when the argument is rejected.
nlohmann::json ReadAnPlusB(const std::string& argument) {
    // The `x` in front makes the pseudo selector the second simple selector of its compound, index
    // 1 below. A valid argument without an+b, such as `foo`, gives [0, 0] and not null.
    const CParsed parsed = ParseRule("x:nth-child(" + argument + ")");
    if (!parsed.selector || !parsed.Valid() || parsed.errors != 0)
        return nullptr;
    const auto& compounds = parsed.selector->m_compounds;
    // An argument that closes the function early or splits the compound can leave another shape,
    // which counts as rejected. The check also ensures that index 1 exists before the cast.
    if (compounds.size() != 1 || compounds[0].m_selectors.size() != 2)
        return nullptr;
    const auto& pseudo = static_cast<const Types::CssPseudoSelector&>(*compounds[0].m_selectors[1]);
    return nlohmann::json::array({pseudo.m_a, pseudo.m_b});
}

TEST(CssSelectorActionsTest, AnPlusBMatchesThePublicCasesButTheListedOnes) {
    // A file that cannot be opened fails the test too, because the JSON parser throws on empty
    // input.
    std::ifstream in(std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "css-parsing-tests" / "An+B.json");
    const nlohmann::json cases = nlohmann::json::parse(in);
    // The file is a flat list of inputs and expected results in turn, so more than 100 entries
    // means more than 50 cases.
    ASSERT_GT(cases.size(), 100u);
    std::map<int, const char*> departures;
    for (const Departure& departure : kAnPlusBDepartures)
        departures[departure.index] = departure.reason;
    int matched = 0;
    // Entries i and i + 1 form one case: entries 6 and 7 are case 3, the number the departure
    // table uses. Testing i + 1 keeps an unpaired last entry from being read as a case.
    for (std::size_t i = 0; i + 1 < cases.size(); i += 2) {
        const int index = static_cast<int>(i / 2);
        const std::string input = cases[i].get<std::string>();
        const nlohmann::json got = ReadAnPlusB(input);
        // A rejected argument is null, which equals the null of a case that expects rejection.
        const bool matches = got == cases[i + 1];
        auto listed = departures.find(index);
        if (listed == departures.end()) {
            EXPECT_TRUE(matches) << "case " << index << " \"" << input << "\": got " << got.dump() << ", expected "
                                 << cases[i + 1].dump();
            matched += matches ? 1 : 0;
        } else {
            // A listed case that begins to match fails the test, so an entry that no longer holds
            // has to leave the table.
            EXPECT_FALSE(matches) << "case " << index << " \"" << input << "\" is listed (" << listed->second
                                  << ") but matches";
        }
    }
    // Only unlisted matches are counted, so the test cannot pass by listing nearly all cases as
    // departures.
    EXPECT_GT(matched, 40);
}

}  // namespace
