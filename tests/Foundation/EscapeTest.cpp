/*
 * Checks the functions that make text fit for XML, HTML and URLs, mostly through tables that pair
 * an input and a mode with the exact output bytes. Each table is one loop, so a new case is one
 * more row. The escapers drop what the target format cannot hold and replace its special
 * characters. The markup converter builds on escaped text, and the link function combines URL
 * encoding with HTML escaping. The functions keep no state that the tests have to set up, so the
 * tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "Foundation/Escape.h"

namespace {

// Turns the result into a std::string so that it compares with the byte strings in the tables and
// prints readably on failure.
std::string AsString(const UtfString& text) { return UtfAsString(text); }

// The blank at each end belongs to the swatch, so the expected output has a space between <code>
// and the <svg> tag.
const std::string kSwatch =
    " <svg width='0.8em' height='0.8em' viewBox='0 0 10 10'><rect x='0.5' y='0.5' width='9' height='9' "
    "stroke='#000' stroke-width='0.5' fill='rgb(1,2,3)'/></svg> ";

// Modes 0 and 2 write non-ASCII characters as decimal references, while mode 1 copies their UTF-8
// bytes. For example C3 A9 is 3 * 64 + 41 = 233, so mode 0 writes &#233;. Control characters other
// than tab, line feed and carriage return are dropped. ED A0 80 would be a surrogate and EF BF BE
// is U+FFFE; neither is an XML character, so both vanish in mode 0.
TEST(XmlEscape, EscapesDropsAndKeepsByModeTable) {
    struct Case {
        const char* text;
        int mode;
        std::string expected;
    } cases[] = {
        {"\"", 1, "&#34;"},
        {"\"", 0, "&#34;"},
        {"a&b<c>d'e", 1, "a&#38;b&#60;c&#62;d&#39;e"},
        {"a&b<c>d'e", 0, "a&#38;b&#60;c&#62;d&#39;e"},
        {"x\x01y", 1, "xy"},
        {"x\x01y", 0, "xy"},
        {"a\tb\nc\rd", 1, "a\tb\nc\rd"},
        {"a\tb\nc\rd", 0, "a\tb\nc\rd"},
        {"caf\xC3\xA9", 1, "caf\xC3\xA9"},
        // Non-ASCII text survives the ASCII-only output as references.
        {"caf\xC3\xA9", 0, "caf&#233;"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", 0, "&#8364; &#128512;"},
        {"\xE2\x82\xAC", 2, "&#8364;"},
        // Ill-formed bytes and DEL go in the ASCII-only output.
        {"a\xC3z", 0, "az"},
        {"a\xED\xA0\x80z", 0, "az"},
        {"a\xEF\xBF\xBEz", 0, "az"},
        {"a\x7Fz", 0, "az"},
        {"a\x7Fz", 1, "a\x7Fz"},
        // A lone lead byte copied in mode 1 is cleaned away at the end.
        {"a\xC3", 1, "a"},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsString(XmlEscape(c.text, c.mode)), c.expected) << c.text << " mode " << c.mode;
    }
    // A null pointer counts as empty text in both modes.
    EXPECT_EQ(AsString(XmlEscape(static_cast<const char*>(nullptr), 1)), "");
    EXPECT_EQ(AsString(XmlEscape(static_cast<const char*>(nullptr), 0)), "");
    EXPECT_EQ(AsString(XmlEscapeUtf8("<caf\xC3\xA9>")), "&#60;caf\xC3\xA9&#62;");
}

// Unlike XmlEscape, this uses names such as &quot; and &apos; where the other writes &#34; and
// &#39;. Control characters and ill-formed bytes are dropped here too, but DEL stays.
TEST(HtmlEscape, UsesNamedReferencesAndKeepsDel) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"'", "&apos;"},
        {"\"&<>", "&quot;&amp;&lt;&gt;"},
        {"a\x7F", "a\x7F"},
        {"a\x01\tb", "a\tb"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF", "bad"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AsString(HtmlEscape(c.text)), c.expected) << c.text;
}

// Flag 1 makes an opening "**" count even when no closing one follows, so "**x" becomes
// "<strong>x" with the tag left open; without the flag the asterisks stay as text. Flag 2 puts two
// <br/> before an empty line, but just for two adjacent line feeds, so "\n\r\n" is left alone. A
// backslash makes the next character literal, disappears at the end of the text, and is an
// ordinary character inside backquotes.
TEST(MarkupToHtml, ConvertsInlineMarkupTable) {
    struct Case {
        std::string text;
        unsigned flags;
        std::string expected;
    } cases[] = {
        {"", 0, ""},
        {"a * b", 0, "a * b"},
        {" * ", 0, " * "},
        {"\\*", 0, "*"},
        {"`**`", 0, "<code>**</code>"},
        {"**x", 0, "**x"},
        {"**x", 1, "<strong>x"},
        {"a\n\nb", 2, "a<br/><br/>\n\nb"},
        {"a\n\nb", 0, "a\n\nb"},
        {"a\n\r\nb", 2, "a\n\r\nb"},
        {"`rgb(1,2,3)`", 0, "<code>" + kSwatch + "rgb(1,2,3)</code>"},
        {"*a* and **b**", 0, "<em>a</em> and <strong>b</strong>"},
        // A double asterisk under emphasis opens a nested strong.
        {"*a**b***", 0, "<em>a<strong>b</strong></em>"},
        {"**a *b* c**", 0, "<strong>a <em>b</em> c</strong>"},
        // "** " is a literal asterisk followed by one judged on its own.
        {"** x", 0, "** x"},
        {"`a\\b`", 0, "<code>a\\b</code>"},
        {"a\\", 0, "a"},
        {"\\`x", 0, "`x"},
        // The markup is applied to escaped text: no tag can come from the input.
        {"<b>*x*</b>", 0, "&#60;b&#62;<em>x</em>&#60;/b&#62;"},
        {"*unclosed", 0, "*unclosed"},
        {"`<i>", 0, "`&#60;i&#62;"},
        // An empty rgb() does not end the collection; with no later ")" there is no swatch.
        {"`rgb()`", 0, "<code>rgb()</code>"},
        {"rgb(1,2,3)", 0, "rgb(1,2,3)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsString(MarkupToHtml(MakeUtf(c.text), c.flags)), c.expected) << c.text << " flags " << c.flags;
    }
}

// In "`rgb()` x)" the first ")" follows "rgb(" directly and is passed over, so the colour runs on
// to the ")" after x. This affects just the fill attribute: the code span still ends at its own
// backquote, and " x)" follows it as normal text.
TEST(MarkupToHtml, SwatchCollectionRunsToFirstRealClosingParenthesis) {
    // The search passes the closing backquote and an empty "()".
    const std::string swatch =
        " <svg width='0.8em' height='0.8em' viewBox='0 0 10 10'><rect x='0.5' y='0.5' width='9' height='9' "
        "stroke='#000' stroke-width='0.5' fill='rgb()` x)'/></svg> ";
    EXPECT_EQ(AsString(MarkupToHtml(MakeUtf("`rgb()` x)"), 0)), "<code>" + swatch + "rgb()</code> x)");
    // A quote in the colour reaches the attribute only as a reference.
    const UtfString quoted = MarkupToHtml(MakeUtf("`rgb(1'2)`"), 0);
    // The attribute is delimited by single quotes, so a bare quote in the colour would end it
    // early.
    EXPECT_NE(AsString(quoted).find("fill='rgb(1&#39;2)'"), std::string::npos) << AsString(quoted);
}

// Mode 0 leaves the punctuation that structures a URL, mode 2 encodes all but letters, digits and
// "-._~", and mode 1 changes little beyond the blank. Text holding a complete escape such as %41
// comes back unchanged with the flag set, which avoids encoding it twice. "%4g" is no escape, so
// its percent sign becomes %25 and the result is "%254g".
TEST(UrlEncode, EncodesByModeTable) {
    struct Case {
        const char* text;
        int mode;
        std::string expected;
        bool kept;
    } cases[] = {
        {"a b/c?d=e", 0, "a%20b/c?d=e", false},
        {"a b/c?d=e", 1, "a%20b/c?d=e", false},
        {"a b/c?d=e", 2, "a%20b%2fc%3fd%3de", false},
        {"%41", 0, "%41", true},
        {"%41", 1, "%41", true},
        {"%41", 2, "%41", true},
        {"x%4a", 2, "x%4a", true},
        {"50%", 0, "50%25", false},
        {"50%", 1, "50%", false},
        {"50%", 2, "50%25", false},
        {"%4g", 0, "%254g", false},
        {"Zz9-._~", 0, "Zz9-._~", false},
        {"Zz9-._~", 1, "Zz9-._~", false},
        {"Zz9-._~", 2, "Zz9-._~", false},
        {"!#$&'()*+,/:;=?@", 0, "!#$&'()*+,/:;=?@", false},
        {"!#$&'()*+,/:;=?@", 2, "%21%23%24%26%27%28%29%2a%2b%2c%2f%3a%3b%3d%3f%40", false},
        {"<\"[]\\^`{|}>", 0, "%3c%22%5b%5d%5c%5e%60%7b%7c%7d%3e", false},
        {"<\"[]\\^`{|}>", 1, "<\"[]\\^`{|}>", false},
        {"caf\xC3\xA9", 0, "caf%c3%a9", false},
        {"caf\xC3\xA9", 1, "caf\xC3\xA9", false},
        // Raw bytes copied in mode 1 are cleaned when they are not UTF-8.
        {"a\xFF", 1, "a", false},
        {"\x01\x7F", 0, "%01%7f", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the function does
        // not write the flag.
        bool kept = !c.kept;
        EXPECT_EQ(AsString(UrlEncode(c.text, c.mode, &kept)), c.expected) << c.text << " mode " << c.mode;
        EXPECT_EQ(kept, c.kept) << c.text << " mode " << c.mode;
    }
    bool kept = true;
    EXPECT_EQ(AsString(UrlEncode(static_cast<const char*>(nullptr), 0, &kept)), "");
    EXPECT_FALSE(kept);
    // Callers that don't need the flag may pass a null pointer for it.
    EXPECT_EQ(AsString(UrlEncode("a b", 0, nullptr)), "a%20b");
}

// The function gets a writable buffer, so an edit in place would show in the copy. Backslashes
// have to survive in paths and in queries alike.
TEST(FixUrlSlashes, ChangesNothing) {
    for (const char* text : {"", "a/b\\c?d/e\\f", "C:\\dir\\file.htm", "/x/y"}) {
        std::string copy = text;
        FixUrlSlashes(copy.data());
        EXPECT_EQ(copy, text);
    }
}

}  // namespace

namespace {

TEST(UrlToHtml, AddressesBecomeEscapedHrefs) {
    struct Case {
        const char* url;
        int scheme;
        const char* expected;
    };
    const Case cases[] = {
        {"page.htm?a=1&b=2", 1, "page.htm?a=1&amp;b=2"},
        {"HTTP://Site.Test/a b?x='1'&y=\"2\"", 1, "http://site.test/a%20b?x=%271%27&amp;y=%222%22"},
        {"/tmp/my report.htm", 2, "file:///tmp/my%20report.htm"},
        {"/tmp/x.htm", 1, "/tmp/x.htm"},
        {"http://[::1", 1, ""},
        {nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        // Streaming a null char pointer is undefined, so the failure text needs a substitute.
        EXPECT_EQ(AsString(UrlToHtml(c.url, c.scheme)), c.expected) << (c.url ? c.url : "(null)");
    }
}

}  // namespace
