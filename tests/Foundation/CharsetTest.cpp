/*
 * These tests pin down how charset labels, ids and names map to each other and how bytes turn into
 * UTF-8, wide text and back. Labels resolve to a numeric id, and the id picks the decoder, so the
 * table tests come first and the conversion tests then use the same ids as plain numbers. Two
 * fixtures under ZEN_FIXTURES_DIR supply the expected label table and single-byte mappings; the
 * other cases carry literal bytes. Bytes and Text build those inputs and Hex prints them on
 * failure. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Foundation/AsciiCase.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"

namespace {

// Takes unsigned values so that a case can list 0xE9 without a cast; each is narrowed to one byte
// here. A zero is appended like any other byte, which the UTF-16 and UTF-32 cases rely on.
UtfString Bytes(std::initializer_list<unsigned> bytes) {
    UtfString s;
    for (unsigned b : bytes)
        s.push_back(static_cast<unsigned char>(b));
    return s;
}

// Listing bytes as numbers also avoids a trap of string literals, where a \x escape swallows any
// hex digit that follows it.
std::string Text(std::initializer_list<unsigned> bytes) { return UtfAsString(Bytes(bytes)); }

// The loop variable is unsigned so that 0xE9 prints as "E9 " and not as a sign-extended number.
// Two digits, a space and the terminator fill the four-byte buffer exactly.
std::string Hex(const UtfString& s) {
    std::string out;
    char buffer[4];
    for (unsigned char b : s) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

// ---- Labels and names -------------------------------------------------------------------

// The table is the Encoding Standard's labels (committed fixture, extracted from the
// standard's label map) with the engine's documented differences applied.
TEST(CharsetTest, LabelTableIsTheStandardsWithItsDeviations) {
    // Keys are the encoding names in the fixture's second column. Two names share id 1,
    // "replacement" and "x-user-defined", so an id cannot be turned back into one encoding name.
    const std::map<std::string, CharsetId> idOfEncoding = {
        {"UTF-8", 3},         {"IBM866", 28},        {"ISO-8859-2", 9},      {"ISO-8859-3", 10},
        {"ISO-8859-4", 11},   {"ISO-8859-5", 12},    {"ISO-8859-6", 13},     {"ISO-8859-7", 14},
        {"ISO-8859-8", 15},   {"ISO-8859-8-I", 29},  {"ISO-8859-10", 16},    {"ISO-8859-13", 18},
        {"ISO-8859-14", 19},  {"ISO-8859-15", 20},   {"ISO-8859-16", 21},    {"KOI8-R", 22},
        {"KOI8-U", 30},       {"macintosh", 31},     {"windows-874", 17},    {"windows-1250", 32},
        {"windows-1251", 33}, {"windows-1252", 8},   {"windows-1253", 34},   {"windows-1254", 35},
        {"windows-1255", 36}, {"windows-1256", 37},  {"windows-1257", 38},   {"windows-1258", 39},
        {"x-mac-cyrillic", 40}, {"GBK", 26},         {"gb18030", 41},        {"Big5", 27},
        {"EUC-JP", 24},       {"ISO-2022-JP", 42},   {"Shift_JIS", 23},      {"EUC-KR", 25},
        {"replacement", 1},   {"UTF-16BE", 4},       {"UTF-16LE", 5},        {"x-user-defined", 1},
    };
    std::ifstream in(ZEN_FIXTURES_DIR "/charsets/labels.txt");
    ASSERT_TRUE(in) << "missing fixture";
    std::map<std::string, CharsetId> expected;
    std::string line;
    int standardLabels = 0;
    while (std::getline(in, line)) {
        // A row is a label, a tab and an encoding name. The name runs to the end of the line, so
        // stray trailing characters would make the lookup below fail.
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string encoding = line.substr(tab + 1);
        // Checked before at(), which would throw on an unknown name and hide which one it was.
        ASSERT_EQ(idOfEncoding.count(encoding), 1u) << encoding;
        expected[line.substr(0, tab)] = idOfEncoding.at(encoding);
        // Counts rows, not map entries: a label listed twice would still raise this number but
        // leave the map one short. The totals work out as 228 rows, less 9 dropped, plus 2 added,
        // which is 221.
        ++standardLabels;
    }
    EXPECT_EQ(standardLabels, 228);
    // erase returns 1 only if the label was there, so this list also fails when it names a label
    // that the fixture lacks.
    for (const char* dropped : {"unicode11utf8", "unicode20utf8", "x-unicode20utf8", "unicodefffe", "csunicode",
                                "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff"})
        EXPECT_EQ(expected.erase(dropped), 1u) << dropped;
    expected["utf-32be"] = 6;
    expected["utf-32le"] = 7;

    const auto& table = GetCharsetLabelTable();
    EXPECT_EQ(table.size(), 221u);
    EXPECT_EQ(table, expected);
    for (const auto& [label, id] : table) {
        // Keys must already be in lower case, since lowering one has to leave it unchanged. A new
        // entry with a capital letter fails here.
        EXPECT_EQ(UtfAsString(MakeLowerAscii(MakeUtf(label))), label);
        // Null text leaves nothing to guess from, so the id has to come from the label itself.
        EXPECT_EQ(GetCharsetFromLabel(label.c_str(), nullptr), id) << label;
    }
}

// A known label decides alone. An unknown one, such as " utf-8" with its leading space, gives 0
// without text; with text, the content decides: C3 A9 is valid UTF-8 and gives 3, a lone E9 is not
// and gives 8, and plain "abc" gives 3.
TEST(CharsetTest, LabelsResolveCaseInsensitivelyWithoutTrimming) {
    const struct {
        const char* label;
        const char* text;
        CharsetId id;
    } cases[] = {
        {"UTF-8", nullptr, 3},
        {"unicode-1-1-utf-8", nullptr, 3},
        {"uTf8", nullptr, 3},
        {"ISO-8859-1", nullptr, 8},
        {"US-ASCII", nullptr, 8},
        {"shift_jis", nullptr, 23},
        {"utf-32le", nullptr, 7},
        {"unicode", nullptr, 0},
        {"windows-1251", nullptr, 33},
        {"ISO-8859-9", nullptr, 35},
        {"Latin5", nullptr, 35},
        {"x-user-defined", nullptr, 1},
        {"replacement", nullptr, 1},
        {"iso-2022-kr", nullptr, 1},
        {" utf-8", nullptr, 0},
        {" utf-8", "\xC3\xA9", 3},
        {" utf-8", "\xE9", 8},
        {"utf-8 ", "abc", 3},
        {"", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    // The label is replaced in the message when null, because streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(GetCharsetFromLabel(c.label, c.text), c.id) << (c.label ? c.label : "(null)");
}

// Id 0 and the ids just outside the range, -1 and 43, have an empty name. Id 1 has a printable
// name although it stands for no single encoding.
TEST(CharsetTest, NamesOfIds) {
    const struct {
        CharsetId id;
        const char* name;
    } cases[] = {
        {0, ""},
        {1, "Unsupported"},
        {3, "UTF-8"},
        {8, "Windows-1252"},
        {17, "ISO-8859-11"},
        {23, "Shift_JIS"},
        {27, "Big5"},
        {28, "IBM866"},
        {29, "ISO-8859-8-I"},
        {31, "macintosh"},
        {33, "windows-1251"},
        {40, "x-mac-cyrillic"},
        {41, "gb18030"},
        {42, "ISO-2022-JP"},
        {43, ""},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCharsetName(c.id), c.name) << c.id;
    // Every id has a converter glibc can open.
    for (CharsetId id = 0; id < kCharsetCount; ++id) {
        // The loop starts at 0, so ids without a usable decoder of their own, such as 0 and 1,
        // must still give a name that iconv accepts.
        CIconv cd(kIconvUtf8Name, GetCharsetIconvName(id).c_str());
        EXPECT_TRUE(cd.IsOpen()) << id << " " << GetCharsetIconvName(id);
    }
    // An id out of range falls back to Latin-1 here, whereas GetCharsetName returns an empty name
    // for such ids.
    EXPECT_EQ(GetCharsetIconvName(99), "ISO8859-1");
}

// ---- Decoders ---------------------------------------------------------------------------

TEST(CharsetTest, BytesDecodeByIdAndDropWhatCannotBeConverted) {
    // Input that has no character is dropped and decoding goes on behind it: in the UTF-32BE case
    // 00 11 00 00 lies above U+10FFFF, so only "a" and "b" remain. Bytes 81 and 9D are different:
    // under id 8 they become the control characters U+0081 and U+009D. Ids 0 and 1 yield nothing
    // at all. In the id 42 case ESC $ B switches to two-byte characters, 30 21 is U+4E9C, and ESC
    // ( B switches back so that 61 is "a" again.
    const struct {
        UtfString input;
        CharsetId id;
        UtfString expected;
    } cases[] = {
        {Bytes({0xB1}), 9, Bytes({0xC4, 0x85})},
        {Bytes({0x80}), 8, Bytes({0xE2, 0x82, 0xAC})},
        {Bytes({0x81, 0x9D}), 8, Bytes({0xC2, 0x81, 0xC2, 0x9D})},
        {Bytes({0xC0, 0xE1}), 33, Bytes({0xD0, 0x90, 0xD0, 0xB1})},
        {Bytes({0x81, 0x40}), 26, Bytes({0xE4, 0xB8, 0x82})},
        {Bytes({0xA4}), 30, Bytes({0xD1, 0x94})},
        {Bytes({0x61}), 1, Bytes({})},
        {Bytes({0x61}), 0, Bytes({})},
        {Bytes({0x61, 0xC3, 0xA9, 0xFF}), 3, Bytes({0x61, 0xC3, 0xA9})},
        {Bytes({0x61, 0xC3, 0xA9}), 2, Bytes({0x61, 0xC3, 0xA9})},
        {Bytes({0x82, 0xA0}), 23, Bytes({0xE3, 0x81, 0x82})},
        {Bytes({0xA4, 0xA2}), 24, Bytes({0xE3, 0x81, 0x82})},
        {Bytes({0xB0, 0xA1}), 25, Bytes({0xEA, 0xB0, 0x80})},
        {Bytes({0xA4, 0x40}), 27, Bytes({0xE4, 0xB8, 0x80})},
        {Bytes({0x81, 0x30, 0x81, 0x30}), 41, Bytes({0xC2, 0x80})},
        {Bytes({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42, 0x61}), 42, Bytes({0xE4, 0xBA, 0x9C, 0x61})},
        {Bytes({0x00, 0x61, 0xD8, 0x00, 0x00, 0x62}), 4, Bytes({0x61, 0x62})},  // lone surrogate
        {Bytes({0x61, 0x00, 0xFE, 0xFF, 0x62, 0x00}), 5, Bytes({0x61, 0x62})},  // U+FFFE cleaned
        {Bytes({0x00, 0x00, 0x00, 0x61, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62}), 6, Bytes({0x61, 0x62})},
        {Bytes({0x61, 0x00, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00, 0x62, 0x00, 0x00, 0x00}), 7, Bytes({0x61, 0x62})},
        {Bytes({0xE9}), 99, Bytes({0xC3, 0xA9})},  // unknown ids read as ISO-8859-1
        {Bytes({0x61, 0x00, 0xE9}), 8, Bytes({0x61, 0x00, 0xC3, 0xA9})},
    };
    // The length is passed along, so a zero byte inside the input is data and not an end, as the
    // last case shows.
    for (const auto& c : cases)
        EXPECT_EQ(CharsetBytesToUtf(c.input.data(), c.input.size(), c.id), c.expected)
            << "id " << c.id << ": " << Hex(c.input);
    EXPECT_EQ(CharsetBytesToUtf(nullptr, 0, 8), Bytes({}));
}

// Each single-byte decoder against python3's codec, byte by byte (committed fixture).
TEST(CharsetTest, SingleByteDecodersAgreeWithPythonCodecs) {
    // Id 17 is held to cp874 although its name is "ISO-8859-11"; the Windows code page is what its
    // decoder must follow.
    const std::map<std::string, CharsetId> idOfCodec = {
        {"cp1252", 8},      {"iso8859_2", 9},    {"iso8859_3", 10},   {"iso8859_4", 11},  {"iso8859_5", 12},
        {"iso8859_6", 13},  {"iso8859_7", 14},   {"iso8859_8", 15},   {"iso8859_10", 16}, {"cp874", 17},
        {"iso8859_13", 18}, {"iso8859_14", 19},  {"iso8859_15", 20},  {"iso8859_16", 21}, {"koi8_r", 22},
        {"cp866", 28},      {"koi8_u", 30},      {"mac_roman", 31},   {"cp1250", 32},     {"cp1251", 33},
        {"cp1253", 34},     {"cp1254", 35},      {"cp1255", 36},      {"cp1256", 37},     {"cp1257", 38},
        {"cp1258", 39},     {"mac_cyrillic", 40},
    };
    std::ifstream in(ZEN_FIXTURES_DIR "/charsets/single-byte.txt");
    ASSERT_TRUE(in) << "missing fixture";
    std::map<CharsetId, int> checked;
    std::string codec;
    unsigned byte = 0, codePoint = 0;
    // std::hex stays set on the stream, so it covers both numbers, in this row and in later ones.
    // The codec is read as text and is not affected.
    while (in >> codec >> std::hex >> byte >> codePoint) {
        ASSERT_EQ(idOfCodec.count(codec), 1u) << codec;
        const CharsetId id = idOfCodec.at(codec);
        const unsigned char b = static_cast<unsigned char>(byte);
        // One byte per call, so a mismatch names the exact byte and no neighbour can influence the
        // result.
        EXPECT_EQ(CharsetBytesToUtf(&b, 1, id), CodePointToUtf(codePoint))
            << codec << " byte " << std::hex << byte;
        ++checked[id];
    }
    // Without this, a codec with no rows in the fixture would pass unnoticed.
    EXPECT_EQ(checked.size(), idOfCodec.size());
    // ISO-8859-8-I is ISO-8859-8 read in logical order: same bytes, same characters.
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const unsigned char c = static_cast<unsigned char>(b);
        // Bytes with no character take part too: both ids must treat them alike.
        EXPECT_EQ(CharsetBytesToUtf(&c, 1, 29), CharsetBytesToUtf(&c, 1, 15)) << b;
    }
    // Bytes below 0x80 are ASCII in all of them.
    UtfString ascii;
    for (unsigned b = 1; b < 0x80; ++b)
        ascii.push_back(static_cast<unsigned char>(b));
    for (const auto& [name, id] : idOfCodec)
        EXPECT_EQ(CharsetBytesToUtf(ascii.data(), ascii.size(), id), ascii) << name;
}

// Converters without the discard setting still drop what they cannot convert and go on.
TEST(CharsetTest, ZeroTerminatedTextDecodesById) {
    // The id rules differ from CharsetBytesToUtf: ids 0 and 1 read as Latin-1 here, so E9 gives C3
    // A9, where the other function returns nothing.
    EXPECT_EQ(CharsetCharsToUtf(9, "\xB1x"), Bytes({0xC4, 0x85, 0x78}));
    EXPECT_EQ(CharsetCharsToUtf(0, "\xE9"), Bytes({0xC3, 0xA9}));
    EXPECT_EQ(CharsetCharsToUtf(1, "\xE9"), Bytes({0xC3, 0xA9}));
    EXPECT_EQ(CharsetCharsToUtf(8, "\x80"), Bytes({0xE2, 0x82, 0xAC}));
    // E9 would open a three-byte sequence, but "b" cannot continue it. Only E9 is dropped and "b"
    // survives. The literal is split because "b" would otherwise count as a hex digit of the
    // escape.
    EXPECT_EQ(CharsetCharsToUtf(2, "a\xE9" "b"), Bytes({0x61, 0x62}));
    EXPECT_EQ(CharsetCharsToUtf(3, "a\xFF\xC3\xA9"), Bytes({0x61, 0xC3, 0xA9}));
    // In EUC-JP 8E announces a second byte from the upper half. "b" is not one, so the lead byte
    // goes and both letters stay.
    EXPECT_EQ(CharsetCharsToUtf(24, "a\x8E" "bc"), Bytes({0x61, 0x62, 0x63}));
    // The final 82 is a lead byte whose second half never comes; it is dropped at the end of the
    // text.
    EXPECT_EQ(CharsetCharsToUtf(23, "\x82\xA0\x82"), Bytes({0xE3, 0x81, 0x82}));
    EXPECT_EQ(CharsetCharsToUtf(9, static_cast<const char*>(nullptr)), Bytes({}));
}

// The label does not always win. Under "utf-8", a text whose only high byte is a stray E9 has it
// read as a single-byte character, while C3 A9 FF stays UTF-8 and just loses the FF. An unknown
// label leaves the choice to the content.
TEST(CharsetTest, CharsetToUtfReadsByLabelAndContent) {
    const struct {
        std::string text;
        const char* label;
        UtfString expected;
    } cases[] = {
        {Text({0x63, 0x61, 0x66, 0xE9}), "utf-8", Bytes({0x63, 0x61, 0x66, 0xC3, 0xA9})},
        {Text({0xC3, 0xA9}), "utf-8", Bytes({0xC3, 0xA9})},
        {Text({0xC3, 0xA9}), "no-such-label", Bytes({0xC3, 0xA9})},
        {Text({0xE9}), "no-such-label", Bytes({0xC3, 0xA9})},
        {Text({0xE9, 0x61}), "windows-1251", Bytes({0xD0, 0xB9, 0x61})},
        {Text({0xC3, 0xA9, 0xFF}), "UTF-8", Bytes({0xC3, 0xA9})},
        {"plain ascii", "shift_jis", Bytes({'p', 'l', 'a', 'i', 'n', ' ', 'a', 's', 'c', 'i', 'i'})},
        {"plain", "x-user-defined", Bytes({'p', 'l', 'a', 'i', 'n'})},
        {"", "utf-8", Bytes({})},
        {Text({0x61, 0xE9}), "x-user-defined", Bytes({0x61, 0xC3, 0xA9})},  // id 1 reads as Latin-1
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToUtf(c.text.c_str(), c.label), c.expected) << c.label << ": " << Hex(MakeUtf(c.text));
}

// A label in the table goes by its id, so "latin1" means id 8 and turns 80 into the euro sign. A
// label outside the table is passed on as an iconv name. Two results differ from CharsetToUtf:
// UTF-8 input is copied even when malformed, and "x-user-defined" gives an empty string instead of
// a Latin-1 reading.
TEST(CharsetTest, CharsetToUtf8ResolvesTheLabelBeforeAskingIconv) {
    const struct {
        std::string text;
        const char* label;
        std::string expected;
    } cases[] = {
        {Text({0x80}), "windows-1252", "\xE2\x82\xAC"},
        {Text({0x80}), "latin1", "\xE2\x82\xAC"},           // the table's id, not iconv's Latin-1
        {Text({0x81}), "ISO-8859-1", "\xC2\x81"},
        {Text({0xC0}), "cp1251", "\xD0\x90"},
        {Text({0xC6}), "macintosh", "\xE2\x88\x86"},
        {Text({0x82}), "IBM437", "\xC3\xA9"},               // not in the table: iconv's name
        {Text({0x61, 0xE9, 0x62}), "ISO646-US", "ab"},      // ...which drops what it cannot read
        {Text({0x61, 0xFF, 0x62}), "us-ascii", "a\xC3\xBF" "b"},
        {Text({0xC3, 0xA9}), "utf-8", "\xC3\xA9"},
        {Text({0xFF}), "utf-8", "\xFF"},                    // copied without a check
        {Text({0xE9}), "x-user-defined", ""},
        {Text({0xE9}), "no-such-encoding", ""},
        {Text({0xE9}), "UTF-8//TRANSLIT", ""},               // options are not names
        {Text({0xE9}), "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToUtf8(c.text.c_str(), c.label), c.expected) << c.label;
}

// These functions return an empty string for a name that cannot be used, including one with an
// option suffix such as "//ignore". Characters without a counterpart are left out, not replaced.
TEST(CharsetTest, WideConversionsByIconvName) {
    EXPECT_EQ(CharsetToWide("caf\xE9", "iso-8859-1"), L"caf\u00e9");
    EXPECT_EQ(CharsetToWide("a\xFF" "b\xC3\xA9", "utf-8"), L"ab\u00e9");
    EXPECT_EQ(CharsetToWide("\xC0", "cp1251"), L"\u0410");
    EXPECT_EQ(CharsetToWide("x", "no-such-encoding"), L"");
    EXPECT_EQ(CharsetToWide("x", "latin1//ignore"), L"");

    const wchar_t mixed[] = {0x41, 0x4E00, 0x42, 0};
    // U+4E00 does not exist in Latin-1 and vanishes without a question mark, and the "B" after it
    // is still written.
    EXPECT_EQ(WideToCharset(mixed, "ISO-8859-1"), "AB");
    // U+0439 is E9 in windows-1251; U+00E9 has no place there and is dropped.
    EXPECT_EQ(WideToCharset(L"\u0439\u00e9x", "windows-1251"), "\xE9x");
    // A lone surrogate and a value above U+10FFFF, neither of which UTF-8 can carry. The array
    // needs the 32-bit wchar_t of Linux to hold the second.
    const wchar_t junk[] = {0x61, 0xD800, 0x110000, 0x62, 0};
    EXPECT_EQ(WideToCharset(junk, "utf-8"), "ab");
    // A stateful target is returned to its initial state at the end.
    EXPECT_EQ(WideToCharset(L"\u4e9c", "iso-2022-jp"), Text({0x1B, 0x24, 0x42, 0x30, 0x21, 0x1B, 0x28, 0x42}));
    EXPECT_EQ(WideToCharset(L"x", "no-such-encoding"), "");
}

}  // namespace
