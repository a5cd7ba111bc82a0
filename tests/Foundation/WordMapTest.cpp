// The flat word map: every key keeps its own value through the table's
// growths, absent keys are not found, and clearing forgets every key.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "Foundation/WordMap.h"

namespace {

// Keys of the shapes the style writer uses: zero, all ones, neighbours,
// words that differ only in their top bits (an origin byte above an
// address), and heap-like addresses 16 apart.
std::vector<std::uint64_t> Keys() {
    std::vector<std::uint64_t> keys = {0, ~0ULL, 1, 2, 3, 1ULL << 56, 2ULL << 56, 0xFFULL << 56,
                                       (1ULL << 56) | 0x7f0000001000ULL, (2ULL << 56) | 0x7f0000001000ULL};
    for (std::uint64_t n = 0; n < 500; ++n)
        keys.push_back(0x7f0000001000ULL + n * 16);
    return keys;
}

TEST(WordMapTest, EachKeyKeepsItsOwnValueThroughGrowth) {
    CWordMap<std::uint64_t> map;
    std::map<std::uint64_t, std::uint64_t> model;
    std::uint64_t next = 100;
    for (std::uint64_t key : Keys()) {
        const std::uint64_t value = next++;
        EXPECT_EQ(map.FindOrAdd(key, [&] { return value; }), value) << key;
        model.emplace(key, value);
        // Asked again, the first value stays and nothing new is made.
        EXPECT_EQ(map.FindOrAdd(key, [] { return std::uint64_t{0}; }), value) << key;
    }
    EXPECT_EQ(map.Size(), model.size());
    for (const auto& [key, value] : model) {
        const std::uint64_t* found = map.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value) << key;
    }
    std::size_t visited = 0;
    map.ForEach([&](std::uint64_t key, std::uint64_t& value) {
        EXPECT_EQ(model.at(key), value) << key;
        ++visited;
    });
    EXPECT_EQ(visited, model.size());
}

TEST(WordMapTest, AbsentKeysAreNotFoundAndClearForgetsEveryKey) {
    CWordMap<const char*> map;
    EXPECT_EQ(map.Find(0), nullptr);
    static const char text[] = "x";
    for (std::uint64_t key : Keys())
        map.FindOrAdd(key, [] { return text; });
    for (std::uint64_t absent : {4ULL, 3ULL << 56, 0x7f0000001008ULL, 0x7f0000001000ULL + 500 * 16})
        EXPECT_EQ(map.Find(absent), nullptr) << absent;

    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    for (std::uint64_t key : Keys())
        EXPECT_EQ(map.Find(key), nullptr) << key;
    // A null value made after clearing is kept as a value, not taken for a
    // free slot.
    EXPECT_EQ(map.FindOrAdd(0, [] { return static_cast<const char*>(nullptr); }), nullptr);
    ASSERT_NE(map.Find(0), nullptr);
    EXPECT_EQ(*map.Find(0), nullptr);
    EXPECT_EQ(map.Size(), 1u);
}

}  // namespace
