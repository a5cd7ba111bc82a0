// The approximate layout: layout kinds, replaced elements and their sizes,
// the width and height passes on hand-built computed styles, text measured
// without fonts, and inline content placed on lines, including runs far
// wider than their line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../CssSelect/CssSelectorTestSupport.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"
#include "Linux/XmlDoc.h"

namespace {

using Types = CCssEngineTypes;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;
using BoxList = Types::CssBoxList;
using Line = Types::CssLineContext;

// Needs the property tables, which SetUp builds. A name that is not listed gives
// kCssPropertyUnknown and is not added to the map.
std::int32_t PropertyId(const std::string& name) {
    const auto& names = CCssEngine::LookupPropertyId();
    const auto found = names.find(name);
    return found == names.end() ? Types::kCssPropertyUnknown : found->second;
}

// "200px", "1.5" or a keyword, as a computed list.
Types::CssComponentList Value(const std::string& text) {
    Types::CssComponentList list;
    char* end = nullptr;
    // strtod leaves end at the first character it could not use. "200px" gives 200 with "px" left
    // over, and "2em" gives 2 because no digits follow the e. If end has not moved, there was no
    // number and the text is a keyword.
    const double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && std::string(end) == "px")
        list.m_values.push_back(Types::CssComponentValue::Dimension(number, Types::kCssUnitPx));
    else if (end != text.c_str() && std::string(end) == "em")
        list.m_values.push_back(Types::CssComponentValue::Dimension(number, Types::kCssUnitEm));
    else if (end != text.c_str() && *end == '\0')
        list.m_values.push_back(Types::CssComponentValue::Number(number));
    else
        list.m_values.push_back(Types::CssComponentValue::Keyword(CssLookupKeyword(text), text));
    // A number with any other unit, such as "50%", has gone through the keyword branch as well, so
    // only px, em and plain numbers may be used as numbers here.
    return list;
}

// Writes the computed value straight into the property's slot, with no cascade in between, so a
// test gets exactly the values it lists.
void Set(Style& style, const std::string& property, const std::string& text) {
    const CssPropertySlots::Slot slot = CssPropertySlots::Find(PropertyId(property));
    // A failed ASSERT leaves only this function. The test is marked as failed but runs on with the
    // property unset.
    ASSERT_GE(slot.group, 0) << property;
    CssPropertySlots::Value(style, slot).m_computed = Value(text);
}

// The initial style at 16px with borders of width 0 (their style is none).
std::unique_ptr<Style> MakeStyle(const std::vector<std::pair<std::string, std::string>>& values) {
    auto style = std::make_unique<Style>(g_cssInitialStyle);
    for (const char* side : {"border-left-width", "border-top-width", "border-right-width", "border-bottom-width"})
        Set(*style, side, "0px");
    // Set before the caller's values, so that a row can replace it, as the one with "font-size"
    // "medium" does. The same holds for the border widths.
    Set(*style, "font-size", "16px");
    for (const auto& [property, text] : values)
        Set(*style, property, text);
    return style;
}

class CssBoxGeometryTest : public ::testing::Test {
protected:
    // The tables must exist before a style is made, since Set finds its slots by property id.
    void SetUp() override { Types::BuildPropertyTables(); }

    // A page of XML elements wrapped as the cascade wraps them.
    void Load(const std::string& body) {
        m_doc = std::make_unique<CXmlDoc>();
        // The body is parsed as XML, so elements have to be closed and attributes need values,
        // hence controls=''. The wrapping starts at html, which thereby becomes the topmost
        // element that the layout code can climb to.
        m_doc->LoadXML(("<doc><html><body>" + body + "</body></html></doc>").c_str());
        m_dom = std::make_unique<cssselecttest::WrappedDom>(m_doc->SelectSingleNode(L"/doc/html"));
    }
    // The id must occur in the last body loaded. The reference belongs to the wrapped DOM, so it
    // must not be used after another Load.
    Element& ById(const std::string& id) {
        Element* element = m_dom->ById(id);
        EXPECT_NE(element, nullptr) << id;
        return *element;
    }
    // Widens character by character, which is right for plain ASCII paths only.
    CXmlNode Node(const std::string& xpath) { return m_doc->SelectSingleNode(WideString(xpath.begin(), xpath.end())); }

    // A block container of the given width, kind 5.
    static std::unique_ptr<Style> Container(std::int64_t width) {
        auto container = MakeStyle({{"display", "block"}});
        container->m_context.m_layoutKind = BoxList::kLayoutBlock;
        // GetFirstBox makes the box, so the container already has exactly one when a pass reads
        // it.
        container->m_context.GetFirstBox().m_width = width;
        return container;
    }

    // Declared before the wrapped DOM, so it is destroyed after it: the wrappers refer to nodes of
    // this document.
    std::unique_ptr<CXmlDoc> m_doc;
    std::unique_ptr<cssselecttest::WrappedDom> m_dom;
};

// ---- Layout kinds and replaced elements --------------------------------------

TEST_F(CssBoxGeometryTest, TheLayoutKindFollowsDisplayPositionFloatAndReplacement) {
    Load("<div id='div'/><img id='img' src='a.png'/><input id='image' type='image'/><input id='text' type='text'/>"
         "<audio id='controls' controls=''/><audio id='silent'/><video id='video'/><canvas id='canvas'/>");
    struct Case {
        const char* id;
        std::vector<std::pair<std::string, std::string>> values;
        // The kind is the only thing set on the parent style, since the parent's display is left
        // at its initial value.
        std::int32_t parentKind;
        std::int32_t kind;
        bool absolute;
    };
    // A replaced element gets the kind one above its plain counterpart: inline 3 and 4, block 5
    // and 6, float 7 and 8, inline-block 11 and 12. Absolute and fixed blocks are 10 either way,
    // while a fixed inline element keeps 3 and only reports that it is absolute. An input counts
    // as replaced only with type image, an audio only with controls.
    const Case cases[] = {
        {"div", {{"display", "block"}}, 5, 5, false},
        {"div", {{"display", "list-item"}}, 5, 5, false},
        {"img", {{"display", "block"}}, 5, 6, false},
        {"div", {{"display", "block"}, {"float", "left"}}, 5, 7, false},
        {"img", {{"display", "block"}, {"float", "right"}}, 5, 8, false},
        {"div", {{"display", "block"}, {"position", "absolute"}}, 5, 10, true},
        {"img", {{"display", "block"}, {"position", "fixed"}}, 5, 10, true},
        {"div", {{"display", "inline"}, {"position", "fixed"}}, 5, 3, true},
        {"div", {{"display", "inline"}}, 5, 3, false},
        {"img", {{"display", "inline"}}, 5, 4, false},
        {"image", {{"display", "inline"}}, 5, 4, false},
        {"text", {{"display", "inline"}}, 5, 3, false},
        {"controls", {{"display", "inline"}}, 5, 4, false},
        {"silent", {{"display", "inline"}}, 5, 3, false},
        {"video", {{"display", "inline"}}, 5, 4, false},
        {"canvas", {{"display", "inline-block"}}, 5, 12, false},
        {"div", {{"display", "inline-block"}}, 5, 11, false},
        {"div", {{"display", "none"}}, 5, 2, false},
        {"div", {{"display", "flex"}}, 5, 1, false},
        {"div", {{"display", "table-cell"}}, 5, 1, false},
        {"div", {{"display", "contents"}}, 5, 1, false},
        {"div", {{"display", "inline-grid"}}, 5, 1, false},
        {"div", {{"display", "run-in"}}, 5, 1, false},
        {"div", {{"display", "ruby"}}, 5, 0, false},
        {"div", {{"display", "inline-block"}}, 11, 11, false},
        // Inside a flex container or an unknown display everything stays unsized.
        {"div", {{"display", "block"}}, 1, 1, false},
        {"img", {{"display", "inline"}}, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto style = MakeStyle(c.values);
        auto parent = MakeStyle({});
        parent->m_context.m_layoutKind = c.parentKind;
        // Starts as the opposite of the expected answer, so the check fails if the call leaves the
        // flag untouched.
        bool absolute = !c.absolute;
        EXPECT_EQ(CCssEngine::GetLayoutKind(*style, ById(c.id), *parent, &absolute), c.kind) << c.id;
        EXPECT_EQ(absolute, c.absolute) << c.id;
        // Asking for the kind must not create a box as a side effect.
        EXPECT_TRUE(style->m_context.m_boxes.empty()) << c.id;
    }
}

TEST_F(CssBoxGeometryTest, IntrinsicSizesComeFromTheAttributesWithDefaultsAndEmptyImages) {
    Load("<img id='sized' width='40' height='20' src='a.png'/><img id='plain' src='a.png'/><img id='bare'/>"
         "<img id='emptySrc' src=''/><img id='alt' alt='x'/><picture><img id='inPicture'/></picture>"
         "<img id='letters' width='ab' src='a.png'/><img id='trailing' width='40px' height='2e1' src='a.png'/>"
         "<iframe id='frame' width='640'/>");
    struct Case {
        const char* id;
        std::int64_t width;
        std::int64_t height;
        double ratio;
    };
    // A missing attribute gives 300 or 150, and the ratio is width over height. Only an img
    // without src and alt outside a picture is 0 by 0, with ratio 1; an empty src still gets the
    // defaults. Attributes are read as leading digits: "ab" is 0, so the ratio is 0 / 150 = 0,
    // "40px" is 40, and "2e1" is 2 and not 20, so the ratio is 40 / 2 = 20.
    const Case cases[] = {
        {"sized", 40, 20, 2.0},       {"plain", 300, 150, 2.0},   {"bare", 0, 0, 1.0},
        {"emptySrc", 300, 150, 2.0},  {"alt", 300, 150, 2.0},     {"inPicture", 300, 150, 2.0},
        {"letters", 0, 150, 0.0},     {"trailing", 40, 2, 20.0},  {"frame", 640, 150, 640.0 / 150.0},
    };
    for (const Case& c : cases) {
        const Types::CssIntrinsicSize size = CCssEngine::GetIntrinsicSize(ById(c.id));
        EXPECT_EQ(size.m_width, c.width) << c.id;
        EXPECT_EQ(size.m_height, c.height) << c.id;
        EXPECT_DOUBLE_EQ(size.m_ratio, c.ratio) << c.id;
    }
    // A pseudo-element wrapper has no attributes of its own.
    Element before{CXmlNode(), &ById("sized"), nullptr, 0};
    before.m_pseudoElement = 79;
    // The wrapper is built on the image that is 40 wide, yet it gets the default 300: it does not
    // borrow the attributes.
    EXPECT_EQ(CCssEngine::GetIntrinsicSize(before).m_width, 300);
    EXPECT_FALSE(CCssEngine::IsReplaced(before));
}

// ---- Width and height passes ----------------------------------------------------

struct SizeCase {
    const char* name;
    const char* id;
    // Given directly instead of being worked out by GetLayoutKind, so a row tests the passes
    // alone.
    std::int32_t kind;
    std::vector<std::pair<std::string, std::string>> values;
    // The content box expected after both passes, and the margins as used, which can differ from
    // those in the style.
    std::int64_t width, height, marginLeft, marginRight;
};

TEST_F(CssBoxGeometryTest, TheWidthAndHeightPassesSizeEachKindOfBox) {
    Load("<div id='div'/><img id='sized' width='40' height='20' src='a.png'/><img id='plain' src='a.png'/>"
         "<img id='wide' width='80' src='a.png'/><img id='bare'/>"
         "<span id='words'>abcdef ghi</span>");
    // The container is 1280 wide. Automatic width takes what is left: 1280 - 10 - 10 = 1260, or
    // 1280 - 30 = 1250. A border-box width loses its padding, 100 - 20 = 80, and in a block the
    // same 20 shows up as a left margin of -20, but not in a float. An image with one css size
    // takes the other from its ratio of 2, so a height of 50 gives a width of 100. The centred
    // absolute box gets (1280 - 300) / 2 = 490 on each side, and ten characters of text come to
    // 97.
    const std::vector<SizeCase> cases = {
        {"auto margin left of a 200px block", "div", 5, {{"width", "200px"}, {"margin-left", "auto"}}, 200, 0, 0, 0},
        {"padding turns the auto margin", "div", 5,
         {{"width", "200px"}, {"margin-left", "auto"}, {"padding-left", "10px"}, {"padding-right", "10px"}},
         200, 0, -20, 0},
        {"auto margins beside a border count as set", "div", 5,
         {{"width", "200px"}, {"margin-left", "auto"}, {"margin-right", "auto"}, {"border-left-width", "4px"}},
         200, 0, -4, 0},
        {"auto width fills the container", "div", 5, {{"padding-left", "10px"}, {"padding-right", "10px"}}, 1260,
         0, 0, 0},
        {"auto width less the margins", "div", 5, {{"margin-left", "30px"}, {"margin-right", "auto"}}, 1250, 0, 30,
         0},
        {"border-box block", "div", 5,
         {{"box-sizing", "border-box"}, {"width", "100px"}, {"padding-left", "10px"}, {"padding-right", "10px"}},
         80, 0, -20, 0},
        {"border-box float", "div", 7,
         {{"box-sizing", "border-box"}, {"width", "100px"}, {"padding-left", "10px"}, {"padding-right", "10px"}},
         80, 0, 0, 0},
        {"fixed height block", "div", 5, {{"height", "75px"}}, 1280, 75, 0, 0},
        {"img from attributes", "sized", 4, {}, 40, 20, 0, 0},
        {"img without attributes", "plain", 4, {}, 300, 150, 0, 0},
        {"img width only", "wide", 4, {}, 80, 150, 0, 0},
        {"img with nothing to show", "bare", 4, {}, 0, 0, 0, 0},
        {"img with a css height", "sized", 4, {{"height", "50px"}}, 100, 50, 0, 0},
        {"img with a css width", "sized", 4, {{"width", "100px"}}, 100, 50, 0, 0},
        {"absolute div without size", "div", 10, {{"position", "absolute"}, {"left", "10px"}}, 300, 0, 0, 0},
        {"absolute centred", "div", 10,
         {{"position", "absolute"}, {"left", "0px"}, {"right", "0px"}, {"margin-left", "auto"},
          {"margin-right", "auto"}},
         300, 0, 490, 490},
        {"inline-block shrinks to its words", "words", 11, {}, 97, 0, 0, 0},
        {"inline keeps no width", "words", 3, {{"margin-left", "auto"}, {"margin-right", "7px"}}, 0, 0, 0, 7},
    };
    for (const SizeCase& c : cases) {
        auto container = Container(1280);
        auto style = MakeStyle(c.values);
        style->m_context.m_layoutKind = c.kind;
        Element& element = ById(c.id);
        // No line context is passed, so each box is sized on its own. The width goes first: the
        // image with a css width of 100px ends with a height of 50, which follows from its width.
        CCssEngine::SizeWidth(nullptr, element, *style, container->m_context, 1);
        CCssEngine::SizeHeight(nullptr, element, *style, container->m_context, 4);
        // An ASSERT, because the next line indexes the list. The passes make the box themselves,
        // and only one.
        ASSERT_EQ(style->m_context.m_boxes.size(), 1u) << c.name;
        const Types::CssBox& box = style->m_context.m_boxes[0];
        EXPECT_EQ(box.m_width, c.width) << c.name;
        EXPECT_EQ(box.m_height, c.height) << c.name;
        EXPECT_EQ(box.m_marginLeft, c.marginLeft) << c.name;
        EXPECT_EQ(box.m_marginRight, c.marginRight) << c.name;
    }
}

TEST_F(CssBoxGeometryTest, MaxAndMinLimitsAndAutoHeightsFromTheOwnLines) {
    Load("<div id='div'/>");
    Element& div = ById("div");

    auto container = Container(1280);
    auto limited = MakeStyle({{"max-width", "500px"}, {"min-height", "40px"}});
    limited->m_context.m_layoutKind = BoxList::kLayoutBlock;
    // With 1 as the last argument the automatic width fills the container and max-width is not
    // applied yet; the call with 2 then cuts 1280 down to 500.
    CCssEngine::SizeWidth(nullptr, div, *limited, container->m_context, 1);
    EXPECT_EQ(limited->m_context.m_boxes[0].m_width, 1280);
    CCssEngine::SizeWidth(nullptr, div, *limited, container->m_context, 2);
    EXPECT_EQ(limited->m_context.m_boxes[0].m_width, 500);
    // Sizing the width says nothing about the height, so it stays unknown until the height pass.
    EXPECT_TRUE(limited->m_context.m_heightUnknown);

    // Two lines of its own, under a parent context that already holds ten.
    Line parentLines;
    // Ten lines and 190 pixels that must not appear in the result: the block's height comes from
    // its own lines.
    parentLines.m_lineCount = 10;
    parentLines.m_linesHeight = parentLines.m_contentHeight = 190;
    Line template_;
    Line* own = BoxList::OpenLineContext(limited->m_context, template_);
    // The line height of 38 and the content height of 52 differ on purpose, so the result shows
    // which of them was used.
    own->m_lineCount = 2;
    own->m_linesHeight = 38;
    own->m_contentHeight = 52;
    // With 4 as the last argument the height becomes the 38 of the block's own lines and counts as
    // known. The call with 6 then applies min-height and raises 38 to 40.
    CCssEngine::SizeHeight(&parentLines, div, *limited, container->m_context, 4);
    EXPECT_EQ(limited->m_context.m_boxes[0].m_height, 38);
    EXPECT_FALSE(limited->m_context.m_heightUnknown);
    CCssEngine::SizeHeight(&parentLines, div, *limited, container->m_context, 6);
    EXPECT_EQ(limited->m_context.m_boxes[0].m_height, 40);

    // Scrolling blocks take all their content.
    auto scrolling = MakeStyle({{"overflow-y", "hidden"}, {"margin-top", "auto"}});
    scrolling->m_context.m_layoutKind = BoxList::kLayoutBlock;
    // A leftover value that the automatic top margin has to replace with 0.
    scrolling->m_context.GetFirstBox().m_marginTop = 9;
    own = BoxList::OpenLineContext(scrolling->m_context, template_);
    own->m_lineCount = 2;
    own->m_linesHeight = 38;
    own->m_contentHeight = 52;
    CCssEngine::SizeHeight(&parentLines, div, *scrolling, container->m_context, 4);
    // The content height of 52 this time, and not the 38 that the block with visible overflow got
    // from the same numbers.
    EXPECT_EQ(scrolling->m_context.m_boxes[0].m_height, 52);
    EXPECT_EQ(scrolling->m_context.m_boxes[0].m_marginTop, 0);

    // An automatic width in an unsized container takes the nearest sized ancestor's.
    Load("<section id='outer'><div id='inner'/></section>");
    // The Load above replaced the wrapped DOM, so elements taken before it, such as div, must not
    // be used from here on.
    Element& outer = ById("outer");
    outer.m_style = Container(640);
    auto empty = Container(0);
    auto inner = MakeStyle({});
    inner->m_context.m_layoutKind = BoxList::kLayoutBlock;
    // The container offers a width of 0, so the search climbs from inner to outer, whose style has
    // a box 640 wide.
    CCssEngine::SizeWidth(nullptr, ById("inner"), *inner, empty->m_context, 1);
    EXPECT_EQ(inner->m_context.m_boxes[0].m_width, 640);
}

TEST_F(CssBoxGeometryTest, FixedBoxesAreLaidOutAgainstTheRootElement) {
    Load("<div id='fixed'/>");
    Element& fixed = ById("fixed");
    auto container = Container(100);
    // An offset only the container has, so a left edge of 0 proves that the fixed box ignored it.
    container->m_context.GetFirstBox().m_left = 50;
    auto style = MakeStyle({{"position", "fixed"}});
    style->m_context.m_layoutKind = BoxList::kLayoutAbsolute;
    CCssEngine::SizeWidth(nullptr, fixed, *style, container->m_context, 1);
    // The root (html) had no style: one was made, with an empty first box.
    Element* root = &fixed;
    // The climb ends at html, the topmost wrapped element, which is what a fixed box is placed
    // against.
    while (root->m_parent)
        root = root->m_parent;
    ASSERT_TRUE(root->m_style);
    ASSERT_EQ(root->m_style->m_context.m_boxes.size(), 1u);
    const Types::CssBox& box = style->m_context.m_boxes[0];
    EXPECT_EQ(box.m_width, 300);
    EXPECT_EQ(box.m_left, 0);
    // Centring in S − CB.left − w: a deficit goes to the right margin.
    EXPECT_EQ(box.m_marginLeft, 0);
    // The width to share out is still the container's 100, while the left edge is the root's: 100
    // - 0 - 300 = -200.
    EXPECT_EQ(box.m_marginRight, -200);

    // Moving the root's box and sizing again must move the fixed box too: 100 - 7 - 300 = -207.
    // The same style is used again, so old results have to be overwritten.
    root->m_style->m_context.m_boxes[0].m_left = 7;
    CCssEngine::SizeWidth(nullptr, fixed, *style, container->m_context, 1);
    EXPECT_EQ(box.m_left, 7);
    EXPECT_EQ(box.m_marginRight, -207);

    // Absolute, not fixed: the container's box holds it.
    Set(*style, "position", "absolute");
    CCssEngine::SizeWidth(nullptr, fixed, *style, container->m_context, 1);
    // Now the container's own offset counts: 100 - 50 - 300 = -250.
    EXPECT_EQ(box.m_left, 50);
    EXPECT_EQ(box.m_marginRight, -250);
}

// ---- Text measurement -------------------------------------------------------------

TEST_F(CssBoxGeometryTest, TextIsMeasuredWithAnAverageCharacterWidth) {
    Load("<p id='six'>abcdef</p><p id='hundred'>" + std::string(100, 'x') + "</p><p id='forty'>" +
         std::string(40, 'x') + "</p><p id='blank'> \t\n </p><p id='utf'>\xc3\xa9t\xc3\xa9</p>"
         "<p id='spaced'>  ab   cd  </p>");
    struct Case {
        const char* name;
        const char* id;
        std::vector<std::pair<std::string, std::string>> values;
        // A room of 0 means that no limit is given, not that nothing fits: six letters still come
        // out 58 wide on one line. A negative room gives no lines at all.
        std::int64_t available;
        std::int64_t width, height;
    };
    // A character is the font size / 1.658 wide, so six at 16px take 57.9, rounded to 58, and bold
    // adds about a tenth. A line is 1.1866 times the font size high, 19 at 16px. 965 pixels in a
    // room of 400 need three lines, so 57. At 16.58px forty letters are exactly 400 wide and
    // already count as two lines: 2 x 19.67 = 39.35, rounded to 39 only after adding up.
    const std::vector<Case> cases = {
        {"six letters, no room given", "six", {}, 0, 58, 19},
        {"six letters bold", "six", {{"font-weight", "700"}}, 0, 64, -1},
        {"six letters weight 500", "six", {{"font-weight", "500"}}, 0, 58, 19},
        {"hundred in 400", "hundred", {}, 400, 400, 57},
        {"hundred unbounded", "hundred", {}, INT64_MAX, 965, 19},
        {"exactly the room is two lines", "forty", {{"font-size", "16.58px"}}, 400, 400, 39},
        {"line-height number", "six", {{"line-height", "1.5"}}, 0, 58, 24},
        {"line-height px", "six", {{"line-height", "30px"}}, 0, 58, 30},
        {"line-height in em counts 0", "six", {{"line-height", "2em"}}, 0, 58, 0},
        {"no font size", "six", {{"font-size", "medium"}}, 0, 0, 0},
        {"only white space", "blank", {}, 400, 0, 0},
        {"no room, no lines", "hundred", {}, -5, -5, 0},
        {"utf-8 counts characters", "utf", {}, 0, 29, 19},
        {"blank runs count once", "spaced", {}, INT64_MAX, 58, 19},
    };
    for (const Case& c : cases) {
        auto style = MakeStyle(c.values);
        const CCssEngine::TextSize size = CCssEngine::MeasureTextIn(ById(c.id), *style, c.available);
        // For "spaced" 58 is six characters: the four letters and two of the three blank runs,
        // each counted as one.
        EXPECT_EQ(size.width, c.width) << c.name;
        if (c.height >= 0) {  // -1: only the width is asked of that measure
            EXPECT_EQ(size.height, c.height) << c.name;
        }
    }
    // The unsigned form: the largest value is no room limit at all.
    auto style = MakeStyle({});
    EXPECT_EQ(CCssEngine::MeasureText(ById("hundred"), *style, ~0ULL).width, 965);
}

TEST_F(CssBoxGeometryTest, AnElementMeasuresAsItsWholeTextAcrossChildrenAndNesting) {
    // Each row's markup against the same text in one text node.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"  Hello <b>wor</b>ld  foo", "  Hello world  foo"},
        {"<i>a</i><i>b</i> <i> c</i>", "ab  c"},
        {"<b><i><u>long</u>er</i>word</b> x", "longerword x"},
        {"x<!-- a comment -->y <![CDATA[zz]]>", "xy zz"},
        {"<span> </span><span>  </span>lead", "   lead"},
        {"tail<span> </span><b/>", "tail "},
        {"<b/><i></i>", ""},
    };
    // One style serves every row, so a difference can come only from the markup.
    auto style = MakeStyle({});
    for (const auto& [markup, text] : rows) {
        Load("<p id='marked'>" + markup + "</p><p id='plain'>" + text + "</p>");
        // A scope lives while the DOM does not change.
        for (const bool scoped : {false, true}) {
            // A pointer, so that the scope is optional. It is destroyed at the end of each round,
            // before the next row's Load changes the document.
            std::unique_ptr<CCssEngine::TextSummaryScope> scope;
            if (scoped)
                scope = std::make_unique<CCssEngine::TextSummaryScope>();
            // 0 sets no limit, 30 has space for about three characters and so forces wrapping, and
            // the largest value keeps everything on one line.
            for (const std::int64_t available : {std::int64_t{0}, std::int64_t{30}, INT64_MAX}) {
                // Twice: the second read of a scope comes from the kept summary.
                for (int round = 0; round < 2; ++round) {
                    const CCssEngine::TextSize marked = CCssEngine::MeasureTextIn(ById("marked"), *style, available);
                    const CCssEngine::TextSize plain = CCssEngine::MeasureTextIn(ById("plain"), *style, available);
                    EXPECT_EQ(marked.width, plain.width) << markup << " at " << available;
                    EXPECT_EQ(marked.height, plain.height) << markup << " at " << available;
                }
            }
            // An inner element on its own, after its parent was summarised.
            if (markup.rfind("<b><i>", 0) == 0) {
                // Both p elements have been measured by now. A summary kept for the parent must
                // not be handed out for the i inside it, which holds only the six letters of
                // "longer".
                const CCssEngine::TextSize inner = CCssEngine::MeasureTextIn(Node("//i"), *style, 0);
                EXPECT_EQ(inner.width, std::lround(6 * 16 / 1.658)) << "longer";
            }
        }
    }
}

// ---- Placing runs on lines -----------------------------------------------------------

// The driver's loop: the rest goes back until nothing is left.
int Place(Line& line, std::int64_t width, std::int64_t height, BoxList& run, BoxList& container, bool canWrap) {
    // The number of calls is the result, so that a test can show how many PlaceRun needed.
    int calls = 0;
    std::int64_t left = width;
    while (left > 0) {
        ++calls;
        const std::int64_t rest = CCssEngine::PlaceRun(&line, left, height, run, container, canWrap);
        // A call that uses up nothing would be repeated for ever, so the loop stops when the rest
        // has not become smaller.
        if (rest >= left)
            break;
        left = rest;
    }
    return calls;
}

// The per-line placement taken one line per step, as the reference for the
// fields the arithmetic form must reproduce.
struct Reference {
    // A new line adds to the count and both heights. With room 400 and a run of 401, the run does
    // not fit, so a line is begun at y 19 with count 1; the rest of 1 then goes onto that line
    // without being counted again, and x ends at 1.
    std::int64_t lineCount = 0, currentX = 0, currentY = 0, linesHeight = 0, contentHeight = 0;
    void Place(std::int64_t width, std::int64_t height, std::int64_t room) {
        std::int64_t left = width;
        while (left > 0) {
            // A run that ends exactly at the edge still fits; only going past it starts a line.
            if (currentX + left > room) {
                currentX = 0;
                currentY += height;
                linesHeight += height;
                contentHeight += height;
                ++lineCount;
                // The rest is taken from the whole room, even if the run began partway along a
                // line. Two runs of 300 in 400 show it: the second starts line two, the rest is
                // -100, the loop ends, and x stays 0.
                const std::int64_t rest = left - room;
                // Without any room the rest never shrinks, so the loop has to end here.
                if (rest >= left)
                    break;
                left = rest;
                continue;
            }
            // Only a run that fits on an untouched context gets here; after a wrap the line has
            // already been counted.
            if (lineCount == 0) {
                linesHeight = height;
                contentHeight += height;
                ++lineCount;
            }
            currentX += left;
            left = 0;
        }
    }
};

TEST_F(CssBoxGeometryTest, RunsFillLinesAsTheReferencePlacementDoes) {
    struct Case {
        const char* name;
        std::int64_t room;
        std::vector<std::int64_t> runs;
    };
    // The later runs of a row start where the earlier ones ended, which covers lines that are
    // partly filled, exactly full, or overrun by one pixel.
    const std::vector<Case> cases = {
        {"fits", 400, {300}},
        {"two runs wrap", 400, {300, 300}},
        {"exactly full", 400, {400, 400}},
        {"one over", 400, {401}},
        {"two lines and one", 400, {801}},
        {"three full lines", 400, {300, 1200}},
        {"long after short", 7, {3, 100, 5, 14}},
        {"one pixel", 1, {5, 1, 2}},
    };
    for (const Case& c : cases) {
        auto container = Container(c.room);
        BoxList run;
        // One context for all runs of a row, because the position left by one run decides where
        // the next one wraps.
        Line line;
        Reference reference;
        for (const std::int64_t width : c.runs) {
            Place(line, width, 19, run, container->m_context, true);
            reference.Place(width, 19, c.room);
        }
        EXPECT_EQ(line.m_lineCount, reference.lineCount) << c.name;
        EXPECT_EQ(line.m_currentX, reference.currentX) << c.name;
        EXPECT_EQ(line.m_currentY, reference.currentY) << c.name;
        EXPECT_EQ(line.m_linesHeight, reference.linesHeight) << c.name;
        EXPECT_EQ(line.m_contentHeight, reference.contentHeight) << c.name;
        // Holds only while a row has few lines, as here: the records stop at kMaxLineRecords while
        // the count goes on.
        EXPECT_EQ(static_cast<std::int64_t>(line.m_lines.size()), line.m_lineCount) << c.name;
        EXPECT_EQ(line.m_lines.back().m_y, line.m_currentY) << c.name;
    }

    // Without wrapping everything stays on one line.
    auto container = Container(10);
    BoxList run;
    Line line;
    // Fifty times the room of 10, yet with wrapping off it is placed whole on the first line.
    Place(line, 500, 19, run, container->m_context, false);
    EXPECT_EQ(line.m_lineCount, 1);
    EXPECT_EQ(line.m_currentX, 500);
    EXPECT_EQ(line.m_widestLine, 500);
    EXPECT_EQ(line.m_lines.back().m_width, 500);
}

TEST_F(CssBoxGeometryTest, AnInlineBlockWrapsWithItsMarginsAndIsNeverSplitOverLines) {
    auto container = Container(400);
    BoxList block;
    block.m_layoutKind = BoxList::kLayoutInlineBlock;
    block.GetFirstBox().m_marginLeft = 10;
    block.GetFirstBox().m_marginRight = 5;
    Line line;
    // Returns 0, as nothing is left to place. Both margins take up room on the line: 10 + 300 + 5
    // = 315.
    EXPECT_EQ(CCssEngine::PlaceRun(&line, 300, 40, block, container->m_context, true), 0);
    EXPECT_EQ(line.m_currentX, 315);
    // 315 + 10 + 100 > 400: a new line; the block's width is not carried onto it.
    EXPECT_EQ(Place(line, 100, 40, block, container->m_context, true), 1);
    EXPECT_EQ(line.m_lineCount, 2);
    EXPECT_EQ(line.m_currentY, 40);
    EXPECT_EQ(line.m_currentX, 0);
    // Wider than the line at its start: it stays there, overflowing.
    Line wide;
    EXPECT_EQ(CCssEngine::PlaceRun(&wide, 900, 40, block, container->m_context, true), 0);
    // The block stays whole: 10 + 900 + 5 = 915 on one line in a room of 400, where text would
    // have been split.
    EXPECT_EQ(wide.m_lineCount, 1);
    EXPECT_EQ(wide.m_currentX, 915);
    EXPECT_EQ(wide.m_widestLine, 915);
}

TEST_F(CssBoxGeometryTest, TenThousandCharactersInOnePixelOrAtABillionPixelsTakeTwoCallsWithExactLines) {
    Load("<p id='text'>" + std::string(10000, 'a') + "</p>");
    struct Case {
        const char* name;
        const char* fontSize;
        std::int64_t room;
        std::int64_t width;      // of the measured text
        std::int64_t lineHeight;
        std::int64_t lines;      // ceil(width / room) − 1 new lines, the first begun by the rest
    };
    // Ten thousand characters at 16px are 10000 x 16 / 1.658 wide, rounded to 96502. In a room of
    // 1 that makes 96501 new lines. At a billion pixels the width divided by 1260 is a little over
    // 4786796101, so the count goes past 32 bits and could not be reached one line at a time.
    const Case cases[] = {
        {"one pixel box", "16px", 1, 96502, 19, 96501},
        {"a billion pixels", "1000000000px", 1260, 6031363088058, 1186600000, 4786796101},
    };
    for (const Case& c : cases) {
        auto style = MakeStyle({{"font-size", c.fontSize}});
        const CCssEngine::TextSize size = CCssEngine::MeasureText(ById("text"), *style, ~0ULL);
        ASSERT_EQ(size.width, c.width) << c.name;
        ASSERT_EQ(size.height, c.lineHeight) << c.name;
        auto container = Container(c.room);
        BoxList run;
        Line line;
        // Two calls whatever the width: the first works out all the full lines at once, and the
        // second places the rest.
        EXPECT_EQ(Place(line, size.width, size.height, run, container->m_context, true), 2) << c.name;
        EXPECT_EQ(line.m_lineCount, c.lines) << c.name;
        EXPECT_EQ(line.m_currentY, c.lines * c.lineHeight) << c.name;
        EXPECT_EQ(line.m_linesHeight, c.lines * c.lineHeight) << c.name;
        EXPECT_EQ(line.m_contentHeight, c.lines * c.lineHeight) << c.name;
        // What the last line holds: 96502 - 96501 x 1 = 1 in the first case, 798 of 1260 in the
        // second.
        EXPECT_EQ(line.m_currentX, c.width - c.lines * c.room) << c.name;
        // The records stop at the cap; the last one reaches to the last line's foot.
        ASSERT_EQ(line.m_lines.size(), CCssEngine::kMaxLineRecords) << c.name;
        EXPECT_EQ(line.m_lines.back().m_y + line.m_lines.back().m_height, line.m_currentY + c.lineHeight) << c.name;
        // The first wrap already moves down by one line height, so the record at index 0 starts at
        // one line height and the one at index 1 at two.
        EXPECT_EQ(line.m_lines[1].m_y, 2 * c.lineHeight) << c.name;
    }

    // The one-pixel case against the per-line reference.
    Reference reference;
    // Only the one-pixel case is repeated here, since the reference takes a step per line, which
    // the billion-pixel case would turn into billions.
    reference.Place(96502, 19, 1);
    EXPECT_EQ(reference.lineCount, 96501);
    EXPECT_EQ(reference.currentX, 1);

    // Past the cap, same-line runs widen the merged record, never add one.
    auto container = Container(100);
    BoxList run;
    Line line;
    Place(line, 100 * 5000, 10, run, container->m_context, true);
    Place(line, 50, 10, run, container->m_context, true);
    EXPECT_EQ(line.m_lineCount, 5000);
    EXPECT_EQ(line.m_lines.size(), CCssEngine::kMaxLineRecords);
    EXPECT_EQ(line.m_lines.back().m_width, 100);
    // Sums far past 2^63 stop at the limit instead of wrapping.
    Line huge;
    // Five below the limit, so that adding a line height of half the range would overflow at the
    // first new line.
    huge.m_currentY = INT64_MAX - 5;
    Place(huge, 1000, INT64_MAX / 2, run, container->m_context, true);
    EXPECT_EQ(huge.m_currentY, INT64_MAX);
    EXPECT_GT(huge.m_lineCount, 0);
}

// ---- Child boxes and line contexts ---------------------------------------------------

TEST_F(CssBoxGeometryTest, ChildBoxesAreAccountedAndLineContextsReplaced) {
    BoxList container;
    BoxList first;
    // The child counts with its margin box: 100 + 5 + 10 = 115 across and 20 + 4 = 24 down. The
    // second child has no size and adds nothing.
    first.GetFirstBox().m_width = 100;
    first.GetFirstBox().m_paddingLeft = 5;
    first.GetFirstBox().m_marginLeft = 10;
    first.GetFirstBox().m_height = 20;
    first.GetFirstBox().m_marginBottom = 4;
    BoxList second;  // no box yet: it gets an empty one
    BoxList::AddChildBox(container, first);
    BoxList::AddChildBox(container, second);
    EXPECT_EQ(container.m_childWidth, 115);
    EXPECT_EQ(container.m_childHeight, 24);
    EXPECT_EQ(second.m_boxes.size(), 1u);
    EXPECT_EQ(second.m_boxes[0].m_kind, 2);

    Line lineTemplate;
    lineTemplate.m_lineCount = 3;
    lineTemplate.m_lines.push_back({1, 2, 3, 4});
    Line* opened = BoxList::OpenLineContext(container, lineTemplate);
    // The container keeps the context twice: as the pointer that is read and as the owner that
    // keeps it alive. After opening, both must name the same object.
    EXPECT_EQ(opened, container.m_lineContext);
    EXPECT_EQ(opened, container.m_ownLineContext.get());
    EXPECT_EQ(opened->m_lineCount, 3);
    ASSERT_EQ(opened->m_lines.size(), 1u);
    // Clearing the opened context's records leaves the template's alone, so the template was
    // copied.
    opened->m_lines.clear();
    EXPECT_EQ(lineTemplate.m_lines.size(), 1u);
    // Opening again replaces the context and starts from the new template, with none of the three
    // earlier lines. A pointer from the earlier call must not be used after this.
    Line* again = BoxList::OpenLineContext(container, Line());
    EXPECT_EQ(container.m_lineContext, again);
    EXPECT_EQ(again->m_lineCount, 0);
}

}  // namespace
