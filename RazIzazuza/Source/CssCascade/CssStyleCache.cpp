/*
 * Looks up and stores finished styles in a fixed table with one entry per slot. Both operations
 * take an Inputs object and mix its hash with the element's sharing hash, which leads them to the
 * same slot. A lookup succeeds only when the hash, the inputs and the matched blocks all agree. A
 * store rewrites the slot's entry in place, so the result of an earlier lookup must be used before
 * the next store.
 */
#include "CssCascade/CssStyleCache.h"

#include "Foundation/HashMix.h"
#include "Linux/XmlDoc.h"

namespace {

using Types = CCssEngineTypes;
using Cache = Types::CssStyleCache;
using Style = Types::CssComputedStyle;

// The order matters: the addresses are compared position by position, and Add holds the same six
// groups in this order.
std::array<const void*, 6> GroupsOf(const Style& style) {
    return {style.m_box.get(), style.m_background.get(), style.m_surround.get(), style.m_otherNonInherited.get(),
            style.m_textInherited.get(), style.m_otherInherited.get()};
}

std::uint64_t Word(const void* pointer) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

}  // namespace

struct Cache::Entry {
    std::uint64_t m_hash = 0;
    Inputs m_inputs;
    std::shared_ptr<const void> m_heldGroups[6];
    // Made with an empty node; Add fills in just the styles, the matched blocks and the sharing
    // hash.
    Types::CssElement m_source{CXmlNode(), nullptr, nullptr, 0};

    explicit Entry(const Inputs& inputs) : m_inputs(inputs) {}
};

// m_hash is declared last in the class, so the fields HashOf reads are already set when it runs.
// An empty box list gives a size of 0 by 0.
Cache::Inputs::Inputs(const CssComputedStyle& parent, const CssBoxList& containingBlock, const CssRule* attributeRule)
    : m_groups(GroupsOf(parent)),
      m_customProperties(parent.m_customProperties),
      m_customSerial(parent.m_customProperties ? parent.m_customProperties->m_serial : 0),
      m_containingWidth(containingBlock.m_boxes.empty() ? 0 : containingBlock.m_boxes.front().m_width),
      m_containingHeight(containingBlock.m_boxes.empty() ? 0 : containingBlock.m_boxes.front().m_height),
      m_containingHeightUnknown(containingBlock.m_heightUnknown),
      m_attributeRule(attributeRule),
      m_hash(HashOf()) {}

std::uint64_t Cache::Inputs::HashOf() const {
    std::uint64_t hash = m_customSerial;
    for (const void* group : m_groups)
        hash = HashMix(hash, Word(group));
    hash = HashMix(hash, static_cast<std::uint64_t>(m_containingWidth));
    // Doubling leaves the low bit for the flag: a height of 300 gives 600 with the flag at 0 and
    // 601 with it at 1.
    hash = HashMix(hash, static_cast<std::uint64_t>(m_containingHeight) * 2 + m_containingHeightUnknown);
    return HashMix(hash, Word(m_attributeRule));
}

Cache::CssStyleCache() : m_slots(kSlots) {}

Cache::~CssStyleCache() = default;

const Types::CssElement* Cache::Find(const CssElement& element, const Inputs& inputs) const {
    if (!element.m_matchedRules)
        return nullptr;
    const std::uint64_t hash = HashMix(element.m_sharingHash, inputs.m_hash);
    const Entry* entry = m_slots[hash % kSlots].get();
    // Hashes 1 and 4097 share slot 1, so the full hash is checked first. Equal hashes still prove
    // nothing, hence the comparison of inputs and blocks.
    if (!entry || entry->m_hash != hash || !(entry->m_inputs == inputs) ||
        !CssElement::SameBlocks(*entry->m_source.m_matchedRules, *element.m_matchedRules))
        return nullptr;
    return &entry->m_source;
}

void Cache::Add(const CssElement& element, const Inputs& inputs, const CssComputedStyle& parent) {
    // Find dereferences the stored blocks without a null check, so an element that has none must
    // not get in.
    if (!element.m_matchedRules || !element.m_style || element.OwnsCustomProperties())
        return;
    // Only the groups the inputs name are held.
    if (GroupsOf(parent) != inputs.m_groups)
        return;
    const std::uint64_t hash = HashMix(element.m_sharingHash, inputs.m_hash);
    // A slot's entry is reused: its element wrapper costs more to make and
    // destroy than the styles it carries.
    std::unique_ptr<Entry>& entry = m_slots[hash % kSlots];
    if (entry)
        entry->m_inputs = inputs;
    else
        entry = std::make_unique<Entry>(inputs);
    entry->m_hash = hash;
    entry->m_heldGroups[0] = parent.m_box;
    entry->m_heldGroups[1] = parent.m_background;
    entry->m_heldGroups[2] = parent.m_surround;
    entry->m_heldGroups[3] = parent.m_otherNonInherited;
    entry->m_heldGroups[4] = parent.m_textInherited;
    entry->m_heldGroups[5] = parent.m_otherInherited;
    CssElement& source = entry->m_source;
    // With the colours and the flags they were resolved under, which a
    // cousin of the same takes instead of resolving them again.
    const auto take = [](std::unique_ptr<Style>& kept, const std::unique_ptr<Style>& style) {
        // A reused entry may still have a hover or focus style of its former element; a missing
        // one must clear it.
        if (!style) {
            kept.reset();
            return;
        }
        if (kept)
            kept->ShareGroupsFrom(*style);
        else
            kept = Style::SharingGroupsOf(*style);
        kept->m_colors = style->m_colors;
        kept->m_flags = style->m_flags;
    };
    take(source.m_style, element.m_style);
    take(source.m_hoverStyle, element.m_hoverStyle);
    take(source.m_focusStyle, element.m_focusStyle);
    source.m_matchedRules = element.m_matchedRules;
    source.m_sharingHash = element.m_sharingHash;
}
