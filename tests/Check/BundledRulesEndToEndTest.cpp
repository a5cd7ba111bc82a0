// The rules the engine's code names, end to end: whole crawls on 127.0.0.1
// with real transfers and the bundled rule set, read back from the pages'
// issue lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BundledRules.h"
#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "OpenXmlTestSupport.h"
#include "PdfFixture.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

// The comma expression turns the call into an initializer for a bool, so the private environment
// is set up during static initialization, before gtest runs a test body. Resources::Shipped asks
// for the shipped resources, which the crawls below depend on.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("bundled-e2e", {}, testsupport::Resources::Shipped), true);

std::string Xhtml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
           "<head><title>Page</title></head>\n<body>\n" +
           body + "</body>\n</html>\n";
}

// gtest builds a new fixture object for each test, so m_server starts without replies every time.
// The rule set, the style engine and the global preferences are process-wide instead, and have to
// be set up and undone by hand.
class BundledRulesEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be asked for here before loading rules on top of a half-built environment.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        // The browser style sheet and the property tables the cascade reads.
        CCssEngine::Init();
    }

    // The base class ends the crawl environment first; the rules and the style engine that a crawl
    // uses go after it. What follows resets global state that single tests change, so that the
    // order of the tests does not matter.
    void TearDown() override {
        CCrawlFixture::TearDown();
        CCssEngine::Term();
        g_theRuleSet.Clear();
        testhost::SetPrefsStoreAccess(false);
        CPrefs::Global().m_seoKeywords.m_value.clear();
    }

    // ASSERT_TRUE inside a helper leaves the helper, not the test. After a crawl that could not
    // run, the test goes on and fails at its own page checks.
    void Crawl(const std::string& path = "/index.xhtml") { ASSERT_TRUE(bundledrules::CrawlFrom(m_server.HttpUrl(path))); }

    // A fresh web and preferences for the next crawl of one test.
    void Restart() {
        // Stop has to come before Start, as both work on the same m_env. m_server is not touched,
        // so its replies stay in place for the next crawl. Preferences set before this call must
        // be set again after it.
        m_env.Stop();
        m_env.Start(&m_control, m_folder.Path() / "run.log");
    }

    // A crawl reads the SEO list and the page-weight limit from the site's own
    // stored preferences, which start from the defaults.
    void StoreSitePrefs(const std::string& startPath, const std::function<void(CPrefs&)>& change) {
        // Store access is opened before the CPrefs object is built and stays open after Save,
        // because the crawl that follows must read the stored values back. TearDown closes it.
        // Call this before Crawl, and after Restart when a test uses both.
        testhost::SetPrefsStoreAccess(true);
        CPrefs site(m_server.HttpUrl(startPath).c_str(), true);
        change(site);
        site.Save();
    }

    void ServeTwoPages() {
        m_server.Serve("/index.xhtml",
                       Reply::Text("application/xml", Xhtml("<p><a href=\"one.xhtml\">one</a></p>\n")));
        m_server.Serve("/one.xhtml", Reply::Text("application/xml", Xhtml("<p>one</p>\n")));
    }

    // The tests call this with g_theWeb's mutex held and keep the lock for as long as they use the
    // page.
    CPage* Page(const std::string& path) { return crawltest::FindPage(m_server.HttpUrl(path)); }

    // Gives pointers to the issues in the page's own list, so they are good only while that page
    // and its list stay unchanged. A null page gives an empty result, the same as a page without
    // the issue; a test that expects no issue should therefore first assert that the page exists.
    static std::vector<const CIssue*> IssuesOf(const CPage* page, const char* ruleId) {
        std::vector<const CIssue*> found;
        if (!page) return found;
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId) found.push_back(&issue);
        return found;
    }

    CLoopbackServer m_server;
};

// An untagged PDF without title or language, and a tagged one with all three
// and a described figure, linked from an HTML page.
TEST_F(BundledRulesEndToEndTest, LinkedPdfDocumentsNeedTagsTitleLanguageAndFigureText) {
    pdftest::CPdfBuilder report;
    report.AddPage("BT (Quarterly figures) Tj ET");
    // The title entry is present but empty, and the table below expects AccPdfTitle for it: an
    // empty title counts as none.
    report.SetInfo("<< /Title () >>");

    // `alt` is pasted as raw PDF syntax into the figure's dictionary. "/Alt (A bar chart)" gives
    // << /S /Figure /K 0 /Alt (A bar chart) >>, so a caller chooses both the key and its value.
    const auto tagged = [](const char* alt) {
        auto builder = std::make_unique<pdftest::CPdfBuilder>();
        // The marked content with MCID 0 is what the figure's /K 0 refers to. The two numbers must
        // agree, or the structure element has no content on the page.
        QPDFObjectHandle page = builder->AddPage("/Figure <</MCID 0>> BDC EMC");
        QPDFObjectHandle figure = builder->Parse(std::string("<< /S /Figure /K 0 ") + alt + " >>", true);
        // An MCID is unique only within one page, so the figure needs /Pg to say which page its 0
        // belongs to.
        figure.replaceKey("/Pg", page);
        QPDFObjectHandle root = builder->Parse("<< /Type /StructTreeRoot >>", true);
        root.replaceKey("/K", figure);
        builder->Catalog().replaceKey("/StructTreeRoot", root);
        builder->Catalog().replaceKey("/Lang", builder->Parse("(en)"));
        builder->Catalog().replaceKey("/MarkInfo", builder->Parse("<< /Marked true >>"));
        builder->SetInfo("<< /Title (Annual report) >>");
        return builder;
    };
    // The builder writes to a path, so the document takes a detour through the test's folder and
    // is read back as binary, byte for byte. Each document needs a name of its own there.
    const auto bytes = [this](pdftest::CPdfBuilder& builder, const char* name) {
        builder.Write(m_folder.File(name));
        std::ifstream in(m_folder.File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    m_server.Serve("/index.xhtml", Reply::Text("application/xml",
                                               Xhtml("<p><a href=\"report.pdf\">report</a></p>\n"
                                                     "<p><a href=\"tagged.pdf\">tagged</a></p>\n"
                                                     "<p><a href=\"figure.pdf\">figure</a></p>\n")));
    m_server.Serve("/report.pdf", Reply::Text("application/pdf", bytes(report, "report.pdf")));
    // The builder that `tagged` returns is a temporary; it lives until the end of the whole
    // statement, which is long enough for `bytes` to use the reference.
    m_server.Serve("/tagged.pdf", Reply::Text("application/pdf", bytes(*tagged("/Alt (A bar chart)"), "tagged.pdf")));
    // A replacement text of one blank does not describe the figure, so this document is expected
    // to raise AccPdfFigureAlt and none of the other three rules.
    m_server.Serve("/figure.pdf", Reply::Text("application/pdf", bytes(*tagged("/ActualText ( )"), "figure.pdf")));
    Crawl();

    // The position in this array is the index into `raised`. A rule added here needs a value at
    // the same place in every row below.
    const char* const rules[] = {"AccPdfNotTagged", "AccPdfTitle", "AccPdfLang", "AccPdfFigureAlt"};
    const struct {
        const char* path;
        std::vector<bool> raised;  // in the order of `rules`
    } cases[] = {
        {"/report.pdf", {true, true, true, false}},
        {"/tagged.pdf", {false, false, false, false}},
        {"/figure.pdf", {false, false, false, true}},
        {"/index.xhtml", {false, false, false, false}},
    };
    CThreadLock guard(g_theWeb.GetMutex());
    for (const auto& c : cases) {
        // Without this check a page that was never crawled would pass a row of all false, since
        // IssuesOf gives an empty list for null.
        ASSERT_NE(Page(c.path), nullptr) << c.path;
        for (std::size_t i = 0; i < std::size(rules); ++i)
            EXPECT_EQ(!IssuesOf(Page(c.path), rules[i]).empty(), c.raised[i]) << c.path << " " << rules[i];
    }
}

}  // namespace

// The computed-style rules through a crawl: the pages' CSS is cascaded and
// written onto the DOM before the rules run. The target page needs the box
// geometry of its buttons.
TEST_F(BundledRulesEndToEndTest, HiddenFocusAndCrowdedTargetsAreReported) {
    // A file that cannot be opened gives an empty string rather than an error here; the test then
    // fails later, at the issue counts.
    const auto fixture = [](const char* name) {
        std::ifstream in(std::string(ZEN_FIXTURES_DIR) + "/rules/pages/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    m_server.Serve("/index.xhtml", Reply::Text("application/xml",
                                               Xhtml("<p><a href=\"focus.xhtml\">focus</a></p>\n"
                                                     "<p><a href=\"targets.xhtml\">targets</a></p>\n")));
    m_server.Serve("/focus.xhtml", Reply::Text("application/xhtml+xml", fixture("acc-focus-visible.xhtml")));
    m_server.Serve("/targets.xhtml", Reply::Text("application/xhtml+xml", fixture("acc-target-size.xhtml")));
    Crawl();

    CThreadLock guard(g_theWeb.GetMutex());
    ASSERT_NE(Page("/focus.xhtml"), nullptr);
    ASSERT_NE(Page("/targets.xhtml"), nullptr);
    // Each page breaks one of the two rules, and is also checked for the other, so a rule that
    // fires on both pages is caught.
    EXPECT_EQ(IssuesOf(Page("/focus.xhtml"), "AccFocusVisible").size(), 1u);
    EXPECT_TRUE(IssuesOf(Page("/focus.xhtml"), "AccTargetSize").empty());
    EXPECT_EQ(IssuesOf(Page("/targets.xhtml"), "AccTargetSize").size(), 1u);
    EXPECT_TRUE(IssuesOf(Page("/targets.xhtml"), "AccFocusVisible").empty());
}

// Runs two crawls around the exact boundary: with a limit of total - 1 the page is too heavy, with
// a limit equal to the total it is not, so the rule compares with "greater than".
TEST_F(BundledRulesEndToEndTest, APageHeavierThanTheLimitWithItsResourcesCountedOnce) {
    const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Heavy</title>"
        "<link rel=\"stylesheet\" href=\"s.css\"><script src=\"s.js\"></script></head>\n"
        "<body><h1>Heavy</h1><img src=\"a.png\" alt=\"a\"><img src=\"b.png\" alt=\"b\"><img src=\"a.png\" alt=\"again\">"
        "</body></html>\n";
    // a.png stands twice in the page but its 300 bytes count once. The resources add up to 300 +
    // 500 + 19 + 11 = 830 bytes, and the page's own size comes on top. Counting a.png again would
    // add 300 and raise the issue even at limit == total.
    const std::string a(300, 'a'), b(500, 'b'), css = "p { color: black }\n", js = "var x = 1;\n";
    m_server.Serve("/index.html", Reply::Text("text/html", page));
    m_server.Serve("/a.png", Reply::Text("image/png", a));
    m_server.Serve("/b.png", Reply::Text("image/png", b));
    m_server.Serve("/s.css", Reply::Text("text/css", css));
    m_server.Serve("/s.js", Reply::Text("text/javascript", js));
    const std::int64_t total = static_cast<std::int64_t>(page.size() + a.size() + b.size() + css.size() + js.size());

    for (const std::int64_t limit : {total - 1, total}) {
        SCOPED_TRACE(limit);
        // The first pass uses the environment from SetUp. The second needs a fresh web, and the
        // restart must come before StoreSitePrefs so that the new limit is stored into the new
        // environment.
        if (limit == total) Restart();
        StoreSitePrefs("/index.html", [limit](CPrefs& site) { site.m_maxPageWeight.m_value = limit; });
        Crawl("/index.html");
        // The lock ends with the loop body, also on `continue`, so it is released before the next
        // pass restarts the environment.
        CThreadLock guard(g_theWeb.GetMutex());
        const std::vector<const CIssue*> issues = IssuesOf(Page("/index.html"), "ErrPageWeight");
        if (limit == total) {
            EXPECT_TRUE(issues.empty());
            continue;
        }
        ASSERT_EQ(issues.size(), 1u);
        ASSERT_FALSE(issues[0]->GetTexts().empty());
        // rfind with position 0 matches at the very start or not at all, so this is a "starts
        // with" test. The message may go on after the byte count.
        EXPECT_EQ(UtfAsString(issues[0]->GetTexts()[0]).rfind(std::to_string(total) + " bytes", 0), 0u)
            << UtfAsString(issues[0]->GetTexts()[0]);
    }
}

TEST_F(BundledRulesEndToEndTest, BrokenAndBlockedLinksAndAnchorsOfAPage) {
    CPrefs::Global().m_useREP.m_value = 1;
    // The server holds back the headers of /slow.xhtml for 3 s, longer than this timeout, so that
    // page ends with status 900. Keep the delay well above the limit if either changes.
    CPrefs::Global().m_pageTimeout.m_value = 1000;
    m_server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow: /private/\n"));
    m_server.Serve("/index.xhtml",
                   Reply::Text("application/xml", Xhtml("<p><a href=\"gone.xhtml\">gone</a></p>\n"
                                                        "<p><a href=\"down.xhtml\">down</a></p>\n"
                                                        "<p><a href=\"slow.xhtml\">slow</a></p>\n"
                                                        "<p><a href=\"private/p.xhtml\">private</a></p>\n"
                                                        "<p><a href=\"fine.xhtml\">fine</a></p>\n"
                                                        "<p><a href=\"anchors.html#nowhere\">no anchor</a></p>\n"
                                                        "<p><a href=\"anchors.html#Top\">other case</a></p>\n")));
    m_server.Serve("/gone.xhtml", Reply::Text("application/xml", Xhtml(""), 404));
    m_server.Serve("/down.xhtml", Reply::Text("application/xml", Xhtml(""), 503));
    Reply slow = Reply::Text("application/xml", Xhtml(""));
    slow.m_headerDelay = 3s;
    m_server.Serve("/slow.xhtml", slow);
    // The server would answer this page normally, so the issue expected on it comes from the
    // Disallow line and not from a failed transfer.
    m_server.Serve("/private/p.xhtml", Reply::Text("application/xml", Xhtml("")));
    m_server.Serve("/fine.xhtml", Reply::Text("application/xml", Xhtml("")));
    // The HTML validators keep the page's ids for the anchor test.
    m_server.Serve("/anchors.html", Reply::Text("text/html", "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Anchors</title>"
                                                             "</head><body><p id=\"top\">top</p></body></html>\n"));
    Crawl();

    CThreadLock guard(g_theWeb.GetMutex());
    CPage* index = Page("/index.xhtml");
    ASSERT_NE(index, nullptr);
    // The server never sends 900; it is the status the engine itself gives the page that timed
    // out.
    EXPECT_EQ(Page("/slow.xhtml")->GetStatus(), 900);
    const std::vector<const CIssue*> broken = IssuesOf(index, "ErrBrokenLink");
    // Lines are gathered over all issues and all their locations, then sorted. The check holds
    // whether the three links share one issue or have one each, and in whatever order the
    // transfers ended.
    std::vector<std::uint32_t> lines;
    for (const CIssue* issue : broken)
        for (LocationKey key : issue->GetLocations()) lines.push_back(GetLocationLine(key));
    std::sort(lines.begin(), lines.end());
    // The links stand on lines 5, 6 and 7; the blocked one on 8 and the fine one on 9 give none.
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{5, 6, 7}));

    // Anchors of an HTML page: one it lacks, one it has in other case.
    const std::vector<const CIssue*> anchor = IssuesOf(index, "ErrBrokenAnchor");
    const std::vector<const CIssue*> anchorCase = IssuesOf(index, "ErrBrokenAnchorCase");
    ASSERT_EQ(anchor.size(), 1u);
    ASSERT_EQ(anchorCase.size(), 1u);
    ASSERT_EQ(anchor[0]->GetLocationCount(), 1u);
    ASSERT_EQ(anchorCase[0]->GetLocationCount(), 1u);
    EXPECT_EQ(GetLocationLine(anchor[0]->GetLocations().front()), 10u);
    EXPECT_EQ(GetLocationLine(anchorCase[0]->GetLocations().front()), 11u);

    // A blocked page still has its entry in the web, and the robots.txt issue stands there instead
    // of a broken link on the page that links to it.
    const CPage* blocked = Page("/private/p.xhtml");
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(IssuesOf(blocked, "ErrCrawlBlockedByRobotsTxt").size(), 1u);
    // Compares link objects instead of lines: the blocked and the fine page's own links must not
    // appear as the referrer of a broken-link issue.
    for (const char* path : {"/private/p.xhtml", "/fine.xhtml"})
        for (const CIssue* issue : broken) EXPECT_NE(issue->GetReferrer(), Page(path)->GetOwnLink()) << path;
}

TEST_F(BundledRulesEndToEndTest, TheSitemapThatRobotsTxtNamesIsChecked) {
    struct Case {
        const char* m_what;
        Reply m_sitemap;
        bool m_raised;
    };
    const Case cases[] = {
        {"an HTML page", Reply::Text("application/xml", Xhtml("<p>no map</p>\n")), true},
        {"missing", Reply::Text("application/xml", Xhtml(""), 404), true},
        {"a urlset", Reply::Text("application/xml", "<urlset><url><loc>/</loc></url></urlset>"), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.m_what);
        // Restarts before the first row too, so all rows begin from the same state. The preference
        // on the next line has to follow it, since the restart brings fresh preferences.
        Restart();
        CPrefs::Global().m_useREP.m_value = 1;
        // A server per row starts with an empty request record. With the shared m_server the count
        // of sitemap requests would grow from row to row and the check for one would fail.
        CLoopbackServer server;
        // The empty Disallow blocks nothing. The sitemap address is a bare path, which has to be
        // resolved against this server for the request check below to hold.
        server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow:\nSitemap: /maps/s.xml\n"));
        server.Serve("/index.xhtml", Reply::Text("application/xml", Xhtml("<p>start</p>\n")));
        server.Serve("/maps/s.xml", row.m_sitemap);
        ASSERT_TRUE(bundledrules::CrawlFrom(server.HttpUrl("/index.xhtml")));

        EXPECT_EQ(server.RequestsFor("/maps/s.xml").size(), 1u);
        // The usual /sitemap.xml must not be tried when robots.txt names another place.
        EXPECT_TRUE(server.RequestsFor("/sitemap.xml").empty());
        CThreadLock guard(g_theWeb.GetMutex());
        // Summed over all pages, so the test does not depend on which page carries the issue and
        // still notices a second one.
        std::size_t raised = 0;
        for (CPage* page : crawltest::AllPages()) raised += IssuesOf(page, "SeoSitemapOrg").size();
        EXPECT_EQ(raised, row.m_raised ? 1u : 0u);
    }
}

// One crawl per test: a site's own preferences outlive its crawl.
TEST_F(BundledRulesEndToEndTest, AnEmptyKeywordListIsReportedOnceOnTheStartPage) {
    ServeTwoPages();
    Crawl();
    CThreadLock guard(g_theWeb.GetMutex());
    // A total of one together with one on the start page means that the linked page has none.
    std::size_t total = 0;
    for (CPage* page : crawltest::AllPages()) total += IssuesOf(page, "SeoNoKeywordsSet").size();
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(IssuesOf(Page("/index.xhtml"), "SeoNoKeywordsSet").size(), 1u);
}

TEST_F(BundledRulesEndToEndTest, OneKeywordIsEnough) {
    ServeTwoPages();
    // One stored word is enough to silence SeoNoKeywordsSet, on the start page and on the linked
    // one.
    StoreSitePrefs("/index.xhtml", [](CPrefs& site) { site.AddSeoKeyword("page"); });
    Crawl();
    CThreadLock guard(g_theWeb.GetMutex());
    for (CPage* page : crawltest::AllPages()) {
        EXPECT_TRUE(IssuesOf(page, "SeoNoKeywordsSet").empty());
        // Both titles read "Page".
        EXPECT_TRUE(IssuesOf(page, "SeoKeywordInNoTitle").empty());
    }
}

// Both titles read "Page" and the keyword is "page", so the match ignores case and "absent" is
// left as the one word to report, in a single issue.
TEST_F(BundledRulesEndToEndTest, AKeywordNoTitleHoldsIsReportedOnTheStartPage) {
    ServeTwoPages();
    // The page facts come from the site's list, the result slots from the global one.
    CPrefs::Global().AddSeoKeyword("page");
    // Both lists hold the same two words in the same order. Change them together.
    CPrefs::Global().AddSeoKeyword("absent");
    StoreSitePrefs("/index.xhtml", [](CPrefs& site) {
        site.AddSeoKeyword("page");
        site.AddSeoKeyword("absent");
    });
    Crawl();
    CThreadLock guard(g_theWeb.GetMutex());
    std::size_t total = 0;
    for (CPage* page : crawltest::AllPages()) total += IssuesOf(page, "SeoKeywordInNoTitle").size();
    const std::vector<const CIssue*> issues = IssuesOf(Page("/index.xhtml"), "SeoKeywordInNoTitle");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(total, 1u);
    ASSERT_FALSE(issues[0]->GetTexts().empty());
    EXPECT_EQ(UtfAsString(issues[0]->GetTexts()[0]), "absent");
}

// A word-processing document with one inline picture; `descr` is the
// description markup of its drawing and of its picture.
static std::string PictureDocx(const std::string& path, const std::string& descr) {
    using namespace openxmltest;
    // `descr` follows a closing quote directly, so a value that is not empty must begin with a
    // blank, as in " descr=\"A grey dot\"". An empty string leaves the attribute out of both
    // elements.
    const std::string document =
        std::string(kZipEntryXmlDeclaration) + "<w:document xmlns:w=\"" + kWordNs +
        "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
        " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
        " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
        " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<w:body><w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"9525\" cy=\"9525\"/>"
        "<wp:docPr id=\"1\" name=\"Picture 1\"" +
        descr +
        "/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
        "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"dot.png\"" +
        descr +
        "/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId1\"/></pic:blipFill></pic:pic>"
        "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:body></w:document>";
    // The markup embeds the picture as rId1, so the image has to be the relationship with that id,
    // and its target must match the name of the media entry.
    WritePackage(path, {{"word/document.xml", document},
                        {"word/_rels/document.xml.rels", Rels({{"image", "media/image1.png"}})},
                        {"word/media/image1.png", bundledrules::PngBytes()}});
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(BundledRulesEndToEndTest, PicturesOfLinkedOfficeDocumentsNeedADescription) {
    const char* const docx = openxmltest::kDocxType;
    // The start page has a picture with an empty alt of its own. It checks that the Office rule
    // stays away from pictures in web pages.
    m_server.Serve("/index.xhtml", Reply::Text("application/xml",
                                               Xhtml("<p><a href=\"report.docx\">report</a></p>\n"
                                                     "<p><a href=\"clean.docx\">clean</a></p>\n"
                                                     "<p><img src=\"dot.png\" alt=\"\"/></p>\n")));
    m_server.Serve("/report.docx", Reply::Text(docx, PictureDocx(m_folder.File("report.docx"), "")));
    m_server.Serve("/clean.docx",
                   Reply::Text(docx, PictureDocx(m_folder.File("clean.docx"), " descr=\"A grey dot\"")));
    m_server.Serve("/dot.png", Reply::Text("image/png", bundledrules::PngBytes()));
    Crawl();

    EXPECT_EQ(m_server.RequestsFor("/report.docx").size(), 1u);
    EXPECT_EQ(m_server.RequestsFor("/clean.docx").size(), 1u);
    CThreadLock guard(g_theWeb.GetMutex());
    for (const char* path : {"/index.xhtml", "/report.docx", "/clean.docx"}) ASSERT_NE(Page(path), nullptr) << path;
    // Makes sure the type served leads to the Office validator. Otherwise the empty result for
    // clean.docx would say nothing about the rule.
    EXPECT_STREQ(CValidator::GetValidatorKind(Page("/report.docx")->Headers().GetMimeType().c_str()), "openxml");
    const std::vector<const CIssue*> report = IssuesOf(Page("/report.docx"), "AccOfficeImageAlt");
    // The description is missing on the drawing and on the picture inside it, yet the two count as
    // one picture with one issue and one location.
    ASSERT_EQ(report.size(), 1u);
    ASSERT_EQ(report[0]->GetLocationCount(), 1u);
    EXPECT_EQ(GetLocationLine(report[0]->GetLocations().front()), 1u);
    // The mask keeps the low 28 bits of the column value; the bits above them are left out of the
    // comparison.
    EXPECT_EQ(GetLocationColumn(report[0]->GetLocations().front()) & 0xFFFFFFF, 1u);
    EXPECT_TRUE(IssuesOf(Page("/clean.docx"), "AccOfficeImageAlt").empty());
    EXPECT_TRUE(IssuesOf(Page("/index.xhtml"), "AccOfficeImageAlt").empty());
}
