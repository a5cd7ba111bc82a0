// One element's steps after its cascade, on real pages through the HTML5
// check: the fix-ups of computed values, blockification, the display types,
// the visibility states, the :hover cascade and the ancestor-filter hashes;
// and the layout bookkeeping on hand-built line contexts.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Html/Html5TestSupport.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssElement.h"

using namespace html5test;

namespace {

// Loads small pages and checks what the engine leaves on their elements once the cascade is done,
// then tests the layout functions alone on boxes and line contexts filled in by hand. In the page
// tests Check assembles the page, an observer turns the wanted parts of each element into plain
// strings and numbers, and table rows are compared with them. Engine and validator are started
// once for the suite, while each page gets its own CValidator.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-element-compute-test", {}, testsupport::Resources::Shipped), true);

using Types = CCssEngineTypes;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;

// The observer stores these properties in Seen::computed. A table row asking for another one
// throws at computed.at, so it has to be added here first.
const char* const kProperties[] = {
    "border-top-width", "border-left-width", "overflow-x", "overflow-y", "display", "float", "color",
};

std::int32_t PropertyId(const std::string& name) { return CCssEngine::LookupPropertyId().at(name); }

// Goes from name to id, from id to slot and from slot to the computed value, and returns text, so
// lengths are compared as strings such as "5.0px".
std::string ComputedText(Style& style, const std::string& property) {
    return Types::ValueListToText(CssPropertySlots::Value(style, CssPropertySlots::Find(PropertyId(property))).m_computed);
}

// What the observer saw of one element, read while its styles are alive.
struct Seen {
    std::map<std::string, std::string> computed;
    std::int32_t state = -1;
    std::uint16_t outer = 0;
    std::uint16_t inner = 0;
    std::string hoverColor;  // the :hover style's cascaded colour, "-" without one
    std::string hoverComputedColor;  // its computed colour, "-" without a :hover style
    std::vector<std::uint32_t> hashes;
};

class CssElementComputeTest : public Html5Fixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void TearDown() override {
        // Check drops the observer itself; this covers a page load that throws, after which the
        // engine would still hold a reference to a map that is gone.
        CCssEngine::SetElementObserverForTests(nullptr);
        Html5Fixture::TearDown();
    }

    // The elements of the checked page by id; the root element as "html".
    std::map<std::string, Seen> Check(const std::string& head, const std::string& body,
                                      const std::string& htmlAttributes = "") {
        // Static, so the pages of one run get different file names across calls: compute0.html,
        // compute1.html and so on.
        static int n = 0;
        std::map<std::string, Seen> seen;
        CValidator owner;
        owner.GetCssEngine()->SetEnabled(true);
        CCssEngine::SetElementObserverForTests([&seen](const Element& element, int depth) {
            UtfString id;
            // The root is stored as "html" unless it has an id, which then replaces that key.
            // Other elements without an id keep an empty key and are skipped.
            std::string key = depth == 0 ? "html" : "";
            if (element.GetAttribute(L"id", id))
                key = Narrow(id);
            if (key.empty())
                return;
            Seen& entry = seen[key];
            Style& style = *element.m_style;
            for (const char* property : kProperties)
                entry.computed[property] = ComputedText(style, property);
            entry.state = style.m_visibilityClass;
            entry.outer = style.m_context.m_outerDisplay;
            entry.inner = style.m_context.m_innerDisplay;
            const auto& hover = element.m_hoverStyle;
            // One branch is a stored object and the other a temporary, so the conditional yields a
            // copy, and binding it to a const reference keeps that copy alive to the end of the
            // lambda. Without a :hover style it is empty and becomes "-" below.
            const Types::CssValueRef& winner =
                hover ? (*hover->m_textInherited)[Style::TextInheritedGroup::kColor].m_winner : Types::CssValueRef();
            entry.hoverColor = winner.m_value ? Types::ValueListToText(*winner.m_value) : "-";
            entry.hoverComputedColor = hover ? ComputedText(*hover, "color") : "-";
            entry.hashes.assign(element.m_filterHashes.begin(), element.m_filterHashes.end());
        });
        testhost::Reset();
        owner.LoadDom(Page("compute" + std::to_string(n++) + ".html",
                           "<!DOCTYPE html><html" + htmlAttributes + "><head><title>t</title>" + head +
                               "</head><body>" + body + "</body></html>"),
                      kLoadDomSource);
        CCssEngine::SetElementObserverForTests(nullptr);
        return seen;
    }
};

std::uint16_t Keyword(const char* name) { return static_cast<std::uint16_t>(CssLookupKeyword(name)); }

}  // namespace

// A border side loses its width when its own style is none or hidden. For overflow, visible
// becomes auto and clip becomes hidden when the other axis is hidden or scroll; visible beside
// clip stays. Floating turns inline and table-cell into block, absolute and fixed do so for
// inline, and an absolute box also loses its float. With display none nothing is changed, so the
// float stays left.
TEST_F(CssElementComputeTest, ComputedValuesGetTheFixUpsOfBordersOverflowAndBlockification) {
    const struct {
        const char* name;
        const char* css;
        const char* body;
        const char* id;
        const char* property;
        const char* expected;
    } cases[] = {
        {"a border without style has no width", "#e { border-top: 5px none }", "<div id=e>x</div>", "e",
         "border-top-width", "0.0px"},
        {"a hidden border has no width", "#e { border-top: 5px hidden }", "<div id=e>x</div>", "e",
         "border-top-width", "0.0px"},
        {"a solid border keeps its width", "#e { border-top: 5px solid }", "<div id=e>x</div>", "e",
         "border-top-width", "5.0px"},
        {"only the side without style loses its width", "#e { border: 5px solid; border-top-style: none }",
         "<div id=e>x</div>", "e", "border-left-width", "5.0px"},
        {"visible beside hidden becomes auto", "#e { overflow-x: visible; overflow-y: hidden }", "<div id=e>x</div>",
         "e", "overflow-x", "auto"},
        {"hidden stays hidden", "#e { overflow-x: visible; overflow-y: hidden }", "<div id=e>x</div>", "e",
         "overflow-y", "hidden"},
        {"clip beside scroll becomes hidden", "#e { overflow-x: clip; overflow-y: scroll }", "<div id=e>x</div>", "e",
         "overflow-x", "hidden"},
        {"scroll stays scroll", "#e { overflow-x: clip; overflow-y: scroll }", "<div id=e>x</div>", "e", "overflow-y",
         "scroll"},
        {"visible with clip is left alone (x)", "#e { overflow-x: visible; overflow-y: clip }", "<div id=e>x</div>",
         "e", "overflow-x", "visible"},
        {"visible with clip is left alone (y)", "#e { overflow-x: visible; overflow-y: clip }", "<div id=e>x</div>",
         "e", "overflow-y", "clip"},
        {"a floated inline is a block", "#e { float: left }", "<p><span id=e>x</span></p>", "e", "display", "block"},
        {"a floated table cell is a block", "#e { float: left; display: table-cell }", "<p><span id=e>x</span></p>",
         "e", "display", "block"},
        {"an inline without float stays inline", "", "<p><span id=e>x</span></p>", "e", "display", "inline"},
        {"absolute and floated: no float", "#e { position: absolute; float: left }", "<p><span id=e>x</span></p>",
         "e", "float", "none"},
        {"absolute and floated: blockified", "#e { position: absolute; float: left }", "<p><span id=e>x</span></p>",
         "e", "display", "block"},
        {"fixed inline: blockified", "#e { position: fixed }", "<p><span id=e>x</span></p>", "e", "display",
         "block"},
        {"a floated inline-flex is never changed", "#e { display: inline-flex; float: left }",
         "<p><span id=e>x</span></p>", "e", "display", "inline-flex"},
        {"not displayed: not blockified", "#e { display: none; float: left }", "<p><span id=e>x</span></p>", "e",
         "float", "left"},
        {"the root's inline-table is a table", "html { display: inline-table }", "x", "html", "display", "table"},
        {"an inline-table below the root stays", "#e { display: inline-table }", "<p><span id=e>x</span></p>", "e",
         "display", "inline-table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, Seen> seen = Check(std::string("<style>") + c.css + "</style>", c.body);
        // A missing element ends the whole test, so later rows do not run; a wrong value fails its
        // own row and the loop goes on.
        ASSERT_TRUE(seen.count(c.id));
        EXPECT_EQ(seen.at(c.id).computed.at(c.property), c.expected);
    }
}

// The types are compared as keyword ids. A keyword that names one part gets the other filled in:
// block and inline get flow inside, flow-root and list-item get block outside. A table part such
// as table-row gets table outside, and contents and none stand in both places.
TEST_F(CssElementComputeTest, DisplayKeywordsGiveTheirOuterAndInnerDisplayTypes) {
    const struct {
        const char* display;
        const char* outer;
        const char* inner;
    } cases[] = {
        {"block", "block", "flow"},          {"inline", "inline", "flow"},
        {"flow-root", "block", "flow-root"}, {"list-item", "block", "list-item"},
        {"inline-block", "inline", "flow-root"}, {"inline-flex", "inline", "flex"},
        {"table-row", "table", "table-row"}, {"contents", "contents", "contents"},
        {"none", "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const std::map<std::string, Seen> seen =
            Check(std::string("<style>#e { display: ") + c.display + " }</style>", "<div><div id=e>x</div></div>");
        ASSERT_TRUE(seen.count("e"));
        EXPECT_EQ(seen.at("e").outer, Keyword(c.outer));
        EXPECT_EQ(seen.at("e").inner, Keyword(c.inner));
    }
}

// The states are 0 for shown, 1 for offscreen or clipped to 1px, 2 for opacity 0, 3 for visibility
// hidden and 4 for not displayed. States 1, 2 and 4 reach down to the children tested here, while
// a child of a hidden element can be visible again. Offsets need some distance: left -100px still
// counts as shown, -300px does not.
TEST_F(CssElementComputeTest, VisibilityStatesFollowDisplayOpacityVisibilityAndOffscreenBoxes) {
    const struct {
        const char* name;
        const char* css;
        const char* body;
        const char* id;
        std::int32_t state;
    } cases[] = {
        {"inside an element not displayed", "#p { display: none }", "<div id=p><p id=e>x</p></div>", "e", 4},
        {"not displayed itself", "#e { display: none }", "<div id=e>x</div>", "e", 4},
        {"opacity 0", "#e { opacity: 0 }", "<div id=e><p id=c>x</p></div>", "e", 2},
        {"below opacity 0", "#e { opacity: 0 }", "<div id=e><p id=c>x</p></div>", "c", 2},
        {"opacity below 0 is clamped to 0", "#e { opacity: -1 }", "<div id=e>x</div>", "e", 2},
        {"visibility hidden", "#e { visibility: hidden }", "<div id=e><p id=c>x</p></div>", "e", 3},
        {"visible again below a hidden one", "#e { visibility: hidden } #c { visibility: visible }",
         "<div id=e><p id=c>x</p></div>", "c", 0},
        {"1px high, overflow-y hidden", "#e { height: 1px; overflow-y: hidden }", "<div id=e>x</div>", "e", 1},
        {"1px high, overflow visible", "#e { height: 1px }", "<div id=e>x</div>", "e", 0},
        {"1px wide, overflow hidden", "#e { width: 1px; overflow: hidden }", "<div id=e>x</div>", "e", 1},
        {"a fixed header at right 0", "#e { position: fixed; right: 0px; top: 0px }", "<div id=e>x</div>", "e", 0},
        {"a fixed block at bottom 0", "#e { position: fixed; bottom: 0px }", "<div id=e>x</div>", "e", 0},
        {"right -300px", "#e { position: absolute; right: -300px }", "<div id=e>x</div>", "e", 1},
        {"bottom -300px", "#e { position: absolute; bottom: -300px }", "<div id=e>x</div>", "e", 1},
        {"left -300px", "#e { position: absolute; left: -300px }", "<div id=e>x</div>", "e", 1},
        {"left -100px", "#e { position: absolute; left: -100px }", "<div id=e>x</div>", "e", 0},
        {"text indent -9999px", "#e { text-indent: -9999px }", "<div id=e>x</div>", "e", 1},
        {"an inline offset is not tested", "#e { position: relative; left: -300px }", "<p><span id=e>x</span></p>",
         "e", 0},
        {"below an offscreen block", "#e { text-indent: -9999px }", "<div id=e><span id=c>x</span></div>", "c", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, Seen> seen = Check(std::string("<style>") + c.css + "</style>", c.body);
        ASSERT_TRUE(seen.count(c.id));
        EXPECT_EQ(seen.at(c.id).state, c.state);
    }
}

// The link has a plain style, which ignores :hover rules, and a :hover style, where both kinds of
// rule compete. In the first row #e outranks a:hover by its id, so both are green; in the second
// #e:hover outranks a, so only the :hover colour is red. In the last, a :hover rule without a
// colour still makes a :hover style, holding the plain winner.
TEST_F(CssElementComputeTest, AHoverRuleBelowTheElementsOwnDeclarationLeavesTheOwnColour) {
    const struct {
        const char* name;
        const char* css;
        const char* hover;
        const char* color;
    } cases[] = {
        {"a weaker :hover rule", "#e { color: green } a:hover { color: red }", "rgb(0,128,0)", "rgb(0,128,0)"},
        {"a stronger :hover rule", "a { color: green } #e:hover { color: red }", "rgb(255,0,0)", "rgb(0,128,0)"},
        {"a :hover rule without colour", "#e { color: green } a:hover { outline: 1px solid }", "rgb(0,128,0)", "rgb(0,128,0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, Seen> seen =
            Check(std::string("<style>") + c.css + "</style>", "<p><a href=x id=e>x</a></p>");
        ASSERT_TRUE(seen.count("e"));
        EXPECT_EQ(seen.at("e").hoverColor, c.hover);
        EXPECT_EQ(seen.at("e").computed.at("color"), c.color);
    }
}

// var() is resolved separately for the :hover style, with that style's own custom properties. In
// the first row the plain style has no --c and takes the fallback green, while the :hover style
// finds red. The last row sets an unrelated --c on :hover and checks that --d, inherited from the
// paragraph, is still found.
TEST_F(CssElementComputeTest, AHoverRulesCustomPropertiesReachTheHoverStyle) {
    const struct {
        const char* name;
        const char* css;
        const char* hover;
        const char* color;
    } cases[] = {
        {"declared only on :hover", "a { color: var(--c, green) } a:hover { --c: red }", "rgb(255,0,0)",
         "rgb(0,128,0)"},
        {"a stronger :hover value", "a { --c: blue; color: var(--c) } a:hover { --c: red }", "rgb(255,0,0)",
         "rgb(0,0,255)"},
        {"a stronger own value", "#e { --c: blue; color: var(--c) } a:hover { --c: red }", "rgb(0,0,255)",
         "rgb(0,0,255)"},
        {"inherited below the :hover map", "p { --d: blue } a { color: var(--d) } a:hover { --c: red }",
         "rgb(0,0,255)", "rgb(0,0,255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, Seen> seen =
            Check(std::string("<style>") + c.css + "</style>", "<p><a href=x id=e>x</a></p>");
        ASSERT_TRUE(seen.count("e"));
        EXPECT_EQ(seen.at("e").hoverComputedColor, c.hover);
        EXPECT_EQ(seen.at("e").computed.at("color"), c.color);
    }
}

// The id's hash is multiplied by 19 and the tag name's by 13, while class hashes go in unchanged,
// so an id and a class of the same spelling normally give different entries. The products wrap at
// 32 bits. Order matters in the comparison: id, classes as written, tag name.
TEST_F(CssElementComputeTest, TheAncestorFilterHashesAreTheIdClassesAndName) {
    const std::map<std::string, Seen> seen = Check("", "<div id=a class=\"x y\"><p>x</p></div>");
    ASSERT_TRUE(seen.count("a"));
    const auto h = [](const char* name) { return CssHashedName(std::string_view(name)).m_hash; };
    const std::vector<std::uint32_t> expected = {19u * h("a"), h("x"), h("y"), 13u * h("div")};
    EXPECT_EQ(seen.at("a").hashes, expected);
}

// ---- Layout bookkeeping ------------------------------------------------------------------------

namespace {

// A line record is x, y, width and height. The lines are 19 high and follow at y 0, 19 and 38, and
// m_currentX equals the last line's width; keep these in step, since a fragment on the last line
// ends at m_currentX.
Types::CssLineContext ThreeLines() {
    Types::CssLineContext line;
    line.m_lines = {{0, 0, 300, 19}, {0, 19, 400, 19}, {0, 38, 120, 19}};
    line.m_lineCount = 3;
    line.m_currentX = 120;
    return line;
}

// The part of a box that the tests compare: kind 2 is the principal box and 1 a continuation.
// Margins are left out, so m_marginLeft is checked separately.
struct BoxFields {
    std::int32_t kind;
    std::int64_t left, top, width, height;
    bool operator==(const BoxFields&) const = default;
};

template <class Boxes>
std::vector<BoxFields> Fields(const Boxes& boxes) {
    std::vector<BoxFields> fields;
    for (const Types::CssBox& box : boxes)
        fields.push_back({box.m_kind, box.m_left, box.m_top, box.m_width, box.m_height});
    return fields;
}

}  // namespace

TEST(CssLayoutStepsTest, AnInlineOverThreeLinesGetsAPrincipalBoxAndTwoContinuations) {
    const Types::CssLineContext line = ThreeLines();
    // Begun on the first line at x 100.
    const auto fragments = CCssEngine::InlineFragments(&line, 1, 100);
    // The first box runs from the start x to the end of its line, 300 − 100 = 200 wide; the later
    // ones start at x 0 and take their lines' full widths, 400 and 120.
    const std::vector<BoxFields> expected = {{2, 100, 0, 200, 19}, {1, 0, 19, 400, 19}, {1, 0, 38, 120, 19}};
    EXPECT_EQ(Fields(fragments), expected);

    Types::CssBoxList boxes;
    // The list has a first box before a fragment is added. The principal fragment fills in that
    // box instead of adding another, so the list ends with three boxes and the margin set here
    // survives.
    boxes.GetFirstBox().m_marginLeft = 7;
    for (const Types::CssBox& fragment : fragments)
        CCssEngine::AddBox(boxes, fragment);
    EXPECT_EQ(Fields(boxes.m_boxes), expected);
    EXPECT_EQ(boxes.m_boxes.front().m_marginLeft, 7);  // the principal box keeps its edges
}

// Line numbers count from 1: 3 is the line at y 38, and the box is 120 − 40 = 80 wide. A number
// past the records, such as 5000, falls back to the last line instead of reading outside the
// vector.
TEST(CssLayoutStepsTest, AnInlineOnOneLineGetsOnePrincipalBox) {
    const Types::CssLineContext three = ThreeLines();
    // Begun on the last line: from x 40 to the current 120.
    EXPECT_EQ(Fields(CCssEngine::InlineFragments(&three, 3, 40)),
              (std::vector<BoxFields>{{2, 40, 38, 80, 19}}));
    // Begun past the kept line records (later lines merged into the last).
    EXPECT_EQ(Fields(CCssEngine::InlineFragments(&three, 5000, 40)),
              (std::vector<BoxFields>{{2, 40, 38, 80, 19}}));
    Types::CssLineContext one;
    one.m_lines = {{0, 0, 90, 19}};
    one.m_currentX = 90;
    EXPECT_EQ(Fields(CCssEngine::InlineFragments(&one, 0, 0)), (std::vector<BoxFields>{{2, 0, 0, 90, 19}}));
    // Without line records, or without a context, there are no boxes at all, not even an empty
    // principal one.
    const Types::CssLineContext none;
    EXPECT_TRUE(CCssEngine::InlineFragments(&none, 0, 0).empty());
    EXPECT_TRUE(CCssEngine::InlineFragments(nullptr, 0, 0).empty());
}

// PositionBox reads the last block kept in the line context and FinishBox writes it, so a block
// must be finished before its next sibling is positioned.
TEST(CssLayoutStepsTest, BlocksStackBelowTheLastBlockWithCollapsedMarginsInlinesFollowTheLine) {
    Types::CssBoxList parent;
    parent.m_boxX = 10;
    parent.m_boxY = 20;
    parent.GetFirstBox().m_borderLeftWidth = 2;
    parent.GetFirstBox().m_borderTopWidth = 3;
    Types::CssLineContext line;

    // The first block: at the parent's content edge plus its own margins.
    Types::CssBoxList first;
    first.m_outerDisplay = Keyword("block");
    first.m_layoutKind = Types::CssBoxList::kLayoutBlock;
    first.GetFirstBox().m_marginTop = 8;
    first.GetFirstBox().m_marginLeft = 5;
    first.GetFirstBox().m_marginBottom = 12;
    first.GetFirstBox().m_width = 100;
    first.GetFirstBox().m_height = 40;
    // The parent's content starts at 10 + 2 = 12 and 20 + 3 = 23, its position plus its borders.
    // The margins 5 and 8 then give 17 and 31.
    CCssEngine::PositionBox(&line, first, parent);
    EXPECT_EQ(first.m_boxX, 17);
    EXPECT_EQ(first.m_boxY, 31);
    CCssEngine::FinishBox(&line, first, parent);
    EXPECT_EQ(line.m_lastBlockY, 31);
    EXPECT_EQ(line.m_lastBlockWidth, 100);
    EXPECT_EQ(line.m_lastBlockHeight, 40);
    EXPECT_EQ(line.m_lastMarginBottom, 12);
    // The parent receives the child's size with margins: 5 + 100 = 105 wide and 8 + 40 + 12 = 60
    // high.
    EXPECT_EQ(parent.m_childWidth, 105);
    EXPECT_EQ(parent.m_childHeight, 60);

    // The second: below the first, the larger of the two margins between.
    Types::CssBoxList second;
    second.m_outerDisplay = Keyword("block");
    second.m_layoutKind = Types::CssBoxList::kLayoutBlock;
    second.GetFirstBox().m_marginTop = 4;
    CCssEngine::PositionBox(&line, second, parent);
    EXPECT_EQ(second.m_boxX, 12);
    // The gap is 12 and not the sum 16, so the block starts at y 83. Its x is the bare content
    // edge, as it has no left margin.
    EXPECT_EQ(second.m_boxY, 31 + 40 + 12);

    // An inline: on the current line.
    line.m_currentX = 50;
    line.m_currentY = 19;
    Types::CssBoxList inlineBox;
    inlineBox.m_outerDisplay = Keyword("inline");
    inlineBox.m_layoutKind = Types::CssBoxList::kLayoutInline;
    CCssEngine::PositionBox(&line, inlineBox, parent);
    // The line's x and y count from the parent's content edge at 12 and 23, whatever the last
    // block was, which gives 62 and 42.
    EXPECT_EQ(inlineBox.m_boxX, 12 + 50);
    EXPECT_EQ(inlineBox.m_boxY, 23 + 19);

    // Only blocks leave themselves as the last block.
    CCssEngine::FinishBox(&line, inlineBox, parent);
    // Still the first block's y, since the second was positioned but never finished.
    EXPECT_EQ(line.m_lastBlockY, 31);
    Types::CssBoxList absolute;
    absolute.m_layoutKind = Types::CssBoxList::kLayoutAbsolute;
    absolute.m_boxY = 500;
    CCssEngine::FinishBox(&line, absolute, parent);
    EXPECT_EQ(line.m_lastBlockY, 31);
}

// The widest line is the larger of 50 and 300, while heights and line counts add up: 19 + 57 = 76
// and 1 + 3 = 4. The layout kind in the style's context decides whether this happens.
TEST(CssLayoutStepsTest, ABlocksLinesAddToItsParentsContent) {
    Types::CssLineContext parentLine;
    parentLine.m_widestLine = 50;
    parentLine.m_contentHeight = 19;
    parentLine.m_lineCount = 1;
    Types::CssLineContext own;
    own.m_widestLine = 300;
    own.m_contentHeight = 57;
    own.m_lineCount = 3;
    Style style;
    style.m_context.m_layoutKind = Types::CssBoxList::kLayoutBlock;
    Types::CssBoxList parentBoxes;
    CCssEngine::FinishChildren(&parentLine, style, &own, parentBoxes);
    EXPECT_EQ(parentLine.m_widestLine, 300);
    EXPECT_EQ(parentLine.m_contentHeight, 76);
    EXPECT_EQ(parentLine.m_lineCount, 4);

    // An inline adds nothing here: its text went onto the parent's lines.
    style.m_context.m_layoutKind = Types::CssBoxList::kLayoutInline;
    CCssEngine::FinishChildren(&parentLine, style, &own, parentBoxes);
    // parentLine keeps its values from the first call, so adding the three lines again would give
    // 7.
    EXPECT_EQ(parentLine.m_lineCount, 4);
}
