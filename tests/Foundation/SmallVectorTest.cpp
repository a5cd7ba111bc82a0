// The inline-first vector against std::vector: the same operations give the
// same contents, inline or on the heap, with every element destroyed once.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/SmallVector.h"

namespace {

// Each constructor adds one and the destructor takes one away. Assignment leaves the count alone,
// as both objects already exist. Each test that uses it sets it to 0 first.
int g_live = 0;

// Counts live objects; a long text makes a lost or doubled one show in ASan
// too.
struct Tracked {
    std::string m_text;
    // Dashes set a default element apart from the numbered ones, whose letter follows from the
    // number: 1 gives b, and 99 gives v, as 99 % 26 is 21.
    Tracked() : m_text(40, '-') { ++g_live; }
    explicit Tracked(int n) : m_text(40, static_cast<char>('a' + n % 26)) { ++g_live; }
    Tracked(const Tracked& other) : m_text(other.m_text) { ++g_live; }
    Tracked(Tracked&& other) noexcept : m_text(std::move(other.m_text)) { ++g_live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --g_live; }
    bool operator==(const Tracked& other) const { return m_text == other.m_text; }
};

using Small = CSmallVector<Tracked, 2>;
using Model = std::vector<Tracked>;

void ExpectSame(const Small& small, const Model& model) {
    // The assertion leaves this helper on a size mismatch, before the loop could index past the
    // end of the smaller vector.
    ASSERT_EQ(small.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) EXPECT_EQ(small[i].m_text, model[i].m_text) << i;
}

}  // namespace

// The steps work on one pair of vectors, each on what the step before left, so their order matters
// to the positions they use. The sizes after them are 1, 5, 6, 8, 9, 6, 3, 4, 2 and 0.
TEST(SmallVectorTest, OperationsMatchTheStandardVectorInlineAndOnTheHeap) {
    const struct {
        const char* m_name;
        std::function<void(Small&, Model&)> m_step;
    } steps[] = {
        {"push within the inline room",
         [](Small& s, Model& m) {
             s.push_back(Tracked(1));
             m.push_back(Tracked(1));
         }},
        {"emplace to the heap",
         [](Small& s, Model& m) {
             for (int i = 2; i < 6; ++i) {
                 s.emplace_back(i);
                 m.emplace_back(i);
             }
         }},
        {"push an own element while growing",
         [](Small& s, Model& m) {
             s.reserve(s.size());
             // If the push has to grow the storage, the argument lies in the block being left, so
             // its value must be taken before that block goes.
             s.push_back(s[0]);
             m.push_back(m[0]);
         }},
        {"insert an own range at the front",
         [](Small& s, Model& m) {
             // The source range lies behind the insertion point and shifts as room is made.
             // std::vector doesn't allow a range of its own here, so the model inserts from a
             // copy.
             s.insert(s.begin(), s.begin() + 1, s.begin() + 3);
             const Model part(m.begin() + 1, m.begin() + 3);
             m.insert(m.begin(), part.begin(), part.end());
         }},
        {"insert one in the middle",
         [](Small& s, Model& m) {
             s.insert(s.begin() + 2, Tracked(9));
             m.insert(m.begin() + 2, Tracked(9));
         }},
        {"erase a range",
         [](Small& s, Model& m) {
             s.erase(s.begin() + 1, s.begin() + 4);
             m.erase(m.begin() + 1, m.begin() + 4);
         }},
        {"assign from an own element",
         [](Small& s, Model& m) {
             // The value is itself among the elements being overwritten. The model copies it
             // first, since std::vector doesn't allow a reference to its own element.
             s.assign(3, s[1]);
             const Tracked v = m[1];
             m.assign(3, v);
         }},
        {"resize down and up",
         [](Small& s, Model& m) {
             s.resize(1);
             m.resize(1);
             // The three elements added must be default ones, not leftovers of those just dropped.
             s.resize(4);
             m.resize(4);
         }},
        {"assign a range back inline",
         [](Small& s, Model& m) {
             const Model two{Tracked(7), Tracked(8)};
             s.assign(two.begin(), two.end());
             m.assign(two.begin(), two.end());
         }},
        {"pop and clear",
         [](Small& s, Model& m) {
             s.pop_back();
             m.pop_back();
             s.clear();
             m.clear();
         }},
    };
    g_live = 0;
    {
        Small small;
        Model model;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.m_name);
            step.m_step(small, model);
            ExpectSame(small, model);
            // Equal contents could hide an element that was leaked or destroyed twice, so the live
            // objects must match both sizes: 5 + 5 = 10 after the second step.
            EXPECT_EQ(g_live, static_cast<int>(small.size() + model.size()));
        }
    }
    EXPECT_EQ(g_live, 0);
}

TEST(SmallVectorTest, CopiesAndMovesKeepEachSideWhole) {
    g_live = 0;
    // Covers empty, partly filled, just full at the inline room of two, one past it, and well past
    // it.
    for (const int count : {0, 1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        Small source;
        for (int i = 0; i < count; ++i) source.emplace_back(i);
        const Small copy(source);
        EXPECT_TRUE(copy == source);
        Small moved(std::move(source));
        EXPECT_TRUE(moved == copy);
        EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
        Small target;
        // Gives the target an element of its own, which the move assignment must destroy; a leak
        // would show in the final count.
        target.emplace_back(99);
        target = std::move(moved);
        EXPECT_TRUE(target == copy);
        Small& alias = target;
        target = alias;  // assigned to itself: the values stay
        EXPECT_TRUE(target == copy);
        Small assigned;
        assigned = copy;
        EXPECT_TRUE(assigned == copy);
    }
    EXPECT_EQ(g_live, 0);
}

// Counts are 32 bits: a size past them is refused before anything is
// allocated or changed, never wrapped.
TEST(SmallVectorTest, ASizePastTheCountIsRefusedAndChangesNothing) {
    CSmallVector<char, 2> values = {'a', 'b', 'c'};
    // This is 2 to the 32nd, which becomes 0 when cut to 32 bits: a wrapped count would let
    // reserve pass and make resize empty the vector.
    const std::size_t tooMany = std::size_t{UINT32_MAX} + 1;
    EXPECT_THROW(values.reserve(tooMany), std::length_error);
    EXPECT_THROW(values.resize(tooMany), std::length_error);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(std::string(values.begin(), values.end()), "abc");
    // A push after the refusals shows that the size and storage still agree.
    values.push_back('d');
    EXPECT_EQ(std::string(values.begin(), values.end()), "abcd");
}
