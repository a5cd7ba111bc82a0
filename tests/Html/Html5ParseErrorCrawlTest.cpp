// Parse errors of small invalid HTML5 pages as issues: each page is fetched
// from a server on 127.0.0.1 by the engine's own browser control, checked by
// the HTML5 validator, and must carry the issue of its parse error at its
// line and column, under a rule derived from the parse-error base rule.
#include "Html5TestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "CrawlTestEnv.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"

using loopback::CLoopbackServer;
using loopback::Reply;
using namespace html5test;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-parse-error-crawl", {}, testsupport::Resources::Shipped), true);

struct PageCase {
    std::string_view body;  // line 3 of the page, after a doctype and a title
    const char* ruleId;
    std::uint32_t line;
    std::uint32_t column;
};

using namespace std::string_view_literals;

const char* const kHead = "<!DOCTYPE html>\n<title>t</title>\n";

const PageCase kPages[] = {
    {"<div></p></div>", "W3cHtml5Error-errStrayEndTag-p", 3, 6},
    {"x</img>", "W3cHtml5Error-errStrayEndTag-img", 3, 2},
    {"<table><input></table>", "W3cHtml5Error-errStartTagInTable-input", 3, 8},
    // The i closed by </b> is reported as unclosed there; </i> then finds no i.
    {"<b><i></b></i>", "W3cHtml5Error-errListUnclosedStartTags", 3, 7},
    {"<b><i></b></i>", "W3cHtml5Error-errStrayEndTag-i", 3, 11},
    {"x&#x0000;", "W3cHtml5Error-errNullCharacterReference", 3, 10},
    {"a\0b"sv, "W3cHtml5Error-errUnexpectedNullCharacter", 3, 2},
    {"a\0b"sv, "W3cHtml5Error-errNullInContent", 3, 2},
    {"</body></html>x", "W3cHtml5Error-errNonSpaceAfterBody", 3, 15},
    {"<p><div></div></p>", "W3cHtml5Error-errStrayEndTag-p", 3, 15},
    {"<a href=x><a href=y>", "W3cHtml5Error-errFooSeenWhenFooOpen-a", 3, 11},
    {"<select><div>", "W3cHtml5Error-errStartTagInSelect-div", 3, 9},
    {"<br></br>", "W3cHtml5Error-errStrayEndTag-br", 3, 5},
    {"<p>x</p><frameset>", "W3cHtml5Error-errFramesetStart", 3, 9},
    {"<p>x</p><!-- open", "W3cHtml5Error-errEofInComment", 4, 1},
    {"<p><!DOCTYPE html>", "W3cHtml5Error-errStrayDoctype", 3, 4},
    {"<div/>x</div>", "W3cHtml5Error-errSelfClosingNonVoid-div", 3, 1},
};

// Pages whose error is in the first line.
struct WholePage {
    const char* page;
    const char* ruleId;
    std::uint32_t line;
    std::uint32_t column;
};

// Doctypes that are neither the HTML5 one nor a known DTD's: the page goes to
// the SGML validator, which cannot validate it and must say so at the
// doctype's end, whatever the HTML5 setting.
struct UnknownDoctype {
    const char* doctype;
    const char* ruleId;
    std::uint32_t column;
};

const UnknownDoctype kUnknownDoctypes[] = {
    {"<!DOCTYPE html5>", "W3cHtmlDocTypeHtml5", 16},
    {"<!doctype Html5 >", "W3cHtmlDocTypeHtml5", 17},
    {"<!DOCTYPE foo>", "W3cHtmlBadDocType", 14},
};

const WholePage kWholePages[] = {
    {"<title>t</title>\n<p>x", "W3cHtml5Error-errStartTagWithoutDoctype", 1, 1},
};

class Html5ParseErrorCrawlTest : public Html5CrawlFixture {
protected:
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        // A doctype other than the plain HTML5 one sends the page to the
        // SGML validator, whose rules these are.
        g_theRuleSet.LoadRuleFile(Utf8ToWide((fs::path(ZEN_FIXTURES_DIR) / "sgml" / "w3c.rules.xml").string()).c_str());
        CHtml5SchemaRecorder::Start();
        std::string index = std::string(kHead);
        for (std::size_t i = 0; i < std::size(kPages); ++i) {
            const std::string path = "/p" + std::to_string(i) + ".html";
            index += "<a href=\"" + path.substr(1) + "\">" + std::to_string(i) + "</a>\n";
            m_server.Serve(path, Reply::Text("text/html; charset=utf-8", std::string(kHead) + std::string(kPages[i].body) + "\n"));
        }
        for (std::size_t i = 0; i < std::size(kWholePages); ++i) {
            const std::string path = "/w" + std::to_string(i) + ".html";
            index += "<a href=\"" + path.substr(1) + "\">w" + std::to_string(i) + "</a>\n";
            m_server.Serve(path, Reply::Text("text/html; charset=utf-8", kWholePages[i].page));
        }
        for (std::size_t i = 0; i < std::size(kUnknownDoctypes); ++i) {
            const std::string path = "/doctype" + std::to_string(i) + ".html";
            index += "<a href=\"" + path.substr(1) + "\">d" + std::to_string(i) + "</a>\n";
            // The stray end tag would be an error of its own were the page validated.
            m_server.Serve(path, Reply::Text("text/html; charset=utf-8",
                                             std::string(kUnknownDoctypes[i].doctype) + "\n<title>t</title>\n<p>x</q>\n"));
        }
        m_server.Serve("/", Reply::Text("text/html; charset=utf-8", index));
    }

    void TearDown() override {
        Html5CrawlFixture::TearDown();
        CHtml5SchemaRecorder::Stop();
    }

    void ExpectIssue(const std::string& path, const char* ruleId, std::uint32_t line, std::uint32_t column) {
        CPage* page = crawltest::FindPage(m_server.HttpUrl(path));
        ASSERT_TRUE(page) << path;
        const IssueTable issues = IssuesOf(page);
        std::string all;
        for (const auto& [id, places] : issues) all += id + " ";
        auto found = issues.find(ruleId);
        ASSERT_NE(found, issues.end()) << path << " has " << all;
        const Places& places = found->second;
        EXPECT_NE(std::find(places.begin(), places.end(), Places::value_type(line, column)), places.end())
            << path << " " << ruleId;
        // A standard parse error: its rule comes from the parse-error base rule.
        const CRule* rule = g_theRuleSet.FindRule(ruleId);
        ASSERT_TRUE(rule) << ruleId;
        EXPECT_EQ(Narrow(rule->m_help), "Parse help") << ruleId;
    }

    // Exactly the doctype's issue: the HTML5 layer never sees the page, and the
    // SGML validator reports nothing after the doctype.
    void ExpectOnlyTheDoctypeIssue() {
        ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));
        for (std::size_t i = 0; i < std::size(kUnknownDoctypes); ++i) {
            const UnknownDoctype& row = kUnknownDoctypes[i];
            CPage* page = crawltest::FindPage(m_server.HttpUrl("/doctype" + std::to_string(i) + ".html"));
            ASSERT_TRUE(page) << row.doctype;
            const IssueTable issues = IssuesOf(page);
            std::string all;
            for (const auto& [id, places] : issues) all += id + " ";
            EXPECT_EQ(issues, (IssueTable{{row.ruleId, {{1, row.column}}}})) << row.doctype << ": " << all;
        }
    }
};

}  // namespace

TEST_F(Html5ParseErrorCrawlTest, EachSmallInvalidPageGetsItsParseErrorAtItsPlace) {
    const std::string start = m_server.HttpUrl("/");
    ASSERT_TRUE(crawltest::CrawlWithin(start));
    // The index page itself is well formed.
    CPage* index = crawltest::FindPage(start);
    ASSERT_TRUE(index);
    for (const auto& [id, places] : IssuesOf(index)) {
        const CRule* rule = g_theRuleSet.FindRule(id);
        EXPECT_FALSE(rule && Narrow(rule->m_help) == "Parse help") << "index page has " << id;
    }
    for (std::size_t i = 0; i < std::size(kPages); ++i) {
        ExpectIssue("/p" + std::to_string(i) + ".html", kPages[i].ruleId, kPages[i].line, kPages[i].column);
    }
    for (std::size_t i = 0; i < std::size(kWholePages); ++i) {
        ExpectIssue("/w" + std::to_string(i) + ".html", kWholePages[i].ruleId, kWholePages[i].line,
                    kWholePages[i].column);
    }
}

TEST_F(Html5ParseErrorCrawlTest, AnUnknownDoctypeIsReportedWithHtml5ParsingOn) { ExpectOnlyTheDoctypeIssue(); }

TEST_F(Html5ParseErrorCrawlTest, AnUnknownDoctypeIsReportedWithHtml5ParsingOff) {
    CPrefs::Global().m_parseHtml5.m_value = 0;
    ExpectOnlyTheDoctypeIssue();
}
