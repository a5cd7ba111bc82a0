// The report data set of a small fixture web: the whole document against a
// golden copy, what each flag leaves out or adds, documents that only parse
// because values are escaped, deep site trees, a full disk, and the
// parameters every report stylesheet gets.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/DateTime.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Linux/XslDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/ReportData.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// The call sits in a function so that a namespace-scope initializer below can run it before main,
// and so before the first test.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("reportdata-test", {}, testsupport::Resources::Private);
}
// The comma operator drops the returned path and stores true. Initializers in one source file run
// in the order they are written, so the private environment is in place before the next line sets
// up the XML library.
[[maybe_unused]] const bool g_envReady = (Env(), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

fs::path Fixture(const char* name) { return fs::path(ZEN_FIXTURES_DIR) / "reports" / name; }

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// xmlReadMemory returns null for text that is not well-formed, because recovery is not asked for.
// XML_PARSE_HUGE relaxes the parser's nesting limit, without which the deep site tree would be
// refused however well it was written. XML_PARSE_NONET keeps the parser off the network, and the
// two NO flags keep expected failures out of the test log.
bool Parses(const std::string& text) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) return false;
    xmlFreeDoc(doc);
    return true;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts overlapping matches too, since each search starts one character after the last hit: "aa"
// is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// An empty key list gives an issue without locations. Each detail becomes a text of its own on the
// issue, in the order given.
CIssue MakeIssue(CRule* rule, std::vector<LocationKey> keys, std::vector<const char*> details = {}) {
    CIssue issue;
    issue.SetRule(rule);
    for (LocationKey key : keys) issue.AddLocation(key);
    for (const char* detail : details) issue.AddText(MakeUtf(detail));
    return issue;
}

// The members are public because the lambdas of the flag table reach them through a ReportDataTest
// reference, and a derived test class may not touch protected members through a base reference.
class ReportDataTest : public ::testing::Test {
public:
    // Loads the fixture rules before BuildWeb, because the issues made there are given pointers to
    // these rules. Global preferences are changed here and put back in TearDown, which GoogleTest
    // runs even when the assertion below fails.
    void SetUp() override {
        testhost::Reset();
        CPrefs& prefs = CPrefs::Global();
        m_savedMaxLocations = prefs.m_maxLocationCount.m_value;
        // One issue in BuildWeb has eight locations, so a limit of five makes the cut visible: the
        // golden test expects a count of 8 followed by five location elements.
        prefs.m_maxLocationCount.m_value = 5;
        // Puts a rule that does exist in the fixture set on the ignored list, so the runs with and
        // without 0x400 have something to tell apart.
        prefs.m_ignoredRules.Add(MakeUtf("ErrIgnoredRule"));
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide(Fixture("rules.xml").string()).c_str());
        g_theRuleSet.RefreshUsedClassIds();
        m_broken = g_theRuleSet.FindRule("ErrBrokenLink");
        m_seo = g_theRuleSet.FindRule("SeoShortTitle");
        CRule* ignored = g_theRuleSet.FindRule("ErrIgnoredRule");
        // A missing rule stops SetUp here. GoogleTest then skips the test body, so no test runs
        // with a null rule or without a web.
        ASSERT_TRUE(m_broken && m_seo && ignored);
        // The bold tag is never closed, so this help text can only appear in a document that
        // parses if it is escaped.
        m_broken->m_help = MakeUtf("Use <b>bold");
        // The counts agree with the issues BuildWeb adds: two for this rule on page A and one for
        // the other on page B. Change them together.
        m_broken->SetCount(2);
        m_seo->SetCount(1);
        BuildWeb();
    }

    // The crawl is cleared before the rule set because the issues on its pages were given pointers
    // to those rules.
    void TearDown() override {
        m_crawl.Clear();
        g_theRuleSet.Clear();
        CPrefs& prefs = CPrefs::Global();
        prefs.m_maxLocationCount.m_value = m_savedMaxLocations;
        prefs.m_ignoredRules.Remove(MakeUtf("ErrIgnoredRule"));
        g_theWeb.SetStartTime(0);
    }

    // Runs from SetUp and again after every row of the flag table, so each step must work on a web
    // that has just been cleared. The order of the AddPage calls matters: the golden test expects
    // the start page, A and B to have the ids 1, 2 and 3.
    void BuildWeb() {
        // A fixed time keeps the scandate attribute equal on every run, which the comparison with
        // the golden copy needs.
        g_theWeb.SetStartTime(TimeToFileTime(1704067200));  // 2024-01-01T00:00:00Z
        m_site = m_crawl.AddSite("http://site.test/");
        m_start = m_crawl.AddStartPage(m_site);
        // The title mixes a two-byte UTF-8 letter with characters XML reserves, so one value shows
        // both the escaping and the change of encoding under 0x40000.
        m_start->SetShortTitleText("Caf\xC3\xA9 & <b>");
        m_start->SetTitleText("Caf\xC3\xA9 & <b> home");
        m_start->Headers().SetStatus(200, nullptr);
        m_start->SetMeta("keywords", "a'b");

        m_a = m_crawl.AddPage(m_start, "http://site.test/a.html?x=1&y=2");
        m_a->SetShortTitleText("Page A");
        m_a->Headers().SetStatus(200, nullptr);
        m_a->Headers().SetMimeType("text/html");
        m_a->SetNotes(MakeUtf("Fix <soon> & check"));
        std::vector<LocationKey> eight;
        for (std::uint32_t line = 1; line <= 7; ++line) eight.push_back(MakeLocationKey(line, line + 1));
        // Joins the seven keys of the loop to make eight. The third argument shows in the output
        // as type='dom' with a colpos of 268435463, which is 2^28 + 7 for column 7.
        eight.insert(eight.begin(), MakeLocationKey(9, 7, true));
        // This detail is well-formed markup and is expected unchanged. The next one leaves its tag
        // open and is expected escaped.
        m_a->GetIssues().push_back(MakeIssue(m_broken, {MakeLocationKey(9, 7, true)}, {"found <code>x</code>"}));
        m_a->GetIssues().push_back(MakeIssue(m_broken, eight, {"cut <b>open"}));
        m_crawl.AddLink(m_a, m_start);

        m_b = m_crawl.AddPage(m_start, "http://site.test/b.html");
        m_b->SetShortTitleText("Page B");
        m_b->Headers().SetStatus(404, nullptr);
        m_b->GetIssues().push_back(MakeIssue(m_seo, {}));

        // A page on a second host, which the document is expected to contain only when 0x400 is
        // off.
        m_offsite = m_crawl.AddPage(m_a, "http://other.test/x.html");
        m_offsite->SetShortTitleText("Elsewhere");
        m_offsite->Headers().SetStatus(200, nullptr);
        m_crawl.AddLink(m_start, m_start);

        // The robots.txt page is built by hand instead of through the crawl builder, so it has to
        // take the site's next page id itself. The release() call hands over the raw pointer, and
        // the unique_ptr no longer frees the page.
        auto robots = std::make_unique<CPage>(m_site, CLink(nullptr, "http://site.test/robots.txt", kLinkRobotsTxt));
        robots->SetPageId(static_cast<std::int32_t>(m_site->NextPageId()));
        robots->Headers().SetStatus(200, nullptr);
        m_site->SetRobotsTxtPage(robots.release());

        // Built once the pages exist. A test that adds pages and looks for them in the data must
        // set a new tree after adding them.
        g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
        m_map = std::make_unique<CErrMap>(CErrMapStyle::Create(-1, nullptr));
    }

    // Numbers its files, so a test can write several times and no result replaces an earlier one:
    // the first call makes data-1.xml, the second data-2.xml. The flags go to SaveXmlData
    // unchanged.
    std::string Write(long flags) {
        const fs::path path = m_folder.Path() / ("data-" + std::to_string(++m_files) + ".xml");
        m_map->SaveXmlData(path.wstring(), flags);
        return ReadAll(path);
    }

    testsupport::CTempFolder m_folder{"zen-report-data"};
    CCrawlBuilder m_crawl{g_theWeb};
    std::unique_ptr<CSiteMap> m_map;
    CSite* m_site = nullptr;
    // BuildWeb assigns these page pointers anew, so a copy taken before a rebuild must not be used
    // after it. The fixture never deletes them.
    CPage* m_start = nullptr;
    CPage* m_a = nullptr;
    CPage* m_b = nullptr;
    CPage* m_offsite = nullptr;
    CRule* m_broken = nullptr;
    CRule* m_seo = nullptr;
    std::int64_t m_savedMaxLocations = 5;
    int m_files = 0;
};

// Compares every byte first, then checks single properties, so that a regenerated golden copy
// cannot quietly accept the loss of one of them.
TEST_F(ReportDataTest, TheWholeDocumentMatchesItsGoldenCopy) {
    const std::string text = Write(0x7F);
    const std::string golden = ReadAll(Fixture("golden.xml"));
    // The golden copy has been read by now, so a run with ZEN_WRITE_GOLDEN set still compares
    // against the old content and fails if the output changed. The next run compares against the
    // new file.
    if (std::getenv("ZEN_WRITE_GOLDEN")) std::ofstream(Fixture("golden.xml"), std::ios::binary) << text;
    EXPECT_EQ(text, golden);

    // With a start position of 0, rfind can only match at the very beginning, so a result of 0
    // means the text starts with this header.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Quorvane.Web -->\n\n<sitemap "
                         "name=\"Caf\xC3\xA9 &#38; &#60;b&#62;\" version=\"6.51.1980\" "
                         "scandate=\"2024-01-01T00:00:00+00:00\">\n",
                         0),
              0u);
    const std::size_t eight = text.find("<locations count='8'  >\n");
    ASSERT_NE(eight, std::string::npos);
    // Cuts the text at the closing tag that follows, so only the locations of this one issue are
    // counted: 5 written out of the 8 announced.
    EXPECT_EQ(Count(text.substr(eight, text.find("</locations>", eight) - eight), "<location "), 5u);
    EXPECT_TRUE(Has(text, "<location line='1' col='1' />\n"));
    EXPECT_TRUE(Has(text, "col='7' type='dom' colpos='268435463'"));
    EXPECT_TRUE(Has(text, "</class><class"));
    EXPECT_TRUE(Has(text, "refurl='https://ref.test/a?b=1&#38;c=&#39;2&#39;'"));
    EXPECT_TRUE(Has(text, "<help>\nUse &#60;b&#62;bold"));
    EXPECT_TRUE(Has(text, "<detail>found <code>x</code></detail>"));
    EXPECT_TRUE(Has(text, "<detail>cut &#60;b&#62;open</detail>"));
    // Site-tree order: the start page holds its children, then robots.txt.
    const std::size_t start = text.find("<page pageid=\"1\"");
    const std::size_t a = text.find("<page pageid=\"2\"");
    const std::size_t b = text.find("<page pageid=\"3\"");
    const std::size_t robots = text.find("<robots>\n<page");
    ASSERT_NE(robots, std::string::npos);
    // A missing page fails here too. A search without a hit gives npos, the largest value, and
    // since robots is known to be found, the chain start < a < b < robots can only hold if all
    // were found.
    EXPECT_LT(start, a);
    EXPECT_LT(a, b);
    // A page must have been closed before the robots element opens. With no closing tag ahead of
    // it rfind gives npos and the check fails.
    EXPECT_LT(text.rfind("</page>\n", robots), robots);
    EXPECT_LT(b, robots);
    EXPECT_TRUE(Has(text.substr(robots), "robots.txt"));
    EXPECT_TRUE(Parses(text));
}

// One run of the table: prepare may change the fixture web and is null when the web is used as
// built, then check gets the text written with these flags.
struct FlagCase {
    const char* name;
    long flags;
    std::function<void(ReportDataTest&)> prepare;
    std::function<void(const std::string&)> check;
};

TEST_F(ReportDataTest, EachFlagLeavesOutOrAddsItsPart) {
    const std::vector<FlagCase> cases = {
        {"0x200", 0x200,
         [](ReportDataTest& t) {
             CPage* child = t.m_crawl.AddPage(t.m_a, "http://site.test/child.html");
             // The tree from BuildWeb was made before the child existed, so it has to be replaced
             // for the child to be part of the data.
             g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
             // A failed ASSERT leaves only this lambda. The loop still writes the document and
             // runs the check of this row.
             ASSERT_EQ(child->GetTreeNode()->GetParent(), t.m_a->GetTreeNode());
             // With 0x200 page 501 is left out and page 30 stays. The child has the low id 3 and
             // yet must vanish, which shows that a page left out takes its subtree along. B gives
             // up its id 3 so that the search for that id can only find the child.
             t.m_a->SetPageId(501);
             t.m_b->SetPageId(30);
             child->SetPageId(3);
         },
         [](const std::string& text) {
             EXPECT_FALSE(Has(text, "pageid=\"501\""));
             EXPECT_FALSE(Has(text, "pageid=\"3\""));
             EXPECT_FALSE(Has(text, "child.html"));
             EXPECT_TRUE(Has(text, "pageid=\"30\""));
         }},
        {"without 0x200", 0,
         [](ReportDataTest& t) {
             CPage* child = t.m_crawl.AddPage(t.m_a, "http://site.test/child.html");
             g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
             t.m_a->SetPageId(501);
             child->SetPageId(3);
         },
         [](const std::string& text) {
             EXPECT_TRUE(Has(text, "pageid=\"501\""));
             EXPECT_TRUE(Has(text, "pageid=\"3\""));
         }},
        {"0x10000", 0x10000, nullptr,
         [](const std::string& text) {
             EXPECT_FALSE(Has(text, "<page "));
             EXPECT_FALSE(Has(text, "<robots>"));
         }},
        {"0x20000", 0x20000, nullptr,
         [](const std::string& text) {
             EXPECT_FALSE(Has(text, "<prefs>"));
             EXPECT_FALSE(Has(text, "<classes>"));
             EXPECT_FALSE(Has(text, "<rules>"));
             EXPECT_TRUE(Has(text, "<page "));
         }},
        {"0x40000", 0x40000, nullptr,
         [](const std::string& text) {
             EXPECT_TRUE(Has(text, "encoding=\"ASCII\""));
             EXPECT_TRUE(Has(text, "name=\"Caf&#233; &#38; &#60;b&#62;\""));
             // The bytes are read as unsigned because a signed char above 0x7F would be negative
             // and pass the comparison. ASSERT stops at the first bad byte instead of reporting
             // each one.
             for (unsigned char c : text) ASSERT_LT(c, 0x80);
         }},
        {"0x1000", 0x1000, nullptr,
         [](const std::string& text) {
             // The start page's link to itself is a same-page link and is left out.
             EXPECT_TRUE(Has(text, "<links-in>\n<link ref-pageid=\"0\"/>\n<link ref-pageid=\"2\"/>\n</links-in>\n"
                                   "<links-out>\n<link target-pageid=\"2\"/>\n<link target-pageid=\"3\"/>\n"
                                   "</links-out>\n<page pageid=\"2\""));
         }},
        {"0x400", 0x400, nullptr,
         [](const std::string& text) {
             EXPECT_FALSE(Has(text, "other.test"));
             EXPECT_FALSE(Has(text, "ruleid='ErrIgnoredRule' issuecount"));
             EXPECT_TRUE(Has(text, "<notes>Fix &#60;soon&#62; &#38; check</notes>"));
         }},
        {"0x400 off", 0, nullptr,
         [](const std::string& text) {
             EXPECT_TRUE(Has(text, "other.test"));
             EXPECT_TRUE(Has(text, "ruleid='ErrIgnoredRule' issuecount"));
         }},
        {"0x4000 0x80000 0x100000", 0x4000 | 0x80000 | 0x100000, nullptr,
         [](const std::string& text) {
             // Page A is the page with a MIME type set in BuildWeb, and the start page supplies
             // the meta keyword and the titles checked below.
             EXPECT_TRUE(Has(text, " type=\"html\" inv-type=\"html\" mime-type=\"text/html\""));
             EXPECT_TRUE(Has(text, "<meta name='keywords' value='a&#39;b'/>"));
             EXPECT_TRUE(Has(text, " short-title=\"Caf\xC3\xA9 &#38; &#60;b&#62;\" full-title=\"Caf\xC3\xA9 &#38; "
                                   "&#60;b&#62; home\""));
         }},
        {"without 0x4000 0x80000 0x100000", 0, nullptr,
         [](const std::string& text) {
             EXPECT_FALSE(Has(text, " mime-type="));
             EXPECT_FALSE(Has(text, "<meta "));
             EXPECT_FALSE(Has(text, " short-title="));
         }},
        {"300 less-than signs", 0,
         [](ReportDataTest& t) {
             // Each sign is written as the five characters of its numeric reference, so 300 of
             // them grow to 1500. The value must arrive whole although it is five times longer
             // than its source.
             const std::string signs(300, '<');
             t.m_start->SetShortTitleText(signs.c_str());
             t.m_a->SetShortTitleText(signs.c_str());
         },
         [](const std::string& text) { EXPECT_TRUE(Has(text, "<sitemap name=\"&#60;&#60;&#60;")); }},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare(*this);
        const std::string text = Write(c.flags);
        // HasFailure stays true for the rest of the test once anything failed. Remembering it
        // before the check prints the whole document only for the row whose check or parse failed
        // first, not for each row after it.
        const bool failedBefore = HasFailure();
        c.check(text);
        EXPECT_TRUE(Parses(text));
        if (!failedBefore && HasFailure()) ADD_FAILURE() << text;
        // Starts the next row from a clean web, so changed page ids, extra pages and long titles
        // do not leak into it.
        m_crawl.Clear();
        BuildWeb();
    }
}

// A detail that is well-formed is written as markup. Otherwise its special characters are escaped,
// so the repeated attribute turns the whole link into text. The name nbsp is not predefined in
// XML, character 0 is not allowed in it, and "]]>" may not stand in plain content, so those three
// have to change as well.
TEST_F(ReportDataTest, MarkupTextsStayOnlyWhenTheyAreWellFormed) {
    struct Case {
        const char* detail;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"<a href='x?a=1&amp;b=2'>y</a> &#233;", "<a href='x?a=1&amp;b=2'>y</a> &#233;"},
        {"<a x='1' x='2'>y</a>", "&#60;a x=&#39;1&#39; x=&#39;2&#39;&#62;y&#60;/a&#62;"},
        {"a &nbsp; b", "a &#38;nbsp; b"},
        {"<b>open</i>", "&#60;b&#62;open&#60;/i&#62;"},
        {"<!-- note --><i>ok</i>", "<!-- note --><i>ok</i>"},
        {"bad &#0; ref", "bad &#38;#0; ref"},
        {"x ]]> y", "x ]]&#62; y"},
        {"caf\xC3\xA9 <i>\xC3\xA9</i>", "caf\xC3\xA9 <i>\xC3\xA9</i>"},
    };
    // Drops the issues from BuildWeb, which leaves the table's details as the only ones on page A.
    m_a->GetIssues().clear();
    for (const Case& c : cases) m_a->GetIssues().push_back(MakeIssue(m_broken, {}, {c.detail}));
    const std::string text = Write(0);
    for (const Case& c : cases) {
        // The search text includes both detail tags, so a match pins the complete content and not
        // just a part of it.
        EXPECT_TRUE(Has(text, std::string("<detail>") + c.written + "</detail>\n")) << c.detail;
    }
    EXPECT_TRUE(Parses(text));
    // The same web in ASCII: the accented letter turns into a reference both in plain text and
    // inside the kept markup, while the tags around it stay.
    const std::string ascii = Write(0x40000);
    EXPECT_TRUE(Has(ascii, "<detail>caf&#233; <i>&#233;</i></detail>"));
    EXPECT_TRUE(Parses(ascii));
}

// Each new page hangs below the previous one, a chain of 20000 under page B. Code that recursed
// once per level could run out of stack here, so keep that in mind when changing the tree or the
// writer.
TEST_F(ReportDataTest, ASiteTreeTwentyThousandLevelsDeepIsWrittenWhole) {
    constexpr int kDepth = 20000;
    CPage* parent = m_b;
    for (int i = 0; i < kDepth; ++i) {
        parent = m_crawl.AddPage(parent, ("http://site.test/d" + std::to_string(i) + ".html").c_str());
    }
    g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
    const std::string text = Write(0x7F);
    // Equal numbers of opening and closing tags show that every level was closed again. The page
    // looked for next is the deepest one, as the loop ends at 19999.
    EXPECT_EQ(Count(text, "</page>\n"), Count(text, "<page "));
    EXPECT_TRUE(Has(text, "d19999.html"));
    EXPECT_TRUE(Parses(text));
}

// /dev/full can be opened but refuses what is written to it with ENOSPC. The error therefore has
// to come from the writing itself and not from opening the file.
TEST_F(ReportDataTest, AFullDiskIsAWriteErrorNotACutFile) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testsupport::ErrorPtr error = testsupport::CatchError([&] { m_map->SaveXmlData(L"/dev/full", 0x7F); });
    // Stops the test when nothing was thrown, since the code is read through this pointer below.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    EXPECT_EQ(error->GetCode(), ENOSPC);
}

// The folder "missing" is never created, so the file cannot be opened and the code is ENOENT. The
// error must carry the path exactly as the caller passed it.
TEST_F(ReportDataTest, AFolderThatIsMissingIsAWriteErrorNamingThePath) {
    const std::wstring path = m_folder.WideFile("missing/data.xml");
    testsupport::ErrorPtr error = testsupport::CatchError([&] { m_map->SaveXmlData(path, 0x7F); });
    ASSERT_NE(error, nullptr);
    auto* write = dynamic_cast<CWriteError*>(error.get());
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->GetPath(), path);
    EXPECT_EQ(error->GetCode(), ENOENT);
}

// ---- Stylesheet parameters -------------------------------------------------------------

TEST_F(ReportDataTest, ReportParametersReachTheStylesheet) {
    const fs::path sheet = m_folder.Path() / "echo.xslt";
    // Prints each parameter in its own pair of brackets, giving "[one][two]" and so on, which lets
    // the test split the output again. The temporary stream is closed at the end of the statement,
    // before LoadDoc reads the file.
    std::ofstream(sheet) << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                            "<xsl:output method='text'/>"
                            "<xsl:param name='mapCurrentDateHuman'/><xsl:param name='mapCurrentDateIso8601'/>"
                            "<xsl:param name='mapActiveCategories'/><xsl:param name='mapMaxIssueCount'/>"
                            "<xsl:param name='mapMaxPageCount'/>"
                            "<xsl:template match='/'>[<xsl:value-of select='$mapCurrentDateHuman'/>]"
                            "[<xsl:value-of select='$mapCurrentDateIso8601'/>]"
                            "[<xsl:value-of select='$mapActiveCategories'/>]"
                            "[<xsl:value-of select='$mapMaxIssueCount'/>]"
                            "[<xsl:value-of select='$mapMaxPageCount'/>]</xsl:template></xsl:stylesheet>";
    CXslDoc xsl;
    xsl.LoadDoc(sheet.wstring());
    ReportCategoryMap categories;
    SetReportXslParams(categories, xsl);
    // The numbers decide what mapActiveCategories holds: entries with 0, here the empty name and
    // SEO, are missing from the list expected below, and the other five are in it.
    EXPECT_EQ(categories, (ReportCategoryMap{{"", 0}, {"ALL", 2}, {"ERR", 1}, {"INV", 2}, {"MAP", 1}, {"RUL", 1},
                                             {"SEO", 0}}));

    CXmlDoc doc;
    // The template matches the document root, so any well-formed document will do as input.
    doc.LoadXML("<r/>");
    const std::string out = WideToUtf8(doc.TransformToString(xsl));
    std::vector<std::string> values;
    std::istringstream parts(out);
    // Splits at each closing bracket and keeps what follows the opening one: "[20" becomes "20".
    // An empty parameter still yields an entry, so the count of five stays reliable.
    for (std::string part; std::getline(parts, part, ']');) values.push_back(part.substr(part.find('[') + 1));
    ASSERT_EQ(values.size(), 5u) << out;
    EXPECT_FALSE(values[0].empty());
    // An ISO 8601 time with seconds and an offset has 10 + 1 + 8 + 6 = 25 characters. The next
    // check picks the separators at 4, 7 and 10 and the offset from 19 on, without depending on
    // the current time.
    ASSERT_EQ(values[1].size(), 25u) << values[1];
    EXPECT_EQ(values[1].substr(4, 1) + values[1].substr(7, 1) + values[1].substr(10, 1) + values[1].substr(19),
              "--T+00:00");
    EXPECT_EQ(values[2], "ALL,ERR,INV,MAP,RUL");
    EXPECT_EQ(values[3], "20");
    EXPECT_EQ(values[4], std::to_string(CPrefs::Global().m_maxPageCount.m_value));

    // Past 2000 pages the site map is no longer offered.
    for (auto [pages, active] : std::vector<std::pair<long, const char*>>{{2000, "[ALL,ERR,INV,MAP,RUL]"},
                                                                         {2001, "[ALL,ERR,INV,RUL]"}}) {
        // Fills the web up to the wanted number, so the second round only has to add what is
        // missing from 2001. The target number is part of each address, which keeps the addresses
        // of the two rounds apart.
        for (int i = 0; g_theWeb.GetPageCount(-1) < pages; ++i) {
            m_crawl.AddPage(m_start, ("http://site.test/p" + std::to_string(pages) + "-" + std::to_string(i) + ".html").c_str());
        }
        // The map still holds the entries of the previous call. The stylesheet object is reused as
        // well, so the new parameters must replace the old ones.
        categories.clear();
        SetReportXslParams(categories, xsl);
        const std::string result = WideToUtf8(doc.TransformToString(xsl));
        EXPECT_TRUE(Has(result, active)) << pages << " " << result;
    }
}

}  // namespace
