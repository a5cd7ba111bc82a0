// The approximate layout: one box per element sized from its computed values
// after the width and height rules of CSS 2.1 (10.3, 10.6), simplified, and
// the accounting of child boxes and line contexts.
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssGeometryMath.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using List = Types::CssComponentList;
using Box = Style::BoxGroup;
using Surround = Style::SurroundGroup;
using Constraint = Types::CssSizeConstraint;
using namespace cssgeometry;

// Keyword ids looked up by name. GetLayoutKind also compares ids by range (run-in to grid,
// table-row-group to contents, inline-table to inline-grid), so the keyword table must keep those
// runs together and in that order.
struct Keywords {
    std::uint16_t automatic = CssLookupKeyword("auto");
    std::uint16_t none = CssLookupKeyword("none");
    std::uint16_t visible = CssLookupKeyword("visible");
    std::uint16_t absolute = CssLookupKeyword("absolute");
    std::uint16_t fixed = CssLookupKeyword("fixed");
    std::uint16_t borderBox = CssLookupKeyword("border-box");
    std::uint16_t block = CssLookupKeyword("block");
    std::uint16_t listItem = CssLookupKeyword("list-item");
    std::uint16_t inlineKeyword = CssLookupKeyword("inline");
    std::uint16_t inlineBlock = CssLookupKeyword("inline-block");
    std::uint16_t runIn = CssLookupKeyword("run-in");
    std::uint16_t grid = CssLookupKeyword("grid");
    std::uint16_t tableRowGroup = CssLookupKeyword("table-row-group");
    std::uint16_t contents = CssLookupKeyword("contents");
    std::uint16_t inlineTable = CssLookupKeyword("inline-table");
    std::uint16_t inlineGrid = CssLookupKeyword("inline-grid");
};

// Built on the first call rather than at program start, and only once even when threads race for
// it.
const Keywords& Words() {
    static const Keywords words;
    return words;
}

// The list must hold exactly one component: a keyword next to other values does not count.
bool IsKeyword(const List& list, std::uint16_t id) { return list.IsSingle(Types::kCssKeyword) && list[0].GetId() == id; }
bool IsAuto(const List& list) { return IsKeyword(list, Words().automatic); }

const List& BoxValue(const Style& style, std::size_t slot) { return (*style.m_box)[slot].m_computed; }
const List& SurroundValue(const Style& style, std::size_t slot) { return (*style.m_surround)[slot].m_computed; }

bool IsBorderBox(const Style& style) { return IsKeyword(BoxValue(style, Box::kBoxSizing), Words().borderBox); }

// Border and padding of both sides, without margins. The saturating sums keep huge lengths at the
// integer limit instead of overflowing.
std::int64_t HorizontalEdges(const Types::CssBox& box) {
    return SaturatingAdd(SaturatingAdd(box.m_borderLeftWidth, box.m_paddingLeft),
                         SaturatingAdd(box.m_paddingRight, box.m_borderRightWidth));
}

std::int64_t VerticalEdges(const Types::CssBox& box) {
    return SaturatingAdd(SaturatingAdd(box.m_borderTopWidth, box.m_paddingTop),
                         SaturatingAdd(box.m_paddingBottom, box.m_borderBottomWidth));
}

// A border-box width is reduced by the edges already stored in the first box, so FillEdges must
// have stored them: 200 with 10 padding and 1 border on each side gives 178. The result can fall
// below zero, as with 10 against edges of 22; GetSizeConstraint and the replaced sizing raise it
// to 0.
std::int64_t ContentWidth(Style& style, std::size_t slot) {
    const std::int64_t px = PxValue(BoxValue(style, slot));
    return IsBorderBox(style) ? SaturatingSub(px, HorizontalEdges(style.m_context.GetFirstBox())) : px;
}

std::int64_t ContentHeight(Style& style, std::size_t slot) {
    const std::int64_t px = PxValue(BoxValue(style, slot));
    return IsBorderBox(style) ? SaturatingSub(px, VerticalEdges(style.m_context.GetFirstBox())) : px;
}

std::int64_t FirstBoxWidth(const Types::CssBoxList& boxes) { return boxes.m_boxes.empty() ? 0 : boxes.m_boxes.front().m_width; }

// Only the max and min modes change the value: a max of 300 turns 450 into 300, a min of 300 turns
// 200 into 300. In the plain width and height modes m_size is the room or the set size, not a
// limit, and the value passes through.
std::int64_t Constrain(const Constraint& constraint, std::int64_t value) {
    switch (constraint.m_mode) {
    case Constraint::kMaxWidth:
    case Constraint::kMaxHeight:
        return constraint.m_size < value ? constraint.m_size : value;
    case Constraint::kMinWidth:
    case Constraint::kMinHeight:
        return constraint.m_size > value ? constraint.m_size : value;
    default:
        return value;
    }
}

// An attribute's value; null when absent.
struct XmlText {
    // Owns the string it is given and frees it with xmlFree. Copying is off because two owners
    // would free it twice, and the pointer from Get is good only while this object lives.
    explicit XmlText(xmlChar* text) : m_text(text) {}
    ~XmlText() {
        if (m_text)
            xmlFree(m_text);
    }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
    const char* Get() const { return reinterpret_cast<const char*>(m_text); }
    xmlChar* m_text;
};

XmlText Attribute(xmlNodePtr node, const char* name) {
    return XmlText(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

// True for an attribute that is present but empty as well.
bool HasAttribute(xmlNodePtr node, const char* name) {
    return node->properties && xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
}

bool IsNamed(xmlNodePtr node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// Base-10 digits at the start of the text; 0 when it does not start with one.
std::int64_t LeadingInteger(const char* text) {
    // Reads "100px" as 100 and "50%" as 50, while "-5", a leading space or null give 0. An
    // overlong run of digits saturates.
    std::int64_t value = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text)
        value = SaturatingAdd(SaturatingMul(value, 10), *text - '0');
    return value;
}

// Starts from the 300 x 150 default and lets each attribute replace its own side only: width="600"
// alone gives 600 x 150 and a ratio of 4. A null node, as for a pseudo-element, keeps the default.
Types::CssIntrinsicSize IntrinsicSizeOf(xmlNodePtr node) {
    Types::CssIntrinsicSize size{300, 150, 0};
    if (node && node->type == XML_ELEMENT_NODE) {
        if (const XmlText width = Attribute(node, "width"); width.Get())
            size.m_width = LeadingInteger(width.Get());
        if (const XmlText height = Attribute(node, "height"); height.Get())
            size.m_height = LeadingInteger(height.Get());
    }
    size.m_ratio = static_cast<double>(size.m_width) / static_cast<double>(size.m_height);
    // An img with no source and no alt text has nothing to show. The triple 0, 0, 1 marks this
    // case, even if size attributes were given, and SizeReplacedWidth tests for exactly these
    // values.
    if (IsNamed(node, "img")) {
        // An empty src still counts as one.
        if (!HasAttribute(node, "src") && !HasAttribute(node, "alt") &&
            !HasAttribute(node, "srcset") && !IsNamed(node->parent, "picture"))
            size = {0, 0, 1};
    }
    return size;
}

// Pseudo-elements get null, so no attributes or child nodes are read on their behalf.
xmlNodePtr RealNode(const Types::CssElement& element) {
    return element.m_pseudoElement == 0 ? element.GetElement() : nullptr;
}

void ZeroAutoHorizontalMargins(const Style& style, Types::CssBox& box) {
    if (IsAuto(SurroundValue(style, Surround::kMarginLeft)))
        box.m_marginLeft = 0;
    if (IsAuto(SurroundValue(style, Surround::kMarginRight)))
        box.m_marginRight = 0;
}

void ZeroAutoVerticalMargins(const Style& style, Types::CssBox& box) {
    if (IsAuto(SurroundValue(style, Surround::kMarginTop)))
        box.m_marginTop = 0;
    if (IsAuto(SurroundValue(style, Surround::kMarginBottom)))
        box.m_marginBottom = 0;
}

// Copies the computed px lengths into the first box. Padding and borders are written before width
// and height, because ContentWidth and ContentHeight subtract them for a border-box.
void FillEdges(Style& style) {
    Types::CssBox& box = style.m_context.GetFirstBox();
    box.m_paddingLeft = PxValue(SurroundValue(style, Surround::kPaddingLeft));
    box.m_paddingTop = PxValue(SurroundValue(style, Surround::kPaddingTop));
    box.m_paddingRight = PxValue(SurroundValue(style, Surround::kPaddingRight));
    box.m_paddingBottom = PxValue(SurroundValue(style, Surround::kPaddingBottom));
    box.m_borderLeftWidth = PxValue(SurroundValue(style, Surround::kBorderLeftWidth));
    box.m_borderTopWidth = PxValue(SurroundValue(style, Surround::kBorderTopWidth));
    box.m_borderRightWidth = PxValue(SurroundValue(style, Surround::kBorderRightWidth));
    box.m_borderBottomWidth = PxValue(SurroundValue(style, Surround::kBorderBottomWidth));
    // A margin that is not a single px value, such as auto, leaves the field as it was; the sizing
    // step for the layout kind settles it later.
    const auto margin = [&](std::size_t slot, std::int64_t& field) {
        if (IsSinglePx(SurroundValue(style, slot)))
            field = PxValue(SurroundValue(style, slot));
    };
    margin(Surround::kMarginLeft, box.m_marginLeft);
    margin(Surround::kMarginTop, box.m_marginTop);
    margin(Surround::kMarginRight, box.m_marginRight);
    margin(Surround::kMarginBottom, box.m_marginBottom);
    // Offsets, width and height are not taken for an inline box. The layout kind must therefore be
    // set on the style before the edges are filled.
    if (style.m_context.m_layoutKind == Types::CssBoxList::kLayoutInline)
        return;
    if (IsSinglePx(BoxValue(style, Box::kLeft)))
        box.m_left = PxValue(BoxValue(style, Box::kLeft));
    if (IsSinglePx(BoxValue(style, Box::kTop)))
        box.m_top = PxValue(BoxValue(style, Box::kTop));
    if (IsSinglePx(BoxValue(style, Box::kWidth)))
        box.m_width = ContentWidth(style, Box::kWidth);
    if (IsSinglePx(BoxValue(style, Box::kHeight)))
        box.m_height = ContentHeight(style, Box::kHeight);
}

// The width of a block in normal flow.
void SizeBlockWidth(Style& style, const Constraint& constraint, bool storeWidth) {
    // Settles the margins and, when storeWidth is set, the width. For an auto width the constraint
    // is the room in the container: 800 with margins of 20 on both sides and edges of 22 leaves
    // 738. Edges wider than the room give 0, not a negative width.
    Types::CssBox& box = style.m_context.GetFirstBox();
    const List& left = SurroundValue(style, Surround::kMarginLeft);
    const List& right = SurroundValue(style, Surround::kMarginRight);
    bool leftAuto = IsAuto(left);
    bool rightAuto = IsAuto(right);
    const std::int64_t ml = leftAuto ? 0 : PxValue(left);
    const std::int64_t mr = rightAuto ? 0 : PxValue(right);
    const std::int64_t size = constraint.m_size;
    const std::int64_t edges = HorizontalEdges(box);
    std::int64_t width = size;
    if (IsAuto(BoxValue(style, Box::kWidth))) {
        width = std::max<std::int64_t>(0, SaturatingSub(SaturatingSub(SaturatingSub(size, ml), mr), edges));
        box.m_marginLeft = ml;
        box.m_marginRight = mr;
    } else {
        const std::int64_t used = SaturatingAdd(SaturatingAdd(edges, ml), mr);
        // Here the width is the constraint size itself, so any positive sum of edges and margins
        // already overfills the line, and auto margins then count as 0.
        if (used > 0)
            leftAuto = rightAuto = false;
        if (!leftAuto && !rightAuto) {
            box.m_marginLeft = SaturatingSub(0, used);
            box.m_marginRight = mr;
        } else if (leftAuto && !rightAuto) {
            box.m_marginLeft = SaturatingSub(SaturatingSub(0, edges), mr);
            box.m_marginRight = mr;
        } else if (!leftAuto) {
            box.m_marginLeft = ml;
            box.m_marginRight = SaturatingSub(SaturatingSub(0, edges), ml);
        } else {
            box.m_marginLeft = box.m_marginRight = SaturatingSub(0, edges) / 2;
        }
    }
    // A replaced block already has its width from SizeReplacedWidth; storing here would overwrite
    // it, so that caller wants the margins only. The value is raised to 0 before the limit is
    // applied, so a minimum can still widen it.
    if (storeWidth)
        box.m_width = Constrain(constraint, std::max<std::int64_t>(width, 0));
}

// The used width of a replaced element.
std::int64_t SizeReplacedWidth(const Types::CssElement& element, Style& style, const Constraint& constraint) {
    // Picks the width from the set value, else from the intrinsic size, else from the ratio. The
    // result is both stored in the box and returned, since SizeAbsoluteWidth goes on to calculate
    // with it.
    const List& widthValue = BoxValue(style, Box::kWidth);
    std::int64_t width;
    if (IsAuto(widthValue)) {
        const Types::CssIntrinsicSize intrinsic = CCssEngine::GetIntrinsicSize(element);
        const List& heightValue = BoxValue(style, Box::kHeight);
        const bool heightAuto = IsAuto(heightValue);
        if (heightAuto && intrinsic.m_width != 0) {
            width = intrinsic.m_width;
        } else if (heightAuto && intrinsic.m_height != 0 && intrinsic.m_ratio != 0) {
            width = RoundToInt64(intrinsic.m_ratio * static_cast<double>(intrinsic.m_height));
        } else if (!heightAuto && intrinsic.m_ratio != 0) {
            // With a set height the ratio gives the width: ratio 2 and height 100 make 200. The
            // height is read from the computed value because SizeHeight has its own later step for
            // the box's height.
            const double height = !heightValue.empty() && heightValue[0].IsNumeric() ? heightValue[0].GetNumber() : 0;
            width = RoundToInt64(intrinsic.m_ratio * height);
        } else {
            // An image with nothing to show stays empty rather than taking
            // the default width.
            const bool nothingShown = intrinsic.m_width == 0 && intrinsic.m_height == 0 && intrinsic.m_ratio == 1;
            width = intrinsic.m_width != 0 || nothingShown ? intrinsic.m_width : 300;
        }
    } else {
        width = ContentWidth(style, Box::kWidth);
    }
    // This catches negative border-box results. It comes before Constrain, so a minimum width
    // still applies to an element that shrank to nothing.
    if (width < 1)
        width = 0;
    width = Constrain(constraint, width);
    style.m_context.GetFirstBox().m_width = width;
    return width;
}

// Floats and inline-blocks: as wide as their content, within the room.
void SizeShrinkToFitWidth(Types::CssElement& element, Style& style, const Constraint& constraint) {
    // Auto margins must already be zeroed, as SizeWidth does before calling, because the room
    // below is reduced by the margins stored in the box.
    Types::CssBox& box = style.m_context.GetFirstBox();
    std::int64_t width;
    if (!IsAuto(BoxValue(style, Box::kWidth))) {
        width = ContentWidth(style, Box::kWidth);
    } else {
        // Only direct child elements are looked at, and only through their size attributes; a
        // child without a width attribute counts as 300.
        std::int64_t widest = 0;
        if (const xmlNodePtr node = RealNode(element))
            for (xmlNodePtr child = node->children; child; child = child->next)
                if (child->type == XML_ELEMENT_NODE)
                    widest = std::max(widest, IntrinsicSizeOf(child).m_width);
        std::int64_t room = SaturatingSub(constraint.m_size, box.m_marginLeft);
        room = SaturatingSub(room, HorizontalEdges(box));
        room = SaturatingSub(room, box.m_marginRight);
        const CXmlNode node(RealNode(element));
        // The text is measured twice: in the available room for the preferred width, and with no
        // room for the longest word.
        const std::int64_t preferred = node.IsNull() ? 0 : CCssEngine::MeasureTextIn(node, style, room).width;
        const std::int64_t longestWord = node.IsNull() ? 0 : CCssEngine::MeasureTextIn(node, style, 0).width;
        // The preferred width wins while it fits, then the room, but never less than the longest
        // word or widest child. With a preferred width of 900 and a longest word of 80, a room of
        // 600 gives 600 and a room of 50 gives 80. The outer limit guards against a room driven
        // below zero by wide edges.
        width = std::max<std::int64_t>(
            0, std::min(SaturatingAdd(widest, preferred), std::max({longestWord, widest, room})));
    }
    box.m_width = Constrain(constraint, width);
}

struct ContainingBox {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
};

// Returns a copy of the box that an absolute element is placed in, or zeros when the container has
// no box yet.
ContainingBox GetContainingBox(Types::CssElement& element, const Style& style, Types::CssBoxList& containerBoxList) {
    const Types::CssBox* box = nullptr;
    if (IsKeyword(BoxValue(style, Box::kPosition), Words().fixed)) {
        // A fixed element ignores its container and goes by the root's first box, found by
        // climbing the parents. The root gets a style if it has none, since its box is reached
        // through it.
        Types::CssElement* root = &element;
        while (root->m_parent)
            root = root->m_parent;
        if (!root->m_style)
            root->m_style = std::make_unique<Style>();
        box = &root->m_style->m_context.GetFirstBox();
    } else if (!containerBoxList.m_boxes.empty()) {
        box = &containerBoxList.m_boxes.front();
    }
    if (!box)
        return {};
    return {box->m_left, box->m_top, box->m_width, box->m_height};
}

// The margins that share what is left of the line: halves, or all of a
// deficit on the right.
void CentreMargins(Types::CssBox& box, std::int64_t rest) {
    // Integer halves drop an odd pixel: 101 gives 50 and 50. A rest of -40 gives 0 on the left and
    // -40 on the right.
    box.m_marginLeft = rest < 0 ? 0 : rest / 2;
    box.m_marginRight = rest < 0 ? rest : rest / 2;
}

// Sizes the element with the replaced rules whether or not it is replaced, then settles left and
// the margins from whichever of left and right are auto. FillEdges must have run, as a set left is
// already in the box and is not written again here.
void SizeAbsoluteWidth(Types::CssElement& element, Style& style, Types::CssBoxList& containerBoxList,
                       const Constraint& constraint) {
    const ContainingBox containing = GetContainingBox(element, style, containerBoxList);
    const std::int64_t width = SizeReplacedWidth(element, style, constraint);
    Types::CssBox& box = style.m_context.GetFirstBox();
    const std::int64_t size = constraint.m_size;
    const std::int64_t edges = HorizontalEdges(box);
    const bool leftAuto = IsAuto(BoxValue(style, Box::kLeft));
    const bool rightAuto = IsAuto(BoxValue(style, Box::kRight));
    const std::int64_t left = PxValue(BoxValue(style, Box::kLeft));
    const std::int64_t right = PxValue(BoxValue(style, Box::kRight));
    const bool marginLeftAuto = IsAuto(SurroundValue(style, Surround::kMarginLeft));
    const bool marginRightAuto = IsAuto(SurroundValue(style, Surround::kMarginRight));
    if (rightAuto && !leftAuto) {
        box.m_marginLeft = box.m_marginRight = 0;
    } else if (rightAuto) {
        // With neither side given the box starts at the containing box's left edge.
        box.m_left = containing.left;
        if (marginLeftAuto && !marginRightAuto)
            box.m_marginLeft = box.m_marginRight = 0;
        else
            CentreMargins(box, SaturatingSub(SaturatingSub(SaturatingSub(size, containing.left), width), edges));
    } else if (leftAuto) {
        // Only right is given, so left is what remains: a room of 800 less width 200, right 50 and
        // edges 20 puts left at 530.
        box.m_left = SaturatingSub(SaturatingSub(SaturatingSub(size, width), right), edges);
        box.m_marginLeft = box.m_marginRight = 0;
    } else if (marginLeftAuto && marginRightAuto) {
        // Both sides are fixed and both margins auto, so the margins share the remainder: 800 less
        // left 100, width 200 and right 100 with no edges leaves 400, 200 for each margin.
        const std::int64_t rest =
            SaturatingSub(SaturatingSub(SaturatingSub(SaturatingSub(size, left), width), right), edges);
        CentreMargins(box, rest);
    } else {
        box.m_marginLeft = box.m_marginRight = 0;
    }
}

// The line context that holds the element's own content: the one it opened,
// else the one it was given.
Types::CssLineContext* ContentLines(Style& style, Types::CssLineContext* given) {
    return style.m_context.m_ownLineContext ? style.m_context.m_ownLineContext.get() : given;
}

// Clearing m_heightUnknown along with the store tells value computation, through
// IsContainingHeightUnknown, that this box's height can now be used.
void StoreHeight(Style& style, const Constraint& constraint, std::int64_t height) {
    style.m_context.GetFirstBox().m_height = Constrain(constraint, height);
    style.m_context.m_heightUnknown = 0;
}

void SizeBlockHeight(const Types::CssLineContext* lines, Style& style, const Constraint& constraint) {
    std::int64_t height;
    // An auto height comes from the lines when there are any, else from the accumulated content
    // height; without a line context it is 0.
    if (IsAuto(BoxValue(style, Box::kHeight)))
        height = !lines ? 0 : lines->m_lineCount > 0 ? lines->m_linesHeight : lines->m_contentHeight;
    else
        height = ContentHeight(style, Box::kHeight);
    StoreHeight(style, constraint, height);
}

// Unlike SizeBlockHeight, this takes the content height for an auto height even when lines were
// counted. It serves floats, inline-blocks and blocks whose vertical overflow is not visible.
void SizeContentHeight(const Types::CssLineContext* lines, Style& style, const Constraint& constraint) {
    ZeroAutoVerticalMargins(style, style.m_context.GetFirstBox());
    const std::int64_t height = IsAuto(BoxValue(style, Box::kHeight)) ? (lines ? lines->m_contentHeight : 0)
                                                                      : ContentHeight(style, Box::kHeight);
    StoreHeight(style, constraint, height);
}

// Mirrors the width rules, but reads the first box's final width, so SizeWidth has to come first.
// An image of 640 x 480 with its width set to 320 and an auto height gets 320 / (640 / 480) = 240.
// With neither a height nor a ratio to go by, 150 is used.
void SizeReplacedHeight(const Types::CssElement& element, Style& style, const Constraint& constraint) {
    const Types::CssIntrinsicSize intrinsic = CCssEngine::GetIntrinsicSize(element);
    std::int64_t height;
    if (IsAuto(BoxValue(style, Box::kHeight))) {
        if (IsAuto(BoxValue(style, Box::kWidth)) && intrinsic.m_height != 0)
            height = intrinsic.m_height;
        else if (intrinsic.m_ratio != 0)
            // A set width keeps the ratio: the intrinsic width over it would
            // only give the intrinsic height again.
            height = RoundToInt64(static_cast<double>(IsAuto(BoxValue(style, Box::kWidth))
                                                          ? intrinsic.m_width
                                                          : style.m_context.GetFirstBox().m_width) /
                                  intrinsic.m_ratio);
        else
            height = intrinsic.m_height != 0 ? intrinsic.m_height : 150;
    } else {
        height = ContentHeight(style, Box::kHeight);
    }
    // As for widths, a negative border-box result becomes 0 before a minimum height can raise it.
    if (height < 1)
        height = 0;
    StoreHeight(style, constraint, height);
}

}  // namespace

// Decides by element name, compared in lower case only. Audio counts only with its controls
// attribute, and input only when it has no namespace and its type is exactly "image".
bool CCssEngine::IsReplaced(CssElement& element) {
    const xmlNodePtr node = element.GetElement();
    if (!node || !node->name)
        return false;
    const std::string_view name(reinterpret_cast<const char*>(node->name));
    if (name == "canvas" || name == "embed" || name == "iframe" || name == "img" || name == "object" ||
        name == "video")
        return true;
    if (name == "audio")
        return HasAttribute(node, "controls");
    if (name == "input" && !node->ns) {
        const XmlText type = Attribute(node, "type");
        return type.Get() && std::string_view(type.Get()) == "image";
    }
    return false;
}

CCssEngine::CssIntrinsicSize CCssEngine::GetIntrinsicSize(const CssElement& element) {
    return IntrinsicSizeOf(RealNode(element));
}

// Chooses the sizing rules for the element from position, display, float and whether it is
// replaced. The absolute flag is written before any return, so a caller that passes a pointer gets
// it whatever kind comes back.
std::int32_t CCssEngine::GetLayoutKind(const CssComputedStyle& style, CssElement& element,
                                       const CssComputedStyle& parentStyle, bool* absolute) {
    const Keywords& words = Words();
    const List& position = BoxValue(style, Box::kPosition);
    const bool isAbsolute = IsKeyword(position, words.absolute) || IsKeyword(position, words.fixed);
    if (absolute)
        *absolute = isAbsolute;
    const std::int32_t parentKind = parentStyle.m_context.m_layoutKind;
    // A parent kind that cannot be laid out passes down unchanged, so a whole subtree below a
    // grid, for example, is left unsized whatever its own display says.
    if (parentKind == CssBoxList::kLayoutOther || parentKind == CssBoxList::kLayoutUnsupported)
        return parentKind;
    const List& display = BoxValue(style, Box::kDisplay);
    if (display.empty() || display[0].m_type != kCssKeyword)
        return CssBoxList::kLayoutOther;
    const std::uint16_t id = display[0].GetId();
    const bool floating = !IsKeyword(BoxValue(style, Box::kFloat), words.none);
    const std::int32_t replaced = IsReplaced(element) ? 1 : 0;
    if (id == words.none)
        return CssBoxList::kLayoutNone;
    // The kinds are reached by adding to kLayoutBlock: 1 for replaced, 2 for floating, 3 for both.
    // The constants must keep that spacing. Absolute position comes before both, so an absolute
    // image gets the plain absolute kind.
    if (id == words.block || id == words.listItem)
        return isAbsolute ? CssBoxList::kLayoutAbsolute : CssBoxList::kLayoutBlock + replaced + (floating ? 2 : 0);
    if (id == words.inlineKeyword)
        return CssBoxList::kLayoutInline + replaced;
    if (id == words.inlineBlock)
        return CssBoxList::kLayoutInlineBlock + replaced;
    // run-in to grid, the table parts to contents, inline-table to inline-grid
    if ((id >= words.runIn && id <= words.grid) || (id >= words.tableRowGroup && id <= words.contents) ||
        (id >= words.inlineTable && id <= words.inlineGrid))
        return CssBoxList::kLayoutUnsupported;
    return CssBoxList::kLayoutOther;
}

// Works out the one size that the given mode works against. For border-box styles the set, maximum
// and minimum values are taken net of the edges, so these must be in the box beforehand.
CCssEngine::CssSizeConstraint CCssEngine::GetSizeConstraint(int mode, CssElement& element, CssComputedStyle& style,
                                                            CssBoxList& containerBoxList) {
    CssSizeConstraint constraint;
    constraint.m_mode = mode;
    switch (mode) {
    case CssSizeConstraint::kWidth:
        if (IsAuto(BoxValue(style, Box::kWidth))) {
            // A container that has no width yet would leave an auto width no room, so the nearest
            // ancestor with a nonzero width is used instead. Ancestors without a style are passed
            // over. The auto height below has no such search.
            constraint.m_size = FirstBoxWidth(containerBoxList);
            for (const CssElement* ancestor = element.m_parent; constraint.m_size == 0 && ancestor;
                 ancestor = ancestor->m_parent)
                if (ancestor->m_style)
                    constraint.m_size = FirstBoxWidth(ancestor->m_style->m_context);
        } else {
            constraint.m_size = ContentWidth(style, Box::kWidth);
        }
        break;
    case CssSizeConstraint::kMaxWidth:
        constraint.m_size = ContentWidth(style, Box::kMaxWidth);
        break;
    case CssSizeConstraint::kMinWidth:
        constraint.m_size = ContentWidth(style, Box::kMinWidth);
        break;
    case CssSizeConstraint::kHeight:
        if (IsAuto(BoxValue(style, Box::kHeight)))
            constraint.m_size = containerBoxList.m_boxes.empty() ? 0 : containerBoxList.m_boxes.front().m_height;
        else
            constraint.m_size = ContentHeight(style, Box::kHeight);
        break;
    case CssSizeConstraint::kMaxHeight:
        constraint.m_size = ContentHeight(style, Box::kMaxHeight);
        break;
    case CssSizeConstraint::kMinHeight:
        constraint.m_size = ContentHeight(style, Box::kMinHeight);
        break;
    default:
        break;
    }
    // A border-box size smaller than its own edges, such as 10 against 22, leaves no content room
    // rather than a negative one.
    if (constraint.m_size < 0)
        constraint.m_size = 0;
    return constraint;
}

void CCssEngine::FillBoxEdges(CssComputedStyle& style) { FillEdges(style); }

// Sizes the first box horizontally by its layout kind, which GetLayoutKind's result must have set.
// Kinds without a case keep just what FillEdges stored.
void CCssEngine::SizeWidth(CssLineContext*, CssElement& element, CssComputedStyle& style,
                           CssBoxList& containerBoxList, int mode) {
    // The edges first: a border-box width is read net of them.
    FillEdges(style);
    const CssSizeConstraint constraint = GetSizeConstraint(mode, element, style, containerBoxList);
    CssBox& box = style.m_context.GetFirstBox();
    switch (style.m_context.m_layoutKind) {
    // An inline box takes its width from no rule here; only its auto margins are settled.
    case CssBoxList::kLayoutInline:
        ZeroAutoHorizontalMargins(style, box);
        break;
    case CssBoxList::kLayoutInlineReplaced:
    case CssBoxList::kLayoutFloatReplaced:
    case CssBoxList::kLayoutInlineBlockReplaced:
        ZeroAutoHorizontalMargins(style, box);
        SizeReplacedWidth(element, style, constraint);
        break;
    case CssBoxList::kLayoutBlock:
        SizeBlockWidth(style, constraint, true);
        break;
    case CssBoxList::kLayoutBlockReplaced:
        // The width has to be stored first: the block step that follows settles margins and is
        // told not to touch it.
        SizeReplacedWidth(element, style, constraint);
        SizeBlockWidth(style, constraint, false);
        break;
    case CssBoxList::kLayoutFloat:
    case CssBoxList::kLayoutInlineBlock:
        ZeroAutoHorizontalMargins(style, box);
        SizeShrinkToFitWidth(element, style, constraint);
        break;
    case CssBoxList::kLayoutAbsolute:
        SizeAbsoluteWidth(element, style, containerBoxList, constraint);
        break;
    default:
        break;
    }
}

// Runs after SizeWidth, whose edges and width it reads without filling them again, and after the
// content has been added up in the line context, which an auto height is taken from.
void CCssEngine::SizeHeight(CssLineContext* parentLine, CssElement& element, CssComputedStyle& style,
                            CssBoxList& containerBoxList, int mode) {
    const CssSizeConstraint constraint = GetSizeConstraint(mode, element, style, containerBoxList);
    CssLineContext* lines = ContentLines(style, parentLine);
    switch (style.m_context.m_layoutKind) {
    case CssBoxList::kLayoutInlineReplaced:
    case CssBoxList::kLayoutBlockReplaced:
    case CssBoxList::kLayoutFloatReplaced:
    case CssBoxList::kLayoutInlineBlockReplaced:
        ZeroAutoVerticalMargins(style, style.m_context.GetFirstBox());
        SizeReplacedHeight(element, style, constraint);
        break;
    case CssBoxList::kLayoutBlock:
        // A block whose vertical overflow is visible may take its height from its lines alone;
        // with any other value it is sized by its content height, like a float.
        if (IsKeyword((*style.m_otherNonInherited)[CssComputedStyle::OtherNonInheritedGroup::kOverflowY].m_computed,
                      Words().visible)) {
            ZeroAutoVerticalMargins(style, style.m_context.GetFirstBox());
            SizeBlockHeight(lines, style, constraint);
        } else {
            SizeContentHeight(lines, style, constraint);
        }
        break;
    case CssBoxList::kLayoutFloat:
    case CssBoxList::kLayoutInlineBlock:
        SizeContentHeight(lines, style, constraint);
        break;
    // Inline and absolute boxes end up here: they keep any height FillEdges stored, and
    // m_heightUnknown is left as it was.
    default:
        break;
    }
}

// Treats children as stacked: the container is as wide as its widest child and as high as all of
// them together. Margin boxes of 100 x 20 and 60 x 30 make 100 x 50.
void CCssEngine::CssBoxList::AddChildBox(CssBoxList& containerBoxList, CssBoxList& childBoxList) {
    const CssBox& child = childBoxList.GetFirstBox();
    containerBoxList.m_childWidth = std::max(containerBoxList.m_childWidth, child.GetMarginBoxWidth());
    containerBoxList.m_childHeight = SaturatingAdd(containerBoxList.m_childHeight, child.GetMarginBoxHeight());
}

CCssEngine::CssLineContext* CCssEngine::CssBoxList::OpenLineContext(CssBoxList& boxList,
                                                                    const CssLineContext& lineTemplate) {
    // The box list owns a copy of the template, and m_lineContext and the returned pointer only
    // refer to it. Opening another frees the former one, so pointers to that must not be used
    // afterwards. From here on ContentLines prefers this context to the parent's.
    boxList.m_ownLineContext = std::make_unique<CssLineContext>(lineTemplate);
    boxList.m_lineContext = boxList.m_ownLineContext.get();
    return boxList.m_lineContext;
}
