// How page bytes reach the HTML5 tree builder: byte-order marks, the caller's
// decoder, and the UTF-8 and windows-1252 fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Foundation/Charset.h"
#include "Html/Html5Input.h"
#include "Html5Recorder.h"

using testsupport::Html5Event;
using testsupport::ParseHtml5;

namespace {

// Decodes as windows-1252 or as UTF-16LE, or says it cannot; counts its calls.
class CTestDecoder : public ITextDecoder {
public:
    // Refuse makes Decode return false, which drives the parser into its own fallbacks.
    enum Mode { Windows1252, Utf16LE, Refuse };
    explicit CTestDecoder(Mode mode) : m_mode(mode) {}

    // The output is cleared before the mode is looked at, so a refusal also leaves it empty.
    bool Decode(std::u16string& out, const unsigned char* bytes, std::size_t length) override {
        ++m_calls;
        out.clear();
        if (m_mode == Refuse) return false;
        if (m_mode == Utf16LE) {
            // The low byte comes first. The test on i + 1 drops an odd last byte instead of
            // reading past the end.
            for (std::size_t i = 0; i + 1 < length; i += 2) out += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
            return true;
        }
        const UtfString utf8 = CharsetBytesToUtf(bytes, length, kCharsetWindows1252);
        for (std::size_t i = 0; i < utf8.size();) {
            char32_t c = utf8[i];
            // The lead byte tells how many continuation bytes follow. For 0x93 the UTF-8 form is
            // E2 80 9C: E2 leaves 2, the next byte makes 0x80, the last 0x201C. Windows-1252 has
            // no character beyond U+FFFF, so three bytes and one char16_t are enough.
            int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            if (extra) c &= extra == 2 ? 0x0F : 0x1F;
            for (++i; extra > 0; --extra, ++i) c = (c << 6) | (utf8[i] & 0x3F);
            out += static_cast<char16_t>(c);
        }
        return true;
    }

    Mode m_mode;
    // Lets a test prove whether the decoder was asked at all, not just what text came out.
    int m_calls = 0;
};

// Taking int allows values such as 0xFF in the list without a narrowing error, and appending one
// by one keeps zero bytes.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Writes no byte-order mark; a test that wants one puts it in front. U+00E9 becomes 00 E9 in
// big-endian order and E9 00 otherwise.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string out;
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// The text of the first text callback.
std::string FirstText(const std::vector<Html5Event>& events) {
    for (const Html5Event& e : events) {
        if (e.kind == Html5Event::Text) return e.value;
    }
    return "(no text)";
}

// The result points into the given vector, so callers keep the events in a named variable, and
// they check for null before using it.
const Html5Event* FindStart(const std::vector<Html5Event>& events, const std::string& name) {
    for (const Html5Event& e : events) {
        if (e.kind == Html5Event::Start && e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace

TEST(Html5Input, AByteOrderMarkWinsOverTheDecoder) {
    const std::string eAcute = "\xC3\xA9";
    struct Case {
        const char* label;
        std::string page;
    } cases[] = {
        {"UTF-8", "\xEF\xBB\xBF<p>" + eAcute},
        {"UTF-16LE", Bytes({0xFF, 0xFE}) + Utf16(u"<p>\u00E9", false)},
        {"UTF-16BE", Bytes({0xFE, 0xFF}) + Utf16(u"<p>\u00E9", true)},
    };
    for (const Case& c : cases) {
        // This decoder would turn C3 A9 into two characters, so the text check fails if its
        // reading is used in place of the mark's.
        CTestDecoder decoder(CTestDecoder::Windows1252);
        const std::vector<Html5Event> events = ParseHtml5(c.page, &decoder);
        EXPECT_EQ(FirstText(events), eAcute) << c.label;
        EXPECT_EQ(decoder.m_calls, 0) << c.label;
        const Html5Event* p = FindStart(events, "p");
        ASSERT_NE(p, nullptr) << c.label;
        EXPECT_EQ(p->column, 1u) << c.label << ": the mark is no character";
    }
}

TEST(Html5Input, TheDecoderDecidesWhenItCan) {
    CTestDecoder decoder(CTestDecoder::Windows1252);
    // In windows-1252 the bytes 93 and 94 are the curly quotes U+201C and U+201D, expected here as
    // UTF-8.
    EXPECT_EQ(FirstText(ParseHtml5("<p>\x93x\x94", &decoder)), "\xE2\x80\x9Cx\xE2\x80\x9D");
    EXPECT_EQ(decoder.m_calls, 1);
}

TEST(Html5Input, WithoutADecoderValidUtf8StaysAndOtherBytesAreWindows1252) {
    CTestDecoder refuse(CTestDecoder::Refuse);
    EXPECT_EQ(FirstText(ParseHtml5("<p>\xC3\xA9", &refuse)), "\xC3\xA9");
    // A lone E9 is not valid UTF-8, so it is read as windows-1252, where it is the same letter as
    // in the line above.
    EXPECT_EQ(FirstText(ParseHtml5("<p>\xE9", &refuse)), "\xC3\xA9");
    // One call for each page: the decoder is asked first even though it refuses.
    EXPECT_EQ(refuse.m_calls, 2);
    EXPECT_EQ(FirstText(ParseHtml5("<p>\x93\xE9", nullptr)), "\xE2\x80\x9C\xC3\xA9");
}

TEST(Html5Input, AUtf16PageWithoutMarkIsDecodedWhole) {
    CTestDecoder decoder(CTestDecoder::Utf16LE);
    const std::vector<Html5Event> events = ParseHtml5(Utf16(u"<p>ab</p><b>cd</b><i>\u20AC</i>", false), &decoder);
    const Html5Event* i = FindStart(events, "i");
    ASSERT_NE(i, nullptr);
    // The p and b elements take nine characters each, so the i tag starts at column 19. Counting
    // bytes of the UTF-16 page would give 37.
    EXPECT_EQ(i->column, 19u);
    std::vector<std::string> texts;
    for (const Html5Event& e : events) {
        if (e.kind == Html5Event::Text) texts.push_back(e.value);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "cd", "\xE2\x82\xAC"}));
}

TEST(Html5Input, ColumnsCountCharactersWhateverTheEncoding) {
    CTestDecoder refuse(CTestDecoder::Refuse);
    // Both pages hold the same characters, once with a two-byte letter and once with a single
    // byte. The p tag fills columns 1 to 3 and the letter column 4, so b starts at 5 in both.
    for (const std::string& page : {std::string("<p>\xC3\xA9<b>"), std::string("<p>\xE9<b>")}) {
        const std::vector<Html5Event> events = ParseHtml5(page, &refuse);
        const Html5Event* b = FindStart(events, "b");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->column, 5u) << page;
    }
}

TEST(Html5Input, BrokenSequencesBecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    // C3 lacks its continuation byte and gives one replacement, while the bracket after it
    // survives. ED A0 80 would encode the surrogate D800, which UTF-8 forbids, and each of its
    // three bytes is replaced.
    EXPECT_EQ(Html5Input::RepairUtf8(reinterpret_cast<const unsigned char*>("a\xC3(\xED\xA0\x80z"), 7),
              "a" + replacement + "(" + replacement + replacement + replacement + "z");
    // D800 has no partner and is replaced; D83D and DE00 form a pair and become the single
    // four-byte character U+1F600.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xD83D, 0xDE00};
    EXPECT_EQ(Html5Input::Utf16ToUtf8(lone, 5), "a" + replacement + "b\xF0\x9F\x98\x80");
    // An odd last byte of a marked UTF-16 page.
    EXPECT_EQ(Html5Input::DecodePage(reinterpret_cast<const unsigned char*>("\xFF\xFE" "a\0b"), 5, nullptr),
              "a" + replacement);
}
