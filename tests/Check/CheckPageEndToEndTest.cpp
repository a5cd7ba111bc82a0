// A whole crawl over real HTTP whose pages are checked: XML files become real
// DOMs, other kinds keep only "doc", failed pages are never checked. The DOM
// is read while the check writes its source view.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CheckTestSupport.h"
#include "Check/Validator.h"
#include "Check/XmlValidator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageViewSourceStandIn.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("check-page-e2e", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

// What the check had built when it wrote the source view.
struct Seen {
    int checks = 0;
    std::string kind;
    std::string rootXml;  // the first element below "doc", empty when none
    int docChildren = 0;
    std::string issueCount;
    std::string locationCount;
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

class CheckPageEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, m_folder.Path() / "run.log");
        SetViewSourceObserver([this](CPage* page, CValidator* validator, int view) {
            // A failed page's source view is written without a check.
            if (view != 1 || !validator || validator->GetPage() != page) return;
            const NarrowString url = page->GetOwnLink() ? page->GetOwnLink()->GetUrlText() : "";
            const xmlDocPtr doc = validator->GetDocument().GetDoc();
            const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
            std::lock_guard<std::mutex> guard(m_lock);
            Seen& seen = m_seen[url];
            ++seen.checks;
            seen.kind = validator->GetKindName();
            seen.rootXml = UtfAsString(CXmlNode(FirstElementChild(root)).GetXml());
            seen.docChildren = static_cast<int>(checktest::ElementChildren(root).size());
            seen.issueCount = checktest::Attr(root, "qvx-issue-count");
            seen.locationCount = checktest::Attr(root, "qvx-issue-location-count");
            if (url.find("index.html") != std::string::npos) {
                CThreadLock lock(g_theWeb.GetMutex());
                for (const CLink* link : page->GetLinksOut())
                    if (link && link->GetKind() == kLinkHyperlink)
                        m_indexLinkFlags.push_back(link->TestFlags(kLinkFlagIgnored));
            }
        });
    }
    void TearDown() override {
        SetViewSourceObserver({});
        m_env.Stop();
        m_control.Term();
    }

    testsupport::CTempFolder m_folder{"zen-check-e2e"};
    CLoopbackServer m_server;
    crawltest::CTransferStartControl m_control;
    crawltest::CCrawlTestEnv m_env;
    std::mutex m_lock;
    std::map<std::string, Seen> m_seen;
    std::vector<bool> m_indexLinkFlags;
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

    std::lock_guard<std::mutex> guard(m_lock);
    ASSERT_EQ(m_seen.count(root + "gone.xml"), 0u);
    ASSERT_NE(FindPage(root + "gone.xml"), nullptr);
    EXPECT_EQ(FindPage(root + "gone.xml")->GetStatus(), 404);
    for (const char* name : {"index.html", "data.xml", "feed.xml", "style.css"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(m_seen.count(root + name), 1u);
        EXPECT_EQ(m_seen[root + name].checks, 1);
    }

    const Seen& data = m_seen[root + "data.xml"];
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

    EXPECT_EQ(m_seen[root + "feed.xml"].kind, "xml");
    EXPECT_NE(m_seen[root + "feed.xml"].rootXml.find("<rss "), std::string::npos);
    EXPECT_EQ(m_seen[root + "style.css"].kind, "css");
    EXPECT_EQ(m_seen[root + "style.css"].docChildren, 0);
    EXPECT_EQ(m_seen[root + "index.html"].kind, "html");
    // The HTML5 validator's window and html elements.
    EXPECT_EQ(m_seen[root + "index.html"].docChildren, 2);

    // The check flags the page's hyperlinks before the view is written.
    ASSERT_FALSE(m_indexLinkFlags.empty());
    for (bool flagged : m_indexLinkFlags) EXPECT_TRUE(flagged);
}

}  // namespace
