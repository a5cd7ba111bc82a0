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
constexpr std::uint16_t kLastWideKeyword = 4;

constexpr std::uint64_t kOriginAndSequence = 0xFF000000000FFFFFULL;

bool IsBrowserOrigin(std::uint64_t word) {
    const int origin = Types::CascadeOrigin(word);
    return origin == 1 || origin == 8;
}

// Strictly greater replaces: of two equal words the first applied stays.
void Store(Types::CssValueRef& slot, const Types::CssValueRef& ref) {
    if (!slot.m_value || ref.m_cascade > slot.m_cascade)
        slot = ref;
}

void StoreInto(Types::CssPropertyValue& value, const Types::CssValueRef& ref) {
    Store(value.m_winner, ref);
    if (IsBrowserOrigin(ref.m_cascade))
        Store(value.m_uaWinner, ref);
}

template <class Group>
void StoreIntoGroup(Group& group, const Types::CssValueRef& ref) {
    group.m_modified = 1;
    for (std::size_t i = 0; i < group.size(); ++i)
        StoreInto(group[i], ref);
}

bool IsWideKeyword(const Types::CssComponentList& value) {
    return value.size() == 1 && value[0].m_type == Types::kCssKeyword && value[0].GetId() >= kFirstWideKeyword &&
           value[0].GetId() <= kLastWideKeyword;
}

}  // namespace

void Style::ApplyDeclarations(const CssStyleRule& block, std::uint32_t specificity, std::uint32_t sheetPosition) {
    const std::uint64_t position = (static_cast<std::uint64_t>(specificity & 0xFFFFFFu) << 32) |
                                   static_cast<std::uint32_t>(sheetPosition << 20);
    for (const CssDeclaration& declaration : block.m_declarations.m_declarations) {
        const CssComponentList& value = declaration.m_value;
        if (!value.empty() && value[0].m_type == kCssInvalid)
            continue;
        const CssValueRef ref{&value, (value.m_cascade & kOriginAndSequence) | position, value.m_parser,
                              value.m_source};
        const std::int32_t id = declaration.m_property;
        if (id == kCssPropertyAll) {
            if (!IsWideKeyword(value))
                continue;
            StoreIntoGroup(*m_box, ref);
            StoreIntoGroup(*m_background, ref);
            StoreIntoGroup(*m_surround, ref);
            StoreIntoGroup(*m_otherNonInherited, ref);
            StoreIntoGroup(*m_textInherited, ref);
            StoreIntoGroup(*m_otherInherited, ref);
            continue;
        }
        if (id == kCssPropertyCustom) {
            GetOwnCustomProperties().ApplyDeclaration(declaration.m_name, ref);
            continue;
        }
        const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
        if (slot.group < 0)
            continue;
        if (CssPropertySlots::Descriptor(slot).m_shorthand && !CssPropertySlots::StartsPending(value))
            continue;
        CssPropertySlots::Touched(*this, slot) = 1;
        StoreInto(CssPropertySlots::Value(*this, slot), ref);
    }
}

void CCssEngineTypes::CssCustomProperties::ApplyDeclaration(const CCssPooledString& name, const CssValueRef& ref) {
    m_touched = 1;
    std::unique_ptr<CssPropertyValue>& entry = m_values[name];
    if (entry) {
        entry->m_computed = CssComponentList();
        StoreInto(*entry, ref);
        return;
    }
    entry = std::make_unique<CssPropertyValue>(kCssPropertyCustom);
    entry->m_winner = ref;
    if (IsBrowserOrigin(ref.m_cascade))
        entry->m_uaWinner = ref;
}
