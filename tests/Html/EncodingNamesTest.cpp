// The encoding-name tables, the table lookup and the encoding-name tests the
// response headers rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Html/EncodingNames.h"
#include "Html/HtmlStrings.h"
#include "Html/HtmlValidator.h"

namespace {

// The tables carry no length, so counting runs to the closing null pointer. A table without one
// would be read past its end.
int Count(const char* const* table) {
    int n = 0;
    while (table[n]) ++n;
    return n;
}

// Neighbours must rise strictly, so an equal pair fails as well and the check also rules out
// duplicates. It starts at entry 1, so the table needs at least one name before its null.
bool InByteOrder(const char* const* table) {
    for (int i = 1; table[i]; ++i) {
        if (std::strcmp(table[i - 1], table[i]) >= 0) return false;
    }
    return true;
}

TEST(EncodingNames, TablesAreCompleteAndOrdered) {
    EXPECT_EQ(Count(g_preferredEncodingNames), kPreferredEncodingCount);
    EXPECT_EQ(Count(g_encodingLabels), kEncodingLabelCount);
    EXPECT_EQ(Count(g_encodingLabelNames), kEncodingLabelCount);
    EXPECT_TRUE(InByteOrder(g_preferredEncodingNames));
    EXPECT_TRUE(InByteOrder(g_encodingLabels));
    // Every name a label stands for is a preferred name, and every preferred
    // name but "replacement" is its own label.
    std::set<std::string> named;
    // The two label tables run in parallel: entry i of g_encodingLabelNames is the encoding that
    // label i stands for. Adding a label means adding to both at the same index.
    for (int i = 0; i < kEncodingLabelCount; ++i) {
        EXPECT_GE(FindStringIndex(g_preferredEncodingNames, g_encodingLabelNames[i]), 0) << g_encodingLabelNames[i];
        named.insert(g_encodingLabelNames[i]);
    }
    // Each collected name was found among the preferred ones, so equal counts mean that no
    // preferred name is left without a label.
    EXPECT_EQ(named.size(), static_cast<std::size_t>(kPreferredEncodingCount));
    EXPECT_EQ(FindStringIndex(g_encodingLabels, "replacement"), -1);
    for (int i = 0; i < kPreferredEncodingCount; ++i) {
        if (std::strcmp(g_preferredEncodingNames[i], "replacement") == 0) continue;
        const int label = FindStringIndex(g_encodingLabels, g_preferredEncodingNames[i]);
        // The index is used on the next line, so a miss has to end the test here instead of
        // reading entry -1.
        ASSERT_GE(label, 0) << g_preferredEncodingNames[i];
        EXPECT_STREQ(g_encodingLabelNames[label], g_preferredEncodingNames[i]);
    }
}

// The index found in the label table is carried over to the names table, the way the two are meant
// to be used. Several labels may share one name, as latin1, iso-8859-1 and us-ascii do.
TEST(EncodingNames, LabelsNameTheirEncoding) {
    struct Case {
        const char* label;
        const char* name;
    } cases[] = {
        {"latin1", "windows-1252"},  {"iso-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"},
        {"latin2", "iso-8859-2"},    {"utf8", "utf-8"},              {"utf-16", "utf-16le"},
        {"iso-2022-cn", "replacement"}, {"x-mac-ukrainian", "x-mac-cyrillic"}, {"866", "ibm866"},
        {"windows-949", "euc-kr"},   {"iso-8859-11", "windows-874"}, {"hz-gb-2312", "hz-gb-2312"},
    };
    for (const Case& c : cases) {
        const int index = FindStringIndex(g_encodingLabels, c.label);
        ASSERT_GE(index, 0) << c.label;
        EXPECT_STREQ(g_encodingLabelNames[index], c.name) << c.label;
    }
}

// The small table holds "a" twice and an empty string in the middle. The first "a" wins with index
// 0, and the empty string is an ordinary entry at index 1: the null pointer alone ends the search.
TEST(EncodingNames, FindStringIndexIsExact) {
    static const char* const table[] = {"a", "", "bc", "a", nullptr};
    static const char* const empty[] = {nullptr};
    EXPECT_EQ(FindStringIndex(table, "a"), 0);
    EXPECT_EQ(FindStringIndex(table, ""), 1);
    EXPECT_EQ(FindStringIndex(table, "bc"), 2);
    EXPECT_EQ(FindStringIndex(table, "BC"), -1);
    EXPECT_EQ(FindStringIndex(table, "b"), -1);
    EXPECT_EQ(FindStringIndex(table, "bcd"), -1);
    EXPECT_EQ(FindStringIndex(empty, ""), -1);
    // The label utf-8 is in the table, so this miss comes from case alone. The lookup folds
    // nothing, and a caller with mixed-case input has to lower it first.
    EXPECT_EQ(FindStringIndex(g_encodingLabels, "UTF-8"), -1);
    EXPECT_EQ(FindStringIndex(table, UtfString(reinterpret_cast<const unsigned char*>("bc"))), 2);
    // A name with a zero byte inside matches no entry.
    EXPECT_EQ(FindStringIndex(table, UtfString(reinterpret_cast<const unsigned char*>("a\0x"), 3)), -1);
}

// The prefix "windows-" is enough, with nothing needed after it. It counts in all lower or all
// upper case, so "Windows-1252" fails, and it must stand at the start, so "x-windows-1" fails too.
TEST(EncodingNames, WindowsEncodingNames) {
    struct Case {
        const char* name;
        bool windows;
    } cases[] = {
        {"windows-1252", true}, {"WINDOWS-1250", true}, {"windows-", true},  {"window-1", false},  {"Windows-1252", false},
        {"windows1252", false}, {"", false},             {"x-windows-1", false}, {"windows-8", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CHtmlValidator::IsWindowsEncoding(c.name), c.windows) << c.name;
        EXPECT_EQ(CHtmlValidator::IsWindowsEncoding(UtfString(reinterpret_cast<const unsigned char*>(c.name))),
                  c.windows)
            << c.name;
    }
    // Null is a permitted argument here and simply is no Windows encoding.
    EXPECT_FALSE(CHtmlValidator::IsWindowsEncoding(static_cast<const char*>(nullptr)));
}

TEST(EncodingNames, KnownEncodingsAreThoseTheConverterOpens) {
    EXPECT_TRUE(CHtmlValidator::IsKnownEncoding("utf-8"));
    EXPECT_TRUE(CHtmlValidator::IsKnownEncoding("iso-8859-2"));
    EXPECT_TRUE(CHtmlValidator::IsKnownEncoding("windows-1252"));
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding("x-foo"));
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding(""));
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding("unicode"));
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(CHtmlValidator::IsKnownEncoding(UtfString(reinterpret_cast<const unsigned char*>("utf-8"))));
    // All 7 bytes count. Reading up to the zero byte would see the known name utf-8 and accept the
    // value.
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding(UtfString(reinterpret_cast<const unsigned char*>("utf-8\0x"), 7)));
}

}  // namespace
