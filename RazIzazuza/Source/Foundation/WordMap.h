// A map from a 64-bit word to a small value in one flat table: open
// addressing, the slot placed by multiplication. The style writer asks its
// per-page caches for every attribute of every element, and a node-based map
// paid a division and a pointer chase per lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

template <class V>
class CWordMap {
    static_assert(std::is_trivially_copyable_v<V>, "values are copied when the table grows");

public:
    // The value kept for the key, made with `make()` when absent.
    template <class Make>
    V& FindOrAdd(std::uint64_t key, Make make) {
        if (m_slots.empty() || (m_count + 1) * 4 > m_slots.size() * 3)
            Grow();
        Slot* slot = &m_slots[Place(key)];
        if (!slot->m_used) {
            slot->m_used = true;
            slot->m_key = key;
            slot->m_value = make();
            ++m_count;
        }
        return slot->m_value;
    }
    // The value kept for the key, null when absent.
    const V* Find(std::uint64_t key) const {
        if (m_slots.empty())
            return nullptr;
        const Slot& slot = m_slots[Place(key)];
        return slot.m_used ? &slot.m_value : nullptr;
    }
    std::size_t Size() const { return m_count; }
    void Clear() {
        for (Slot& slot : m_slots)
            slot.m_used = false;
        m_count = 0;
    }
    // Visits each key and value, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) {
        for (Slot& slot : m_slots)
            if (slot.m_used)
                visit(slot.m_key, slot.m_value);
    }

private:
    struct Slot {
        std::uint64_t m_key = 0;
        V m_value{};
        bool m_used = false;
    };

    // The key's slot, or the free slot where it would go.
    std::size_t Place(std::uint64_t key) const {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> m_shift);
        while (m_slots[at].m_used && m_slots[at].m_key != key)
            at = (at + 1) & mask;
        return at;
    }
    void Grow() {
        std::vector<Slot> old;
        old.swap(m_slots);
        const std::size_t size = old.empty() ? 64 : old.size() * 2;
        m_slots.assign(size, Slot());
        m_shift = 64;
        for (std::size_t n = size; n > 1; n >>= 1)
            --m_shift;
        for (const Slot& slot : old)
            if (slot.m_used)
                m_slots[Place(slot.m_key)] = slot;
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    unsigned m_shift = 64;
};
