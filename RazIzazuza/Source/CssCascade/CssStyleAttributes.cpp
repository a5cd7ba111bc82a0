// The computed-style writer: the facts the page rules and the accessibility
// checks read, as qvx- attributes on the element's DOM node.
#include <libxml/tree.h>
#include <libxml/dict.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Analysis/ElementColors.h"
#include "Check/DomProp.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssValue.h"
#include "Foundation/SmallVector.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Element = Types::CssElement;
using List = Types::CssComponentList;
using Component = Types::CssComponentValue;
using BoxGroup = Style::BoxGroup;
using BackgroundGroup = Style::BackgroundGroup;
using SurroundGroup = Style::SurroundGroup;
using OtherGroup = Style::OtherNonInheritedGroup;
using TextGroup = Style::TextInheritedGroup;
using InheritedGroup = Style::OtherInheritedGroup;

// Flags of CssComputedStyle::m_flags as the position step sets them.
enum : std::size_t { kInNormalPosition = 0, kNoPositionedAncestor = 2 };

// Compared with the upper 32 bits of a cascade word in WriteStyleAttributes; all of those bits
// must be equal, not just some flags among them.
constexpr std::uint64_t kImportantAttributeWord = 0x06FFFFFF;
// Target sizes: below 50 a target is reported, below 24 its spacing matters.
constexpr std::int64_t kTargetSize = 50;
// FindTooCloseTarget uses this both as the least distance between two centres and, halved to 12,
// as the radius of a circle around the target.
constexpr std::int64_t kTargetSpacing = 24;
// The largest signed 32-bit value, written in place of a duration that has no end, so that the
// attribute still holds a finite number.
constexpr double kInfiniteAnimation = 2147483647.0;
// About 0.0167. ShowsNoTransition treats a duration at or below this as no transition.
constexpr double kShortestTransition = 1.0 / 60.0;

// Keyword ids resolved by name once, so that the tests made for each element compare integers and
// not strings.
struct Keywords {
    std::uint16_t none = CssLookupKeyword("none");
    std::uint16_t running = CssLookupKeyword("running");
    std::uint16_t infinite = CssLookupKeyword("infinite");
    std::uint16_t noRepeat = CssLookupKeyword("no-repeat");
    std::uint16_t block = CssLookupKeyword("block");
    std::uint16_t tableCell = CssLookupKeyword("table-cell");
    std::uint16_t inlineBlock = CssLookupKeyword("inline-block");
    std::uint16_t inlineKeyword = CssLookupKeyword("inline");
    std::uint16_t autoKeyword = CssLookupKeyword("auto");
    std::uint16_t scroll = CssLookupKeyword("scroll");
    std::uint16_t pointer = CssLookupKeyword("pointer");
};

const Keywords& Words() {
    // Built on the first call, and the language makes that initialisation happen once even when
    // several threads arrive together.
    static const Keywords words;
    return words;
}

// True only when the keyword is the whole value: a list of two keywords matches nothing. An id of
// 0 is refused, so it cannot match a component whose own id is 0.
bool IsKeyword(const List& list, std::uint16_t id) {
    return list.IsSingle(Types::kCssKeyword) && id != 0 && list[0].GetId() == id;
}

int OriginByte(std::uint64_t word) { return Types::CascadeOrigin(word); }
// Two origin bytes, 1 and 8, count as the browser's own. WriteColors and WriteTarget use this to
// tell browser defaults from values set by a page.
bool IsBrowserOrigin(std::uint64_t word) { return OriginByte(word) == 1 || OriginByte(word) == 8; }

// As "%f" prints it, without printf's format parsing: numbers are written
// on every element.
std::string Number(double value) {
    // The largest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters, so the conversion always fits.
    char text[512];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

// The lowest byte is red and the highest is alpha. 0xFF0000FF gives "rgb(255,0,0)" and 0x80FF0000
// gives "rgba(0,0,255,128)", with alpha written as a byte value like the other channels.
std::string ColorText(std::uint32_t color) {
    const unsigned red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
    const unsigned alpha = color >> 24;
    // Any colour with zero alpha becomes the same word, whatever its other channels hold.
    if (alpha == 0)
        return "transparent";
    std::string text(alpha == 255 ? "rgb(" : "rgba(");
    const auto append = [&](unsigned channel, char after) {
        // A channel is one byte, so it has at most three digits and the conversion cannot run out
        // of room.
        char digits[4];
        text.append(digits, std::to_chars(digits, digits + sizeof digits, channel).ptr);
        text += after;
    };
    append(red, ',');
    append(green, ',');
    if (alpha == 255) {
        append(blue, ')');
    } else {
        append(blue, ',');
        append(alpha, ')');
    }
    return text;
}

// The entry of the value in a cache of shared texts, made with the
// dictionary's string on first use.
template <class MakeText>
const xmlChar* SharedText(CWordMap<const xmlChar*>& texts, std::uint64_t key, xmlDocPtr doc, MakeText makeText,
                          const xmlChar* (*share)(xmlDocPtr, std::string_view)) {
    // The text is built only when the key is absent. The key does not name the document, so the
    // caller must first have made the cache match the document's dictionary, as the Shared...Text
    // methods do through UseDictionaryOf.
    return texts.FindOrAdd(key, [&] { return share(doc, makeText()); });
}

std::string OriginText(std::uint64_t cascade, CPage* source) {
    // DescribeValueOrigin takes a whole list, so an empty one is made that carries nothing but the
    // cascade word and the source page.
    List words;
    words.m_cascade = cascade;
    words.m_source = source;
    return Types::DescribeValueOrigin(words);
}

// Looks at the first component only. An unset custom property gives its stored text; an empty list
// or a component of another type gives an empty string.
std::string KeywordText(const List& list) {
    if (list.empty())
        return std::string();
    const Component& first = list[0];
    if (first.m_type == Types::kCssKeyword)
        return first.GetText();
    if (first.m_type == Types::kCssUnsetCustom)
        return std::string(first.m_text.View());
    return std::string();
}

// The number of the first value, 0 when it carries none.
double FirstNumber(const List& list) {
    return !list.empty() && list[0].IsNumeric() ? list[0].GetNumber() : 0.0;
}

// The lengths below are read only in this form: a list of several values or a dimension in another
// unit fails the test, and the callers then report 0.
bool IsSinglePx(const List& list) {
    return list.IsSingle(Types::kCssDimension) && list[0].m_unit == Types::kCssUnitPx;
}

// CSS has 96 px and 72 points to the inch, so 16px gives 12. A value that is not a single px
// length gives 0.
double Points(const List& list) { return IsSinglePx(list) ? list[0].GetNumber() * 72.0 / 96.0 : 0.0; }

// Whole pixels of a single px length, else 0.
std::int64_t WholePixels(const List& list) {
    if (!IsSinglePx(list))
        return 0;
    const double value = list[0].GetNumber();
    // Converting a double outside the range of int64 is undefined, as it is for NaN and infinity,
    // so those give 0. The cast drops the fraction: 1.9 becomes 1 and 0.9 becomes 0.
    return std::isfinite(value) && std::fabs(value) < 9.0e18 ? static_cast<std::int64_t>(value) : 0;
}

// Compares type, unit, payload and text before going into the children, so that most unequal pairs
// are settled without recursion.
bool SameComponent(const Component& a, const Component& b) {
    if (a.m_type != b.m_type || a.m_unit != b.m_unit || a.m_payload != b.m_payload || a.m_text.View() != b.m_text.View())
        return false;
    // When at least one side has no child list, the two are equal only if both have none. Past
    // this point both pointers can be followed.
    if (!a.m_children || !b.m_children)
        return !a.m_children == !b.m_children;
    const List& left = *a.m_children;
    const List& right = *b.m_children;
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (!SameComponent(left[i], right[i]))
            return false;
    return true;
}

// Order matters, and two empty lists are equal. FindFocusHidden relies on this to tell whether
// focus changes a value at all.
bool SameList(const List& a, const List& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameComponent(a[i], b[i]))
            return false;
    return true;
}

// A null pointer counts as blank, which covers nodes without content. Only space, tab, newline and
// carriage return are white space here, so a non-breaking space is content.
bool IsBlank(const xmlChar* text) {
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// Whether the node's string value holds more than white space, or it is or
// holds an img element; stops at the first such descendant.
bool IsNonBlankNode(xmlNodePtr node) {
    // Leaf nodes are judged by their own content, and only elements go on to the walk below. Thus
    // a comment given as the node itself can count as content, while a comment inside an element
    // does not.
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return !IsBlank(node->content);
    case XML_ELEMENT_NODE: break;
    default: return false;
    }
    // Walks the subtree in document order through the tree's own links, without recursion, so a
    // deeply nested page does not use up the stack.
    for (xmlNodePtr walk = node; walk;) {
        // The name must be exactly "img" in lower case and the element must have no namespace.
        if (walk->type == XML_ELEMENT_NODE && !walk->ns && xmlStrEqual(walk->name, BAD_CAST "img"))
            return true;
        if ((walk->type == XML_TEXT_NODE || walk->type == XML_CDATA_SECTION_NODE) && !IsBlank(walk->content))
            return true;
        if (walk->type == XML_ELEMENT_NODE && walk->children) {
            walk = walk->children;
            continue;
        }
        // After a leaf, climbs until some ancestor has a next sibling. The comparison with the
        // start node stops the climb there, so the walk never leaves the subtree.
        while (walk != node && !walk->next)
            walk = walk->parent;
        // Back at the start node, everything below it has been seen. Without this exit the walk
        // would go on into the node's own siblings.
        if (walk == node)
            break;
        walk = walk->next;
    }
    return false;
}

// A non-blank sibling on either side: the target sits in running text.
bool IsInlineInText(xmlNodePtr node) {
    // Only direct siblings are looked at, not text around the parent. In "Read <a>this</a>" the
    // link has text before it and counts as inline, while a link alone in its paragraph does not.
    for (xmlNodePtr sibling = node->prev; sibling; sibling = sibling->prev)
        if (IsNonBlankNode(sibling))
            return true;
    for (xmlNodePtr sibling = node->next; sibling; sibling = sibling->next)
        if (IsNonBlankNode(sibling))
            return true;
    return false;
}

// Writes one element's attributes after the ones it has, and enters their
// names for the page's name filter.
class CAttributeWriter {
public:
    // The element may have no DOM node. Reads is then false, and each write method returns before
    // it follows the null pointer. The engine is held by reference and must outlive the writer.
    CAttributeWriter(Element& element, CCssEngine& engine) : m_node(element.GetElement()), m_engine(engine) {}

    // Whether the attribute would be written: what it needs is worked out
    // only then.
    bool Reads(const char* name) { return m_node && m_engine.IsNameRead(name); }

    // For values that seldom repeat, such as image lists: only the attribute's name is shared,
    // while the value is passed without a shared copy.
    void Text(const char* name, const std::string& value) {
        if (Reads(name))
            Out().Set(name, value.c_str(), m_engine.EnterWrittenName(name, Out().Dict()));
    }
    // A value of a small vocabulary (colours, origins, fixed texts): one copy
    // in the document's dictionary serves every element that carries it.
    void Word(const char* name, const std::string& value) {
        if (Reads(name))
            Out().Set(name, value.c_str(), m_engine.EnterWrittenName(name, Out().Dict()),
                      DomSharedText(m_node->doc, value));
    }
    // Colours and numbers recur on every element: their dictionary strings
    // come from the engine's cache, not a lookup each.
    void Color(const char* name, std::uint32_t color) {
        if (!Reads(name))
            return;
        // Null means that the document has no dictionary; the text is then made for this one
        // write.
        if (const xmlChar* shared = m_engine.SharedColorText(color, m_node->doc))
            Shared(name, shared);
        else
            Word(name, ColorText(color));
    }
    void Value(const char* name, double value) {
        if (!Reads(name))
            return;
        if (const xmlChar* shared = m_engine.SharedNumberText(value, m_node->doc))
            Shared(name, shared);
        else
            Text(name, Number(value));
    }
    // Goes through Value, so flags share the one cached text of the number 1.
    void Flag(const char* name) { Value(name, 1.0); }
    // Where a value came from: a page's values come from a sheet or two.
    void Origin(const char* name, const List& list) { Origin(name, list.m_cascade, list.m_source); }
    void Origin(const char* name, std::uint64_t cascade, CPage* source) {
        if (!Reads(name))
            return;
        if (const xmlChar* shared = m_engine.SharedOriginText(cascade, source, m_node->doc))
            Shared(name, shared);
        else
            Word(name, OriginText(cascade, source));
    }
    // The first value's keyword text, as KeywordText gives it.
    void Keyword(const char* name, const List& list) {
        if (!Reads(name))
            return;
        const xmlChar* shared = nullptr;
        // Only a keyword without text of its own is fully described by its id. One that carries
        // text must go through KeywordText, or it could be written with the shared text of its id.
        if (!list.empty() && list[0].m_type == Types::kCssKeyword && list[0].m_text.IsEmpty())
            shared = m_engine.SharedKeywordText(list[0].GetId(), m_node->doc);
        if (shared)
            Shared(name, shared);
        else
            Text(name, KeywordText(list));
    }
    // The cache below goes by the pointer and not by the characters, so pass a real string
    // literal. The address of a reused buffer would bring back the text it held before.
    void Literal(const char* name, const char* literal) {
        if (!Reads(name))
            return;
        if (const xmlChar* shared = m_engine.SharedLiteralText(literal, m_node->doc))
            Shared(name, shared);
        else
            Word(name, literal);
    }

private:
    // The same pointer is passed twice, as the text and as its shared copy, so it must come from
    // the dictionary of this node's document.
    void Shared(const char* name, const xmlChar* value) {
        Out().Set(name, reinterpret_cast<const char*>(value), m_engine.EnterWrittenName(name, Out().Dict()), value);
    }
    // Made at the first write: it reads the element's attributes, and most
    // elements get none of the attributes a page's rules read.
    CDomPropWriter& Out() {
        if (!m_out)
            m_out.emplace(m_node, m_engine.OwnedNamesOf(m_node->doc));
        return *m_out;
    }

    xmlNodePtr m_node;
    std::optional<CDomPropWriter> m_out;
    CCssEngine& m_engine;
};

// No hover style, an empty or non-numeric duration, and a duration too short to see all count as
// no transition. Only the first duration of a list is tested, so "0s, 1s" counts as none.
bool ShowsNoTransition(const Style* hover) {
    if (!hover)
        return true;
    const List& duration = (*hover->m_otherNonInherited)[OtherGroup::kTransitionDuration].m_computed;
    return FirstNumber(duration) <= kShortestTransition || duration.empty() || !duration[0].IsNumeric();
}

bool HasContent(const Element* pseudo) {
    if (!pseudo || !pseudo->m_style)
        return false;
    // A missing pseudo-element or style has already been ruled out. An empty content list passes
    // this test, which is why WritePseudoContent checks for emptiness again.
    return !IsKeyword((*pseudo->m_style->m_otherNonInherited)[OtherGroup::kContent].m_computed, Words().none);
}

void WriteAnimation(CAttributeWriter& out, const Style& style) {
    const OtherGroup& other = *style.m_otherNonInherited;
    const List& duration = other[OtherGroup::kAnimationDuration].m_computed;
    const List& count = other[OtherGroup::kAnimationIterationCount].m_computed;
    // Lists of several animations are left out: the product below needs exactly one duration and
    // one count.
    if (!duration.IsSingle(Types::kCssDimension) || count.size() != 1)
        return;
    const int unit = duration[0].m_unit;
    if (unit != Types::kCssUnitS && unit != Types::kCssUnitMs)
        return;
    // The animation must be running and have a name other than none, for otherwise nothing moves
    // whatever its duration.
    if (!IsKeyword(other[OtherGroup::kAnimationPlayState].m_computed, Words().running) ||
        IsKeyword(other[OtherGroup::kAnimationName].m_computed, Words().none))
        return;
    const double seconds = duration[0].GetNumber();
    double total = 0;
    // The total is in milliseconds: 2s run 3 times gives 3 * 2 * 1000 = 6000, and 500ms run twice
    // gives 1000. An infinite count needs a positive duration, so "0s infinite" stays at 0 and is
    // not written.
    if (count[0].m_type == Types::kCssNumber)
        total = count[0].GetNumber() * seconds * (unit == Types::kCssUnitS ? 1000.0 : 1.0);
    else if (IsKeyword(count, Words().infinite) && seconds > 0)
        total = kInfiniteAnimation;
    // Put this way round, the test also turns away NaN, which a plain "total <= 0" would let
    // through.
    if (!(total > 0))
        return;
    out.Value("qvx-css-animation-duration", total);
    out.Origin("qvx-css-animation-duration-origin", duration);
}

// Does two jobs in one pass: it writes the colour attributes and it fills the colours object for
// the contrast checks at the end. The object is filled even when the page's rules read none of the
// attributes, so a setter must not be made to depend on Reads.
void WriteColors(CAttributeWriter& out, const Style& style, CElementColors& colors) {
    const BackgroundGroup& background = *style.m_background;
    const SurroundGroup& surround = *style.m_surround;
    const TextGroup& text = *style.m_textInherited;
    const Types::CssResolvedColor& backgroundColor = style.m_colors[Style::kBackgroundColor];
    const Types::CssResolvedColor& borderColor = style.m_colors[Style::kBorderBottomColor];
    const Types::CssResolvedColor& surroundColor = style.m_colors[Style::kParentBackgroundColor];
    const Types::CssResolvedColor& textColor = style.m_colors[Style::kTextColor];

    // Set once the image yields a usable colour. The background-color step is then skipped, so
    // that the contrast is measured against the image and not the colour beneath it.
    bool imageColor = false;
    const List& image = background[BackgroundGroup::kBackgroundImage].m_computed;
    if (!IsKeyword(image, Words().none)) {
        const std::string imageText = Types::ValueListToText(image);
        out.Text("qvx-background", imageText);
        out.Text("qvx-background-image", imageText);
        out.Origin("qvx-background-origin", image);
        // An image that does not repeat may leave part of the box uncovered, so its colour is not
        // taken as the element's background.
        if (!IsKeyword(background[BackgroundGroup::kBackgroundRepeat].m_computed, Words().noRepeat)) {
            const std::uint32_t color = CCssEngine::GetBackgroundImageColor(style);
            // The top byte is alpha: a fully transparent result gives no background, and
            // background-color is tried instead.
            if (color >> 24) {
                out.Color("qvx-background-image-color", color);
                colors.SetBackgroundColor(color);
                imageColor = true;
            }
        }
    }
    const List& backgroundList = background[BackgroundGroup::kBackgroundColor].m_computed;
    if (!imageColor && backgroundList.IsSingleColor()) {
        const auto color = static_cast<std::uint32_t>(backgroundColor.m_color);
        if (IsBrowserOrigin(backgroundColor.m_cascade))
            out.Literal("qvx-background-color-system-default", "from browser settings");
        out.Color("qvx-background", color);
        // A transparent colour is still written as qvx-background, but it is not handed to the
        // contrast checks, where it would hide nothing.
        if (color >> 24) {
            out.Color("qvx-background-color", color);
            colors.SetBackgroundColor(color);
        }
        out.Origin("qvx-background-origin", backgroundList);
    }

    const List& borderList = surround[SurroundGroup::kBorderBottomColor].m_computed;
    // The bottom edge stands for the whole border. It counts only when a box exists, its laid-out
    // width is above zero and its style is not none; the emptiness test must come before the calls
    // to front.
    if (borderList.IsSingleColor() && !style.m_context.m_boxes.empty() &&
        style.m_context.m_boxes.front().m_borderBottomWidth > 0 &&
        !IsKeyword(surround[SurroundGroup::kBorderBottomStyle].m_computed, Words().none)) {
        const auto color = static_cast<std::uint32_t>(borderColor.m_color);
        out.Color("qvx-border-color", color);
        out.Origin("qvx-border-color-origin", borderList);
        colors.SetBorderColor(color);
    }

    // The colour around the element is its parent's background, and it is left out when that is
    // fully transparent.
    const auto margin = static_cast<std::uint32_t>(surroundColor.m_color);
    if (margin >> 24) {
        out.Color("qvx-margin-color", margin);
        out.Origin("qvx-margin-color-origin", surroundColor.m_cascade, surroundColor.m_source);
        colors.SetMarginColor(margin);
    }

    const List& colorList = text[TextGroup::kColor].m_computed;
    if (colorList.IsSingleColor()) {
        const auto color = static_cast<std::uint32_t>(textColor.m_color);
        if (IsBrowserOrigin(textColor.m_cascade))
            out.Literal("qvx-color-system-default", "from browser settings");
        out.Color("qvx-color", color);
        out.Origin("qvx-color-origin", colorList);
        colors.SetTextColor(color);
    }

    const List& opacity = (*style.m_box)[BoxGroup::kOpacity].m_computed;
    // Only a numeric value below 1 is written; full opacity changes nothing on the screen.
    if (!opacity.empty() && opacity[0].IsNumeric() && opacity[0].GetNumber() < 1)
        out.Text("qvx-css-opacity-prop", "opacity: " + Types::ValueListToText(opacity) + ";");

    const Types::CssPropertyValue& shadow = text[TextGroup::kTextShadow];
    if (!IsKeyword(shadow.m_computed, Words().none)) {
        out.Text("qvx-css-text-shadow-prop", "text-shadow: " + Types::ValueListToText(shadow.m_computed));
        // The colour property and the background colour are passed along with the shadow, and the
        // result counts only if its alpha is not zero. This comes before the contrast tests below
        // so that they take the shadow into account.
        const std::uint32_t shadowColor = Types::GetTextShadowColor(shadow, text[TextGroup::kColor],
                                                                    background[BackgroundGroup::kBackgroundColor]);
        if (shadowColor >> 24)
            colors.SetBackgroundIfHigherContrast(shadowColor);
    }

    // The ratio is written only when it is too low, so the presence of the attribute is itself the
    // finding. The same holds for the control ratio below.
    if (colors.HasTextAndBackground() && colors.IsLowTextContrast())
        out.Value("qvx-text-luminosity-ratio", colors.GetTextContrast());
    if (colors.HasDistinctBoundary()) {
        const auto [low, ratio] = colors.IsLowControlContrast();
        if (low)
            out.Value("qvx-control-luminosity-ratio", ratio);
    }
}

// The distance is how far the content runs past the box. With a widest line of 500 in a box 300
// wide it is 200; with padding of 10 on each side, 200 is more than 20 and is written.
void WriteScrollDistances(CAttributeWriter& out, const Style& style) {
    const Types::CssBoxList& boxes = style.m_context;
    std::int64_t dx = 0, dy = 0;
    // Without exactly one box and a line context there is nothing to measure, and both distances
    // stay 0.
    if (boxes.m_boxes.size() == 1 && boxes.m_lineContext) {
        const Types::CssBox& box = boxes.m_boxes.front();
        dx = static_cast<std::int32_t>(std::max<std::int64_t>(boxes.m_lineContext->m_widestLine - box.m_width, 0));
        dy = std::max<std::int64_t>(boxes.m_lineContext->m_contentHeight - box.m_height, 0);
    }
    const OtherGroup& other = *style.m_otherNonInherited;
    const auto scrolls = [](const List& overflow) {
        return IsKeyword(overflow, Words().autoKeyword) || IsKeyword(overflow, Words().scroll);
    };
    if (boxes.m_boxes.empty())
        return;
    const Types::CssBox& first = boxes.m_boxes.front();
    // Content that overflows by no more than the padding is not reported, nor is a box without
    // width. The overflow value must also let the user scroll, so hidden and visible are left out.
    if (scrolls(other[OtherGroup::kOverflowX].m_computed) && first.m_width > 0 &&
        dx > first.m_paddingLeft + first.m_paddingRight)
        out.Value("qvx-scroll-distance-x", static_cast<double>(dx));
    if (scrolls(other[OtherGroup::kOverflowY].m_computed) && first.m_height > 0 &&
        dy > first.m_paddingTop + first.m_paddingBottom)
        out.Value("qvx-scroll-distance-y", static_cast<double>(dy));
}

void WriteTarget(CAttributeWriter& out, Style& style, Element& element) {
    // Only visible links, image map areas and buttons are measured, and the last test makes the
    // call to front below valid.
    if (style.m_visibilityClass != 0 || !Element::IsTarget(element) || style.m_context.m_boxes.empty())
        return;
    const Types::CssBox& box = style.m_context.m_boxes.front();
    const std::int64_t width = box.GetBorderBoxWidth();
    const std::int64_t height = box.GetBorderBoxHeight();
    // A target passes only when both sides reach 50: one of 60 by 30 goes on because of its
    // height. Boxes without area are ignored.
    if (width <= 0 || height <= 0 || (width >= kTargetSize && height >= kTargetSize))
        return;
    const BoxGroup& group = *style.m_box;
    // An inline link within running text takes its size from the line it sits in, so it is not
    // reported. The keyword is tested first because the sibling walk costs more.
    if (IsKeyword(group[BoxGroup::kDisplay].m_computed, Words().inlineKeyword) && element.GetElement() &&
        IsInlineInText(element.GetElement()))
        return;
    const TextGroup& text = *style.m_textInherited;
    // Stays true only while the line height and all six size properties come from the browser. If
    // the font size does too, the page has not sized the target and nothing is written.
    bool browserSized = IsBrowserOrigin(text[TextGroup::kLineHeight].m_computed.m_cascade);
    for (const std::size_t slot : {BoxGroup::kWidth, BoxGroup::kHeight, BoxGroup::kMinWidth, BoxGroup::kMinHeight,
                                   BoxGroup::kMaxWidth, BoxGroup::kMaxHeight})
        browserSized = browserSized && IsBrowserOrigin(group[slot].m_computed.m_cascade);
    if (browserSized && IsBrowserOrigin(text[TextGroup::kFontSize].m_computed.m_cascade))
        return;
    out.Value("qvx-target-width", static_cast<double>(width));
    out.Value("qvx-target-height", static_cast<double>(height));
    // Runs only for targets already found small, and asks with the stricter limit of 24 whether
    // the neighbour crowds this one.
    if (CCssEngine::FindTooCloseTarget(style.m_context, element, kTargetSpacing))
        out.Flag("qvx-targets-too-close");
}

// A colour that cannot be resolved to a single value does not count as visible.
bool IsVisibleColor(const List& list) { return list.IsSingleColor() && list[0].GetAlpha() != 0; }

// Why the focus indicator cannot be seen; false when it can.
bool FindFocusHidden(const Style& focus, const Style& style, Element& element, std::string& reason) {
    // Compares the focused style with the normal one, property by property, and returns false at
    // the first difference a user could see. Reasons are appended on the way, so the string may
    // hold text even when the result is false; the caller uses it only on true.
    const BackgroundGroup& focusBackground = *focus.m_background;
    const BackgroundGroup& ownBackground = *style.m_background;
    const List& focusWidth = focusBackground[BackgroundGroup::kOutlineWidth].m_computed;
    // Counted in whole pixels, so an outline of 0.5px or in a unit other than px is 0 here and
    // counts as missing.
    const std::int64_t outlineWidth = WholePixels(focusWidth);
    if (outlineWidth == 0)
        reason += "`outline-style:none` or `outline-width:0`";
    const bool sameOutline =
        outlineWidth == WholePixels(ownBackground[BackgroundGroup::kOutlineWidth].m_computed) &&
        SameList(focusBackground[BackgroundGroup::kOutlineStyle].m_computed,
                 ownBackground[BackgroundGroup::kOutlineStyle].m_computed) &&
        SameList(focusBackground[BackgroundGroup::kOutlineColor].m_computed,
                 ownBackground[BackgroundGroup::kOutlineColor].m_computed);
    if (sameOutline)
        reason += "`:focus` and `:not(:focus)` have same outline:";

    const SurroundGroup& focusSurround = *focus.m_surround;
    // Reached only when focus adds an outline of at least one pixel that differs from the normal
    // one. What follows looks for reasons why it could still go unseen.
    if (outlineWidth > 0 && !sameOutline) {
        static const CssHashedName anchor{std::string_view("a")};
        // Starts false for everything but links, and the loop can only clear it. A link keeps it
        // only if all four borders are drawn, visible and at least as wide as the outline.
        bool wideBorder = element.m_localName == anchor;
        for (const auto& [styleSlot, widthSlot, colorSlot] :
             {std::tuple{SurroundGroup::kBorderBottomStyle, SurroundGroup::kBorderBottomWidth,
                         SurroundGroup::kBorderBottomColor},
              std::tuple{SurroundGroup::kBorderLeftStyle, SurroundGroup::kBorderLeftWidth,
                         SurroundGroup::kBorderLeftColor},
              std::tuple{SurroundGroup::kBorderRightStyle, SurroundGroup::kBorderRightWidth,
                         SurroundGroup::kBorderRightColor},
              std::tuple{SurroundGroup::kBorderTopStyle, SurroundGroup::kBorderTopWidth,
                         SurroundGroup::kBorderTopColor}})
            wideBorder = wideBorder && !IsKeyword(focusSurround[styleSlot].m_computed, Words().none) &&
                         WholePixels(focusSurround[widthSlot].m_computed) >= outlineWidth &&
                         IsVisibleColor(focusSurround[colorSlot].m_computed);
        // The outline is drawn outside the border, so it is compared with the parent's background
        // and not with the element's own. The style auto is exempt, since the browser then chooses
        // how to draw it.
        const std::uint32_t outlineColor = static_cast<std::uint32_t>(focus.m_colors[Style::kOutlineColor].m_color);
        const std::uint32_t surroundColor =
            static_cast<std::uint32_t>(style.m_colors[Style::kParentBackgroundColor].m_color);
        const List& focusOutlineColor = focusBackground[BackgroundGroup::kOutlineColor].m_computed;
        if (wideBorder) {
            reason += "`border-width:` wider than `outline-width:`";
        } else if (outlineColor == surroundColor &&
                   !IsKeyword(focusBackground[BackgroundGroup::kOutlineStyle].m_computed, Words().autoKeyword)) {
            reason += "`outline-color:` matches background";
        } else if (!(focusOutlineColor.IsSingleColor() && focusOutlineColor[0].GetAlpha() == 0)) {
            // Nothing hides the outline and its colour is not fully transparent, so the focus can
            // be seen. A transparent outline falls through to the other properties.
            return false;
        }
    }

    const List& focusBack = focusBackground[BackgroundGroup::kBackgroundColor].m_computed;
    const List& ownBack = ownBackground[BackgroundGroup::kBackgroundColor].m_computed;
    // Compares the first component only, and the emptiness test comes first so that neither list
    // is indexed when it has none.
    const bool sameBackground = focusBack.empty() == ownBack.empty() &&
                                (focusBack.empty() || SameComponent(focusBack[0], ownBack[0]));
    // A change to a fully transparent background does not count as something the user would
    // notice.
    if (!sameBackground && !(focusBack.IsSingleColor() && focusBack[0].GetAlpha() == 0))
        return false;

    const List& focusBorder = focusSurround[SurroundGroup::kBorderBottomColor].m_computed;
    // The bottom border again stands for all four; a new colour counts only when it is not
    // transparent.
    if (!SameList(focusBorder, (*style.m_surround)[SurroundGroup::kBorderBottomColor].m_computed) &&
        IsVisibleColor(focusBorder))
        return false;

    const Types::CssPropertyValue& focusShadow = focusSurround[SurroundGroup::kBoxShadow];
    // Counts only a shadow that focus adds: the normal style must have none. A shadow that merely
    // changes is not taken as an indicator.
    if (!IsKeyword(focusShadow.m_computed, Words().none) &&
        IsKeyword((*style.m_surround)[SurroundGroup::kBoxShadow].m_computed, Words().none)) {
        const std::uint32_t shadow =
            Types::GetTextShadowColor(focusShadow, (*style.m_textInherited)[TextGroup::kColor],
                                      ownBackground[BackgroundGroup::kBackgroundColor]);
        if (shadow >> 24)
            return false;
    }
    // No visible difference was found. Even so, elements that take text are not reported.
    return !element.IsTextEntry();
}

// The hover style that animates, with the action that shows it.
const Style* FindHoverTransition(const Element& element, const char*& action) {
    // The element itself is tried first, then ::before, then ::after, and the first that animates
    // wins. The pseudo-elements need content, since without it they are not drawn. The action is
    // set only when a style is returned, so callers must test the result before using it.
    if (!ShowsNoTransition(element.m_hoverStyle.get())) {
        action = ":hover";
        return element.m_hoverStyle.get();
    }
    if (HasContent(element.m_before.get()) && !ShowsNoTransition(element.m_before->m_hoverStyle.get())) {
        action = "::before:hover";
        return element.m_before->m_hoverStyle.get();
    }
    if (HasContent(element.m_after.get()) && !ShowsNoTransition(element.m_after->m_hoverStyle.get())) {
        action = "::after:hover";
        return element.m_after->m_hoverStyle.get();
    }
    return nullptr;
}

void WritePseudoContent(Element& element, const Element* pseudo, const char* stringName, const char* urlName) {
    if (!HasContent(pseudo) || !element.GetElement())
        return;
    const List& content = (*pseudo->m_style->m_otherNonInherited)[OtherGroup::kContent].m_computed;
    if (content.empty())
        return;
    const Component& first = content[0];
    // Only the first component decides: a string and a URL go to different attributes, and
    // anything else, such as a counter, is not written.
    const char* name = first.m_type == Types::kCssString ? stringName
                       : first.m_type == Types::kCssUrl  ? urlName
                                                         : nullptr;
    if (!name)
        return;
    // The view need not end in a null character, but libxml2 reads up to one, so the text is
    // copied.
    const std::string text(first.m_text.View());
    // Set directly on the node without CAttributeWriter, so this is written whether or not a rule
    // reads the name. An existing attribute of that name is replaced.
    xmlSetProp(element.GetElement(), BAD_CAST name, BAD_CAST text.c_str());
}

}  // namespace

// Goes by the element's local name alone, so a link without an href counts as well.
bool CCssEngineTypes::CssElement::IsTarget(const CssElement& element) {
    static const CssHashedName a{std::string_view("a")};
    static const CssHashedName area{std::string_view("area")};
    static const CssHashedName button{std::string_view("button")};
    return element.m_localName == a || element.m_localName == area || element.m_localName == button;
}

// Returns the previous sibling when it is a target that lies too near, else null. Two tests are
// made: the distance between the centres, then a circle around this target's centre against the
// neighbour's rectangle.
Types::CssElement* CCssEngine::FindTooCloseTarget(const CssBoxList& boxList, CssElement& element,
                                                  std::int64_t minSize) {
    const std::int64_t width = boxList.m_boxes.empty() ? 0 : boxList.m_boxes.front().GetBorderBoxWidth();
    const std::int64_t height = boxList.m_boxes.empty() ? 0 : boxList.m_boxes.front().GetBorderBoxHeight();
    // A target large enough in both directions needs no space around it.
    if (width >= minSize && height >= minSize)
        return nullptr;
    // An index below 1 means that there is no earlier sibling, and the upper check keeps index - 1
    // inside the list.
    if (!element.m_siblings || element.m_index < 1 ||
        static_cast<std::size_t>(element.m_index) > element.m_siblings->size())
        return nullptr;
    // Only the sibling directly before is examined. Elements that are close on the screen but
    // apart in the tree are not found.
    CssElement* candidate = (*element.m_siblings)[static_cast<std::size_t>(element.m_index) - 1];
    if (!candidate || !candidate->GetElement() || !CssElement::IsTarget(*candidate))
        return nullptr;
    // The code below reads the neighbour's boxes, so a neighbour without a style gets an empty
    // one, which stays with the element.
    if (!candidate->m_style)
        candidate->m_style = std::make_unique<CssComputedStyle>();
    const CssBoxList& other = candidate->m_style->m_context;
    const std::int64_t sw = other.m_boxes.empty() ? 0 : other.m_boxes.front().GetBorderBoxWidth();
    const std::int64_t sh = other.m_boxes.empty() ? 0 : other.m_boxes.front().GetBorderBoxHeight();
    // Half sizes are whole numbers, so a side of 25 gives 12 and a centre can be half a pixel off.
    const std::int64_t hw = sw / 2, hh = sh / 2;
    const std::int64_t cx = boxList.m_boxX + width / 2, cy = boxList.m_boxY + height / 2;
    const double ex = static_cast<double>(cx - (other.m_boxX + hw));
    const double ey = static_cast<double>(cy - (other.m_boxY + hh));
    // With a limit of 24, centres 20 apart are too close whatever the sizes are.
    if (static_cast<double>(minSize) > std::sqrt(ex * ex + ey * ey))
        return candidate;
    const double r = static_cast<double>(minSize / 2);
    const double dx = std::fabs(ex), dy = std::fabs(ey);
    const double halfWidth = static_cast<double>(hw), halfHeight = static_cast<double>(hh);
    // The circle lies wholly beside the rectangle. For a neighbour 100 wide and a radius of 12,
    // that is so once the centres are more than 62 apart horizontally.
    if (dx > halfWidth + r || dy > halfHeight + r)
        return nullptr;
    // The test above has limited both distances, so a centre level with one side of the rectangle
    // means that the circle touches it.
    if (dx <= halfWidth || dy <= halfHeight)
        return candidate;
    // Only the corner is left: the circle reaches it if the corner lies within the radius.
    // Excesses of 8 and 8 give 128, under 144, so it touches; 9 and 9 give 162 and do not.
    const double cornerX = dx - halfWidth, cornerY = dy - halfHeight;
    return r * r >= cornerX * cornerX + cornerY * cornerY ? candidate : nullptr;
}

void CCssEngine::UseDictionary(xmlDictPtr dict) {
    // The stored pointers belong to the dictionary in use until now, so they are blanked before it
    // is let go. The entries themselves stay, because EnterNewWrittenName holds a reference to one
    // across this call.
    m_writtenNames.ForEach([](std::uint64_t, const xmlChar*& shared) { shared = nullptr; });
    ForgetSharedTexts();
    // Takes a reference of the engine's own, so the dictionary outlives the document for as long
    // as m_writtenDict points to it.
    xmlDictReference(dict);
    m_writtenDict.reset(dict);
}

// Must succeed before any shared text is looked up: it empties the caches when the document brings
// another dictionary. On false the callers return null, and the writer makes the text itself.
bool CCssEngine::UseDictionaryOf(xmlDocPtr doc) {
    if (!doc || !doc->dict)
        return false;
    if (doc->dict != m_writtenDict.get())
        UseDictionary(doc->dict);
    return true;
}

const xmlChar* CCssEngine::EnterNewWrittenName(const char* literal, xmlDictPtr dict) {
    // Keyed by the address of the literal, so the name is added to m_names on its first write
    // only. This happens before the dictionary test, so that a document without a dictionary still
    // gets its names entered.
    const xmlChar*& entry = m_writtenNames.FindOrAdd(reinterpret_cast<std::uintptr_t>(literal), [&] {
        m_names.insert(WideString(literal, literal + std::strlen(literal)));
        return static_cast<const xmlChar*>(nullptr);
    });
    if (!dict)
        return nullptr;
    // Changing the dictionary blanks the entries in place.
    if (dict != m_writtenDict.get())
        UseDictionary(dict);
    // Null for a new name and for one blanked by a change of dictionary; both are filled from the
    // current one.
    if (!entry)
        entry = DomSharedName(dict, literal);
    return entry;
}

// Unlike UseDictionary, this drops the name entries altogether, so the next write of each name
// adds it to m_names again. The cached pointers go before the reference that keeps them valid.
void CCssEngine::ForgetDictionary() {
    m_writtenNames.Clear();
    ForgetSharedTexts();
    m_writtenDict.reset();
}

// These caches are valid for one dictionary only. A new cache of shared texts must be cleared here
// too, or it would hand out pointers into a dictionary that may be gone.
void CCssEngine::ForgetSharedTexts() {
    m_ownedNames.Clear();
    m_colorTexts.Clear();
    m_numberTexts.Clear();
    m_originTexts.Clear();
    m_literalTexts.Clear();
    m_keywordTexts.Clear();
}

const xmlChar* CCssEngine::SharedColorText(std::uint32_t color, xmlDocPtr doc) {
    if (!UseDictionaryOf(doc))
        return nullptr;
    return SharedText(m_colorTexts, color, doc, [&] { return ColorText(color); }, DomSharedText);
}

const xmlChar* CCssEngine::SharedNumberText(double value, xmlDocPtr doc) {
    if (!UseDictionaryOf(doc))
        return nullptr;
    std::uint64_t bits;
    // The bit pattern is the key, so no rounding can merge two numbers. As a result 0.0 and -0.0
    // have separate entries, which is right because they print differently.
    std::memcpy(&bits, &value, sizeof bits);
    return SharedText(m_numberTexts, bits, doc, [&] { return Number(value); }, DomShortSharedText);
}

const xmlChar* CCssEngine::SharedOriginText(std::uint64_t cascade, CPage* source, xmlDocPtr doc) {
    if (!UseDictionaryOf(doc))
        return nullptr;
    // The text is made of the word's top byte and the page alone; the pages
    // of a run's sheets outlive the run, which forgets the texts at its start.
    // The key holds both only while the address leaves its top byte free;
    // a tagged address would let two origins share a key.
    const auto address = reinterpret_cast<std::uintptr_t>(source);
    if (address >> 56)
        return DomSharedText(doc, OriginText(cascade, source));
    // The two shifts clear everything but the top byte, and the address fills the 56 bits below
    // it, so the parts cannot overlap.
    const std::uint64_t key = (cascade >> 56 << 56) | address;
    return SharedText(m_originTexts, key, doc, [&] { return OriginText(cascade, source); }, DomSharedText);
}

const xmlChar* CCssEngine::SharedLiteralText(const char* literal, xmlDocPtr doc) {
    if (!UseDictionaryOf(doc))
        return nullptr;
    // The address is the key, so the literal must last as long as the cache. Equal texts at two
    // addresses merely take two entries.
    return SharedText(m_literalTexts, reinterpret_cast<std::uintptr_t>(literal), doc,
                      [&] { return std::string(literal); }, DomSharedText);
}

const xmlChar* CCssEngine::SharedKeywordText(std::uint16_t id, xmlDocPtr doc) {
    if (!UseDictionaryOf(doc))
        return nullptr;
    return SharedText(m_keywordTexts, id, doc, [&] { return CssKeywordName(id); }, DomSharedText);
}

void CCssEngine::WriteStyleAttributes(CssComputedStyle& style, CCssEngine& engine, CssElement& element,
                                      const CssComputedStyle& parentStyle) {
    // Guarantees a first box for the steps that follow. The box is added to the style itself and
    // remains there after the call.
    if (style.m_context.m_boxes.empty())
        style.m_context.m_boxes.emplace_back();
    CAttributeWriter out(element, engine);
    const Keywords& words = Words();
    const BoxGroup& box = *style.m_box;
    const OtherGroup& other = *style.m_otherNonInherited;
    const TextGroup& text = *style.m_textInherited;
    const InheritedGroup& inherited = *style.m_otherInherited;

    WriteAnimation(out, style);
    // Filled by WriteColors from this element alone; a fresh object for each element keeps one
    // element's colours out of the next one's contrast.
    CElementColors colors;
    WriteColors(out, style, colors);

    out.Value("qvx-font-size", Points(text[TextGroup::kFontSize].m_computed));
    out.Value("qvx-font-weight", FirstNumber(text[TextGroup::kFontWeight].m_computed));
    // Reads is asked first, so the font is examined only if a rule wants the answer. The same
    // order is used for qvx-is-only-color-change below.
    if (out.Reads("qvx-font-non-text") && IsIconFont(style))
        out.Text("qvx-font-non-text", KeywordText(text[TextGroup::kFontFamily].m_computed));

    const List& display = box[BoxGroup::kDisplay].m_computed;
    // Alignment, indent and scrolling apply to boxes that hold lines of their own, so other
    // display values, plain inline among them, get none of these attributes.
    if (IsKeyword(display, words.block) || IsKeyword(display, words.tableCell) ||
        IsKeyword(display, words.inlineBlock)) {
        out.Keyword("qvx-text-align", text[TextGroup::kTextAlign].m_computed);
        out.Value("qvx-text-indent", FirstNumber(text[TextGroup::kTextIndent].m_computed));
        WriteScrollDistances(out, style);
    }

    WriteTarget(out, style, element);

    if (element.m_focusMark == 2)
        out.Flag("qvx-css-focusable");
    const List& cursor = inherited[InheritedGroup::kCursor].m_computed;
    if (IsKeyword(cursor, words.pointer))
        out.Keyword("qvx-css-clickable", cursor);
    const List& floating = box[BoxGroup::kFloat].m_computed;
    if (!IsKeyword(floating, words.none))
        out.Keyword("qvx-float", floating);
    const List& decoration = other[OtherGroup::kTextDecorationLine].m_computed;
    if (!IsKeyword(decoration, words.none))
        out.Keyword("qvx-text-decoration", decoration);
    if (out.Reads("qvx-is-only-color-change") && IsOnlyColorChange(style))
        out.Flag("qvx-is-only-color-change");

    // Needs a focus mark of 2 and a separate focus style to compare with. Elements of visibility
    // class 4, which are marked hidden below, are left out.
    if (element.m_focusMark == 2 && element.m_focusStyle && style.m_visibilityClass != 4) {
        std::string reason;
        if (FindFocusHidden(*element.m_focusStyle, style, element, reason))
            out.Text("qvx-focus-hidden", reason);
    }

    // The lower half of the word is shifted away and the rest must match exactly, so only
    // declarations with this one combination of upper bits are reported.
    const auto important = [](const List& list) { return (list.m_cascade >> 32) == kImportantAttributeWord; };
    const List& lineHeight = text[TextGroup::kLineHeight].m_computed;
    const Types::CssLineContext* lines = style.m_context.m_lineContext;
    // Line height matters only between lines, so text on a single line is not reported; the letter
    // and word spacing below have no such condition.
    if (important(lineHeight) && lines && lines->m_lineCount >= 2)
        out.Value("qvx-line-height-important", Points(lineHeight));
    const List& letterSpacing = text[TextGroup::kLetterSpacing].m_computed;
    if (important(letterSpacing))
        out.Value("qvx-letter-spacing-important", Points(letterSpacing));
    const List& wordSpacing = text[TextGroup::kWordSpacing].m_computed;
    if (important(wordSpacing))
        out.Value("qvx-word-spacing-important", Points(wordSpacing));

    const char* action = nullptr;
    // The pointer is null when nothing animates on hover, and action is then never read.
    if (const CssComputedStyle* hover = FindHoverTransition(element, action)) {
        out.Text("qvx-css-user-action", action);
        // The hover style may be that of a pseudo-element, yet it is compared with the element's
        // own normal style.
        out.Text("qvx-transition-property", DescribeTransitionChanges(*hover, style));
        out.Text("qvx-transition-duration",
                 ValueListToText((*hover->m_otherNonInherited)[OtherGroup::kTransitionDuration].m_computed));
    }

    // Classes 1 and 2 are written as offscreen, 3 and 4 as hidden, and only class 0 is tested for
    // positioning.
    switch (style.m_visibilityClass) {
    case 1:
    case 2: out.Flag("qvx-css-offscreen"); break;
    case 3:
    case 4: out.Flag("qvx-css-hidden"); break;
    case 0: {
        const auto declared = [](const Types::CssPropertyValue& value) {
            // Asks whether a declaration won the cascade, not what was computed, since a computed
            // value may exist without one.
            return value.m_winner.m_value && !value.m_winner.m_value->empty();
        };
        // Reports an element moved out of its normal position by left or top while its parent has
        // no positioned ancestor flagged. Offsets given only by right or bottom do not count.
        if (!style.m_flags[kInNormalPosition] && parentStyle.m_flags[kNoPositionedAncestor] &&
            (declared(box[BoxGroup::kLeft]) || declared(box[BoxGroup::kTop])))
            out.Text("qvx-css-positioned", ValueListToText(box[BoxGroup::kPosition].m_computed));
        break;
    }
    default: break;
    }
}

void CCssEngine::WriteComputedStyle(CssElement& element, CCssEngine& engine, const CssComputedStyle& parentStyle) {
    // An element that never received a style gets a default one, so the writer always has
    // something to read.
    if (!element.m_style)
        element.m_style = std::make_unique<CssComputedStyle>();
    WriteStyleAttributes(*element.m_style, engine, element, parentStyle);
    // The pseudo-elements have no DOM node of their own, so their content is written on the
    // element that owns them.
    WritePseudoContent(element, element.m_before.get(), "qvx-css-before-content-string", "qvx-css-before-content-url");
    WritePseudoContent(element, element.m_after.get(), "qvx-css-after-content-string", "qvx-css-after-content-url");
}
