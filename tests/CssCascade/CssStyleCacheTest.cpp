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
using Blocks = std::shared_ptr<std::vector<Element::CssMatchedBlock>>;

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
    auto blocksA = std::make_shared<std::vector<Element::CssMatchedBlock>>();
    blocksA->push_back({&ruleA});
    auto blocksB = std::make_shared<std::vector<Element::CssMatchedBlock>>();
    blocksB->push_back({&ruleB});

    // Two sharing hashes that fall on one slot of the direct-mapped cache.
    const std::uint64_t hashA = 1;
    const std::uint64_t slot = HashMix(hashA, inputs.m_hash) % 256;
    std::uint64_t hashB = 2;
    while (HashMix(hashB, inputs.m_hash) % 256 != slot)
        ++hashB;

    Cache cache;
    const auto first = Finished(hashA, blocksA, true, true);
    cache.Add(*first, inputs, parent);
    const auto second = Finished(hashB, blocksB, false, false);
    cache.Add(*second, inputs, parent);

    // The first is gone; the second is found with its own styles only.
    EXPECT_EQ(cache.Find(*Finished(hashA, blocksA, false, false), inputs), nullptr);
    const Element* found = cache.Find(*Finished(hashB, blocksB, false, false), inputs);
    ASSERT_NE(found, nullptr);
    ASSERT_NE(found->m_style, nullptr);
    EXPECT_EQ(found->m_style->m_box, second->m_style->m_box);
    EXPECT_EQ(found->m_style->m_textInherited, second->m_style->m_textInherited);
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

}  // namespace
