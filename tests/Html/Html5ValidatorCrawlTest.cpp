// HTML5 pages inside a whole crawl: the engine's own browser control fetches
// an HTML5 page, an XHTML5 page, a UTF-16LE page without a byte-order mark
// and a windows-1252 page from a server on 127.0.0.1; each DOM is read as the
// page check leaves it, the issues after the crawl. Then the same crawl
// without a schema, and a failing schema step.
#include "Html/Html5Schema.h"
#include "Html5TestSupport.h"

#include <chrono>

#include "Crawl/Crawler.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;
using namespace std::chrono_literals;
using namespace html5test;

namespace {

// Evaluated before main, so the private environment stands before the first fixture is built. The
// comma expression only supplies a value for the variable.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-validator-crawl", {}, testsupport::Resources::Shipped), true);

// The initial values double as the answer for a page that was not found or whose DOM could not be
// read: empty strings and zero counts.
struct DomFacts {
    std::string first;
    long screens = 0;
    long comments = 0;
    std::string paragraph;
    long elements = 0;
};

// Puts a zero byte after each character, so "<" becomes 3C 00. This is right for ASCII only, and
// no byte-order mark is written.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const char* const kHtml5Page =
    "<!DOCTYPE html>\n<html><head><title>Five</title></head><body><!-- note -->\n"
    "<p>x</p><body class=y>\n"
    "<a href=\"x.xhtml\">x</a> <a href=\"wide.html\">w</a> <a href=\"cp.html\">c</a></body></html>\n";

class Html5ValidatorCrawlTest : public Html5CrawlFixture {
protected:
    // The base class goes first, as the server used below is not set up here. The recorder and the
    // notice are then started afresh for the test at hand.
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        CHtml5SchemaRecorder::Start();
        CHtml5Validator::ResetSchemaNotice();
        // The paths must agree with the links in the start page, or the crawl does not reach them.
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8", kHtml5Page));
        m_server.Serve("/x.xhtml",
                       Reply::Text("application/xhtml+xml; charset=utf-8",
                                   "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                   "<title>Ex</title></head><body><p>y</p></body></html>\n"));
        // The charset in the header is the only statement of the encoding, since the body has
        // neither a byte-order mark nor a meta element.
        m_server.Serve("/wide.html", Reply::Text("text/html; charset=utf-16le",
                                                 Utf16Le("<!DOCTYPE html><title>Wide</title><p>0123456789 the end</p>")));
        // Bytes 93 and 94 are the curly double quotes of windows-1252 and not valid on their own
        // in UTF-8, so a wrong decoding shows in the paragraph.
        m_server.Serve("/cp.html", Reply::Text("text/html; charset=windows-1252",
                                               "<!DOCTYPE html><title>Quotes</title><p>\x93q\x94</p>"));
    }

    // The recorder stays on until the base class has finished its own teardown.
    void TearDown() override {
        Html5CrawlFixture::TearDown();
        CHtml5SchemaRecorder::Stop();
    }

    bool Crawl(const std::string& start) {
        return crawltest::CrawlWithin(start);
    }

    // What the check left in the page's DOM, read from the source view it wrote.
    static DomFacts Facts(const std::string& url) {
        DomFacts facts;
        CPage* page = crawltest::FindPage(url);
        CXmlDoc dom;
        // The page is tested first, so a URL that was not crawled gives empty facts and no load is
        // tried.
        if (!page || !viewsource::LoadEchoedDom(page, dom)) return facts;
        const CXmlNode doc = dom.SelectSingleNode(L"/doc");
        if (doc.IsNull()) return facts;
        // The name of the first element below doc, which the tests expect to be the window element
        // and not html.
        facts.first = Narrow(doc.EvalString(L"name(*[1])"));
        facts.screens = CXmlNodeList(dom, L"/doc/qvx-window/qvx-screen").GetCount();
        facts.comments = CXmlNodeList(dom, L"//comment()").GetCount();
        // string() takes the first matching node in document order and gives an empty string if
        // there is none.
        facts.paragraph = Narrow(doc.EvalString(L"string(//p[1])"));
        facts.elements = CXmlNodeList(dom, L"/doc//*").GetCount();
        return facts;
    }

    // A member, so it is in place before SetUp runs and until after TearDown.
    viewsource::CEchoTemplates m_echo;
};

}  // namespace

TEST_F(Html5ValidatorCrawlTest, Html5AndXhtml5PagesGetDomsTitlesAndIssues) {
    const std::string start = m_server.HttpUrl("/");
    ASSERT_TRUE(Crawl(start));
    CPage* html = crawltest::FindPage(start);
    CPage* xhtml = crawltest::FindPage(m_server.HttpUrl("/x.xhtml"));
    CPage* wide = crawltest::FindPage(m_server.HttpUrl("/wide.html"));
    CPage* cp = crawltest::FindPage(m_server.HttpUrl("/cp.html"));
    // All four pages must have been found before the pointers are used; one of them missing means
    // a link was not followed.
    ASSERT_TRUE(html && xhtml && wide && cp);

    EXPECT_STREQ(html->GetTitle().c_str(), "Five");
    EXPECT_STREQ(xhtml->GetTitle().c_str(), "Ex");
    EXPECT_STREQ(wide->GetTitle().c_str(), "Wide");
    const IssueTable issues = IssuesOf(html);
    ASSERT_EQ(issues.count("W3cHtml5Error-errFooSeenWhenFooOpen-body"), 1u) << issues.size();
    EXPECT_EQ(issues.at("W3cHtml5Error-errFooSeenWhenFooOpen-body"), (Places{{3, 9}, {2, 39}}));
    EXPECT_TRUE(IssuesOf(xhtml).empty());

    for (const std::string& url : {start, m_server.HttpUrl("/x.xhtml")}) {
        const DomFacts facts = Facts(url);
        EXPECT_EQ(facts.first, "qvx-window") << url;
        EXPECT_EQ(facts.screens, 1) << url;
    }
    EXPECT_EQ(Facts(start).comments, 1);
    EXPECT_EQ(Facts(m_server.HttpUrl("/x.xhtml")).paragraph, "y");
    // The digits and words come out whole only if the bytes were read in pairs.
    EXPECT_EQ(Facts(m_server.HttpUrl("/wide.html")).paragraph, "0123456789 the end");
    // The facts hold narrow text, so it is widened again to compare it with the two quote
    // characters.
    EXPECT_EQ(Utf8ToWide(Facts(m_server.HttpUrl("/cp.html")).paragraph), L"\u201Cq\u201D");
    // Every page took its steps, and no host message was needed.
    EXPECT_FALSE(CHtml5SchemaRecorder::Steps().empty());
    EXPECT_TRUE(testhost::Messages().empty());
}

TEST_F(Html5ValidatorCrawlTest, WithoutASchemaPagesAreStillParsed) {
    // An empty schema folder: no schema of either kind loads.
    testsupport::CTempFolder empty("zen-no-schemas");
    // Kept for the Restore object, as the preference is global and outlives this test.
    const WideString saved = CPrefs::Global().m_appSchemaDir;
    CPrefs::Global().m_appSchemaDir = Utf8ToWide(empty.Dir());
    // Drops a schema that an earlier test may have loaded, so that the next load looks into the
    // empty folder.
    CHtml5Validator::ReleaseSchema();
    // The destructor also runs when an assertion leaves the test early. It is declared after the
    // temporary folder and so runs before that folder is destroyed. The second release keeps the
    // state without a schema from reaching the next test.
    struct Restore {
        WideString dir;
        ~Restore() {
            CPrefs::Global().m_appSchemaDir = dir;
            CHtml5Validator::ReleaseSchema();
        }
    } restore{saved};
    const std::string start = m_server.HttpUrl("/");
    ASSERT_TRUE(Crawl(start));
    CPage* html = crawltest::FindPage(start);
    ASSERT_TRUE(html);

    const std::string log = m_env.LogText();
    std::size_t lines = 0;
    // Counts the matches by moving one character past the last hit. One is expected for each of
    // the four pages.
    for (std::size_t at = 0; (at = log.find("rnl_fn=0", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 4u) << log;
    // The page's local copy is gone after the crawl; its name ends the same.
    EXPECT_NE(log.find("************CHtml5Validator::ParseMimeType /"), std::string::npos) << log;
    EXPECT_NE(log.find(".xhtml rnl_fn=0\n"), std::string::npos) << log;

    EXPECT_EQ(Facts(start).first, "qvx-window");
    EXPECT_EQ(Facts(start).comments, 1);
    // The issue about the second body tag appears without a schema too, so it does not depend on
    // the schema steps, of which there are none here.
    EXPECT_EQ(IssuesOf(html).count("W3cHtml5Error-errFooSeenWhenFooOpen-body"), 1u);
    EXPECT_STREQ(html->GetTitle().c_str(), "Five");
    EXPECT_TRUE(CHtml5SchemaRecorder::Steps().empty());

    const std::vector<testhost::Message> messages = testhost::Messages();
    // Four pages were parsed, but the user is told only once.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              L"HTML5 schemas could not be loaded; HTML5 pages are checked without schema validation.");
    // Only the bits for the kind of message are compared; other flags may be set.
    EXPECT_EQ(messages[0].flags & kHostMessageKindMask, kHostMessageWarning);
}

// Works on a page built by hand and loaded directly, without server or crawl, so that the failing
// step belongs to this one page.
TEST_F(Html5ValidatorCrawlTest, AFailingStepKeepsTheDomBuiltSoFar) {
    // Step 4 is the title's open, inside head.
    CHtml5SchemaRecorder::SetThrowAt(4);
    const std::string path = m_folder.File("fail.html");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(path, std::ios::binary) << kHtml5Page;
    CCrawlBuilder builder(g_theWeb);
    CSite* site = builder.AddSite("http://site.test/");
    CPage* page = builder.AddStartPage(site);
    {
        // The page is changed under the lock of the web; the block ends before LoadDom, so the
        // lock is not held during parsing.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
    }
    CValidator owner;
    owner.LoadDom(page, kLoadDomSource);

    const std::string log = m_env.LogText();
    // The failure is logged twice, first by the HTML5 validator and then by the caller that it
    // reaches as a CError.
    EXPECT_NE(log.find("CHtml5Validator::ParseMimeType " + path + " caught exception"), std::string::npos) << log;
    EXPECT_NE(log.find("CValidator::ParseMimeType: caught unexpected CError"), std::string::npos) << log;
    // Both compiled schemas were dropped.
    EXPECT_EQ(g_schemaKind, 0);
    EXPECT_EQ(g_schemaStart, 0);
    // The failing step is itself recorded, as the last one.
    EXPECT_EQ(CHtml5SchemaRecorder::Describe().back(), "open " + std::string(kXhtmlNamespace) + ":title");
    EXPECT_EQ(CXmlNodeList(owner.GetDocument(), L"/doc/qvx-window").GetCount(), 1);
    // The title is in the DOM although its schema step failed, so the node is added before the
    // step is taken. The paragraph comes later in the source and is missing.
    EXPECT_EQ(CXmlNodeList(owner.GetDocument(), L"/doc/html/head/title").GetCount(), 1);
    EXPECT_EQ(CXmlNodeList(owner.GetDocument(), L"//p").GetCount(), 0);
}
