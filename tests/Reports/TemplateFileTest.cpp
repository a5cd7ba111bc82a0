// Map templates over files in a private folder: validity, the header and the
// footer with every marker, line ends, NUL bytes, a marker across the
// scanner's read boundary, and templates that never opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Prefs/Prefs.h"
#include "Reports/TemplateFile.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Writes small templates into a temporary folder and compares what CTemplateFile makes of them: a
// header up to the split marker and a footer after it. One parameterised body runs the table of
// cases, and three plain tests cover a missing file, an object never opened and the site map form
// of the header. The web and the preferences are global, so the fixture puts them back after each
// case. This initialiser runs during static initialisation, which sets up the private environment
// before a test starts.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("template-test", {}, testsupport::Resources::Private), true);

struct TemplateCase {
    const char* name;
    // A std::string and not a C string, because a template may hold a NUL byte, as kNul does.
    std::string text;
    const char* siteTitle;  // null: no current site
    long noFollowMaps;
    bool valid;
    std::string header;
    std::string footer;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const TemplateCase& c, std::ostream* out) { *out << c.name; }

// Asks the host for the id that the VERSION marker is expected to give, so the table need not
// hard-code it.
std::string Product() {
    const UtfString id = HostGetProductId();
    return std::string(id.begin(), id.end());
}

class TemplateFileTest : public ::testing::TestWithParam<TemplateCase> {
public:
    void SetUp() override { testhost::Reset(); }
    // Both the site and the preference outlive the fixture object. Left at 1, noFollowMaps would
    // reach the tests that run later in this process.
    void TearDown() override {
        m_crawl.Clear();
        CPrefs::Global().m_noFollowMaps.m_value = 0;
    }

    testsupport::CTempFolder m_folder{"zen-template"};
    CCrawlBuilder m_crawl{g_theWeb};
};

TEST_P(TemplateFileTest, HeaderAndFooterReplaceTheMarkers) {
    const TemplateCase& c = GetParam();
    // Without a title no site is added at all: the TITLE marker then gives nothing in the header
    // and stays as written in the footer.
    if (c.siteTitle) {
        CSite* site = m_crawl.AddSite("http://site.test/");
        m_crawl.AddStartPage(site)->SetShortTitleText(c.siteTitle);
    }
    CPrefs::Global().m_noFollowMaps.m_value = c.noFollowMaps;
    // Binary mode keeps the CR and LF bytes of the case as they are. The temporary stream closes
    // at the end of the statement, so the text is on disk before Open.
    std::ofstream(m_folder.File("t.htm"), std::ios::binary) << c.text;
    CTemplateFile file;
    file.Open(m_folder.WideFile("t.htm"));
    EXPECT_EQ(file.CheckValid(), c.valid);
    std::ostringstream header;
    file.OutputHeader(header, false);
    EXPECT_EQ(header.str(), c.header);
    // Each operation rescans from the start, in any order, on a second object too.
    CTemplateFile second;
    second.Open(m_folder.WideFile("t.htm"));
    std::ostringstream footer;
    second.OutputFooter(footer);
    EXPECT_EQ(footer.str(), c.footer);
    std::ostringstream again;
    file.OutputHeader(again, false);
    EXPECT_EQ(again.str(), c.header);
}

// The length is given because a plain C string would end at the NUL: 3 bytes for a, NUL and b, 15
// for the marker and 1 for c make 19.
const std::string kNul("a\0b<!--QUORVANE-->c", 19);
// Puts the marker at offset 16380, so its four opening characters end at 16384 and the word
// follows beyond that.
const std::string kLong = std::string(16380, 'x');

// A template is valid when a split marker is found, and only the first one splits. Without one,
// the whole text is the header and the footer is empty. In the header CRLF and a lone CR become
// LF, except inside a head tag: "a\r\nb\rc" gives "a\nb\nc", but "<HEAD\r\nlang=x>" keeps its CR.
// The footer fills in only TITLE, and leaves META, PREAMBLE and CSS as text. A NUL ends the header
// at "a" and the footer starts behind it.
INSTANTIATE_TEST_SUITE_P(
    Markers, TemplateFileTest,
    ::testing::Values(
        TemplateCase{"ShortSplit", "<p>head<!--QUORVANE-->tail</p>", nullptr, 0, true, "<p>head", "tail</p>"},
        TemplateCase{"SpacedSplit", "A<!-- quorvane - Map -->B", nullptr, 0, true, "A", "B"},
        TemplateCase{"JoinedSplit", "A<!--QUORVANEMAP-->B", nullptr, 0, true, "A", "B"},
        TemplateCase{"SplitOverLines", "A<!--\r\nQUORVANE\nMAP\r-->B", nullptr, 0, true, "A", "B"},
        TemplateCase{"ColonIsNoMarker", "A<!-- QUORVANE: MAP -->\r\nB", nullptr, 0, false,
                     "A<!-- QUORVANE: MAP -->\nB", ""},
        TemplateCase{"TwoSplits", "A<!--QUORVANE MAP-->B<!--QUORVANE MAP-->C", nullptr, 0, true, "A",
                     "B<!--QUORVANE MAP-->C"},
        TemplateCase{"NoSiteTitle", "<title><!--QUORVANE TITLE--></title><!--QUORVANE-->[<!--QUORVANE TITLE-->]",
                     nullptr, 0, true, "<title></title>", "[<!--QUORVANE TITLE-->]"},
        TemplateCase{"EscapedTitle", "<title><!--QUORVANE TITLE--></title><!--QUORVANE-->[<!--QUORVANE TITLE-->]",
                     "A & B", 0, true, "<title>A &#38; B</title>", "[A &#38; B]"},
        TemplateCase{"ScriptTitle", "<!--QUORVANE-->\n<!--QUORVANE TITLE-->", "<script>x()</script>", 0, true, "",
                     "\n&#60;script&#62;x()&#60;/script&#62;"},
        TemplateCase{"MetaAlone", "<!--QUORVANE META--><!--QUORVANE-->", nullptr, 0, true, "", ""},
        TemplateCase{"MetaRobots", "<!--QUORVANE META--><!--QUORVANE--><!--QUORVANE META-->", nullptr, 1, true,
                     "<meta name='robots' content='noindex, nofollow' >", "<!--QUORVANE META-->"},
        TemplateCase{"PreambleCssVersion",
                     "<!--QUORVANE PREAMBLE--><!--QUORVANE CSS-->v<!--QUORVANE VERSION--><!--QUORVANE-->"
                     "<!--QUORVANE PREAMBLE--><!--QUORVANE CSS-->",
                     nullptr, 0, true, "v" + Product(), "<!--QUORVANE PREAMBLE--><!--QUORVANE CSS-->"},
        TemplateCase{"LineEnds", "a\r\nb\rc\n<HEAD\r\nlang=x>\r\n<!--QUORVANE-->\r\nd", nullptr, 0, true,
                     "a\nb\nc\n<HEAD\r\nlang=x>\n", "\nd"},
        TemplateCase{"HeaderTagIsAHeadTag", "<header\r\nid=h><!--QUORVANE-->", nullptr, 0, true,
                     "<header\r\nid=h>", ""},
        TemplateCase{"NulEndsTheHeader", kNul, nullptr, 0, false, "a", "b<!--QUORVANE-->c"},
        TemplateCase{"MarkerAcrossTheReadBoundary", kLong + "<!--QUORVANE MAP-->end", nullptr, 0, true, kLong,
                     "end"},
        TemplateCase{"NoMarker", "only\r\ntext", nullptr, 0, false, "only\ntext", ""}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return info.param.name; });

TEST(TemplateFile, AMissingFileIsATemplateErrorNamingIt) {
    testsupport::CTempFolder folder("zen-template-missing");
    CTemplateFile file;
    const testsupport::ErrorPtr error = testsupport::CatchError([&] { file.Open(folder.WideFile("none.htm")); });
    // Stops the test here if nothing was thrown, since the lines below dereference the error.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(dynamic_cast<CTemplateError*>(error.get()), nullptr);
    EXPECT_EQ(error->GetCode(), 0xE0018);
}

TEST(TemplateFile, ATemplateNeverOpenedWritesNothing) {
    CTemplateFile file;
    EXPECT_FALSE(file.CheckValid());
    std::ostringstream header;
    // Header and footer go to the same stream, so one comparison with the empty string covers
    // both.
    file.OutputHeader(header, true);
    file.OutputFooter(header);
    EXPECT_EQ(header.str(), "");
}

// The true argument makes the difference: with false, as in the table, META without noFollowMaps
// and PREAMBLE both give nothing. The text has no split marker, and its header is written all the
// same.
TEST(TemplateFile, ASiteMapPageGetsItsMetaAndPreamble) {
    testsupport::CTempFolder folder("zen-template-sitemap");
    std::ofstream(folder.File("t.htm"), std::ios::binary) << "<!--QUORVANE META--><!--QUORVANE PREAMBLE-->";
    CTemplateFile file;
    file.Open(folder.WideFile("t.htm"));
    std::ostringstream header;
    file.OutputHeader(header, true);
    EXPECT_EQ(header.str(), "<meta http-equiv='X-UA-Compatible' content='IE=5' ><!-- site map -->");
}

}  // namespace
