// The shipped view-source templates: an HTML5 page in UTF-8 around the
// source, and issue fragments whose rule texts pass a whitelist.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "Foundation/FileHandle.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Linux/WinFiles.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Reports/ViewSource.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Prints issues and whole source pages through the shipped templates and searches the resulting
// HTML for what must and must not be there. The fixture builds a page with an awkward address in
// the global web and hands out rules that it owns itself. Two tests print a single issue fragment
// through PrintOne; the other two call GetViewSourcePage for the source and the DOM view, read the
// file it names and delete it. This initialiser prepares the private environment before a test
// runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("view-source-templates", {}, testsupport::Resources::Shipped), true);

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ViewSourceTemplatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment starts before the rule set and the web are touched, and TearDown stops
        // it after both are cleared.
        m_env.Start(nullptr, m_folder.Path() / "run.log");
        CRuleCategory category;
        category.m_categoryId = "TplCat";
        // The references that Rule() attaches name this class and category.
        g_theRuleSet.FindOrAddClass("ERR", 0)->AddCategory(category);
        CSite* site = m_builder.AddSite("http://tpl.test/");
        CPage* start = m_builder.AddStartPage(site);
        // The address has angle brackets, quotes and an ampersand, so that escaping shows both in
        // the returned address and in the page title.
        m_page = m_builder.AddPage(start, "http://tpl.test/a.html?x=<script>&y=\"q\"");
        // Held to the end of SetUp, while the page's file name and headers are changed.
        CThreadLock guard(g_theWeb.GetMutex());
        // Only the name is set here. A test that needs the source writes page.html itself.
        m_page->SetLocalFileName(m_folder.WideFile("page.html"));
        m_page->Headers().SetStatus(200, "OK");
        m_page->Headers().SetMimeType("text/html");
        m_page->Headers().SetCharset(MakeUtf("utf-8"), 4);
    }
    void TearDown() override {
        // Pages go before rules, because an issue on a page points to a rule. The rules made by
        // Rule() live longer still, until the fixture object is destroyed.
        m_builder.Clear();
        g_theRuleSet.Clear();
        m_env.Stop();
    }

    // Builds a rule with two references, one to a web address and one to a script address, of
    // which only the first may become a link. The fixture keeps the rule and the caller gets a
    // plain pointer; it stays good when m_rules grows, since only the owning pointers move.
    CRule* Rule(const char* id, const char* description, const char* help) {
        auto rule = std::make_unique<CRule>();
        rule->m_ruleId = id;
        rule->m_description = MakeUtf(description);
        rule->m_help = MakeUtf(help);
        for (const auto& [name, url] : {std::pair<const char*, const char*>{"Guide", "https://ref.test/g"},
                                        {"Trap", "javascript:alert(3)"}}) {
            auto* reference = new CRuleCategoryRef();
            reference->m_classId = "ERR";
            reference->m_categoryId = "TplCat";
            // Shows up in the fragment as the class "issue p2".
            reference->m_priority = 2;
            reference->m_referenceName = name;
            reference->m_referenceUrl = url;
            reference->m_referenceSection = "s1";
            rule->AddCategoryRef(reference);
        }
        m_rules.push_back(std::move(rule));
        return m_rules.back().get();
    }

    // One issue printed by the shipped issue template.
    std::string PrintOne(const CIssue& issue, std::int32_t line, std::int32_t column) {
        // A single issue is printed without a validator, so the request gets none.
        CViewPage request(m_page, kViewSource, nullptr);
        request.GetIssueSheet().LoadDoc(CPrefs::Global().m_reportTemplateDir + L"_ViewSourceIssue.htm.xsl");
        const fs::path out = m_folder.Path() / "issue.htm";
        {
            // Lives in a block of its own, so that the file is closed and its output complete
            // before ReadFile opens it.
            CFileHandle file;
            EXPECT_EQ(file.fopen(out.wstring(), L"wb"), 0);
            request.PrintIssue(file.Get(), line, column, 0, issue);
        }
        return ReadFile(out);
    }

    testsupport::CTempFolder m_folder{"zen-view-source-tpl"};
    crawltest::CCrawlTestEnv m_env;
    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_page = nullptr;
    std::vector<std::unique_ptr<CRule>> m_rules;
};

TEST_F(ViewSourceTemplatesTest, AnIssueFragmentKeepsOnlyHarmlessMarkup) {
    CIssue issue;
    // The description tries the light markup, where backticks become code and asterisks become em.
    // The help mixes links to keep with script addresses in mixed case and with a tab inside, and
    // with elements and event attributes to drop.
    issue.SetRule(Rule("TplRule", "Use `alt` on *every* image",
                       "See <a href=\"https://help.test/a\">help</a>, <a href=\"JavaScript:alert(1)\">bad</a>, "
                       "<a href=\"java\tscript:alert(1)\">tab</a>, <a href=\"img/x.htm#y\">local</a>"
                       "<script>alert(2)</script><img src=\"x\" onerror=\"alert(4)\"/><b onclick=\"z()\">bold</b>"));
    issue.AddLocation(MakeLocationKey(3, 5));
    // The text found on the page goes through the same whitelist as the help: its em stays and its
    // iframe goes.
    issue.AddText(MakeUtf("found <em>x</em> <iframe src=\"//evil.test\"></iframe>"));

    const std::string html = PrintOne(issue, 3, 5);
    EXPECT_NE(html.find("<div class=\"issue p2\">"), std::string::npos) << html;
    EXPECT_NE(html.find("Line 3"), std::string::npos) << html;
    EXPECT_NE(html.find("TplRule"), std::string::npos) << html;
    // A relative link is kept like an https one, and an element that loses its onclick stays as a
    // bare b.
    for (const char* kept : {"<code>alt</code>", "<em>every</em>", "<a href=\"https://help.test/a\">help</a>",
                             "<a href=\"img/x.htm#y\">local</a>", "<b>bold</b>", "<em>x</em>",
                             "<a href=\"https://ref.test/g#s1\">Guide</a>"})
        EXPECT_NE(html.find(kept), std::string::npos) << kept << "\n" << html;
    // The search is case-sensitive, hence both spellings of the scheme. The last two entries catch
    // the address with the tab, which neither spelling would match.
    for (const char* gone : {"<script", "<img", "<iframe", "onclick", "onerror", "javascript:", "JavaScript:",
                             "script:alert(1)\"", "href=\"java"})
        EXPECT_EQ(html.find(gone), std::string::npos) << gone << "\n" << html;
    // The refused links keep their text.
    EXPECT_NE(html.find("</a>, bad, tab, <a"), std::string::npos) << html;
    // The reference with the script address is still named, though its address is gone.
    EXPECT_NE(html.find("Trap"), std::string::npos);
    // A fragment, not a page.
    EXPECT_EQ(html.find("<html"), std::string::npos);
    EXPECT_EQ(html.find("DOCTYPE"), std::string::npos);
}

TEST_F(ViewSourceTemplatesTest, HelpThatIsNotWellFormedIsShownAsText) {
    CIssue issue;
    // An unclosed b and a bare ampersand cannot be parsed as XML, so the help is escaped as a
    // whole instead of being filtered or dropped.
    issue.SetRule(Rule("TplLoose", "Loose help", "Close the <b>tag & go"));
    issue.AddLocation(MakeLocationKey(2, 1));
    const std::string html = PrintOne(issue, 2, 1);
    EXPECT_NE(html.find("Close the &lt;b&gt;tag &amp; go"), std::string::npos) << html;
    EXPECT_NE(html.find("TplLoose"), std::string::npos) << html;
}

TEST_F(ViewSourceTemplatesTest, TheWrittenPageIsHtml5InUtf8AroundTheEscapedSource) {
    // The accented letter is given as its two UTF-8 bytes, and these must come out unchanged in a
    // page that declares UTF-8.
    std::ofstream(m_folder.File("page.html"), std::ios::binary)
        << "<!DOCTYPE html>\n<title><script>x</script>, \"q\"</title>\n<p>caf\xC3\xA9 &amp; tea</p>\n";
    CIssue issue;
    issue.SetRule(Rule("TplSpot", "Spot", ""));
    issue.AddLocation(MakeLocationKey(3, 4));
    m_page->GetIssues().push_back(issue);

    for (std::uint8_t kind : {kViewSource, kViewDom}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A new validator for each view, so nothing loaded for the first one reaches the second.
        CValidator validator;
        validator.LoadDom(m_page, kLoadDomFactsOnly);
        CViewPage request(m_page, kind, &validator);
        const WideString result = CViewPage::GetViewSourcePage(request);
        // The result is the file path, a question mark and the page address. The address has a
        // question mark of its own, so the first one is the separator.
        const std::size_t mark = result.find(L'?');
        ASSERT_NE(mark, WideString::npos);
        // Angle brackets and quotes come back percent-encoded, while the ampersand and the equals
        // sign stay.
        EXPECT_EQ(WideToUtf8(result.substr(mark + 1)), "http://tpl.test/a.html?x=%3cscript%3e&y=%22q%22");
        const WideString path = result.substr(0, mark);
        EXPECT_TRUE(path.ends_with(kind == kViewDom ? L".dom.htm" : L".view.htm"));
        const std::string page = ReadFile(WideToUtf8(path));
        // The text is already in memory, so the file can go before the checks, and a failing check
        // leaves nothing behind.
        DeleteFile(path.c_str());

        EXPECT_EQ(page.rfind("<!DOCTYPE html", 0), 0u) << page;
        EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos) << page;
        EXPECT_NE(page.find("charset=UTF-8"), std::string::npos) << page;
        EXPECT_NE(page.find("href=\"../Report/report.css\""), std::string::npos) << page;
        EXPECT_NE(page.find(kind == kViewDom ? "<title>DOM of " : "<title>Source of "), std::string::npos) << page;
        // The address and the source are text, never markup.
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        // In the title the encoded address is escaped once more as HTML, which turns its ampersand
        // into &amp;.
        EXPECT_NE(page.find("of http://tpl.test/a.html?x=%3cscript%3e&amp;y=%22q%22</title>"), std::string::npos) << page;
        EXPECT_EQ(page.find("source-code"), std::string::npos) << page;
        // Exactly one closing tag: the issue fragments and the source add no page end of their
        // own.
        EXPECT_EQ(Count(page, "</html>"), 1u) << page;
        if (kind == kViewSource) {
            EXPECT_NE(page.find("&lt;title&gt;&lt;script&gt;x&lt;/script&gt;, \"q\"&lt;/title&gt;"), std::string::npos);
            // The source already holds an entity, so its ampersand is escaped again: &amp; is
            // shown as &amp;amp; and the reader sees what was written.
            EXPECT_NE(page.find("caf\xC3\xA9 &amp;amp;</span> tea"), std::string::npos) << page;
            EXPECT_NE(page.find("id='htm-l3c4'"), std::string::npos) << page;
            // The issue is printed ahead of the spot it belongs to. If the rule id were missing,
            // find would return npos, the largest value, and the comparison would fail as well.
            EXPECT_LT(page.find("TplSpot"), page.find("id='htm-l3c4'"));
            EXPECT_LT(page.find("id='htm-l3c4'"), page.find("</html>"));
        } else {
            // No DOM snapshot: the page has no lines, and the issue located in
            // the source is not its to show.
            EXPECT_EQ(page.find("TplSpot"), std::string::npos) << page;
        }
    }
}

// The templates are kept from page to page: what one view set must not carry
// over to the next, whichever comes first.
TEST_F(ViewSourceTemplatesTest, EachViewIsTitledForItselfWhateverViewCameBefore) {
    std::ofstream(m_folder.File("page.html"), std::ios::binary) << "<!DOCTYPE html>\n<p>one</p>\n";
    // The order covers a DOM view as the first one and the change in both directions, from DOM to
    // source and back.
    for (std::uint8_t kind : {kViewDom, kViewSource, kViewDom, kViewSource}) {
        SCOPED_TRACE(static_cast<int>(kind));
        CValidator validator;
        validator.LoadDom(m_page, kLoadDomFactsOnly);
        CViewPage request(m_page, kind, &validator);
        const WideString result = CViewPage::GetViewSourcePage(request);
        const WideString path = result.substr(0, result.find(L'?'));
        const std::string page = ReadFile(WideToUtf8(path));
        DeleteFile(path.c_str());
        EXPECT_NE(page.find(kind == kViewDom ? "<title>DOM of " : "<title>Source of "), std::string::npos) << page;
        // The title of the other kind must be absent too, since a leftover could stand beside the
        // right one.
        EXPECT_EQ(page.find(kind == kViewDom ? "<title>Source of " : "<title>DOM of "), std::string::npos) << page;
    }
}

}  // namespace
