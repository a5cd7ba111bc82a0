// The cousin cache of one cascade run: what a later element finds is what the
// last element kept in that slot had, never something left there by an
// element kept before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleCache.h"
#include "Foundation/HashMix.h"
#include "Linux/XmlDoc.h"

namespace {

using Types = CCssEngineTypes;
using Cache = Types::CssStyleCache;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;

// An element without a node whose matched list and hash are set by hand.
using Blocks = std::shared_ptr<Element::CssMatchedList>;

std::unique_ptr<Element> Finished(std::uint64_t sharingHash, const Blocks& blocks, bool hover, bool focus) {
    auto element = std::make_unique<Element>(CXmlNode(), nullptr, nullptr, 0);
    element->m_matchedRules = blocks;
    element->m_sharingHash = sharingHash;
    element->m_style = std::make_unique<Style>();
    if (hover)
        element->m_hoverStyle = std::make_unique<Style>();
    if (focus)
        element->m_focusStyle = std::make_unique<Style>();
    return element;
}

TEST(CssStyleCacheTest, AnElementKeptInAUsedSlotLeavesNothingOfTheOneBefore) {
    const Style parent;
    const Cache::Inputs inputs(parent, parent.m_context, nullptr);
    const Types::CssStyleRule ruleA(1), ruleB(1);
    auto blocksA = std::make_shared<Element::CssMatchedList>();
    blocksA->push_back({&ruleA});
    auto blocksB = std::make_shared<Element::CssMatchedList>();
    blocksB->push_back({&ruleB});

    // Two sharing hashes that fall on one slot of the direct-mapped cache.
    const std::uint64_t hashA = 1;
    const std::uint64_t slot = HashMix(hashA, inputs.m_hash) % Cache::kSlots;
    std::uint64_t hashB = 2;
    while (HashMix(hashB, inputs.m_hash) % Cache::kSlots != slot)
        ++hashB;

    Cache cache;
    const auto first = Finished(hashA, blocksA, true, true);
    cache.Add(*first, inputs, parent);
    const auto second = Finished(hashB, blocksB, false, false);
    // The colours and the flags they were resolved under go with the styles.
    second->m_style->m_colors[Style::kTextColor].m_color = 0xFF0000FF;
    second->m_style->m_flags = {0, 1, 0};
    cache.Add(*second, inputs, parent);

    // The first is gone; the second is found with its own styles only.
    EXPECT_EQ(cache.Find(*Finished(hashA, blocksA, false, false), inputs), nullptr);
    const Element* found = cache.Find(*Finished(hashB, blocksB, false, false), inputs);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->m_style, nullptr);
    EXPECT_EQ(found->m_style->m_box, second->m_style->m_box);
    EXPECT_EQ(found->m_style->m_textInherited, second->m_style->m_textInherited);
    EXPECT_EQ(found->m_style->m_colors, second->m_style->m_colors);
    EXPECT_EQ(found->m_style->m_flags, second->m_style->m_flags);
    EXPECT_EQ(found->m_hoverStyle, nullptr);
    EXPECT_EQ(found->m_focusStyle, nullptr);
    EXPECT_EQ(found->m_matchedRules, blocksB);

    // And the slot taken once more by an element with a hover style.
    const auto third = Finished(hashA, blocksA, true, false);
    cache.Add(*third, inputs, parent);
    found = cache.Find(*Finished(hashA, blocksA, false, false), inputs);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->m_hoverStyle, nullptr);
    EXPECT_EQ(found->m_hoverStyle->m_box, third->m_hoverStyle->m_box);
    EXPECT_EQ(found->m_focusStyle, nullptr);
}

// A page has a few hundred distinct styles: each must still be there when its
// cousins come after all the others were kept, or they compute it again.
TEST(CssStyleCacheTest, AFewHundredDistinctStylesAreAllStillThereForTheirCousins) {
    const Style parent;
    const Cache::Inputs inputs(parent, parent.m_context, nullptr);
    constexpr int kStyles = 300;
    std::vector<std::unique_ptr<Types::CssStyleRule>> rules;
    std::vector<std::unique_ptr<Element>> kept;
    Cache cache;
    for (int i = 0; i < kStyles; ++i) {
        rules.push_back(std::make_unique<Types::CssStyleRule>(1));
        auto blocks = std::make_shared<Element::CssMatchedList>();
        blocks->push_back({rules.back().get()});
        // Sharing hashes as matching makes them: spread over all 64 bits.
        kept.push_back(Finished(HashMix(0x5EED, static_cast<std::uint64_t>(i)), blocks, false, false));
        cache.Add(*kept.back(), inputs, parent);
    }
    int found = 0;
    for (const auto& element : kept) {
        const auto later = Finished(element->m_sharingHash, element->m_matchedRules, false, false);
        const Element* cousin = cache.Find(*later, inputs);
        found += cousin && cousin->m_style->m_box == element->m_style->m_box;
    }
    // Slots are direct-mapped: a few may have been taken by a later style.
    EXPECT_GE(found, kStyles * 9 / 10);
}

}  // namespace
