// The body of a view-source page, byte for byte: numbered lines, issues where
// they were found with the text there highlighted, the line cut of clean
// pages, encodings, and which issues each view shows. Issues are printed by
// a sheet that writes "[rule line:col index]" and the description.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Reports/ViewSource.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Feeds small page sources to CViewPage and compares the written file byte for byte with markup
// that Lines and Span build. The fixture holds a small crawl; a test sets the page's status,
// charset and issues, and Write then stores the source, builds the marks, writes the page and
// reads it back. Marks come from the issues the page holds at that moment, so issues must be added
// before Write. The page and one global preference are shared state, which SetUp prepares and
// TearDown clears or restores.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("view-source-test", {}, testsupport::Resources::Shipped), true);
// Initialized after g_envReady, since variables of one file are initialized in the order they are
// declared.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kEchoDir = std::string(ZEN_FIXTURES_DIR) + "/reports/viewsource/echo/";

// One place of an issue: rule id, line, column (0 for none) and whether it
// lies in the rendered DOM.
struct Place {
    const char* rule;
    std::uint32_t line;
    std::uint32_t column;
    bool dom = false;
};

// Binary mode keeps carriage returns and zero bytes as they are. A file that cannot be opened
// reads as an empty string, so the comparison in the test fails.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ViewSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        // The preference is global to the process, so a value left by one test would change the
        // line cut in the next.
        m_savedSaveViewSource = CPrefs::Global().m_saveViewSource.m_value;
        CSite* site = m_builder.AddSite("http://vs.test/");
        CPage* start = m_builder.AddStartPage(site);
        m_page = m_builder.AddPage(start, "http://vs.test/page.html");
        // Status 200 is the starting point of each test; the line cut depends on it.
        SetStatus(200);
    }
    void TearDown() override {
        CPrefs::Global().m_saveViewSource.m_value = m_savedSaveViewSource;
        // The crawl is cleared while the environment still runs, the reverse of the order in
        // SetUp.
        m_builder.Clear();
        m_env.Stop();
    }

    void SetStatus(int status) {
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->Headers().SetStatus(status, "");
        m_page->Headers().SetMimeType("text/html");
    }
    void SetCharset(const char* label) {
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->Headers().SetCharset(MakeUtf(label), 4);
    }
    // Finds a rule by id or makes it. A description given for an id that already exists is
    // ignored, so the first call for an id decides its text.
    CRule* Rule(const char* id, const char* description = "") {
        for (const auto& rule : m_rules)
            if (rule->m_ruleId == id) return rule.get();
        auto rule = std::make_unique<CRule>();
        rule->m_ruleId = id;
        rule->m_description = MakeUtf(description);
        m_rules.push_back(std::move(rule));
        return m_rules.back().get();
    }
    // Each place is one issue of its own, in order.
    void AddIssues(const std::vector<Place>& places) {
        for (const Place& place : places) {
            CIssue issue;
            issue.SetRule(Rule(place.rule));
            // The entry {"N", 0, 0} skips this and keeps the issue without a place; the page then
            // shows it at 1:1.
            if (place.line != 0) issue.AddLocation(MakeLocationKey(place.line, place.column, place.dom));
            m_page->GetIssues().push_back(issue);
        }
    }

    // The page written from the source with the frame; no source file when
    // `source` is null.
    std::string Write(const std::string* source, const std::string& frame = "H<source-code></source-code>T",
                      std::uint8_t kind = kViewSource) {
        const fs::path sourcePath = m_folder.Path() / "source.html";
        const fs::path outPath = m_folder.Path() / "out.htm";
        // The temporary stream is destroyed at the end of this statement, which flushes the bytes
        // before the file is opened for reading below.
        if (source) std::ofstream(sourcePath, std::ios::binary) << *source;
        CFileHandle in;
        if (source) in.fopen(sourcePath.wstring(), L"rb");
        CFileHandle out;
        // fopen answers 0 on success. Mode "wb" empties the file, so a second Write in one test
        // does not see the output of the first.
        EXPECT_EQ(out.fopen(outPath.wstring(), L"wb"), 0);
        CViewPage request(m_page, kind, nullptr);
        request.GetIssueSheet().LoadDoc(Utf8ToWide(kEchoDir + "_ViewSourceIssue.htm.xsl"));
        // Built anew on each call from the page's current issues and the requested kind of view.
        ViewSourceMarks marks = request.BuildMarks();
        request.WriteSourcePage(in.Get(), out.Get(), frame, marks);
        // Closing pushes buffered bytes to disk; reading back earlier could miss the end of the
        // page.
        out.fclose();
        return ReadFile(outPath);
    }
    // Write(nullptr) still picks the pointer overload, because a null pointer conversion ranks
    // above building a std::string.
    std::string Write(const std::string& source) { return Write(&source); }

    testsupport::CTempFolder m_folder{"zen-view-source"};
    crawltest::CCrawlTestEnv m_env;
    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_page = nullptr;
    // Held by pointer so that the address given to an issue stays valid when the vector grows.
    std::vector<std::unique_ptr<CRule>> m_rules;
    std::int64_t m_savedSaveViewSource = 0;
};

// Numbering starts at 1, so this builds only the leading lines of a page; a test writes later
// marked lines by hand. The text goes in unescaped, so callers pass it already escaped.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    int number = 1;
    for (const char* line : lines) out += "<p><code>" + std::to_string(number++) + "</code><code>" + line + "</code></p>";
    return out;
}

// Gives the opening tag only; the caller adds the text and the closing tag. Span(2, 3) has the id
// htm-l2c3.
std::string Span(int line, int column) {
    return "<span class='err' id='htm-l" + std::to_string(line) + "c" + std::to_string(column) + "' title='Line " +
           std::to_string(line) + " Column " + std::to_string(column) + "'>";
}

struct ByteCase {
    const char* name;
    std::string source;
    std::vector<Place> places;
    std::string expected;  // between "H" and "T"
};

TEST_F(ViewSourceTest, TheSourceIsNumberedEscapedAndMarkedWhereItsIssuesAre) {
    const std::vector<ByteCase> cases = {
        {"empty line", "ab\n\n", {}, Lines({"ab", "          "})},
        {"issue inside a line", "x\nab;cd\n", {{"R", 2, 3}},
         Lines({"x"}) + "<p><code>2</code><code>ab</code></p>[R 2:3 0]<p><code>" + Span(2, 3) +
             ";</span>cd</code></p>"},
        // The second mark closes the first highlight before the paragraph.
        {"two marks on a line", "x\nabcdef\n", {{"R", 2, 2}, {"S", 2, 4}},
         Lines({"x"}) + "<p><code>2</code><code>a</code></p>[R 2:2 0]<p><code>" + Span(2, 2) +
             "bc</span></code></p>[S 2:4 0]<p><code>" + Span(2, 4) + "def</span></code></p>"},
        {"issue at column 1", "x\nab\n", {{"R", 2, 1}},
         Lines({"x"}) + "[R 2:1 0]<p><code>2</code><code>" + Span(2, 1) + "ab</span></code></p>"},
        {"two issues at one place", "x\nab\n", {{"R", 2, 2}, {"S", 2, 2}},
         Lines({"x"}) + "<p><code>2</code><code>a</code></p>[R 2:2 0][S 2:2 1]<p><code>" + Span(2, 2) +
             "b</span></code></p>"},
        {"issue without a location", "ab\ncd\n", {{"N", 0, 0}}, "[N 1:1 0]" + Lines({"ab", "cd"})},
        {"line 1 never highlights", "a<b\n", {{"R", 1, 2}},
         "<p><code>1</code><code>a</code></p>[R 1:2 0]<p><code>&lt;b</code></p>"},
        {"markup is escaped, a highlight ends at >", "x\n<a href=\"&\">z\n", {{"R", 2, 2}},
         Lines({"x"}) + "<p><code>2</code><code>&lt;</code></p>[R 2:2 0]<p><code>" + Span(2, 2) +
             "a href=\"&amp;\"&gt;</span>z</code></p>"},
        {"a carriage return stays in its line", "a\r\nb\n", {}, Lines({"a\r", "b"})},
        {"columns past the end of a line, in column order", "ab\ncd\n", {{"R", 1, 9}, {"S", 1, 5}},
         "<p><code>1</code><code>ab</code></p>[S 1:5 0][R 1:9 0]<p><code>2</code><code>cd</code></p>"},
        {"a last line without line feed is closed", "x\nabc", {{"R", 2, 2}},
         Lines({"x"}) + "<p><code>2</code><code>a</code></p>[R 2:2 0]<p><code>" + Span(2, 2) +
             "bc</span></code></p>\n"},
        {"marks beyond the source stand before the tail", "x\n", {{"R", 5, 1}, {"S", 3, 2}},
         Lines({"x"}) + "[S 3:2 0][R 5:1 0]"},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one page; without this the issues of earlier cases would show up again.
        m_page->GetIssues().clear();
        AddIssues(c.places);
        EXPECT_EQ(Write(c.source), "H" + c.expected + "T");
    }
}

TEST_F(ViewSourceTest, AFrameWithoutPlaceholderIsFollowedByTheIssueList) {
    AddIssues({{"R", 2, 3}, {"S", 4, 1}});
    // The second issue now lies at 4:1, 4:6 and 7:2. The list prints 4:1 and 7:2 only, so a
    // further column on the same line adds no entry. Both entries carry index 1, where the first
    // issue has 0.
    m_page->GetIssues()[1].AddLocation(MakeLocationKey(4, 6));
    m_page->GetIssues()[1].AddLocation(MakeLocationKey(7, 2));
    const std::string source = "x\nab;cd\n";
    EXPECT_EQ(Write(&source, "HT"), "HT[R 2:3 0][S 4:1 1][S 7:2 1]");
    // The issue-list element gives way to the list, together with the text inside it.
    EXPECT_EQ(Write(&source, "H<issue-list>dropped</issue-list>T"), "H[R 2:3 0][S 4:1 1][S 7:2 1]T");
}

TEST_F(ViewSourceTest, WithoutTheSourceFileTheIssuesStillShowBeforeTheTail) {
    AddIssues({{"R", 2, 3}});
    // With no lines to hold it, the mark at 2:3 is left over and is written where the source would
    // have ended.
    EXPECT_EQ(Write(nullptr), "H[R 2:3 0]T");
}

TEST_F(ViewSourceTest, OnlyCleanGoodPagesAreCutAfterFortyLinesWhenViewSourceIsSaved) {
    std::string source;
    std::string all;
    std::string forty;
    for (int line = 1; line <= 100; ++line) {
        source += "l\n";
        all += "<p><code>" + std::to_string(line) + "</code><code>l</code></p>";
        if (line == 40) forty = all;
    }
    CPrefs::Global().m_saveViewSource.m_value = 1;
    EXPECT_EQ(Write(source), "H" + forty + "<p>...</p>\n&lt;/html&gt;\nT");
    CPrefs::Global().m_saveViewSource.m_value = 0;
    EXPECT_EQ(Write(source), "H" + all + "T");

    // Turned on again so that the 404 status alone explains why the page is not cut.
    CPrefs::Global().m_saveViewSource.m_value = 1;
    SetStatus(404);
    EXPECT_EQ(Write(source), "H" + all + "T");
    // Back to a good status, which leaves the issue as the only reason for the full page.
    SetStatus(200);
    AddIssues({{"R", 1, 1}});
    EXPECT_EQ(Write(source), "H[R 1:1 0]" + all + "T");
}

TEST_F(ViewSourceTest, AUtf8CharacterCountsOneColumn) {
    SetCharset("utf-8");
    AddIssues({{"R", 2, 2}});
    EXPECT_EQ(Write("x\n\xC3\xA7" "b\n"),
              "H" + Lines({"x"}) + "<p><code>2</code><code>\xC3\xA7</code></p>[R 2:2 0]<p><code>" + Span(2, 2) +
                  "b</span></code></p>T");
}

TEST_F(ViewSourceTest, APageInAnotherEncodingIsWrittenAsUtf8) {
    SetCharset("windows-1252");
    CIssue issue;
    // The description is UTF-8 already and must come out unchanged, although the page itself is
    // windows-1252.
    issue.SetRule(Rule("R", "\xC3\xA9"));
    // In the second line the accented letter is column 4, the space 5 and the o 6.
    issue.AddLocation(MakeLocationKey(2, 6));
    m_page->GetIssues().push_back(issue);
    EXPECT_EQ(Write("x\ncaf\xE9 ok\n"), "H" + Lines({"x"}) + "<p><code>2</code><code>caf\xC3\xA9 </code></p>[R 2:6 0]\xC3\xA9" +
                                            "<p><code>" + Span(2, 6) + "ok</span></code></p>T");
}

TEST_F(ViewSourceTest, APageWithoutUsableEncodingIsReadAsWindows1252AndBadUtf8IsReplaced) {
    // No charset is set here. Bytes 93 and 94 are curly quotes in windows-1252 and become three
    // bytes each in UTF-8.
    EXPECT_EQ(Write("\x93q\x94\n"), "H" + Lines({"\xE2\x80\x9Cq\xE2\x80\x9D"}) + "T");
    SetCharset("utf-8");
    // Column 4 is z: a is 1 and the two bad bytes are 2 and 3. C3 would open a two-byte character,
    // but z cannot complete it and is kept.
    AddIssues({{"R", 1, 4}});
    // One replacement per bad byte, each one column.
    EXPECT_EQ(Write("a\xFF\xC3z\n"), "H<p><code>1</code><code>a\xEF\xBF\xBD\xEF\xBF\xBD</code></p>[R 1:4 0]"
                                     "<p><code>z</code></p>T");
}

TEST_F(ViewSourceTest, AUtf16PageIsDecodedBeforeItsLinesAreCounted) {
    SetCharset("utf-16le");
    AddIssues({{"R", 2, 2}});
    // The length is given because the text holds zero bytes, at the first of which a plain literal
    // would end. Counted in raw bytes, b would not be at column 2.
    const std::string source("x\0\n\0a\0b\0\n\0", 10);
    EXPECT_EQ(Write(source),
              "H" + Lines({"x"}) + "<p><code>2</code><code>a</code></p>[R 2:2 0]<p><code>" + Span(2, 2) +
                  "b</span></code></p>T");
}

TEST_F(ViewSourceTest, EachViewShowsOnlyTheIssuesLocatedInIt) {
    // Neighbouring columns on one line, so only the last member, the DOM flag, decides which view
    // shows which issue.
    AddIssues({{"Src", 2, 2}, {"Dom", 2, 3, true}});
    const std::string source = "x\nabc\n";
    const std::string view = Write(&source, "H<source-code></source-code>T", kViewSource);
    EXPECT_NE(view.find("[Src 2:2 0]"), std::string::npos) << view;
    // Neither the frame nor the source contains the rule id, so finding it could only mean that
    // the issue was printed.
    EXPECT_EQ(view.find("Dom"), std::string::npos) << view;
    const std::string dom = Write(&source, "H<source-code></source-code>T", kViewDom);
    EXPECT_NE(dom.find("[Dom 2:3 0]"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("Src"), std::string::npos) << dom;
}

TEST_F(ViewSourceTest, IsViewSourceUrlLooksForEitherSuffixCaseSensitively) {
    EXPECT_TRUE(CViewPage::IsViewSourceUrl("file:///r/res/12.view.htm"));
    EXPECT_TRUE(CViewPage::IsViewSourceUrl("x.dom.html"));
    // The suffix may be followed by more text, here the anchor of a highlight in the form Span
    // writes.
    EXPECT_TRUE(CViewPage::IsViewSourceUrl("a.view.htm#htm-l5c7"));
    EXPECT_FALSE(CViewPage::IsViewSourceUrl("X.VIEW.HTM"));
    EXPECT_FALSE(CViewPage::IsViewSourceUrl("page.htm"));
    // A null address answers false.
    EXPECT_FALSE(CViewPage::IsViewSourceUrl(nullptr));
}

}  // namespace
