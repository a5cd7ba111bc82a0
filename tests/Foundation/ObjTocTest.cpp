// The archive's table of contents: object → position lookups stay exact
// through additions, re-additions, replaced objects and growth.
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "Foundation/ObjStream.h"

namespace {

// Addresses only: the table never reads through them.
CPersistentObj* FakeObject(std::size_t n) {
    // The addresses lie 16 bytes apart, as aligned objects would, and start well above zero, so
    // none of them is null.
    return reinterpret_cast<CPersistentObj*>(static_cast<std::uintptr_t>(0x100000 + 16 * n));
}

TEST(ObjTocTest, LookupsFollowEveryChangeAsAPlainMapWould) {
    // The fixed seed makes a failing step come back at the same number in the next run.
    std::mt19937 random(7);
    CToc toc;
    // Position 0 exists from the start and holds null, so the first AddEntry must return 1.
    std::vector<CPersistentObj*> entries{nullptr};  // what each position holds
    std::unordered_map<const CPersistentObj*, long> expected;
    const std::size_t kObjects = 3000;
    for (int step = 0; step < 40000; ++step) {
        const int roll = static_cast<int>(random() % 10);
        CPersistentObj* object = FakeObject(random() % kObjects);
        if (roll < 6) {
            TocEntry entry;
            entry.m_object = object;
            const long position = toc.AddEntry(entry);
            ASSERT_EQ(position, static_cast<long>(entries.size()));
            entries.push_back(object);
            expected[object] = position;
        } else {
            const long position = static_cast<long>(random() % entries.size());
            if (position == 0)
                continue;
            CPersistentObj* replacement = roll < 9 ? object : nullptr;
            CPersistentObj* old = entries[static_cast<std::size_t>(position)];
            // The map forgets the old object only if this is the position it is found at. For an
            // object added at 5 and again at 9, replacing entry 5 leaves it found at 9, while
            // replacing entry 9 makes it unknown: the lookup doesn't fall back to 5.
            if (old && old != replacement) {
                const auto found = expected.find(old);
                if (found != expected.end() && found->second == position)
                    expected.erase(found);
            }
            toc.SetObject(*toc.GetEntry(position), replacement);
            entries[static_cast<std::size_t>(position)] = replacement;
            // The latest write wins even at a lower position: an object found at 9 and then set
            // into entry 5 is found at 5.
            if (replacement)
                expected[replacement] = position;
        }
        // A full comparison looks up all 3000 objects, so it isn't made at every step.
        if (step % 997 == 0 || step == 39999) {
            ASSERT_EQ(toc.GetMapCount(), static_cast<long>(expected.size())) << "step " << step;
            for (std::size_t n = 0; n < kObjects; ++n) {
                const auto found = expected.find(FakeObject(n));
                ASSERT_EQ(toc.FindIndex(FakeObject(n)), found == expected.end() ? -1 : found->second)
                    << "object " << n << " at step " << step;
            }
        }
    }
    // Null is found at 0 because the loop skips that position and never replaces it.
    EXPECT_EQ(toc.FindIndex(nullptr), 0);
    toc.Clear();
    EXPECT_EQ(toc.GetMapCount(), 0);
    EXPECT_EQ(toc.FindIndex(FakeObject(1)), -1);
}

// An archive may name an object at position 0; it is found there.
TEST(ObjTocTest, AnObjectAtTheFirstPositionIsFound) {
    CToc toc;
    toc.SetObject(*toc.GetEntry(0), FakeObject(5));
    EXPECT_EQ(toc.FindIndex(FakeObject(5)), 0);
    EXPECT_EQ(toc.GetMapCount(), 1);
}

}  // namespace
