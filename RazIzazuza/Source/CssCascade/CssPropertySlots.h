// Where each property lives in a computed style: its group (0 to 5 in the
// style's order) and its position there. Shorthand splitting and the
// cascade both address styles by property id through this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssStatics.h"

namespace CssPropertySlots {

using Style = CCssEngineTypes::CssComputedStyle;

struct Slot {
    std::int8_t group = -1;  // -1: not a property of the groups
    std::uint8_t index = 0;
};

constexpr std::size_t kPropertyIds = 87;

template <class Group>
constexpr void FileGroup(std::array<Slot, kPropertyIds>& slots, int group) {
    for (std::size_t i = 0; i < Group::kCount; ++i)
        slots[static_cast<std::size_t>(Group::kIds[i])] = {static_cast<std::int8_t>(group),
                                                           static_cast<std::uint8_t>(i)};
}

constexpr std::array<Slot, kPropertyIds> MakeSlots() {
    std::array<Slot, kPropertyIds> slots{};
    FileGroup<Style::BoxGroup>(slots, 0);
    FileGroup<Style::BackgroundGroup>(slots, 1);
    FileGroup<Style::SurroundGroup>(slots, 2);
    FileGroup<Style::OtherNonInheritedGroup>(slots, 3);
    FileGroup<Style::TextInheritedGroup>(slots, 4);
    FileGroup<Style::OtherInheritedGroup>(slots, 5);
    return slots;
}

inline constexpr std::array<Slot, kPropertyIds> kSlots = MakeSlots();

inline Slot Find(std::int32_t id) {
    return id > 0 && static_cast<std::size_t>(id) < kPropertyIds ? kSlots[static_cast<std::size_t>(id)] : Slot{};
}

// The descriptor of a property of the groups.
inline const CCssEngineTypes::CssInitialValue& Descriptor(Slot slot) {
    const CCssEngineTypes::CssInitialValues& table = g_cssInitialValues;
    switch (slot.group) {
    case 0: return table.m_box[slot.index];
    case 1: return table.m_background[slot.index];
    case 2: return table.m_surround[slot.index];
    case 3: return table.m_otherNonInherited[slot.index];
    case 4: return table.m_textInherited[slot.index];
    default: return table.m_otherInherited[slot.index];
    }
}

inline CCssEngineTypes::CssPropertyValue& Value(Style& style, Slot slot) {
    switch (slot.group) {
    case 0: return (*style.m_box)[slot.index];
    case 1: return (*style.m_background)[slot.index];
    case 2: return (*style.m_surround)[slot.index];
    case 3: return (*style.m_otherNonInherited)[slot.index];
    case 4: return (*style.m_textInherited)[slot.index];
    default: return (*style.m_otherInherited)[slot.index];
    }
}

// A var() reference or a raw token first: a shorthand that is split into
// its longhands only after substitution, and kept whole until then.
inline bool StartsPending(const CCssEngineTypes::CssComponentList& value) {
    return !value.empty() && (value[0].m_type == CCssEngineTypes::kCssFunctionText ||
                              value[0].m_type == CCssEngineTypes::kCssToken);
}

// The group's touched flag.
inline std::uint8_t& Touched(Style& style, Slot slot) {
    switch (slot.group) {
    case 0: return style.m_box->m_modified;
    case 1: return style.m_background->m_modified;
    case 2: return style.m_surround->m_modified;
    case 3: return style.m_otherNonInherited->m_modified;
    case 4: return style.m_textInherited->m_modified;
    default: return style.m_otherInherited->m_modified;
    }
}

// Calls f(group of a, same group of b, its descriptors) for each of the six
// groups in the style's order.
template <class F>
void ForEachGroupPair(Style& a, const Style& b, F&& f) {
    const CCssEngineTypes::CssInitialValues& table = g_cssInitialValues;
    f(*a.m_box, *b.m_box, table.m_box);
    f(*a.m_background, *b.m_background, table.m_background);
    f(*a.m_surround, *b.m_surround, table.m_surround);
    f(*a.m_otherNonInherited, *b.m_otherNonInherited, table.m_otherNonInherited);
    f(*a.m_textInherited, *b.m_textInherited, table.m_textInherited);
    f(*a.m_otherInherited, *b.m_otherInherited, table.m_otherInherited);
}

}  // namespace CssPropertySlots
