// The HTML 4/XHTML validator inside a whole crawl: the engine's own browser
// control fetches an HTML 4.01 Strict page and the XHTML 1.0 Strict page it
// links from a server on 127.0.0.1; each page's DOM is read as the page check
// leaves it, and its issues after the crawl.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;
using namespace std::chrono_literals;

namespace fs = std::filesystem;

namespace {

// The catalogs come with the build's own resources.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html-validator-crawl", {}, testsupport::Resources::Shipped), true);

// Returns a fixture's raw bytes. The binary mode keeps line ends as stored, which matters because
// the tests compare lines and columns. A file that can't be opened gives an empty string, not a
// failure.
std::string Fixture(const char* name) {
    std::ifstream in(fs::path(ZEN_FIXTURES_DIR) / "sgml" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Narrow(const UtfString& text) { return std::string(text.begin(), text.end()); }

using Places = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using IssueTable = std::map<std::string, Places>;

// What the page check left in the DOM, read from the source view it wrote.
struct DomFacts {
    // Names of the first and second element children of doc, in document order.
    std::string first;
    // How many qvx-screen children of the first element have no child nodes of their own.
    long emptyScreens = 0;
    std::string second;
    std::string doctypeName;
    std::string publicId;
    std::string systemId;
    std::string paragraphId;
};

class HtmlValidatorCrawlTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal assertion in the base's SetUp returns from that function alone, so the check
        // stops this one from going on with a half-built crawl.
        if (HasFatalFailure()) return;
        // Emptied before loading, so the rules in force are those of the fixture file and the ones
        // the validator derives from them during the crawl.
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "sgml" / "w3c.rules.xml").string()).c_str());
    }

    // From the page's source view; false when it has none.
    static bool ReadFacts(CPage* page, DomFacts& facts) {
        CXmlDoc dom;
        if (!viewsource::LoadEchoedDom(page, dom)) return false;
        // The context node for the expressions below: a relative path such as qvx-doctype/@name
        // starts at doc, while one with a leading slash or double slash searches the whole
        // document.
        const CXmlNode doc = dom.SelectSingleNode(L"/doc");
        if (doc.IsNull()) return false;
        facts.first = Narrow(doc.EvalString(L"name(*[1])"));
        facts.emptyScreens = CXmlNodeList(dom, L"/doc/*[1]/qvx-screen[not(node())]").GetCount();
        facts.second = Narrow(doc.EvalString(L"name(*[2])"));
        facts.doctypeName = Narrow(doc.EvalString(L"string(qvx-doctype/@name)"));
        facts.publicId = Narrow(doc.EvalString(L"string(qvx-doctype/@publicid)"));
        facts.systemId = Narrow(doc.EvalString(L"string(qvx-doctype/@systemid)"));
        facts.paragraphId = Narrow(doc.EvalString(L"string(//body/p[1]/@id)"));
        return true;
    }

    // Runs in the reverse order of SetUp. Issues reach their rule through a pointer, so the rules
    // are emptied after the base has torn down the crawl.
    void TearDown() override {
        CCrawlFixture::TearDown();
        g_theRuleSet.Clear();
    }

    bool Crawl(const std::string& start) {
        return crawltest::CrawlWithin(start);
    }

    // Compares the text of each page's own link with the URL. Pages without such a link are
    // skipped, the last match wins, and null means no match. The mutex covers the walk and is
    // released before the caller uses the page.
    static CPage* FindPage(const std::string& url) {
        CPage* found = nullptr;
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.ForEachPage([&](CPage* page) {
            if (page->GetOwnLink() && url == page->GetOwnLink()->GetUrlText()) found = page;
        });
        return found;
    }

    // Turns a page's issues into a table that can be compared whole: rule id to (line, column)
    // pairs. Issues without a rule are left out, and two issues of one rule would have their
    // places joined under one key. An issue without locations still gets its key, with an empty
    // list.
    static IssueTable IssuesOf(const CPage* page) {
        IssueTable table;
        for (const CIssue& issue : page->GetIssues()) {
            if (!issue.GetRule()) continue;
            Places& places = table[issue.GetRule()->m_ruleId];
            for (const LocationKey key : issue.GetLocations()) places.emplace_back(GetLocationLine(key), GetLocationColumn(key));
        }
        return table;
    }

    CLoopbackServer m_server;
    viewsource::CEchoTemplates m_echo;
};

}  // namespace

// The start page is the only URL handed to the crawl, so the XHTML page is found only if the
// validator has recorded the strict page's link to it.
TEST_F(HtmlValidatorCrawlTest, StrictAndXhtmlPagesGetTheirDomsAndIssues) {
    m_server.Serve("/", Reply::Text("text/html; charset=utf-8", Fixture("html401.html")));
    m_server.Serve("/xhtml.html", Reply::Text("text/html; charset=utf-8", Fixture("xhtml.html")));
    const std::string start = m_server.HttpUrl("/");
    ASSERT_TRUE(Crawl(start));

    CPage* strict = FindPage(start);
    CPage* xhtml = FindPage(m_server.HttpUrl("/xhtml.html"));
    ASSERT_TRUE(strict);
    ASSERT_TRUE(xhtml);

    // The maps are compared whole, so one extra issue fails the test as surely as a missing one.
    // ALIGN and FOO share 4:1 because a message given inside a tag is placed at the tag's start,
    // while the entity rule keeps two separate places.
    EXPECT_EQ(IssuesOf(strict), (IssueTable{{"W3cHtml108-ALIGN", {{4, 1}}},
                                            {"W3cHtml108-FOO", {{4, 1}}},
                                            {"W3cHtmlValEntity", {{4, 28}, {4, 33}}},
                                            {"W3cHtml79-SPAN", {{6, 7}}}}));
    // The rule id ends in lower case here and in upper case for the strict page: SGML mode folds
    // element names, XML mode keeps them as written.
    EXPECT_EQ(IssuesOf(xhtml), (IssueTable{{"W3cHtml79-span", {{5, 7}}}}));
    // The derived rule is looked up by its full id, message number and attribute name together.
    // Its description carries the name from the message, and its help text comes along too.
    const CRule* align = g_theRuleSet.FindRule("W3cHtml108-ALIGN");
    ASSERT_TRUE(align);
    EXPECT_EQ(std::string(align->m_description.begin(), align->m_description.end()), "There is no attribute `ALIGN`.");
    EXPECT_EQ(std::string(align->m_help.begin(), align->m_help.end()), "Attribute help");
    const CRule* foo = g_theRuleSet.FindRule("W3cHtml108-FOO");
    ASSERT_TRUE(foo);
    EXPECT_EQ(std::string(foo->m_description.begin(), foo->m_description.end()), "There is no attribute `FOO`.");

    EXPECT_STREQ(strict->GetTitle().c_str(), "Strict page");
    EXPECT_STREQ(xhtml->GetTitle().c_str(), "XHTML page");

    DomFacts s;
    ASSERT_TRUE(ReadFacts(strict, s));
    EXPECT_EQ(s.first, "qvx-window");
    EXPECT_EQ(s.emptyScreens, 1);
    EXPECT_EQ(s.second, "qvx-doctype");
    EXPECT_EQ(s.doctypeName, "HTML");
    EXPECT_EQ(s.publicId, "-//W3C//DTD HTML 4.01//EN");
    EXPECT_EQ(s.systemId, "http://www.w3.org/TR/html4/strict.dtd");
    DomFacts x;
    ASSERT_TRUE(ReadFacts(xhtml, x));
    EXPECT_EQ(x.first, "qvx-window");
    EXPECT_EQ(x.emptyScreens, 1);
    EXPECT_EQ(x.second, "qvx-doctype");
    EXPECT_EQ(x.doctypeName, "html");
    EXPECT_EQ(x.publicId, "-//W3C//DTD XHTML 1.0 Strict//EN");
    EXPECT_EQ(x.systemId, "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd");
    // XML mode keeps the spelling of an id, so the capital letter must survive.
    EXPECT_EQ(x.paragraphId, "Top");

    // Each issue stands in the source where it was found.
    const std::string view = viewsource::ReadPage(strict);
    // The two literals join into one search string, so the marker, the description and the flagged
    // character must follow each other directly. The character at 6:7 is the closing bracket of
    // the stray end tag.
    EXPECT_NE(view.find("[W3cHtml79-SPAN 6:7 0]End tag for element SPAN which is not open."
                        "<p><code><span class='err' id='htm-l6c7' title='Line 6 Column 7'>&gt;</span>"), std::string::npos) << view;
    // The second place of the entity issue gets a marker of its own.
    EXPECT_NE(view.find("[W3cHtmlValEntity 4:33 0]"), std::string::npos) << view;
}
