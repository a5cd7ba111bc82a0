// Component values: the unit table, the length and resolution tests, the text
// that lands in DOM attributes, deep copies and their pool references, where a
// value came from, and the visible colour of a shadow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "CrawlBuilder.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssPropertyGroups.h"
#include "TestFolders.h"

namespace {

// The comma expression makes the call run while this file's globals are initialised, before any
// test body; the value true only gives the variable something to hold.
[[maybe_unused]] const bool g_envReady = (testsupport::UsePrivateEnvironment("css-value-test"), true);

using Value = CCssEngine::CssComponentValue;
using List = CCssEngine::CssComponentList;

// The elements of an initializer list are const, so each value is copied, with its children and
// one more pool reference per text. Those temporaries die at the end of the caller's statement,
// which matters wherever a test counts references.
List ListOf(std::initializer_list<Value> values) {
    List list;
    for (const Value& value : values)
        list.m_values.push_back(value);
    return list;
}

// Asks the pool itself, so a test can see who holds a text. The result may be below 0 when nothing
// has held the text yet, which the copy test clamps to 0.
std::int32_t RefCount(const char* text) { return GetCssStringPool().GetRefCount(MakeUtf(text)); }

// A name must match as a whole, in either case: "kHz" and "KHZ" both give 58, while "pxx" gives 0
// although it starts with a unit. Unknown and empty names give 0 too, and "x" shares 63 with
// "dppx".
TEST(CssUnitsTest, LookupNamesEveryUnitOnlyOnce) {
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"px", 44}, {"em", 2},  {"q", 40},    {"deg", 47}, {"ms", 54}, {"hz", 57}, {"kHz", 58}, {"KHZ", 58},
        {"dppx", 63}, {"x", 63}, {"n", 65},   {"fr", 66},  {"foo", 0}, {"", 0},    {"pxx", 0},   {"dvmax", 37},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCssEngine::LookupUnit(c.name), c.id) << c.name;
}

// A bare number is a length only when it is 0, so 0 passes and 0.5 does not. The NaN row catches a
// zero test written as "neither below nor above 0", which NaN would pass. Two values fail even
// where each alone would do, and so does an empty list.
TEST(CssUnitsTest, LengthAndResolutionTakeExactlyOneValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        List list;
        bool length;
        bool resolution;
    } cases[] = {
        {ListOf({Value::Number(0)}), true, false},
        {ListOf({Value::Number(0.5)}), false, false},
        {ListOf({Value::Number(nan)}), false, false},
        {ListOf({Value::Percentage(50)}), false, false},
        {ListOf({Value::Dimension(2, 2)}), true, false},
        {ListOf({Value::Dimension(3, 44)}), true, false},
        {ListOf({Value::Dimension(1, 45)}), true, false},
        {ListOf({Value::Dimension(1, 63)}), false, true},
        {ListOf({Value::Dimension(1, 61)}), false, true},
        {ListOf({Value::Number(0), Value::Number(0)}), false, false},
        {ListOf({Value::Dimension(1, 63), Value::Dimension(1, 63)}), false, false},
        {List(), false, false},
    };
    // Lists have no readable form in a failure message, so the row number tells which case failed.
    int row = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(CCssEngine::IsLengthValue(c.list), c.length) << "row " << row;
        EXPECT_EQ(CCssEngine::IsResolutionValue(c.list), c.resolution) << "row " << row;
        ++row;
    }
}

// Dimensions print one decimal and percentages none, rounded from the exact binary value. 0.25 is
// an exact tie and goes to the even digit, "0.2", as 12.5 goes to "12%". The double for -0.05 lies
// slightly beyond the tie and gives "-0.1". A negative that rounds to zero keeps its sign, "-0%".
// Alpha is printed as 0 to 255, not as a fraction, and alpha 0 prints "transparent".
TEST(CssValueTextTest, EveryKindPrintsItsForm) {
    // Children are set by hand after construction. The min() row leaves them out and shows that a
    // function without children still prints its parentheses.
    Value calc = Value::Function(1);
    calc.m_children = std::make_unique<List>(
        ListOf({Value::Dimension(1, 44), Value::Operator(1), Value::Dimension(2, 44)}));
    Value invalid;
    const struct {
        Value value;
        std::string text;
    } cases[] = {
        {Value::Dimension(3, 44), "3.0px"},
        {Value::Dimension(2, 2), "2.0"},
        {Value::Dimension(90, 47), "90.0deg"},
        {Value::Dimension(1.5, 53), "1.5s"},
        {Value::Dimension(20, 54), "20.0ms"},
        {Value::Dimension(2, 63), "2.0dppx"},
        {Value::Percentage(50), "50%"},
        {Value::Number(1.5), "1.5"},
        {Value::Number(0.25), "0.2"},
        {Value::Number(-0.05), "-0.1"},
        {Value::Percentage(12.5), "12%"},
        {Value::Percentage(-0.4), "-0%"},
        {Value::Color(9, 1, 2, 3, 255), "rgb(1,2,3)"},
        {Value::Color(10, 1, 2, 3, 128), "rgba(1,2,3,128)"},
        {Value::Color(9, 1, 2, 3, 0), "transparent"},
        {invalid, "invalid"},
        {Value(5, "a.png"), "url(a.png)"},
        {Value::Operator(4), "/"},
        {Value::Operator(7), ","},
        {Value::Operator(9), ""},
        {Value::Keyword(7, "none"), "none"},
        {Value::Keyword(7, ""), "none"},
        {Value(4, "quoted"), ""},
        {calc, "calc(1.0px + 2.0px)"},
        {Value::Function(2), "min()"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.ToText(), c.text) << c.text;
    // One space goes between any two neighbours, the comma included, which is why a space stands
    // before it too.
    EXPECT_EQ(CCssEngine::ValueListToText(ListOf({Value::Dimension(10, 44), Value::Operator(7),
                                                  Value::Dimension(20, 44)})),
              "10.0px , 20.0px");
    EXPECT_EQ(CCssEngine::ValueListToText(List()), "");
    // The digits are printf's, to the last one.
    for (const double number : {0.05, 0.15, 2.675, -1e-7, 123456.789, 1e300, -2.5e15, 0.0,
                                std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        // 1e300 has 301 digits before the point, so with ".0px" and the final zero it needs 306
        // bytes. A smaller buffer would cut the expected text and fail a correct result.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.1fpx", number);
        EXPECT_EQ(Value::Dimension(number, 44).ToText(), expected) << number;
        std::snprintf(expected, sizeof expected, "%.0f%%", number);
        EXPECT_EQ(Value::Percentage(number).ToText(), expected) << number;
    }
}

TEST(CssValueCopyTest, CopyOwnsItsChildrenAndOneMoreTextReference) {
    const char* name = "css-value-copy-test";
    // A count below 0 is taken as 0, so that the sums below hold whether or not an earlier test
    // used this text.
    const std::int32_t before = RefCount(name) < 0 ? 0 : RefCount(name);
    {
        // The value and its first child each hold the text once. The temporaries given to ListOf
        // are gone by the end of the next statement, which leaves before + 2.
        Value function(11, name);
        function.m_children = std::make_unique<List>(ListOf({Value(4, name), Value::Number(7)}));
        // Marks the child list, so that the copy can be seen to carry the list's own word along
        // and not just its values.
        function.m_children->m_cascade = 0x0700000000000001ULL;
        EXPECT_EQ(RefCount(name), before + 2);
        {
            Value copy(function);
            // The copy adds two references, one for its own text and one for the text of its
            // copied child.
            EXPECT_EQ(RefCount(name), before + 4);
            // Stops the test here on a null pointer, since the lines below go through it.
            ASSERT_TRUE(copy.m_children);
            EXPECT_NE(copy.m_children.get(), function.m_children.get());
            EXPECT_EQ(copy.m_children->m_cascade, 0x0700000000000001ULL);
            EXPECT_EQ(copy.m_children->m_values[1].GetNumber(), 7);
            // The characters are shared: both values point to the same pool entry, and only the
            // count grows.
            EXPECT_EQ(copy.m_text.GetPointer(), function.m_text.GetPointer());
            // Changes the copy's child alone; the source must still read 7 once the copy is gone.
            copy.m_children->m_values[1].SetNumber(8);
        }
        EXPECT_EQ(RefCount(name), before + 2);
        EXPECT_EQ(function.m_children->m_values[1].GetNumber(), 7);
        EXPECT_EQ(function.ToText(), "");
        Value assigned;
        assigned = function;
        EXPECT_EQ(RefCount(name), before + 4);
        // An assignment that dropped the old children before reading the new ones would destroy
        // its own source here. The count and the two children must come through unchanged.
        assigned = assigned;
        EXPECT_EQ(RefCount(name), before + 4);
        EXPECT_EQ(assigned.m_children->size(), 2u);
    }
    // All values have left scope, so every reference taken above must have been given back exactly
    // once.
    EXPECT_EQ(RefCount(name), before);
    // A value without text takes no pool entry when copied.
    const std::int32_t empty = RefCount("");
    Value number = Value::Number(1);
    Value copy(number);
    EXPECT_EQ(RefCount(""), empty);
}

// A keyword whose spelling equals the table's text for its id stores no text and reads it from the
// table, as 7 with "none" does. Id 0 with "Quillface" has no such spelling and keeps its own.
TEST(CssValueCopyTest, TableKeywordsKeepTextOnlyWhereTheTableWritesThemOtherwise) {
    const struct {
        int id;
        const char* written;
        bool keepsText;
    } cases[] = {
        {7, "none", false},
        // Id 5 is written back as "stretch": "auto" must keep its own text.
        {5, "auto", true},
        {5, "stretch", false},
        {0, "Quillface", true},
    };
    for (const auto& row : cases) {
        const Value keyword = Value::Keyword(row.id, row.written);
        EXPECT_EQ(keyword.GetText(), row.written) << row.written;
        EXPECT_EQ(keyword.ToText(), row.written) << row.written;
        EXPECT_EQ(keyword.GetId(), row.id) << row.written;
        // GetText gives the same answer in both cases, so only the member itself shows whether a
        // text was stored.
        EXPECT_EQ(!keyword.m_text.IsEmpty(), row.keepsText) << row.written;
        // A keyword without text takes no pool reference when copied.
        const std::int32_t before = RefCount(row.written);
        const Value copy(keyword);
        EXPECT_EQ(RefCount(row.written), row.keepsText ? before + 1 : before) << row.written;
        EXPECT_EQ(copy.GetText(), row.written) << row.written;
    }
}

// Each kind's own words, which copies and moves of values leave alone.
std::uint64_t CascadeOf(int kind) { return 0x0400000000000000ULL + static_cast<std::uint64_t>(kind); }

// The list kinds the cascade copies: the first three take the in-place way
// between each other, the rest hold text or children or two values.
List ListKind(int kind, const char* text) {
    List list;
    // The word differs per kind, for example 0x0400000000000003 for kind 3, so a test can tell
    // whether a target kept its own or took the source's.
    list.m_cascade = CascadeOf(kind);
    switch (kind) {
    case 0: break;
    case 1: list.m_values.push_back(Value::Number(3.5)); break;
    case 2: list.m_values.push_back(Value::Keyword(7, "none")); break;
    case 3: list.m_values.push_back(Value(CCssEngine::kCssString, text)); break;
    case 4: {
        Value function = Value::Function(1);
        function.m_children = std::make_unique<List>(ListOf({Value(CCssEngine::kCssString, text), Value::Number(7)}));
        list.m_values.push_back(std::move(function));
        break;
    }
    // Takes only the values out of the temporary list. Assigning the whole list would overwrite
    // the cascade word set above.
    default: list.m_values = ListOf({Value::Dimension(2, 44), Value::Keyword(0, text)}).m_values; break;
    }
    return list;
}
// Must match the switch in ListKind, kinds 0 to 5. A larger number would only repeat the default
// kind, and a new case needs this raised to be tested.
constexpr int kListKinds = 6;

// Kind, unit, payload, text and children, the children deep.
void ExpectSameValues(const List& got, const List& want, const std::string& row) {
    // The loop indexes both lists by the wanted size, so a shorter result has to stop here. The
    // assertion leaves only this function; the caller goes on.
    ASSERT_EQ(got.size(), want.size()) << row;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].m_type, want[i].m_type) << row << " value " << i;
        EXPECT_EQ(got[i].m_unit, want[i].m_unit) << row << " value " << i;
        EXPECT_EQ(got[i].m_payload, want[i].m_payload) << row << " value " << i;
        // Pointers are compared, not characters: the values must share one pool entry, which also
        // holds for two values without text.
        EXPECT_EQ(got[i].m_text.GetPointer(), want[i].m_text.GetPointer()) << row << " value " << i;
        // Compares whether each side has children at all, so that neither pointer is null when the
        // recursion below follows them.
        ASSERT_EQ(!got[i].m_children, !want[i].m_children) << row << " value " << i;
        if (want[i].m_children)
            ExpectSameValues(*got[i].m_children, *want[i].m_children, row + " children");
    }
}

// Runs all 36 pairs of source and target kinds, each once as a copy and once as a move, then each
// kind onto itself. Every pair must end with the source's values whatever the target held, so a
// shortcut for simple values can't leave old text or children behind.
TEST(CssValueCopyTest, ListCopiesAndMovesEndAsTheSourceWhateverTheTargetHeld) {
    const char* text = "css-value-list-copy-test";
    // Held throughout, so that the entry is there to count before any list.
    const CCssPooledString held(text);
    // Includes the one reference of the held handle, so the entry outlives every list made below.
    const std::int32_t before = RefCount(text);
    // Kind 2 stands for a keyword without text. If "none" kept its own text, the pairs would no
    // longer cover that case.
    ASSERT_TRUE(ListKind(2, text)[0].m_text.IsEmptyHandle());
    for (int from = 0; from < kListKinds; ++from) {
        for (int to = 0; to < kListKinds; ++to) {
            const std::string row = std::to_string(from) + " onto " + std::to_string(to);
            {
                const List source = ListKind(from, text);
                // A separate copy taken beforehand: the move empties its source, and the copy has
                // to be checked for leaving its source alone.
                const List want(source);
                List target = ListKind(to, text);
                target.CopyValues(source);
                ExpectSameValues(target, want, "copy " + row);
                ExpectSameValues(source, want, "copy's source " + row);
                // Only values travel. The target keeps its own cascade word, here and after a
                // move.
                EXPECT_EQ(target.m_cascade, CascadeOf(to)) << "copy " + row;
                // Deep: the copy's children are its own.
                for (std::size_t i = 0; i < target.size(); ++i)
                    EXPECT_TRUE(!target[i].m_children || target[i].m_children != source[i].m_children) << "copy " + row;
            }
            // Both lists and the reference copy are destroyed by now, so a higher count means a
            // leaked reference and a lower one a reference released twice.
            EXPECT_EQ(RefCount(text), before) << "copy " + row;
            {
                List source = ListKind(from, text);
                const List want(source);
                List target = ListKind(to, text);
                target.TakeValues(source);
                ExpectSameValues(target, want, "move " + row);
                EXPECT_TRUE(source.empty()) << "move " + row;
                EXPECT_EQ(target.m_cascade, CascadeOf(to)) << "move " + row;
            }
            EXPECT_EQ(RefCount(text), before) << "move " + row;
        }
        {
            List self = ListKind(from, text);
            const List want(self);
            // Clearing the target before reading the source would lose everything here, and a
            // plain move would leave the list empty.
            self.CopyValues(self);
            ExpectSameValues(self, want, "copy onto itself " + std::to_string(from));
            self.TakeValues(self);
            ExpectSameValues(self, want, "move onto itself " + std::to_string(from));
        }
        EXPECT_EQ(RefCount(text), before) << "onto itself " << from;
    }
}

// ---- Origin ---------------------------------------------------------------------------------

class CssOriginTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_site = m_builder.AddSite("http://h:8080/");
        m_start = m_builder.AddStartPage(m_site);
    }
    // Adds the sheet as a page under the start page, so that an origin can be read from its URL.
    CPage* Sheet(const char* url) { return m_builder.AddPage(m_start, url); }

    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

// The top byte of the cascade word picks the answer: 0x01 and 0x08 are browser settings, 0x02 and
// 0x07 the user stylesheet, 0x03 HTML attributes. The low bits don't matter, as the rows ending in
// 5 and FF show. 0x04 without a source gives an empty text, like the unknown 0x0A and 0xFF.
TEST_F(CssOriginTest, OriginNamesTheSettingOrTheStyleSheet) {
    const struct {
        std::uint64_t cascade;
        const char* text;
    } cases[] = {
        {0x0000000000000005ULL, "initial value"}, {0x0100000000000000ULL, "browser settings"},
        {0x0800000000000000ULL, "browser settings"}, {0x0200000000000000ULL, "user stylesheet"},
        {0x0700000000000000ULL, "user stylesheet"}, {0x03000000000000FFULL, "HTML attributes"},
        {0x0A00000000000000ULL, ""}, {0xFF00000000000000ULL, ""}, {0x0400000000000000ULL, ""},
    };
    for (const auto& c : cases) {
        List list;
        list.m_cascade = c.cascade;
        EXPECT_EQ(CCssEngine::DescribeValueOrigin(list), c.text) << std::hex << c.cascade;
    }
    List list;
    list.m_cascade = 0x0400000000000000ULL;
    // With a source set, 0x04 and 0x09 name the style sheet by the last part of its path.
    list.m_source = Sheet("http://h:8080/css/site.css");
    EXPECT_EQ(CCssEngine::DescribeValueOrigin(list), "site.css");
    list.m_cascade = 0x0900000000000000ULL;
    EXPECT_EQ(CCssEngine::DescribeValueOrigin(list), "site.css");
    // A URL that ends in a slash has no file name, so the host stands in, with its port if the URL
    // has one.
    list.m_source = Sheet("http://h:8080/css/");
    EXPECT_EQ(CCssEngine::DescribeValueOrigin(list), "h:8080");
    list.m_source = Sheet("http://h/css/");
    EXPECT_EQ(CCssEngine::DescribeValueOrigin(list), "h");
}

// ---- Shadow colour --------------------------------------------------------------------------

CCssEngine::CssPropertyValue Property(std::int32_t id, List computed) {
    CCssEngine::CssPropertyValue value(id);
    value.m_computed = std::move(computed);
    return value;
}

// Results hold alpha in the top byte, then blue, green and red: 1, 2, 3 with alpha 0 gives
// 0x00030201. The blurred black box shadow on white comes out as 0x80 per channel, about half way
// between 0 and 255, while the red text shadow with the same lengths stays pure. Without a visible
// offset, or over a transparent background, the result is 0.
TEST(CssShadowTest, ShadowColourFollowsOffsetsBlurAndBackground) {
    const Value red = Value::Color(10, 255, 0, 0, 255);
    const Value black = Value::Color(9, 0, 0, 0, 255);
    const Value white = Value::Color(10, 255, 255, 255, 255);
    const Value px2 = Value::Dimension(2, 44), px4 = Value::Dimension(4, 44), px0 = Value::Dimension(0, 44);
    // Serves as the fallback: a shadow list without a colour of its own gives this red.
    const auto color = Property(35, ListOf({red}));
    const auto background = Property(8, ListOf({white}));
    const auto transparentBack = Property(8, ListOf({Value::Keyword(13, "transparent")}));
    const struct {
        const char* name;
        std::int32_t id;
        List shadow;
        // Points at one of the two locals above, which outlive the table.
        const CCssEngine::CssPropertyValue* back;
        std::uint32_t result;
    } cases[] = {
        {"box shadow over white", 33, ListOf({px2, px2, px4, black}), &background, 0xFF808080u},
        {"text shadow takes the text colour", 76, ListOf({px2, px2, px4}), &background, 0xFF0000FFu},
        {"offsets without blur", 76, ListOf({px2, px0}), &background, 0xFF0000FFu},
        {"offsets 0, no blur", 76, ListOf({px0, px0}), &background, 0},
        {"only a colour", 76, ListOf({black}), &background, 0},
        {"none", 76, ListOf({Value::Keyword(7, "none")}), &background, 0},
        {"transparent background", 76, ListOf({px2, px2, px4}), &transparentBack, 0},
        {"colour of alpha 0", 33, ListOf({px2, px2, px4, Value::Color(9, 1, 2, 3, 0)}), &background, 0x00030201u},
        {"last colour wins", 76, ListOf({black, px2, px2, Value::Color(9, 0, 0, 9, 255)}), &background, 0xFF090000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCssEngine::GetTextShadowColor(Property(c.id, c.shadow), color, *c.back), c.result) << c.name;
}

}  // namespace
