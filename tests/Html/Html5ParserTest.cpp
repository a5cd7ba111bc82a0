// The HTML5 layer's callback stream: order, positions, names and namespaces,
// the parse errors it finds itself, the token test and reading files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Parser.h"
#include "Html5Recorder.h"
#include "TestFolders.h"

using testsupport::CHtml5Recorder;
using testsupport::Describe;
using testsupport::Html5Errors;
using testsupport::Html5Event;
using testsupport::ParseHtml5;

namespace {

// The namespace URIs that the recorded events carry. ShortNs turns them into short prefixes, so an
// expected outline can say "svg:a" instead of spelling out the URI.
const std::string kSvg = "http://www.w3.org/2000/svg";
const std::string kMath = "http://www.w3.org/1998/Math/MathML";
const std::string kXLink = "http://www.w3.org/1999/xlink";

// An empty namespace gives no prefix, so a plain HTML element reads "<p". A URI not known here is
// kept whole in braces, so an unexpected namespace shows up as a mismatch instead of passing as
// plain HTML.
std::string ShortNs(const std::string& ns) {
    if (ns.empty()) return "";
    if (ns == kSvg) return "svg:";
    if (ns == kMath) return "math:";
    if (ns == kXLink) return "xlink:";
    return "{" + ns + "}";
}

// Matches starts and ends only. An attribute on html or body is not filtered and would appear in
// an outline without its element, so the pages used with Outline put no attributes there.
bool IsFrame(const Html5Event& e) {
    return (e.kind == Html5Event::Start || e.kind == Html5Event::End) &&
           (e.name == "html" || e.name == "head" || e.name == "body");
}

// Starts, attributes (with value), texts, comments and ends, names prefixed by
// their namespace; the implied frame of html, head and body left out.
std::vector<std::string> Outline(const std::vector<Html5Event>& events) {
    std::vector<std::string> out;
    for (const Html5Event& e : events) {
        if (IsFrame(e)) continue;
        switch (e.kind) {
            case Html5Event::Start: out.push_back("<" + ShortNs(e.ns) + e.name); break;
            case Html5Event::Attribute: out.push_back("@" + ShortNs(e.ns) + e.name + "=" + e.value); break;
            case Html5Event::End: out.push_back("/" + ShortNs(e.ns) + e.name); break;
            case Html5Event::Text: out.push_back("\"" + e.value + "\""); break;
            case Html5Event::Comment: out.push_back("!" + e.value); break;
            // Errors and tag ends are dropped here. That is why pages without a doctype can be
            // used in outline tests although each of them starts with a parse error.
            default: break;
        }
    }
    return out;
}

// The errors of a page that starts with "<!DOCTYPE html>" on a line of its own.
std::vector<Html5Event> ErrorsAfterADoctypeLine(const std::string& page) {
    return Html5Errors(ParseHtml5("<!DOCTYPE html>\n" + page));
}

// Binary mode keeps the bytes as they were written. A file that can't be opened gives an empty
// string, which then fails the caller's checks on the content.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Html5Parser, ReportsEveryElementWithItsPositionsInDocumentOrder) {
    std::vector<Html5Event> events = ParseHtml5("<p class=a>hi<b>x</b></p>");
    // The page has no doctype: that parse error comes first.
    ASSERT_FALSE(events.empty());
    // The text ends in a space because Describe puts the error's value last and this error has an
    // empty one.
    EXPECT_EQ(Describe(events.front()), "error errStartTagWithoutDoctype 1:1 ");
    // With the error gone, index 0 is the start of html and index 10 is the text "hi", which the
    // size check at the end of the test relies on.
    events.erase(events.begin());
    // Columns count from 1: the tag fills 1 to 11 with "class" at 4, "hi" is at 12, "<b>" at 14,
    // "x" at 17, "</b>" at 18 and "</p>" at 22. The implied html, head and body take the position
    // of the tag that brought them in, 1:1, and the implied ends that of the end of input, 1:26.
    EXPECT_EQ(Describe(events), (std::vector<std::string>{
                                    "start html 1:1", "tagend html", "start head 1:1", "tagend head", "end head 1:1",
                                    "start body 1:1", "tagend body", "start p 1:1", "attr class=a 1:4", "tagend p",
                                    "text hi 1:12", "start b 1:14", "tagend b", "text x 1:17", "end b 1:18",
                                    "end p 1:22", "end body 1:26", "end html 1:26"}));
    // Elements and attributes of plain HTML come with an empty namespace, not with the XHTML URI.
    for (const Html5Event& e : events) EXPECT_EQ(e.ns, "") << Describe(e);
    // Two characters, not a terminated string.
    EXPECT_EQ(events[10].value.size(), 2u);
}

TEST(Html5Parser, LinesAndColumnsCountCharactersTabsAndLineBreaks) {
    const std::vector<Html5Event> events = ParseHtml5("<p>\t\xC3\xA9\r\n<b>x</b>\r<i>y</i>");
    const std::vector<std::string> outline = Describe(events);
    {
        // Only selected events are looked up, each by its full description. A wrong position
        // therefore looks like a missing event, which is why the first check prints the whole
        // list.
        auto has = [&](const char* line) {
            return std::find(outline.begin(), outline.end(), line) != outline.end();
        };
        EXPECT_TRUE(has("start b 2:1")) << testing::PrintToString(outline);
        EXPECT_TRUE(has("text x 2:4"));
        EXPECT_TRUE(has("start i 3:1"));
        EXPECT_TRUE(has("end i 3:5"));
    }
}

struct NameCase {
    const char* page;
    std::vector<std::string> outline;
};

TEST(Html5Parser, NamesAndNamespacesFollowTheTreeBuilder) {
    // Names in HTML are lowercased, as "Foo-Bar" shows, while SVG and MathML names get their own
    // spelling, so "definitionurl" becomes "definitionURL". On an HTML element "xml:lang" is one
    // name without a namespace; with one, ShortNs would print it in braces. Elements the page
    // leaves open still get their ends, innermost first.
    const NameCase cases[] = {
        {"<svg viewBox=\"0 0 1 1\"><linearGradient/><foreignObject><p>",
         {"<svg:svg", "@viewBox=0 0 1 1", "<svg:linearGradient", "/svg:linearGradient", "<svg:foreignObject", "<p", "/p",
          "/svg:foreignObject", "/svg:svg"}},
        {"<math definitionurl=u>", {"<math:math", "@definitionURL=u", "/math:math"}},
        {"<svg><a xlink:href=u>", {"<svg:svg", "<svg:a", "@xlink:href=u", "/svg:a", "/svg:svg"}},
        {"<p xml:lang=fr>", {"<p", "@xml:lang=fr", "/p"}},
        {"<Foo-Bar>", {"<foo-bar", "/foo-bar"}},
        {"<template><p>x</template>", {"<template", "<p", "\"x\"", "/p", "/template"}},
        {"<svg><![CDATA[x]]>", {"<svg:svg", "\"x\"", "/svg:svg"}},
        {"<!DOCTYPE html><p>", {"<p", "/p"}},
    };
    for (const NameCase& c : cases) EXPECT_EQ(Outline(ParseHtml5(c.page)), c.outline) << c.page;
}

TEST(Html5Parser, CommentsOutsideTheRootKeepTheirPlace) {
    // The comment takes 8 characters and the doctype 15, so "<html>" starts at column 24. The
    // doctype has no event of its own: html's start directly follows the first comment.
    const std::vector<Html5Event> events = ParseHtml5("<!--a--><!DOCTYPE html><html><body></body></html><!--b-->");
    // Guards the fixed indexes below, from the front and from the back.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(Describe(events.front()), "comment a");
    EXPECT_EQ(Describe(events[1]), "start html 1:24");
    EXPECT_EQ(Describe(events.back()), "comment b");
    // The second comment stands after "</html>", so html's end must already have been reported
    // when it arrives.
    EXPECT_EQ(events[events.size() - 2].kind, Html5Event::End);
    EXPECT_EQ(events[events.size() - 2].name, "html");
}

// The tree builder drops this doctype without freeing it; under a sanitizer
// build the leak check fails this test when the parse leaves it behind.
TEST(Html5Parser, ADoctypeInANoscriptOfTheHeadIsDroppedAndFreed) {
    // The inner comment comes out as a comment and not as text, so the content of noscript is
    // parsed as markup. The doctype leaves no trace in the outline.
    EXPECT_EQ(Outline(ParseHtml5("<head><noscript><!doctype html><!--a--></noscript>")),
              (std::vector<std::string>{"<noscript", "!a", "/noscript"}));
}

// The line and column are those within the page alone, before the doctype line is put in front.
// The value is the piece of markup the error is about, such as the attribute name.
struct ErrorCase {
    const char* page;
    const char* id;
    std::uint32_t line;
    std::uint32_t column;
    const char* value;
};

TEST(Html5Parser, FindsTheParseErrorsTheChecksRelyOn) {
    // Each page raises exactly one error, placed at the offending character or tag. In the first,
    // the second attribute follows the closing quote at column 8, so the error is at 9. The
    // unclosed span is reported at 13, where "</div>" starts, not at its own tag. In the last, "A"
    // counts as a repeat of "a", and the CR LF moves it to 2:1.
    const ErrorCase cases[] = {
        {"<p a=\"1\"b=\"2\">", "errNoSpaceBetweenAttributes", 1, 9, "b"},
        {"<p a=1 a=2>", "errDuplicateAttribute-a", 1, 8, "a"},
        {"<p c\"d=1>", "errQuoteOrLtInAttributeNameOrNull", 1, 5, "c\"d"},
        {"<p e=a<b>", "errUnquotedAttributeValOrNull", 1, 7, "e"},
        {"<p f==1>", "errLtOrEqualsOrGraveInUnquotedAttributeOrNull", 1, 6, "f"},
        {"<body><body>", "errFooSeenWhenFooOpen-body", 1, 7, "body"},
        {"<p id=x></p><p id=x></p>", "errDuplicateId", 1, 16, "x"},
        {"<div><span>x</div>", "errListUnclosedStartTags", 1, 13, "span"},
        {"<p>x<frameset>", "errFramesetStart", 1, 5, "frameset"},
        {"<div><frameset></frameset>", "errFramesetStart", 1, 6, "frameset"},
        {"<p\ta=1\r\nA=2>", "errDuplicateAttribute-a", 2, 1, "a"},
    };
    for (const ErrorCase& c : cases) {
        const std::vector<Html5Event> errors = ErrorsAfterADoctypeLine(c.page);
        // Must stop the test on failure, since errors[0] is read next. It also proves that one
        // mistake doesn't bring further errors with it.
        ASSERT_EQ(errors.size(), 1u) << c.page << "\n" << testing::PrintToString(Describe(errors));
        const Html5Event& e = errors[0];
        EXPECT_EQ(e.name, c.id) << c.page;
        EXPECT_EQ(e.line, c.line + 1) << c.page;
        EXPECT_EQ(e.column, c.column) << c.page;
        // The value has two parts split by a line feed, and the second is the one compared.
        // Without a line feed, npos + 1 would wrap to 0 and the whole string would be compared, so
        // the test stops first. The first part must not be empty.
        const std::size_t lf = e.value.find('\n');
        ASSERT_NE(lf, std::string::npos) << c.page;
        EXPECT_GT(lf, 0u);
        EXPECT_EQ(e.value.substr(lf + 1), c.value) << c.page;
    }
}

TEST(Html5Parser, ReportsNoErrorForWellFormedMarkup) {
    // Near misses of the errors above: list items and cells closed by implication, "<body>" inside
    // a script or a comment, nested framesets, and tag names that differ only in case. An id
    // inside a template doesn't clash with the same id outside it.
    const char* pages[] = {
        "<html><head></head><frameset></frameset>", "<ul><li>a<li>b</ul>", "<br><img src=x>",
        "<svg><circle/></svg>", "<table><tr><td>1</table>", "<p a='1' b=2>", "<script>\"<body>\"</script>",
        "<frameset><frameset></frameset></frameset>", "<b><p>x</p></b>", "<template><p id=a></template><p id=a>",
        "<DIV></div>", "<!-- <body> --><p>",
    };
    // Compares with an empty list instead of calling empty(), so a failure prints the unexpected
    // errors.
    for (const char* page : pages) EXPECT_EQ(Describe(ErrorsAfterADoctypeLine(page)), std::vector<std::string>{}) << page;
}

TEST(Html5Parser, ErrorsComeWhereTheDomMarkLandsOnTheirElement) {
    // An attribute error after the last attribute and before the tag's end.
    std::vector<std::string> stream = Describe(ParseHtml5("<p a=1 a=2 b=3>"));
    // The error keeps the column of the second "a", 8, yet follows "b" at 12. So the stream is not
    // sorted by position, and a consumer must not assume it is.
    auto at = std::find(stream.begin(), stream.end(), "error errDuplicateAttribute-a 1:8 a");
    ASSERT_NE(at, stream.end());
    EXPECT_EQ(*(at - 1), "attr b=3 1:12");
    EXPECT_EQ(*(at + 1), "tagend p");
    // An unclosed element's error right before its end.
    stream = Describe(ParseHtml5("<div><span>x</div>"));
    // The "</div>" at column 13 closes both elements, so span's error, span's end and div's end
    // share one position. Only their order tells them apart.
    at = std::find(stream.begin(), stream.end(), "error errListUnclosedStartTags 1:13 span");
    ASSERT_NE(at, stream.end());
    EXPECT_EQ(*(at + 1), "end span 1:13");
    EXPECT_EQ(*(at + 2), "end div 1:13");
    // A dropped start tag in source order, while the body is open.
    stream = Describe(ParseHtml5("<body><p>a</p><body><i>b</i>"));
    // The second "<body>" opens no element, so its error has nothing to attach to and simply
    // stands between its neighbours: "</p>" at 11 and "<i>" at 21.
    at = std::find(stream.begin(), stream.end(), "error errFooSeenWhenFooOpen-body 1:15 body");
    ASSERT_NE(at, stream.end());
    EXPECT_EQ(*(at - 1), "end p 1:11");
    EXPECT_EQ(*(at + 1), "start i 1:21");
}

TEST(Html5Parser, KnowsHtmlNamesExactly) {
    // The state is static and shared with other tests, so it is cleared first. Round 0 then asks
    // before this test has called Init, round 1 after it, and the answers must be the same.
    CHtml5Parser::Term();
    for (int round = 0; round < 2; ++round) {
        for (const char* word : {"div", "class", "onclick", "srcset", "frameset"}) {
            EXPECT_TRUE(CHtml5Parser::IsHtmlToken(word)) << word << " round " << round;
        }
        // The match is case-sensitive, so "Div" and "CLASS" are unknown although their lowercase
        // forms are found. An empty word and a null pointer give false.
        for (const char* word : {"frobnicate", "Div", "", "CLASS"}) {
            EXPECT_FALSE(CHtml5Parser::IsHtmlToken(word)) << word << " round " << round;
        }
        EXPECT_FALSE(CHtml5Parser::IsHtmlToken(nullptr));
        CHtml5Parser::Init();
        CHtml5Parser::Init();
        EXPECT_TRUE(CHtml5Parser::IsInitialized());
    }
    // Init ran four times by now, yet one Term ends it: the calls are not counted.
    CHtml5Parser::Term();
    EXPECT_FALSE(CHtml5Parser::IsInitialized());
}

TEST(Html5Parser, AMissingFileIsOneLogLineAndNoCallback) {
    testsupport::CTempFolder folder("zen-html5");
    const std::string logPath = folder.File("parser.log");
    g_theLog.StartLogging(kLogError, Utf8ToWide(logPath).c_str());
    CHtml5Recorder recorder;
    CHtml5Parser parser(&recorder, nullptr);
    EXPECT_FALSE(parser.ParseFile(folder.WideFile("missing.html").c_str(), false));
    // Logging stops before the file is read back and before the temporary folder that holds it
    // goes away.
    g_theLog.StopLogging();
    // A missing file gives no events at all, unlike an empty one, which still yields the html,
    // head and body frame.
    EXPECT_TRUE(recorder.m_events.empty());
    const std::string log = ReadText(logPath);
    std::size_t lines = 0;
    // Counts the occurrences of the method name. Stepping one past each hit keeps find from
    // returning the same place again.
    for (std::size_t at = 0; (at = log.find("CHtml5Parser::ParseFile", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find(folder.File("missing.html")), std::string::npos) << log;
    // 2 is ENOENT, no such file or directory. The line must also hold the path and the error
    // level.
    EXPECT_NE(log.find("errno 2"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
}

TEST(Html5Parser, AFileParsesLikeItsBytesAndAnEmptyFileGivesTheFrame) {
    testsupport::CTempFolder folder("zen-html5");
    { std::ofstream(folder.File("empty.html"), std::ios::binary); }
    {
        // The enclosing block closes the stream, so all bytes are in the file before ParseFile
        // opens it.
        std::ofstream out(folder.File("page.html"), std::ios::binary);
        out << "<title>t</title><p id=x>a<p id=x>b";
    }
    CHtml5Recorder empty;
    EXPECT_TRUE(CHtml5Parser(&empty, nullptr).ParseFile(folder.WideFile("empty.html").c_str(), true));
    // With no input, everything happens at 1:1, and the missing doctype is reported at the end of
    // input instead of at a start tag.
    EXPECT_EQ(Describe(empty.m_events),
              (std::vector<std::string>{"error errEofWithoutDoctype 1:1 ", "start html 1:1", "tagend html",
                                        "start head 1:1", "tagend head", "end head 1:1", "start body 1:1", "tagend body",
                                        "end body 1:1", "end html 1:1"}));
    CHtml5Recorder page;
    EXPECT_TRUE(CHtml5Parser(&page, nullptr).ParseFile(folder.WideFile("page.html").c_str(), false));
    EXPECT_EQ(Describe(page.m_events), Describe(ParseHtml5("<title>t</title><p id=x>a<p id=x>b")));
    // The title takes 16 characters and the first paragraph with its "a" runs to column 25, so the
    // second "<p" is at 26 and its id at 29.
    EXPECT_EQ(Describe(Html5Errors(page.m_events)),
              (std::vector<std::string>{"error errStartTagWithoutDoctype 1:1 ", "error errDuplicateId 1:29 x"}));
}
