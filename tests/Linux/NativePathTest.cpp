/*
 * Checks the conversion between wide paths and UTF-8 paths in both directions. Valid text must
 * arrive exactly, and text without a valid counterpart must throw std::range_error rather than be
 * replaced.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Linux/NativePath.h"

namespace {

TEST(NativePathTest, RoundTripsEveryPlane) {
    // Covers each UTF-8 length: the slash takes one byte, U+00E9 two, U+20AC three, and U+1F600
    // and U+10FFFD four.
    const std::wstring wide = L"/tmp/caf\u00e9/\u20ac\U0001F600/\U0010FFFD";
    const std::string native = "/tmp/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80/\xF4\x8F\xBF\xBD";
    EXPECT_EQ(ToNativePath(wide), native);
    EXPECT_EQ(ToNativePath(wide.c_str()), native);
    EXPECT_EQ(FromNativePath(native), wide);
    EXPECT_EQ(FromNativePath(native.c_str()), wide);
    EXPECT_EQ(ToNativePath(L""), "");
    // The cast selects the pointer overload, where null means an empty path.
    EXPECT_EQ(ToNativePath(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(FromNativePath(""), L"");
}

TEST(NativePathTest, WideTextThatIsNotUnicodeThrowsRangeError) {
    // The first and last surrogates, and the first value above U+10FFFF.
    for (wchar_t bad : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000)}) {
        std::wstring text = L"a";
        text += bad;
        EXPECT_THROW(ToNativePath(text), std::range_error) << static_cast<unsigned>(bad);
    }
}

TEST(NativePathTest, IllFormedUtf8ThrowsRangeError) {
    const char* cases[] = {
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",  // invalid lead
        "a\xFF",             // invalid byte
        "\xC3",              // cut sequence
        "\xE2\x82",          // cut sequence
        "\x80",              // lone continuation
    };
    // The cut sequences end at the terminator, so the decoder must notice the end of the text
    // before it takes a continuation byte.
    for (const char* text : cases) EXPECT_THROW(FromNativePath(text), std::range_error) << text;
}

}  // namespace
