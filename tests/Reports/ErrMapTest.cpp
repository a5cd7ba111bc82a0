// The dashboard report and the blocked-site report over hand-built webs: the
// files per key, paging of large sites, a failing dashboard, and the
// blocked-site page. An echo dashboard prints the parameters it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Reports/BlockedMap.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Everything the tests change in the resources goes under the folder returned here, which holds
// its own "res" tree.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment(
        "errmap-test", {"res/Templates/Reports", "res/Graphics/Report"}, testsupport::Resources::Private);
}
// The comma expression runs Env() while static objects are initialised, so the private environment
// is in place before a test body starts. Nothing reads the flag itself.
[[maybe_unused]] const bool g_envReady = (Env(), true);

// Binary mode keeps line ends and encoding exact for the byte comparisons below. A file that
// cannot be opened reads as an empty string, so it shows up as a failed expectation and not as an
// exception.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// call reads it. Existing content is replaced; the parent folder must already exist.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Prints its parameters; the language text comes from the include, which
// only loads once the engine points it at an existing file.
const char kEchoDashboard[] = R"X(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:include href="Dashboard-xx.xsl"/>
<xsl:output method="text"/>
<xsl:param name="mapCategory" select="'-'"/>
<xsl:param name="mapName" select="'-'"/>
<xsl:param name="mapPageCount" select="'-'"/>
<xsl:param name="mapPageSize" select="'-'"/>
<xsl:param name="mapPageIndex" select="'-'"/>
<xsl:param name="saveViewSource" select="'-'"/>
<xsl:template match="/">
<xsl:if test="$mapCategory = $failingKey"><xsl:message terminate="yes">stop</xsl:message></xsl:if>
<xsl:value-of select="concat('key=', $mapCategory, ' name=', $mapName, ' count=', $mapPageCount,
    ' size=', $mapPageSize, ' index=', $mapPageIndex, ' lang=', $language)"/>
<xsl:if test="$mapPageSize &gt; 9000000000000000000"> size=max</xsl:if>
<xsl:if test="$mapCategory = 'MAP'"><xsl:text>&lt;!--QUORVANE MAP--&gt;</xsl:text></xsl:if>
</xsl:template>
</xsl:stylesheet>
)X";

// Every dashboard carries its parameters and the whole data set.
const char kDataDashboard[] = R"X(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:include href="Dashboard-xx.xsl"/>
<xsl:output method="xml"/>
<xsl:param name="mapCategory" select="'-'"/>
<xsl:param name="mapPageCount" select="'-'"/>
<xsl:param name="mapPageSize" select="'-'"/>
<xsl:param name="mapActiveCategories" select="'-'"/>
<xsl:param name="viewSourceDir" select="'-'"/>
<xsl:template match="/">
<dashboard key="{$mapCategory}" count="{$mapPageCount}" size="{$mapPageSize}" active="{$mapActiveCategories}"
    viewsource="{$viewSourceDir}" pages="{count(//page)}"><xsl:copy-of select="/"/></dashboard>
</xsl:template>
</xsl:stylesheet>
)X";

// The key is pasted between single quotes inside an XSLT select, so it must hold no apostrophe or
// markup. The echo dashboard stops itself when its mapCategory equals this key: "RUL" fails only
// that dashboard, while "none" matches none of the keys used here.
std::string EchoLanguage(const std::string& failingKey) {
    return R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:variable name="language" select="'en'"/>
<xsl:variable name="failingKey" select="')" +
           failingKey + R"('"/>
</xsl:stylesheet>
)";
}

class ErrMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // Idle: the hand-built pages have no source for view-source pages.
        testhost::SetCrawlerState(1);
        CPrefs& prefs = CPrefs::Global();
        prefs.m_docExtension = L".qzrk";
        // The preferences are shared by the whole process, so TearDown puts the old value back.
        // With 1 the dashboard save leaves no map.xml behind; with 0 the file stays.
        m_savedDelete = prefs.m_deleteMapXml.m_value;
        prefs.m_deleteMapXml.m_value = 1;
        const fs::path res = Env() / "res";
        // Single tests replace or remove these templates and do not restore them, so they are
        // written afresh before each test.
        WriteText(res / "Templates/Reports/Dashboard.htm.xsl", kEchoDashboard);
        WriteText(res / "Templates/Reports/Dashboard-en.xsl", EchoLanguage("none"));
        WriteText(res / "Graphics/Report/report.css", "body{}\n");
        // Overwriting is needed because the copy from the previous test is usually still there,
        // and copy_file would otherwise throw.
        fs::copy_file(fs::path(ZEN_SOURCE_DIR) / "resources/Templates/_BlockedSite.htm.xsl",
                      res / "Templates/_BlockedSite.htm.xsl", fs::copy_options::overwrite_existing);

        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/reports/rules.xml").c_str());
        g_theRuleSet.RefreshUsedClassIds();
        // The web behind m_crawl is global; the site and start page are built anew here and
        // dropped again by TearDown.
        m_site = m_crawl.AddSite("http://site.test/");
        m_start = m_crawl.AddStartPage(m_site);
        m_start->SetShortTitleText("Home");
        m_start->Headers().SetStatus(200, nullptr);
    }

    void TearDown() override {
        m_crawl.Clear();
        g_theRuleSet.Clear();
        CPrefs::Global().m_deleteMapXml.m_value = m_savedDelete;
    }

    // The count is the total for the web, start page included: AddPages(1001) adds p0 to p999
    // beside "Home". The loop relies on each AddPage raising the page count.
    void AddPages(int count) {
        for (int i = 0; g_theWeb.GetPageCount(-1) < count; ++i) {
            m_crawl.AddPage(m_start, ("http://site.test/p" + std::to_string(i) + ".html").c_str());
        }
        // The tree is made from the web only after the last page has been added. The web is handed
        // the pointer, and the fixture keeps none.
        g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    }

    // Taking the base class lets dashboard and blocked-site maps be saved alike. The report lands
    // in a folder named after the document without its extension, here "report".
    void Save(CSiteMap& map) { map.Save((m_out.Path() / "report.qzrk").wstring(), 0x7F, 0); }

    // The listing is not recursive, so a subfolder such as "Report" counts as one name. A set
    // makes the comparison independent of directory order.
    std::set<std::string> Written() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out.Path() / "report")) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::string Page(const char* name) const { return ReadText(m_out.Path() / "report" / name); }

    testsupport::CTempFolder m_out{"zen-errmap"};
    CCrawlBuilder m_crawl{g_theWeb};
    // Both pointers are borrowed from the crawl and are dead once m_crawl.Clear() has run.
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::int64_t m_savedDelete = 1;
};

TEST_F(ErrMapTest, ALargeSiteGetsAPagedAndAViewAllFileForTheSplittableKeys) {
    // One page more than the page size of 1000, so the split gives ceil(1001 / 1000) = 2 pages.
    AddPages(1001);
    CErrMap map(CErrMapStyle::Create(-1, nullptr));
    Save(map);

    // Only ALL and INV get a view-all file. No file for the second page is written, although
    // count=2 is reported.
    EXPECT_EQ(Written(), (std::set<std::string>{"map.htm", "map.ALL.htm", "map.ALL-viewall.htm", "map.ERR.htm",
                                                "map.INV.htm", "map.INV-viewall.htm", "map.MAP.htm", "map.MAP.svg",
                                                "map.RUL.htm", "map.SEO.htm", "map.TPL", "Report", "res"}));
    EXPECT_EQ(Page("map.ALL.htm"), "key=ALL name=map count=2 size=1000 index=0 lang=en");
    EXPECT_EQ(Page("map.INV.htm"), "key=INV name=map count=2 size=1000 index=0 lang=en");
    // The check is split around the size because its printed form is not pinned down; the
    // stylesheet's own "size=max" shows that it exceeds 9000000000000000000.
    EXPECT_NE(Page("map.ALL-viewall.htm").find("key=ALL name=map count=2 size="), std::string::npos);
    EXPECT_NE(Page("map.ALL-viewall.htm").find(" index=0 lang=en size=max"), std::string::npos);
    // Parameters stay set for the keys after the paged ones.
    EXPECT_NE(Page("map.RUL.htm").find("size=max"), std::string::npos);
    // The dashes are the stylesheet's defaults, so no paging parameter was set when the main page
    // was produced.
    EXPECT_EQ(Page("map.htm"), "key= name=map count=- size=- index=- lang=en");
    EXPECT_TRUE(fs::exists(m_out.Path() / "report/Report/report.css"));
    EXPECT_TRUE(testhost::Messages().empty());
}

// Too large for the skyscraper map: the dashboards wait for the second step,
// which finds the web emptied and writes what a one-step save writes.
TEST_F(ErrMapTest, TheSecondStepOfASaveNeedsNothingOfTheWeb) {
    // This dashboard copies the whole data set into each output, so comparing the files also
    // compares the data behind them.
    WriteText(Env() / "res/Templates/Reports/Dashboard.htm.xsl", kDataDashboard);
    AddPages(2001);
    const fs::path one = m_out.Path() / "one";
    const fs::path two = m_out.Path() / "two";
    fs::create_directories(one);
    fs::create_directories(two);
    {
        // The one-step save has to come first, because the two-step save below empties the web it
        // needs.
        CErrMap map(CErrMapStyle::Create(-1, nullptr));
        map.Save((one / "report.qzrk").wstring(), 0x7F, 0);
    }
    CErrMap map(CErrMapStyle::Create(-1, nullptr));
    map.SaveFromWeb((two / "report.qzrk").wstring(), 0x7F, 0);
    EXPECT_FALSE(fs::exists(two / "report/map.htm"));
    // This drops the site and its pages between the steps, so FinishSave can only use what
    // SaveFromWeb has kept in the map. TearDown will clear the crawl a second time.
    m_crawl.Clear();
    map.FinishSave();

    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(one / "report")) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), one);
        names.insert(relative.string());
        ASSERT_TRUE(fs::exists(two / relative)) << relative;
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two complete data
        // sets; only the relative path is shown.
        EXPECT_TRUE(ReadText(entry.path()) == ReadText(two / relative)) << relative;
    }
    // The first loop finds files that are missing or different in "two"; this one finds files that
    // exist only there.
    for (const auto& entry : fs::recursive_directory_iterator(two / "report")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(names.count(fs::relative(entry.path(), two).string()), 1u) << entry.path();
    }
    const std::string viewAll = ReadText(two / "report/map.ALL-viewall.htm");
    EXPECT_NE(viewAll.find("pages=\"2001\""), std::string::npos) << viewAll.substr(0, 300);
    // The last page added: the start page plus p0 to p1999 make 2001.
    EXPECT_NE(viewAll.find("http://site.test/p1999.html"), std::string::npos);
    EXPECT_EQ(names.count("report/map.MAP.svg"), 0u);
    EXPECT_TRUE(fs::exists(two / "report/Report/report.css"));
}

TEST_F(ErrMapTest, ASiteOfAThousandPagesHasNoViewAllFiles) {
    // Exactly one full page of 1000, the largest site that is not split, so the paging parameters
    // keep their dashes.
    AddPages(1000);
    CErrMap map(CErrMapStyle::Create(-1, nullptr));
    Save(map);
    const std::set<std::string> written = Written();
    EXPECT_EQ(written.count("map.ALL-viewall.htm"), 0u);
    EXPECT_EQ(written.count("map.INV-viewall.htm"), 0u);
    EXPECT_EQ(Page("map.ALL.htm"), "key=ALL name=map count=- size=- index=- lang=en");
    // The map key's dashboard becomes the template of its skyscraper map.
    EXPECT_EQ(Page("map.TPL"), "key=MAP name=map count=- size=- index=- lang=en<!--QUORVANE MAP-->");
    // rfind with position 0 tests for a prefix: in the page, the svg element stands where the
    // template has its marker comment.
    EXPECT_EQ(Page("map.MAP.htm").rfind("key=MAP name=map count=- size=- index=- lang=en<svg", 0), 0u);
    EXPECT_EQ(written.count("map.xml"), 0u);
}

TEST_F(ErrMapTest, AFailingDashboardLeavesTheOthersWrittenAndWarnsOnceNamingIt) {
    // Stops only the RUL dashboard, through the xsl:message with terminate="yes".
    WriteText(Env() / "res/Templates/Reports/Dashboard-en.xsl", EchoLanguage("RUL"));
    CPrefs::Global().m_deleteMapXml.m_value = 0;
    AddPages(3);
    CErrMap map(CErrMapStyle::Create(-1, nullptr));
    Save(map);

    EXPECT_EQ(Written(), (std::set<std::string>{"map.htm", "map.ALL.htm", "map.ERR.htm", "map.INV.htm", "map.MAP.htm",
                                                "map.MAP.svg", "map.SEO.htm", "map.TPL", "map.xml", "Report", "res"}));
    const std::vector<testhost::Message> messages = testhost::Messages();
    // An assertion and not an expectation, because the lines below index the first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].flags, 0x30u);
    EXPECT_NE(messages[0].text.find(L"map.RUL.htm"), std::wstring::npos) << WideToUtf8(messages[0].text);
    EXPECT_EQ(messages[0].text.find(L"map.ALL.htm"), std::wstring::npos);
}

TEST_F(ErrMapTest, ABlockedStartPageGetsTheBlockedSitePageWithItsDataAndGraphics) {
    // The blocked-site stylesheet is the real one from the source tree, so the real language file
    // replaces the small echo version.
    fs::copy_file(fs::path(ZEN_SOURCE_DIR) / "resources/Templates/Reports/Dashboard-en.xsl",
                  Env() / "res/Templates/Reports/Dashboard-en.xsl", fs::copy_options::overwrite_existing);
    m_start->Headers().SetStatus(1004, nullptr);
    m_site->SetBlocked(true);
    // The style asks for an ordinary dashboard map; it is the blocked site that makes the factory
    // choose CBlockedMap.
    std::unique_ptr<CSiteMap> map(CSiteMap::NewForStyle(CErrMapStyle::Create(-1, nullptr)));
    ASSERT_NE(dynamic_cast<CBlockedMap*>(map.get()), nullptr);
    Save(*map);
    // No files per key appear, and map.xml stays although the delete preference is 1 here.
    EXPECT_EQ(Written(), (std::set<std::string>{"map.htm", "map.xml", "Report", "res"}));
    const std::string page = Page("map.htm");
    EXPECT_EQ(page.find("<!DOCTYPE html"), 0u) << page;
    EXPECT_NE(page.find("http://site.test/"), std::string::npos);
    EXPECT_NE(page.find("robots.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_out.Path() / "report/Report/report.css"));
    m_site->SetBlocked(false);
}

TEST_F(ErrMapTest, ABlockedSiteWithoutItsStylesheetFailsTheSave) {
    // The next SetUp copies the stylesheet back.
    fs::remove(Env() / "res/Templates/_BlockedSite.htm.xsl");
    m_site->SetBlocked(true);
    CBlockedMap map(CErrMapStyle::Create(-1, nullptr));
    testsupport::ErrorPtr error = testsupport::CatchError([&] { Save(map); });
    // Reset before the assertions, since a failing ASSERT_NE leaves the test at once.
    m_site->SetBlocked(false);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(dynamic_cast<CReadError*>(error.get()), nullptr);
    // The failed save must not leave a partial main page behind.
    EXPECT_FALSE(fs::exists(m_out.Path() / "report/map.htm"));
}

}  // namespace
