// The report of a real check from end to end: a four-page site on 127.0.0.1
// crawled with libcurl under a fixture rule set, saved as the command-line
// program saves it, then read as browsers, spreadsheets and word processors
// read it (tests/Reports/check_report.py).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <cairo.h>
#include <libxml/parser.h>
#include <librsvg/rsvg.h>
#include <nlohmann/json.hpp>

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
#include "Linux/XslDoc.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/ErrMap.h"
#include "Reports/XmlMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using loopback::CLoopbackServer;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("report-site", {}, testsupport::Resources::Shipped), true);

// The exit status with which the checker reports that it cannot run here. The tests turn it into a
// skip, except in CI, where it counts as a failure.
constexpr int kSkip = 77;

// A file that cannot be opened gives an empty string, so a later search in it fails instead of
// throwing.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the exact value "true" counts. An unset variable or any other value means a local run,
// where the checker may be skipped.
bool InCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Prefers the system interpreter and otherwise leaves it to the shell to find python3 on the PATH.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs the checker on what is expected; its output, and the exit status in `status`.
std::string RunChecker(const nlohmann::json& expected, const fs::path& folder, int& status) {
    const fs::path expectedFile = folder / "expected.json";
    // The temporary stream is flushed and closed at the end of this statement, so the checker
    // finds a complete file when it starts.
    std::ofstream(expectedFile) << expected.dump(2);
    const fs::path output = folder / "checker.txt";
    // The single quotes keep a path with spaces in one argument. Error output goes into the same
    // file, so a Python traceback shows up in the test's failure message.
    const std::string command = Python() + " '" + std::string(ZEN_SOURCE_DIR) + "/tests/Reports/check_report.py' '" +
                                expectedFile.string() + "' > '" + output.string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    // A shell that did not exit normally gives -1. That is neither 0 nor kSkip, so it can never be
    // taken for a pass or a skip.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return ReadText(output);
}

class ReportSiteTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the server and the rules would be set up on a broken fixture.
        if (HasFatalFailure()) return;
        for (const char* name : {"index.html", "a.html", "b.html", "hostile.html"}) {
            m_server.ServeFixture(std::string("/") + name, std::string("reports/site/") + name, "text/html");
        }
        // Answers with status 404 and a body, so there is a reachable address on the site that is
        // an error page.
        m_server.Serve("/missing.html", Reply::Text("text/html", "<!DOCTYPE html><title>Gone</title>", 404));
        // Replaces the loaded rules with the fixture's own set, so the issues found depend on that
        // file and not on the shipped rules.
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/reports/site.rules.xml").c_str());
        g_theRuleSet.RefreshUsedClassIds();
        CPrefs& prefs = CPrefs::Global();
        prefs.m_docExtension = L".qzrk";
        // The positions matter: TearDown puts back element 0 as m_saveViewSource and element 1 as
        // m_deleteMapXml. Each test picks its own value for the second one.
        m_saved = {prefs.m_saveViewSource.m_value, prefs.m_deleteMapXml.m_value};
        prefs.m_saveViewSource.m_value = 1;
    }

    // The base class takes the crawl down while the rules are still loaded, because the issues on
    // crawled pages refer to them.
    void TearDown() override {
        CCrawlFixture::TearDown();
        g_theRuleSet.Clear();
        CPrefs::Global().m_saveViewSource.m_value = m_saved[0];
        CPrefs::Global().m_deleteMapXml.m_value = m_saved[1];
    }

    // ASSERT returns only from this helper. After a failed crawl CrawlAndSave still goes on, and
    // its own check of the map comes next.
    void Crawl() {
        const std::string start = m_server.HttpUrl("/index.html");
        ASSERT_TRUE(crawltest::CrawlWithin(start));
    }

    // Crawls and saves as the command-line program does (0x7F, folder mode).
    void CrawlAndSave() {
        Crawl();
        CSiteMap* map = CSiteMap::GetCurrentMap();
        // A missing map is caught here as well, since a dynamic_cast of a null pointer gives null.
        ASSERT_NE(dynamic_cast<CErrMap*>(map), nullptr);
        fs::create_directories(m_folder.Path() / "out");
        testhost::SetCrawlerState(5);
        map->Save((m_folder.Path() / "out/report.qzrk").wstring(), 0x7F, 0);
        testhost::SetCrawlerState(2);
    }

    // The report folder takes the name of the saved file without its extension: out/report.qzrk
    // goes with out/report.
    fs::path Report() const { return m_folder.Path() / "out/report"; }

    // Each id appears once, however many pages or issues share the rule. Issues without a rule are
    // passed over.
    std::set<std::string> RuleIdsFound() const {
        std::set<std::string> ids;
        for (CPage* page : crawltest::AllPages()) {
            for (const CIssue& issue : page->GetIssues()) {
                if (issue.GetRule()) ids.insert(issue.GetRule()->m_ruleId);
            }
        }
        return ids;
    }

    // Gives -1 for a page the crawl did not reach, which the caller can tell from a real id
    // because those are above 0.
    long PageId(const char* path) const {
        CPage* page = crawltest::FindPage(m_server.HttpUrl(path));
        return page ? page->GetPageId() : -1;
    }

    CLoopbackServer m_server;
    std::array<std::int64_t, 2> m_saved{};
};

TEST_F(ReportSiteTest, ACheckedSiteGetsEveryDashboardViewSourcePagesAndGraphics) {
    // With this preference on, the data set must be gone after the save, which is checked below.
    // The other test turns it off and expects the file.
    CPrefs::Global().m_deleteMapXml.m_value = 1;
    CrawlAndSave();

    EXPECT_TRUE(fs::exists(m_folder.Path() / "out/report.qzrk"));
    for (const char* name : {"map.htm", "map.ALL.htm", "map.INV.htm", "map.RUL.htm", "map.MAP.htm", "map.ERR.htm",
                             "map.ACC.htm", "map.SEO.htm", "Report/report.css"}) {
        EXPECT_TRUE(fs::exists(Report() / name)) << name;
    }
    EXPECT_FALSE(fs::exists(Report() / "map.xml"));
    for (const char* path : {"/index.html", "/a.html", "/b.html", "/hostile.html"}) {
        const long id = PageId(path);
        ASSERT_GT(id, 0) << path;
        EXPECT_TRUE(fs::exists(Report() / "res" / (std::to_string(id) + ".view.htm"))) << path;
    }
    EXPECT_NE(ReadText(Report() / "map.SEO.htm").find("switched off"), std::string::npos);

    // The "MAP" dashboard frames a skyscraper error map: its head, one inline
    // SVG with a link per page to the page's source view, its tail.
    const std::string map = ReadText(Report() / "map.MAP.htm");
    // The frame the map is placed in. A marker comment stands where the SVG goes, so the finished
    // page must show the text before the marker, the SVG, and then the text after it.
    const std::string dashboard = ReadText(Report() / "map.TPL");
    const std::size_t svgAt = map.find("<svg");
    ASSERT_NE(svgAt, std::string::npos);
    // Searching again one character further on proves that there is no second SVG in the page.
    EXPECT_EQ(map.find("<svg", svgAt + 1), std::string::npos);
    const std::size_t marker = dashboard.find("<!--QUORVANE MAP-->");
    ASSERT_NE(marker, std::string::npos);
    // Compares the 40 characters just before the SVG with the 40 just before the marker.
    EXPECT_EQ(map.substr(svgAt - 40, 40), dashboard.substr(marker - 40, 40));
    const std::size_t svgEnd = map.find("</svg>");
    ASSERT_NE(svgEnd, std::string::npos);
    const std::string tail = dashboard.substr(marker + std::strlen("<!--QUORVANE MAP-->"), 40);
    // The closing tag is 6 characters long, so the frame must go on right behind it. The length
    // comes from the tail itself, which is shorter than 40 when the frame ends sooner.
    EXPECT_EQ(map.substr(svgEnd + 6, tail.size()), tail);
    for (const char* path : {"/index.html", "/a.html", "/b.html", "/hostile.html"}) {
        // The search starts at the SVG, so a link in the head of the page does not count.
        const std::string href = "href=\"res/" + std::to_string(PageId(path)) + ".view.htm\"";
        EXPECT_NE(map.find(href, svgAt), std::string::npos) << path;
    }
    // The separate SVG file has to be well-formed for libxml2 first. After that librsvg has to
    // load it and draw it, which also rejects files that are valid XML but not usable as graphics.
    xmlDocPtr svg = xmlReadFile((Report() / "map.MAP.svg").c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(svg, nullptr);
    xmlFreeDoc(svg);
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_file((Report() / "map.MAP.svg").c_str(), &error);
    ASSERT_NE(handle, nullptr) << (error ? error->message : "");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400);
    cairo_t* context = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 400, 400};
    EXPECT_TRUE(rsvg_handle_render_document(handle, context, &viewport, &error));
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    EXPECT_TRUE(testhost::Messages().empty());

    int status = 0;
    const std::string output = RunChecker({{"folder", Report().string()}}, m_folder.Path(), status);
    // Comes last, so all checks made in C++ have already run when Python or its tools are not
    // available. In CI the status goes on to the next line and fails there.
    if (status == kSkip && !InCi()) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
}

TEST_F(ReportSiteTest, BrowsersSpreadsheetsAndWordProcessorsReadTheReport) {
    CPrefs::Global().m_deleteMapXml.m_value = 0;
    CrawlAndSave();
    ASSERT_TRUE(fs::exists(Report() / "map.xml"));

    const std::set<std::string> rules = RuleIdsFound();
    // Makes sure the fixture rules really fired. The lists handed to the checker are built from
    // this set, so an empty one would leave it with nothing to look for.
    ASSERT_TRUE(rules.count("ReportBold") && rules.count("ReportBroken") && rules.count("ReportParagraph"));
    const long a = PageId("/a.html");

    // The exports, as the command-line program applies them to a data set.
    std::vector<std::string> exported;
    // The order is relied on below, where exported[0] is the CSV file and exported[1] the Word
    // document.
    for (const char* name : {"Issues.csv", "Report.docx"}) {
        CXslDoc xsl;
        xsl.LoadDoc(CPrefs::Global().m_exportTemplateDir + Utf8ToWide(name) + L".xsl");
        const unsigned options = CXmlMap::GetXslOptions(xsl);
        CSiteMap* map = CSiteMap::GetCurrentMap();
        const fs::path data = m_folder.Path() / (std::string(name) + ".xml");
        // The stylesheet's own options are added to the usual 0x7F, so each export gets a data set
        // written for it. The data is then loaded from disk and not taken from the web in memory.
        map->SaveXmlData(data.wstring(), 0x7F | static_cast<long>(options));
        CXmlDoc source;
        source.LoadDoc(data.wstring());
        xsl.RegisterNamespaces();
        source.Transform(xsl, (m_folder.Path() / name).wstring());
        exported.push_back((m_folder.Path() / name).string());
    }

    nlohmann::json expected;
    expected["folder"] = Report().string();
    expected["rules"] = std::vector<std::string>(rules.begin(), rules.end());
    std::vector<std::string> allParts(rules.begin(), rules.end());
    // The issue list must also link to one exact place in the source view of page A, not just to
    // the page.
    allParts.push_back("res/" + std::to_string(a) + ".view.htm#htm-l5c7");
    // The title as the check recorded it: whatever markup it kept stays text.
    CPage* hostilePage = crawltest::FindPage(m_server.HttpUrl("/hostile.html"));
    ASSERT_NE(hostilePage, nullptr);
    const std::string title = hostilePage->GetTitle().c_str();
    // The comma and the double quote are what a CSV field has to be quoted for, so the test is
    // only worth something if the recorded title still has them.
    ASSERT_NE(title.find(", \"q\""), std::string::npos) << title;
    // Works on one character at a time, so the ampersands it adds are not escaped again: "<b>"
    // becomes "&lt;b&gt;". Double quotes stay as they are.
    std::string escapedTitle;
    for (char c : title) {
        escapedTitle += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    }
    // The JSON library turns a list of pairs that start with a string into an object, so this
    // becomes a map from file name to the texts that file must contain.
    expected["contains"] = {{"map.ALL.htm", allParts}, {"map.INV.htm", {escapedTitle}}};
    expected["once"] = {{"map.MAP.htm", {"<svg", "</svg>"}}};
    expected["csv"] = exported[0];
    // The hostile page's bold-text issue, where the check found it.
    LocationKey bold = 0;
    // There is no break, so the last matching issue decides, and of its locations the first is
    // taken. The key stays 0 when nothing matches, which the assertion after the loop catches.
    for (const CIssue& issue : hostilePage->GetIssues()) {
        if (issue.GetRule() && issue.GetRule()->m_ruleId == "ReportBold" && !issue.GetLocations().empty()) {
            bold = *issue.GetLocations().begin();
        }
    }
    ASSERT_NE(bold, 0u);
    // One row of eight columns, all given as strings, because a CSV file carries no number type.
    // Line and column come from the location found above instead of being fixed here.
    expected["csv_rows"] = {{m_server.HttpUrl("/hostile.html"), title,
                         std::to_string(hostilePage->GetStatus()), "ReportBold", "2",
                         std::to_string(GetLocationLine(bold)), std::to_string(GetLocationColumn(bold)),
                         "Bold text found"}};
    expected["docx"] = exported[1];
    expected["browser_pages"] = {"map.htm", "map.ALL.htm", "res/" + std::to_string(a) + ".view.htm"};
    // Asks for the same rule ids once more, this time in the page as the browser has built it.
    expected["dump_dom"] = {{"page", "map.ALL.htm"}, {"contains", std::vector<std::string>(rules.begin(), rules.end())}};

    int status = 0;
    const std::string output = RunChecker(expected, m_folder.Path(), status);
    if (status == kSkip && !InCi()) GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
