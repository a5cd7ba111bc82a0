// STAND-IN for value computation, display, layout, effective colours and
// the computed-style writer, until they arrive: specified values straight
// from the cascade, computed values equal to them, no layout, no colours,
// nothing written. Each definition goes when its real one arrives.
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;

// The whole-list assignment has to come first: the three words passed in are written over whatever
// the list brought along. A winner's cascade word differs from the one in its declaration's list,
// because specificity and sheet position are merged into the winner only when it is applied.
void CopyList(Types::CssComponentList& out, const Types::CssComponentList& list, std::uint64_t cascade,
              std::uint64_t parser, CPage* source) {
    out = list;
    out.m_cascade = cascade;
    out.m_parser = parser;
    out.m_source = source;
}

}  // namespace

// Works on one property and expects its winner to be settled, so any merging of cascades must be
// done before. The inherited branch reads the parent's m_computed, not its m_specified, so the
// parent has to be computed before its children.
void CCssEngine::SetSpecifiedValue(Types::CssPropertyValue& value, const Types::CssPropertyValue& parent,
                       const Types::CssInitialValue& descriptor) {
    const Types::CssValueRef& winner = value.m_winner;
    // A null m_value means that no declaration was stored for this property; only then does the
    // descriptor decide between inheritance and the initial value.
    if (winner.m_value)
        CopyList(value.m_specified, *winner.m_value, winner.m_cascade, winner.m_parser, winner.m_source);
    else if (descriptor.m_inherited)
        value.m_specified = parent.m_computed;
    else
        value.m_specified = descriptor.m_initial;
}

// Needs SetSpecifiedValue to have run for the style's properties, since it only moves m_specified
// on to m_computed.
void CCssEngine::ComputeValues(Types::CssComputedStyle& style, Types::CssApplyContext&, Types::CssElement& element,
                   const Types::CssComputedStyle& parent, Types::CssBoxList&, CValidator*, bool isRoot) {
    CssPropertySlots::ForEachGroupPair(style, parent, [](auto& group, const auto&, const auto&) {
        // A group that already carries the mark keeps its computed values, even if its specified
        // values have changed since.
        if (group.m_resolved)
            return;
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i].m_computed = group[i].m_specified;
        group.m_resolved = 1;
    });
    // The pointer is null for a style without custom properties of its own. These entries have no
    // resolved mark, so they are copied again on each call.
    if (style.m_ownCustomProperties)
        for (auto& entry : style.m_ownCustomProperties->m_values)
            entry.second->m_computed = entry.second->m_specified;
    // Both calls come after the copying, so that they find computed values in every group the walk
    // visits.
    style.ComputePositionFlags(element, parent, isRoot);
    style.ResolveColors(parent, isRoot);
}

// Moves only m_winner and the modified flag; specified and computed values stay as they were. It
// therefore has to run before SetSpecifiedValue reads the state's winners.
void CCssEngine::MergeStateCascade(Types::CssComputedStyle& state, const Types::CssComputedStyle& element) {
    CssPropertySlots::ForEachGroupPair(state, element, [](auto& group, const auto& source, const auto&) {
        // The flag is passed on even if no winner of the group moves, and it is not cleared here.
        if (source.m_modified)
            group.m_modified = 1;
        for (std::size_t i = 0; i < group.size(); ++i) {
            const Types::CssValueRef& winner = source[i].m_winner;
            // An empty slot in the state takes the element's winner whatever its word. Otherwise
            // the word must be strictly greater: 9 replaces 7, but 9 against 9 leaves the state's
            // own winner in place.
            if (winner.m_value && (!group[i].m_winner.m_value || winner.m_cascade > group[i].m_winner.m_cascade))
                group[i].m_winner = winner;
        }
    });
    // A state with custom properties of its own keeps its m_customProperties; any other state
    // takes over the element's.
    if (!state.m_ownCustomProperties)
        state.m_customProperties = element.m_customProperties;
}

Types::CssLineContext* CCssEngine::ResolveDisplayTypes(Types::CssComputedStyle& style, Types::CssElement&,
                                           const Types::CssComputedStyle&, CPage*) {
    style.m_context.m_layoutKind = Types::CssBoxList::kLayoutOther;
    return style.m_context.m_lineContext;
}

// Reads the computed display, so ComputeValues comes first, and the parent's class must already be
// set. Class 4 thus passes down the tree: a child with "display: block" under a parent at 4 is at
// 4 too.
void CCssEngine::ComputeVisibilityState(Types::CssComputedStyle& style, const Types::CssComputedStyle& parent) {
    static const std::uint16_t none = CssLookupKeyword("none");
    const Types::CssComponentList& display = (*style.m_box)[Types::CssComputedStyle::BoxGroup::kDisplay].m_computed;
    // IsSingle is tested first, so display[0] is not read on an empty list.
    const bool hidden = display.IsSingle(Types::kCssKeyword) && display[0].GetId() == none;
    style.m_visibilityClass = hidden || parent.m_visibilityClass == 4 ? 4 : 0;
}

Types::CssResolvedColor CCssEngine::ComputeBackgroundColor(const Types::CssComputedStyle&, const Types::CssComputedStyle&) {
    return {};
}

Types::CssResolvedColor CCssEngine::BlendOverBackground(const Types::CssPropertyValue&, const Types::CssResolvedColor&,
                                            const Types::CssPropertyValue&) {
    return {};
}

// These five read none of their arguments, so the box lists and line contexts come back as they
// were passed in.
void CCssEngine::PositionBox(Types::CssLineContext*, Types::CssBoxList&, Types::CssBoxList&) {}
void CCssEngine::SizeWidth(Types::CssLineContext*, Types::CssElement&, Types::CssComputedStyle&, Types::CssBoxList&, int) {}
void CCssEngine::SizeHeight(Types::CssLineContext*, Types::CssElement&, Types::CssComputedStyle&, Types::CssBoxList&, int) {}
void CCssEngine::FinishBox(Types::CssLineContext*, Types::CssBoxList&, Types::CssBoxList&) {}
void CCssEngine::FinishChildren(Types::CssLineContext*, Types::CssComputedStyle&, Types::CssLineContext*, Types::CssBoxList&) {}

std::vector<Types::CssBox> CCssEngine::InlineFragments(const Types::CssLineContext*, std::int64_t, std::int64_t) { return {}; }

void CCssEngine::AddBox(Types::CssBoxList&, const Types::CssBox&) {}

CCssEngine::TextSize CCssEngine::MeasureText(const CXmlNode&, const Types::CssComputedStyle&, std::uint64_t) { return {}; }

std::int64_t CCssEngine::PlaceRun(Types::CssLineContext*, std::int64_t, std::int64_t, Types::CssBoxList&, Types::CssBoxList&,
                      bool) {
    return 0;
}

void CCssEngine::ResolveComponent(CssPropertyValue&, CssApplyContext&, CssElement&, const CssPropertyValue&,
                                  const CssInitialValue&, CssValueContext&, CssComponentValue&) {}

// Handles a single property and neither checks nor sets the group's resolved mark, unlike
// ComputeValues.
void CCssEngine::ComputeValue(CssPropertyValue& value, CssApplyContext&, CssElement&, const CssPropertyValue&,
                              const CssInitialValue&, CssValueContext&) {
    value.m_computed = value.m_specified;
}

void CCssEngine::ComputeCustomProperty(CssPropertyValue& custom, const CCssPooledString&, const CssComputedStyle&,
                                       CssValueContext&) {
    custom.m_computed = custom.m_specified;
}

void CCssEngine::ComputeShorthandWithVars(CssComputedStyle&, CssPropertyValue&, const CssPropertyValue&,
                                          const CssInitialValue&) {}

void CCssEngine::BlockifyDisplay(CssComputedStyle&) {}

// The foreground comes back with its alpha unchanged: 0x80FF0000 stays 0x80FF0000 over any
// background.
std::uint32_t CCssEngine::BlendColors(std::uint32_t foreground, std::uint32_t, std::uint32_t, double) {
    return foreground;
}

std::uint32_t CCssEngine::GetBackgroundImageColor(const CssComputedStyle&) { return 0; }
bool CCssEngine::IsIconFont(const CssComputedStyle&) { return false; }
bool CCssEngine::IsOnlyColorChange(const CssComputedStyle&) { return false; }

std::string CCssEngine::DescribeTransitionChanges(const CssComputedStyle&, const CssComputedStyle&) { return {}; }

std::int32_t CCssEngine::GetLayoutKind(const CssComputedStyle&, CssElement&, const CssComputedStyle&, bool* absolute) {
    // The out parameter is optional; a caller that passes null gets the layout kind alone.
    if (absolute)
        *absolute = false;
    return CssBoxList::kLayoutOther;
}
