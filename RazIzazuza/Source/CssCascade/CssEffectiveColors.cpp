// The colour that really lies behind an element's text (translucent and
// image backgrounds, opacity), colour blending, and the style tests the
// computed-style writer asks: icon fonts and plain running-text styling.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using List = Types::CssComponentList;
using Value = Types::CssComponentValue;
using BoxGroup = Style::BoxGroup;
using BackgroundGroup = Style::BackgroundGroup;
using SurroundGroup = Style::SurroundGroup;
using OtherGroup = Style::OtherNonInheritedGroup;
using TextGroup = Style::TextInheritedGroup;

// Indexes into a style's m_flags.
enum : std::size_t { kInNormalPosition, kOnPageBackground };

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

// Each id is looked up by name when the struct is built, so later comparisons are between
// integers.
struct Keywords {
    std::uint16_t none = CssLookupKeyword("none");
    std::uint16_t invert = CssLookupKeyword("invert");
    std::uint16_t absolute = CssLookupKeyword("absolute");
    std::uint16_t fixed = CssLookupKeyword("fixed");
    std::uint16_t inlineBox = CssLookupKeyword("inline");
};

const Keywords& Words() {
    // Built on the first call rather than at program start, so the keyword lookup does not depend
    // on the order of static initialisation.
    static const Keywords words;
    return words;
}

// An empty list or one with several components is no match, so callers may pass any list.
bool IsKeyword(const List& list, std::uint16_t id) {
    return list.IsSingle(Types::kCssKeyword) && list[0].GetId() == id;
}

// Computed lengths are px dimensions: the number of a single numeric
// component, whatever its unit.
std::optional<double> NumberOf(const List& list) {
    if (list.size() != 1 || !list[0].IsNumeric())
        return std::nullopt;
    return list[0].GetNumber();
}

// A list without a single number, such as a keyword, is not above any limit.
bool IsNumberAbove(const List& list, double limit) {
    const std::optional<double> number = NumberOf(list);
    return number && *number > limit;
}

// Colours are packed as 0xAARRGGBB, with alpha in the top byte.
std::uint32_t AlphaOf(std::uint32_t color) { return color >> 24; }

// Opacity as the blend reads it: CSS clamps it to [0, 1]; a value that is
// no number (or NaN) paints as the initial 1.
double OpacityOf(const Value& opacity) {
    if (!opacity.IsNumeric())
        return 1.0;
    const double number = opacity.GetNumber();
    // NaN needs its own test: it fails both comparisons and would otherwise come out as 0, which
    // hides the element instead of painting it in full.
    if (std::isnan(number) || number >= 1.0)
        return 1.0;
    return number > 0.0 ? number : 0.0;
}

std::uint32_t BlendWithOpacity(std::uint32_t color, std::uint32_t background, double opacity) {
    // Tested before the background, so an opaque colour holds even if nothing is known of what
    // lies behind it.
    if (AlphaOf(color) == 255 && opacity >= 1.0)
        return color;
    // Without a background there is nothing to blend a translucent colour with; the result keeps
    // alpha 0, which callers read as no colour.
    if (AlphaOf(background) == 0)
        return background;
    // Opacity 0.5 gives 127.5, passed on as the integer 127; opacity 1 gives 255.
    const double extra = 255.0 * opacity;
    return CCssEngine::BlendColors(color, background, static_cast<std::uint32_t>(std::floor(extra)) & 0xFF, extra);
}

// Joins a colour to the cascade, parser and source words of the list it came from, so that the
// result can still be traced to its declaration.
Types::CssResolvedColor WithWordsOf(const List& list, std::uint32_t color) {
    Types::CssResolvedColor result;
    result.m_color = color;
    result.m_cascade = list.m_cascade;
    result.m_parser = list.m_parser;
    result.m_source = list.m_source;
    return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, independently of the locale; any other byte must match exactly.
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// Tries the image first, then the background colour, then the parent's result. The parent's
// m_colors entry must therefore be resolved before its children are.
Types::CssResolvedColor CCssEngine::ComputeBackgroundColor(const CssComputedStyle& style,
                                                           const CssComputedStyle& parentStyle) {
    const Keywords& words = Words();
    const List& position = (*style.m_box)[BoxGroup::kPosition].m_computed;
    // An absolute or fixed box may lie over something other than its parent, so the parent's
    // colour tells nothing and an empty result is returned.
    if (IsKeyword(position, words.absolute) || IsKeyword(position, words.fixed))
        return {};
    // One of the two flags is enough to go on.
    if (!style.m_flags[kInNormalPosition] && !style.m_flags[kOnPageBackground])
        return {};

    const BackgroundGroup& background = *style.m_background;
    const List& image = background[BackgroundGroup::kBackgroundImage].m_computed;
    if (!IsKeyword(image, words.none)) {
        const std::uint32_t color = GetBackgroundImageColor(style);
        // Anything above 0xFFFFFF has an alpha of at least 1. Such an image colour is returned as
        // it is, without blending; with alpha 0 the background colour decides.
        if (color > 0xFFFFFF)
            return WithWordsOf(image, color);
    }
    const CssPropertyValue& color = background[BackgroundGroup::kBackgroundColor];
    if (color.m_computed.IsSingleColor())
        return BlendOverBackground(color, parentStyle.m_colors[CssComputedStyle::kBackgroundColor],
                                   (*style.m_box)[BoxGroup::kOpacity]);
    return parentStyle.m_colors[CssComputedStyle::kBackgroundColor];
}

// Serves several properties: m_id picks out text-shadow, whose colour may stand anywhere in the
// list, while the others are judged by their first component.
Types::CssResolvedColor CCssEngine::BlendOverBackground(const CssPropertyValue& value,
                                                        const CssResolvedColor& background,
                                                        const CssPropertyValue& opacity) {
    const Keywords& words = Words();
    const List& list = value.m_computed;
    const Value& first = FirstCssValue(list);
    const Value& opacityValue = FirstCssValue(opacity.m_computed);
    const double alpha = OpacityOf(opacityValue);
    // Nothing of the value shows, so the background is returned whole, with its own cascade and
    // source words rather than this value's.
    if ((first.IsColor() && first.GetAlpha() == 0) || (opacityValue.IsNumeric() && alpha == 0.0))
        return background;

    const std::uint32_t back = static_cast<std::uint32_t>(background.m_color);
    if (value.m_id == kCssPropertyTextShadow) {
        if (IsKeyword(list, words.none))
            return WithWordsOf(list, 0);
        // Only the first colour in the list counts, because of the break below: with a red and
        // then a blue shadow, blue is not looked at.
        for (const Value& shadow : list.m_values) {
            if (shadow.m_type != kCssColor)
                continue;
            const std::uint32_t color = BlendWithOpacity(shadow.GetColor(), back, alpha);
            if (AlphaOf(color) != 0)
                return WithWordsOf(list, color);
            break;
        }
        // Reached if the list names no colour, or if its first one blends to alpha 0 because the
        // background is unknown.
        return WithWordsOf(list, kOpaqueBlack);
    }
    if (!first.IsColor()) {
        // Invert flips the three colour channels and forces full alpha: 0xFF336699 behind gives
        // 0xFFCC9966. An unknown background is passed through, as there is nothing to invert.
        if (first.m_type == kCssKeyword && first.GetId() == words.invert)
            return WithWordsOf(list, AlphaOf(back) != 0 ? (~back & 0x00FFFFFF) | 0xFF000000 : back);
        // Any other value that is no colour gives 0, which is no colour, but keeps the words of
        // its list.
        return WithWordsOf(list, 0);
    }
    return WithWordsOf(list, BlendWithOpacity(first.GetColor(), back, alpha));
}

// The foreground's own alpha and extraAlpha, which carries the opacity, are multiplied into one
// weight. An opaque foreground with extraAlpha 127 has weight 127, so a channel of 200 over 100 on
// an opaque background gives 99.6 + 50.2, floored to 149.
std::uint32_t CCssEngine::BlendColors(std::uint32_t foreground, std::uint32_t background, std::uint32_t extraAlpha,
                                      double) {
    const std::uint64_t foregroundAlpha = AlphaOf(foreground);
    if (foregroundAlpha == 255 && extraAlpha == 255)
        return foreground;
    // A foreground that adds nothing returns the background untouched, including its alpha, which
    // the blend below would replace by 255.
    if (foregroundAlpha == 0 || extraAlpha == 0)
        return background;
    // The product over 255 in integers.
    const double af = static_cast<double>((foregroundAlpha * extraAlpha * 32897) >> 23);
    // A translucent background counts only by its own alpha, so its channels darken towards black.
    const double ab = AlphaOf(background) / 255.0;
    std::uint32_t result = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const double f = (foreground >> shift) & 0xFF;
        const double b = (background >> shift) & 0xFF;
        const double channel = std::floor(f * af / 255.0 + b * ab * (1.0 - af / 255.0));
        result |= (static_cast<std::uint32_t>(channel) & 0xFF) << shift;
    }
    return result;
}

// Finds one colour to stand for the first image: the first colour among a function's direct
// arguments, or that of the largest frame behind a url. The result 0 means that none was found.
std::uint32_t CCssEngine::GetBackgroundImageColor(const CssComputedStyle& style) {
    const List& image = (*style.m_background)[BackgroundGroup::kBackgroundImage].m_computed;
    // Also keeps image[0] below from being read on an empty list.
    if (image.empty() || image.IsSingle(kCssKeyword))
        return 0;
    const Value& first = image[0];
    if (first.m_type == kCssFunction) {
        if (first.m_children)
            for (const Value& child : first.m_children->m_values)
                if (child.m_type == kCssColor)
                    return child.GetColor();
        return 0;
    }
    if (first.m_type != kCssUrl || first.m_payload == 0)
        return 0;
    // A resolved url carries the image facts of the page it names.
    const auto* facts = reinterpret_cast<const CPageImageInfo*>(static_cast<std::uintptr_t>(first.m_payload));
    // A transparent image lets the background show through, so it has no colour of its own. The
    // empty test also protects front() below.
    if (facts->m_transparent || facts->m_frames.empty())
        return 0;
    const CImageFrame* largest = &facts->m_frames.front();
    for (const CImageFrame& frame : facts->m_frames)
        if (frame.m_total > largest->m_total)
            largest = &frame;
    return largest->m_color;
}

bool CCssEngine::IsIconFont(const CssComputedStyle& style) {
    const List& family = (*style.m_textInherited)[TextGroup::kFontFamily].m_computed;
    // A list with fallback families is not an icon font, even if one of its names would match.
    if (family.size() != 1)
        return false;
    const Value& value = family[0];
    // Asked for every element: the family is read in place, not copied.
    std::string tableName;
    std::string_view name;
    // A keyword without text of its own takes its name from the keyword table. That name is stored
    // in tableName first, because the view must refer to a string that lives until the comparison
    // below.
    if (value.m_type == kCssKeyword && value.m_text.IsEmpty())
        name = tableName = value.GetText();
    else if (value.m_type == kCssKeyword || value.m_type == kCssString)
        name = value.m_text.View();
    else
        return false;
    // The whole name must match, apart from case: "fontawesome" does, "FontAwesome 5" does not.
    for (const std::string_view icon : {"Emoji", "FontAwesome", "Material Icons"})
        if (EqualsIgnoringAsciiCase(name, icon))
            return true;
    return false;
}

// True if no test finds more than plain inline text. Text colour and background colour are not
// tested, so these may differ freely. The tests read computed values, and a missing value fails
// the keyword checks.
bool CCssEngine::IsOnlyColorChange(const CssComputedStyle& style) {
    const Keywords& words = Words();
    if (!IsKeyword((*style.m_background)[BackgroundGroup::kBackgroundImage].m_computed, words.none))
        return false;
    const SurroundGroup& surround = *style.m_surround;
    static constexpr std::size_t kSides[4][2] = {
        {SurroundGroup::kBorderTopWidth, SurroundGroup::kBorderTopStyle},
        {SurroundGroup::kBorderRightWidth, SurroundGroup::kBorderRightStyle},
        {SurroundGroup::kBorderBottomWidth, SurroundGroup::kBorderBottomStyle},
        {SurroundGroup::kBorderLeftWidth, SurroundGroup::kBorderLeftStyle},
    };
    // A side counts as a border only if it has both a width above 0 and a style other than none:
    // 3px with style none passes, 1px solid does not.
    for (const auto& side : kSides)
        if (IsNumberAbove(surround[side[0]].m_computed, 0) && !IsKeyword(surround[side[1]].m_computed, words.none))
            return false;
    if (!IsKeyword(surround[SurroundGroup::kBoxShadow].m_computed, words.none))
        return false;
    if (!IsKeyword((*style.m_box)[BoxGroup::kDisplay].m_computed, words.inlineBox))
        return false;
    const TextGroup& text = *style.m_textInherited;
    // Both limits are themselves allowed: 16 and 400 pass, 17 or 700 do not. Smaller or lighter
    // text passes too.
    if (IsNumberAbove(text[TextGroup::kFontSize].m_computed, 16) ||
        IsNumberAbove(text[TextGroup::kFontWeight].m_computed, 400))
        return false;
    if (!IsKeyword((*style.m_otherNonInherited)[OtherGroup::kTextDecorationLine].m_computed, words.none))
        return false;
    return IsKeyword(text[TextGroup::kTextShadow].m_computed, words.none);
}
