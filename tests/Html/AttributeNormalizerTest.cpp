// The attribute normaliser: which values are lowered, and the class-list form
// that the selector translation matches.
#include <gtest/gtest.h>

#include <string>

#include "Html/HtmlValidator.h"

namespace {

// NormalizeAttributeValue changes its argument in place, so the value is copied into a UtfString
// byte by byte and the changed bytes are handed back as a std::string, which the tests can compare
// and print.
std::string Normalize(const wchar_t* element, const wchar_t* attribute, const std::string& value) {
    UtfString bytes(value.begin(), value.end());
    CHtmlValidator::NormalizeAttributeValue(element, attribute, bytes);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Element and attribute decide together: type is lowered on input but kept on a, and name is
// lowered on meta but kept on a. In the lang row the bytes C3 84 stay as they are, so lowering
// touches ASCII letters and leaves UTF-8 sequences whole.
TEST(AttributeNormalizer, LowersOnlyCaseInsensitiveValues) {
    struct Case {
        const wchar_t* element;
        const wchar_t* attribute;
        std::string value;
        std::string expected;
    } cases[] = {
        {L"input", L"type", "TEXT", "text"},
        {L"a", L"type", "Text/HTML", "Text/HTML"},
        {L"meta", L"name", "Description", "description"},
        {L"a", L"name", "Top", "Top"},
        {L"img", L"align", "Left", "left"},
        {L"div", L"role", "NAVIGATION", "navigation"},
        {L"td", L"title", "Left", "Left"},
        {L"p", L"lang", "DE-\xC3\x84T", "de-\xC3\x84t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Normalize(c.element, c.attribute, c.value), c.expected) << c.value;
    }
}

// With several names each one gets its own space on both sides, so "a  b" becomes " a " plus " b
// ". A single name stands bare, and a list of white space alone becomes empty. The vertical tab
// does not separate names.
TEST(AttributeNormalizer, ClassListsTakeTheSelectorForm) {
    EXPECT_EQ(Normalize(L"div", L"class", "a  b"), " a  b ");
    EXPECT_EQ(Normalize(L"div", L"class", " x "), "x");
    EXPECT_EQ(Normalize(L"div", L"class", ""), "");
    EXPECT_EQ(Normalize(L"div", L"class", "\t\n"), "");
    EXPECT_EQ(Normalize(L"div", L"class", "A\vB c"), " A\vB  c ");

    // The wide overload must give the same form. The no-break space joins Wide and One into one
    // name, so two names come out.
    WideString wide = L"  Wide\x00A0One  two ";
    CHtmlValidator::NormalizeAttribute(L"span", L"class", wide);
    EXPECT_EQ(wide, L" Wide\x00A0One  two ");
}
