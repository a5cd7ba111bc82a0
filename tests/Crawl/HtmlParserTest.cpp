// The link grammar: which driver operations run, in which order and with
// which texts and locations; errors absorbed inside attribute lists, errors
// that end the parse, and the host state ending the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/HtmlLexer.h"
#include "Crawl/HtmlParseDriver.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Feeds short HTML pages to the link parser and compares, as plain text, the driver operations the
// grammar calls. Parse() builds a scanner and a recording driver for one page, lets an optional
// callable adjust the driver, runs the parse and hands back the recorded calls with the result and
// token figures; Join() turns the calls into one string for the tables. The fixture puts the host
// into the scanning state before a test, since a cancelled host ends the input, and opens a log
// file from which syntax errors are counted afterwards.
std::string At(const CHtmlLocation& location) {
    return std::to_string(location.begin.line) + ":" + std::to_string(location.begin.column);
}

// Records every operation as "Name(arguments)".
class CRecordingDriver : public CHtmlParserDriver {
public:
    using CHtmlParserDriver::CHtmlParserDriver;
    using CHtmlParserDriver::AddURL;

    std::vector<std::string> m_calls;
    // Runs after each recorded call (to change the host state mid-parse).
    std::function<void(const std::string&)> m_after;
    // Has to be set through the setup argument of Parse(), because the driver is created in there.
    bool m_recordMinorCodes = false;

    // The call is stored before the hook runs, so a hook that cancels the crawl on a call still
    // leaves that call in the expected list.
    void Record(const std::string& call) {
        m_calls.push_back(call);
        if (m_after)
            m_after(call);
    }

    void SetTagLocation(const CHtmlLocation& l) override { Record("SetTagLocation(" + At(l) + ")"); }
    void AttrURL(const char* t, int kind, const CHtmlLocation& l) override {
        Record("AttrURL(" + std::string(t) + "," + std::to_string(kind) + "," + At(l) + ")");
    }
    void AttrISMAP() override { Record("AttrISMAP()"); }
    void AddAnchor(const char* t) override { Record("AddAnchor(" + std::string(t) + ")"); }
    void AttrRel(const char* t) override { Record("AttrRel(" + std::string(t) + ")"); }
    void AttrRev(const char* t) override { Record("AttrRev(" + std::string(t) + ")"); }
    void AttrTitle(const char* t) override { Record("AttrTitle(" + std::string(t) + ")"); }
    void AttrMetaName(const char* t) override { Record("AttrMetaName(" + std::string(t) + ")"); }
    void AttrMetaHttpEquiv(const char* t) override { Record("AttrMetaHttpEquiv(" + std::string(t) + ")"); }
    void AttrMetaContent(const char* t) override { Record("AttrMetaContent(" + std::string(t) + ")"); }
    void AttrMetaCharset(const char* t) override { Record("AttrMetaCharset(" + std::string(t) + ")"); }
    void AddMeta(const CHtmlLocation& l) override { Record("AddMeta(" + At(l) + ")"); }
    void AttrParamName(const char* t) override { Record("AttrParamName(" + std::string(t) + ")"); }
    void AttrParamValue(const char* t) override { Record("AttrParamValue(" + std::string(t) + ")"); }
    void AddParam(const CHtmlLocation& l) override { Record("AddParam(" + At(l) + ")"); }
    // Without the using-declaration above, this override would hide any other AddURL overloads of
    // the base class from callers of this class.
    void AddURL() override { Record("AddURL()"); }
    void EndApplet() override { Record("EndApplet()"); }
    void SetTitle(const char* t) override { Record("SetTitle(" + std::string(t) + ")"); }
    void BeginScript() override {
        Record("BeginScript()");
        // Other operations are just recorded in place of the base behaviour. This one also runs
        // the base version, so that whatever the base does at a script start still takes effect on
        // the rest of the parse.
        CHtmlParserDriver::BeginScript();
    }
    // 299, 302 and 303 have no effect in any driver; they are left out
    // unless a test asks for them.
    void ExpectedHtml(int code) override {
        // 304 is what a page that is not markup produces, so it is recorded in any case.
        if (code == 304 || m_recordMinorCodes)
            Record("ExpectedHtml(" + std::to_string(code) + ")");
    }
    void SetDoctype(const char* t) override { Record("SetDoctype(" + std::string(t) + ")"); }
    void AttrOnClick() override { Record("AttrOnClick()"); }
};

// The fields start at -1 because 0 has a meaning in each of them: a parse without a fatal error,
// the end token, and no tokens read.
struct SParse {
    int result = -1;
    std::vector<std::string> calls;
    std::int64_t lastToken = -1;
    std::int64_t numTokens = -1;
};

// The setup callable runs after the driver exists and before the first token is read. Stream,
// scanner and driver end with this function, which is why the results are copied out.
SParse Parse(const std::string& page, const std::function<void(CRecordingDriver&)>& setup = {}) {
    std::istringstream stream(page);
    CHtmlScanner scanner(&stream, nullptr);
    CRecordingDriver driver(&scanner);
    if (setup)
        setup(driver);
    SParse parse;
    parse.result = driver.Parse();
    parse.calls = driver.m_calls;
    parse.lastToken = driver.GetLastToken();
    // The end token is not counted: a page scanned as one NOT_HTML token and the end gives 1.
    parse.numTokens = driver.GetNumTokens();
    return parse;
}

// An empty list gives an empty string, which is what a case expecting no calls compares with.
std::string Join(const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls)
        text += (text.empty() ? "" : " ") + call;
    return text;
}

class HtmlParserTest : public testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        g_theLog.StartLogging(kLogInfo, m_log.wstring().c_str());
    }
    void TearDown() override {
        // The fixture's members are destroyed after TearDown(), so logging stops while m_folder
        // still exists.
        g_theLog.StopLogging();
        testhost::Reset();
    }
    // Reads the file while logging is still on. A file that cannot be opened gives an empty text.
    std::string LogText() {
        std::ifstream file(m_log);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    int CountSyntaxErrors(int line) {
        const std::string needle = "CHtmlParser line " + std::to_string(line) + ": syntax error\n";
        const std::string log = LogText();
        int count = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    // Must stay declared before m_log, whose initialiser asks it for the path; members are
    // initialised in declaration order.
    testsupport::CTempFolder m_folder{"html-parser-log"};
    const fs::path m_log = m_folder.Path() / "parser.log";
};

struct SGrammarCase {
    const char* page;
    const char* calls;
};

// Pages are given a leading tag of more than six bytes so that every later
// tag is scanned as markup.
TEST_F(HtmlParserTest, OperationsPerTag) {
    // AttrURL mostly gets the place where the value ends. In the first case the closing quote of
    // href="u" is at column 11, and an unquoted value reports the byte after it, so href=x gives
    // 1:10. For img it is the start of the src attribute, 1:6. A link opened by "<a" gets its
    // AddURL from "</a>", which is why the first case, followed by "<p>", has none.
    const SGrammarCase cases[] = {
        // Attribute actions run as each attribute is recognised; the tag's end
        // actions when the next item begins.
        {"<a href=\"u\" title=\"t\" name=\"n\"><p>",
         "AttrURL(u,1,1:11) AttrTitle(t) AddAnchor(n) SetTagLocation(1:1)"},
        {"<img src=\"i.png\" ismap>", "AttrURL(i.png,3,1:6) AttrISMAP() SetTagLocation(1:1) AddURL()"},
        {"<label for=\"x\">", "AddAnchor(x)"},
        {"<meta name=\"x\">", "AttrMetaName(x) SetTagLocation(1:1) AddMeta(1:1)"},
        {"<meta id=i http-equiv=\"refresh\" content=\"5;url=x\" charset=utf-8 title=t>",
         "AttrMetaHttpEquiv(refresh) AttrMetaContent(5;url=x) AttrMetaCharset(utf-8) SetTagLocation(1:1) "
         "AddMeta(1:1)"},
        {"<param name=\"movieURL\" value=\"clip.swf|t\" id=p>",
         "AttrParamName(movieURL) AttrParamValue(clip.swf|t) SetTagLocation(1:1) AddParam(1:1)"},
        {"<link rel=\"canonical\" href=\"u\" rev=r>",
         "AttrRel(canonical) AttrURL(u,10,1:30) AttrRev(r) SetTagLocation(1:1) AddURL()"},
        {"<base href=\"/x/\" id=b>", "AttrURL(/x/,5,1:16) AddAnchor(b) SetTagLocation(1:1) AddURL()"},
        {"<frame src=f.html name=main>", "AttrURL(f.html,2,1:18) AddAnchor(main) SetTagLocation(1:1) AddURL()"},
        {"<area href=m.html rel=nomap onclick=go()>",
         "AttrURL(m.html,1,1:18) AttrRel(nomap) AttrOnClick() SetTagLocation(1:1) AddURL()"},
        {"<applet code=x name=ap>", "AddAnchor(ap) SetTagLocation(1:1) EndApplet()"},
        {"<a href=x>text</a>", "AttrURL(x,1,1:10) SetTagLocation(1:1) AddURL()"},
        {"<div id=d onclick name=n for=f title=t>", "AddAnchor(d) AttrOnClick() AddAnchor(n) AddAnchor(f)"},
        {"<body class=x>\n</div id=x>", "AddAnchor(x)"},
        {"<!DOCTYPE html><html>", "SetDoctype(<!DOCTYPE html>)"},
        {"<title>One</title><title>Two</title>",
         "SetTagLocation(1:1) SetTitle(One) SetTagLocation(1:19) SetTitle(Two)"},
        // A bare word or number after "=" serves as a value.
        {"<a href=\"x\" name=1>", "AttrURL(x,1,1:11) AddAnchor(1) SetTagLocation(1:1)"},
    };
    for (const SGrammarCase& c : cases) {
        const SParse parse = Parse(c.page);
        EXPECT_EQ(Join(parse.calls), c.calls) << c.page;
        EXPECT_EQ(parse.result, 0) << c.page;
    }
    EXPECT_EQ(CountSyntaxErrors(1), 0);
}

// More than six bytes stand before the first "<", so the scanner gives its verdict and drops the
// rest; the link is never seen.
TEST_F(HtmlParserTest, NotMarkupThenTheEnd) {
    const SParse parse = Parse("Just text, not markup <a href=x>");
    EXPECT_EQ(Join(parse.calls), "ExpectedHtml(304)");
    EXPECT_EQ(parse.result, 0);
    EXPECT_EQ(parse.numTokens, 1);
}

// An attribute that does not fit its tag, or lacks its value, costs only itself. The attributes
// after it still run their actions, as name=after does behind rel=x in a base tag, and the parse
// ends with 0.
TEST_F(HtmlParserTest, ErrorsInsideAnAttributeListAreAbsorbed) {
    const SGrammarCase cases[] = {
        {"<div charset=x><a name=after>", "AddAnchor(after) SetTagLocation(1:16)"},
        {"<div http-equiv><a name=after>", "AddAnchor(after) SetTagLocation(1:17)"},
        {"<div name><a name=after>", "AddAnchor(after) SetTagLocation(1:11)"},
        {"<base href=/b/ rel=x name=after>", "AttrURL(/b/,5,1:15) AddAnchor(after) SetTagLocation(1:1) AddURL()"},
        {"<img src ismap alt=x name=after>", "AttrISMAP() AddAnchor(after) SetTagLocation(1:1) AddURL()"},
        {"<meta src=x name=n>", "AttrMetaName(n) SetTagLocation(1:1) AddMeta(1:1)"},
        {"<param name title=t value=v>", "AttrParamValue(v) SetTagLocation(1:1) AddParam(1:1)"},
    };
    for (const SGrammarCase& c : cases) {
        const SParse parse = Parse(c.page);
        EXPECT_EQ(Join(parse.calls), c.calls) << c.page;
        EXPECT_EQ(parse.result, 0) << c.page;
    }
    EXPECT_EQ(CountSyntaxErrors(1), static_cast<int>(std::size(cases)));
}

TEST_F(HtmlParserTest, SyntaxErrorIsLoggedWithItsLine) {
    const SParse parse = Parse("<body class=x>\n\n<div charset=x>\n<a name=after>", [](CRecordingDriver& d) {
        d.m_recordMinorCodes = true;
    });
    EXPECT_EQ(parse.result, 0);
    EXPECT_EQ(CountSyntaxErrors(3), 1);
    ASSERT_FALSE(parse.calls.empty());
    // An attribute such as class=x yields no code, so the first call is the 299 from the absorbed
    // charset error.
    EXPECT_EQ(parse.calls.front(), "ExpectedHtml(299)");
    // The anchor's SetTagLocation follows when the input ends, which makes AddAnchor the last call
    // but one.
    EXPECT_EQ(parse.calls[parse.calls.size() - 2], "AddAnchor(after)");
}

// Here the error lies outside an attribute list: the special end tags take no attributes, unlike a
// plain "</div id=x>". Actions already due have run, such as AddURL for "</a", but the parse
// returns 1 and the anchor named late is never reached.
TEST_F(HtmlParserTest, TokensThatCannotStartAnItemEndTheParse) {
    const SGrammarCase cases[] = {
        {"<p class=x></a class=x><a name=late>", "AddURL()"},
        {"<p class=x></script foo><a name=late>", ""},
        {"<p class=x><title>T</title x><a name=late>", "SetTagLocation(1:12) SetTitle(T)"},
    };
    for (const SGrammarCase& c : cases) {
        const SParse parse = Parse(c.page);
        EXPECT_EQ(Join(parse.calls), c.calls) << c.page;
        EXPECT_EQ(parse.result, 1) << c.page;
    }
    EXPECT_EQ(CountSyntaxErrors(1), static_cast<int>(std::size(cases)));
}

// A malformed tag still has its attributes read, so id=q is recorded first, and its 303 follows
// once the tag is complete. The two bad tags give two such codes. The parse then goes on normally
// with "<a" at column 30.
TEST_F(HtmlParserTest, MalformedTags) {
    const SParse parse = Parse("<p class=x><td=5 id=q><p = 3><a name=after>", [](CRecordingDriver& d) {
        d.m_recordMinorCodes = true;
    });
    EXPECT_EQ(Join(parse.calls),
              "AddAnchor(q) ExpectedHtml(303) ExpectedHtml(303) AddAnchor(after) SetTagLocation(1:30)");
    EXPECT_EQ(parse.result, 0);
    // Each attribute on a title tag gives one 302, here for lang and dir, and the title text is
    // still delivered.
    EXPECT_EQ(Join(Parse("<title lang=en dir=x>T</title>", [](CRecordingDriver& d) {
                       d.m_recordMinorCodes = true;
                   }).calls),
              "ExpectedHtml(302) ExpectedHtml(302) SetTagLocation(1:1) SetTitle(T)");
}

// The parser reads one token ahead before BeginScript() runs. In the first page that token is the
// "<a" at column 25, so it gets a SetTagLocation but no AttrURL: its href is already skipped text.
// In the second page the token is the script's end, and skipping from there would swallow the link
// behind it.
TEST_F(HtmlParserTest, ScriptBodiesAreSkipped) {
    // The script's body is skipped from the token after the start tag on; that
    // token itself (here an "<a" inside the script) is still parsed.
    EXPECT_EQ(Join(Parse("<script type=x>var s = \"<a href='in'>\"; t = '<img src=in>';</script><a href=after>").calls),
              "SetTagLocation(1:1) BeginScript() SetTagLocation(1:25) AttrURL(after,1,1:82) SetTagLocation(1:69)");
    // A script that ends at once leaves the scanner alone.
    EXPECT_EQ(Join(Parse("<script src=x></script><a href=after>").calls),
              "SetTagLocation(1:1) BeginScript() AttrURL(after,1,1:37) SetTagLocation(1:24)");
}

TEST_F(HtmlParserTest, HostCancelEndsTheInputAtTheNextToken) {
    for (int state : {kCrawlerCancelRequested, kCrawlerShuttingDown}) {
        const SParse parse = Parse("<p id=a><p id=b><p id=c>", [state](CRecordingDriver& d) {
            // The state changes in the middle of the parse, from inside the first AddAnchor, so
            // the next token request is the first to see it.
            d.m_after = [state](const std::string& call) {
                if (call == "AddAnchor(a)")
                    testhost::SetCrawlerState(state);
            };
        });
        EXPECT_EQ(Join(parse.calls), "AddAnchor(a)") << state;
        EXPECT_EQ(parse.result, 0) << state;
        EXPECT_EQ(parse.lastToken, 0) << state;
        // START_TAG, ATTR_ID, "=" and VALUE of the first tag; the end token that follows is not
        // counted.
        EXPECT_EQ(parse.numTokens, 4) << state;
        // The next round needs a scanning host again, or its page would end at the first token.
        testhost::SetCrawlerState(kCrawlerScanning);
    }
    // Paused or busy hosts do not stop a parse.
    testhost::SetCrawlerState(6);
    EXPECT_EQ(Join(Parse("<p id=a><p id=b>").calls), "AddAnchor(a) AddAnchor(b)");
}

TEST_F(HtmlParserTest, ScannerFailurePassesThroughParse) {
    class CFailingBuffer : public std::streambuf {
    protected:
        // The stream's input functions catch this exception and set the bad state, so the scanner
        // meets a failed read. What leaves Parse() is the scanner's own exception, a const char*,
        // and the parser must not swallow it.
        int_type underflow() override { throw std::ios_base::failure("gone"); }
    } buffer;
    std::istream stream(&buffer);
    CHtmlScanner scanner(&stream, nullptr);
    CRecordingDriver driver(&scanner);
    EXPECT_THROW(driver.Parse(), const char*);
}

TEST_F(HtmlParserTest, LongPagesGrowTheStack) {
    // One tag with many attributes keeps them all on the stack at once.
    std::string page = "<div class=c";
    // Each round adds three tokens, a word, "=" and a value, so about 15000 tokens belong to a
    // single tag. The id at the end is recorded only if the whole list got through.
    for (int i = 0; i < 5000; ++i)
        page += " data" + std::to_string(i) + "=v";
    page += " id=last>";
    const SParse parse = Parse(page);
    EXPECT_EQ(Join(parse.calls), "AddAnchor(last)");
    EXPECT_EQ(parse.result, 0);
}

}  // namespace
