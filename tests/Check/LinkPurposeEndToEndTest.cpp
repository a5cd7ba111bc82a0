// Link purposes through whole crawls on 127.0.0.1 with the bundled rule set:
// links of one page that share an accessible name but lead to different
// pages, and the links between a page and its parent in a nested navigation
// list, which the site tree follows. The DOM is read from the source view the
// check writes, which carries a copy of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BundledRules.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "CssCascade/CssEngine.h"
#include "Linux/Thread.h"
#include "IssueTestSupport.h"
#include "LoopbackServer.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("link-purpose-e2e", {}, testsupport::Resources::Shipped), true);

std::string Html(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><title>" + title + "</title></head>\n<body>\n" + body +
           "</body></html>\n";
}

constexpr std::uint8_t kPurposeBits =
    kLinkMenuParent | kLinkSameNameOtherPage | kLinkSameNameOtherHost | kLinkSameNameSameContext;

class LinkPurposeEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        CCssEngine::Init();
    }
    void TearDown() override {
        CCrawlFixture::TearDown();
        CCssEngine::Term();
        g_theRuleSet.Clear();
    }

    CPage* Page(const std::string& path, const std::string& host = "127.0.0.1") {
        return crawltest::FindPage(m_server.HttpUrl(path, host));
    }

    // The purpose bits of the hyperlinks from one page to another.
    std::vector<std::uint8_t> Bits(CPage* from, CPage* to) {
        std::vector<std::uint8_t> bits;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : from ? from->GetLinksOut() : std::vector<CLink*>{})
            if (link && link->GetKind() == kLinkHyperlink && link->GetTargetPage() == to)
                bits.push_back(link->GetFlags() & kPurposeBits);
        return bits;
    }

    // The attribute on each hyperlink of the page's qvx-linksout, as the check wrote it.
    static std::vector<std::string> LinksOutAttribute(CPage* page, const std::string& name) {
        std::vector<std::string> values;
        CXmlDoc dom;
        if (!viewsource::LoadEchoedDom(page, dom)) return values;
        // The hyperlinks, which alone have labels here: no bundled rule reads
        // the entries' link type, so it is not written.
        const CXmlNodeList links(dom, L"/doc/qvx-linksout/qvx-link[normalize-space(.) != '']");
        for (long i = 0; i < links.GetCount(); ++i) {
            UtfString value;
            CXmlElement(links.GetItem(i)).GetAttribute(Utf8ToWide(name), value);
            values.emplace_back(value.begin(), value.end());
        }
        return values;
    }

    void Crawl(const std::string& path) { ASSERT_TRUE(bundledrules::CrawlFrom(m_server.HttpUrl(path))); }

    // The index of this body, crawled, beside the pages its links may name
    // (boats, cranes and docks).
    CPage* CrawlIndex(const std::string& body) {
        m_server.Serve("/index.html", Reply::Text("text/html", Html("Index", body)));
        m_server.Serve("/b.html", Reply::Text("text/html", Html("Boats", "<p>Boats in the harbour.</p>\n")));
        m_server.Serve("/c.html", Reply::Text("text/html", Html("Cranes", "<p>Cranes on the quay.</p>\n")));
        m_server.Serve("/d.html", Reply::Text("text/html", Html("Docks", "<p>Docks down the river.</p>\n")));
        Crawl("/index.html");
        return Page("/index.html");
    }

    CLoopbackServer m_server;
    viewsource::CEchoTemplates m_echo;
};

}  // namespace

TEST_F(LinkPurposeEndToEndTest, SameNameToPagesOfOneSiteSharesTheContext) {
    CPage* index = CrawlIndex("<ul><li><a href=\"b.html\">More</a></li>\n"
                              "<li><a href=\"c.html\">More</a></li></ul>\n"
                              "<p><a href=\"d.html\">Docks</a></p>\n");
    ASSERT_NE(index, nullptr);
    const std::uint8_t expected = kLinkSameNameOtherPage | kLinkSameNameSameContext;
    EXPECT_EQ(Bits(index, Page("/b.html")), std::vector<std::uint8_t>{expected});
    EXPECT_EQ(Bits(index, Page("/c.html")), std::vector<std::uint8_t>{expected});
    EXPECT_EQ(Bits(index, Page("/d.html")), std::vector<std::uint8_t>{0});
    EXPECT_EQ(LinksOutAttribute(index, "dupe-link-context"), (std::vector<std::string>{"1", "1", ""}));
    EXPECT_EQ(LinksOutAttribute(index, "dupe-link-label"), (std::vector<std::string>{"", "", ""}));
    // After the check only the names of links with a purpose fact stay.
    std::vector<std::string> labels;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : index->GetLinksOut())
            if (link && link->GetKind() == kLinkHyperlink) labels.emplace_back(link->GetLabel().c_str());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"More", "More", ""}));
}

// A description is part of a link's context: the same name in the same
// list, one link described, is no longer the same context.
TEST_F(LinkPurposeEndToEndTest, ADescriptionSetsTheContextApart) {
    CPage* index = CrawlIndex("<ul><li><a href=\"b.html\">More</a></li>\n"
                              "<li><a href=\"c.html\" title=\"About the cranes\">More</a></li></ul>\n");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(Bits(index, Page("/b.html")), std::vector<std::uint8_t>{kLinkSameNameOtherPage});
    EXPECT_EQ(Bits(index, Page("/c.html")), std::vector<std::uint8_t>{kLinkSameNameOtherPage});
}

TEST_F(LinkPurposeEndToEndTest, SameNameToAnotherHostIsALabelDuplicate) {
    CPage* index = CrawlIndex("<p><a href=\"b.html\">More</a></p>\n<p>Elsewhere: <a href=\"" +
                              m_server.HttpUrl("/d.html", "localhost") + "\">More</a></p>\n");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(Bits(index, Page("/b.html")), std::vector<std::uint8_t>{kLinkSameNameOtherHost});
    EXPECT_EQ(Bits(index, Page("/d.html", "localhost")), std::vector<std::uint8_t>{kLinkSameNameOtherHost});
    EXPECT_EQ(LinksOutAttribute(index, "dupe-link-label"), (std::vector<std::string>{"1", "1"}));
}

// Every page carries the same nested list: a.html holds b.html. Checking
// b.html marks the links from a.html to it, and the site tree puts b.html below
// a.html rather than below the folder page its address names.
TEST_F(LinkPurposeEndToEndTest, ANestedMenuGivesThePageItsParent) {
    const auto serve = [this](bool withMenu) {
        const std::string menu = withMenu ? "<nav><ul><li><a href=\"/x/a.html\">Area</a>\n"
                                            "<ul><li><a href=\"../y/b.html\">Boats</a></li>"
                                            "<li><a href=\"/y/c.html\">Cranes</a></li></ul></li></ul></nav>\n"
                                          : "";
        m_server.Serve("/", Reply::Text("text/html", Html("Home", "<p><a href=\"/x/a.html\">Area</a></p>\n"
                                                                  "<p><a href=\"/y/\">Yard</a></p>\n")));
        m_server.Serve("/y/", Reply::Text("text/html", Html("Yard", "<p><a href=\"b.html\">Boats</a></p>\n")));
        m_server.Serve("/x/a.html",
                       Reply::Text("text/html", Html("Area", menu + "<p><a href=\"/y/b.html\">Boats</a></p>\n")));
        m_server.Serve("/y/b.html", Reply::Text("text/html", Html("Boats", menu + "<p>Boats.</p>\n")));
        m_server.Serve("/y/c.html", Reply::Text("text/html", Html("Cranes", menu + "<p>Cranes.</p>\n")));
    };
    // The address of b.html's parent in a fresh site tree.
    const auto parentOfB = [this]() -> std::string {
        g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
        const CTreePageStruct* node = Page("/y/b.html") ? Page("/y/b.html")->GetTreeNode() : nullptr;
        const CPage* parent = node && node->GetParent() ? node->GetParent()->GetPage() : nullptr;
        return parent && parent->GetOwnLink() ? parent->GetOwnLink()->GetUrlText() : "(none)";
    };

    serve(false);
    Crawl("/");
    ASSERT_NE(Page("/y/b.html"), nullptr);
    for (std::uint8_t bits : Bits(Page("/x/a.html"), Page("/y/b.html"))) EXPECT_EQ(bits & kLinkMenuParent, 0);
    ASSERT_NE(Page("/y/"), nullptr);
    EXPECT_EQ(parentOfB(), m_server.HttpUrl("/y/"));

    m_env.Stop();
    m_env.Start(&m_control, m_folder.Path() / "run.log");
    serve(true);
    Crawl("/");
    CPage* a = Page("/x/a.html");
    CPage* b = Page("/y/b.html");
    ASSERT_NE(b, nullptr);
    const std::vector<std::uint8_t> bits = Bits(a, b);
    ASSERT_EQ(bits.size(), 2u);
    for (std::uint8_t each : bits) EXPECT_EQ(each & kLinkMenuParent, kLinkMenuParent);
    // c.html is no page of a.html's list entry on b.html: its links stay unmarked.
    for (std::uint8_t each : Bits(b, Page("/y/c.html"))) EXPECT_EQ(each & kLinkMenuParent, 0);
    EXPECT_EQ(parentOfB(), m_server.HttpUrl("/x/a.html"));
}

// An entry per link found: of its own attributes only those a rule reads are
// written, so a page of many links does not keep several per link for nobody.
TEST_F(LinkPurposeEndToEndTest, TheLinksOutEntriesCarryOnlyTheAttributesARuleReads) {
    m_server.Serve("/index.html", Reply::Text("text/html", Html("Index", "<p><a href=\"b.html\">Boats</a></p>\n")));
    m_server.Serve("/b.html", Reply::Text("text/html", Html("Boats", "<p>Boats in the harbour.</p>\n")));
    const std::vector<std::string> names = {"pageid", "expected-mime-type", "content-length", "uncompressed-length",
                                            "link-type", "link-scheme"};
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read);
        if (read) {
            CRule* rule = testsupport::RegisterTestRule("_ReadsLinksOut", kRuleQuery);
            rule->m_predicate = L"/doc/qvx-linksout/qvx-link[@pageid and @expected-mime-type and @content-length"
                                L" and @uncompressed-length and attribute::link-type and @ link-scheme][0]";
        }
        Crawl("/index.html");
        CPage* index = Page("/index.html");
        ASSERT_NE(index, nullptr);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::vector<std::string> values = LinksOutAttribute(index, name);
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(values[0].empty(), !read);
        }
        // The bundled rules read the address.
        EXPECT_EQ(LinksOutAttribute(index, "full-url"), std::vector<std::string>{m_server.HttpUrl("/b.html")});
        testsupport::DropTestRule("_ReadsLinksOut");
    }
}
