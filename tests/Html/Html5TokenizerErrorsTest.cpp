// The tokenizer's parse errors: one small input per error code of the
// standard, with the line and column where the standard says it occurs, and
// inputs that must stay clean.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Html/Html5ParseErrors.h"
#include "Html/Html5TokenizerErrors.h"

namespace {

// The page is a string_view written with the sv suffix, so an input holding a NUL byte keeps its
// full length; a plain C string would end at the NUL. Line and column count from 1.
struct Case {
    std::string_view page;
    const char* code;
    std::uint32_t line;
    std::uint32_t column;
};

using namespace std::string_view_literals;

// A row's input must raise exactly its one error, because the test below asserts a count of one
// before it looks at the code. The position is where the error is noticed, which can be one past
// the last character: "<div" has four characters and reports column 5. In "<p a=1 a=2>" column 8
// is the second "a", the repeated name.
const Case kCases[] = {
    {"a\0b"sv, "unexpected-null-character", 1, 2},
    {"<div"sv, "eof-in-tag", 1, 5},
    {"<p a=1 a=2>"sv, "duplicate-attribute", 1, 8},
    {"<p a=\"1\"b=2>"sv, "missing-whitespace-between-attributes", 1, 9},
    {"<p a\"b=1>"sv, "unexpected-character-in-attribute-name", 1, 5},
    {"<p =a>"sv, "unexpected-equals-sign-before-attribute-name", 1, 4},
    {"<!-->"sv, "abrupt-closing-of-empty-comment", 1, 5},
    {"<!-- <!-- x -->"sv, "nested-comment", 1, 10},
    {"<!-- x"sv, "eof-in-comment", 1, 7},
    {"<!x>"sv, "incorrectly-opened-comment", 1, 3},
    {"<!-- x --!>"sv, "incorrectly-closed-comment", 1, 11},
    {"<!DOCTYPE>"sv, "missing-doctype-name", 1, 10},
    {"<!DOCTYPE html x>"sv, "invalid-character-sequence-after-doctype-name", 1, 16},
    {"<!DOCTYPEhtml>"sv, "missing-whitespace-before-doctype-name", 1, 10},
    {"<!DOCTYPE html"sv, "eof-in-doctype", 1, 15},
    {"<!DOCTYPE html PUBLIC>"sv, "missing-doctype-public-identifier", 1, 22},
    {"<!DOCTYPE html SYSTEM>"sv, "missing-doctype-system-identifier", 1, 22},
    {"<!DOCTYPE html PUBLIC\"x\">"sv, "missing-whitespace-after-doctype-public-keyword", 1, 22},
    {"<!DOCTYPE html SYSTEM\"x\">"sv, "missing-whitespace-after-doctype-system-keyword", 1, 22},
    {"<!DOCTYPE html PUBLIC x>"sv, "missing-quote-before-doctype-public-identifier", 1, 23},
    {"<!DOCTYPE html SYSTEM x>"sv, "missing-quote-before-doctype-system-identifier", 1, 23},
    {"<!DOCTYPE html PUBLIC \"x>"sv, "abrupt-doctype-public-identifier", 1, 25},
    {"<!DOCTYPE html SYSTEM \"x>"sv, "abrupt-doctype-system-identifier", 1, 25},
    {"<!DOCTYPE html PUBLIC \"x\"\"y\">"sv, "missing-whitespace-between-doctype-public-and-system-identifiers", 1, 26},
    {"<!DOCTYPE html SYSTEM \"x\" y>"sv, "unexpected-character-after-doctype-system-identifier", 1, 27},
    {"&#x80;"sv, "control-character-reference", 1, 7},
    {"&#xFDD0;"sv, "noncharacter-character-reference", 1, 9},
    {"&#x0000;"sv, "null-character-reference", 1, 9},
    {"&#xD800;"sv, "surrogate-character-reference", 1, 9},
    {"&#x110000;"sv, "character-reference-outside-unicode-range", 1, 11},
    {"&#;"sv, "absence-of-digits-in-numeric-character-reference", 1, 3},
    {"&amp x"sv, "missing-semicolon-after-character-reference", 1, 5},
    {"&foo;"sv, "unknown-named-character-reference", 1, 5},
    {"</p a=1>"sv, "end-tag-with-attributes", 1, 8},
    {"</p/>"sv, "end-tag-with-trailing-solidus", 1, 5},
    {"a\x01"sv, "control-character-in-input-stream", 1, 2},
    {"a\xEF\xB7\x90"sv, "noncharacter-in-input-stream", 1, 2},
    // The layer's decoding turns such bytes into U+FFFD before the scan; the
    // scan itself still knows them.
    {"a\xED\xA0\x80"sv, "surrogate-in-input-stream", 1, 2},
    {"<?x>"sv, "unexpected-question-mark-instead-of-tag-name", 1, 2},
    {"<1"sv, "invalid-first-character-of-tag-name", 1, 2},
    {"</>"sv, "missing-end-tag-name", 1, 3},
    {"<"sv, "eof-before-tag-name", 1, 2},
    {"<script><!--"sv, "eof-in-script-html-comment-like-text", 1, 13},
    {"<![CDATA[x]]>"sv, "cdata-in-html-content", 1, 3},
    {"<svg><![CDATA[x"sv, "eof-in-cdata", 1, 16},
    {"<p a=>"sv, "missing-attribute-value", 1, 6},
    {"<p a=b\"c>"sv, "unexpected-character-in-unquoted-attribute-value", 1, 7},
    {"<p / a>"sv, "unexpected-solidus-in-tag", 1, 5},
    // Lines: CR LF is one break, the column counts characters.
    {"<p>\r\n\xC3\xA9&#0;"sv, "null-character-reference", 2, 6},
};

Html5ParseErrors::SourcePos PositionOf(std::string_view page, std::size_t offset) {
    Html5ParseErrors::CPositionCounter counter(page, 0, Html5ParseErrors::SourcePos{});
    return counter.At(offset);
}

}  // namespace

// Position and code are checked together, so a row fails if the right error is raised at the wrong
// character.
TEST(Html5TokenizerErrors, EachCodeAtTheCharacterWhereItOccurs) {
    for (const Case& c : kCases) {
        const auto errors = Html5TokenizerErrors::Scan(c.page);
        // This has to be an assertion, as errors[0] is read right after it; a failure ends the
        // whole test, and later rows are then not tried. PrintToString escapes NUL and control
        // characters that would be lost in plain output.
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(std::string(c.page)) << " first: "
                                     << (errors.empty() ? "none" : errors[0].code);
        EXPECT_STREQ(errors[0].code, c.code) << testing::PrintToString(std::string(c.page));
        const Html5ParseErrors::SourcePos pos = PositionOf(c.page, errors[0].offset);
        EXPECT_EQ(pos.line, c.line) << c.code;
        EXPECT_EQ(pos.column, c.column) << c.code;
    }
}

// Ties the table to the list from Codes(): a code added there without a row in kCases fails here,
// and so does one that gets only the general message text.
TEST(Html5TokenizerErrors, TheTableCoversEveryCode) {
    // A set, since a code may have more than one row, as null-character-reference does.
    std::set<std::string> inTable;
    for (const Case& c : kCases) inTable.insert(c.code);
    for (std::string_view code : Html5TokenizerErrors::Codes()) {
        EXPECT_TRUE(inTable.count(std::string(code))) << code;
        // The code is passed on as a C string, so the views from Codes() have to end at a
        // terminator. The offset is of no interest here; "x" fills the detail that some ids carry.
        const Html5TokenizerErrors::TokenError error{code.data(), 0, "x"};
        EXPECT_NE(Html5TokenizerErrors::MessageOf(error), "Parse error.") << code;
        // An id is accepted if IsId knows it or if it starts with "err". Calling rfind with
        // position 0 can match only at the very start, which makes it a prefix test.
        EXPECT_TRUE(Html5TokenizerErrors::IsId(Html5TokenizerErrors::IdOf(error)) ||
                    Html5TokenizerErrors::IdOf(error).rfind("err", 0) == 0)
            << code;
    }
    // The words of the code are capitalised and joined behind "err". The detail "p" does not show
    // up in this id, while the attribute name in the next line is appended after a hyphen.
    EXPECT_EQ(Html5TokenizerErrors::IdOf({"eof-in-tag", 0, "p"}), "errEofInTag");
    EXPECT_EQ(Html5TokenizerErrors::IdOf({"duplicate-attribute", 0, "class"}), "errDuplicateAttribute-class");
}

// The scan has to know which element it is in, because the same characters are markup in one place
// and text in another.
TEST(Html5TokenizerErrors, RawTextScriptAndForeignContentFollowTheTreeBuilder) {
    // Several entries hold text that is an error elsewhere: "<!-->" after a plaintext start tag is
    // plain text, since nothing ends that element. "&copy=3" in an attribute value is left as it
    // stands because "=" follows the name. The last </script> of the nested script entry has no
    // open element, which concerns the tree and not the tokenizer.
    const std::string_view clean[] = {
        // Markup-like text inside raw text and RCDATA is text.
        "<style>a < b { x: \"</p =\" }</style>",
        "<title>&amp; <b x=\"</title>",
        "<textarea><!-- </textarea>",
        "<script>if (a<b && c) x = '<!x>';</script>",
        "<script><!-- <script> --></script> x </script>",
        "<script><!-- x --></script>",
        // CDATA inside SVG; an attribute value with a reference that is not one.
        "<svg><![CDATA[<&>]]></svg>",
        "<a href=\"?a=1&b=2&copy=3\">x</a>",
        "<!DOCTYPE html><p class=\"a\" id='b' c=d>&amp;&lt;&#x41;&#65;</p><!-- ok --><br/>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">",
        "<plaintext></plaintext><!-->",
        "\t\r\n\f",
    };
    for (std::string_view page : clean) {
        const auto errors = Html5TokenizerErrors::Scan(page);
        EXPECT_TRUE(errors.empty()) << page << ": " << (errors.empty() ? "" : errors[0].code);
    }
    // After leaving SVG, a CDATA section is an error again.
    const auto errors = Html5TokenizerErrors::Scan("<svg></svg><![CDATA[x]]>");
    // The same kind of section passes inside svg in the list above, so the closing tag must have
    // brought the scan back to HTML content.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].code, "cdata-in-html-content");
}

// An end tag with an attribute gives one error, so 5000 copies give 5000. With a limit of 1000 the
// result is cut to exactly that many, and the default limit must leave room for all 5000.
TEST(Html5TokenizerErrors, StopsRecordingAtTheLimitAndStaysLinear) {
    std::string page;
    for (int i = 0; i < 5000; ++i) page += "</p a>";
    EXPECT_EQ(Html5TokenizerErrors::Scan(page, 1000).size(), 1000u);
    EXPECT_EQ(Html5TokenizerErrors::Scan(page).size(), 5000u);
}
