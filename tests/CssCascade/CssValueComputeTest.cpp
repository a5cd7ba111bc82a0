// Value computation over declarations parsed by the real driver: CSS-wide
// keywords and revert, var() substitution with its fallbacks, limits and
// budget, the re-parse of substituted tokens, the fallback of invalid values,
// math functions and shorthands that waited for substitution.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssMath.h"
#include "CssSelect/CssStatics.h"
#include "Linux/XmlDoc.h"
#include "TestHost.h"

namespace {

using Types = CCssEngineTypes;
using List = Types::CssComponentList;
using Value = Types::CssPropertyValue;

// The lookup goes through at(), which throws for a name the table does not hold, so a misspelt
// property ends the test instead of being computed under a wrong id.
std::int32_t PropertyId(const std::string& name) { return CCssEngine::LookupPropertyId().at(name); }

const Types::CssInitialValue& DescriptorOf(const std::string& name) {
    return CssPropertySlots::Descriptor(CssPropertySlots::Find(PropertyId(name)));
}

// The two markers count only when they are the list's sole component. They get texts of their own,
// so that an expectation can tell an invalid or unset result from a list that prints as an
// ordinary value.
std::string Text(const List& list) {
    if (list.size() == 1 && list[0].m_type == Types::kCssInvalid)
        return "<invalid>";
    if (list.size() == 1 && list[0].m_type == Types::kCssUnsetCustom)
        return "<unset>";
    return Types::ValueListToText(list);
}

List Px(double number) {
    List list;
    list.m_values.push_back(Types::CssComponentValue::Dimension(number, Types::kCssUnitPx));
    return list;
}

// One rule "p { declarations }" parsed into an engine: its custom
// properties as a map, its other declarations by property.
class CParsedRule {
public:
    // Wrapping the declarations in a single "p { }" rule is what lets the constructor take rule 0
    // of sheet 0 and cast it to a style rule without a check. The text is declared before the
    // scanner and the driver, so it outlives both. The blank before the closing brace matters as
    // well: it ends up as a token behind the last declaration's value, and the tests that count
    // tokens include it.
    explicit CParsedRule(const std::string& declarations) {
        m_engine.SetOrigin(4);
        m_engine.SetEnabled(true);
        const std::string text = "p { " + declarations + " }";
        CCssScanner scanner(text, nullptr);
        CCssParserDriver driver(scanner, &m_engine, nullptr);
        ParseCssStyleSheet(driver);
        const auto& rule =
            static_cast<const Types::CssStyleRule&>(*m_engine.GetStyleSheets().at(0).Read().m_rules.at(0));
        for (const Types::CssDeclaration& declaration : rule.m_declarations.m_declarations) {
            // Custom properties and the others treat duplicates differently. A custom property
            // declared twice replaces its map entry, so the later one wins at once. Other
            // declarations are all kept in source order, and Declared() picks the winner.
            if (declaration.m_property == Types::kCssPropertyCustom) {
                auto entry = std::make_unique<Value>(Types::kCssPropertyCustom);
                entry->m_specified = declaration.m_value;
                m_customs.m_values[declaration.m_name] = std::move(entry);
            } else {
                m_declarations.emplace_back(declaration.m_property, declaration.m_value);
            }
        }
    }

    // The last declaration of the property (its winner).
    const List& Declared(const std::string& name) const {
        // The search runs from the back, so of two declarations of one property the later is
        // returned. The reference points into m_declarations, which does not change after
        // construction, and stays valid as long as the rule lives.
        const std::int32_t id = PropertyId(name);
        for (auto it = m_declarations.rbegin(); it != m_declarations.rend(); ++it)
            if (it->first == id)
                return it->second;
        // A declaration that did not come through parsing as this property ends here.
        // SumsInCalcEqualTheTreesAnswer relies on this exception to pass over sums that are no
        // value of the property.
        throw std::runtime_error("no declaration of " + name);
    }

    Types::CssCustomProperties m_customs;

private:
    CCssEngine m_engine;
    std::vector<std::pair<std::int32_t, List>> m_declarations;
};

// The fixture stands in for the cascade: a test sets a winner by hand, SetSpecifiedValue turns it
// into the specified value and ComputeValue turns that into the computed one. The value context
// only points at the font size and the custom properties, so a change to m_fontSize takes effect
// in the next computation, and the map it points at must still be alive then.
class CssValueComputeTest : public ::testing::Test {
protected:
    // The initializer of m_fontSize has already called PropertyId when this runs, so looking up a
    // name must not depend on the tables built here.
    void SetUp() override {
        testhost::Reset();
        Types::BuildPropertyTables();
        m_fontSize.m_computed = Px(16);
        m_valueContext.m_fontSize = &m_fontSize;
    }

    // The property's winner from the rule, its specified value set over
    // the parent's computed value, then computed.
    Value Compute(const CParsedRule& rule, const std::string& property, const Value& parent) {
        // The value's winner points at the list inside the rule, and the value context goes on
        // pointing at the rule's custom properties after the return. The rule must therefore
        // outlive every use of either, and a test that calls the engine directly with another rule
        // has to set m_customProperties again first.
        Value value(PropertyId(property));
        const List& declared = rule.Declared(property);
        value.m_winner.m_value = &declared;
        value.m_winner.m_cascade = declared.m_cascade;
        const Types::CssInitialValue& descriptor = DescriptorOf(property);
        CCssEngine::SetSpecifiedValue(value, parent, descriptor);
        m_valueContext.m_customProperties = &rule.m_customs;
        CCssEngine::ComputeValue(value, m_context, m_child, parent, descriptor, m_valueContext);
        return value;
    }

    Types::CssApplyContext m_context;
    Types::CssElement m_root{CXmlNode(), nullptr, nullptr, 0};
    Types::CssElement m_child{CXmlNode(), &m_root, nullptr, 0};
    // Set to 16px before each test, so 1em is 16px unless a test assigns another size.
    Value m_fontSize{PropertyId("font-size")};
    Types::CssValueContext m_valueContext;
};

// ---- var() substitution ------------------------------------------------------------------------

TEST_F(CssValueComputeTest, SubstitutedValuesFallBackWhereTheReferenceFails) {
    // The parent's colour differs from the red and blue of the rows, so an inherited result cannot
    // be mistaken for a fallback. The parent's width stays empty, because the width rows that fail
    // expect the initial value.
    Value parentColor(PropertyId("color"));
    parentColor.m_computed.m_values.push_back(Types::CssComponentValue::Color(Types::kCssComputedColor, 0, 128, 0, 255));
    const std::string inherited = Text(parentColor.m_computed);
    Value parentWidth(PropertyId("width"));
    const std::string initialWidth = Text(DescriptorOf("width").m_initial);
    const struct {
        const char* declarations;
        const char* property;
        std::string computed;
    } cases[] = {
        // An undefined reference without fallback: the inherited colour.
        {"color: var(--c)", "color", inherited},
        {"color: var(--c, red)", "color", "rgb(255,0,0)"},
        {"color: var(--c, #f00)", "color", "rgb(255,0,0)"},
        {"--c: #00f; color: var(--c, #f00)", "color", "rgb(0,0,255)"},
        // A custom property set to initial reads as undefined.
        {"--c: initial; color: var(--c)", "color", inherited},
        {"--c: initial; color: var(--c, #f00)", "color", "rgb(255,0,0)"},
        // Names that refer to each other end at the depth limit.
        {"--a: var(--b); --b: var(--a); color: var(--a)", "color", inherited},
        {"--a: var(--b); --b: var(--a); color: var(--a, #f00)", "color", "rgb(255,0,0)"},
        // Nested fallbacks and a reference inside a value.
        {"--w: 7px; width: var(--none, var(--w))", "width", "7.0px"},
        {"--w: 7px; --v: var(--w); width: var(--v)", "width", "7.0px"},
        // Tokens that do not parse as the property's value: its initial one.
        {"--w: ; width: var(--w)", "width", initialWidth},
        {"--w: 7px; width: var(--w) var(--w)", "width", initialWidth},
        // A CSS-wide keyword that substitution gives.
        {"--k: inherit; color: var(--k)", "color", inherited},
        {"--k: initial; width: var(--none, initial)", "width", initialWidth},
    };
    for (const auto& row : cases) {
        CParsedRule rule(row.declarations);
        // Only the colour rows need a parent with a computed value; the width rows get the empty
        // one.
        const Value& parent = std::string(row.property) == "color" ? parentColor : parentWidth;
        const Value value = Compute(rule, row.property, parent);
        EXPECT_EQ(Text(value.m_computed), row.computed) << row.declarations;
    }
}

// A value of n identifiers separated by commas, the reference's whole text.
std::string CommaList(std::size_t identifiers) {
    // n identifiers have n - 1 commas between them, which makes 2n - 1 tokens: 511 identifiers
    // give 1021. Zero identifiers give an empty text.
    std::string text;
    for (std::size_t i = 0; i < identifiers; ++i)
        text += i ? ",a" : "a";
    return text;
}

// Both sides of the limit are tried. 511 identifiers are 1021 tokens, and with the three blanks
// 1024, which must pass. One comma at the end makes 1025, which must fail.
TEST_F(CssValueComputeTest, SubstitutionKeepsAtMost1024Components) {
    // The reference's blanks either side and the custom property's leading
    // blank are tokens too: 2 + 2n tokens for n identifiers.
    for (const auto& [declared, size] : {std::pair<std::string, std::size_t>{CommaList(511), 1024},
                                         {CommaList(511) + ",", 1025}}) {
        CParsedRule rule("--f: " + declared + "; font-family: var(--f)");
        const List& reference = rule.Declared("font-family");
        Types::CssPropertyValue value(PropertyId("font-family"));
        // A new budget for each substitution, so what the first list used up does not count
        // against the second.
        CCssEngine::CssVarBudget budget;
        List out;
        CCssEngine::SubstituteVars(out, value, reference, value, DescriptorOf("font-family"), &rule.m_customs, 0,
                                   budget);
        if (size <= 1024) {
            // At the limit nothing is dropped, and the first component is still a raw token, since
            // substitution alone does not parse the result as a font-family value.
            EXPECT_EQ(out.size(), size);
            EXPECT_EQ(out[0].m_type, Types::kCssToken);
        } else {
            // One token too many makes the whole result invalid; it is not cut down to the first
            // 1024.
            EXPECT_EQ(Text(out), "<invalid>");
        }
    }
    // The 1024 tokens compute to the family list.
    CParsedRule rule("--f: " + CommaList(511) + "; font-family: var(--f)");
    const Value value = Compute(rule, "font-family", Value(PropertyId("font-family")));
    // The three blanks disappear when the tokens are parsed again, which leaves 511 names and 510
    // commas, 1021 components of the 1024 tokens.
    EXPECT_EQ(value.m_computed.size(), 511u + 510u);
    EXPECT_EQ(value.m_computed[0].m_type, Types::kCssKeyword);
}

// "--a0: x; --a1: var(--a0) var(--a0); ..." up to --a<levels>.
std::string DoublingChain(int levels) {
    // The text grows by two references a level while its expansion doubles: --a1 stands for 2
    // lengths, --a2 for 4 and --a<n> for 2^n. A short declaration block can thus ask for a huge
    // value, which is what the budget has to stop.
    std::string text = "--a0: 1px;";
    for (int i = 1; i <= levels; ++i)
        text += " --a" + std::to_string(i) + ": var(--a" + std::to_string(i - 1) + ") var(--a" +
                std::to_string(i - 1) + ");";
    return text;
}

TEST_F(CssValueComputeTest, DoublingReferencesStopWithinOneBudget) {
    Types::CssComputedStyle parentStyle;
    // Computes --x in place and returns a reference into the rule's map, so the rule has to
    // outlive the result. It sets the custom properties of the value context itself, because an
    // earlier Compute may have left those of another rule there.
    const auto computeCustom = [&](CParsedRule& rule) -> Value& {
        Value& custom = *rule.m_customs.m_values.at(CCssPooledString("--x"));
        m_valueContext.m_customProperties = &rule.m_customs;
        CCssEngine::ComputeCustomProperty(custom, CCssPooledString("--x"), parentStyle, m_valueContext);
        return custom;
    };
    // 2^18 lengths: the budget ends it, long before they are built.
    CParsedRule rule(DoublingChain(18) + " width: var(--a18); --x: var(--a18)");
    const List& reference = rule.Declared("width");
    Value value(PropertyId("width"));
    CCssEngine::CssVarBudget budget;
    List out;
    CCssEngine::SubstituteVars(out, value, reference, value, DescriptorOf("width"), &rule.m_customs, 0, budget);
    EXPECT_EQ(Text(out), "<invalid>");
    EXPECT_TRUE(budget.m_exceeded);
    // The counters may pass the limit by one, the step that is found to be too many. A larger
    // count would mean that expansion went on after the budget was spent.
    EXPECT_LE(budget.m_references, CCssEngine::CssVarBudget::kMost + 1);
    EXPECT_LE(budget.m_components, CCssEngine::CssVarBudget::kMost + 1);
    // The using property takes its initial value; the custom property stays invalid.
    EXPECT_EQ(Text(Compute(rule, "width", Value(PropertyId("width"))).m_computed),
              Text(DescriptorOf("width").m_initial));
    // A custom property has no initial value to fall back to here, so the invalid marker itself is
    // the computed value, unlike for width above.
    EXPECT_EQ(Text(computeCustom(rule).m_computed), "<invalid>");
    // Twenty levels end at the depth limit as well.
    CParsedRule twenty(DoublingChain(20) + " --x: var(--a20)");
    EXPECT_EQ(Text(computeCustom(twenty).m_computed), "<invalid>");
    // Eight levels (256 lengths and their blanks, 1024 tokens with the
    // blanks around the reference) stay just within it.
    CParsedRule eight(DoublingChain(8) + " --x: var(--a8)");
    // --a0 is a blank and a length, 2 tokens. Each level is a blank, the level below, a blank and
    // the level below again, so the counts run 2, 6, 14 and so on to 1022 for --a8. The blank
    // before the reference in --x and the one before the closing brace of the rule bring it to
    // 1024.
    EXPECT_EQ(computeCustom(eight).m_computed.size(), 1024u);
}

// ---- Keywords and invalid values ---------------------------------------------------------------

TEST_F(CssValueComputeTest, RevertTakesTheBrowserSheetsValueElseInheritedOrInitial) {
    // The winners are set by hand instead of through Compute, because revert also looks at
    // m_uaWinner, which Compute leaves alone. Only display gets a browser winner; colour then has
    // to inherit and width has to take its initial value.
    CParsedRule author("display: revert; color: revert; width: revert");
    CParsedRule browser("display: block");
    const List& block = browser.Declared("display");
    Value parentColor(PropertyId("color"));
    parentColor.m_computed.m_values.push_back(Types::CssComponentValue::Color(Types::kCssComputedColor, 1, 2, 3, 255));
    for (const char* name : {"display", "color", "width"}) {
        Value value(PropertyId(name));
        value.m_winner.m_value = &author.Declared(name);
        if (std::string(name) == "display") {
            value.m_uaWinner.m_value = &block;
            // The digits 1234 lie above the low twenty bits and below the top byte, the part that
            // the check further down expects from the browser winner. The top byte here is 01,
            // while the browser rule was parsed with origin 4 like every CParsedRule, so the check
            // also shows which of the two words the origin is taken from.
            value.m_uaWinner.m_cascade = 0x0100000123400000ULL;
        }
        // Display and width are not inherited, so the value can serve as its own parent; only
        // colour needs a real one.
        const Value& parent = std::string(name) == "color" ? parentColor : value;
        CCssEngine::SetSpecifiedValue(value, parent, DescriptorOf(name));
        const std::string expected = std::string(name) == "display" ? "block"
                                     : std::string(name) == "color" ? Text(parentColor.m_computed)
                                                                     : Text(DescriptorOf("width").m_initial);
        EXPECT_EQ(Text(value.m_specified), expected) << name;
        if (std::string(name) == "display") {
            // The browser declaration's own origin and counter, the browser
            // winner's specificity and order.
            EXPECT_EQ(value.m_specified.m_cascade,
                      (block.m_cascade & 0xFF000000000FFFFFULL) | 0x0000000123400000ULL);
        }
    }
}

// A property without a winner takes the initial value (or the parent's
// computed one) and resolves its keyword exactly as a declared one does.
TEST_F(CssValueComputeTest, ValuesWithoutAWinnerResolveTheirKeywordsAsDeclaredOnesDo) {
    // This is the element's own colour, which the value context hands to border-top-color: its
    // initial value is the current colour, hence rgb(1,2,3) in that row.
    Value color(PropertyId("color"));
    color.m_computed.m_values.push_back(Types::CssComponentValue::Color(Types::kCssComputedColor, 1, 2, 3, 255));
    m_valueContext.m_color = &color;
    const struct {
        const char* property;
        const char* parentKeyword;  // an inherited property's parent value; null: the initial value counts
        const char* computed;
    } cases[] = {
        {"border-top-width", nullptr, "3.0px"},
        {"background-size", nullptr, "16.0px"},
        {"background-color", nullptr, "transparent"},
        {"border-top-color", nullptr, "rgb(1,2,3)"},
        {"width", nullptr, "auto"},
        {"display", nullptr, "inline"},
        {"line-height", "normal", "19.0px"},
        {"font-weight", "normal", "400.0"},
        {"letter-spacing", "normal", "0.0px"},
        {"white-space", "normal", "normal"},
    };
    for (const auto& row : cases) {
        // A row without a parent keyword leaves the parent's computed list empty, so the value can
        // only come from the descriptor's initial one. For the inherited properties it is the
        // other way round: the keyword sits in the parent.
        const Types::CssInitialValue& descriptor = DescriptorOf(row.property);
        Value parent(PropertyId(row.property));
        if (row.parentKeyword)
            parent.m_computed.m_values.push_back(
                Types::CssComponentValue::Keyword(CssLookupKeyword(row.parentKeyword), row.parentKeyword));
        // The same list once as no winner's and once as a winner's.
        const List given = row.parentKeyword ? parent.m_computed : descriptor.m_initial;
        // The first pass has no winner, so SetSpecifiedValue must find the list itself; the second
        // gets the same list as a declared winner. Both must end in the same text, or an element
        // that declares nothing would differ from one that spells out the default.
        for (const bool declared : {false, true}) {
            Value value(PropertyId(row.property));
            if (declared)
                value.m_winner.m_value = &given;
            CCssEngine::SetSpecifiedValue(value, parent, descriptor);
            CCssEngine::ComputeValue(value, m_context, m_child, parent, descriptor, m_valueContext);
            EXPECT_EQ(Text(value.m_computed), row.computed) << row.property << (declared ? " declared" : "");
        }
    }
}

TEST_F(CssValueComputeTest, InvalidInheritedValueTakesTheParentsComputedValue) {
    // The parent: font-size 2em of 16px.
    Value parent(PropertyId("font-size"));
    // The parent's specified 2em is there as a trap: what is inherited is the finished 32px.
    // Taking over the relative 2em would resolve it a second time for the child.
    parent.m_specified.m_values.push_back(Types::CssComponentValue::Dimension(2, Types::kCssUnitEm));
    parent.m_computed = Px(32);
    CParsedRule rule("font-size: var(--none)");
    EXPECT_EQ(Text(Compute(rule, "font-size", parent).m_computed), "32.0px");
}

// ---- Math functions -----------------------------------------------------------------------------

TEST_F(CssValueComputeTest, MathFunctionsReduceToOneValueOfOneUnit) {
    // The rows trace by hand. With a font size of 10px, calc(10px + 2em) is 10 + 20 = 30px. In
    // clamp(4px, 2px, 3px) the middle value is first held to at most 3px and then raised to the
    // lower bound, so the lower bound wins and the result is 4px. Pixels and percentages do not
    // meet: calc() and min() then give the initial width, while clamp() stays standing.
    Value parent(PropertyId("width"));
    const std::string initial = Text(DescriptorOf("width").m_initial);
    const struct {
        const char* width;
        std::string computed;
        double fontSize = 16;
    } cases[] = {
        {"calc(10px + 20px)", "30.0px"},
        // Lengths are resolved before the function is evaluated.
        {"calc(10px + 2em)", "30.0px", 10},
        {"clamp(1px, 2em, 3px)", "3.0px"},
        {"clamp(1px, 0.1em, 3px)", "1.6px"},
        {"max(1em, 20px)", "20.0px", 10},
        {"calc(10px * 3 - 5px)", "25.0px"},
        {"calc(50%)", "50%"},
        // A sum left standing is no value.
        {"calc(10px + 20%)", initial},
        {"min(10px, 20%)", initial},
        {"min(10px, 5px)", "5.0px"},
        {"max(-5px, -10px)", "-5.0px"},
        {"min(3px)", "3.0px"},
        {"clamp(1px, 5px, 3px)", "3.0px"},
        {"clamp(4px, 2px, 3px)", "4.0px"},
        {"clamp(1px, 2%, 3px)", "<clamp>"},
        {"--w: 12px; width: calc(var(--w) * 2)", "24.0px"},
    };
    for (const auto& row : cases) {
        const std::string text = row.width;
        // A row with a semicolon is a whole declaration block that names its properties itself;
        // any other row is only the value of width.
        CParsedRule rule(text.find(';') == std::string::npos ? "width: " + text : text);
        // Set for every row, so that the 10px of one row does not carry over to the next. The
        // value context sees it through its pointer.
        m_fontSize.m_computed = Px(row.fontSize);
        const Value value = Compute(rule, "width", parent);
        std::string computed = Text(value.m_computed);
        // A function left standing keeps its marker.
        if (!value.m_computed.empty() && value.m_computed[0].m_type == Types::kCssFunction)
            computed = value.m_computed[0].GetId() == 4 ? "<clamp>" : "<calc>";
        EXPECT_EQ(computed, row.computed) << row.width;
    }
}

// Sums of plain terms are added without the tree: the answer must be the
// tree's to the bit (order of addition, zeros taking the unit, the sign of
// zero, units that do not meet), for lengths and for a unitless property.
TEST_F(CssValueComputeTest, SumsInCalcEqualTheTreesAnswer) {
    // Several sums change with the order of addition. In doubles 1e16 + 1 is 1e16 again, so from
    // left to right calc(1e16px + 1px - 1e16px) is 0, while cancelling the large terms first would
    // give 1. Other rows hold products, parentheses or a missing term, which are not plain sums.
    const char* const sums[] = {
        "calc(10px)", "calc(0.1px + 0.2px + 0.3px)", "calc(1e16px + 1px - 1e16px)", "calc(1px - 2px + 4px - 8px)",
        "calc(10px - 0)", "calc(0 - 10px)", "calc(-0px + -0px)", "calc(-0px - 0px)", "calc(0 + 0)",
        "calc(1px + 2%)", "calc(2 + 3)", "calc(2 + 1px)", "calc(1px + 2px * 3)", "calc((1px + 2px))",
        "calc(1px + )", "calc(1px + 2px + 3px + 4px + 5px + 6px + 7px + 8px + 9px + 0.1px)",
    };
    for (const char* property : {"width", "opacity"}) {
        const Types::CssInitialValue& descriptor = DescriptorOf(property);
        for (const char* sum : sums) {
            CParsedRule rule(std::string(property) + ": " + sum);
            // Declared outside the try block because both computations below work on it; it is
            // filled only when the parser accepted the sum for this property.
            List declared;
            try {
                declared = rule.Declared(property);
            } catch (const std::runtime_error&) {
                continue;  // not a value of the property
            }
            Value value(PropertyId(property));
            value.m_computed = declared;
            // ComputeCalc may take the short way for plain sums, whereas EvaluateMathList builds
            // the tree from the same list and serves as the reference.
            CCssEngine::ComputeCalc(value, descriptor);
            const auto tree = CCssEngine::EvaluateMathList(declared, descriptor);
            // The tree counts as resolved only when it has come down to a single numeric leaf. It
            // may also be null, which is why the loop moves on before reading its value when this
            // is false.
            const bool resolved = tree && tree->m_children.empty() && tree->m_value.IsNumeric();
            // Even a sum that does not resolve must leave exactly one component, here one that is
            // not numeric.
            ASSERT_EQ(value.m_computed.size(), 1u) << sum;
            const Types::CssComponentValue& got = value.m_computed[0];
            EXPECT_EQ(got.IsNumeric(), resolved) << property << " " << sum;
            if (!resolved)
                continue;
            EXPECT_EQ(got.m_payload, tree->m_value.m_payload) << property << " " << sum;
            EXPECT_EQ(got.m_unit, tree->m_value.m_unit) << property << " " << sum;
        }
    }
}

// The second argument holds nested parentheses, which must stay in one piece. It comes to (2 + 3)
// * 2 = 10px, the largest of 1px, 10px and 4px. Each argument list carries the word for a new
// cascade, not that of the declaration it was cut from.
TEST_F(CssValueComputeTest, MathArgumentsSplitAtTopLevelCommas) {
    CParsedRule rule("width: max(1px, calc((2px + 3px) * 2), 4px)");
    const List& declared = rule.Declared("width");
    const std::vector<List> arguments = CCssEngine::SplitArguments(declared);
    ASSERT_EQ(arguments.size(), 3u);
    for (const List& argument : arguments)
        EXPECT_EQ(argument.m_cascade, Types::kCssNewCascadeWord);
    Value value(PropertyId("width"));
    // The computed list is filled directly, without a winner, so that ComputeMax alone is at work
    // and no other step of ComputeValue.
    value.m_computed = declared;
    CCssEngine::ComputeMax(value, DescriptorOf("width"));
    EXPECT_EQ(Text(value.m_computed), "10.0px");
    EXPECT_TRUE(CCssEngine::SplitArguments(List()).empty());
    // clamp() of two arguments stays as it is.
    CParsedRule three("width: clamp(1px, 2px, 3px)");
    value.m_computed = three.Declared("width");
    // The marker, then 1px , 2px , 3px.
    ASSERT_EQ(value.m_computed.size(), 6u);
    // Cutting the six components to four leaves the marker, 1px, a comma and 2px, a clamp() with
    // its upper bound gone. ComputeClamp must return without touching it: it has no third argument
    // to read.
    value.m_computed.m_values.resize(4);
    CCssEngine::ComputeClamp(value, DescriptorOf("width"));
    ASSERT_EQ(value.m_computed.size(), 4u);
    EXPECT_EQ(value.m_computed[0].m_type, Types::kCssFunction);
    EXPECT_EQ(CCssEngine::SplitArguments(value.m_computed).size(), 2u);
    // An empty list has no tree at all, so callers must test the result for null before they use
    // it.
    EXPECT_EQ(CCssEngine::EvaluateMathList(List(), DescriptorOf("width")), nullptr);
}

// ---- Shorthands and the re-parse -----------------------------------------------------------------

TEST_F(CssValueComputeTest, ShorthandWithReferencesFillsItsLonghandsAfterSubstitution) {
    CParsedRule rule("--m: 1px 2px; margin: var(--m)");
    Types::CssComputedStyle style;
    style.m_customProperties = &rule.m_customs;
    using Surround = Types::CssComputedStyle::SurroundGroup;
    // The sides are marked as waiting by hand, since no cascade runs in this test.
    // ComputeShorthandWithVars then fills their specified values, not the computed ones: a side
    // still has to go through ComputeValue afterwards, as the next test does.
    for (std::size_t side : {Surround::kMarginLeft, Surround::kMarginRight, Surround::kMarginTop,
                             Surround::kMarginBottom}) {
        (*style.m_surround)[side].m_specified.m_values.emplace_back();
        (*style.m_surround)[side].m_specified[0].m_type = Types::kCssPending;
    }
    Value margin(PropertyId("margin"));
    margin.m_specified = rule.Declared("margin");
    Value parentMargin(PropertyId("margin"));
    CCssEngine::ComputeShorthandWithVars(style, margin, parentMargin, DescriptorOf("margin"));
    // Two values set opposite sides in pairs: 1px goes to top and bottom, 2px to right and left.
    EXPECT_EQ(Text((*style.m_surround)[Surround::kMarginTop].m_specified), "1.0px");
    EXPECT_EQ(Text((*style.m_surround)[Surround::kMarginRight].m_specified), "2.0px");
    EXPECT_EQ(Text((*style.m_surround)[Surround::kMarginBottom].m_specified), "1.0px");
    EXPECT_EQ(Text((*style.m_surround)[Surround::kMarginLeft].m_specified), "2.0px");
}

TEST_F(CssValueComputeTest, LonghandLeftWaitingByAnInvalidShorthandFallsBack) {
    CParsedRule rule("margin: var(--none)");
    Types::CssComputedStyle style;
    style.m_customProperties = &rule.m_customs;
    using Surround = Types::CssComputedStyle::SurroundGroup;
    // Kept as a reference into the style, because the shorthand step and the ComputeValue call
    // after it must both work on the same longhand.
    Types::CssPropertyValue& left = (*style.m_surround)[Surround::kMarginLeft];
    left.m_specified.m_values.emplace_back();
    left.m_specified[0].m_type = Types::kCssPending;
    Value margin(PropertyId("margin"));
    margin.m_specified = rule.Declared("margin");
    Value parentMargin(PropertyId("margin"));
    // The shorthand has to run before the longhand is computed. Its reference names no custom
    // property, so it has nothing to hand to margin-left, and ComputeValue must then turn what is
    // left there into the initial value.
    CCssEngine::ComputeShorthandWithVars(style, margin, parentMargin, DescriptorOf("margin"));
    Value parentLeft(PropertyId("margin-left"));
    m_valueContext.m_customProperties = &rule.m_customs;
    CCssEngine::ComputeValue(left, m_context, m_child, parentLeft, DescriptorOf("margin-left"), m_valueContext);
    EXPECT_EQ(Text(left.m_computed), Text(DescriptorOf("margin-left").m_initial));
}

TEST_F(CssValueComputeTest, ReparseGivesTheParsedValueOrInvalidWithTheInputsWords) {
    CParsedRule rule("--a: 1px solid; --b: solid 1px 1px 1px 1px; --c: ; --d: 3px");
    // Returns a copy, so the cascade and parser words set below do not reach the rule's own custom
    // property.
    const auto tokens = [&](const char* name) { return rule.m_customs.m_values.at(CCssPooledString(name))->m_specified; };
    List input = tokens("--a");
    // Easily recognised words for the input: the result must carry these, not words made up while
    // the tokens were parsed again.
    input.m_cascade = 0x0400000000000042ULL;
    input.m_parser = 77;
    List out;
    CCssEngine::ReparseValue(out, input, DescriptorOf("border"), nullptr);
    EXPECT_EQ(Text(out), "1.0px solid");
    EXPECT_EQ(out.m_cascade, 0x0400000000000042ULL);
    EXPECT_EQ(out.m_parser, 77u);
    // The memo answers the same tokens again, with the new input's words.
    input.m_parser = 78;
    // Only the parser word has changed. An answer that brought its stored words along would still
    // say 77.
    CCssEngine::ReparseValue(out, input, DescriptorOf("border"), nullptr);
    EXPECT_EQ(Text(out), "1.0px solid");
    EXPECT_EQ(out.m_parser, 78u);
    // The same tokens are another property's invalid value.
    CCssEngine::ReparseValue(out, input, DescriptorOf("width"), nullptr);
    EXPECT_EQ(Text(out), "<invalid>");
    CCssEngine::ReparseValue(out, tokens("--d"), DescriptorOf("width"), nullptr);
    EXPECT_EQ(Text(out), "3.0px");
    // An empty list is invalid, not an empty value.
    CCssEngine::ReparseValue(out, List(), DescriptorOf("width"), nullptr);
    EXPECT_EQ(Text(out), "<invalid>");
    // A ";" and what follows would be a second declaration.
    List twoDeclarations = tokens("--d");
    // Together with the tokens of --d on both sides this spells "3px; width: 3px". Each half is a
    // good width by itself, so a parse that looked at only one of the declarations would wrongly
    // accept it.
    for (const auto& [code, text] : std::vector<std::pair<int, const char*>>{{';', ";"}, {258, "width"}, {':', ":"}}) {
        CssToken token;
        token.Set(code, text);
        twoDeclarations.m_values.emplace_back(token);
    }
    for (const auto& component : tokens("--d").m_values)
        twoDeclarations.m_values.push_back(component);
    CCssEngine::ReparseValue(out, twoDeclarations, DescriptorOf("width"), nullptr);
    EXPECT_EQ(Text(out), "<invalid>");
}

// ---- Every property ------------------------------------------------------------------------------

TEST_F(CssValueComputeTest, EveryPropertyTakesEveryValueThroughReparseAndComputation) {
    // The values mix CSS-wide keywords, references, nested math, colours, strings, functions and
    // an empty text. Most do not suit most properties, and that is intended: the loops check that
    // any pairing ends in a usable value, not which value it is.
    const char* const values[] = {"var(--c, red)", "initial", "inherit", "revert", "unset", "1px 2px",
                                  "calc(10px + 2em)", "min(10px, 20%)", "clamp(1px, 2px)", "calc((1px + 2px) * 3)",
                                  "#abc", "2rem", "50%", "1.5", "solid 1px rgba(1,2,3,.5)", "url(a.png)",
                                  "attr(title)", "\"x\" counter(a)", "max(1px, min(2px, 3px))", ""};
    for (const char* text : values) {
        CParsedRule rule(std::string("--a: ") + text + "; --b: var(--a) var(--a); width: var(--b)");
        const auto found = rule.m_customs.m_values.find(CCssPooledString("--a"));
        // The parser may give no entry for --a, so a missing one counts as an empty token list.
        const List tokens = found == rule.m_customs.m_values.end() ? List() : found->second->m_specified;
        m_valueContext.m_customProperties = &rule.m_customs;
        for (std::int32_t id = 1; id < static_cast<std::int32_t>(CssPropertySlots::kPropertyIds); ++id) {
            const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
            // Ids without a slot have no descriptor and cannot be computed.
            if (slot.group < 0)
                continue;
            const Types::CssInitialValue& descriptor = CssPropertySlots::Descriptor(slot);
            Value parent(id);
            // The parent gets the initial value as its computed one, so that inherit and the
            // inherited properties find something to take.
            parent.m_computed = descriptor.m_initial;
            List reparsed;
            CCssEngine::ReparseValue(reparsed, tokens, descriptor, nullptr);
            // Every property is computed from two winners: the tokens already parsed for it, which
            // may be the invalid marker, and the unsubstituted var(--b) of width, which has to be
            // substituted and parsed during computation.
            const List* const declaredLists[] = {&reparsed, &rule.Declared("width")};
            for (const List* declared : declaredLists) {
                Value value(id);
                value.m_winner.m_value = declared;
                CCssEngine::SetSpecifiedValue(value, parent, descriptor);
                CCssEngine::ComputeValue(value, m_context, m_child, parent, descriptor, m_valueContext);
                // Invalid values never survive computation.
                ASSERT_FALSE(!value.m_computed.empty() && value.m_computed[0].m_type == Types::kCssInvalid)
                    << text << " id " << id;
                // The second winner sets the bound: --b holds the tokens of --a twice, with one
                // blank before them and one between, and the blanks on either side of the
                // reference make four more tokens in all. A longer result would mean that
                // something was expanded twice.
                ASSERT_LE(value.m_computed.size(), 2 * tokens.size() + 4) << text << " id " << id;
            }
        }
    }
}

}  // namespace
