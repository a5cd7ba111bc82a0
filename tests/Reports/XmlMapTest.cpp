// XML maps: the option instructions of a stylesheet, and a map page made
// through the shipped site outline and through probe stylesheets.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Reports/MapStyle.h"
#include "Reports/XmlMap.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Checks the flags and the graphics folder read from a stylesheet's option instructions, and the
// files that saving a map leaves on disk. OptionsOf wraps instructions into a sheet in memory,
// while XmlMapTest puts sheets into the private environment, builds a chain of three pages, saves
// through CXmlMap and reads the map page back. The environment's folders must exist before SetUp
// copies into them, so they are made during static initialization. The preferences are global;
// four of them are saved in SetUp and written back in TearDown.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("xmlmap-test", {"res/Templates/Maps", "res/Graphics/Report", "res/x"},
                                              testsupport::Resources::Private);
}
// The comma expression drops the path and yields true; what counts is that Env runs before the
// tests.
[[maybe_unused]] const bool g_envReady = (Env(), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// A missing file reads as an empty string, which is how a test notices that no map page was
// written.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// The body is inserted as it is and must be well-formed XML. Instructions in it become children of
// the stylesheet element, unless the body nests them deeper.
std::string Sheet(const std::string& body) {
    return "<?xml version='1.0'?>\n<xsl:stylesheet version='1.0' "
           "xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>\n" +
           body + "\n</xsl:stylesheet>\n";
}

unsigned OptionsOf(const std::string& instructions, WideString* directory = nullptr) {
    CXslDoc xsl;
    xsl.LoadXML(Sheet(instructions).c_str());
    // Starts empty on each call, so a directory found by an earlier call cannot carry over.
    WideString found;
    const unsigned flags = CXmlMap::GetXslOptions(xsl, found);
    if (directory) *directory = found;
    return flags;
}

TEST(XslOptionsTest, EachOptionValueAddsItsFlagOnlyWhenSpelledExactly) {
    // A flag of 0 marks a value that adds nothing. saveXmlLinks and ExportLinks share the bit
    // 0x1000, while a capital S or one extra letter gives 0. saveGraphics also gives 0, since it
    // only brings a directory.
    const struct {
        const char* value;
        unsigned flag;
    } cases[] = {
        {"saveXmlLinks", 0x1000},      {"ExportLinks", 0x1000},          {"SaveXmlLinks", 0},
        {"saveXmlMimeType", 0x4000},   {"saveXmlThumbs", 0x2000},        {"saveXmlAllPages", 0x8000},
        {"saveXmlMetaData", 0x80000},  {"saveXmlPageTitles", 0x100000}, {"saveXmlTitleWidths", 0x200000},
        {"saveGraphics", 0},           {"", 0},                          {"saveXmlLinksX", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(OptionsOf(std::string("<?qvxml-option value=\"") + c.value + "\"?>"), c.flag);
    }
    // The second instruction sits inside a template and still counts: 0x1000 and 0x80000 combine
    // to 0x81000.
    EXPECT_EQ(OptionsOf("<?qvxml-option value=\"saveXmlLinks\"?><xsl:template match='/'>"
                        "<?qvxml-option value=\"saveXmlMetaData\"?></xsl:template>"),
              0x81000u);
}

TEST(XslOptionsTest, TheLaterGraphicsDirectoryWins) {
    WideString directory;
    OptionsOf("<?qvxml-option value=\"saveGraphics\" directory=\"First\"?>"
              "<?qvxml-option value=\"saveGraphics\" directory=\"Second\"?>",
              &directory);
    EXPECT_EQ(directory, L"Second");
    // The variable still holds "Second" from the call above, so the empty result shows that an
    // instruction without a directory gives none.
    OptionsOf("<?qvxml-option value=\"saveGraphics\"?>", &directory);
    EXPECT_EQ(directory, L"");
}

TEST(XslOptionsTest, OnlyAPlainFolderNameIsAGraphicsDirectory) {
    for (const wchar_t* good : {L"Report", L"my graphics", L"a.b"}) EXPECT_TRUE(CXmlMap::IsPlainFolderName(good));
    // Empty names, the dot names and names with a slash are refused, even a/b, which would stay
    // below the graphics folder. Spaces and inner dots are fine.
    for (const wchar_t* bad : {L"", L".", L"..", L"../x", L"a/b", L"/etc"}) EXPECT_FALSE(CXmlMap::IsPlainFolderName(bad));
}

class XmlMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetCrawlerState(2);
        CPrefs& prefs = CPrefs::Global();
        // TearDown reads these back by index, so both places must keep the same order.
        m_saved = {prefs.m_noFollowMaps.m_value, prefs.m_deleteMapXml.m_value, prefs.m_thumbWidth.m_value,
                   prefs.m_thumbHeight.m_value};
        prefs.m_docExtension = L".qzrk";
        // The site outline test looks for these two numbers in the style of the thumbnail boxes.
        prefs.m_thumbWidth.m_value = 60;
        prefs.m_thumbHeight.m_value = 44;
        const fs::path res = Env() / "res";
        // The environment folder outlives a single test, so the copy must be allowed to replace
        // the one made by an earlier SetUp.
        fs::copy_file(fs::path(ZEN_SOURCE_DIR) / "resources/Templates/Maps/SiteOutline.xsl",
                      res / "Templates/Maps/SiteOutline.xsl", fs::copy_options::overwrite_existing);
        WriteText(res / "Graphics/Report/report.css", "body{}\n");
        // This folder is what "../x" reaches when it starts from res/Graphics; the probe test
        // checks that it is not copied.
        WriteText(res / "x/secret.txt", "not for maps\n");

        m_site = m_crawl.AddSite("http://site.test/");
        CPage* start = m_crawl.AddStartPage(m_site);
        start->SetShortTitleText("Home");
        start->SetTitleText("Home of the site");
        start->Headers().SetStatus(200, nullptr);
        // The pages form a chain, start to a to b, which gives the outline three levels.
        CPage* a = m_crawl.AddPage(start, "http://site.test/a.html");
        a->SetShortTitleText("A");
        a->SetTitleText("Page A");
        a->Headers().SetStatus(200, nullptr);
        CPage* b = m_crawl.AddPage(a, "http://site.test/b.html");
        b->SetTitleText("Page B");
        b->Headers().SetStatus(200, nullptr);
        // The tree is made once all three pages are in the web.
        g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    }

    void TearDown() override {
        m_crawl.Clear();
        CPrefs& prefs = CPrefs::Global();
        prefs.m_noFollowMaps.m_value = m_saved[0];
        prefs.m_deleteMapXml.m_value = m_saved[1];
        prefs.m_thumbWidth.m_value = m_saved[2];
        prefs.m_thumbHeight.m_value = m_saved[3];
    }

    // Each call makes a new style, so a font or parameter set by one test does not show in
    // another.
    static CXmlMapStyle* Style(const char* file) {
        auto* style = new CXmlMapStyle(100);
        style->m_fileName = MakeUtf(file);
        return style;
    }

    // Saves with 0x7F into a fresh folder; answers the map page's text.
    std::string SaveMap(CXmlMapStyle* style, const char* name = "report") {
        CXmlMap map(style);
        // The name serves twice: report.qzrk is the file asked for, and the map page is read from
        // the folder report next to it.
        const fs::path target = m_out.Path() / (std::string(name) + ".qzrk");
        map.Save(target.wstring(), 0x7F, 0);
        m_page = m_out.Path() / name / "map.htm";
        return ReadText(m_page);
    }

    testsupport::CTempFolder m_out{"zen-xmlmap"};
    CCrawlBuilder m_crawl{g_theWeb};
    CSite* m_site = nullptr;
    fs::path m_page;
    std::array<std::int64_t, 4> m_saved{};
};

TEST_F(XmlMapTest, TheSiteOutlineNestsThePagesWithThumbnailBoxesAndCopiesItsGraphics) {
    // Both preferences are set outright, so the test does not depend on their defaults.
    CPrefs::Global().m_noFollowMaps.m_value = 0;
    CPrefs::Global().m_deleteMapXml.m_value = 0;
    CXmlMapStyle* style = Style("SiteOutline.xsl");
    // The apostrophe would end an XPath string in single quotes, so this name would break if it
    // were pasted into an expression.
    style->m_mapFontName.m_value = MakeUtf("O'Brien Sans");
    const std::string page = SaveMap(style);
    // Stops here, as the searches below say nothing useful about an empty page.
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("<!DOCTYPE html"), 0u) << page;
    // Tree order: b inside a inside the start page.
    const std::size_t home = page.find(">Home of the site</a>");
    const std::size_t a = page.find(">Page A</a>");
    const std::size_t b = page.find(">Page B</a>");
    // Checking b is enough. npos is the largest size_t, so a missing start page or a would fail
    // one of the two comparisons that follow.
    ASSERT_NE(b, std::string::npos) << page;
    EXPECT_LT(home, a);
    EXPECT_LT(a, b);
    // Three levels close directly one after the other, which proves nesting and not just order.
    EXPECT_NE(page.find("</li></ul></li></ul></li></ul>"), std::string::npos) << page;
    EXPECT_NE(page.find("width:60px;height:44px"), std::string::npos);
    EXPECT_EQ(page.find("name=\"robots\""), std::string::npos);
    // The font with its apostrophes arrives whole as a string.
    EXPECT_NE(page.find("font-family:O'Brien Sans;"), std::string::npos) << page;
    // The folder keeps its own name, Report, inside the map's folder.
    EXPECT_TRUE(fs::exists(m_out.Path() / "report/Report/report.css"));
    EXPECT_TRUE(fs::exists(m_out.Path() / "report/map.xml"));
    EXPECT_TRUE(fs::exists(m_out.Path() / "report.qzrk"));
}

TEST_F(XmlMapTest, NoFollowMapsAddsTheRobotsMetaAndDeleteMapXmlLeavesOnlyThePage) {
    CPrefs::Global().m_noFollowMaps.m_value = 1;
    CPrefs::Global().m_deleteMapXml.m_value = 1;
    const std::string page = SaveMap(Style("SiteOutline.xsl"));
    EXPECT_NE(page.find("<meta name=\"robots\" content=\"nofollow\">"), std::string::npos) << page;
    // The XML is gone after the save, while the page made from it stays.
    EXPECT_FALSE(fs::exists(m_out.Path() / "report/map.xml"));
    EXPECT_TRUE(fs::exists(m_page));
}

TEST_F(XmlMapTest, StoredParametersAreMatchedByNameAndNeverBecomeAnExpression) {
    CPrefs::Global().m_deleteMapXml.m_value = 1;
    // With text output the whole page is one short string that can be compared exactly. Each
    // parameter has a default, so the result shows which ones were replaced.
    WriteText(Env() / "res/Templates/Maps/Probe.xsl",
              Sheet("<?qvxml-option value=\"saveGraphics\" directory=\"../x\"?>\n"
                    "<xsl:output method='text'/>\n"
                    "<xsl:param name='a' select='1'/><xsl:param name='depth' select='2'/>\n"
                    "<xsl:param name='noFollow' select=\"'kept'\"/>\n"
                    "<xsl:template match='/'>a=<xsl:value-of select='$a'/> depth=<xsl:value-of select='$depth'/>"
                    " noFollow=<xsl:value-of select='$noFollow'/> pages=<xsl:value-of select='count(//page)'/>"
                    "</xsl:template>"));
    // With the preference off, the sheet's own default for noFollow must survive.
    CPrefs::Global().m_noFollowMaps.m_value = 0;
    CXmlMapStyle* style = Style("Probe.xsl");
    // The quote and bracket would break out of an XPath predicate that held the name in single
    // quotes. Taken as a plain name it matches no parameter, so a keeps its default 1.
    style->m_params[0].m_name = "a']|//x['";
    style->m_params[0].m_value = 5;
    // An empty name matches nothing either, so the 9 must not appear.
    style->m_params[1].m_name = "";
    style->m_params[1].m_value = 9;
    style->m_params[2].m_name = "depth";
    style->m_params[2].m_value = 7;
    // Only depth is matched and goes from 2 to 7; the three pages are the start page, a and b.
    EXPECT_EQ(SaveMap(style), "a=1 depth=7 noFollow=kept pages=3");
    // "../x" names no folder beside the map page: nothing is copied anywhere.
    EXPECT_FALSE(fs::exists(m_out.Path() / "x"));
    // Looks inside the map's folder too, where a copy under the bare name x would land.
    EXPECT_FALSE(fs::exists(m_out.Path() / "report/x"));
}

TEST_F(XmlMapTest, AMapWithoutAnXmlStyleIsAnInternalError) {
    // This style is of another class than CXmlMapStyle, which Save needs for an XML map.
    CXmlMap map(CErrMapStyle::Create(-1, nullptr));
    testsupport::ErrorPtr error =
        testsupport::CatchError([&] { map.Save((m_out.Path() / "x.qzrk").wstring(), 0x7F, 0); });
    // Stops on a missing error, because the lines below dereference it.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(dynamic_cast<CInternalError*>(error.get()), nullptr);
    EXPECT_EQ(error->GetCode(), 0xE000A);
    // The failed save leaves no file at the target path.
    EXPECT_FALSE(fs::exists(m_out.Path() / "x.qzrk"));
}

}  // namespace
