// The cascade's small per-element steps: taking another element's styles,
// the specified values, the positioning flags, the colours the contrast
// checks read, and what in a rule keeps elements from sharing styles.
#include <array>
#include <cstdint>
#include <string_view>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Element = Types::CssElement;
using BoxGroup = Style::BoxGroup;
using SurroundGroup = Style::SurroundGroup;
using BackgroundGroup = Style::BackgroundGroup;
using TextGroup = Style::TextInheritedGroup;

// Indexes into m_flags, which ComputePositionFlags fills for each style from the parent's flags
// and which TakeOrResolveColors compares as a whole.
enum : std::size_t { kInNormalPosition, kOnPageBackground, kNoPositionedAncestor };

// Kinds of the attr() forms.
constexpr std::uint8_t kFirstAttrKind = 18;
// Both ends are included, and they must follow the parser's numbering of component types: a kind
// outside this range does not mark a rule as reading attributes.
constexpr std::uint8_t kLastAttrKind = 23;

// Names whose result depends on the parent or its font, looked up once. A rem is not listed,
// because it is measured against the root and so means the same for both elements.
struct SharingWords {
    std::array<int, 6> relativeUnits{Types::LookupUnit("em"), Types::LookupUnit("ex"), Types::LookupUnit("cap"),
                                     Types::LookupUnit("ch"),  Types::LookupUnit("ic"), Types::LookupUnit("lh")};
    std::array<std::uint16_t, 4> relativeKeywords{CssLookupKeyword("smaller"), CssLookupKeyword("larger"),
                                                  CssLookupKeyword("bolder"), CssLookupKeyword("lighter")};
    std::array<std::uint16_t, 12> mathFunctions{
        1, 2, 3, 4,  // calc, min, max, clamp as the parser numbers them
        CssLookupFunction("round("), CssLookupFunction("mod("), CssLookupFunction("rem("),
        CssLookupFunction("abs("),   CssLookupFunction("sign("), CssLookupFunction("hypot("),
        CssLookupFunction("pow("),   CssLookupFunction("sqrt("),
    };

    // An entry of 0 matches nothing, so a name whose lookup gives 0 cannot match a value whose own
    // id or unit is 0.
    template <class T, std::size_t N>
    static bool Holds(const std::array<T, N>& list, int value) {
        for (const T item : list)
            if (item != 0 && static_cast<int>(item) == value)
                return true;
        return false;
    }
};

const SharingWords& Words() {
    static const SharingWords words;
    return words;
}

// Collects the limits of a value and of everything nested in it. For margin: 0 2em the 0 adds
// nothing and the 2em adds kRelativeToParent. The bits are only ever added, so one relative part
// marks the whole list.
std::uint8_t SharingLimitsOf(const Types::CssComponentList& list, int depth) {
    const SharingWords& words = Words();
    std::uint8_t limits = 0;
    for (const Types::CssComponentValue& value : list.m_values) {
        switch (value.m_type) {
        // A percentage counts whatever property it stands in, as the property is not known here.
        // That may forbid a sharing that would have worked, but it does not allow a wrong one.
        case Types::kCssPercentage:
        case Types::kCssFunctionText:
            limits |= Types::CssStyleRule::kRelativeToParent;
            break;
        case Types::kCssDimension:
            if (SharingWords::Holds(words.relativeUnits, value.m_unit))
                limits |= Types::CssStyleRule::kRelativeToParent;
            break;
        case Types::kCssKeyword:
            if (SharingWords::Holds(words.relativeKeywords, value.GetId()))
                limits |= Types::CssStyleRule::kRelativeToParent;
            break;
        case Types::kCssFunction:
            // A listed function counts by its id alone, so calc(1px + 2px) is limited too.
            // Functions not listed can still add limits through their arguments below.
            if (SharingWords::Holds(words.mathFunctions, value.GetId()))
                limits |= Types::CssStyleRule::kRelativeToParent;
            break;
        default:
            if (value.m_type >= kFirstAttrKind && value.m_type <= kLastAttrKind)
                limits |= Types::CssStyleRule::kReadsAttributes;
            break;
        }
        // Values nest only as deep as the parser lets functions nest.
        if (value.m_children && depth < 64)
            limits |= SharingLimitsOf(*value.m_children, depth + 1);
    }
    return limits;
}

// Looks at the first component only and ignores its unit. Keywords such as auto are not numeric
// and give false, as does zero.
bool IsNegativeNumber(const Types::CssComponentList& list) {
    const Types::CssComponentValue& value = FirstCssValue(list);
    return value.IsNumeric() && value.GetNumber() < 0;
}

bool IsNonZeroNumber(const Types::CssComponentList& list) {
    const Types::CssComponentValue& value = FirstCssValue(list);
    return value.IsNumeric() && value.GetNumber() != 0;
}

bool IsKeyword(const Types::CssComponentList& list, std::uint16_t id) {
    return list.IsSingle(Types::kCssKeyword) && list[0].GetId() == id;
}

}  // namespace

// Starts from zero, so it can be run again after the declarations change. Every declaration
// counts, even one that later loses the cascade on some element.
void Types::CssStyleRule::ComputeSharingLimits() {
    m_sharingLimits = 0;
    for (const CssDeclaration& declaration : m_declarations.m_declarations)
        m_sharingLimits |= SharingLimitsOf(declaration.m_value, 0);
}

// Takes over the source's groups and not copies of their values. An existing style object is kept
// and only its groups are replaced. Where the source has no such style, the element's own is left
// untouched.
void Element::ShareStylesFrom(const CssElement& source) {
    const auto share = [](std::unique_ptr<Style>& own, const std::unique_ptr<Style>& theirs) {
        if (!theirs)
            return;
        if (own)
            own->ShareGroupsFrom(*theirs);
        else
            own = Style::SharingGroupsOf(*theirs);
    };
    share(m_style, source.m_style);
    share(m_hoverStyle, source.m_hoverStyle);
    share(m_focusStyle, source.m_focusStyle);
    // With a count of 1 this element is the last owner, so the list can be put aside for reuse
    // instead of being freed by the assignment below. With other owners, reuse would change their
    // rules. The comparison matters when source is this same element: the move would empty the
    // pointer that is copied next.
    if (m_matchedRules && m_matchedRules.use_count() == 1 && m_matchedRules != source.m_matchedRules)
        SpareMatchedList() = std::move(m_matchedRules);
    m_matchedRules = source.m_matchedRules;
}

// Asks about stores belonging to the three styles themselves. Properties merely inherited through
// m_customProperties do not count.
bool Element::OwnsCustomProperties() const {
    for (const Style* style : {m_style.get(), m_hoverStyle.get(), m_focusStyle.get()})
        if (style && style->m_ownCustomProperties)
            return true;
    return false;
}

// Fills each slot's specified value from its winner, the parent and the property's initial value.
// It has to run before ComputeValues, whose position flags read specified margins and offsets.
void Style::ComputeSpecifiedValues(const CssComputedStyle& parent) {
    CssPropertySlots::ForEachGroupPair(*this, parent, [](auto& group, const auto& parentGroup, const auto& table) {
        if (group.m_resolved)
            return;
        for (std::size_t i = 0; i < group.size(); ++i)
            CCssEngine::SetSpecifiedValue(group[i], parentGroup[i], table[i]);
    });
    if (!m_ownCustomProperties)
        return;
    // Custom property names are open-ended, so they have no slots in the table, and one shared
    // descriptor serves them all.
    const CssInitialValue& descriptor = g_cssInitialValues.m_customProperty;
    for (auto& [name, entry] : m_ownCustomProperties->m_values)
        CCssEngine::SetSpecifiedValue(*entry, parent.GetCustomProperty(name), descriptor);
}

// Called in the middle of ComputeValues, when only the position is computed. Everything else of
// this element is therefore read as specified, while the parent's position is read as computed.
void Style::ComputePositionFlags(const CssElement& element, const CssComputedStyle& parent, bool isRoot) {
    static const std::uint16_t kStatic = CssLookupKeyword("static");
    static const std::uint16_t kRelative = CssLookupKeyword("relative");
    static const std::uint16_t kAbsolute = CssLookupKeyword("absolute");
    static const std::uint16_t kFixed = CssLookupKeyword("fixed");
    static const std::uint16_t kSticky = CssLookupKeyword("sticky");
    static const CssHashedName html{std::string_view("html")};
    static const CssHashedName body{std::string_view("body")};

    const BoxGroup& box = *m_box;
    const SurroundGroup& surround = *m_surround;
    const CssComponentList& position = box[BoxGroup::kPosition].m_computed;
    bool inNormal = true;
    // Passed down from the parent and cleared by any position other than static. The element
    // itself counts, so its children see 0 below a relative box.
    bool noPositioned = parent.m_flags[kNoPositionedAncestor] != 0;
    if (position.IsSingle(kCssKeyword)) {
        const std::uint16_t id = position[0].GetId();
        if (id == kStatic) {
            // A negative left or top margin can pull a static box over its neighbours:
            // margin-left: -10px gives 0 here, while 10px or auto keeps 1.
            inNormal = !IsNegativeNumber(surround[SurroundGroup::kMarginLeft].m_specified) &&
                       !IsNegativeNumber(surround[SurroundGroup::kMarginTop].m_specified);
        } else if (id == kRelative) {
            // A relative box leaves its place only when it is moved, so left: 0 keeps 1 and left:
            // 5px gives 0.
            inNormal = !IsNonZeroNumber(box[BoxGroup::kLeft].m_specified) &&
                       !IsNonZeroNumber(box[BoxGroup::kTop].m_specified);
            noPositioned = false;
        } else if (id == kAbsolute) {
            // Only the direct parent is asked here: a parent whose computed position is other than
            // static gives 1.
            inNormal = !IsKeyword((*parent.m_box)[BoxGroup::kPosition].m_computed, kStatic);
            noPositioned = false;
        } else if (id == kFixed) {
            inNormal = false;
            noPositioned = false;
        } else if (id == kSticky) {
            noPositioned = false;
        }
    }
    m_flags[kInNormalPosition] = inNormal ? 1 : 0;
    m_flags[kNoPositionedAncestor] = noPositioned ? 1 : 0;

    const CssComponentList& background = (*m_background)[BackgroundGroup::kBackgroundColor].m_specified;
    // A fully transparent background shows what lies behind, so the parent's answer is taken. Any
    // visible one gives 1 only on the root, html or body. A red div therefore gets 0, and so do
    // its transparent children.
    if (!background.IsSingleColor() || background[0].GetAlpha() == 0)
        m_flags[kOnPageBackground] = parent.m_flags[kOnPageBackground];
    else
        m_flags[kOnPageBackground] =
            isRoot || (element.IsElement() && (element.m_localName == html || element.m_localName == body)) ? 1 : 0;
}

void Style::ResolveColors(const CssComputedStyle& parent, bool isRoot) {
    const CssPropertyValue& opacity = (*m_box)[BoxGroup::kOpacity];
    // Must come before the text colours below, which are blended over this result. Borders and
    // outline are blended over the parent's background instead.
    m_colors[kBackgroundColor] = CCssEngine::ComputeBackgroundColor(*this, parent);
    const CssResolvedColor& parentBackground = parent.m_colors[kBackgroundColor];
    // Kept beside the results so that TakeOrResolveColors can tell over which parent background
    // they were made.
    m_colors[kParentBackgroundColor] = parentBackground;
    // On the root the four borders and the outline keep the colours already stored in m_colors.
    if (!isRoot) {
        const SurroundGroup& surround = *m_surround;
        m_colors[kBorderBottomColor] =
            CCssEngine::BlendOverBackground(surround[SurroundGroup::kBorderBottomColor], parentBackground, opacity);
        m_colors[kBorderLeftColor] =
            CCssEngine::BlendOverBackground(surround[SurroundGroup::kBorderLeftColor], parentBackground, opacity);
        m_colors[kBorderRightColor] =
            CCssEngine::BlendOverBackground(surround[SurroundGroup::kBorderRightColor], parentBackground, opacity);
        m_colors[kBorderTopColor] =
            CCssEngine::BlendOverBackground(surround[SurroundGroup::kBorderTopColor], parentBackground, opacity);
        m_colors[kOutlineColor] =
            CCssEngine::BlendOverBackground((*m_background)[BackgroundGroup::kOutlineColor], parentBackground, opacity);
    }
    const TextGroup& text = *m_textInherited;
    m_colors[kTextColor] = CCssEngine::BlendOverBackground(text[TextGroup::kColor], m_colors[kBackgroundColor], opacity);
    m_colors[kTextShadowColor] =
        CCssEngine::BlendOverBackground(text[TextGroup::kTextShadow], m_colors[kBackgroundColor], opacity);
}

// Reuses another style's resolved colours if both hold the same group objects, compared by pointer
// and not by content. If ResolveColors starts to read anything more, it has to be compared here
// too, or stale colours are copied. Not meant for the root, as the fallback passes false for
// isRoot.
void Style::TakeOrResolveColors(const CssComputedStyle* resolved, const CssComputedStyle& parent) {
    // What ResolveColors reads, and nothing else.
    if (resolved && resolved->m_flags == m_flags && resolved->m_box == m_box &&
        resolved->m_background == m_background && resolved->m_surround == m_surround &&
        resolved->m_textInherited == m_textInherited &&
        resolved->m_colors[kParentBackgroundColor] == parent.m_colors[kBackgroundColor])
        m_colors = resolved->m_colors;
    else
        ResolveColors(parent, false);
}
