// One component resolved as value computation resolves it: keywords, units,
// percentages, rem against the root, attr() forms read from a real page's
// DOM, url() recorded as links of the page, and the HTML legacy colour and
// font-size rules (the colours held to python3-webcolors' reading).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CssCascadeTestSupport.h"
#include "CssParse/CssTables.h"
#include "Html/HtmlValidator.h"

using namespace cascadetest;

namespace {

// The variable exists for its initialiser: the call sets up the private environment during static
// initialisation, ahead of the tests, and the comma operator drops its result and leaves true.
// Nothing reads the flag, hence maybe_unused.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-value-resolve-test", {}, testsupport::Resources::Shipped), true);

using Value = Types::CssComponentValue;
using List = Types::CssComponentList;

Value Px(double n) { return Value::Dimension(n, Types::kCssUnitPx); }
// Goes through the unit table by spelling, so a row can name a unit that resolution still has to
// convert, while Px takes the px constant directly.
Value Dim(double n, const char* unit) { return Value::Dimension(n, Types::LookupUnit(unit)); }
Value Pct(double n) { return Value::Percentage(n); }
Value Num(double n) { return Value::Number(n); }
// Carries both the table id and the spelling. Describe prints the spelling only, so a wrong id
// does not show in its text.
Value Kw(const char* name) { return Value::Keyword(CssLookupKeyword(name), name); }
// The kind decides how the attribute is read. The rows below use 18 for attr() as a string, 20 for
// attr() with a unit, 21 for a legacy colour, 22 for a legacy font size and 23 for the width of a
// text field.
Value Attr(int kind, const char* name, int unit = 0) {
    Value value(kind, name);
    // The unit is stored in eight bits, so the argument has to lie in 0 to 255; the rows pass 44,
    // which Describe prints as px.
    value.m_unit = static_cast<std::uint8_t>(unit);
    return value;
}
Value Url(const char* text) { return Value(Types::kCssUrl, text); }

// Takes the vector by value: a temporary is consumed, while a row's own vector, such as
// row.parent, is copied first and stays intact for later use.
List ListOf(std::vector<Value> values) {
    List list;
    list.m_values.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    return list;
}

// Seven significant digits hide floating-point noise and drop trailing zeros, so the table can
// hold short exact texts: 96/72 prints as 1.333333 and 40.50 as 40.5. The longest output, with
// sign and exponent, fits well within 32 bytes.
std::string Number(double n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", n);
    return text;
}

// What a resolved component is, in the terms of the table below.
std::string Describe(const Value& value) {
    switch (value.m_type) {
    case Types::kCssInvalid: return "invalid";
    case Types::kCssKeyword: return "keyword " + value.GetText();
    case Types::kCssString: return "string " + std::string(value.m_text.View());
    case Types::kCssUrl: return "url " + std::string(value.m_text.View());
    case Types::kCssNumber: return "number " + Number(value.GetNumber());
    case Types::kCssDimension: {
        // Only the units that the rows expect after conversion have a name here. A dimension left
        // in another unit prints with "?", so an em that was not converted fails its row instead
        // of passing as a plain number.
        const char* unit = value.m_unit == 44 ? "px" : value.m_unit == 47 ? "deg" : value.m_unit == 53 ? "s"
                         : value.m_unit == 57 ? "Hz" : value.m_unit == 63 ? "dppx" : "?";
        return Number(value.GetNumber()) + unit;
    }
    case Types::kCssColor:
    case Types::kCssComputedColor: {
        // Red sits in the lowest byte and alpha in the highest, so 0xFF030201 reads as
        // rgba(1,2,3,255). The value is unsigned, so the last shift leaves just the alpha byte.
        const std::uint32_t c = value.GetColor();
        return "rgba(" + std::to_string(c & 0xFF) + "," + std::to_string((c >> 8) & 0xFF) + "," +
               std::to_string((c >> 16) & 0xFF) + "," + std::to_string(c >> 24) + ")";
    }
    // Shows a component that came back unresolved by its raw type number and text. A percentage
    // left alone reads "kind 7 ", with the blank at the end because it has no text, and a missing
    // attribute reads "kind 21 bgcolor".
    default: return "kind " + std::to_string(value.m_type) + " " + std::string(value.m_text.View());
    }
}

// The page the attr() and url() rows read: one element per attribute text.
const char* const kBody =
    "<div id='d'><p id='p'>words</p></div>"
    "<div id='t' title='Attr'><title>Child</title></div>"
    "<div id='dot'>own text</div>"
    "<div id='c-abc' bgcolor='#abc'></div><div id='c-fff' bgcolor=' #FFF '></div>"
    "<div id='c-tr' bgcolor='transparent'></div><div id='c-zf' bgcolor='zebrafish'></div>"
    "<font id='s-p2' size='+2'></font><font id='s-m5' size='-5'></font><font id='s-e' size=''></font>"
    "<input id='in'><input id='in1' size='1'>"
    "<img id='img' width='40.5px' height='inf'>"
    "<div id='u1'></div><div id='u2'></div><x>found</x>";

// An aggregate filled by designated initialisers, which must follow the declaration order of the
// fields; moving a field here breaks the rows that name it. The defaults describe a 16px paragraph
// with no parent values, no root font size and a containing block of unknown height.
struct Row {
    const char* name;
    const char* property;
    Value component;
    std::string expected;
    // An id of the page, or an element name when no id matches, which is how "html" reaches the
    // root.
    const char* element = "p";
    double fontSize = 16;           // the element's computed font size; 0: none
    std::vector<Value> parent = {};  // the parent's computed list
    double rootFontSize = 0;        // the root's computed font size; 0: none
    std::int64_t containingWidth = 0;
    // The containing block is given a height of 600 in either case; this flag only says whether
    // that height may be used. With it, 50% gives 300px, and without it the result is auto.
    bool heightKnown = false;
    std::vector<Value> specified = {};  // the specified list; empty: the component alone
    const char* recordedType = nullptr;  // the expected type the url's link is recorded with
};

class CValueResolveTest : public CCascadeFixture {
protected:
    // The base set-up comes first, then the page is loaded, and only then can its DOM be wrapped,
    // since the wrapper is built from the loaded validator.
    void SetUp() override {
        CCascadeFixture::SetUp();
        m_owner = LoadBody(kBody);
        m_dom = Wrap(*m_owner);
    }

    // The component as computation resolves it on the row's element.
    Value Resolve(const Row& row, CHtmlValidator* validator, Context& context) {
        // Ids win over element names. A name used as the fallback has to exist in the page,
        // because the first match is taken without a check.
        Element* element = m_dom->ById(row.element);
        if (!element)
            element = m_dom->ByName(row.element).front();
        Element* root = m_dom->ByName("html").front();
        // A fresh root style for each call keeps one row's root font size from leaking into the
        // next. When the row gives none, the root has no computed font size and rem falls back to
        // the default, so 2rem is 32px rather than 20px under a 10px root.
        root->m_style = std::make_unique<Style>();
        if (row.rootFontSize > 0)
            Slot(*root->m_style, "font-size").m_computed = ListOf({Px(row.rootFontSize)});

        const std::int32_t id = PropertyId(row.property);
        const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
        const Types::CssInitialValue& descriptor = CssPropertySlots::Descriptor(slot);
        Types::CssPropertyValue value(id);
        // Resolution sees the whole declaration as well as the single component. This matters for
        // a percentage inside a function: with Function(1) in the list, the 50% stays a
        // percentage, where the same 50% standing alone against 801 becomes 400.5px.
        value.m_specified = row.specified.empty() ? ListOf({row.component}) : ListOf(row.specified);
        value.m_specified.m_parser = 0x0000000300000007ULL;
        Types::CssPropertyValue parent(id);
        // The relative font keywords and font-size percentages start from this list: larger on
        // 20px gives 24px, 150% of it gives 30px, and bolder on 300 gives 400.
        parent.m_computed = ListOf(row.parent);

        Types::CssPropertyValue fontSize(42);
        if (row.fontSize > 0)
            fontSize.m_computed = ListOf({Px(row.fontSize)});
        Types::CssPropertyValue color(35);
        // An unlikely colour on purpose: rgba(1,2,3,255) in a result can only have come from
        // currentcolor.
        color.m_computed = ListOf({Value::Color(Types::kCssComputedColor, 1, 2, 3, 255)});
        Types::CssBoxList block;
        block.GetFirstBox().m_width = row.containingWidth;
        block.GetFirstBox().m_height = 600;
        block.m_heightUnknown = row.heightKnown ? 0 : 1;

        // Holds plain pointers to the locals above, so they have to stay alive until
        // ResolveComponent returns.
        Types::CssValueContext valueContext;
        valueContext.m_fontSize = &fontSize;
        valueContext.m_color = &color;
        valueContext.m_containingBlock = &block;
        valueContext.m_validator = validator;
        // Has to precede the resolution, since a url's link is recorded under the current node and
        // RecordedTypes later looks below this very element. A null validator skips the step.
        if (validator)
            validator->SetCurrentNode(*element);
        // Resolution rewrites its last argument in place. Working on a copy leaves the row's
        // component unresolved, so the same row can be resolved again for another element.
        Value component = row.component;
        CCssEngine::ResolveComponent(value, context, *element, parent, descriptor, valueContext, component);
        return component;
    }

    // The expected types the url links were recorded with under the element.
    std::string RecordedTypes(const char* id) {
        // Reads the attribute from the direct children of the element, where the recorded links
        // are. The id goes into the XPath between apostrophes and so must not contain one.
        const CXmlNodeList nodes(m_owner->GetDocument(),
                                 Utf8ToWide(std::string("//*[@id='") + id + "']/*/@expected-mime-type"));
        std::string types;
        for (int i = 0; i < nodes.GetCount(); ++i)
            types += (types.empty() ? "" : " ") + html5test::Narrow(nodes.GetItem(i).GetContent());
        return types;
    }

    // Declared before m_dom so that it is destroyed after it: the wrapper is built on this
    // validator's document.
    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<cssselecttest::WrappedDom> m_dom;
};

// The attr() rows include traps in the page. Element t has both a title attribute and a title
// child, and the attribute must win. The names "//x" and "." would select the x element or the
// element's own text if they were taken as XPath, so those two must stay unresolved.
TEST_F(CValueResolveTest, ResolvesEachKindOfComponent) {
    // Some results need a derivation. Line-height cuts the 15.9px font size to 15 first, and 15
    // times 1.5 is 22.5. In "zebrafish" each non-hex letter counts as 0, giving 0eb0af000; its
    // thirds 0eb, 0af and 000 each lose a leading zero, leaving eb, af and 00, or 235, 175 and 0.
    // A missing bgcolor leaves the component as it was, whereas "transparent" is present but makes
    // it invalid.
    const std::vector<Row> rows = {
        // Keywords and numbers against the element's font size, truncated
        // where line-height says so.
        {.name = "line-height 1.5", .property = "line-height", .component = Num(1.5), .expected = "22.5px",
         .fontSize = 15.9},
        {.name = "line-height normal", .property = "line-height", .component = Kw("normal"), .expected = "17.799px",
         .fontSize = 15.9},
        {.name = "font-size medium", .property = "font-size", .component = Kw("medium"), .expected = "16px"},
        {.name = "border width medium", .property = "border-top-width", .component = Kw("medium"),
         .expected = "3px"},
        {.name = "background-size cover", .property = "background-size", .component = Kw("cover"),
         .expected = "160px"},
        {.name = "background-size auto", .property = "background-size", .component = Kw("auto"),
         .expected = "16px"},
        {.name = "width auto stays", .property = "width", .component = Kw("auto"), .expected = "keyword auto"},
        {.name = "letter-spacing normal", .property = "letter-spacing", .component = Kw("normal"),
         .expected = "0px"},
        {.name = "currentcolor", .property = "border-top-color", .component = Kw("currentcolor"),
         .expected = "rgba(1,2,3,255)"},
        {.name = "larger", .property = "font-size", .component = Kw("larger"), .expected = "24px",
         .parent = {Px(20)}},
        {.name = "bolder under 300", .property = "font-weight", .component = Kw("bolder"), .expected = "number 400",
         .parent = {Num(300)}},
        {.name = "bolder under 400", .property = "font-weight", .component = Kw("bolder"), .expected = "number 700",
         .parent = {Num(400)}},
        {.name = "bolder under 950", .property = "font-weight", .component = Kw("bolder"), .expected = "number 950",
         .parent = {Num(950)}},
        {.name = "lighter under 50", .property = "font-weight", .component = Kw("lighter"), .expected = "number 50",
         .parent = {Num(50)}},
        {.name = "font-weight normal", .property = "font-weight", .component = Kw("normal"),
         .expected = "number 400"},
        // Units.
        {.name = "1in", .property = "width", .component = Dim(1, "in"), .expected = "96px"},
        {.name = "1pt", .property = "width", .component = Dim(1, "pt"), .expected = "1.333333px"},
        {.name = "2.54cm", .property = "width", .component = Dim(2.54, "cm"), .expected = "96px"},
        {.name = "1turn", .property = "width", .component = Dim(1, "turn"), .expected = "360deg"},
        {.name = "100grad", .property = "width", .component = Dim(100, "grad"), .expected = "90deg"},
        {.name = "500ms", .property = "transition-duration", .component = Dim(500, "ms"), .expected = "0.5s"},
        {.name = "1kHz", .property = "width", .component = Dim(1, "khz"), .expected = "1000Hz"},
        {.name = "96dpi", .property = "width", .component = Dim(96, "dpi"), .expected = "1dppx"},
        {.name = "2em", .property = "width", .component = Dim(2, "em"), .expected = "30px", .fontSize = 15},
        {.name = "10vw", .property = "width", .component = Dim(10, "vw"), .expected = "128px"},
        {.name = "10vmin", .property = "width", .component = Dim(10, "vmin"), .expected = "102.4px"},
        {.name = "bare number as length", .property = "width", .component = Num(7), .expected = "7px"},
        // rem against the root's computed font size; the root's own font
        // size against the default.
        {.name = "2rem under a 10px root", .property = "width", .component = Dim(2, "rem"), .expected = "20px",
         .rootFontSize = 10},
        {.name = "2rem under the default root", .property = "width", .component = Dim(2, "rem"),
         .expected = "32px"},
        {.name = "1.6rem under a 62.5% root", .property = "font-size", .component = Dim(1.6, "rem"),
         .expected = "16px", .rootFontSize = 10},
        {.name = "the root's own 2rem font size", .property = "font-size", .component = Dim(2, "rem"),
         .expected = "32px", .element = "html", .rootFontSize = 10},
        {.name = "the root's 2rem width", .property = "width", .component = Dim(2, "rem"), .expected = "20px",
         .element = "html", .fontSize = 10, .rootFontSize = 10},
        // Percentages against their bases.
        {.name = "width 50% of 801", .property = "width", .component = Pct(50), .expected = "400.5px",
         .containingWidth = 801},
        {.name = "height 50% unknown", .property = "height", .component = Pct(50), .expected = "keyword auto"},
        {.name = "height 50% of 600", .property = "height", .component = Pct(50), .expected = "300px",
         .heightKnown = true},
        {.name = "font-size 150% of 20px", .property = "font-size", .component = Pct(150), .expected = "30px",
         .parent = {Px(20)}},
        {.name = "opacity 150%", .property = "opacity", .component = Pct(150), .expected = "number 1"},
        {.name = "percentage inside calc", .property = "width", .component = Pct(50), .expected = "kind 7 ",
         .containingWidth = 801, .specified = {Value::Function(1), Pct(50)}},
        // Presentational attributes.
        {.name = "legacy colour #abc", .property = "background-color",
         .component = Attr(21, "bgcolor"), .expected = "rgba(170,187,204,255)", .element = "c-abc"},
        {.name = "legacy colour ' #FFF '", .property = "background-color", .component = Attr(21, "bgcolor"),
         .expected = "rgba(255,255,255,255)", .element = "c-fff"},
        {.name = "legacy colour transparent", .property = "background-color", .component = Attr(21, "bgcolor"),
         .expected = "invalid", .element = "c-tr"},
        {.name = "legacy colour zebrafish", .property = "background-color", .component = Attr(21, "bgcolor"),
         .expected = "rgba(235,175,0,255)", .element = "c-zf"},
        {.name = "legacy colour missing", .property = "background-color", .component = Attr(21, "bgcolor"),
         .expected = "kind 21 bgcolor", .element = "d"},
        {.name = "legacy size +2", .property = "font-size", .component = Attr(22, "size"), .expected = "24px",
         .element = "s-p2"},
        {.name = "legacy size -5", .property = "font-size", .component = Attr(22, "size"), .expected = "12px",
         .element = "s-m5"},
        {.name = "legacy size empty", .property = "font-size", .component = Attr(22, "size"),
         .expected = "invalid", .element = "s-e"},
        {.name = "text field without size", .property = "width", .component = Attr(23, "size"),
         .expected = "164px", .element = "in"},
        {.name = "text field of size 1", .property = "width", .component = Attr(23, "size"), .expected = "12px",
         .element = "in1"},
        {.name = "attr px", .property = "width", .component = Attr(20, "width", 44), .expected = "40.5px",
         .element = "img"},
        {.name = "attr px not finite", .property = "height", .component = Attr(20, "height", 44),
         .expected = "0px", .element = "img"},
        {.name = "attr(title)", .property = "content", .component = Attr(18, "title"), .expected = "string Attr",
         .element = "t"},
        {.name = "attr(\\2f \\2f x)", .property = "content", .component = Attr(18, "//x"),
         .expected = "kind 18 //x", .element = "t"},
        {.name = "attr(\\2e )", .property = "content", .component = Attr(18, "."), .expected = "kind 18 .",
         .element = "dot"},
        // url() recorded as a link of the page.
        {.name = "background-image url", .property = "background-image",
         .component = Url("http://site.test/back.png"), .expected = "url http://site.test/back.png",
         .element = "u1", .recordedType = "image/*"},
        {.name = "content url", .property = "content", .component = Url("http://site.test/text.txt"),
         .expected = "url http://site.test/text.txt", .element = "u2", .recordedType = "*/*"},
    };
    // Shared by the rows, so the links they record pile up in one document. A row that checks its
    // recorded type therefore needs an element of its own, as u1 and u2 are.
    CHtmlValidator validator(m_owner.get());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new context for each row, so nothing remembered while resolving one url carries over
        // to the next.
        Context context;
        // The two sides differ so that the viewport units can be told apart: 10vw is 128px from
        // the width, and 10vmin is 102.4px from the smaller height.
        context.m_viewportWidth = 1280;
        context.m_viewportHeight = 1024;
        // Must run before the check below, because the link is recorded as a side effect of
        // resolving.
        EXPECT_EQ(Describe(Resolve(row, &validator, context)), row.expected);
        if (row.recordedType) {
            EXPECT_EQ(RecordedTypes(row.element), row.recordedType);
        }
    }
}

// Nested arguments and var() fallbacks are resolved before their owner.
TEST_F(CValueResolveTest, ResolvesChildrenFirst) {
    // The function is the row's component and, with no specified list given, also its whole
    // declaration. The default 16px font size is what turns the 2em argument into 32px.
    Row row{.name = "", .property = "width", .component = Value::Function(1), .expected = ""};
    List arguments = ListOf({Dim(1, "in"), Value::Operator(Types::kCssOpPlus), Dim(2, "em")});
    row.component.SetChildren(&arguments);
    Context context;
    const Value resolved = Resolve(row, nullptr, context);
    // Stops the test here when the children are gone, since the next lines dereference them. Index
    // 1 is the plus operator, so the operands are 0 and 2.
    ASSERT_TRUE(resolved.m_children);
    EXPECT_EQ(Describe((*resolved.m_children)[0]), "96px");
    EXPECT_EQ(Describe((*resolved.m_children)[2]), "32px");
}

// A declaration's url is looked up and recorded once for the page, however
// many elements it styles.
TEST_F(CValueResolveTest, RecordsAUrlOncePerDeclaration) {
    CPage* page = m_owner->GetPage();
    ASSERT_NE(page, nullptr);
    // The page may already have links from loading, so the test compares against this count
    // instead of an absolute number.
    const std::size_t before = page->GetLinksOut().size();
    CHtmlValidator validator(m_owner.get());
    // One context for the four calls, unlike the table test: recording once depends on what is
    // kept between calls, and a new context per element would not exercise that.
    Context context;
    Row row{.name = "", .property = "background-image", .component = Url("http://site.test/once.png"),
            .expected = "", .element = "u1"};
    // The order matters to the checks after the loop: u1 comes first and so gets the link, while
    // u2 must find the url already recorded. The resolved value is still the url for each element.
    for (const char* element : {"u1", "u2", "d", "p"}) {
        row.element = element;
        EXPECT_EQ(Describe(Resolve(row, &validator, context)), "url http://site.test/once.png");
    }
    EXPECT_EQ(page->GetLinksOut().size(), before + 1);
    EXPECT_EQ(RecordedTypes("u1"), "image/*");
    EXPECT_EQ(RecordedTypes("u2"), "");
}

// Every ASCII row as python3-webcolors reads it (LegacyColorCases.inc is
// made by legacy_colors.py); non-ASCII letters count once per UTF-8 byte.
TEST(CLegacyValuesTest, ParsesLegacyColorsAsWebcolors) {
    struct Case {
        const char* text;
        bool valid;
        int red, green, blue;
    };
    // The included file supplies the initialisers of this array, so each entry must match the
    // field order of Case: text, valid, then red, green and blue.
    const Case cases[] = {
#include "LegacyColorCases.inc"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Value color = CCssEngine::ParseLegacyColor(c.text);
        // For a text that must be refused only the type counts; the entry's three colour numbers
        // are not looked at.
        if (!c.valid) {
            EXPECT_EQ(color.m_type, Types::kCssInvalid);
            continue;
        }
        // Describe prints specified and computed colours alike, so the type needs a check of its
        // own.
        EXPECT_EQ(color.m_type, Types::kCssColor);
        EXPECT_EQ(Describe(color), "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
                                       std::to_string(c.blue) + ",255)");
    }
    // "é" is two bytes, two zeros: "00fc00", where one per letter would
    // give "0fc000".
    EXPECT_EQ(Describe(CCssEngine::ParseLegacyColor("\xC3\xA9" "fc0")), "rgba(0,252,0,255)");
    // A vertical tab is no HTML blank: a digit like any other non-hex byte.
    EXPECT_EQ(Describe(CCssEngine::ParseLegacyColor("\vred")), "rgba(0,237,0,255)");
}

// Sizes run from 1 (x-small) to 7 (xxx-large), and a sign makes the number relative to 3: "+2" is
// 5 or x-large, "-1" is 2 or small, and "-5" is held at 1. Leading blanks are skipped and reading
// stops at the first non-digit, so " 4px" is 4, but a text without any digit is invalid. Numbers
// too long for an integer must end at the nearest limit rather than wrap.
TEST(CLegacyValuesTest, ParsesLegacyFontSizes) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"+2", "keyword x-large"}, {"-5", "keyword x-small"}, {"", "invalid"},          {" \t\n", "invalid"},
        {"3", "keyword medium"},   {"+0", "keyword medium"},  {"1", "keyword x-small"}, {"7", "keyword xxx-large"},
        {"0", "keyword x-small"},  {"8", "keyword xxx-large"}, {"+", "invalid"},        {"x1", "invalid"},
        {" 4px", "keyword large"}, {"-1", "keyword small"},   {"99999999999999999999", "keyword xxx-large"},
        {"-99999999999999999999", "keyword x-small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value size = CCssEngine::ParseLegacyFontSize(c.text);
        EXPECT_EQ(Describe(size), c.expected);
        if (size.m_type == Types::kCssKeyword) {
            // Skips the eight characters of "keyword " to get the bare name, then compares ids,
            // because the text comparison above would pass with a wrong id.
            EXPECT_EQ(size.GetId(), CssLookupKeyword(c.expected + 8));
        }
    }
}

}  // namespace
