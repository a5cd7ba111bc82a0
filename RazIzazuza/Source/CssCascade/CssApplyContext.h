// What selector matching reads of a running cascade: the mode word and the
// ancestor filter, with the per-sibling-list position counts that matching
// makes on demand.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "CssSelect/CssTypes.h"

struct CCssEngineTypes::CssApplyContext {
    // Mode word bits.
    static constexpr std::int32_t kModeDesktop = 1;
    static constexpr std::int32_t kModeMobile = 2;
    static constexpr std::int32_t kModeVisited = 0x20;  // never set by the cascade

    CssApplyContext();
    ~CssApplyContext();
    CssApplyContext(const CssApplyContext&) = delete;
    CssApplyContext& operator=(const CssApplyContext&) = delete;

    // Before the element's children are matched / after: counts the bytes of
    // each of its filter hashes up or down; a byte at 255 stays there.
    void CountUp(CssElement& element);
    void CountDown(CssElement& element);
    bool MayHaveAncestorHash(std::uint32_t hash) const {
        return m_filter[hash & 0xFFF] != 0 && m_filter[(hash >> 16) & 0xFFF] != 0;
    }
    // Fills the element's filter hashes when they are not known yet: the
    // id's hash x 19, each class hash, the local name's hash x 13.
    static const std::vector<std::uint32_t>& GetFilterHashes(CssElement& element);

    // Of-type position (0-based) and count of its name for the element, from
    // counts made once per sibling list.
    struct TypePosition {
        std::uint32_t index = 0;
        std::uint32_t count = 0;
    };
    TypePosition GetTypePosition(const CssElement& element) const;

    std::int32_t m_mode = kModeDesktop;
    std::array<std::uint8_t, 4096> m_filter{};

private:
    mutable std::unordered_map<const std::vector<CssElement*>*, std::vector<TypePosition>> m_typePositions;
};
