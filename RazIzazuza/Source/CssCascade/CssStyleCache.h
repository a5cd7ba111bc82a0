// Finished styles of one cascade run, for later elements whose styles are
// made of the same inputs but that are neither the parent nor the previous
// sibling of the element that has them: the cousins of repeated markup
// (cards, table rows, menus) otherwise compute the same style again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssElement.h"

class CCssEngineTypes::CssStyleCache {
public:
    // What an element's computed values read besides its matched blocks:
    // the parent's groups and custom properties, the containing block's size
    // and the style attribute's rule.
    struct Inputs {
        Inputs(const CssComputedStyle& parent, const CssBoxList& containingBlock, const CssRule* attributeRule);
        bool operator==(const Inputs& other) const = default;

        // Compared, not held: a stored entry holds its parent's groups, so no
        // other group can come back at their addresses while it is there.
        std::array<const void*, 6> m_groups;
        const CssCustomProperties* m_customProperties;
        // A map's address may be a later map's once it is gone; its serial not.
        std::uint64_t m_customSerial;
        std::int64_t m_containingWidth;
        std::int64_t m_containingHeight;
        std::uint8_t m_containingHeightUnknown;
        const CssRule* m_attributeRule;
        // Of the fields above, made once: the lookup and the store both need it.
        std::uint64_t m_hash;

    private:
        std::uint64_t HashOf() const;
    };

    CssStyleCache();
    ~CssStyleCache();
    CssStyleCache(const CssStyleCache&) = delete;
    CssStyleCache& operator=(const CssStyleCache&) = delete;

    // An element that holds the styles and matched blocks of an earlier
    // element of these inputs and the element's blocks; null when none.
    const CssElement* Find(const CssElement& element, const Inputs& inputs) const;
    // Keeps the finished element's styles for later elements of its inputs
    // (made from `parent`), unless a style of it owns custom properties,
    // which go with the element.
    void Add(const CssElement& element, const Inputs& inputs, const CssComputedStyle& parent);

    // Direct-mapped: a newer style takes an older one's slot, so the cache
    // stays small whatever the page. A page has a few hundred distinct
    // styles; in 256 slots half of them were pushed out by a later one
    // before their cousins came, which then computed theirs again.
    static constexpr std::size_t kSlots = 4096;

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_slots;
};
