// The re-indenter's layout of rendered HTML5 markup and its tag classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fetch/HtmlSnapshot.h"

namespace {

// Returns only what one call appends to an empty string, so an expected value here is the whole
// output.
std::string Reindent(const std::string& text) {
    std::string out;
    ReindentSnapshot(text, out);
    return out;
}

// Splits on CR LF and drops the separators. Text ending in CR LF yields a last empty string, and
// empty text yields one empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

TEST(SnapshotReindentTest, ADocumentGetsOneLinePerBlockIndentedByNesting) {
    const std::string text =
        "<!DOCTYPE html>\r\n<html><head><title>T</title></head><body><p>Hi <b>there</b></p>"
        "<img src=\"p.png\"><p>x</p></body></html>";
    const std::vector<std::string> expected = {
        "<!DOCTYPE html>", "<html>", " <head>", "  <title>T</title>", " </head>", " <body>", "  <p>",
        "   Hi <b>there</b>", "  </p>", "  <img src=\"p.png\">", "  <p>x</p>", " </body>", "</html>",
    };
    // An element holding only text stays on one line, such as "<p>x</p>". The first paragraph also
    // holds a <b>, so its content moves to a line one level deeper.
    EXPECT_EQ(Lines(Reindent(text)), expected);
}

TEST(SnapshotReindentTest, WithoutDoctypeTheTextStartsWithANewLine) {
    EXPECT_EQ(Reindent("<html><body></body></html>"), "\r\n<html>\r\n <body></body>\r\n</html>");
}

TEST(SnapshotReindentTest, ScriptTextBreaksAfterStatementsAndBraces) {
    const std::string out = Reindent("<div><script>a();\r\nif(b){c}</script></div>");
    // A brace breaks the line on either side: "{" before c, and "}" after it. That last break
    // leaves a line of two blanks before the end tag gets its own.
    EXPECT_EQ(out, "\r\n<div>\r\n <script>a();\r\n  if(b){\r\n  c}\r\n  \r\n </script>\r\n \r\n</div>");
}

TEST(SnapshotReindentTest, AnEndTagInsideAScriptIsScriptText) {
    const std::string out = Reindent("<script>x='</b>'</script>");
    EXPECT_NE(out.find("x='</b>'"), std::string::npos);
    // The script's own end tag still closes it: the text after is laid out.
    EXPECT_NE(Reindent("<script>x</script><p>a  b</p>").find("<p>a b</p>"), std::string::npos);
}

TEST(SnapshotReindentTest, WhitespaceRules) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // Whitespace-only text before a block or void tag is dropped, before
        // an inline one kept.
        {"<div><p>x</p>   <p>y</p></div>", "\r\n<div>\r\n <p>x</p>\r\n <p>y</p>\r\n</div>"},
        {"<div><p>x</p>   <br></div>", "\r\n<div>\r\n <p>x</p>\r\n <br>\r\n</div>"},
        {"<p><b>x</b>   <i>y</i></p>", "\r\n<p>\r\n <b>x</b> <i>y</i>\r\n</p>"},
        // Runs between words become one space.
        {"<p>a   b</p>", "\r\n<p>a b</p>"},
        // Comments and quoted values: spaces, not shortened.
        {"<p><!-- a\t\tb --></p>", "\r\n<p><!-- a  b --></p>"},
        {"<p title=\"a\t\tb\">x</p>", "\r\n<p title=\"a  b\">x</p>"},
        // Attribute lists: one space.
        {"<p   id=\"a\">x</p>", "\r\n<p id=\"a\">x</p>"},
    };
    for (const Case& test : cases) EXPECT_EQ(Reindent(test.text), test.expected) << test.text;
}

TEST(SnapshotReindentTest, AnExtraEndTagCopiesTheRestUnchanged) {
    // Layout would alter the double space, the line break and the nested block here, so an exact
    // match shows plain copying.
    const std::string rest = "<p>  a\r\n  <div>b</div>";
    EXPECT_EQ(Reindent("<p>x</p></div>" + rest), "\r\n<p>x</p>\r\n</div>" + rest);
}

TEST(SnapshotReindentTest, ZeroBytesAreNeverWritten) {
    // The length is explicit because a plain C string would end at the zero byte, after four of
    // the ten bytes.
    const std::string text("<p>a\0b</p>", 10);
    EXPECT_EQ(Reindent(text), "\r\n<p>ab</p>");
}

TEST(SnapshotReindentTest, TagClasses) {
    struct Case {
        const char* text;
        int expected;
    };
    // "img" must end at a blank, a slash or ">", so "imgx" falls to 4. "pre" and "script" match as
    // prefixes: "presentation" gives 2 and "scripts" 3. Matching is case-sensitive, as "div" gives
    // 5 but "DIV" 4.
    const Case cases[] = {
        {"img src", 1}, {"img/", 1}, {"imgx", 4},   {"pre", 2}, {"presentation", 2}, {"scripts", 3},
        {"nav", 5},     {"div", 5},  {"DIV", 4},    {"ol", 4},  {"a", 4},            {"legend", 4},
        {"br>", 1},     {"style", 3}, {"x-card", 4},
    };
    for (const Case& test : cases) EXPECT_EQ(ClassifySnapshotTag(test.text, 0), test.expected) << test.text;
}

}  // namespace
