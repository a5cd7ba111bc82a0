// The cascade's order: per element and property, the declaration with the
// greatest cascade word wins. Only winners are recorded here; nothing is
// computed.
#include <cstdint>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;

// Keyword ids of the CSS-wide keywords inherit, initial, unset and revert.
constexpr std::uint16_t kFirstWideKeyword = 1;
// Both ends belong to the range: ids 1 to 4 pass IsWideKeyword, 0 and 5 do not.
constexpr std::uint16_t kLastWideKeyword = 4;

// Keeps the top byte and the low 20 bits of a declaration's word. Bits 20 to 55 are cleared to
// make room for the sheet position and specificity, which Apply adds with a plain OR; bits left
// standing there would mix with them.
constexpr std::uint64_t kOriginAndSequence = 0xFF000000000FFFFFULL;

bool IsBrowserOrigin(std::uint64_t word) {
    const int origin = Types::CascadeOrigin(word);
    return origin == 1 || origin == 8;
}

// Strictly greater replaces: of two equal words the first applied stays.
void Store(Types::CssValueRef& slot, const Types::CssValueRef& ref) {
    // The null test lets the first declaration in whatever its word, even 0.
    if (!slot.m_value || ref.m_cascade > slot.m_cascade)
        slot = ref;
}

// Inline: a computed style takes a few hundred declarations.
[[gnu::always_inline]] inline void StoreInto(Types::CssPropertyValue& value, const Types::CssValueRef& ref) {
    // The two slots are compared separately, so the best browser declaration stays in m_uaWinner
    // after another origin has taken m_winner.
    Store(value.m_winner, ref);
    if (IsBrowserOrigin(ref.m_cascade))
        Store(value.m_uaWinner, ref);
}

template <class Group>
[[gnu::always_inline]] inline void StoreIntoMember(Group& group, std::size_t index, const Types::CssValueRef& ref) {
    // Set even if the reference then loses in StoreInto: the flag says that a declaration reached
    // the group, not that a winner changed.
    group.m_modified = 1;
    StoreInto(group[index], ref);
}

// Serves `all`: each member is offered the same reference, and each decides by its own winner, so
// a member with a greater word keeps it.
template <class Group>
void StoreIntoGroup(Group& group, const Types::CssValueRef& ref) {
    group.m_modified = 1;
    for (std::size_t i = 0; i < group.size(); ++i)
        StoreInto(group[i], ref);
}

bool IsWideKeyword(const Types::CssComponentList& value) {
    // The size test comes first because value[0] must exist for the rest.
    return value.size() == 1 && value[0].m_type == Types::kCssKeyword && value[0].GetId() >= kFirstWideKeyword &&
           value[0].GetId() <= kLastWideKeyword;
}

using Applied = Types::CssStyleRule::Applied;

// False for a declaration the cascade never stores: a value that starts
// invalid, `all` with anything but a CSS-wide keyword, a property outside the
// groups, and a shorthand that does not wait for substitution (only its
// longhands count).
bool MakeApplied(const Types::CssDeclaration& declaration, Applied& applied) {
    // The caller must drop `applied` when the result is false, as it may be half filled by then.
    // On success it points to the declaration itself, which therefore has to stay where it is for
    // as long as the entry is used.
    const Types::CssComponentList& value = declaration.m_value;
    // An empty value has no first component to test and goes on to the checks below.
    if (!value.empty() && value[0].m_type == Types::kCssInvalid)
        return false;
    applied = Applied{&declaration, value.m_cascade & kOriginAndSequence, value.m_parser, value.m_source, 0, 0};
    const std::int32_t id = declaration.m_property;
    if (id == Types::kCssPropertyAll) {
        // The index stays 0 here and for custom properties; Apply does not use it for either.
        applied.m_group = Applied::kAll;
        return IsWideKeyword(value);
    }
    if (id == Types::kCssPropertyCustom) {
        applied.m_group = Applied::kCustom;
        return true;
    }
    const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
    if (slot.group < 0)
        return false;
    if (CssPropertySlots::Descriptor(slot).m_shorthand && !CssPropertySlots::StartsPending(value))
        return false;
    applied.m_group = slot.group;
    applied.m_index = slot.index;
    return true;
}

// The group is chosen once: its touched flag and member lie in it.
[[gnu::always_inline]] inline void Apply(Style& style, const Applied& applied, std::uint64_t position) {
    // The reference points to the value inside the rule's declaration, so the rule must outlive
    // the winners that refer to it.
    const Types::CssValueRef ref{&applied.m_declaration->m_value, applied.m_cascade | position, applied.m_parser,
                                 applied.m_source};
    const std::size_t index = applied.m_index;
    // The numbers must match the group numbers that CssPropertySlots::Find gives out; whatever is
    // not listed lands in the last group.
    switch (applied.m_group) {
    case Applied::kAll:
        StoreIntoGroup(*style.m_box, ref);
        StoreIntoGroup(*style.m_background, ref);
        StoreIntoGroup(*style.m_surround, ref);
        StoreIntoGroup(*style.m_otherNonInherited, ref);
        StoreIntoGroup(*style.m_textInherited, ref);
        StoreIntoGroup(*style.m_otherInherited, ref);
        return;
    // Custom properties share one property id, so the name tells them apart.
    case Applied::kCustom: style.GetOwnCustomProperties().ApplyDeclaration(applied.m_declaration->m_name, ref); return;
    case 0: StoreIntoMember(*style.m_box, index, ref); return;
    case 1: StoreIntoMember(*style.m_background, index, ref); return;
    case 2: StoreIntoMember(*style.m_surround, index, ref); return;
    case 3: StoreIntoMember(*style.m_otherNonInherited, index, ref); return;
    case 4: StoreIntoMember(*style.m_textInherited, index, ref); return;
    default: StoreIntoMember(*style.m_otherInherited, index, ref); return;
    }
}

}  // namespace

void Style::ApplyDeclarations(const CssStyleRule& block, std::uint32_t specificity, std::uint32_t sheetPosition) {
    // Specificity fills bits 32 to 55 and the sheet position bits 20 to 31, so specificity
    // outweighs sheet order, and both outweigh the low 20 bits. Specificity 0x100 in sheet 3 gives
    // 0x0000010000300000. The sheet position has 12 bits, so values up to 4095 fit.
    const std::uint64_t position = (static_cast<std::uint64_t>(specificity & 0xFFFFFFu) << 32) |
                                   static_cast<std::uint32_t>(sheetPosition << 20);
    const std::vector<CssDeclaration>& declarations = block.m_declarations.m_declarations;
    // The prepared list is used only while its recorded count matches the declarations. A
    // declaration changed in place leaves the count as it was, so PrepareForCascade has to be
    // called again after such a change.
    if (block.m_appliedOf == declarations.size()) {
        for (const CssStyleRule::Applied& applied : block.m_applied)
            Apply(*this, applied, position);
        return;
    }
    for (const CssDeclaration& declaration : declarations) {
        CssStyleRule::Applied applied;
        if (MakeApplied(declaration, applied))
            Apply(*this, applied, position);
    }
}

// Does the checks and the slot lookup once per rule rather than for each matching element.
// Specificity and sheet position are not stored, since they arrive with each ApplyDeclarations
// call.
void CCssEngineTypes::CssStyleRule::PrepareForCascade() {
    m_applied.clear();
    m_applied.reserve(m_declarations.m_declarations.size());
    for (const CssDeclaration& declaration : m_declarations.m_declarations) {
        Applied applied;
        if (MakeApplied(declaration, applied))
            m_applied.push_back(applied);
    }
    // Records the number of declarations, not of kept entries: with 5 declarations of which 2 are
    // dropped, m_applied holds 3 and m_appliedOf is 5.
    m_appliedOf = m_declarations.m_declarations.size();
}

void CCssEngineTypes::CssCustomProperties::ApplyDeclaration(const CCssPooledString& name, const CssValueRef& ref) {
    m_touched = 1;
    // Indexing adds an empty pointer for a new name, and the reference lets the code below fill
    // that same entry.
    std::unique_ptr<CssPropertyValue>& entry = m_values[name];
    if (entry) {
        // The computed value is dropped whenever another declaration arrives, even one that then
        // loses.
        entry->m_computed = CssComponentList();
        StoreInto(*entry, ref);
        return;
    }
    entry = std::make_unique<CssPropertyValue>(kCssPropertyCustom);
    // A new entry has nothing to compare with, so both winners are set directly, with the same
    // result as StoreInto.
    entry->m_winner = ref;
    if (IsBrowserOrigin(ref.m_cascade))
        entry->m_uaWinner = ref;
}
