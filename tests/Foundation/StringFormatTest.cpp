/*
 * Checks text formatting, replace-all, caseless search and a few small helpers against written-out
 * results. Where many inputs share one rule, a table drives the checks, and the replace-all table
 * runs through the wide, narrow and UtfString functions alike, its ASCII texts being narrowed on
 * the way. The stack guard is measured instead: a recursive helper runs on a thread of a chosen
 * stack size and reports the depth at which the guard refused.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

#include "Foundation/HostCommon.h"
#include "Foundation/StringFormat.h"
#include "TestHost.h"

namespace {

// Cuts each character to one byte, so it is right for ASCII only; the replace-all table has to
// stay ASCII for its narrow runs to mean the same as its wide ones.
std::string ToNativeAscii(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// ---- Formatting ----------------------------------------------------------------------

TEST(FormatStringTest, NarrowTextsAndWideTextsMeetAsUtf8) {
    EXPECT_EQ(FormatString("%hs=%d", "a", 5), "a=5");
    EXPECT_EQ(FormatString("%s|%ls", "caf\xC3\xA9", L"\u20ac\U0001F600"), "caf\xC3\xA9|\xE2\x82\xAC\xF0\x9F\x98\x80");
    // 2.25 is exact in binary, so rounding to one decimal is a tie; it goes to the even digit and
    // gives 2.2, not 2.3.
    EXPECT_EQ(FormatUtfString("%hs %.1f", "x", 2.25), MakeUtf("x 2.2"));
    EXPECT_EQ(FormatString("100%%hs"), "100%s");  // the rewrite reaches a literal "%%hs" too
    EXPECT_EQ(FormatString(""), "");
    EXPECT_EQ(FormatWideString(L"%hs", "caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(FormatWideString(L"%hs/%ls/%d", "\xE2\x82\xAC", L"\u00e9", 7), L"\u20ac/\u00e9/7");
}

TEST(FormatStringTest, WideFormattingDropsBytesThatAreNotUtf8) {
    // The literal is split because \xFF would otherwise take the b as one more hex digit.
    EXPECT_EQ(FormatWideString(L"[%hs]", "a\xFF" "b"), L"[ab]");
    EXPECT_EQ(FormatWideString(L"%ls %hs %d", L"\u00e9", "x\xC3(y", 42), L"\u00e9 x(y 42");
}

TEST(FormatStringTest, TextsOfEveryLengthComeBackWhole) {
    for (std::size_t length : {509u, 510u, 511u, 512u, 1023u, 1024u, 1025u, 600000u}) {
        std::string narrow(length, 'n');
        std::wstring wide(length, L'w');
        EXPECT_EQ(FormatString("%s", narrow.c_str()), narrow) << length;
        EXPECT_EQ(FormatString("%ls", wide.c_str()).size(), length) << length;
        EXPECT_EQ(FormatWideString(L"%ls", wide.c_str()), wide) << length;
        EXPECT_EQ(FormatWideString(L"%hs", narrow.c_str()).size(), length) << length;
    }
    std::string big(600000, 'z');
    // This one byte is not UTF-8 and is dropped while the two brackets are added: 600000 - 1 + 2 =
    // 600001 characters. The closing bracket shows that the text after the bad byte was still
    // converted.
    big[300000] = '\xFF';
    std::wstring decoded = FormatWideString(L"<%hs>", big.c_str());
    EXPECT_EQ(decoded.size(), 600001u);
    EXPECT_EQ(decoded.front(), L'<');
    EXPECT_EQ(decoded.back(), L'>');
}

TEST(FormatStringTest, WorksOnAFreshThreadUnderTheCLocale) {
    std::wstring wide;
    std::string narrow;
    // The worker writes both strings by reference, so they may be read only after the join.
    std::thread worker([&] {
        wide = FormatWideString(L"%hs", "\xC3\xA9t\xC3\xA9");
        narrow = FormatString("%ls", L"\u00e9t\u00e9");
    });
    worker.join();
    EXPECT_EQ(wide, L"\u00e9t\u00e9");
    EXPECT_EQ(narrow, "\xC3\xA9t\xC3\xA9");
}

// HostCommonFormatStatus takes a va_list.
std::wstring Status(int id, ...) {
    va_list args;
    va_start(args, id);
    std::wstring out = HostCommonFormatStatus(id, args);
    va_end(args);
    return out;
}

TEST(FormatStringTest, StatusTextsUseTheEngineFormatting) {
    EXPECT_EQ(Status(50058, L"/tmp/r\u00e9sultat.xml"), L"Unable to open the file /tmp/r\u00e9sultat.xml.\n");
    std::wstring longPath(2000, L'p');
    // In full the message would have 24 + 2000 + 2 = 2026 characters; a status text is cut to 511.
    EXPECT_EQ(Status(50058, longPath.c_str()).size(), 511u);
}

// ---- Replace-all family --------------------------------------------------------------

TEST(ReplaceAllTest, ReplacementsNeverOverlapAndAreNotSearchedAgain) {
    // The scan goes on behind each replacement: "aaa" with "aa" to "b" leaves a lone "a", hence
    // one match, and "a" to "aa" doubles "aa" once instead of growing without end. An empty search
    // text matches nothing and leaves the text alone.
    struct Case {
        const wchar_t* text;
        const wchar_t* search;
        const wchar_t* replacement;
        const wchar_t* result;
        unsigned count;
    } cases[] = {
        {L"aaa", L"aa", L"b", L"ba", 1},
        {L"aa", L"a", L"aa", L"aaaa", 2},
        {L"abcabc", L"bc", L"", L"aa", 2},
        {L"abc", L"x", L"y", L"abc", 0},
        {L"ab", L"abc", L"y", L"ab", 0},
        {L"", L"a", L"b", L"", 0},
        {L"abc", L"", L"y", L"abc", 0},
    };
    for (const Case& c : cases) {
        std::wstring wide = c.text;
        EXPECT_EQ(ReplaceAll(wide, c.search, c.replacement), c.count) << c.text << " / " << c.search;
        EXPECT_EQ(wide, c.result);
        // The functions change their argument in place, so each one needs a fresh copy of the
        // case's text.
        std::wstring wide2 = c.text;
        EXPECT_EQ(ReplaceAllWide(wide2, c.search, c.replacement), c.count);
        EXPECT_EQ(wide2, c.result);

        std::string narrow = ToNativeAscii(c.text);
        EXPECT_EQ(ReplaceAllUtf8(narrow, ToNativeAscii(c.search).c_str(), ToNativeAscii(c.replacement).c_str()),
                  c.count);
        EXPECT_EQ(narrow, ToNativeAscii(c.result));

        UtfString utf = MakeUtf(ToNativeAscii(c.text));
        EXPECT_EQ(StringReplaceAll(utf, ToNativeAscii(c.search).c_str(), ToNativeAscii(c.replacement).c_str()),
                  c.count);
        EXPECT_EQ(utf, MakeUtf(ToNativeAscii(c.result)));
    }
}

TEST(ReplaceAllTest, NarrowFormsAndSingleBytes) {
    UtfString text = MakeUtf("a&b&&c");
    // The replacement itself contains the search text, so a second look at inserted text would
    // raise the count above 3.
    EXPECT_EQ(ReplaceAllNarrow(text, MakeUtf("&"), MakeUtf("&amp;")), 3u);
    EXPECT_EQ(text, MakeUtf("a&amp;b&amp;&amp;c"));

    UtfString spaces = MakeUtf("no_spaces_here");
    // The text holds underscores but no spaces: a count of 0 proves that the first character given
    // is the one searched for.
    EXPECT_EQ(ReplaceChar(spaces, ' ', '_'), 0u);
    EXPECT_EQ(spaces, MakeUtf("no_spaces_here"));
    UtfString words = MakeUtf(" a b ");
    EXPECT_EQ(ReplaceChar(words, ' ', '_'), 3u);
    EXPECT_EQ(words, MakeUtf("_a_b_"));
}

// ---- Search --------------------------------------------------------------------------

TEST(FindNoCaseTest, FindsTheFirstMatchIgnoringCase) {
    const char* header = "Content-Type: text/HTML";
    EXPECT_EQ(FindNoCase(header, "text/html"), header + 14);
    EXPECT_EQ(FindNoCase(header, "CONTENT"), header);
    EXPECT_EQ(FindNoCase(header, "html; charset"), nullptr);
    EXPECT_EQ(FindNoCase("", "a"), nullptr);
    // An empty search text is found at the start of a text that has characters, but not in an
    // empty one; the wide form below keeps the same rule.
    EXPECT_EQ(FindNoCase("", ""), nullptr);
    EXPECT_EQ(FindNoCase(header, ""), header);
    EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);

    // Folding has to reach beyond ASCII here, since the small u umlaut must match the capital one
    // at index 7.
    const wchar_t* wide = L"Sch\u00f6ne GR\u00dcSSE";
    EXPECT_EQ(FindNoCaseW(wide, L"gr\u00fc"), wide + 7);
    EXPECT_EQ(FindNoCaseW(wide, L"x"), nullptr);
    EXPECT_EQ(FindNoCaseW(L"", L""), nullptr);
    EXPECT_EQ(FindNoCaseW(wide, L""), wide);
}

// ---- Small services ------------------------------------------------------------------

TEST(SmallServicesTest, ColourBrightnessClampsEachChannelAndClearsTheHighByte) {
    // Each channel is clamped by itself: 0xF0 + 51 is 291 and becomes 0xFF, while 0x10 + 51 is 67,
    // or 0x43. The extreme deltas would overflow a plain int addition or subtraction, yet must
    // still end at full white or black. Even a delta of 0 clears the high byte.
    struct Case {
        std::uint32_t colour;
        int delta;
        std::uint32_t result;
    } cases[] = {
        {0x00F0F010, 51, 0x00FFFF43},
        {0x00102030, -51, 0x00000000},
        {0xFF102030, -51, 0x00000000},
        {0xAB808080, 51, 0x00B3B3B3},
        {0x12345678, 0, 0x00345678},
        {0x00010203, 2147483647, 0x00FFFFFF},
        {0x00FDFEFF, -2147483647 - 1, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(AdjustColorBrightness(c.colour, c.delta), c.result) << std::hex << c.colour;
}

TEST(SmallServicesTest, ResourceStringsComeFromTheHost) {
    testhost::Reset();
    EXPECT_EQ(GetResourceString(50040), MakeUtf("Not Found"));
    EXPECT_EQ(GetResourceString(50044), MakeUtf("TODO"));
}

// Recurses with a 4 KiB frame until the guard refuses; answers the depth reached.
// The frame is read after the call, so the compiler cannot turn this into a loop.
#if defined(__clang__)
#define ZEN_NO_INTERPROCEDURAL __attribute__((noinline, optnone))
#else
#define ZEN_NO_INTERPROCEDURAL __attribute__((noipa))
#endif
ZEN_NO_INTERPROCEDURAL int GuardedDepth(int depth) {
    // Volatile makes the write and the later read real, so each level keeps its own 4 KiB on the
    // stack.
    volatile char frame[4096];
    frame[0] = 1;
    if (!CheckStackSpace(256)) return depth;
    int reached = GuardedDepth(depth + 1);
    // frame[0] holds 1, so the sum is just the depth from below.
    return reached + frame[0] - 1;
}

// The depth GuardedDepth reaches on a thread of the given stack size.
int DepthOnThread(std::size_t stackSize) {
    pthread_attr_t attr;
    EXPECT_EQ(pthread_attr_init(&attr), 0);
    EXPECT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
    // Static, because a lambda passed to pthread_create as a plain function pointer cannot
    // capture. All calls share this one variable, so they must not overlap; -1 stays if the thread
    // never ran.
    static int depth;
    depth = -1;
    pthread_t thread;
    EXPECT_EQ(pthread_create(
                  &thread, &attr, [](void*) -> void* {
                      depth = GuardedDepth(0);
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return depth;
}

TEST(SmallServicesTest, StackGuardStopsARecursionBeforeTheStackEnds) {
    // At most 768 KiB of 4 KiB frames fit above the 256 KiB kept free (less under
    // sanitizers, whose thread state takes stack room): the guard stopped it.
    int depth = DepthOnThread(1024 * 1024);
    // 768 KiB / 4 KiB = 192 frames is the ceiling, and real frames are a little larger than their
    // array. With 8 MiB the same sum allows up to 1984, well over the 1000 asked for.
    EXPECT_GE(depth, 0);
    EXPECT_LT(depth, 192);
    // A roomy stack lets the same recursion go deep.
    EXPECT_GT(DepthOnThread(8 * 1024 * 1024), 1000);
}

TEST(SmallServicesTest, StackGuardAnswersForTheCallingThread) {
    EXPECT_TRUE(CheckStackSpace(256));
    EXPECT_TRUE(CheckStackSpace(0));
    // The argument counts KiB: 2^30 of them make 2^40 bytes.
    EXPECT_FALSE(CheckStackSpace(1 << 30));  // a terabyte of stack
}

}  // namespace
