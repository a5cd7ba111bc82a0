// The link extractor's scanner: tokens and values, the markup test at the
// start of a page, character references, text collection, locations, the
// page side (byte-order mark, XML markup), raw script text and fatal input
// errors.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "Crawl/HtmlLexer.h"

namespace {

// Scans literal pages and compares the tokens, their texts and positions, and what the scanner
// reports to its page object. Scan() builds a scanner for a string and ScanAll() pulls tokens from
// it up to the end; Describe() then writes them as one line that the tables can hold. A recording
// page supplies the charset label and keeps the charset and XML reports. Tests that act between
// two tokens, keep the scanner's own text pointers or provoke a read error call yylex()
// themselves.
class CRecordingPage : public CHtmlScanPage {
public:
    explicit CRecordingPage(std::string label = "") : m_label(std::move(label)) {}
    // The label decides in which encoding letter references such as &eacute; are written into
    // collected text.
    NarrowString GetCharsetLabel() override { return m_label; }
    // Keeps each report in order, so a test can tell a single report from a repeated one.
    void SetCharset(const char* label, int priority) override { m_charsets.emplace_back(label, priority); }
    void SetXmlMarkup() override { ++m_xmlMarkup; }

    std::string m_label;
    std::vector<std::pair<std::string, int>> m_charsets;
    int m_xmlMarkup = 0;
};

// Holds a copy of the text, so a token outlives its scanner. The value stays empty when yylex()
// hands out no text.
struct SToken {
    int code = 0;
    std::string value;
    CHtmlLocation location;
};

std::string TokenName(int code) {
    switch (code) {
    case HtmlToken::END_OF_INPUT: return "END";
    case HtmlToken::EQUALS: return "=";
    case HtmlToken::DOCTYPE_TEXT: return "DOCTYPE_TEXT";
    case HtmlToken::START_TAG: return "START_TAG";
    case HtmlToken::END_TAG: return "END_TAG";
    case HtmlToken::A_START: return "A_START";
    case HtmlToken::A_END: return "A_END";
    case HtmlToken::APPLET_START: return "APPLET_START";
    case HtmlToken::PARAM_START: return "PARAM_START";
    case HtmlToken::BASE_START: return "BASE_START";
    case HtmlToken::LINK_START: return "LINK_START";
    case HtmlToken::IMG_START: return "IMG_START";
    case HtmlToken::FRAME_START: return "FRAME_START";
    case HtmlToken::SCRIPT_START: return "SCRIPT_START";
    case HtmlToken::SCRIPT_END: return "SCRIPT_END";
    case HtmlToken::TITLE_START: return "TITLE_START";
    case HtmlToken::TITLE_TEXT: return "TITLE_TEXT";
    case HtmlToken::AREA_START: return "AREA_START";
    case HtmlToken::META_START: return "META_START";
    case HtmlToken::ATTR_ID: return "ATTR_ID";
    case HtmlToken::ATTR_NAME: return "ATTR_NAME";
    case HtmlToken::ATTR_TITLE: return "ATTR_TITLE";
    case HtmlToken::ATTR_ONCLICK: return "ATTR_ONCLICK";
    case HtmlToken::ATTR_CONTENT: return "ATTR_CONTENT";
    case HtmlToken::ATTR_HREF: return "ATTR_HREF";
    case HtmlToken::ATTR_SRC: return "ATTR_SRC";
    case HtmlToken::ATTR_REL: return "ATTR_REL";
    case HtmlToken::ATTR_REV: return "ATTR_REV";
    case HtmlToken::ATTR_CHARSET: return "ATTR_CHARSET";
    case HtmlToken::ATTR_FOR: return "ATTR_FOR";
    case HtmlToken::ATTR_HTTP_EQUIV: return "ATTR_HTTP_EQUIV";
    case HtmlToken::ATTR_ISMAP: return "ATTR_ISMAP";
    case HtmlToken::ATTR_VALUE: return "ATTR_VALUE";
    case HtmlToken::WORD: return "WORD";
    case HtmlToken::NUMBER: return "NUMBER";
    case HtmlToken::VALUE: return "VALUE";
    case HtmlToken::BAD_TAG: return "BAD_TAG";
    case HtmlToken::NOT_HTML: return "NOT_HTML";
    }
    // An unknown code is printed as its number, so it shows up in the failure message of a
    // comparison.
    return "?" + std::to_string(code);
}

// For the other codes Describe() prints the bare name, so a text that comes with them is not
// compared.
bool ShowsValue(int code) {
    return code == HtmlToken::VALUE || code == HtmlToken::WORD || code == HtmlToken::NUMBER ||
           code == HtmlToken::TITLE_TEXT || code == HtmlToken::DOCTYPE_TEXT;
}

// Every token up to and including the end (at most 1000).
std::vector<SToken> ScanAll(CHtmlScanner& scanner) {
    std::vector<SToken> tokens;
    // The limit keeps a scanner that never reports the end from hanging the test. The list then
    // lacks its END, and the comparison fails.
    for (int i = 0; i < 1000; ++i) {
        SToken token;
        // Reset for each token, so that the text of an earlier token is not taken for this one's.
        const char* value = nullptr;
        token.code = scanner.yylex(&value, &token.location);
        if (value)
            token.value = value;
        // Stored before the check for the end, which is why token lists finish with END.
        tokens.push_back(token);
        if (token.code == 0)
            break;
    }
    return tokens;
}

// A null page is allowed; the scanner then has nobody to ask for a charset or to report to.
std::vector<SToken> Scan(const std::string& input, CHtmlScanPage* page = nullptr) {
    std::istringstream stream(input);
    CHtmlScanner scanner(&stream, page);
    return ScanAll(scanner);
}

// "A_START ATTR_HREF = VALUE[x] END"
std::string Describe(const std::vector<SToken>& tokens) {
    std::string text;
    for (const SToken& token : tokens) {
        if (!text.empty())
            text += ' ';
        text += TokenName(token.code);
        if (ShowsValue(token.code))
            text += "[" + token.value + "]";
    }
    return text;
}

// The collected text of the first TITLE_TEXT token.
std::string TitleOf(const std::string& input, CHtmlScanPage* page = nullptr) {
    for (const SToken& token : Scan(input, page)) {
        if (token.code == HtmlToken::TITLE_TEXT)
            return token.value;
    }
    // Differs from any expected title, so a scan without a TITLE_TEXT token fails its comparison
    // instead of passing as an empty title.
    return "<no title>";
}

struct STokenCase {
    const char* input;
    const char* tokens;
};

TEST(HtmlScannerTokens, TokenStreams) {
    // Tags without a token of their own all become START_TAG or END_TAG, and the tag name is not
    // kept. Keywords match in any case, as "<LINK HREF" and "</A>" show. An unclosed CDATA section
    // swallows the rest of the page. In a title, CR LF and a tab become one space each, and text
    // after a nested end tag is left out: " again" is missing from "Hello World".
    const STokenCase cases[] = {
        {"<a href=x>", "A_START ATTR_HREF = VALUE[x] END"},
        // The ">" right after "=" does not end the tag.
        {"<a href=>next", "A_START ATTR_HREF = WORD[next] END"},
        {"", "END"},
        {"  \t\n\r\n \r\n\t", "END"},
        {"<LINK HREF=a.css Rel='style sheet'>", "LINK_START ATTR_HREF = VALUE[a.css] ATTR_REL = VALUE[style sheet] END"},
        {"<img src=\"i.png\" ismap>", "IMG_START ATTR_SRC = VALUE[i.png] ATTR_ISMAP END"},
        {"<meta http-equiv=refresh content=\"5\" charset=x>",
         "META_START ATTR_HTTP_EQUIV = VALUE[refresh] ATTR_CONTENT = VALUE[5] ATTR_CHARSET = VALUE[x] END"},
        {"<p onclick id=a for=b value=c rev=d name=e title=f>",
         "START_TAG ATTR_ONCLICK ATTR_ID = VALUE[a] ATTR_FOR = VALUE[b] ATTR_VALUE = VALUE[c] ATTR_REV = VALUE[d] "
         "ATTR_NAME = VALUE[e] ATTR_TITLE = VALUE[f] END"},
        {"<base href=/><frame src=f><area href=m><applet code=c><param name=p><script></script>",
         "BASE_START ATTR_HREF = VALUE[/] FRAME_START ATTR_SRC = VALUE[f] AREA_START ATTR_HREF = VALUE[m] "
         "APPLET_START WORD[code] = VALUE[c] PARAM_START ATTR_NAME = VALUE[p] SCRIPT_START SCRIPT_END END"},
        // Names that merely begin like a keyword are ordinary names.
        {"<abbr hrefx=1 idea><areas>", "START_TAG WORD[hrefx] = VALUE[1] WORD[idea] START_TAG END"},
        {"<div xmlns:x=y data-1 #frag _t 12% -3>",
         "START_TAG WORD[xmlns:x] = VALUE[y] WORD[data-1] WORD[#frag] WORD[_t] NUMBER[12%] NUMBER[-3] END"},
        // A name running into "/" or "+" is skipped.
        {"<br clear/all x>", "START_TAG WORD[x] END"},
        {"<meta content=\"inte rnet\">", "META_START WORD[rnet] END"},
        {"<p class=c><td=5 id=q>", "START_TAG WORD[class] = VALUE[c] BAD_TAG VALUE[5] ATTR_ID = VALUE[q] END"},
        {"<p class=c><td  =5>", "START_TAG WORD[class] = VALUE[c] BAD_TAG VALUE[5] END"},
        {"<p></div id=x></A>", "START_TAG END_TAG ATTR_ID = VALUE[x] A_END END"},
        {"<!DOCTYPE html PUBLIC \"-//x\">\n<html>", "DOCTYPE_TEXT[<!DOCTYPE html PUBLIC \"-//x\">] START_TAG END"},
        // Comments end at the first "->".
        {"<p><!-- a -> <i> -->", "START_TAG START_TAG END"},
        {"<p><!-x-><b>", "START_TAG START_TAG END"},
        {"<p><?php x ?><b>", "START_TAG START_TAG END"},
        {"<p><![CDATA[<a href=x>]]><b>", "START_TAG START_TAG END"},
        {"<p><![CDATA[ never <b> ends", "START_TAG END"},
        // Unquoted values keep a leading reference as written; quoted ones decode it.
        {"<a href=&amp;x>", "A_START ATTR_HREF = VALUE[&amp;x] END"},
        {"<a href=\"&amp;x\">", "A_START ATTR_HREF = VALUE[&x] END"},
        {"<a href=a&amp;b>", "A_START ATTR_HREF = VALUE[a&b] END"},
        {"<a title='it\"s'>", "A_START ATTR_TITLE = VALUE[it\"s] END"},
        // A title end without a title returns the most recent collected text.
        {"<a href=u></title>", "A_START ATTR_HREF = VALUE[u] TITLE_TEXT[u] END"},
        {"<title>Hello <b>World</b> again</title>",
         "TITLE_START START_TAG END_TAG TITLE_TEXT[Hello World] END"},
        {"<title>one\r\ntwo\tthree  four</title>", "TITLE_START TITLE_TEXT[one two three four] END"},
    };
    for (const STokenCase& c : cases)
        EXPECT_EQ(Describe(Scan(c.input)), c.tokens) << "input: " << c.input;
}

TEST(HtmlScannerTokens, MarkupTestAtTheStart) {
    using namespace std::string_literals;
    // At most six bytes may stand before the tag that starts the markup. In "<p><b>" the first tag
    // is three bytes, so "<b" still qualifies and "<p>" is dropped as leading bytes. With four
    // spaces between them "<b" comes after seven bytes, too late, and "<p" itself starts the
    // markup, giving two tags. The inputs are std::string because the UTF-16 case contains zero
    // bytes, which would cut a C string short.
    const std::pair<std::string, const char*> cases[] = {
        {"Hello <b>x", "START_TAG END"},          // six leading bytes
        {"Hello, <b>x", "NOT_HTML END"},          // seven
        {"</p>", "NOT_HTML END"},                 // an end tag first
        {"<1>", "NOT_HTML END"},                  // "<" without a letter
        {"\xFE\xFF\0<\0h"s, "NOT_HTML END"},      // UTF-16
        {"   \n\n<p>", "START_TAG END"},
        {"<?xml version=\"1.0\"?>\n<html>", "START_TAG END"},
        {"<!-- c -->\n<p>", "START_TAG END"},
        // The leading bytes before the first tag are dropped, even when they
        // are a short tag themselves.
        {"<p><b>", "START_TAG END"},
        {"<p>    <b>", "START_TAG START_TAG END"},
        // Only the first byte is looked at after the verdict.
        {"plain text <a href=x>", "NOT_HTML END"},
    };
    for (const auto& [input, tokens] : cases)
        EXPECT_EQ(Describe(Scan(input)), tokens) << "input: " << input;
}

TEST(HtmlScannerTokens, NotMarkupWritesNothingToStandardOutput) {
    // The default action of a flex scanner copies text that no rule matches to its output. A state
    // with a gap in its rules would therefore show up in the captured text.
    testing::internal::CaptureStdout();
    const std::vector<SToken> tokens = Scan("x\n\n\nfoo");
    // A scan through every state, too.
    const std::vector<SToken> markup = Scan(
        "<!DOCTYPE html>\n<html><!-- c\n --><?pi\n?><![CDATA[\n]]><title>t\n</title><a href=\"a\nb\" "
        "x='\n' y=z\n>&lt;&#150;\n<script>\n</script>\n</html>\n");
    // Both the C++ and the C buffers are flushed, so that text still waiting in either is part of
    // the capture.
    std::cout.flush();
    std::fflush(stdout);
    // Ends the capture before the token checks, whose failure messages would otherwise be captured
    // too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(Describe(tokens), "NOT_HTML END");
    EXPECT_EQ(markup.back().code, 0);
}

// ---- Page side -------------------------------------------------------------------

TEST(HtmlScannerPage, ByteOrderMarkSetsUtf8WithPriority5) {
    // The mark does not count towards the six leading bytes: in the third input nine bytes precede
    // "<b", three of the mark and six of "Hello ", and the page is still markup.
    for (const char* input : {"\xEF\xBB\xBF<p>x", "\xEF\xBB\xBF\n<p>x", "\xEF\xBB\xBFHello <b>"}) {
        // A new page for each input, so that exactly one report can be expected.
        CRecordingPage page;
        EXPECT_EQ(Describe(Scan(input, &page)), "START_TAG END") << input;
        // Has to stop the test on a mismatch, because the next lines read the first entry.
        ASSERT_EQ(page.m_charsets.size(), 1u) << input;
        EXPECT_EQ(page.m_charsets[0].first, "UTF-8");
        EXPECT_EQ(page.m_charsets[0].second, 5);
    }
    CRecordingPage plain;
    // The same three bytes after the first tag are ordinary text and report nothing.
    Scan("<p>\xEF\xBB\xBF", &plain);
    EXPECT_TRUE(plain.m_charsets.empty());
}

TEST(HtmlScannerPage, XmlMarkupFlag) {
    // The processing instruction counts in any letter case and also after the first tag. Of the
    // attributes, the plain xmlns with the XHTML namespace counts, while one that declares a
    // prefix, such as xmlns:v, does not.
    const std::pair<const char*, bool> cases[] = {
        {"<?xml version=\"1.0\"?><html>", true},
        {"<p><?XML x?>", true},
        {"<html xmlns=\"http://www.w3.org/1999/xhtml\">", true},
        {"<html xmlns:v=\"urn:x\">", false},
        {"<html><?php x ?>", false},
    };
    for (const auto& [input, xml] : cases) {
        CRecordingPage page;
        Scan(input, &page);
        // Tests for at least one report, because the number of reports per page is not part of the
        // rule.
        EXPECT_EQ(page.m_xmlMarkup > 0, xml) << input;
    }
}

// ---- Character references ---------------------------------------------------------

struct SReferenceCase {
    const char* text;      // inside <title>...</title>
    const char* expected;  // the collected title
};

// Without its semicolon a named reference depends on the next byte. "&copy" before a space stays
// as written, but before a letter or a colon it is decoded; "&lt" is the other way round, decoded
// before a space and kept before a letter. For accented letters the first letter of the name sets
// the case: "&AGRAVE;" is the capital and "&aGRAVE;" the small letter.
TEST(HtmlScannerReferences, DecodedInUtf8Page) {
    // Numbers 128 to 159 follow windows-1252 where it has a character: 150 becomes the en dash
    // U+2013 and 128 the euro sign, while 129 stays U+0081. Decimal references may lack the
    // semicolon, hexadecimal ones may not. Zero, 1114112 (one past the last code point U+10FFFF)
    // and a number too long for an integer give no text. Some expected strings are split in two
    // because a letter right after \xA9 would be read as part of the escape.
    const SReferenceCase cases[] = {
        {"A&amp;B &copy 2024", "A&B &copy 2024"},
        {"x&copya", "x\xC2\xA9" "a"},
        {"&copy:", "\xC2\xA9:"},
        {"&szlig;", "\xC3\x9F"},
        {"&Eacute;|&eacute;", "\xC3\x89|\xC3\xA9"},
        {"&AGRAVE;|&aGRAVE;|&Thorn;|&thorn;", "\xC3\x80|\xC3\xA0|\xC3\x9E|\xC3\xBE"},
        {"&Yuml;|&yuml;", "\xC5\xB8|\xC3\xBF"},
        {"a&nbsp;b", "a b"},
        {"a&nbsp b", "a  b"},
        {"&nbspa", "\xC2\xA0" "a"},
        {"&lt;&gt;&amp;&quot;", "<>&\""},
        {"&LT;&lt &lt<b>", "<< <"},
        {"&lta &ltx; &ltA &LTa", "&lta &ltx; &ltA &LTa"},
        {"&iexcl;&iquest;&times;&divide;&frac12;", "\xC2\xA1\xC2\xBF\xC3\x97\xC3\xB7\xC2\xBD"},
        {"&#150;", "\xE2\x80\x93"},
        {"&#129;|&#x8d;|&#128", "\xC2\x81|\xC2\x8D|\xE2\x82\xAC"},
        {"&#x41", "&#x41"},
        {"&#x41;&#65;&#66", "AAB"},
        {"&#0;|&#1114112;|&#99999999999999999999999;", "||"},
        {"&foo; & amp", "&foo; & amp"},
    };
    CRecordingPage page("UTF-8");
    for (const SReferenceCase& c : cases)
        EXPECT_EQ(TitleOf(std::string("<title>") + c.text + "</title>", &page), c.expected) << c.text;
}

TEST(HtmlScannerReferences, LettersFollowThePageCharset) {
    // Letters are written in the page's own encoding (like the bytes around
    // them); every other reference as UTF-8.
    CRecordingPage latin("windows-1252");
    // &eacute; and &#233; name the same character, yet the first gives the single byte E9 and the
    // second the UTF-8 pair C3 A9, because only the named letter follows the page's charset.
    EXPECT_EQ(TitleOf("<title>&eacute;&copy;&#233;</title>", &latin), "\xE9\xC2\xA9\xC3\xA9");
    // Without a known charset the letters are UTF-8 too.
    EXPECT_EQ(TitleOf("<title>&eacute;</title>"), "\xC3\xA9");
}

// The expected line shows the effect: the attribute's value is printed empty, and the title's text
// is just " cd", without the "ab " collected before the link.
TEST(HtmlScannerReferences, OnlyTheOutermostCollectionGathers) {
    // The attribute value opens a second collection: it collects nothing, and
    // the rest of the title goes to its string.
    EXPECT_EQ(Describe(Scan("<title>ab <a href=\"x&amp;\"> cd</title>")),
              "TITLE_START A_START ATTR_HREF = VALUE[] TITLE_TEXT[ cd] END");
}

// ---- Locations --------------------------------------------------------------------

struct SLocated {
    const char* token;
    // Lines and columns count from 1, and the end column is one past the token: "<a" on columns 9
    // and 10 ends at 11.
    int beginLine, beginColumn, endLine, endColumn;
};

TEST(HtmlScannerLocations, ThreeLineFixture) {
    // Line 1 ends in CR LF right after a reference that gives its next byte
    // back; line 2 ends in an unquoted value ended by LF (given back too).
    std::ifstream file(std::string(ZEN_FIXTURES_DIR) + "/html/three-lines.html", std::ios::binary);
    ASSERT_TRUE(file.is_open());
    CHtmlScanner scanner(&file, nullptr);
    const std::vector<SToken> tokens = ScanAll(scanner);
    const SLocated expected[] = {
        {"TITLE_START", 1, 1, 1, 7},
        {"TITLE_TEXT[a< ]", 2, 1, 2, 8},
        {"A_START", 2, 9, 2, 11},
        {"ATTR_HREF", 2, 12, 2, 16},
        {"=", 2, 16, 2, 17},
        {"VALUE[u.html]", 2, 24, 2, 25},
        {"ATTR_NAME", 2, 26, 2, 30},
        {"=", 2, 30, 2, 31},
        {"VALUE[top]", 2, 34, 2, 34},
        {"ATTR_TITLE", 3, 1, 3, 6},
        {"=", 3, 6, 3, 7},
        {"VALUE[t]", 3, 8, 3, 8},
        {"A_END", 3, 9, 3, 12},
        {"END", 4, 1, 4, 1},
    };
    // The loop indexes both lists with one counter, so a difference in length must end the test
    // here.
    ASSERT_EQ(tokens.size(), std::size(expected)) << Describe(tokens);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SToken& t = tokens[i];
        std::string name = TokenName(t.code);
        if (ShowsValue(t.code))
            name += "[" + t.value + "]";
        EXPECT_EQ(name, expected[i].token) << "token " << i;
        EXPECT_EQ(t.location.begin.line, expected[i].beginLine) << name;
        EXPECT_EQ(t.location.begin.column, expected[i].beginColumn) << name;
        EXPECT_EQ(t.location.end.line, expected[i].endLine) << name;
        EXPECT_EQ(t.location.end.column, expected[i].endColumn) << name;
    }
}

TEST(HtmlScannerLocations, LineBreaksInSkippedText) {
    // CR LF, CR and LF each count one line, in comments, scripts and values.
    const std::vector<SToken> tokens =
        Scan("<p>\r\n<!-- a\r\nb\rc\n -->\r<a title='x\r\ny'\n><b>");
    ASSERT_GE(tokens.size(), 6u);
    EXPECT_EQ(TokenName(tokens[1].code), "A_START");
    EXPECT_EQ(tokens[1].location.begin.line, 6);
    EXPECT_EQ(tokens[1].location.begin.column, 1);
    EXPECT_EQ(tokens.back().code, 0);
    const SToken& b = tokens[tokens.size() - 2];
    EXPECT_EQ(TokenName(b.code), "START_TAG");
    EXPECT_EQ(b.location.begin.line, 8);
    EXPECT_EQ(b.location.begin.column, 2);
}

// ---- Raw text, fatal errors --------------------------------------------------------

TEST(HtmlScannerRawText, ScriptBodyIsSkippedOnRequest) {
    std::istringstream stream("<script>if (a<b) s='<a href=y>';</scriptX><p>");
    CHtmlScanner scanner(&stream, nullptr);
    const char* value = nullptr;
    CHtmlLocation location;
    // Everything after this depends on the scanner standing right behind "<script", so another
    // token ends the test.
    ASSERT_EQ(scanner.yylex(&value, &location), HtmlToken::SCRIPT_START);
    scanner.BeginRawText(HtmlToken::A_START);  // no effect
    // The ">" has not been read yet, so the scanner is still inside the start tag.
    EXPECT_EQ(scanner.GetStartState(), HtmlScanState::kTag);
    scanner.BeginRawText(HtmlToken::SCRIPT_START);
    EXPECT_EQ(scanner.GetStartState(), HtmlScanState::kScript);
    // The body is skipped as a whole, including "a<b" and the quoted link. The end is recognised
    // as soon as "</script" matches, so the X after it is read as a word inside the end tag.
    EXPECT_EQ(Describe(ScanAll(scanner)), "SCRIPT_END WORD[X] START_TAG END");

    // Without the request the script body is scanned as markup.
    EXPECT_EQ(Describe(Scan("<script>s='<a href=y>';</script>")),
              "SCRIPT_START A_START ATTR_HREF = VALUE[y] SCRIPT_END END");
}

class CFailingBuffer : public std::streambuf {
protected:
    int_type underflow() override { throw std::ios_base::failure("disk gone"); }
};

// The scanner throws a bare const char*, so callers need a handler for that type; one for
// std::exception would not catch it.
TEST(HtmlScannerFatal, InputFailureIsThrownAsText) {
    CFailingBuffer buffer;
    std::istream stream(&buffer);
    CHtmlScanner scanner(&stream, nullptr);
    const char* value = nullptr;
    CHtmlLocation location;
    try {
        scanner.yylex(&value, &location);
        // Reached only if yylex() returns normally, which must count as a failure too.
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "input in flex scanner failed");
    }
}

TEST(HtmlScannerValues, TextsStayValidForTheWholeScan) {
    // Values are read only after the whole page was scanned (a large one, so
    // the scanner's buffer is refilled many times).
    std::string page = "<p>";
    for (int i = 0; i < 3000; ++i)
        page += "<a href=\"page" + std::to_string(i) + ".html\" name=n" + std::to_string(i) + " title=T>x</a>\n";
    std::istringstream stream(page);
    CHtmlScanner scanner(&stream, nullptr);
    // Keeps the scanner's own pointers, not copies, which is the point of the test. ScanAll()
    // would not do: it copies the texts and stops at 1000 tokens. The pointers are read while the
    // scanner is still alive, and nothing is checked beyond that.
    std::vector<std::pair<int, const char*>> values;
    for (;;) {
        const char* value = nullptr;
        CHtmlLocation location;
        const int code = scanner.yylex(&value, &location);
        if (code == 0)
            break;
        if (code == HtmlToken::VALUE || code == HtmlToken::WORD)
            values.emplace_back(location.begin.line, value);
    }
    // The exact count also shows that the "x" between the tags yields no word or value.
    ASSERT_EQ(values.size(), 3000u * 3);
    EXPECT_STREQ(values[0].second, "page0.html");
    EXPECT_STREQ(values[1].second, "n0");
    // The texts come in threes, so 3 * 2999 is the href of the last link and the next index its
    // name.
    EXPECT_STREQ(values[3 * 2999].second, "page2999.html");
    EXPECT_STREQ(values[3 * 2999 + 1].second, "n2999");
    EXPECT_EQ(values[3 * 2999].first, 3000);
}

}  // namespace
