// PDF files in a real crawl over HTTP: each is checked as a page of its own,
// its DOM is what rules read, and its URI link annotations are followed.
#include <gtest/gtest.h>

#include <string>

#include "CheckTestSupport.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "LoopbackServer.h"
#include "PdfFixture.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// The comma operator discards the setup call's result and yields true, so the call can run as the
// initializer of a namespace-scope constant, ahead of the test bodies.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("pdf-crawl-e2e", {}, testsupport::Resources::Shipped), true);

using crawltest::FindPage;
using crawltest::Html;

class PdfCrawlEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    // A failed Init ends SetUp early and gtest skips the test body, but TearDown still runs, so
    // Stop and Term are then reached without Start having been called.
    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, m_folder.Path() / "run.log");
    }
    void TearDown() override {
        // Stop comes before Term because the environment was started with a pointer to m_control.
        m_env.Stop();
        m_control.Term();
    }

    // Finish all edits to the builder before calling this, since the bytes served are those read
    // back from disk. Names must differ within a test: both documents go into the same folder.
    std::string Bytes(pdftest::CPdfBuilder& builder, const char* name) {
        const std::string path = m_folder.File(name);
        builder.Write(path);
        return checktest::ReadText(path);
    }

    testsupport::CTempFolder m_folder{"zen-pdf-e2e"};
    CLoopbackServer m_server;
    crawltest::CTransferStartControl m_control;
    crawltest::CCrawlTestEnv m_env;
    viewsource::CEchoTemplates m_echo;
};

TEST_F(PdfCrawlEndToEndTest, PdfPagesAreCheckedAndTheirLinksFollowed) {
    pdftest::CPdfBuilder report;
    QPDFObjectHandle page = report.AddPage("BT (Quarterly figures) Tj ET");
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    // The URI is root-relative, so it has to be resolved against the address of report.pdf, giving
    // base + "next.html".
    annots.appendItem(report.Parse("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /URI /URI (/next.html) >> >>",
                                   true));
    page.replaceKey("/Annots", annots);

    pdftest::CPdfBuilder tagged;
    // MCID 0 marks this content. The figure's /K 0 refers to the same number and its /Pg to this
    // page, which together tie the structure element to the marked content.
    QPDFObjectHandle taggedPage = tagged.AddPage("/Figure <</MCID 0>> BDC EMC");
    QPDFObjectHandle figure = tagged.Parse("<< /S /Figure /K 0 /Alt (A bar chart) >>", true);
    figure.replaceKey("/Pg", taggedPage);
    QPDFObjectHandle root = tagged.Parse("<< /Type /StructTreeRoot >>", true);
    root.replaceKey("/K", figure);
    tagged.Catalog().replaceKey("/StructTreeRoot", root);
    tagged.Catalog().replaceKey("/Lang", tagged.Parse("(en)"));
    tagged.Catalog().replaceKey("/MarkInfo", tagged.Parse("<< /Marked true >>"));
    tagged.SetInfo("<< /Title (Annual report) >>");

    // The index links only the two PDFs. Nothing but the annotation in report.pdf points to
    // next.html, so finding that page proves the annotation was followed.
    m_server.Serve("/index.html",
                   Reply::Text("text/html", Html("<a href=\"report.pdf\">report</a>\n<a href=\"tagged.pdf\">tagged</a>\n")));
    m_server.Serve("/report.pdf", Reply::Text("application/pdf", Bytes(report, "report.pdf")));
    m_server.Serve("/tagged.pdf", Reply::Text("application/pdf", Bytes(tagged, "tagged.pdf")));
    m_server.Serve("/next.html", Reply::Text("text/html", Html("<p>next</p>\n")));
    const std::string base = m_server.HttpUrl("/");

    CCrawler((base + "index.html").c_str()).Crawl(kCrawlEntireSite, false);

    // The annotation's address entered the crawl and was fetched.
    ASSERT_NE(FindPage(base + "next.html"), nullptr);
    EXPECT_EQ(FindPage(base + "next.html")->GetStatus(), 200);

    CXmlDoc reportDom;
    ASSERT_TRUE(viewsource::LoadEchoedDom(FindPage(base + "report.pdf"), reportDom));
    EXPECT_EQ(UtfAsString(reportDom.SelectSingleNode(L"/doc/@qvx-type").GetContent()), "pdf");
    // Position 0 means the page text must start with the phrase; text after it is accepted, while
    // a missing phrase gives npos and fails.
    EXPECT_EQ(UtfAsString(reportDom.SelectSingleNode(L"/doc/Pages/Page").GetContent()).find("Quarterly figures"), 0u);
    // The report was built without a structure tree or SetInfo, so it covers the untagged,
    // untitled case against the tagged document below.
    EXPECT_TRUE(reportDom.SelectSingleNode(L"/doc/StructTreeRoot").IsNull());
    EXPECT_EQ(UtfAsString(reportDom.SelectSingleNode(L"/doc/doc-info/title").GetContent()), "");

    CXmlDoc taggedDom;
    ASSERT_TRUE(viewsource::LoadEchoedDom(FindPage(base + "tagged.pdf"), taggedDom));
    EXPECT_EQ(UtfAsString(taggedDom.SelectSingleNode(L"/doc/doc-info/title").GetContent()), "Annual report");
    EXPECT_EQ(UtfAsString(taggedDom.SelectSingleNode(L"/doc/StructTreeRoot/figure/@alt").GetContent()), "A bar chart");
    EXPECT_EQ(UtfAsString(taggedDom.SelectSingleNode(L"/doc/Lang/@lang").GetContent()), "en");
    // The PDF boolean true is expected as the text "1" in the DOM.
    EXPECT_EQ(UtfAsString(taggedDom.SelectSingleNode(L"/doc/MarkInfo/@Marked").GetContent()), "1");
    EXPECT_EQ(UtfAsString(taggedDom.SelectSingleNode(L"/doc/@qvx-parsing-aborted").GetContent()), "0");
}

}  // namespace
