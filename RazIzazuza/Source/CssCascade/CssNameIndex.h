// A style sheet's selectors by the id, class or element name they are filed
// under. Every element asks one index per class of every sheet, and most
// names are found in none: a lookup reads one small slot array (hashes
// beside entry numbers, a power-of-two size) and touches an entry only when
// the hash agrees. A node-based map cost a division and a cache miss per
// lookup besides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "CssSelect/CssElement.h"

template <class Value>
class CCssNameIndex {
public:
    using value_type = std::pair<CssHashedName, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    bool empty() const noexcept { return m_entries.empty(); }
    std::size_t size() const noexcept { return m_entries.size(); }
    // Entries in the order their names were first filed.
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }

    // The name's value, null when nothing is filed under it.
    const Value* Find(const CssHashedName& name) const noexcept {
        const std::uint32_t entry = EntryOf(name);
        return entry == kNone ? nullptr : &m_entries[entry].second;
    }
    const_iterator find(const CssHashedName& name) const noexcept {
        const std::uint32_t entry = EntryOf(name);
        return entry == kNone ? end() : begin() + static_cast<std::ptrdiff_t>(entry);
    }
    std::size_t count(const CssHashedName& name) const noexcept { return EntryOf(name) == kNone ? 0 : 1; }

    // The name's value, made empty when missing. The reference lasts until
    // the next name is added.
    Value& operator[](const CssHashedName& name) {
        const std::uint32_t found = EntryOf(name);
        if (found != kNone)
            return m_entries[found].second;
        if (2 * (m_entries.size() + 1) > m_slots.size())
            Grow();
        m_entries.emplace_back(name, Value());
        Place(name.m_hash, static_cast<std::uint32_t>(m_entries.size() - 1));
        return m_entries.back().second;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entry = kNone;
    };

    // The hash's high bits after a multiply: the names' djb2 hashes differ
    // mostly in their low bits.
    std::size_t Start(std::uint32_t hash) const noexcept {
        return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> m_shift);
    }

    std::uint32_t EntryOf(const CssHashedName& name) const noexcept {
        if (m_slots.empty())
            return kNone;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = Start(name.m_hash);; at = (at + 1) & mask) {
            const Slot& slot = m_slots[at];
            if (slot.entry == kNone)
                return kNone;
            if (slot.hash == name.m_hash && m_entries[slot.entry].first == name)
                return slot.entry;
        }
    }

    void Place(std::uint32_t hash, std::uint32_t entry) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = Start(hash);
        while (m_slots[at].entry != kNone)
            at = (at + 1) & mask;
        m_slots[at] = {hash, entry};
    }

    // Doubles the slots (at least 16), keeping at most half of them used.
    void Grow() {
        const std::size_t size = m_slots.empty() ? 16 : 2 * m_slots.size();
        m_slots.assign(size, Slot());
        m_shift = 64;
        for (std::size_t s = size; s > 1; s >>= 1)
            --m_shift;
        for (std::size_t entry = 0; entry < m_entries.size(); ++entry)
            Place(m_entries[entry].first.m_hash, static_cast<std::uint32_t>(entry));
    }

    std::vector<value_type> m_entries;
    std::vector<Slot> m_slots;
    unsigned m_shift = 64;
};
