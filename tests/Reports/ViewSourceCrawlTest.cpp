// A real crawl over 127.0.0.1 writes a source view for every page it
// visits, each after the page's check, and saving the map with its
// resources puts them in the report's "res" folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/TextConvert.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Reports/ErrMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// Serves two pages from a loopback server, crawls them for real and reads the source views from
// disk twice: first as temporary files right after the crawl, then in the saved report's res
// folder. The fixture switches on the preference that saves source views and loads a fixed rule
// file, so that the pages give issues whose rule ids and positions can be looked up in the HTML.
// Both are global and are put back in TearDown. This initialiser prepares the private environment
// before a test runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("view-source-crawl", {}, testsupport::Resources::Shipped), true);

constexpr char kStrict[] = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n";

// A file that cannot be opened gives an empty string, so a check for emptiness also catches a
// missing file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ViewSourceCrawlTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // asked for here.
        if (HasFatalFailure()) return;
        m_savedSaveViewSource = CPrefs::Global().m_saveViewSource.m_value;
        CPrefs::Global().m_saveViewSource.m_value = 1;
        // Emptied first, so that the rules come from the fixture file alone.
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "sgml" / "w3c.rules.xml").string()).c_str());
        ClearTempThumbnails();
    }
    void TearDown() override {
        CPrefs::Global().m_saveViewSource.m_value = m_savedSaveViewSource;
        CCrawlFixture::TearDown();
        // Issues reach their rules through pointers, so the rule set is emptied last.
        g_theRuleSet.Clear();
    }

    CLoopbackServer m_server;
    std::int64_t m_savedSaveViewSource = 0;
};

TEST_F(ViewSourceCrawlTest, EveryVisitedPageGetsItsSourceViewInTheReport) {
    m_server.Serve("/", Reply::Text("text/html", std::string(kStrict) +
                                                     "<html><head><title>Home</title></head>\n<body>\n"
                                                     "<p><a href=\"hostile.html\">h</a> <a href=\"gone.html\">g</a></p>\n"
                                                     "<p>a</span>b</p>\n</body></html>\n"));
    m_server.Serve("/hostile.html", Reply::Text("text/html", std::string(kStrict) +
                                                                 "<html><head><title><script>x</script>, \"q\"</title>"
                                                                 "</head>\n<body><p align=\"left\">x</p></body></html>\n"));
    const std::string root = m_server.HttpUrl("/");
    CCrawler(root.c_str()).Crawl(kCrawlEntireSite, false);

    auto* map = dynamic_cast<CErrMap*>(CSiteMap::GetCurrentMap());
    ASSERT_NE(map, nullptr);
    std::vector<CPage*> pages = crawltest::AllPages();
    // The home page, hostile.html and gone.html: the page answered with 404 counts as visited and
    // gets a view too.
    ASSERT_EQ(pages.size(), 3u);
    // Shows that the loops below really compared a position; with no issues at all they would pass
    // without checking one.
    bool sawIssues = false;
    for (CPage* page : pages) {
        // Written after the check: the issues it found are in it.
        SCOPED_TRACE(page->GetOwnLink()->GetUrlText());
        // Before the save this names a temporary file. After it, the same call has to name the
        // copy in res.
        const std::string temp = ReadFile(WideToUtf8(page->GetViewSourceFileNames(map, 1)));
        ASSERT_FALSE(temp.empty());
        for (const CIssue& issue : page->GetIssues()) {
            ASSERT_NE(issue.GetRule(), nullptr);
            EXPECT_NE(temp.find(issue.GetRule()->m_ruleId), std::string::npos) << temp;
            for (LocationKey key : issue.GetLocations()) {
                if (GetLocationLine(key) < 2) continue;
                sawIssues = true;
                const std::string id = "id='htm-l" + std::to_string(GetLocationLine(key)) + "c" +
                                       std::to_string(GetLocationColumn(key)) + "'";
                EXPECT_NE(temp.find(id), std::string::npos) << id << "\n" << temp;
            }
        }
    }
    EXPECT_TRUE(sawIssues);
    ASSERT_NE(crawltest::FindPage(root + "gone.html"), nullptr);
    EXPECT_EQ(crawltest::FindPage(root + "gone.html")->GetStatus(), 404);

    fs::create_directories(m_folder.Path() / "out");
    map->Save((m_folder.Path() / "out" / "report.qzrk").wstring(), 0x7F, 0);
    // The report's folder takes the file name without its extension: out/report.qzrk has its
    // resources in out/report/res.
    const fs::path res = m_folder.Path() / "out" / "report" / "res";
    for (CPage* page : pages) {
        SCOPED_TRACE(page->GetOwnLink()->GetUrlText());
        const fs::path file = res / (std::to_string(page->GetPageId()) + ".view.htm");
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(page->GetViewSourceFileNames(map, 1), file.wstring());
        const std::string html = ReadFile(file);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(html.rfind("<!DOCTYPE html", 0), 0u);
        EXPECT_NE(html.find("href=\"../Report/report.css\""), std::string::npos);
        // Holds for hostile.html too, although its title contains a script element.
        EXPECT_EQ(html.find("<script"), std::string::npos) << html;
    }
    const std::string hostile = ReadFile(res / (std::to_string(crawltest::FindPage(root + "hostile.html")->GetPageId()) +
                                                ".view.htm"));
    // The angle brackets of the title are escaped, while its quotes stay as they are.
    EXPECT_NE(hostile.find("x&lt;/script&gt;, \"q\"&lt;/title&gt;"), std::string::npos) << hostile;
}

}  // namespace
