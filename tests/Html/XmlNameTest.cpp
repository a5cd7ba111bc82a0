// Wide text made into XML names.
#include <gtest/gtest.h>

#include "Html/HtmlStrings.h"

namespace {

TEST(XmlNameTest, CharactersThatCannotStandBecomeUnderscores) {
    // The first character has a stricter rule than the rest: a digit, a hyphen, U+00B7 and U+0300
    // become underscores at the start but stay further on. Each replaced character gives one
    // underscore, so two ideographs give two and the length is kept.
    const struct {
        const wchar_t* text;
        bool allowColon;
        const wchar_t* name;
    } cases[] = {
        {L"1abc", false, L"_abc"},
        {L"a b", false, L"a_b"},
        {L"x:y", true, L"x:y"},
        {L"x:y", false, L"x_y"},
        {L":a", true, L":a"},
        {L":a", false, L"_a"},
        {L"\u00b7a", false, L"_a"},
        {L"a\u00b7", false, L"a\u00b7"},
        {L"\u4e2d\u6587", false, L"__"},
        {L"a\ufffd", false, L"a_"},
        {L"\ufffd", false, L"_"},
        {L"-a.b-9", false, L"_a.b-9"},
        {L"\u037e\u0300", false, L"\u037e\u0300"},
        {L"\u0300x\u200dy\u2070", false, L"_x_y_"},
        {L"\U00010000\U000F0000", false, L"\U00010000_"},
        {L"qvx-img-frame", false, L"qvx-img-frame"},
        {L"", false, L""},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeXmlName(c.text, c.allowColon), c.name) << c.name;
    // A null pointer reads as empty text.
    EXPECT_EQ(MakeXmlName(nullptr, false), L"");
}

}  // namespace
