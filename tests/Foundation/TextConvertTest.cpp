/*
 * Checks the conversions between UTF-8 and wide text, the UTF-8 validity and cleaning functions
 * and the iconv wrapper beneath them. Small helpers build inputs byte by byte or code point by
 * code point, including ill-formed ones, and an encoder written here supplies expected bytes that
 * do not come from the code under test. Two policies recur: functions that clean also remove the
 * last two code points of each plane, while plain conversion keeps them. Some tests list cases by
 * hand, and others sweep the whole code space or every lead byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/TextConvert.h"

namespace {

// Appending byte by byte keeps zero bytes, at which a plain literal would end.
UtfString Bytes(std::initializer_list<unsigned> bytes) {
    UtfString s;
    for (unsigned b : bytes)
        s.push_back(static_cast<unsigned char>(b));
    return s;
}

// Takes raw numbers because a literal may not name surrogates or values above U+10FFFF. Each value
// goes into a single wchar_t, so the tests rely on a 32-bit wchar_t.
WideString Chars(std::initializer_list<std::uint32_t> chars) {
    WideString s;
    for (std::uint32_t c : chars)
        s.push_back(static_cast<wchar_t>(c));
    return s;
}

std::string Hex(const UtfString& s) {
    std::string out;
    // Two digits, a space and the terminating zero fill the four places exactly.
    char buffer[4];
    for (unsigned char b : s) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

// UTF-8 by the bit layout of the Unicode Standard, for any value below 2^21, so that
// surrogates and values above U+10FFFF get their (ill-formed) encodings too.
UtfString Encode(std::uint32_t c) {
    if (c < 0x80)
        return Bytes({c});
    if (c < 0x800)
        return Bytes({0xC0 | (c >> 6), 0x80 | (c & 0x3F)});
    // For example 0x20AC: the top bits 2 give E2, the middle six bits 2 give 82, and the low six
    // bits 2C give AC.
    if (c < 0x10000)
        return Bytes({0xE0 | (c >> 12), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)});
    return Bytes({0xF0 | (c >> 18), 0x80 | ((c >> 12) & 0x3F), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)});
}

// An encoding of c that is longer than needed, in `length` bytes.
UtfString EncodeOverlong(std::uint32_t c, int length) {
    // Fills the trailing bytes from the back, six bits each, and puts what is left into the lead
    // byte: 0x2F in two bytes becomes C0 AF, in three E0 80 AF. The value must need fewer bytes
    // than `length`, or the result is not overlong.
    UtfString s(static_cast<std::size_t>(length), 0);
    for (int i = length - 1; i > 0; --i, c >>= 6)
        s[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    const unsigned lead = length == 2 ? 0xC0 : length == 3 ? 0xE0 : 0xF0;
    s[0] = static_cast<unsigned char>(lead | c);
    return s;
}

bool IsScalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// The mask ignores the lowest bit and the plane number, so 0x1FFFE and 0x1FFFF both match. U+FDD0
// and its neighbours do not, and cleaning leaves them in.
bool IsPlaneEndNoncharacter(std::uint32_t c) { return (c & 0xFFFE) == 0xFFFE; }

// Goes through c_str(), so bytes after the first zero are not looked at.
bool Valid(const UtfString& s) { return IsValidUtf8(s.c_str()); }
UtfString Cleaned(UtfString s) {
    MakeValidUtf8(s);
    return s;
}

// ---- Converters -------------------------------------------------------------------

TEST(TextConvertTest, UtfToWideDecodesAndDropsWhatIsIllFormed) {
    // Only bytes that cannot belong to a character are dropped: in C3 28 the lead goes and the "("
    // stays. A zero inside the text is converted like any other character, since these functions
    // go by size.
    struct Case {
        UtfString input;
        WideString expected;
    } cases[] = {
        {Bytes({}), L""},
        {Bytes({0x61, 0xC3, 0xA9}), Chars({0x61, 0xE9})},
        {Bytes({0x61, 0x62, 0xFF, 0x63}), L"abc"},
        {Bytes({0xFF}), L""},
        {Bytes({0x61, 0xE2, 0x82}), L"a"},                               // cut off at the end
        {Bytes({0x61, 0xED, 0xA0, 0x80, 0x62}), L"ab"},                  // encoded surrogate
        {Bytes({0x61, 0xF4, 0x90, 0x80, 0x80, 0x62}), L"ab"},            // above U+10FFFF
        {Bytes({0x61, 0xC0, 0xAF, 0x62, 0xE0, 0x80, 0xAF, 0x63}), L"abc"},  // overlong
        {Bytes({0x41, 0xC3, 0x28, 0x42, 0x43, 0x44}), L"A(BCD"},
        {Bytes({0x61, 0xEF, 0xBF, 0xBE, 0x62, 0x63}), Chars({0x61, 0xFFFE, 0x62, 0x63})},  // not cleaned
        {Bytes({0xF0, 0x9F, 0x98, 0x80, 0x00, 0x61}), Chars({0x1F600, 0, 0x61})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UtfToWide(c.input), c.expected) << Hex(c.input);
        EXPECT_EQ(MakeWideFromUtf(c.input), c.expected) << Hex(c.input);
        EXPECT_EQ(UtfBytesToWide(c.input.data(), c.input.size()), c.expected) << Hex(c.input);
        EXPECT_EQ(Utf8ToWide(UtfAsString(c.input)), c.expected) << Hex(c.input);
    }
}

TEST(TextConvertTest, WideToUtfEncodesAndDropsWhatIsNotACharacter) {
    // The two result columns differ only for U+FFFE, which cleaning removes from the UtfString
    // while the std::string keeps it as EF BF BE.
    struct Case {
        WideString input;
        UtfString utf;          // WideToUtf: cleaned
        std::string narrow;     // WideToUtf8: as iconv gives it
    } cases[] = {
        {L"", Bytes({}), ""},
        {Chars({0x61, 0xD800, 0x62}), Bytes({0x61, 0x62}), "ab"},
        {Chars({0x61, 0xFFFE, 0x62}), Bytes({0x61, 0x62}), "a\xEF\xBF\xBE" "b"},
        {Chars({0x61, 0x110000, 0x62}), Bytes({0x61, 0x62}), "ab"},
        {Chars({0x61, 0x7FFFFFFF, 0xFFFFFFFF, 0x62}), Bytes({0x61, 0x62}), "ab"},
        {Chars({0xE9, 0x20AC, 0x1F600}), Bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToUtf(c.input), c.utf) << Hex(c.utf);
        EXPECT_EQ(MakeUtfFromWide(c.input), c.utf) << Hex(c.utf);
        EXPECT_EQ(WBytesToUtf(c.input.data(), c.input.size()), c.utf) << Hex(c.utf);
        EXPECT_EQ(WideToUtf8(c.input), c.narrow) << Hex(c.utf);
    }
}

// The short-text shortcuts must be invisible: for every ASCII character (zero included)
// a text just inside the shortcut's bound converts like one just outside it.
TEST(TextConvertTest, ShortAsciiTextsConvertLikeLongOnes) {
    for (unsigned c = 0; c < 0x80; ++c) {
        const wchar_t wc = static_cast<wchar_t>(c);
        const UtfString u23 = WideToUtf(WideString(23, wc));
        const UtfString u24 = WideToUtf(WideString(24, wc));
        ASSERT_EQ(u23.size(), 23u) << c;
        // Adding the one missing character to the shorter result must give the longer one, so a
        // difference between the two paths shows up here.
        EXPECT_EQ(u23 + static_cast<unsigned char>(c), u24) << c;

        const unsigned char uc = static_cast<unsigned char>(c);
        const WideString w5 = UtfToWide(UtfString(5, uc));
        const WideString w6 = UtfToWide(UtfString(6, uc));
        ASSERT_EQ(w5.size(), 5u) << c;
        EXPECT_EQ(w5 + wc, w6) << c;
    }
    // The shortcut gives way at the first character it cannot narrow.
    EXPECT_EQ(WideToUtf(Chars({0x61, 0x62, 0xE9})), Bytes({0x61, 0x62, 0xC3, 0xA9}));
    EXPECT_EQ(UtfToWide(Bytes({0x61, 0x62, 0xC3, 0xA9})), Chars({0x61, 0x62, 0xE9}));
}

// Every scalar value survives a round trip in one text; everything else in between is
// dropped without disturbing its neighbours.
TEST(TextConvertTest, WholeCodeSpaceRoundTripsWithJunkInterleaved) {
    WideString wide;
    std::string narrowExpected;
    UtfString utfExpected;
    WideString wideBack;
    for (std::uint32_t c = 1; c <= 0x10FFFF; ++c) {
        // Pushed before the scalar test, so the surrogates are in the input too, although no
        // expected text includes them.
        wide.push_back(static_cast<wchar_t>(c));
        // Happens 271 times over the range and sets five invalid values in a row between good
        // neighbours.
        if (c % 4099 == 0) {
            for (std::uint32_t junk : {0xD800u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0x80000000u})
                wide.push_back(static_cast<wchar_t>(junk));
        }
        if (!IsScalar(c))
            continue;
        const UtfString e = Encode(c);
        narrowExpected += UtfAsString(e);
        wideBack.push_back(static_cast<wchar_t>(c));
        // The cleaned expectation leaves out the plane-end noncharacters; the other two keep them.
        if (!IsPlaneEndNoncharacter(c))
            utfExpected += e;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing texts of over a million
    // characters.
    EXPECT_TRUE(WideToUtf8(wide) == narrowExpected);
    EXPECT_TRUE(WideToUtf(wide) == utfExpected);
    EXPECT_TRUE(Utf8ToWide(narrowExpected) == wideBack);
    EXPECT_TRUE(UtfToWide(MakeUtf(narrowExpected)) == wideBack);
}

// Decoding drops ill-formed UTF-8 exactly as MakeValidUtf8 does: only the lead byte of
// a broken sequence, then each stray byte, keeping whatever byte broke the sequence.
TEST(TextConvertTest, IllFormedInputIsDroppedLikeMakeValidUtf8Drops) {
    // No BE/BF, so no plane-end noncharacter can form (those MakeValidUtf8 removes
    // but decoding keeps).
    const unsigned tails[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBD, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xFF};
    int checked = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead)
        for (unsigned b1 : tails)
            for (unsigned b2 : tails)
                for (unsigned b3 : tails) {
                    // The fixed letters at both ends reveal a decoder that swallows a neighbour of
                    // the broken sequence.
                    const UtfString input = Bytes({0x61, lead, b1, b2, b3, 0x7A});
                    const WideString got = UtfToWide(input);
                    const WideString expected = UtfToWide(Cleaned(input));
                    ASSERT_EQ(got, expected) << Hex(input);
                    ++checked;
                }
    // 128 leads times 13^3 tails are 281216 inputs; the count guards against loops that silently
    // skip some.
    EXPECT_EQ(checked, 128 * 13 * 13 * 13);
}

TEST(TextConvertTest, ZeroTerminatedEntriesStopAtTheTerminator) {
    EXPECT_EQ(CharsToWide("caf\xC3\xA9"), Chars({0x63, 0x61, 0x66, 0xE9}));
    EXPECT_EQ(Utf8CharsToWide("ab\xFF" "c"), L"abc");
    EXPECT_EQ(CharsToWide(nullptr), L"");
    EXPECT_EQ(UtfCharsToWide(Bytes({0x61, 0xC3, 0xA9}).c_str()), Chars({0x61, 0xE9}));
    // This function stops at the zero inside the text, whereas Utf8ToWide on the next line goes by
    // the string's size and keeps it.
    EXPECT_EQ(UtfCStrToWide(Bytes({0x61, 0x00, 0x62})), L"a");
    EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), Chars({0x61, 0, 0x62}));
    EXPECT_EQ(WCharsToUtf(L"a\u00e9"), Bytes({0x61, 0xC3, 0xA9}));
    EXPECT_EQ(MakeUtfFromWChars(L"x"), Bytes({0x78}));
    EXPECT_EQ(WCharsToUtf8(L"\u20ac"), "\xE2\x82\xAC");
    // The String variant also ends at the first zero, even though the wide text has five
    // characters.
    EXPECT_EQ(WideToUtf8String(WideString(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(WCharsToUtf8String(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(WCharsToWide(L"w"), L"w");
    EXPECT_EQ(WideCopy(L"w"), L"w");
}

TEST(TextConvertTest, NarrowCopiesKeepEveryByte) {
    // The explicit size 6 takes in the zero and the b after it. The bytes are deliberately not
    // valid UTF-8: these functions copy without checking.
    const std::string raw("a\xFF\xC3(\0b", 6);
    EXPECT_EQ(Utf8StringToUtf(raw), MakeUtf(raw));
    EXPECT_EQ(Utf8ToUtfCopy(raw), MakeUtf(raw));
    EXPECT_EQ(CharsToUtf("x\xFF"), Bytes({0x78, 0xFF}));
    EXPECT_EQ(CharsToUtf8("x\xFF"), "x\xFF");
    EXPECT_EQ(CharsToUtf(nullptr), Bytes({}));
}

TEST(TextConvertTest, CodePointToUtf) {
    // Code point 0 gives a text of one zero byte, not an empty text; empty is the answer for
    // values that have no encoding.
    EXPECT_EQ(CodePointToUtf(0), Bytes({0x00}));
    EXPECT_EQ(CodePointToUtf(0x7F), Bytes({0x7F}));
    EXPECT_EQ(CodePointToUtf(0x20AC), Bytes({0xE2, 0x82, 0xAC}));
    EXPECT_EQ(CodePointToUtf(0x10FFFD), Bytes({0xF4, 0x8F, 0xBF, 0xBD}));
    EXPECT_EQ(CodePointToUtf(0xD800), Bytes({}));
    EXPECT_EQ(CodePointToUtf(0x110000), Bytes({}));
    EXPECT_EQ(CodePointToUtf(0xFFFFFFFF), Bytes({}));
}

// ---- UTF-8 utilities ---------------------------------------------------------------------

// Table 3-7 of the Unicode Standard, built here from the encoding's bit layout.
TEST(TextConvertTest, ValidityMatchesTheUnicodeStandard) {
    // Starts at 1 because a zero byte would end the text for Valid, and runs on to the largest
    // value four bytes can carry.
    for (std::uint32_t c = 1; c <= 0x1FFFFF; ++c) {
        const UtfString e = Encode(c);
        const bool keep = IsScalar(c) && !IsPlaneEndNoncharacter(c);
        ASSERT_EQ(Valid(e), keep) << std::hex << c;
        ASSERT_EQ(Cleaned(e), keep ? e : Bytes({})) << std::hex << c;
    }
    for (std::uint32_t c = 0; c < 0x10000; ++c)
        for (int length = 2; length <= 4; ++length) {
            // The first value that really needs this length; each one below it is overlong here,
            // including 0 as C0 80.
            const std::uint32_t limit = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            if (c >= limit)
                continue;
            const UtfString e = EncodeOverlong(c, length);
            ASSERT_FALSE(Valid(e)) << Hex(e);
            ASSERT_EQ(Cleaned(e), Bytes({})) << Hex(e);
        }
    // These bytes can never begin a character, so the 80 bytes behind them are strays as well and
    // nothing is left.
    for (unsigned lead : {0xC0u, 0xC1u, 0xF5u, 0xF6u, 0xF7u, 0xF8u, 0xFBu, 0xFCu, 0xFDu, 0xFEu, 0xFFu}) {
        for (unsigned next : {0x80u, 0x9Fu, 0xA0u, 0xBFu}) {
            const UtfString e = Bytes({lead, next, 0x80, 0x80});
            EXPECT_FALSE(Valid(e)) << Hex(e);
            EXPECT_EQ(Cleaned(e), Bytes({})) << Hex(e);
        }
        EXPECT_EQ(Cleaned(Bytes({0x61, lead, 0x62})), Bytes({0x61, 0x62}));
    }
    EXPECT_TRUE(IsValidUtf8(""));
    // A bare nullptr would not say which pointer type is meant, hence the cast; null counts as
    // valid.
    EXPECT_TRUE(IsValidUtf8(static_cast<const char*>(nullptr)));
}

TEST(TextConvertTest, MakeValidUtf8Cases) {
    // A zero byte ends the part that is examined. If something before it has to be removed, the
    // result is also cut there, so 41 FF 00 42 becomes 41; if not, the text stays whole, and 41 00
    // FF is unchanged.
    struct Case {
        UtfString input;
        UtfString expected;
    } cases[] = {
        {Bytes({0x41, 0xC3, 0x28}), Bytes({0x41, 0x28})},
        {Bytes({0xED, 0xA0, 0x80}), Bytes({})},
        {Bytes({0xF4, 0x90, 0x80, 0x80}), Bytes({})},
        {Bytes({0xEF, 0xB7, 0x90}), Bytes({0xEF, 0xB7, 0x90})},  // U+FDD0 stays
        {Bytes({0x41, 0xFF, 0x00, 0x42}), Bytes({0x41})},
        {Bytes({0x41, 0x00, 0xFF}), Bytes({0x41, 0x00, 0xFF})},
        {Bytes({0x61, 0xEF, 0xBF, 0xBF, 0x62}), Bytes({0x61, 0x62})},
        {Bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC}), Bytes({0xE2, 0x82, 0xAC})},
        {Bytes({0xF0, 0x9F, 0xBF, 0xBE}), Bytes({})},  // U+1FFFE
        {Bytes({0xF3, 0xBF, 0xBF, 0xBF}), Bytes({})},  // U+FFFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cleaned(c.input), c.expected) << Hex(c.input);
        EXPECT_EQ(Valid(c.expected), true) << Hex(c.input);
    }
    // The 34 plane-end noncharacters, every one of them.
    int removed = 0;
    for (std::uint32_t plane = 0; plane <= 0x10; ++plane)
        for (std::uint32_t low : {0xFFFEu, 0xFFFFu}) {
            const UtfString e = Encode((plane << 16) | low);
            // Counts a code point only if it is both reported as invalid and removed entirely; 17
            // planes with two each make 34.
            removed += !Valid(e) && Cleaned(e).empty();
        }
    EXPECT_EQ(removed, 34);
}

TEST(TextConvertTest, Utf8SequenceLength) {
    // Goes by the lead byte alone, so ED gives 3 although some bytes after it would be ill-formed.
    // Continuation bytes and impossible leads give 1, which lets a scan step past them one at a
    // time.
    const struct {
        unsigned lead;
        int length;
    } cases[] = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 1}, {0xC1, 1},
                 {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xED, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4},
                 {0xF5, 1}, {0xFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Utf8SequenceLength(static_cast<unsigned char>(c.lead)), c.length) << std::hex << c.lead;
}

TEST(TextConvertTest, AsciiTestAndStripping) {
    EXPECT_TRUE(IsAscii(""));
    EXPECT_TRUE(IsAscii("abc\x7F"));
    EXPECT_FALSE(IsAscii("ab\x80"));
    // The FF lies behind the zero and is not seen.
    EXPECT_TRUE(IsAscii(std::string("a\0\xFF", 3).c_str()));

    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"caf\xC3\xA9", "caf"},
        {"cafe", "cafe"},
        {std::string("\xC3" "a\0b", 4), "a"},           // stripped up to the zero byte
        {std::string("ab\0\xFF", 4), std::string("ab\0\xFF", 4)},  // ASCII before it: untouched
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.input;
        StripNonAscii(s);
        EXPECT_EQ(s, c.expected);
    }
}

TEST(TextConvertTest, CompareNoCase) {
    // Results are exactly -1, 0 or 1, and bytes compare as unsigned, so 0x80 comes after "Z".
    // Letters fold to lower case: "[" (5B) is below "a" (61) but would be above "A" (41). "@" and
    // "`" differ by 0x20 just as a letter pair does, yet are not equal.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"Zeta", "alpha", 1}, {"a", "A", 0},     {"ab", "abc", -1}, {"abc", "ab", 1},
        {"ABC", "abc", 0},    {"", "", 0},       {"", "a", -1},     {"\xC3\xA9", "z", 1},
        {"Z", "\x80", -1},    {"[", "a", -1},    {"_", "A", -1},    {"@", "`", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareNoCase(MakeUtf(c.a), MakeUtf(c.b)), c.expected) << c.a << " / " << c.b;
}

// ---- Descriptors ---------------------------------------------------------------------

TEST(TextConvertTest, PassesReportNothingOnAClosedDescriptorAndOwnTheirs) {
    // The target encoding comes first and the source second; an unknown name leaves the object
    // closed.
    CIconv bad("NO-SUCH-ENCODING", kIconvUtf8Name);
    EXPECT_FALSE(bad.IsOpen());
    CIconv cd(kIconvWideName, kIconvUtf8Name);
    ASSERT_TRUE(cd.IsOpen());
    // The move hands over the descriptor and leaves the source closed, so just one object has it
    // to close.
    CIconv moved(std::move(cd));
    EXPECT_FALSE(cd.IsOpen());
    ASSERT_TRUE(moved.IsOpen());
    const char text[] = "a\xFF\xC3\xA9";
    // The size is 4 so that the literal's terminating zero is not converted.
    EXPECT_EQ(IconvUtf8ToWide(moved.Get(), text, 4), Chars({0x61, 0xE9}));
    CIconv toUtf(kIconvUtf8Name, kIconvWideName);
    // The array has no terminator; the calls take its size in bytes, followed by the size of one
    // character. The same input loses U+FFFF in the first call and keeps it in the second.
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0xFFFF), L'b'};
    EXPECT_EQ(IconvToUtf8(toUtf.Get(), wide, sizeof wide, sizeof(wchar_t)), Bytes({0x61, 0x62}));
    EXPECT_EQ(IconvToUtf8String(toUtf.Get(), wide, sizeof wide, sizeof(wchar_t)), "a\xEF\xBF\xBF" "b");
}

// Conversions run on many threads at once without disturbing one another.
TEST(TextConvertTest, ConcurrentConversionsAgree) {
    std::vector<std::thread> threads;
    // Given its full size before the threads start; each thread changes only its own element, and
    // the main thread reads them after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            WideString wide;
            for (int i = 0; i < 200; ++i)
                wide.push_back(static_cast<wchar_t>(0x400 + t * 37 + i));
            const UtfString utf = WideToUtf(wide);
            for (int round = 0; round < 500; ++round) {
                if (UtfToWide(utf) != wide || WideToUtf(wide) != utf)
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

}  // namespace
