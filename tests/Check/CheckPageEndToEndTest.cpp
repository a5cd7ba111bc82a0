// A whole crawl over real HTTP whose pages are checked: XML files become real
// DOMs, other kinds keep only "doc", failed pages are never checked. The DOM
// is read from the source view the check writes, which carries a copy of it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CheckTestSupport.h"
#include "Check/Validator.h"
#include "Check/XmlValidator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("check-page-e2e", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

// What the check had built when it wrote the source view.
struct Seen {
    std::string kind;
    std::string rootXml;  // the first element below "doc", empty when none
    int docChildren = 0;
    std::string issueCount;
    std::string locationCount;
    std::vector<bool> hyperlinkIgnored;  // per hyperlink out, in order
};

xmlNodePtr FirstElementChild(xmlNodePtr node) {
    const std::vector<xmlNodePtr> children = checktest::ElementChildren(node);
    return children.empty() ? nullptr : children.front();
}

// The file parsed directly by the XML validator under a "doc" of its own.
std::string DirectParse(const std::string& fixture) {
    CXmlValidator validator(nullptr);
    checktest::OpenDoc(validator);
    validator.ParseMimeType(Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/" + fixture), "application/xml");
    validator.EndElement(0, 0, 0);
    const xmlNodePtr root = xmlDocGetRootElement(validator.GetDocument().GetDoc());
    return UtfAsString(CXmlNode(FirstElementChild(root)).GetXml());
}

class CheckPageEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    // Read from the page's source view; false when it has none.
    static bool ReadSeen(const std::string& url, Seen& seen) {
        CXmlDoc dom;
        if (!viewsource::LoadEchoedDom(FindPage(url), dom)) return false;
        const xmlNodePtr root = xmlDocGetRootElement(dom.GetDoc());
        seen.kind = checktest::Attr(root, "qvx-type");
        seen.rootXml = UtfAsString(CXmlNode(FirstElementChild(root)).GetXml());
        seen.docChildren = static_cast<int>(checktest::ElementChildren(root).size());
        seen.issueCount = checktest::Attr(root, "qvx-issue-count");
        seen.locationCount = checktest::Attr(root, "qvx-issue-location-count");
        CXmlNodeList links(dom, L"/doc/qvx-linksout/qvx-link[@link-type=" + std::to_wstring(kLinkHyperlink) + L"]");
        for (long i = 0; i < links.GetCount(); ++i)
            seen.hyperlinkIgnored.push_back(CXmlElement(links.GetItem(i)).HasAttribute(L"ignored"));
        return true;
    }

    CLoopbackServer m_server;
    viewsource::CEchoTemplates m_echo;
};

TEST_F(CheckPageEndToEndTest, EachKindIsCheckedOnceAndXmlFilesBecomeTheirDom) {
    m_server.Serve("/index.html", Reply::Text("text/html", Html("<a href=\"data.xml\">data</a>\n"
                                                                "<a href=\"feed.xml\">feed</a>\n"
                                                                "<a href=\"style.css\">style</a>\n"
                                                                "<a href=\"gone.xml\">gone</a>\n")));
    m_server.ServeFixture("/data.xml", "check/data.xml", "application/xml");
    m_server.ServeFixture("/feed.xml", "check/feed.xml", "text/xml");
    m_server.ServeFixture("/style.css", "check/style.css", "text/css");
    const std::string root = m_server.HttpUrl("/");

    CCrawler((root + "index.html").c_str()).Crawl(kCrawlEntireSite, false);

    std::map<std::string, Seen> seen;
    ASSERT_NE(FindPage(root + "gone.xml"), nullptr);
    EXPECT_EQ(FindPage(root + "gone.xml")->GetStatus(), 404);
    // A failed page's source view is written without a check: its DOM holds
    // the page facts only.
    ASSERT_TRUE(ReadSeen(root + "gone.xml", seen[root + "gone.xml"]));
    EXPECT_EQ(seen[root + "gone.xml"].docChildren, 0);
    for (const char* name : {"index.html", "data.xml", "feed.xml", "style.css"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ReadSeen(root + name, seen[root + name]));
        EXPECT_TRUE(FindPage(root + name)->TestFlags(CPage::kFlagViewSource));
    }

    const Seen& data = seen[root + "data.xml"];
    EXPECT_EQ(data.kind, "xml");
    EXPECT_EQ(data.rootXml, DirectParse("check/data.xml"));
    EXPECT_EQ(data.issueCount, "0");
    EXPECT_EQ(data.locationCount, "0");
    // Local names, no namespace declarations, CDATA as text, no comment or PI.
    for (const char* part : {"<catalogue ", "<part ", "grade=\"A\"", "Bolt &amp; nut", "&lt;b&gt;raw&lt;/b&gt; &amp; more",
                             "<empty ", "qvx-line=", "qvx-endtag-line="})
        EXPECT_NE(data.rootXml.find(part), std::string::npos) << part;
    for (const char* absent : {"xmlns", "cat:", "x:grade", "<!--", "<?render", "CDATA"})
        EXPECT_EQ(data.rootXml.find(absent), std::string::npos) << absent;

    EXPECT_EQ(seen[root + "feed.xml"].kind, "xml");
    EXPECT_NE(seen[root + "feed.xml"].rootXml.find("<rss "), std::string::npos);
    EXPECT_EQ(seen[root + "style.css"].kind, "css");
    // The sheet's one style rule.
    EXPECT_EQ(seen[root + "style.css"].docChildren, 1);
    EXPECT_EQ(seen[root + "index.html"].kind, "html");
    // The HTML5 validator's window and html elements.
    EXPECT_EQ(seen[root + "index.html"].docChildren, 2);

    // The check flags the page's hyperlinks before the view is written.
    ASSERT_EQ(seen[root + "index.html"].hyperlinkIgnored.size(), 4u);
    for (bool flagged : seen[root + "index.html"].hyperlinkIgnored) EXPECT_TRUE(flagged);
}

}  // namespace
