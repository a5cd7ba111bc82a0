// The selector index by name: every name filed is found with its own value
// whatever the collisions and growth, names never filed are not, and the
// entries read back in filing order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CssCascade/CssNameIndex.h"

namespace {

TEST(CssNameIndexTest, FindsEveryFiledNameAndNoOther) {
    for (const int count : {0, 1, 7, 8, 9, 1000}) {
        SCOPED_TRACE(count);
        CCssNameIndex<std::vector<int>> index;
        std::vector<CssHashedName> names;
        for (int i = 0; i < count; ++i) {
            // Names of one stem, differing only at the end, as frameworks' are.
            names.emplace_back(std::string_view("card-" + std::to_string(i)));
            index[names.back()].push_back(i);
        }
        // Filed again: the same entry grows, no second entry.
        for (int i = 0; i < count; i += 2)
            index[names[static_cast<std::size_t>(i)]].push_back(-i);
        EXPECT_EQ(index.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(index.empty(), count == 0);
        for (int i = 0; i < count; ++i) {
            const std::vector<int>* found = index.Find(names[static_cast<std::size_t>(i)]);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(*found, i % 2 == 0 ? (std::vector<int>{i, -i}) : std::vector<int>{i});
            EXPECT_EQ(index.count(names[static_cast<std::size_t>(i)]), 1u);
            EXPECT_EQ(&index.find(names[static_cast<std::size_t>(i)])->second, found);
        }
        for (const char* absent : {"card-", "card-1000", "x", ""}) {
            EXPECT_EQ(index.Find(CssHashedName(std::string_view(absent))), nullptr) << absent;
            EXPECT_EQ(index.find(CssHashedName(std::string_view(absent))), index.end()) << absent;
        }
        int at = 0;
        for (const auto& [name, list] : index) {
            EXPECT_EQ(name, names[static_cast<std::size_t>(at)]);
            EXPECT_EQ(list.front(), at);
            ++at;
        }
        EXPECT_EQ(at, count);
    }
}

// Two names of the same hash are told apart by their text.
TEST(CssNameIndexTest, NamesOfOneHashStayApart) {
    // djb2: "Ez" and "FY" hash alike.
    const CssHashedName first(std::string_view("Ez"));
    const CssHashedName second(std::string_view("FY"));
    ASSERT_EQ(first.m_hash, second.m_hash);
    CCssNameIndex<int> index;
    index[first] = 1;
    EXPECT_EQ(index.Find(second), nullptr);
    index[second] = 2;
    ASSERT_NE(index.Find(first), nullptr);
    ASSERT_NE(index.Find(second), nullptr);
    EXPECT_EQ(*index.Find(first), 1);
    EXPECT_EQ(*index.Find(second), 2);
}

}  // namespace
