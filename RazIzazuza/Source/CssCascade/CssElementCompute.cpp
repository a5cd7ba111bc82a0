// One element's style steps after its cascade: every property computed in
// an order where each value finds the ones it depends on already done, the
// fix-ups CSS asks for (borders without style, overflow pairs,
// blockification), the :hover and :focus cascades, the display types and
// the visibility state the accessibility checks read.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"
#include "Html/HtmlValidator.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using BoxGroup = Style::BoxGroup;
using BackgroundGroup = Style::BackgroundGroup;
using SurroundGroup = Style::SurroundGroup;
using OtherGroup = Style::OtherNonInheritedGroup;
using TextGroup = Style::TextInheritedGroup;
using InheritedGroup = Style::OtherInheritedGroup;

// Ids are looked up once here, so the style steps compare numbers instead of strings. The member
// initialisers run before the constructor body, which is why the body can already use none as a
// map key.
struct Keywords {
    std::uint16_t none = CssLookupKeyword("none");
    std::uint16_t hidden = CssLookupKeyword("hidden");
    std::uint16_t visible = CssLookupKeyword("visible");
    std::uint16_t clip = CssLookupKeyword("clip");
    std::uint16_t absolute = CssLookupKeyword("absolute");
    std::uint16_t fixed = CssLookupKeyword("fixed");
    std::uint16_t block = CssLookupKeyword("block");
    std::uint16_t tableCell = CssLookupKeyword("table-cell");
    std::uint16_t inlineBlock = CssLookupKeyword("inline-block");
    // Blockification: display keyword -> the block-level one's name.
    std::unordered_map<std::uint16_t, const char*> blockified;
    // Display keyword -> outer and inner display type.
    std::unordered_map<std::uint16_t, std::array<std::uint16_t, 2>> displayTypes;

    Keywords() {
        const auto id = [](const char* name) { return static_cast<std::uint16_t>(CssLookupKeyword(name)); };
        // An inline-table turns into a table so that its rows and cells keep a table around them.
        // The other names listed here all become a plain block, table parts included.
        blockified[id("inline-table")] = "table";
        for (const char* name : {"inline", "table-row-group", "table-header-group", "table-footer-group",
                                 "table-row", "table-cell", "table-column-group", "table-column", "table-caption",
                                 "inline-block"})
            blockified[id(name)] = "block";

        const std::uint16_t blockId = id("block"), inlineId = id("inline"), flow = id("flow");
        const std::uint16_t flowRoot = id("flow-root"), table = id("table"), flex = id("flex"), grid = id("grid");
        // Each entry is the outer type, then the inner one. For example flex gives block and flex,
        // while inline-flex gives inline and flex: the same inside, placed differently by the
        // parent.
        displayTypes[none] = {none, none};
        displayTypes[blockId] = {blockId, flow};
        displayTypes[inlineId] = {inlineId, flow};
        displayTypes[id("run-in")] = {id("run-in"), flow};
        displayTypes[flowRoot] = {blockId, flowRoot};
        displayTypes[table] = {blockId, table};
        displayTypes[flex] = {blockId, flex};
        displayTypes[grid] = {blockId, grid};
        displayTypes[id("ruby")] = {inlineId, id("ruby")};
        displayTypes[id("list-item")] = {blockId, id("list-item")};
        // Table parts have no outer type of their own in CSS. They get table as the outer id and
        // their own id as the inner one, so table-row becomes table and table-row.
        for (const char* part : {"table-row-group", "table-header-group", "table-footer-group", "table-row",
                                 "table-cell", "table-column-group", "table-column", "table-caption"})
            displayTypes[id(part)] = {table, id(part)};
        displayTypes[id("contents")] = {id("contents"), id("contents")};
        displayTypes[id("inline-block")] = {inlineId, flowRoot};
        displayTypes[id("inline-table")] = {inlineId, table};
        displayTypes[id("inline-flex")] = {inlineId, flex};
        displayTypes[id("inline-grid")] = {inlineId, grid};
    }
};

// Built on the first call and shared afterwards, so the keyword lookups do not depend on the order
// in which static objects of different sources are initialised.
const Keywords& Words() {
    static const Keywords words;
    return words;
}

// Matches only a list that is exactly one keyword. A longer list that starts with the same keyword
// gives false, and the IsSingle test comes first so that list[0] is not read from an empty list.
bool IsKeyword(const Types::CssComponentList& list, std::uint16_t id) {
    return list.IsSingle(Types::kCssKeyword) && list[0].GetId() == id;
}

// Empties the list and puts one component in, the list's words kept.
void ReplaceWith(Types::CssComponentList& list, Types::CssComponentValue component) {
    // The component comes in by value, so it may even be a copy of one from this same list. Only
    // m_values changes: a caller that wants the cascade word, parser or source reset does that
    // itself, as BlockifyDisplay does.
    list.m_values.clear();
    list.m_values.push_back(std::move(component));
}

// Names, not ids: several keywords share an id, and the text must be the
// one meant.
Types::CssComponentValue KeywordValue(const char* name) {
    return Types::CssComponentValue::Keyword(CssLookupKeyword(name), name);
}

Types::CssComponentValue ZeroPx() { return Types::CssComponentValue::Dimension(0.0, Types::kCssUnitPx); }

// What every property's computation of one element shares.
struct ComputeRun {
    // Holds references and pointers into the style, its parent and the cascade's context, so it
    // must not outlive the call that builds it. The colour and font size in values are switched
    // between passes, and each Compute call uses whatever is set at that moment.
    Types::CssApplyContext& context;
    Types::CssElement& element;
    Types::CssValueContext values;

    // The listed members of a group not computed before this run. Out of
    // line: inlined into the one long caller, GCC 12 warns of indexes that no
    // call passes (-Warray-bounds).
    template <class Group, class Table>
    [[gnu::noinline]] void Compute(Group& group, const Group& parent, const Table& table, std::initializer_list<std::size_t> members) {
        // A resolved group already carries its computed values, possibly taken over from another
        // element's style. Computing it again would write into values other styles may be reading.
        if (group.m_resolved)
            return;
        for (const std::size_t i : members)
            CCssEngine::ComputeValue(group[i], context, element, parent[i], table[i], values);
    }
};

// The first component when the list's first one is numeric.
bool NumericBelow(const Types::CssComponentList& list, double limit) {
    // The number is compared as it stands, without a look at its unit, and the limit itself is not
    // below. A keyword such as auto gives false, so an unset size or offset does not count as
    // small.
    const Types::CssComponentValue& value = FirstCssValue(list);
    return value.IsNumeric() && value.GetNumber() < limit;
}

}  // namespace

// The parent must have been through this method already, since its computed values and resolved
// colours are read here. The order is: own custom properties, shorthands with var(), position,
// colour, font size, then the rest. The fix-ups follow the values they rewrite, and the groups are
// marked resolved only after that.
void CCssEngine::ComputeValues(CssComputedStyle& style, CssApplyContext& context, CssElement& element,
                               const CssComputedStyle& parentStyle, CssBoxList& containingBlock, CValidator* validator,
                               bool isRoot) {
    const Keywords& words = Words();
    const CssInitialValues& table = g_cssInitialValues;
    BoxGroup& box = *style.m_box;
    BackgroundGroup& background = *style.m_background;
    SurroundGroup& surround = *style.m_surround;
    OtherGroup& other = *style.m_otherNonInherited;
    TextGroup& text = *style.m_textInherited;
    InheritedGroup& inherited = *style.m_otherInherited;
    const BoxGroup& parentBox = *parentStyle.m_box;
    const BackgroundGroup& parentBackground = *parentStyle.m_background;
    const SurroundGroup& parentSurround = *parentStyle.m_surround;
    const OtherGroup& parentOther = *parentStyle.m_otherNonInherited;
    const TextGroup& parentText = *parentStyle.m_textInherited;
    const InheritedGroup& parentInherited = *parentStyle.m_otherInherited;
    // Guards the opacity clamp and the blockification below. A box group that came in resolved is
    // left as it is, because those steps would otherwise rewrite values this run did not compute.
    const bool boxComputedHere = !box.m_resolved;

    ComputeRun run{context, element, {}};
    run.values.m_containingBlock = &containingBlock;
    run.values.m_customProperties = style.m_customProperties;
    // The run's own validator, as the cascade passes it, needs no cast.
    run.values.m_validator = validator && validator == context.m_validator ? context.m_validator
                                                                           : dynamic_cast<CHtmlValidator*>(validator);
    // Stores pointers to the two entries, not copies of them. It is called again after the font
    // size is computed, because in between both pointers are turned to the parent's entries.
    const auto ownColorAndSize = [&] {
        run.values.m_color = &text[TextGroup::kColor];
        run.values.m_fontSize = &text[TextGroup::kFontSize];
    };

    // Custom properties come first because var() in the shorthands and longhands below reads them
    // through run.values and the style.
    if (style.m_ownCustomProperties) {
        ownColorAndSize();
        for (auto& [name, entry] : style.m_ownCustomProperties->m_values)
            ComputeCustomProperty(*entry, name, parentStyle, run.values);
    }

    // Shorthands kept whole until var() substitution split now, before their
    // longhands are computed.
    const auto shorthands = [&](auto& group, const auto& parent, const auto& descriptors,
                                std::initializer_list<std::size_t> members) {
        // Like ComputeRun::Compute, this leaves a resolved group alone: its shorthands were split
        // when it was computed.
        if (group.m_resolved)
            return;
        for (const std::size_t i : members)
            ComputeShorthandWithVars(style, group[i], parent[i], descriptors[i]);
    };
    shorthands(background, parentBackground, table.m_background,
               {BackgroundGroup::kBackground, BackgroundGroup::kOutline});
    shorthands(text, parentText, table.m_textInherited, {TextGroup::kFont});
    shorthands(surround, parentSurround, table.m_surround,
               {SurroundGroup::kBorder, SurroundGroup::kBorderColor, SurroundGroup::kBorderStyle,
                SurroundGroup::kBorderWidth, SurroundGroup::kBorderBottom, SurroundGroup::kBorderLeft,
                SurroundGroup::kBorderRight, SurroundGroup::kBorderTop, SurroundGroup::kMargin,
                SurroundGroup::kPadding});
    shorthands(other, parentOther, table.m_otherNonInherited,
               {OtherGroup::kAnimation, OtherGroup::kOverflow, OtherGroup::kTextDecoration,
                OtherGroup::kTransition});

    // Position and colour against the parent's colour and font size.
    run.values.m_color = &parentText[TextGroup::kColor];
    // An em in font-size means the parent's font size, and currentcolor in color means the
    // parent's colour. With a parent at 16px, font-size: 2em must give 32px, so the element's own
    // entry cannot be the base here.
    run.values.m_fontSize = &parentText[TextGroup::kFontSize];
    run.Compute(box, parentBox, table.m_box, {BoxGroup::kPosition});
    // Needs the computed position, so it follows that one directly. Offsets, margins and
    // background are read there as specified values, which is why it need not wait for the passes
    // below.
    style.ComputePositionFlags(element, parentStyle, isRoot);
    run.Compute(text, parentText, table.m_textInherited, {TextGroup::kColor});
    // From here currentcolor means the element's own colour, but the font size pointer must stay
    // on the parent for one more step, until font-size itself is computed.
    run.values.m_color = &text[TextGroup::kColor];
    run.Compute(text, parentText, table.m_textInherited, {TextGroup::kFontSize});
    ownColorAndSize();

    // Lengths can be computed only now that the element's own font size is known. With font-size:
    // 20px, width: 10em has to come out as 200px, whatever the parent's size is.
    run.Compute(box, parentBox, table.m_box,
                {BoxGroup::kBottom, BoxGroup::kLeft, BoxGroup::kRight, BoxGroup::kTop, BoxGroup::kWidth,
                 BoxGroup::kHeight, BoxGroup::kMinWidth, BoxGroup::kMinHeight, BoxGroup::kMaxWidth,
                 BoxGroup::kMaxHeight, BoxGroup::kBoxSizing, BoxGroup::kDisplay, BoxGroup::kFloat,
                 BoxGroup::kOpacity});
    // Keeps computed opacity within 0 to 1: 1.5 becomes 1 and -0.3 becomes 0. The specified value
    // stays as written. Colour blending and the visibility state read the opacity later, so the
    // clamp has to come before them.
    if (boxComputedHere)
        for (CssComponentValue& value : box[BoxGroup::kOpacity].m_computed.m_values)
            if (value.IsNumeric())
                value.SetNumber(value.GetNumber() < 0.0 ? 0.0 : value.GetNumber() > 1.0 ? 1.0 : value.GetNumber());

    if (!background.m_resolved) {
        run.Compute(background, parentBackground, table.m_background,
                    {BackgroundGroup::kBackgroundColor, BackgroundGroup::kBackgroundImage,
                     BackgroundGroup::kBackgroundRepeat, BackgroundGroup::kBackgroundSize,
                     BackgroundGroup::kOutlineColor, BackgroundGroup::kOutlineStyle,
                     BackgroundGroup::kOutlineWidth});
        // An outline that is not drawn has no width, so outline: 3px none ends as 0px. Unlike the
        // borders below, only none is tested, as hidden is not an outline style.
        if (IsKeyword(background[BackgroundGroup::kOutlineStyle].m_computed, words.none))
            ReplaceWith(background[BackgroundGroup::kOutlineWidth].m_computed, ZeroPx());
    }

    if (!surround.m_resolved) {
        // Bottom, left, right, top: colour, style, width each.
        for (const std::size_t color : {SurroundGroup::kBorderBottomColor, SurroundGroup::kBorderLeftColor,
                                        SurroundGroup::kBorderRightColor, SurroundGroup::kBorderTopColor}) {
            // Relies on the slots of each side lying in the order colour, style, width. If that
            // order changes in SurroundGroup, these offsets read and overwrite the wrong
            // properties without any compile error.
            const std::size_t borderStyle = color + 1;
            const std::size_t width = color + 2;
            run.Compute(surround, parentSurround, table.m_surround, {color, borderStyle, width});
            const CssComponentList& styleList = surround[borderStyle].m_computed;
            // The style is computed in the call above, so it is ready to decide the width. For
            // border-top: 3px hidden the computed width becomes 0px, while the specified one stays
            // 3px.
            if (IsKeyword(styleList, words.none) || IsKeyword(styleList, words.hidden))
                ReplaceWith(surround[width].m_computed, ZeroPx());
        }
        run.Compute(surround, parentSurround, table.m_surround,
                    {SurroundGroup::kBoxShadow, SurroundGroup::kMarginBottom, SurroundGroup::kMarginLeft,
                     SurroundGroup::kMarginRight, SurroundGroup::kMarginTop, SurroundGroup::kPaddingBottom,
                     SurroundGroup::kPaddingLeft, SurroundGroup::kPaddingRight, SurroundGroup::kPaddingTop});
    }

    if (!other.m_resolved) {
        run.Compute(other, parentOther, table.m_otherNonInherited,
                    {OtherGroup::kAnimation, OtherGroup::kAnimationDuration, OtherGroup::kAnimationIterationCount,
                     OtherGroup::kAnimationName, OtherGroup::kAnimationPlayState, OtherGroup::kContent,
                     OtherGroup::kTextDecoration, OtherGroup::kTextDecorationLine, OtherGroup::kOverflow,
                     OtherGroup::kOverflowX, OtherGroup::kOverflowY, OtherGroup::kTransition,
                     OtherGroup::kTransitionDuration, OtherGroup::kTransitionProperty});
        // visible and clip stay only as a pair of them.
        CssComponentList& x = other[OtherGroup::kOverflowX].m_computed;
        CssComponentList& y = other[OtherGroup::kOverflowY].m_computed;
        const auto visibleOrClip = [&](const CssComponentList& list) {
            return IsKeyword(list, words.visible) || IsKeyword(list, words.clip);
        };
        // Decided once for the pair, before either list is rewritten. With overflow-x: visible and
        // overflow-y: scroll, x becomes auto and y stays scroll. With clip and scroll, clip
        // becomes hidden. Visible beside clip is left alone.
        if (!(visibleOrClip(x) && visibleOrClip(y)))
            for (CssComponentList* list : {&x, &y}) {
                if (IsKeyword(*list, words.clip))
                    ReplaceWith(*list, KeywordValue("hidden"));
                else if (IsKeyword(*list, words.visible))
                    ReplaceWith(*list, KeywordValue("auto"));
            }
    }

    run.Compute(text, parentText, table.m_textInherited,
                {TextGroup::kFontFamily, TextGroup::kFontWeight, TextGroup::kLetterSpacing, TextGroup::kLineHeight,
                 TextGroup::kTextAlign, TextGroup::kTextIndent, TextGroup::kTextShadow, TextGroup::kWhiteSpace,
                 TextGroup::kWordSpacing});
    run.Compute(inherited, parentInherited, table.m_otherInherited,
                {InheritedGroup::kCursor, InheritedGroup::kVisibility});

    // Runs after display, float and position are all computed, since each decides about the
    // others. An element with display: none makes no box, so neither its display nor its float is
    // changed.
    if (boxComputedHere && !IsKeyword(box[BoxGroup::kDisplay].m_computed, words.none)) {
        const CssComponentList& position = box[BoxGroup::kPosition].m_computed;
        CssComponentList& floating = box[BoxGroup::kFloat].m_computed;
        // A box taken out of the flow this way cannot float as well, so float: left with position:
        // absolute computes to none. Relative and sticky boxes stay in the flow and fall through
        // to the float and root test.
        if (IsKeyword(position, words.absolute) || IsKeyword(position, words.fixed)) {
            ReplaceWith(floating, KeywordValue("none"));
            // ReplaceWith keeps the old cascade word, which belongs to the declaration that was
            // just overruled, so it is set anew here.
            floating.m_cascade = kCssNewCascadeWord;
            BlockifyDisplay(style);
        } else if (!IsKeyword(floating, words.none) || isRoot) {
            BlockifyDisplay(style);
        }
    }

    // Must come after every step that tests m_resolved or rewrites a computed value. Set earlier,
    // it would make the remaining Compute calls skip their groups and leave values uncomputed.
    CssPropertySlots::ForEachGroupPair(style, parentStyle, [](auto& group, const auto&, const auto&) {
        group.m_resolved = 1;
    });
    // Comes last because it blends the computed colours with the clamped opacity, over a
    // background that depends on the parent's resolved one.
    style.ResolveColors(parentStyle, isRoot);
}

// Rewrites the computed display only. A keyword without an entry in the map, such as block, flex
// or none, stays as it is, so calling this twice gives the same result as calling it once.
void CCssEngine::BlockifyDisplay(CssComputedStyle& style) {
    const Keywords& words = Words();
    CssComponentList& display = (*style.m_box)[BoxGroup::kDisplay].m_computed;
    if (display.empty() || display[0].m_type != kCssKeyword)
        return;
    const auto found = words.blockified.find(display[0].GetId());
    if (found == words.blockified.end())
        return;
    ReplaceWith(display, KeywordValue(found->second));
    // The new keyword does not come from any declaration, so the words that tied the list to one
    // are reset along with the value.
    display.m_cascade = kCssNewCascadeWord;
    display.m_parser = 0;
    display.m_source = nullptr;
}

// Puts the element's winning declarations beneath those of its :hover or :focus style, so that the
// state style is complete on its own. It works on winners, so it has to run before the state's
// specified values are taken from them.
void CCssEngine::MergeStateCascade(CssComputedStyle& state, const CssComputedStyle& element) {
    CssPropertySlots::ForEachGroupPair(state, element, [](auto& group, const auto& source, const auto&) {
        // Without declarations in the element's group there is nothing to merge, and the state's
        // group keeps its own modified mark.
        if (!source.m_modified)
            return;
        for (std::size_t i = 0; i < group.size(); ++i) {
            // The higher cascade word wins and a tie keeps the state's value. With 7 for the
            // element and 5 for the state the element's is taken; with 7 on both sides the state's
            // stays.
            const CssValueRef& own = source[i].m_winner;
            CssValueRef& target = group[i].m_winner;
            if (own.m_value && (!target.m_value || target.m_cascade < own.m_cascade))
                target = own;
        }
        group.m_modified = 1;
    });
    // The state's own custom properties (a:hover { --c: red }) are its
    // declarations too: merged with the element's by the same store rule and
    // read before the parent's, not dropped.
    if (state.m_ownCustomProperties) {
        CssCustomProperties& own = *state.m_ownCustomProperties;
        const CssCustomProperties* below = element.m_customProperties;
        if (element.m_ownCustomProperties) {
            for (const auto& [name, entry] : element.m_ownCustomProperties->m_values)
                if (entry->m_winner.m_value)
                    own.ApplyDeclaration(name, entry->m_winner);
            // The element's own entries have just been merged into the state's store, so lookups
            // can pass over the element's store and go on with the one it inherits from.
            below = element.m_ownCustomProperties->m_inherited;
        }
        // A plain pointer without ownership: the store it names belongs to another style and must
        // live at least as long as this one.
        own.m_inherited = below;
        state.m_customProperties = &own;
        return;
    }
    // With no custom properties of its own, the state reads the element's store directly and needs
    // no copy.
    state.m_customProperties = element.m_customProperties;
}

// Needs the computed display after blockification, so ComputeValues has to run first. It fills the
// layout kind that ComputeVisibilityState later reads.
CCssEngine::CssLineContext* CCssEngine::ResolveDisplayTypes(CssComputedStyle& style, CssElement& element,
                                                             const CssComputedStyle& parentStyle, CPage*) {
    const Keywords& words = Words();
    CssBoxList& boxes = style.m_context;
    boxes.m_layoutKind = GetLayoutKind(style, element, parentStyle);
    const CssComponentList& display = (*style.m_box)[BoxGroup::kDisplay].m_computed;
    const auto keywordOf = [](const CssComponentValue& value) {
        return value.m_type == kCssKeyword ? value.GetId() : std::uint16_t{0};
    };
    // Two components are read in written order as outer and inner type, so inline flex gives the
    // same pair as the single keyword inline-flex. A component that is not a keyword counts as 0.
    if (display.size() == 2) {
        boxes.m_outerDisplay = keywordOf(display[0]);
        boxes.m_innerDisplay = keywordOf(display[1]);
    } else {
        // IsSingle keeps display[0] from being read on an empty list. A keyword without an entry
        // leaves both types 0.
        const auto found =
            display.IsSingle(kCssKeyword) ? words.displayTypes.find(display[0].GetId()) : words.displayTypes.end();
        boxes.m_outerDisplay = found == words.displayTypes.end() ? 0 : found->second[0];
        boxes.m_innerDisplay = found == words.displayTypes.end() ? 0 : found->second[1];
    }
    const std::int32_t kind = boxes.m_layoutKind;
    // The three kinds named here open no line context of their own. For them the method returns
    // whatever the box list already holds.
    if (kind != CssBoxList::kLayoutOther && kind != CssBoxList::kLayoutInline &&
        kind != CssBoxList::kLayoutInlineReplaced) {
        CssBoxList::OpenLineContext(boxes, CssLineContext());
    }
    return boxes.m_lineContext;
}

// The first matching test wins: 4 for display none, 2 for no opacity, 3 for hidden visibility, 1
// for too small or off screen, otherwise 0. Parents must be done before children, and
// ResolveDisplayTypes before this, as the layout kind is read below.
void CCssEngine::ComputeVisibilityState(CssComputedStyle& style, const CssComputedStyle& parentStyle) {
    const Keywords& words = Words();
    const BoxGroup& box = *style.m_box;
    const CssComponentList& display = box[BoxGroup::kDisplay].m_computed;
    const auto state = [&]() -> std::int32_t {
        const std::int32_t parent = parentStyle.m_visibilityClass;
        // Nothing inside an element with display: none is shown, whatever the child declares, so 4
        // passes down unchanged.
        if (parent == 4 || IsKeyword(display, words.none))
            return 4;
        const CssComponentValue& opacity = FirstCssValue(box[BoxGroup::kOpacity].m_computed);
        // Written as a negated comparison so that a NaN also ends here, together with 0 and an
        // opacity that is not a number.
        if (!opacity.IsNumeric() || !(opacity.GetNumber() > 0.0))
            return 2;
        if (parent == 2)
            return 2;
        if (IsKeyword((*style.m_otherInherited)[InheritedGroup::kVisibility].m_computed, words.hidden))
            return 3;
        // Unlike display and opacity, hidden visibility can be undone by a child. Its own computed
        // visibility was tested just above, so a visible child of a parent in state 3 starts from
        // 0. State 1 is passed on.
        const std::int32_t inheritedState = parent == 3 ? 0 : parent;
        const OtherGroup& other = *style.m_otherNonInherited;
        const bool clipsX = !IsKeyword(other[OtherGroup::kOverflowX].m_computed, words.visible);
        const bool clipsY = !IsKeyword(other[OtherGroup::kOverflowY].m_computed, words.visible);
        const CssComponentList& height = box[BoxGroup::kHeight].m_computed;
        const CssComponentList& width = box[BoxGroup::kWidth].m_computed;
        // A small box hides its content only if it also clips on that axis: height: 1px with
        // overflow hidden gives 1, but with overflow visible the text still shows. The limit of
        // 1.1 lets 1px count and 2px not.
        if (IsKeyword(display, words.block) || IsKeyword(display, words.tableCell) ||
            IsKeyword(display, words.inlineBlock)) {
            // An offset counts as off screen only well past the edge on every
            // side: a fixed header at right 0 is on screen.
            const bool offscreen =
                (NumericBelow(height, 1.1) && clipsY) || (NumericBelow(width, 1.1) && clipsX) ||
                NumericBelow(box[BoxGroup::kLeft].m_computed, -200.0) ||
                NumericBelow(box[BoxGroup::kTop].m_computed, -200.0) ||
                NumericBelow(box[BoxGroup::kRight].m_computed, -200.0) ||
                NumericBelow(box[BoxGroup::kBottom].m_computed, -200.0) ||
                NumericBelow((*style.m_textInherited)[TextGroup::kTextIndent].m_computed, -200.0);
            return offscreen ? 1 : inheritedState;
        }
        // For other display values the layout kind decides. In these kinds the size alone counts,
        // without a test for clipping, so an inline image of 1px by 1px gets 1.
        switch (style.m_context.m_layoutKind) {
        case CssBoxList::kLayoutInlineReplaced:
        case CssBoxList::kLayoutBlockReplaced:
        case CssBoxList::kLayoutFloatReplaced:
        case CssBoxList::kLayoutAbsolute:
        case CssBoxList::kLayoutInlineBlockReplaced:
            return NumericBelow(height, 1.1) || NumericBelow(width, 1.1) ? 1 : inheritedState;
        default:
            return inheritedState;
        }
    };
    style.m_visibilityClass = state();
}
