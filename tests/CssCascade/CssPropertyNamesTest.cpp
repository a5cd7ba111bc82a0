// The engine's property-name table, the fraction-to-byte rounding and the
// length properties.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "CssCascade/CssEngine.h"

namespace {

// Checks static functions of the engine, which need no engine object: the table from property name
// to id, the conversion of a fraction to a byte, and the test for length properties. A name
// missing from the table reads as -1, which no entry can hold because the ids start at 1. The
// table is handed out by reference, so its address can be compared between threads.
std::int32_t IdOf(const char* name) {
    const CCssEngine::PropertyNameTable& table = CCssEngine::LookupPropertyId();
    const auto found = table.find(name);
    return found == table.end() ? -1 : found->second;
}

// Names match by exact spelling, so capitals or a trailing space miss. A physical and a logical
// name can share an id, as top and inset-block-start share 77.
TEST(CssPropertyNamesTest, NamesMapToTheirIds) {
    const struct {
        const char* name;
        std::int32_t id;  // -1: not in the table
    } cases[] = {
        {"all", 1},
        {"border-left-width", 16},
        {"border-inline-start-width", 16},
        {"border-block-end", 25},
        {"inset-block-start", 77},
        {"top", 77},
        {"inset-inline-end", 71},
        {"margin-block-start", 52},
        {"padding-inline-end", 68},
        {"min-height", 53},
        {"min-width", 54},
        {"max-height", 55},
        {"max-width", 56},
        {"visibility", 84},
        {"COLOR", -1},
        {"color ", -1},
        {"--main-color", -1},
        {"filter", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdOf(c.name), c.id) << c.name;
}

TEST(CssPropertyNamesTest, TheTableHolds112NamesForEveryIdFrom1To84) {
    const CCssEngine::PropertyNameTable& table = CCssEngine::LookupPropertyId();
    EXPECT_EQ(table.size(), 112u);
    std::set<std::int32_t> ids;
    for (const auto& [name, id] : table)
        ids.insert(id);
    // 84 different whole numbers between 1 and 84 leave no gap; the other 28 of the 112 names are
    // aliases.
    EXPECT_EQ(ids.size(), 84u);
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), 84);
}

// Built once: threads asking at once all get the same complete table.
TEST(CssPropertyNamesTest, ConcurrentFirstUseSeesOneTable) {
    // Sized before any thread starts, so the elements stay in place and each thread writes only
    // its own, without a lock.
    std::vector<const CCssEngine::PropertyNameTable*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &CCssEngine::LookupPropertyId(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto* table : seen) {
        EXPECT_EQ(table, seen[0]);
        EXPECT_EQ(table->size(), 112u);
    }
}

// The scale is 255: 0.5 gives 127.5 and becomes 128, while 0.998 gives 254.49 and stays at 254.
TEST(CssPropertyNamesTest, FractionToByteClampsAndRoundsHalfAway) {
    const struct {
        double x;
        int byte;
    } cases[] = {
        {0.5, 128}, {0.2, 51}, {-1, 0}, {2, 255}, {0, 0}, {1, 255}, {1.0 / 510, 1}, {0.998, 254},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 255},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCssEngine::FractionToByte(c.x), c.byte) << c.x;
}

// 85 and 86 lie past the table's last id, 84, and must answer false.
TEST(CssPropertyNamesTest, LengthPropertiesTakeBareNumbersAsPixels) {
    const struct {
        std::int32_t id;
        bool length;
    } cases[] = {{11, true}, {16, true}, {53, true}, {56, true}, {83, true}, {46, false},
                 {61, false}, {31, false}, {48, false}, {85, false}, {86, false}};
    for (const auto& c : cases)
        EXPECT_EQ(CCssEngine::IsLengthProperty(c.id), c.length) << c.id;
}

}  // namespace
