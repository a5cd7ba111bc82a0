// The value actions and the component lists they fill, driven in the order
// the grammar's reductions run them, against the real tables, a validator
// with the W3cCss rules enabled and its tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "CssCheckSupport.h"
#include "CssParse/CssComponentLists.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CssParse/CssTables.h"
#include "TestHost.h"

namespace {

using namespace csstest;
using Value = CCssEngineTypes::CssComponentValue;
using List = CCssEngineTypes::CssComponentList;

std::string Attr(xmlNodePtr node, const char* name) {
    xmlChar* value = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

bool HasAttr(xmlNodePtr node, const char* name) {
    return node && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

// The element's own text, without that of its child elements.
std::string OwnText(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_TEXT_NODE && child->content)
            text += reinterpret_cast<const char*>(child->content);
    return text;
}

// "name=text" of each child element.
std::vector<std::string> ChildElements(xmlNodePtr node) {
    std::vector<std::string> out;
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        xmlChar* content = xmlNodeGetContent(child);
        out.push_back(std::string(reinterpret_cast<const char*>(child->name)) + "=" +
                      (content ? reinterpret_cast<const char*>(content) : ""));
        xmlFree(content);
    }
    return out;
}

std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// A short, readable form of a list: "fn12{...}", "kw5:auto", "dim44:1", "op7",
// "num:2", "pct:50", "col:ff0000ff" (r g b a), "var:--a{}", "str:x", "url:…",
// "attr18:title", "bad".
std::string Describe(const List& list);

std::string DescribeValue(const Value& value) {
    char buffer[64];
    std::string out;
    switch (value.m_type) {
    case CCssEngineTypes::kCssInvalid:
        out = "bad";
        break;
    case CCssEngineTypes::kCssKeyword:
        out = "kw" + std::to_string(value.GetId()) + ":" + value.GetText();
        break;
    case CCssEngineTypes::kCssString:
        out = "str:" + std::string(value.m_text.View());
        break;
    case CCssEngineTypes::kCssUrl:
        out = "url:" + std::string(value.m_text.View());
        break;
    case CCssEngineTypes::kCssDimension:
        std::snprintf(buffer, sizeof buffer, "dim%d:%g", value.m_unit, value.GetNumber());
        out = buffer;
        break;
    case CCssEngineTypes::kCssPercentage:
        std::snprintf(buffer, sizeof buffer, "pct%d:%g", value.m_unit, value.GetNumber());
        out = buffer;
        break;
    case CCssEngineTypes::kCssNumber:
        std::snprintf(buffer, sizeof buffer, "num%d:%g", value.m_unit, value.GetNumber());
        out = buffer;
        break;
    case CCssEngineTypes::kCssColor: {
        const std::uint32_t c = value.GetColor();
        std::snprintf(buffer, sizeof buffer, "col:%02x%02x%02x%02x", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF,
                      c >> 24);
        out = buffer;
        break;
    }
    case CCssEngineTypes::kCssFunctionText:
        out = "var:" + std::string(value.m_text.View());
        break;
    case CCssEngineTypes::kCssOperator:
        out = "op" + std::to_string(value.GetId());
        break;
    case CCssEngineTypes::kCssFunction:
        out = "fn" + std::to_string(value.GetId());
        break;
    default:
        out = "attr" + std::to_string(value.m_type) + "/" + std::to_string(value.m_unit) + ":" +
              std::string(value.m_text.View());
        break;
    }
    if (value.m_children)
        out += "{" + Describe(*value.m_children) + "}";
    return out;
}

std::string Describe(const List& list) {
    std::string out;
    for (const Value& value : list.m_values)
        out += (out.empty() ? "" : " ") + DescribeValue(value);
    return out;
}

// One declaration value: the property set and its element open as the
// declaration actions leave them; the tokens then go to the actions in the
// grammar's order (operators, the function starts and ends, math functions'
// parentheses, var() and attr() read as their productions read them).
struct CValue {
    CValidatorWithDoc doc;
    CCssScanner scanner{"", nullptr};
    CCssEngine engine;
    CCssParserDriver driver{scanner, &doc.validator};
    xmlNodePtr element = nullptr;
    std::uint32_t column = 1;

    explicit CValue(const std::string& property, std::uint8_t origin = 4) {
        engine.SetOrigin(origin);
        driver.m_engine = &engine;
        driver.m_propertyToken = driver.Intern(First(property));
        element = doc.validator.NewElement(L"qvx-decl", 1, 1, 0, 0).GetNode();
    }

    CssPosition Pos() { return CssPosition{1, column++}; }

    const CssToken* Tok(const CssToken& token) { return driver.Intern(token); }

    void Run(const std::string& text) {
        const std::vector<CssToken> tokens = Scan(text);
        RunTokens(tokens, 0, tokens.size());
    }

    void RunTokens(const std::vector<CssToken>& tokens, std::size_t from, std::size_t to) {
        std::vector<int> open;  // 'g' generic function, 'm' math function, '(' math parentheses
        for (std::size_t i = from; i < to; ++i) {
            const CssToken* token = Tok(tokens[i]);
            const bool inMath = !open.empty() && open.back() != 'g';
            switch (token->id) {
            case CssTokenCode::IDENT:
            case CssTokenCode::HACK_IDENT:
                driver.ParseIdentValue(Pos(), token);
                break;
            case CssTokenCode::STRING:
                driver.ParseStringValue(Pos(), token);
                break;
            case CssTokenCode::URI:
                driver.ParseUrlValue(Pos(), token);
                break;
            case CssTokenCode::HASH:
                driver.ParseHexColorValue(Pos(), token);
                break;
            case CssTokenCode::NUMBER:
                if (i + 2 < to && tokens[i + 1].id == '/' && tokens[i + 2].id == CssTokenCode::NUMBER &&
                    !inMath) {
                    driver.ParseRatioValue(token, Tok(tokens[i + 2]));
                    i += 2;
                } else {
                    driver.ParseNumberValue(Pos(), token);
                }
                break;
            case CssTokenCode::PERCENTAGE:
                driver.ParsePercentageValue(Pos(), token);
                break;
            case CssTokenCode::DIMENSION:
                driver.ParseDimensionValue(Pos(), token);
                break;
            case '+':
                driver.AddOperator(1);
                break;
            case '-':
                driver.AddOperator(2);
                break;
            case '*':
                driver.AddOperator(3);
                break;
            case '/':
                driver.AddOperator(4);
                break;
            case ',':
                driver.AddOperator(7);
                break;
            case '(':
                open.push_back('(');
                driver.AddOperator(5);
                break;
            case ')':
                if (open.empty())
                    break;
                if (open.back() == 'g') {
                    driver.EndFunctionValue(Pos(), nullptr);
                    driver.RestoreComponentList();
                } else if (open.back() == '(') {
                    driver.AddOperator(6);
                }
                open.pop_back();
                break;
            case CssTokenCode::FUNCTION:
                driver.BeginFunctionValue(Pos(), token);
                driver.EnterFunctionArguments();
                open.push_back('g');
                break;
            case CssTokenCode::CALC_FUNC:
            case CssTokenCode::MIN_FUNC:
            case CssTokenCode::MAX_FUNC:
            case CssTokenCode::CLAMP_FUNC:
                driver.BeginFunctionValue(Pos(), token);
                open.push_back('m');
                break;
            case CssTokenCode::VAR_FUNC: {
                // var( IDENT ) or var( IDENT , fallback ): the fallback's terms run first.
                const CssToken* name = Tok(tokens[i + 1]);
                std::size_t end = i + 2;
                int depth = 0;
                while (end < to && !(depth == 0 && tokens[end].id == ')')) {
                    depth += tokens[end].id == '(' || CCssScanner::IsFunctionToken(tokens[end].id);
                    depth -= tokens[end].id == ')';
                    ++end;
                }
                const bool fallback = tokens[i + 2].id == ',';
                if (fallback)
                    RunTokens(tokens, i + 3, end);
                driver.ParseVarReference(name, fallback);
                i = end;
                break;
            }
            case CssTokenCode::ATTR_FUNC: {
                const CssToken* name = Tok(tokens[i + 1]);
                const CssToken* type = tokens[i + 2].id == CssTokenCode::IDENT ? Tok(tokens[i + 2]) : nullptr;
                driver.ParseAttrFunction(Pos(), name, type);
                i += type ? 3 : 2;
                break;
            }
            case CssTokenCode::QVX_ATTR_FUNC:
                driver.ParseInternalAttrFunction(Pos(), Tok(tokens[i + 1]), Tok(tokens[i + 2]));
                i += 3;
                break;
            default:
                ADD_FAILURE() << "token " << token->id << " " << token->text;
                break;
            }
        }
    }

    std::string List() const { return Describe(driver.m_componentList); }
    // The declaration element's own text, once the validator has written it.
    std::string Text() {
        doc.validator.FlushText();
        return OwnText(element);
    }
    std::set<std::string> RuleIds() const {
        std::set<std::string> ids;
        for (const auto& [id, view] : Issues(doc.validator))
            ids.insert(id);
        return ids;
    }
};

class CssValueActionsTest : public ::testing::Test {
protected:
    void SetUp() override { EnableCssRules(); }
};

// ---- Identifiers, strings and URLs ---------------------------------------------------------

TEST_F(CssValueActionsTest, IdentifiersBecomeColoursKeywordsOrWords) {
    {
        CValue v("color");
        v.Run("RED");
        EXPECT_EQ(v.List(), "col:ff0000ff");
        EXPECT_EQ(Attr(v.element, "rgb"), "rgb(255,0,0)");
        EXPECT_EQ(v.driver.m_colors.GetTextColor(), Rgba(255, 0, 0, 255));
        EXPECT_EQ(ChildElements(v.element), std::vector<std::string>{"qvx-ident=RED"});
        EXPECT_EQ(v.driver.m_valueCount, 1);
    }
    const struct {
        const char* property;
        const char* value;
        const char* list;
    } cases[] = {
        {"margin", "AUTO", "kw5:auto"},
        {"font-family", "Foo", "kw0:Foo"},
        // A colour name wins over the system-font keyword.
        {"font", "menu", "col:f0f0f0ff"},
        {"background-color", "Blue", "col:0000ffff"},
    };
    for (const auto& c : cases) {
        CValue v(c.property);
        v.Run(c.value);
        EXPECT_EQ(v.List(), c.list) << c.property << ": " << c.value;
    }
    CValue background("background");
    background.Run("white");
    EXPECT_EQ(background.driver.m_colors.GetBackgroundColor(), Rgba(255, 255, 255, 255));
    EXPECT_FALSE(background.driver.m_colors.HasTextColor());
}

TEST_F(CssValueActionsTest, AValueThatFailsItsCheckLeavesOneInvalidComponentAndLaterTermsFollowIt) {
    CValue v("float");
    v.Run("middle left");
    EXPECT_EQ(v.List(), "bad kw21:left");
    EXPECT_EQ(v.RuleIds(), std::set<std::string>{"W3cCssBadPropertyValue"});
    EXPECT_EQ(v.driver.m_valueCount, 2);
}

// A hack passes its check but leaves the value reset: the term follows the
// invalid component, and the hack is reported without counting as an error.
TEST_F(CssValueActionsTest, AHackTermFollowsTheInvalidComponent) {
    CValue v("color");
    v.Run("blue red\\9");
    EXPECT_EQ(v.List(), "bad kw0:red\t");  // the escape resolved
    EXPECT_EQ(v.RuleIds(), std::set<std::string>{"W3cCssHack"});
    EXPECT_EQ(v.driver.m_errorCount, 0);
}

TEST_F(CssValueActionsTest, StringsAndUrlsKeepTheirTextAndAreDescribed) {
    CValue v("font-family");
    v.Run("'A\\42 c'");
    EXPECT_EQ(v.List(), "str:ABc");
    EXPECT_EQ(ChildElements(v.element), std::vector<std::string>{"qvx-string=ABc"});

    CValue u("background-image");
    u.Run("url(http://example.org/a/../b.png)");
    EXPECT_EQ(u.List(), "url:http://example.org/b.png");
    EXPECT_EQ(ChildElements(u.element), std::vector<std::string>{"qvx-url=http://example.org/a/../b.png"});

    // Without a page a relative address cannot be resolved: it stays as written.
    CValue r("background-image");
    r.Run("url(a.png)");
    EXPECT_EQ(r.List(), "url:a.png");
}

TEST_F(CssValueActionsTest, UrlsResolveAgainstThePage) {
    CLink start(nullptr, "http://h.test/", kLinkHyperlink);
    auto site = std::make_unique<CSite>(start);
    g_theWeb.SetStartSite(site.get());
    CLink pageLink(nullptr, "http://h.test/d/p.html", kLinkHyperlink);
    auto page = std::make_unique<CPage>(site.get(), pageLink);
    {
        CValue v("background-image");
        v.driver.m_page = page.get();
        v.Run("url(../img/a.png) url('b c.png')");
        EXPECT_EQ(v.List(), "url:http://h.test/img/a.png url:http://h.test/d/b%20c.png");
        EXPECT_EQ(ChildElements(v.element),
                  (std::vector<std::string>{"qvx-url=../img/a.png", "qvx-url=b c.png"}));
    }
    page.reset();
    g_theWeb.Clear();
    site.reset();
}

// ---- Hex colours ---------------------------------------------------------------------------------

TEST_F(CssValueActionsTest, HexColours) {
    const struct {
        const char* value;
        const char* list;
        bool bad;
        const char* rgb;  // the attribute, "" when none
    } cases[] = {
        {"#abc", "col:aabbccff", false, "rgb(170,187,204)"},
        {"#abcd", "col:aabbccdd", false, "rgb(170,187,204)"},
        {"#aabbcc80", "col:aabbcc80", false, "rgb(170,187,204)"},
        {"#A0B0C0", "col:a0b0c0ff", false, "rgb(160,176,192)"},
        {"#ab", "bad", true, ""},
        {"#abcde", "bad", true, ""},
        // The digits before the bad one still give the recorded colour.
        {"#12g", "bad", true, "rgb(0,17,34)"},
        {"#-12", "bad", true, "rgb(0,0,0)"},
        {"#0x1", "bad", true, "rgb(0,0,0)"},
        // Alpha 0 records nothing.
        {"#00000000", "col:00000000", false, ""},
    };
    for (const auto& c : cases) {
        CValue v("color");
        v.Run(c.value);
        EXPECT_EQ(v.List(), c.list) << c.value;
        EXPECT_EQ(v.RuleIds().count("W3cCssBadColor"), c.bad ? 1u : 0u) << c.value;
        EXPECT_EQ(v.driver.m_errorCount, c.bad ? 1 : 0) << c.value;
        EXPECT_EQ(Attr(v.element, "rgb"), c.rgb) << c.value;
        EXPECT_EQ(v.Text(), c.value);
    }
    CValue v("color");
    v.Run("#12g");
    EXPECT_EQ(v.driver.m_colors.GetTextColor(), Rgba(0, 0x11, 0x22, 255));
}

TEST_F(CssValueActionsTest, ColoursOfOtherPropertiesLeaveTheAccumulatorAlone) {
    const struct {
        const char* value;
        const char* rgb;
    } cases[] = {{"#00000000", ""}, {"red", ""}, {"#f00", "rgb(255,0,0)"}};
    for (const auto& c : cases) {
        CValue v("border-color");
        v.Run(c.value);
        EXPECT_EQ(Attr(v.element, "rgb"), c.rgb) << c.value;
        EXPECT_FALSE(HasAttr(v.element, "rgb") && !*c.rgb) << c.value;
        EXPECT_FALSE(v.driver.m_colors.HasTextColor()) << c.value;
        EXPECT_FALSE(v.driver.m_colors.HasBackgroundColor()) << c.value;
    }
}

// ---- Numbers ------------------------------------------------------------------------------------

TEST_F(CssValueActionsTest, NumericTermsAppendTheirTextAndKeepTheLastNumber) {
    CValue v("margin");
    v.Run("1px 2px");
    EXPECT_EQ(v.Text(), "1px2px");
    EXPECT_EQ(Attr(v.element, "value"), "2.000000");
    EXPECT_EQ(Attr(v.element, "units"), "px");
    EXPECT_FALSE(HasAttr(v.element, "point-size"));
    EXPECT_EQ(v.List(), "dim44:1 dim44:2");
    EXPECT_EQ(v.driver.m_valueCount, 2);

    CValue n("z-index");
    n.Run("3");
    EXPECT_EQ(n.List(), "num68:3");
    EXPECT_EQ(Attr(n.element, "value"), "3.000000");

    CValue p("width");
    p.Run("50%");
    EXPECT_EQ(p.List(), "pct67:50");
    EXPECT_EQ(Attr(p.element, "units"), "%");
}

TEST_F(CssValueActionsTest, FontSizesGetTheirPointSize) {
    const struct {
        const char* property;
        const char* value;
        const char* points;
    } cases[] = {
        {"font-size", "150%", "18.000000"}, {"font-size", "2em", "24.000000"}, {"font-size", "12px", "9.000000"},
        {"font-size", "1Q", "0.000000"},    {"font", "1in", "72.000000"},
    };
    for (const auto& c : cases) {
        CValue v(c.property);
        v.Run(c.value);
        EXPECT_EQ(Attr(v.element, "point-size"), c.points) << c.value;
    }
    CValue v("font-size");
    v.Run("150%");
    EXPECT_EQ(Attr(v.element, "value"), "150.000000");
    EXPECT_EQ(Attr(v.element, "units"), "%");
}

TEST_F(CssValueActionsTest, AnUnknownUnitIsReportedAndMakesTheValueInvalid) {
    CValue v("width");
    v.Run("10qq");
    EXPECT_EQ(v.List(), "bad");
    EXPECT_EQ(v.RuleIds(), std::set<std::string>{"W3cCssUnknownUnit"});
    // Outside a declaration nothing checks it: the unit alone decides.
    CValue media("width");
    media.driver.m_propertyToken = nullptr;
    media.Run("10qq 1px");
    EXPECT_EQ(media.List(), "bad dim44:1");
}

TEST_F(CssValueActionsTest, RatiosDivideAsIeeeDoubles) {
    const struct {
        const char* value;
        double number;  // NaN: a NaN number; -1: the value is reset
    } cases[] = {
        {"16/9", 16.0 / 9},
        {"16/9.0", -1},
        {"16/0", std::numeric_limits<double>::infinity()},
        {"0/0", std::numeric_limits<double>::quiet_NaN()},
    };
    for (const auto& c : cases) {
        CValue v("aspect-ratio");
        v.driver.m_propertyToken = nullptr;
        v.Run(c.value);
        ASSERT_EQ(v.driver.m_componentList.size(), 1u) << c.value;
        const Value& value = v.driver.m_componentList[0];
        if (c.number == -1) {
            EXPECT_EQ(value.m_type, CCssEngineTypes::kCssInvalid) << c.value;
            continue;
        }
        EXPECT_EQ(value.m_type, CCssEngineTypes::kCssNumber) << c.value;
        EXPECT_EQ(value.m_unit, 68) << c.value;
        if (std::isnan(c.number))
            EXPECT_TRUE(std::isnan(value.GetNumber())) << c.value;
        else
            EXPECT_EQ(value.GetNumber(), c.number) << c.value;
        EXPECT_EQ(v.driver.m_valueCount, 0) << c.value;
    }
}

// ---- Functions ----------------------------------------------------------------------------------

TEST_F(CssValueActionsTest, MathFunctionsAreFlatAndGenericOnesHoldTheirArguments) {
    const struct {
        const char* property;
        const char* value;
        const char* list;
    } cases[] = {
        {"width", "calc(1px + 2px)", "fn1 dim44:1 op1 dim44:2"},
        {"width", "clamp(1px, 2px, 3px)", "fn4 dim44:1 op7 dim44:2 op7 dim44:3"},
        {"width", "calc((1px + 2px) * 3)", "fn1 op5 dim44:1 op1 dim44:2 op6 op3 num68:3"},
        {"width", "min(1px, 2%)", "fn2 dim44:1 op7 pct67:2"},
        {"transform", "rotate(45deg)", "fn10{dim47:45}"},
        {"transform", "rotate(45deg) scale(2)", "fn10{dim47:45} fn10{num68:2}"},
    };
    for (const auto& c : cases) {
        CValue v(c.property);
        v.Run(c.value);
        EXPECT_EQ(v.List(), c.list) << c.value;
        EXPECT_TRUE(v.RuleIds().empty()) << c.value;
        EXPECT_GT(v.driver.m_uncheckedValueCount, 0) << c.value;
    }
    CValue v("width");
    v.Run("calc(1px + 2px)");
    EXPECT_EQ(ChildElements(v.element), std::vector<std::string>{"qvx-function=calc("});
    EXPECT_EQ(v.Text(), "1px+2px");
}

TEST_F(CssValueActionsTest, AnUnknownOrVendorFunctionMakesTheValueInvalid) {
    CValue v("width");
    v.Run("nosuch(1px)");
    EXPECT_EQ(v.List(), "bad dim44:1");
    EXPECT_EQ(v.RuleIds(), std::set<std::string>{"W3cCssBadPropertyValue"});
    CValue w("width");
    w.Run("expression(1px)");
    EXPECT_EQ(w.RuleIds(), std::set<std::string>{"W3cCssVendorExtension"});
}

// The end of an inner function returns to the outer one's arguments, and the
// end counts, checks and describes nothing again.
TEST_F(CssValueActionsTest, NestedFunctionsNestTheirArgumentsOnce) {
    CValue v("filter");
    v.Run("drop-shadow(color-mix(in srgb, red, blue) 1px 2px)");
    EXPECT_EQ(v.List(), "fn12{fn13{kw0:in kw195:srgb op7 col:ff0000ff op7 col:0000ffff} dim44:1 dim44:2}");
    EXPECT_TRUE(v.RuleIds().empty());
    EXPECT_EQ(v.driver.m_valueCount, 8);
    EXPECT_EQ(v.Text(), ",,1px2px");
    EXPECT_TRUE(v.driver.m_functionFrames.empty());
    EXPECT_EQ(v.driver.m_currentList, &v.driver.m_componentList);

    CValue deep("transform");
    deep.Run("rotate(calc(1deg + rotate(2deg)) 3deg) scale(4)");
    EXPECT_EQ(deep.List(), "fn10{fn1 dim47:1 op1 fn10{dim47:2} dim47:3} fn10{num68:4}");
}

// A reset inside the arguments destroys them: the rest of the value goes
// behind the invalid component, and the next function starts clean.
TEST_F(CssValueActionsTest, AResetInsideNestedArgumentsLeavesNoDanglingList) {
    CValue v("width");
    v.Run("rotate(scale(1qq 2px) 3px) 4px");
    EXPECT_EQ(v.List(), "bad dim44:2 dim44:3 dim44:4");
    EXPECT_EQ(v.driver.m_currentList, &v.driver.m_componentList);

    CValue w("width");
    w.Run("rotate(scale(1px, nosuch(1px)) 2px) rotate(3px)");
    EXPECT_EQ(w.List(), "bad dim44:1 dim44:2 fn10{dim44:3}");
    EXPECT_TRUE(w.driver.m_functionFrames.empty());
}

// ---- var() and attr() --------------------------------------------------------------------------

TEST_F(CssValueActionsTest, VarReferencesKeepTheNameAndMarkAFallback) {
    CValue v("color");
    v.Run("var(--Main)");
    EXPECT_EQ(v.List(), "var:--Main");
    EXPECT_EQ(v.driver.m_uncheckedValueCount, 1);
    EXPECT_TRUE(ChildElements(v.element).empty());

    CValue f("width");
    f.Run("var(--a, 1px)");
    EXPECT_EQ(f.List(), "dim44:1 var:--a{}");
    ASSERT_EQ(f.driver.m_componentList.size(), 2u);
    EXPECT_NE(f.driver.m_componentList[1].m_children, nullptr);

    CValue bad("float");
    bad.Run("middle var(--a)");
    EXPECT_EQ(bad.List(), "bad");
}

TEST_F(CssValueActionsTest, AttrFunctions) {
    const struct {
        const char* value;
        std::uint8_t origin;
        const char* list;
        const char* element;  // the qvx-attr child, "" when none
    } cases[] = {
        {"-qvx-attr(\"bgcolor\" -qvx-legacy-color)", 1, "attr21/0:bgcolor", "qvx-attr=bgcolor"},
        {"-qvx-attr(\"Size\" -qvx-legacy-font-size)", 1, "attr22/0:Size", "qvx-attr=Size"},
        {"-qvx-attr(\"bgcolor\" -qvx-legacy-color)", 4, "bad", ""},
        {"-qvx-attr(\"bgcolor\" -QVX-legacy-color)", 1, "bad", "qvx-attr=bgcolor"},
        {"attr(Title)", 4, "attr18/0:title", "qvx-attr=title"},
        {"attr(x px)", 4, "attr20/44:x", "qvx-attr=x"},
        {"attr(x url)", 4, "attr19/0:x", "qvx-attr=x"},
        {"attr(x PX)", 4, "bad", "qvx-attr=x"},
    };
    for (const auto& c : cases) {
        CValue v("content", c.origin);
        v.Run(c.value);
        EXPECT_EQ(v.List(), c.list) << c.value;
        const std::vector<std::string> children = ChildElements(v.element);
        EXPECT_EQ(children.empty() ? "" : children[0], c.element) << c.value;
        EXPECT_TRUE(v.RuleIds().empty()) << c.value;
    }
}

// ---- Component lists ----------------------------------------------------------------------------

TEST(CssComponentListsTest, ResetAppendAndChildren) {
    List list;
    CssAppendDimension(list, 44, 2.5);
    CssAppendDimension(list, 0, 3);
    EXPECT_EQ(Describe(list), "dim44:2.5 bad");

    Value function = Value::Function(10);
    function.SetChildren(&list);
    CssResetToInvalid(list);
    EXPECT_EQ(Describe(list), "bad");
    EXPECT_TRUE(list[0].m_text.IsEmpty());
    list.m_values.push_back(function);
    EXPECT_EQ(Describe(list), "bad fn10{dim44:2.5 bad}");
    CssResetToInvalid(list);
    EXPECT_EQ(Describe(list), "bad");

    const List empty;
    function.SetChildren(&empty);
    ASSERT_NE(function.m_children, nullptr);
    EXPECT_TRUE(function.m_children->empty());
    function.SetChildren(nullptr);
    EXPECT_EQ(function.m_children, nullptr);
}

// ---- Through the grammar -----------------------------------------------------------------------

// The declarations the engine keeps: property id (85 for a name outside its
// table), the value list's length and the origin of its cascade word.
std::vector<std::string> Declarations(const std::string& text) {
    testhost::Reset();
    CCssEngine engine;
    engine.SetEnabled(true);
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, nullptr);
    ParseCssStyleSheet(driver);
    std::vector<std::string> out;
    for (const CCssEngineTypes::CssStyleSheet& sheet : engine.GetStyleSheets())
        for (const auto& rule : sheet.Read().m_rules)
            if (rule->m_type == 1)
                for (const auto& declaration :
                     static_cast<const CCssEngineTypes::CssStyleRule&>(*rule).m_declarations.m_declarations)
                    out.push_back(std::to_string(declaration.m_property) + " " +
                                  std::to_string(declaration.m_value.size()) + " " +
                                  std::to_string(CCssEngineTypes::CascadeOrigin(declaration.m_value.m_cascade)));
    return out;
}

// The nesting limit of the token fetch bounds the argument lists; parsing
// and destroying them takes no deep recursion.
TEST(CssValueGrammarTest, DeeplyNestedFunctionsEndCleanly) {
    for (const char* open : {"f(", "var(--a, ", "calc(", "rotate(g(1px) "}) {
        std::string sheet = "a{x: ";
        for (int i = 0; i < 10000; ++i)
            sheet += open;
        sheet += "1px";
        sheet += std::string(10000, ')');
        sheet += "} b{y: f(g(1px) 2px)}";
        CValidatorWithDoc doc;
        CCssScanner scanner(sheet, nullptr);
        CCssParserDriver driver(scanner, &doc.validator);
        ParseCssStyleSheet(driver);
        EXPECT_LE(driver.m_functionFrames.size(), static_cast<std::size_t>(kCssMaxNesting)) << open;
        EXPECT_GT(driver.m_errorCount, 0) << open;
    }
}

// Values cut and mixed at random, with resets, errors and unclosed functions
// among nested ones: every parse ends with its lists whole and its tree
// closed (run under AddressSanitizer, a dangling argument list shows here).
TEST(CssValueGrammarTest, MixedValuesKeepTheirListsWhole) {
    static const char* const kTerms[] = {
        "f(",  "rotate(", ")",      ")",       "1px",     "2qq",    ",",      "calc(",  "(",     "+",
        "var(--a,", "var(--b)", "nosuch(", "red",  "#12g",   "attr(x)", ";",      "}",      "a{x:",  "!important",
        "rgb(1,2,3)", "'s'", "url(a)", "expression(", "min(1px,", "{",  "-qvx-attr(\"c\" px)", "16/9", " ", "width:",
    };
    std::minstd_rand random(44);
    std::uniform_int_distribution<std::size_t> term(0, sizeof kTerms / sizeof kTerms[0] - 1);
    for (int round = 0; round < 400; ++round) {
        std::string sheet = "a{width:";
        for (int i = 0; i < 40; ++i)
            sheet += kTerms[term(random)];
        CValidatorWithDoc doc;
        const std::int32_t depth = doc.validator.GetOpenElementCount();
        {
            CCssScanner scanner(sheet, nullptr);
            CCssParserDriver driver(scanner, &doc.validator);
            ParseCssStyleSheet(driver);
            EXPECT_TRUE(driver.m_openBlocks.empty()) << sheet;
            // Read whole: the list the actions would append to next is a live one.
            volatile std::size_t read = Describe(*driver.m_currentList).size() + Describe(driver.m_componentList).size();
            (void)read;
        }
        EXPECT_EQ(doc.validator.GetOpenElementCount(), depth) << sheet;
    }
}

TEST(CssValueGrammarTest, ValuesReachTheEngine) {
    const struct {
        const char* sheet;
        std::vector<std::string> declarations;  // "property length origin"
    } cases[] = {
        // One component: the inner function's end returns to the outer arguments.
        {"a{filter: drop-shadow(color-mix(in srgb, red, blue) 1px 2px)}", {"85 1 4"}},
        {"a{width: calc(1px + 2px)}", {"82 4 4"}},
        {"a{width: clamp(1px, 2px, 3px)}", {"82 6 4"}},
        {"a{transform: rotate(45deg) scale(2)}", {"85 2 4"}},
        // The margin shorthand is followed by its four longhands.
        {"a{color: RED; margin: AUTO; font-family: Foo}",
         {"35 1 4", "48 1 4", "49 1 4", "50 1 4", "51 1 4", "52 1 4", "41 1 4"}},
        {"a{width: 10qq; color: #abcde; color: #12g; margin: 1px}",
         {"48 1 4", "49 1 4", "50 1 4", "51 1 4", "52 1 4"}},
        {"a{content: attr(Title); content: attr(x PX)}", {"36 1 4"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Declarations(c.sheet), c.declarations) << c.sheet;
}

}  // namespace
