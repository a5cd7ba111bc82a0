// Issues and their places: adding, merging under the 500 limit, per-place
// data, the location key and copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "TestHost.h"

namespace {

using Keys = std::vector<LocationKey>;

UtfString U(const char* text) { return MakeUtf(text); }

// Keys go in one by one through AddLocation, so a key equal to the one before it is dropped here
// too, and the limit of 500 does not apply. Lists longer than that can be built this way.
CIssue IssueWith(const Keys& keys) {
    CIssue issue;
    for (LocationKey key : keys) issue.AddLocation(key);
    return issue;
}

class IssueTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
};

// Each key is compared with the last stored one alone: 7, 8, 7 keeps all three, while 0, 0, -1,
// -1, 0 shrinks to 0, -1, 0. Key 0 is stored like any other here, whereas a merge given 0 as its
// new key adds nothing for it.
TEST_F(IssueTest, AddLocationDropsOnlyAnImmediateRepeat) {
    struct Case {
        Keys added;
        Keys kept;
    };
    const Case cases[] = {
        {{7, 7}, {7}},
        {{7, 8, 7}, {7, 8, 7}},
        {{0, 0, -1, -1, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(IssueWith(c.added).GetLocations(), c.kept);

    // No limit outside merges.
    CIssue big;
    for (LocationKey key = 1; key <= 700; ++key) big.AddLocation(key);
    EXPECT_EQ(big.GetLocationCount(), 700u);
}

// The other issue's keys are appended first, with a repeat of the last key dropped at the seam:
// {1, 2} and {2, 3} give {1, 2, 3}. The new key follows unless it is 0 or the other issue already
// holds it.
TEST_F(IssueTest, MergeLocationsTakesTheOtherKeysThenTheNewOne) {
    struct Case {
        Keys mine;
        Keys other;
        LocationKey key;
        Keys result;
    };
    const Case cases[] = {
        {{1, 2}, {2, 3}, 3, {1, 2, 3}},
        {{1, 2}, {2, 3}, 4, {1, 2, 3, 4}},
        {{1, 2}, {2, 3}, 0, {1, 2, 3}},
        {{}, {5}, 5, {5}},
        // The new key is dropped when the other issue had it anywhere.
        {{}, {5, 6}, 5, {5, 6}},
    };
    for (const Case& c : cases) {
        CIssue mine = IssueWith(c.mine);
        mine.MergeLocations(IssueWith(c.other), c.key);
        EXPECT_EQ(mine.GetLocations(), c.result) << "key " << c.key;
        // Keys added singly bring no data, so merging two such issues must leave the data pointer
        // null instead of creating an empty map.
        EXPECT_EQ(mine.GetLocationData(), nullptr);
    }

    // Merging an issue into itself reads a snapshot of its own places.
    CIssue self = IssueWith({1, 2, 3, 4, 5, 6, 7, 8});
    // Source and target are one object here. Reading the list live would walk over keys as they
    // are appended, and growth could move the storage during the loop. The seam is 8 then 1, which
    // is no repeat, so all sixteen keys stay and 9 follows.
    self.MergeLocations(self, 9);
    EXPECT_EQ(self.GetLocations(), (Keys{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(IssueTest, MergingStopsAtFiveHundredKeys) {
    Keys full;
    for (LocationKey key = 1; key <= 500; ++key) full.push_back(key);

    // The text makes this entry count as data. When key 9000 finds no room in a full issue, its
    // data must be refused with it, or the map would hold an entry for a place the issue does not
    // list.
    CLocDataMap withText;
    withText[9000] = CLocData(U("t"));
    CIssue other;
    other.AddLocations(withText);
    // Without this check the null data expected of the full issue could pass simply because there
    // was nothing to merge.
    ASSERT_NE(other.GetLocationData(), nullptr);

    CIssue issue = IssueWith(full);
    issue.MergeLocations(IssueWith({600, 601}), 602);
    issue.MergeLocations(other, 603);
    issue.AddLocations(withText);
    EXPECT_EQ(issue.GetLocations(), full);
    EXPECT_EQ(issue.GetLocationData(), nullptr);

    // From 499 keys one more fits, then nothing.
    full.pop_back();
    CIssue almost = IssueWith(full);
    almost.MergeLocations(IssueWith({700, 701}), 702);
    EXPECT_EQ(almost.GetLocationCount(), 500u);
    // Key 700 takes the last free slot; 701 and the new key 702 are both left out.
    EXPECT_EQ(almost.GetLocations().back(), 700);
}

TEST_F(IssueTest, ALargeMapKeepsTheLowestUnsignedKeysAndNoData) {
    CLocDataMap data;
    // 100 keys with the top bit set sort after every other key.
    for (LocationKey i = 0; i < 100; ++i) data[static_cast<LocationKey>(0x8000000000000000ULL) + i] = CLocData(U("n"));
    for (LocationKey i = 1; i <= 500; ++i) data[i * 2] = CLocData(U("p"));
    ASSERT_EQ(data.Size(), 600u);

    CIssue issue;
    // Signed order would put the 100 negative keys first. In unsigned order the first 500 of the
    // 600 entries are 2, 4 and so on up to 1000, which the front and back values confirm. No data
    // is kept, although each of those entries has text.
    issue.AddLocations(data);
    ASSERT_EQ(issue.GetLocationCount(), 500u);
    EXPECT_EQ(issue.GetLocations().front(), 2);
    EXPECT_EQ(issue.GetLocations().back(), 1000);
    EXPECT_EQ(issue.GetLocationData(), nullptr);
}

TEST_F(IssueTest, AddLocationsAppendsWithoutRepeatCheckAndKeepsOnlyEntriesWithData) {
    CLocDataMap data;
    data[5] = CLocData(U("t"));
    data[6];  // empty text, default attributes
    // Only the second attribute differs from the defaults of 2 and 100, and that alone makes the
    // entry worth keeping.
    data[7].SetAttributes(2, 99);

    CIssue issue = IssueWith({5});
    issue.AddLocations(data);
    // The map's 5 lands right after the existing 5 and both stay, unlike with AddLocation. Key 6
    // gets its place in the list but no entry in the data map, which therefore holds just 5 and 7.
    EXPECT_EQ(issue.GetLocations(), (Keys{5, 5, 6, 7}));
    ASSERT_NE(issue.GetLocationData(), nullptr);
    EXPECT_EQ(issue.GetLocationData()->Size(), 2u);
    EXPECT_EQ(issue.GetLocationData()->Find(6), nullptr);

    // A later entry for the same key overwrites; the merge adds the new key.
    CLocDataMap later;
    later[5] = CLocData(U("u"));
    CIssue other;
    other.AddLocations(later);
    issue.MergeLocations(other, 8);
    CLocData out;
    issue.GetLocation(5, out);
    EXPECT_EQ(out.GetText(), U("u"));
    // The merged 5 follows a 7, so it is no immediate repeat and goes in a third time; then comes
    // the new key 8.
    EXPECT_EQ(issue.GetLocations(), (Keys{5, 5, 6, 7, 5, 8}));

    CLocDataMap defaults;
    defaults[1];
    defaults[2];
    CIssue plain;
    plain.AddLocations(defaults);
    EXPECT_EQ(plain.GetLocations(), (Keys{1, 2}));
    EXPECT_EQ(plain.GetLocationData(), nullptr);
}

TEST_F(IssueTest, GetLocationAnswersTheSecondAttributeAndResetsItsOutput) {
    CIssue issue = IssueWith({3});
    CLocData out(U("stale"));
    out.SetAttributes(9, 9);
    // With no data for the key the result is 0, and the output is still overwritten with the
    // defaults: no text, attributes 2 and 100.
    EXPECT_EQ(issue.GetLocation(3, out), 0);
    EXPECT_TRUE(out.GetText().empty());
    EXPECT_EQ(out.GetFirstAttribute(), 2);
    EXPECT_EQ(out.GetSecondAttribute(), 100);

    CLocDataMap data;
    data[3] = CLocData(U("x"));
    data[4].SetAttributes(1, 7);
    issue.AddLocations(data);
    // The result packs the second attribute above a low bit of 1. The default of 100 gives 100 *
    // 256 + 1 = 25601, so an entry that was found differs from the plain 0 of a missing one.
    EXPECT_EQ(issue.GetLocation(3, out), 25601);
    EXPECT_EQ(out.GetText(), U("x"));
    EXPECT_EQ(issue.GetLocation(4, out), (7 << 8) | 1);
    EXPECT_EQ(out.GetFirstAttribute(), 1);
    EXPECT_TRUE(out.GetText().empty());
    EXPECT_EQ(issue.GetLocation(5, out), 0);
}

TEST_F(IssueTest, ALocationKeyHoldsLineColumnAndTheDomFlag) {
    const LocationKey key = MakeLocationKey(10, 5, true);
    EXPECT_EQ(static_cast<std::uint64_t>(key), 0x100000050000000AULL);
    EXPECT_EQ(static_cast<std::uint32_t>(key), 10u);
    EXPECT_EQ((static_cast<std::uint64_t>(key) >> 32) & 0x0FFFFFFF, 5u);
    EXPECT_EQ(GetLocationLine(key), 10u);
    EXPECT_EQ(GetLocationColumn(key), 5u);
    EXPECT_TRUE(IsDomLocation(key));
    EXPECT_FALSE(IsDomLocation(MakeLocationKey(10, 5)));
    EXPECT_EQ(kLocationLine1Column1, MakeLocationKey(1, 1));
    // A line past 2^31 stays in the low half.
    EXPECT_EQ(MakeLocationKey(0x80000000u, 0), static_cast<LocationKey>(0x80000000LL));
}

TEST_F(IssueTest, CountObjectsAddsTheMapAndItsEntries) {
    CIssue issue = IssueWith({1});
    EXPECT_EQ(issue.CountObjects(), 1);
    CLocDataMap data;
    data[1] = CLocData(U("a"));
    data[2] = CLocData(U("b"));
    data[3] = CLocData(U("c"));
    EXPECT_EQ(data.CountObjects(), 4);
    issue.AddLocations(data);
    // The map counts itself and three entries, making 4, and the issue adds itself for 5. Without
    // a map the issue counts as 1.
    EXPECT_EQ(issue.CountObjects(), 5);
}

TEST_F(IssueTest, CopiesOwnTheirLocationData) {
    CLocDataMap data;
    data[1] = CLocData(U("a"));
    CIssue source;
    source.AddText(U("arg"));
    source.AddLocations(data);

    CIssue copy(source);
    ASSERT_NE(copy.GetLocationData(), nullptr);
    EXPECT_NE(copy.GetLocationData(), source.GetLocationData());

    CIssue target = IssueWith({9});
    // The target starts with places and data of its own, so the assignment has to replace them and
    // not add to them.
    target.AddLocations(data);
    target = source;
    EXPECT_EQ(target.GetLocations(), source.GetLocations());
    EXPECT_EQ(target.GetTexts(), std::vector<UtfString>{U("arg")});
    ASSERT_NE(target.GetLocationData(), nullptr);
    EXPECT_NE(target.GetLocationData(), source.GetLocationData());

    // Assigning an issue without data drops the target's.
    target = IssueWith({2});
    EXPECT_EQ(target.GetLocationData(), nullptr);
    // Assigned to itself through another name, as a container might.
    const CIssue& same = target;
    target = same;
    EXPECT_EQ(target.GetLocations(), Keys{2});

    CLocDataMap mapCopy(data);
    data[1] = CLocData(U("changed"));
    // The copied map has its own entry for key 1, so rewriting that entry in the source does not
    // show through.
    EXPECT_EQ(mapCopy.Find(1)->GetText(), U("a"));
}

// Moving keys: where several land on one key, the entry of the least old key
// (as an unsigned number) stays, whether it moved or kept its key.
TEST_F(IssueTest, MovedKeysKeepTheDataOfTheLeastOldKey) {
    using Moves = std::map<LocationKey, LocationKey>;
    using Texts = std::map<LocationKey, std::string>;
    // When 5 and 7 both go to 9, the text of 5 stays; when 1 moves onto 2, the moved "a" beats the
    // "b" that stayed. Moves act on the old keys all at once, so a swap loses neither text. Key -1
    // is the greatest unsigned value, so it gives way to 6.
    struct Case {
        const char* name;
        Texts before;
        Moves moves;  // keys not named keep theirs
        Texts after;
    } cases[] = {
        {"nothing moves", {{1, "a"}, {2, "b"}}, {}, {{1, "a"}, {2, "b"}}},
        {"onto a lesser key that stays", {{1, "a"}, {2, "b"}}, {{2, 1}}, {{1, "a"}}},
        {"onto a greater key that stays", {{1, "a"}, {2, "b"}}, {{1, 2}}, {{2, "a"}}},
        {"two onto a new key", {{5, "e"}, {7, "g"}}, {{5, 9}, {7, 9}}, {{9, "e"}}},
        {"swapped", {{1, "a"}, {2, "b"}}, {{1, 2}, {2, 1}}, {{1, "b"}, {2, "a"}}},
        {"onto a key that moves away", {{3, "c"}, {4, "d"}}, {{4, 3}, {3, 8}}, {{3, "d"}, {8, "c"}}},
        {"the top bit sorts last", {{-1, "n"}, {6, "f"}}, {{-1, 6}}, {{6, "f"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLocDataMap data;
        for (const auto& [key, text] : c.before) data[key] = CLocData(U(text.c_str()));
        // Taken only when nothing moves. Comparing addresses afterwards shows that the entry is
        // still the same object, not an equal one rebuilt in its place.
        const CLocData* untouched = c.moves.empty() ? data.Find(c.before.begin()->first) : nullptr;
        data.MoveKeys([&](LocationKey key) {
            const auto found = c.moves.find(key);
            return found == c.moves.end() ? key : found->second;
        });
        Texts after;
        // Narrowing character by character is enough because the texts in the table are single
        // ASCII letters.
        for (const auto& [key, datum] : data) after[key] = std::string(datum.GetText().begin(), datum.GetText().end());
        EXPECT_EQ(after, c.after);
        if (untouched) {
            EXPECT_EQ(data.Find(c.before.begin()->first), untouched);
        }
    }
}

// The latest place in reading order (line, then column, flags aside) follows
// every way places come and go, so that callers can pass an issue by.
TEST_F(IssueTest, TheLatestPlaceFollowsThePlaces) {
    const auto place = [](std::uint32_t line, std::uint32_t column) {
        return GetLocationPlace(MakeLocationKey(line, column));
    };
    CIssue issue;
    EXPECT_EQ(issue.GetLatestPlace(), CIssue::kNoPlace);
    issue.AddLocation(MakeLocationKey(5, 9));
    issue.AddLocation(MakeLocationKey(3, 100));
    // The line decides before the column, so 5:9 stays ahead of 3:100.
    EXPECT_EQ(issue.GetLatestPlace(), place(5, 9));
    // A later column on the same line, in the rendered DOM.
    issue.AddLocation(MakeLocationKey(5, 12, true));
    EXPECT_EQ(issue.GetLatestPlace(), place(5, 12));

    // The other issue's 6:1 raises the latest place, and the earlier new key 2:2 must not pull it
    // back.
    issue.MergeLocations(IssueWith({MakeLocationKey(6, 1)}), MakeLocationKey(2, 2));
    EXPECT_EQ(issue.GetLatestPlace(), place(6, 1));
    CLocDataMap data;
    data[MakeLocationKey(8, 3)] = CLocData(U("t"));
    issue.AddLocations(data);
    EXPECT_EQ(issue.GetLatestPlace(), place(8, 3));

    CIssue copy(issue);
    EXPECT_EQ(copy.GetLatestPlace(), place(8, 3));
    CIssue assigned;
    assigned = issue;
    EXPECT_EQ(assigned.GetLatestPlace(), place(8, 3));

    // Everything from line 5 on goes to line 4, the data too.
    issue.MoveLocations([](LocationKey key) {
        return GetLocationLine(key) >= 5 ? MakeLocationKey(4, GetLocationColumn(key), IsDomLocation(key)) : key;
    });
    // The latest place has to go down here. The moves turn 5:12 into 4:12, 6:1 into 4:1 and 8:3
    // into 4:3, and 4:12 has the greatest column. A maximum that was only ever raised would remain
    // at 8:3.
    EXPECT_EQ(issue.GetLatestPlace(), place(4, 12));
    ASSERT_NE(issue.GetLocationData(), nullptr);
    EXPECT_NE(issue.GetLocationData()->Find(MakeLocationKey(4, 3)), nullptr);

    // Places a full issue does not take do not count.
    Keys full;
    for (LocationKey line = 1; line <= 500; ++line) full.push_back(MakeLocationKey(static_cast<std::uint32_t>(line), 1));
    CIssue capped = IssueWith(full);
    capped.MergeLocations(IssueWith({MakeLocationKey(900, 1)}), MakeLocationKey(901, 1));
    EXPECT_EQ(capped.GetLatestPlace(), place(500, 1));
}

}  // namespace
