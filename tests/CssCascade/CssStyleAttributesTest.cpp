// The computed-style writer: the qvx- attributes of fixture pages checked by
// the HTML5 validator with their CSS engine on, and the writer's own tests
// (pointer-target spacing, contrast, locked line height, focus) on styles
// built by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/dict.h>

#include "CrawlBuilder.h"
#include "CssCascadeTestSupport.h"
#include "Crawl/Web.h"
#include "CssSelect/CssValue.h"
#include "Prefs/Rule.h"

using namespace cascadetest;
using html5test::Narrow;
using html5test::ReadFile;

namespace {

// Runs during static initialisation, before any test, so the environment is in place when the
// first fixture is built. The comma operator drops the call's result and yields true; nothing
// reads the variable.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-style-attributes-test", {}, testsupport::Resources::Shipped), true);

using List = Types::CssComponentList;
using Component = Types::CssComponentValue;

// Keeps a missing attribute apart from an empty one: nullopt means the writer left it out, which
// many tests below check for.
std::optional<std::string> AttributeOf(const CXmlElement& element, const wchar_t* name) {
    UtfString value;
    if (!element.GetAttribute(name, value))
        return std::nullopt;
    return Narrow(value);
}

// The packed colour holds its first channel in the lowest byte and alpha in the highest:
// 0x80000000 becomes 0, 0, 0 with alpha 128. The cascade word tells where the value came from, and
// a test passes its own when origin or importance matters.
List ColorList(std::uint32_t color, std::uint64_t cascade = Types::kCssNewCascadeWord) {
    List list;
    list.m_values.push_back(Component::Color(Types::kCssComputedColor, color & 0xFF, (color >> 8) & 0xFF,
                                             (color >> 16) & 0xFF, color >> 24));
    list.m_cascade = cascade;
    return list;
}

// A single length in px. Zero is a real value here, as for an outline width of 0, and differs from
// a slot that was never set.
List PxList(double px, std::uint64_t cascade = Types::kCssNewCascadeWord) {
    List list;
    list.m_values.push_back(Component::Dimension(px, Types::kCssUnitPx));
    list.m_cascade = cascade;
    return list;
}

// Stores both the looked-up keyword and its text. The cascade word keeps its default, so use this
// where the origin of the value does not matter.
List KeywordList(const char* word) {
    List list;
    list.m_values.push_back(Component::Keyword(CssLookupKeyword(word), word));
    return list;
}

// Sets only the size; the position is kept apart, in m_boxX and m_boxY of the style's context.
Types::CssBox Box(std::int64_t width, std::int64_t height) {
    Types::CssBox box;
    box.m_width = width;
    box.m_height = height;
    return box;
}

class CssStyleAttributesTest : public CCheckedPageFixture {
protected:
    // The fixture page checked as the crawl checks it: CSS engine on.
    std::unique_ptr<CValidator> CheckFixture(const std::string& name) {
        const std::string markup = ReadFile(std::string(ZEN_FIXTURES_DIR) + "/css/attrs/" + name);
        // A missing or misspelt fixture file would read as empty text, and then the rows that
        // expect no attribute would pass for the wrong reason.
        EXPECT_FALSE(markup.empty()) << name;
        auto owner = std::make_unique<CValidator>();
        // The engine must be enabled before LoadDom, since the attributes are read from the
        // document as soon as the load returns.
        owner->GetCssEngine()->SetEnabled(true);
        testhost::Reset();
        owner->LoadDom(Page(name, markup), kLoadDomSource);
        // The caller has to keep the validator for as long as it uses nodes of its document.
        return owner;
    }
};

}  // namespace

// Rows marked with a helper's section only hold once that part of the
// computation (colours, geometry, line layout) has been merged.
TEST_F(CssStyleAttributesTest, FixturePagesGetTheirAttributes) {
    // One row per attribute of one element. Keep the rows of a fixture together: the loop loads a
    // page again whenever the name differs from the row before. A null expectation is as much a
    // check as a value, as it pins what the writer must leave out.
    const struct {
        const char* fixture;
        const char* id;
        const wchar_t* attribute;
        const char* expected;  // null: not written
    } cases[] = {
        {"contrast.html", "grey", L"qvx-text-luminosity-ratio", "4.478089"},
        {"contrast.html", "black", L"qvx-text-luminosity-ratio", nullptr},
        {"contrast.html", "black", L"qvx-font-weight", "400.000000"},
        {"position.html", "gone", L"qvx-css-hidden", "1.000000"},
        {"position.html", "gone", L"qvx-css-positioned", nullptr},
        {"position.html", "bar", L"qvx-css-positioned", "fixed"},
        {"position.html", "bar", L"qvx-css-hidden", nullptr},
        {"animation.html", "spin", L"qvx-css-animation-duration", "2147483647.000000"},
        {"animation.html", "thrice", L"qvx-css-animation-duration", "1500.000000"},
        {"animation.html", "none", L"qvx-css-animation-duration", nullptr},
        {"background.html", "half", L"qvx-background", "rgb(127,127,127)"},
        {"background.html", "clear", L"qvx-background", "transparent"},
        {"background.html", "clear", L"qvx-background-color", nullptr},
        {"line-height.html", "two", L"qvx-line-height-important", "15.000000"},
        {"line-height.html", "one", L"qvx-line-height-important", nullptr},
        {"line-height.html", "sheet", L"qvx-line-height-important", nullptr},
        {"targets.html", "button", L"qvx-target-width", "40.000000"},
        {"targets.html", "button", L"qvx-target-height", "20.000000"},
        {"targets.html", "inline", L"qvx-target-width", nullptr},
        {"targets.html", "big", L"qvx-target-width", nullptr},
        {"targets.html", "flat", L"qvx-target-width", "60.000000"},
        {"targets.html", "flat", L"qvx-target-height", "40.000000"},
        {"spacing.html", "second", L"qvx-targets-too-close", "1.000000"},
        {"spacing.html", "first", L"qvx-targets-too-close", nullptr},
        {"spacing.html", "apart", L"qvx-targets-too-close", nullptr},
        {"focus.html", "plain", L"qvx-focus-hidden",
         "`outline-style:none` or `outline-width:0``:focus` and `:not(:focus)` have same outline:"},
        {"focus.html", "shaded", L"qvx-focus-hidden", nullptr},
        {"focus.html", "entry", L"qvx-focus-hidden", nullptr},
        {"pseudo.html", "picture", L"qvx-css-before-content-url", "http://site.test/i.png"},
        {"pseudo.html", "labelled", L"qvx-css-before-content-string", "x"},
    };
    std::string loaded;
    std::unique_ptr<CValidator> owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " #" + c.id);
        // Loads a page once for its run of rows. Assigning owner frees the previous document, so
        // no node may be kept from one row to the next.
        if (loaded != c.fixture) {
            owner = CheckFixture(c.fixture);
            loaded = c.fixture;
        }
        const CXmlNode node = owner->GetDocument().SelectSingleNode(L"//*[@id='" + Utf8ToWide(c.id) + L"']");
        // Ends the whole test, not just this row, since the lines below need the node.
        ASSERT_FALSE(node.IsNull());
        const std::optional<std::string> value = AttributeOf(CXmlElement(node), c.attribute);
        // When the attribute is missing, value_or turns it into readable text for the failure
        // message instead of reading an empty optional.
        if (c.expected)
            EXPECT_EQ(value.value_or("(not written)"), c.expected);
        else
            EXPECT_FALSE(value.has_value()) << *value;
    }
}

// What no rule reads is not written; what one reads is, and the
// accessibility tree's own always are.
TEST_F(CssStyleAttributesTest, OnlyTheAttributesSomeRuleReadsAreWritten) {
    // The fixture's reader rule names the qvx- attributes and would cause them to be written.
    // Without it only the base rules are left.
    testsupport::DropTestRule(m_reader);
    // Loads the fixture anew at each call, so the rules registered at that moment decide what is
    // written. The names come back in the order of the list below, which the expected lists must
    // follow.
    const auto written = [&](const char* fixture, const char* id) {
        std::unique_ptr<CValidator> owner = CheckFixture(fixture);
        const CXmlNode node = owner->GetDocument().SelectSingleNode(L"//*[@id='" + Utf8ToWide(id) + L"']");
        EXPECT_FALSE(node.IsNull()) << id;
        std::vector<std::string> names;
        for (const wchar_t* name : {L"qvx-color", L"qvx-color-origin", L"qvx-font-size", L"qvx-font-weight",
                                    L"qvx-css-hidden"})
            if (!node.IsNull() && AttributeOf(CXmlElement(node), name))
                names.push_back(WideToUtf8(name));
        return names;
    };
    using Names = std::vector<std::string>;
    // The suite's base rules read none of them.
    EXPECT_EQ(written("contrast.html", "black"), Names{});
    EXPECT_EQ(written("position.html", "gone"), Names{"qvx-css-hidden"});
    CRule* rule = testsupport::RegisterTestRule("_ReadsColour", kRuleQuery);
    // The predicate does not have to match: the element's weight is 400, not above 900, and still
    // the attribute is written. Being named in a rule is enough, and both sides of the union
    // count.
    rule->m_predicate = L"//p[@qvx-color = 'rgb(1,2,3)'] | //p[@qvx-font-weight > 900]";
    EXPECT_EQ(written("contrast.html", "black"), (Names{"qvx-color", "qvx-font-weight"}));
    testsupport::DropTestRule("_ReadsColour");
    // Registers the reader again and stores it in m_reader, replacing the rule dropped at the
    // start. The next check shows that the two further attributes come back with it.
    m_reader = testsupport::RegisterAnnotationReader();
    EXPECT_EQ(written("contrast.html", "black"),
              (Names{"qvx-color", "qvx-color-origin", "qvx-font-size", "qvx-font-weight"}));
}

// A ::first-line rule styles its element (a block or a heading, never an
// inline element) through the element's text type, which the engine reads
// itself: the rules need not name it.
TEST_F(CssStyleAttributesTest, AFirstLineRuleAppliesWhenNoRuleNamesTheTextType) {
    testsupport::DropTestRule(m_reader);
    CRule* rule = testsupport::RegisterTestRule("_ReadsColour", kRuleQuery);
    // The rule names only the colour, which the test needs to read the result, and asks for a
    // value the fixture is not expected to have. The text type is left unnamed on purpose.
    rule->m_predicate = L"//p[@qvx-color = 'rgb(9,9,9)']";
    std::unique_ptr<CValidator> owner = CheckFixture("first-line.html");
    const auto colour = [&](const wchar_t* id) {
        const CXmlNode node = owner->GetDocument().SelectSingleNode(L"//*[@id='" + std::wstring(id) + L"']");
        EXPECT_FALSE(node.IsNull());
        return node.IsNull() ? std::optional<std::string>() : AttributeOf(CXmlElement(node), L"qvx-color");
    };
    // These three elements must take the colour of the ::first-line rule.
    for (const wchar_t* id : {L"first", L"heading", L"item"}) {
        SCOPED_TRACE(testing::Message() << id);
        EXPECT_EQ(colour(id).value_or("(not written)"), "rgb(1,2,3)");
    }
    // The counterpart: one element without the effect and an inline one. The comparison is for
    // inequality because their actual colour is of no interest, or may not be written at all.
    for (const wchar_t* id : {L"plain", L"inline"}) {
        SCOPED_TRACE(testing::Message() << id);
        EXPECT_NE(colour(id).value_or("(not written)"), "rgb(1,2,3)");
    }
    // The rule registered above does not name this attribute, and it stays unwritten on an element
    // whose ::first-line style did apply.
    EXPECT_EQ(AttributeOf(CXmlElement(owner->GetDocument().SelectSingleNode(L"//*[@id='first']")), L"qvx-endtag-line"),
              std::nullopt);
    // Registered rules outlast the test body, so this one is removed to keep later tests from
    // getting qvx-color written on its account.
    testsupport::DropTestRule("_ReadsColour");
}

// The sheet cache outlives a crawl's pages: a page of the same sheet after
// they went names its own address as the values' origin, not (reading freed
// memory) the page that first parsed the sheet.
TEST_F(CssStyleAttributesTest, ASheetCachedBeforeTheWebWasClearedNamesTheNewPage) {
    // Both pages get the same markup and differ only in name, so the second one meets a sheet that
    // is already in the cache.
    const std::string markup = ReadFile(std::string(ZEN_FIXTURES_DIR) + "/css/attrs/contrast.html");
    // Returns a copy of the text, because the validator and its document are gone when the lambda
    // returns. No document is therefore alive when the web is cleared below.
    const auto origin = [&](const std::string& name) {
        auto owner = std::make_unique<CValidator>();
        owner->GetCssEngine()->SetEnabled(true);
        testhost::Reset();
        owner->LoadDom(Page(name, markup), kLoadDomSource);
        const CXmlNode node = owner->GetDocument().SelectSingleNode(L"//*[@id='black']");
        EXPECT_FALSE(node.IsNull());
        return node.IsNull() ? std::string() : AttributeOf(CXmlElement(node), L"qvx-color-origin").value_or("");
    };
    EXPECT_THAT(origin("first.html"), testing::HasSubstr("first.html"));
    // Clear destroys the pages, and m_site and m_start would be left pointing into the old web.
    // Both are set again, site first as the start page needs it, before the second page is made.
    m_builder.Clear();
    m_site = m_builder.AddSite("http://site.test/");
    m_start = m_builder.AddStartPage(m_site);
    const std::string second = origin("second.html");
    EXPECT_THAT(second, testing::HasSubstr("second.html"));
    EXPECT_THAT(second, testing::Not(testing::HasSubstr("first.html")));
}

// Styles built by hand: the writer's decisions whatever the computation
// before it gives.
class CssStyleAttributesWriterTest : public CCascadeFixture {
protected:
    void SetUp() override {
        CCascadeFixture::SetUp();
        // The tests rely on this layout: b2 follows b1 directly, the span s stands between b2 and
        // b3, the link has words after it, and b1 has only text before it. Changing the order
        // changes which element counts as the previous one.
        m_owner = LoadBody(
            "<p>x<button id=b1>a</button><button id=b2>b</button><span id=s>c</span><button id=b3>d</button>"
            "<a id=link href=a.html>e</a> words <input id=entry type=text title=t></p>");
        // The wrappers refer to the document of m_owner, so the document is loaded first and has
        // to outlive them.
        m_dom = Wrap(*m_owner);
    }

    // Gives the element a fresh style with one box at the given position. A second call for the
    // same element discards all slots and colours set before, and leaves references to the old
    // style dangling; a focus style is not touched.
    Element& Styled(const char* id, const Types::CssBox& box, std::int64_t x, std::int64_t y) {
        Element* element = m_dom->ById(id);
        EXPECT_NE(element, nullptr) << id;
        element->m_style = std::make_unique<Style>();
        element->m_style->m_context.m_boxes = {box};
        element->m_style->m_context.m_boxX = x;
        element->m_style->m_context.m_boxY = y;
        return *element;
    }
    // Runs only the last step, the writing, with an empty parent style. No cascade or layout takes
    // place, so whatever a test needs has to be set in the style first.
    void Write(Element& element) { CCssEngine::WriteComputedStyle(element, m_engine, m_parent); }
    static std::optional<std::string> Attr(const Element& element, const wchar_t* name) {
        return AttributeOf(element, name);
    }

    // Declared before m_dom so that it is destroyed after it. The single m_engine serves a whole
    // test, even when the document is replaced, which the tests of shared values depend on.
    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<cssselecttest::WrappedDom> m_dom;
    CCssEngine m_engine;
    Style m_parent;
};

TEST_F(CssStyleAttributesWriterTest, ThePreviousTargetIsTooCloseWhenItsBoxMeetsTheCircleAroundTheCentre) {
    // The previous box covers 0 to 20 both ways, and the size 24 gives a circle of radius 12
    // around the subject's centre. Side by side, the centre (30,10) is 10 from the edge: close. At
    // x 30 it is 20 away. Near the corner, (27,27) is about 9.9 from (20,20), while (32,32) is
    // about 17. Below, (20,32) is exactly 12 away and still counts; (20,33) is not close.
    const struct {
        const char* name;
        const char* previous;  // the subject's previous sibling element
        const char* subject;
        Types::CssBox box;
        std::int64_t x, y;
        bool close;
    } cases[] = {
        {"side by side", "b1", "b2", Box(20, 20), 20, 0, true},
        {"centres 30 apart", "b1", "b2", Box(20, 20), 30, 0, false},
        {"large enough itself", "b1", "b2", Box(24, 24), 20, 0, false},
        {"touching the corner by the circle", "b1", "b2", Box(10, 10), 22, 22, true},
        {"beyond the corner", "b1", "b2", Box(4, 4), 30, 30, false},
        {"below, its edge within the radius", "b1", "b2", Box(4, 4), 18, 30, true},
        {"below, beyond the radius", "b1", "b2", Box(4, 4), 18, 31, false},
        {"previous element no target", "s", "b3", Box(20, 20), 20, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both elements get new styles for each row, so the rows do not affect one another. The
        // previous one stays fixed at the origin and only the subject moves.
        Styled(c.previous, Box(20, 20), 0, 0);
        Element& subject = Styled(c.subject, c.box, c.x, c.y);
        const Element* found = CCssEngine::FindTooCloseTarget(subject.m_style->m_context, subject, 24);
        EXPECT_EQ(found != nullptr, c.close);
        if (found) {
            EXPECT_EQ(found, m_dom->ById(c.previous));
        }
    }
    // The first element child has no previous sibling element.
    Element& first = Styled("b1", Box(20, 20), 20, 0);
    // The text before b1 is not an element, so the search finds nothing, whatever the geometry.
    EXPECT_EQ(CCssEngine::FindTooCloseTarget(first.m_style->m_context, first, 24), nullptr);
}

TEST_F(CssStyleAttributesWriterTest, TargetsOfTheBrowserSheetOrInTextAreNotMeasured) {
    // Gives b2 a neighbour with a box: its centre at (30,10) lies 10 from the right edge of b1.
    // Only b2 is written; b1 just has to have a style.
    Styled("b1", Box(20, 20), 0, 0);
    Element& button = Styled("b2", Box(20, 20), 20, 0);
    Write(button);
    EXPECT_EQ(Attr(button, L"qvx-target-width"), "20.000000");
    EXPECT_EQ(Attr(button, L"qvx-target-height"), "20.000000");
    EXPECT_EQ(Attr(button, L"qvx-targets-too-close"), "1.000000");

    // Every size from the browser sheet, font size too: a default control.
    Element& browser = Styled("b3", Box(40, 20), 200, 0);
    Style& style = *browser.m_style;
    for (const char* property :
         {"width", "height", "min-width", "min-height", "max-width", "max-height", "line-height", "font-size"})
        Slot(style, property).m_computed.m_cascade = Types::kCssInitialCascadeWord;
    Write(browser);
    EXPECT_FALSE(Attr(browser, L"qvx-target-width").has_value());

    // An inline link with words after it.
    Element& link = Styled("link", Box(40, 20), 300, 0);
    // Only the display value differs between the two writes. As inline the link is part of the
    // text and is exempt; as inline-block, with the same box and the same words after it, it is
    // measured.
    Slot(*link.m_style, "display").m_computed = KeywordList("inline");
    Write(link);
    EXPECT_FALSE(Attr(link, L"qvx-target-width").has_value());
    Slot(*link.m_style, "display").m_computed = KeywordList("inline-block");
    Write(link);
    EXPECT_EQ(Attr(link, L"qvx-target-width"), "40.000000");
}

TEST_F(CssStyleAttributesWriterTest, ColoursContrastAndLockedSpacing) {
    Element& element = Styled("s", Box(100, 40), 0, 0);
    Style& style = *element.m_style;
    Slot(style, "color").m_computed = ColorList(0xFF777777);
    // A colour is stored twice, as a component list in its slot and as a packed value in m_colors.
    // Nothing derives one from the other here, so both have to be set alike.
    style.m_colors[Style::kTextColor].m_color = 0xFF777777;
    Slot(style, "background-color").m_computed = ColorList(0x80000000);
    style.m_colors[Style::kBackgroundColor].m_color = 0x80000000;
    // This cascade word and the one for the letter spacing below differ only in their top byte, 06
    // against 04. The checks expect the important attribute for the line height alone.
    Slot(style, "line-height").m_computed = PxList(20, 0x06FFFFFF00000000ULL);
    Slot(style, "letter-spacing").m_computed = PxList(4, 0x04FFFFFF00000000ULL);
    // The context owns the line data through m_ownLineContext, while m_lineContext only points to
    // it, so both are set. Two lines are needed because a locked line height is not reported for a
    // single one.
    style.m_context.m_ownLineContext = std::make_unique<Types::CssLineContext>();
    style.m_context.m_lineContext = style.m_context.m_ownLineContext.get();
    style.m_context.m_lineContext->m_lineCount = 2;
    Write(element);
    // An alpha below 255 selects the rgba form and is written as a number from 0 to 255, here 128.
    // The opaque text colour gets the short rgb form, with 0x77 as 119.
    EXPECT_EQ(Attr(element, L"qvx-background"), "rgba(0,0,0,128)");
    EXPECT_EQ(Attr(element, L"qvx-background-color"), "rgba(0,0,0,128)");
    EXPECT_EQ(Attr(element, L"qvx-color"), "rgb(119,119,119)");
    // The slot holds 20 px and the attribute reads 15, the same length in points: 20 * 72 / 96.
    EXPECT_EQ(Attr(element, L"qvx-line-height-important"), "15.000000");
    EXPECT_FALSE(Attr(element, L"qvx-letter-spacing-important").has_value());

    Element& other = Styled("b3", Box(100, 40), 0, 0);
    Style& plain = *other.m_style;
    Slot(plain, "color").m_computed = ColorList(0xFF777777);
    plain.m_colors[Style::kTextColor].m_color = 0xFF777777;
    Slot(plain, "background-color").m_computed = ColorList(0xFFFFFFFF);
    plain.m_colors[Style::kBackgroundColor].m_color = 0xFFFFFFFF;
    Slot(plain, "line-height").m_computed = PxList(20, 0x06FFFFFF00000000ULL);
    Write(other);
    // White has luminance 1 and the grey 119 about 0.1845, so the ratio is 1.05 / 0.2345, or
    // 4.478.
    EXPECT_EQ(Attr(other, L"qvx-text-luminosity-ratio"), "4.478089");
    EXPECT_EQ(Attr(other, L"qvx-background"), "rgb(255,255,255)");
    // One line: a locked line height hurts nobody.
    EXPECT_FALSE(Attr(other, L"qvx-line-height-important").has_value());

    Element& black = Styled("b1", Box(100, 40), 0, 0);
    Slot(*black.m_style, "color").m_computed = ColorList(0xFF000000);
    black.m_style->m_colors[Style::kTextColor].m_color = 0xFF000000;
    Slot(*black.m_style, "background-color").m_computed = ColorList(0xFFFFFFFF);
    black.m_style->m_colors[Style::kBackgroundColor].m_color = 0xFFFFFFFF;
    Write(black);
    // Black on white gives 21, the highest possible ratio, and the writer leaves the attribute
    // out: it marks weak contrast and does not record each ratio.
    EXPECT_FALSE(Attr(black, L"qvx-text-luminosity-ratio").has_value());
}

// The text of the element's attribute as its node holds it.
const xmlChar* StoredValue(const Element& element, const char* name) {
    // Walks the libxml2 attribute list to get the stored pointer itself. A getter that returns a
    // copy would not do, because ownership by a dictionary is decided by address. Null stands both
    // for a missing attribute and for one without text.
    for (xmlAttrPtr attribute = element.GetElement()->properties; attribute; attribute = attribute->next)
        if (xmlStrEqual(attribute->name, BAD_CAST name))
            return attribute->children ? attribute->children->content : nullptr;
    return nullptr;
}

// Colours and numbers recur on every element and are shared through the
// document's dictionary; one engine writing a second document after the
// first is gone must take them from the second's.
TEST_F(CssStyleAttributesWriterTest, SharedValuesComeFromTheDictionaryOfTheDocumentWritten) {
    // Sets up one button with a neighbour, a colour and two keywords, so that number, colour and
    // keyword values are all written. The result refers into the current m_dom and is valid only
    // as long as that wrapper lives.
    const auto write = [&](const char* id) -> Element& {
        Styled("b1", Box(20, 20), 0, 0);
        Element& button = Styled(id, Box(20, 20), 20, 0);
        Slot(*button.m_style, "color").m_computed = ColorList(0xFF777777);
        button.m_style->m_colors[Style::kTextColor].m_color = 0xFF777777;
        Slot(*button.m_style, "float").m_computed = KeywordList("right");
        Slot(*button.m_style, "cursor").m_computed = KeywordList("pointer");
        Write(button);
        return button;
    };
    Element& first = write("b2");
    const xmlDictPtr firstDict = first.GetElement()->doc->dict;
    // Without a dictionary the ownership checks below would mean nothing, so the test stops here.
    ASSERT_NE(firstDict, nullptr);
    EXPECT_EQ(Attr(first, L"qvx-float"), "right");
    EXPECT_EQ(Attr(first, L"qvx-css-clickable"), "pointer");
    for (const char* name : {"qvx-color", "qvx-target-width", "qvx-float", "qvx-css-clickable"}) {
        ASSERT_NE(StoredValue(first, name), nullptr) << name;
        // Compared with 1 rather than taken as true, because xmlDictOwns returns -1 on error.
        EXPECT_EQ(xmlDictOwns(firstDict, StoredValue(first, name)), 1) << name;
    }

    // The first document stays: its dictionary's strings stay valid and
    // distinct from the second's.
    const auto firstOwner = std::move(m_owner);
    // Moved after the owner, so at the end of the test the wrapper is destroyed before its
    // document. Both members are empty from here until they are set again below.
    const auto firstDom = std::move(m_dom);
    m_owner = LoadBody("<p><button id=b1>a</button><button id=b2>b</button></p>");
    m_dom = Wrap(*m_owner);
    Element& second = write("b2");
    const xmlDictPtr secondDict = second.GetElement()->doc->dict;
    // Holds for certain only because the first document is still alive: a dictionary made after
    // the first was freed could land at the same address.
    EXPECT_NE(secondDict, firstDict);
    EXPECT_EQ(Attr(second, L"qvx-color"), "rgb(119,119,119)");
    EXPECT_EQ(Attr(second, L"qvx-target-width"), "20.000000");
    EXPECT_EQ(Attr(second, L"qvx-float"), "right");
    EXPECT_EQ(Attr(second, L"qvx-css-clickable"), "pointer");
    // The texts alone prove little, as a string kept from the first document reads just the same.
    // Only the owner of the address shows that the engine took it from the new dictionary.
    for (const char* name : {"qvx-color", "qvx-target-width", "qvx-float", "qvx-css-clickable"})
        EXPECT_EQ(xmlDictOwns(secondDict, StoredValue(second, name)), 1) << name;
}

// Origin texts are kept per origin and sheet page for the run: each element
// names the sheet of its own value, and a new document takes them anew.
TEST_F(CssStyleAttributesWriterTest, OriginsNameTheSheetOfEachElementsOwnValue) {
    // Beside the fixture's pages: a builder of its own would clear the web
    // under the fixture's page and start page, which the test goes on using.
    CPage* start = m_builder.AddStartPage(m_builder.AddSite("http://h/"));
    // Two sheets on one site, so that a mix-up of sources shows in the file name at once.
    CPage* site = m_builder.AddPage(start, "http://h/css/site.css");
    CPage* print = m_builder.AddPage(start, "http://h/css/print.css");
    // The top byte of the word selects the kind of origin, and the low bits differ as well. With
    // 04 the sheet is named; with 01 the text is "browser settings".
    const std::uint64_t page = 0x0400000000000005ULL, browser = 0x0100000000000001ULL;
    // The source matters only for sheet origins: s has the site sheet and link has none, yet both
    // read "browser settings", and entry reads "HTML attributes" in spite of its print sheet. Only
    // the browser rows also expect the system-default attribute.
    const struct {
        const char* id;
        std::uint64_t cascade;
        CPage* source;
        const char* origin;
        const char* systemDefault;  // null: not written
    } cases[] = {
        {"b1", page, site, "site.css", nullptr},
        {"b2", page, print, "print.css", nullptr},
        {"b3", 0x0900000000000002ULL, site, "site.css", nullptr},
        {"s", browser, site, "browser settings", "from browser settings"},
        {"link", browser, nullptr, "browser settings", "from browser settings"},
        {"entry", 0x0300000000000003ULL, print, "HTML attributes", nullptr},
    };
    // The second round repeats everything with the same engine on a new document, when the engine
    // has already met each origin once.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The wrappers go first, as they refer to the document that the next line replaces.
            m_dom.reset();
            m_owner = LoadBody("<p><button id=b1>a</button><button id=b2>b</button><button id=b3>c</button>"
                               "<span id=s>d</span><a id=link href=a.html>e</a><input id=entry></p>");
            m_dom = Wrap(*m_owner);
        }
        // Each background takes the other origin and the other sheet, so
        // that later elements meet the words of earlier ones.
        for (const auto& c : cases) {
            Element& element = Styled(c.id, Box(20, 20), 0, 0);
            Style& style = *element.m_style;
            List color = ColorList(0xFF777777, c.cascade);
            color.m_source = c.source;
            Slot(style, "color").m_computed = color;
            style.m_colors[Style::kTextColor] = {0xFF777777, c.cascade, 0, c.source};
            // The exclusive or changes only the top byte: 04 becomes 01 and 01 becomes 04, so
            // sheet and browser origins change places, while 09 becomes 0C and 03 becomes 06.
            List background = ColorList(0xFFFFFFFF, c.cascade ^ 0x0500000000000000ULL);
            // The site sheet is swapped for print, and anything else, the missing source included,
            // for site.
            background.m_source = c.source == site ? print : site;
            Slot(style, "background-color").m_computed = background;
            Slot(style, "background-image").m_computed = KeywordList("none");
            style.m_colors[Style::kBackgroundColor] = {0xFFFFFFFF, background.m_cascade, 0, background.m_source};
            Write(element);
        }
        // Checked only after all elements have been written, so a shared origin text overwritten
        // by a later element would show up here.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.id) + " round " + std::to_string(round));
            const Element& element = *m_dom->ById(c.id);
            EXPECT_EQ(Attr(element, L"qvx-color-origin"), c.origin);
            EXPECT_EQ(Attr(element, L"qvx-color-system-default").value_or("(not written)"),
                      c.systemDefault ? c.systemDefault : "(not written)");
            List background;
            background.m_cascade = c.cascade ^ 0x0500000000000000ULL;
            background.m_source = c.source == site ? print : site;
            // The expected text comes from the engine's own description of an equal value, so this
            // checks that the writer's kept text agrees with a direct call, not the wording
            // itself.
            EXPECT_EQ(Attr(element, L"qvx-background-origin"), CCssEngine::DescribeValueOrigin(background));
            EXPECT_EQ(xmlDictOwns(element.GetElement()->doc->dict, StoredValue(element, "qvx-color-origin")), 1);
        }
    }
}

TEST_F(CssStyleAttributesWriterTest, AnInvisibleFocusIndicatorIsNamedUnlessSomethingElseShowsFocus) {
    // Builds an element whose focus changes nothing. The focus style is copied last, so it starts
    // with the zero outline width and the white background; each case then alters the one thing it
    // is about.
    const auto prepare = [&](const char* id) -> Element& {
        Element& element = Styled(id, Box(40, 20), 0, 0);
        element.m_focusMark = 2;
        Slot(*element.m_style, "outline-width").m_computed = PxList(0);
        Slot(*element.m_style, "background-color").m_computed = ColorList(0xFFFFFFFF);
        element.m_focusStyle = std::make_unique<Style>(*element.m_style);
        return element;
    };
    Element& link = prepare("link");
    // Nothing differs between the two states, so two findings apply. Their texts are joined
    // without a separator, which is why the expected string runs on in the middle.
    Write(link);
    EXPECT_EQ(Attr(link, L"qvx-focus-hidden"),
              "`outline-style:none` or `outline-width:0``:focus` and `:not(:focus)` have same outline:");
    EXPECT_EQ(Attr(link, L"qvx-css-focusable"), "1.000000");

    Element& shaded = prepare("b3");
    // Only the focus background changes. The outline is still 0 wide, but the visible difference
    // is enough to drop the message.
    Slot(*shaded.m_focusStyle, "background-color").m_computed = ColorList(0xFF00FFFF);
    Write(shaded);
    EXPECT_FALSE(Attr(shaded, L"qvx-focus-hidden").has_value());

    // A drawn outline of another colour than the surroundings shows focus.
    Element& outlined = prepare("b1");
    // The width is changed in the focus style alone, so the outline appears on focus only. Its
    // colour is set in the slot and in m_colors, as for any colour built by hand.
    Slot(*outlined.m_focusStyle, "outline-width").m_computed = PxList(2);
    Slot(*outlined.m_focusStyle, "outline-color").m_computed = ColorList(0xFF0000FF);
    outlined.m_focusStyle->m_colors[Style::kOutlineColor].m_color = 0xFF0000FF;
    // The surroundings are read from the normal style, not from the focus style: this one value
    // decides between the two outcomes below.
    outlined.m_style->m_colors[Style::kParentBackgroundColor].m_color = 0xFFFFFFFF;
    Write(outlined);
    EXPECT_FALSE(Attr(outlined, L"qvx-focus-hidden").has_value());
    // The same outline in the colour of the surroundings does not.
    outlined.m_style->m_colors[Style::kParentBackgroundColor].m_color = 0xFF0000FF;
    Write(outlined);
    // The outline is 2 px wide and differs from the unfocused state, so the finding is another one
    // than for the link: only its colour makes it invisible.
    EXPECT_EQ(Attr(outlined, L"qvx-focus-hidden"), "`outline-color:` matches background");

    // Prepared just like the link, which does get the message. The text input gets none although
    // its two styles are equal.
    Element& entry = prepare("entry");
    Write(entry);
    EXPECT_FALSE(Attr(entry, L"qvx-focus-hidden").has_value());
}
