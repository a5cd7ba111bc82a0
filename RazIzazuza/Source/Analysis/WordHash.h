// Hashing for the word tables that every analysed word is looked up in.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Foundation/EngineTypes.h"

// FNV-1a over whole characters: words are short, so a per-character multiply
// beats the generic string hash's block mixing, and it takes a view, so a
// lookup needs no key of its own.
struct CWordHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view word) const noexcept {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const wchar_t c : word) hash = (hash ^ static_cast<std::uint32_t>(c)) * 0x100000001b3ull;
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }
};

template <class Value>
using WordMap = std::unordered_map<WideString, Value, CWordHash, std::equal_to<>>;
using WordSet = std::unordered_set<WideString, CWordHash, std::equal_to<>>;

// The words of one block with a value each. A block holds a handful of words
// and a page some thousand blocks, so entries sit in one vector, their
// characters in a few shared chunks, and the hashed index is built only once
// a block outgrows a short linear search. Entries keep insertion order.
template <class Value>
class CWordTable {
public:
    using value_type = std::pair<std::wstring_view, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    CWordTable() = default;
    CWordTable(CWordTable&& other) noexcept
        : m_entries(std::move(other.m_entries)),
          m_slots(std::move(other.m_slots)),
          m_chunks(std::move(other.m_chunks)),
          m_chunkUsed(other.m_chunkUsed),
          m_chunkSize(other.m_chunkSize) {
        other.clear();
    }
    CWordTable& operator=(CWordTable&& other) noexcept {
        if (this != &other) {
            m_entries = std::move(other.m_entries);
            m_slots = std::move(other.m_slots);
            m_chunks = std::move(other.m_chunks);
            m_chunkUsed = other.m_chunkUsed;
            m_chunkSize = other.m_chunkSize;
            other.clear();
        }
        return *this;
    }
    // Entries point into the chunks: a copy would share them.
    CWordTable(const CWordTable&) = delete;
    CWordTable& operator=(const CWordTable&) = delete;

    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    iterator find(std::wstring_view word) { return m_entries.begin() + static_cast<std::ptrdiff_t>(Find(word)); }
    const_iterator find(std::wstring_view word) const {
        return m_entries.begin() + static_cast<std::ptrdiff_t>(Find(word));
    }
    std::size_t count(std::wstring_view word) const { return Find(word) < m_entries.size() ? 1 : 0; }
    const Value& at(std::wstring_view word) const {
        const std::size_t at = Find(word);
        if (at >= m_entries.size()) throw std::out_of_range("CWordTable::at");
        return m_entries[at].second;
    }

    // The word's entry, made with a value-initialised value when missing.
    std::pair<iterator, bool> try_emplace(std::wstring_view word) {
        const std::size_t hash = m_slots.empty() ? 0 : CWordHash{}(word);
        const std::size_t at = m_slots.empty() ? LinearFind(word) : HashedFind(word, hash);
        if (at < m_entries.size()) return {m_entries.begin() + static_cast<std::ptrdiff_t>(at), false};
        if (m_entries.empty()) m_entries.reserve(kLinearLimit);
        m_entries.emplace_back(Store(word), Value{});
        if (!m_slots.empty() && m_entries.size() * 2 <= m_slots.size())
            Place(hash, m_entries.size() - 1);
        else if (m_entries.size() > kLinearLimit)
            Rehash(m_slots.empty() ? 4 * kLinearLimit : 2 * m_slots.size());
        return {m_entries.end() - 1, true};
    }

    // Room for about `words` entries, so that a long block builds its index
    // once instead of growing it step by step.
    void reserve(std::size_t words) {
        if (words <= kLinearLimit || !m_entries.empty()) return;
        m_entries.reserve(words);
        Rehash(std::bit_ceil(std::max(4 * kLinearLimit, 2 * words)));
    }

    void clear() {
        m_entries.clear();
        m_slots.clear();
        m_chunks.clear();
        m_chunkUsed = 0;
        m_chunkSize = 0;
    }

private:
    static constexpr std::size_t kLinearLimit = 8;
    static constexpr std::size_t kFirstChunk = 64;

    std::size_t Find(std::wstring_view word) const {
        return m_slots.empty() ? LinearFind(word) : HashedFind(word, CWordHash{}(word));
    }
    // Words are short: a loop of their own beats a call to compare them.
    static bool Same(std::wstring_view a, std::wstring_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    std::size_t LinearFind(std::wstring_view word) const {
        std::size_t i = 0;
        while (i < m_entries.size() && !Same(m_entries[i].first, word)) ++i;
        return i;
    }
    // The entry's index, or size() when missing.
    std::size_t HashedFind(std::wstring_view word, std::size_t hash) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t index = m_slots[slot];
            if (index == 0) return m_entries.size();
            if (Same(m_entries[index - 1].first, word)) return index - 1;
        }
    }
    void Place(std::size_t hash, std::size_t index) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = hash & mask;
        while (m_slots[slot] != 0) slot = (slot + 1) & mask;
        m_slots[slot] = static_cast<std::uint32_t>(index + 1);
    }
    void Rehash(std::size_t slotCount) {
        m_slots.assign(slotCount, 0);
        for (std::size_t i = 0; i < m_entries.size(); ++i) Place(CWordHash{}(m_entries[i].first), i);
    }
    std::wstring_view Store(std::wstring_view word) {
        if (word.empty()) return {};
        if (m_chunkSize - m_chunkUsed < word.size()) {
            // Chunks double, so a long block makes few of them.
            m_chunkSize = std::max(word.size(), m_chunks.empty() ? kFirstChunk : 2 * m_chunkSize);
            m_chunks.emplace_back(new wchar_t[m_chunkSize]);
            m_chunkUsed = 0;
        }
        wchar_t* to = m_chunks.back().get() + m_chunkUsed;
        std::copy(word.begin(), word.end(), to);
        m_chunkUsed += word.size();
        return {to, word.size()};
    }

    std::vector<value_type> m_entries;
    // Entry index + 1 per slot, 0 when free; a power of two, at most half full.
    std::vector<std::uint32_t> m_slots;
    std::vector<std::unique_ptr<wchar_t[]>> m_chunks;
    std::size_t m_chunkUsed = 0;
    std::size_t m_chunkSize = 0;
};
