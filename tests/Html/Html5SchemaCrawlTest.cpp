// HTML5 pages checked against the shipped schemas inside a whole crawl from a
// server on 127.0.0.1: the valid pages of the manifest get no HTML5 issue, the
// invalid ones exactly the issue the manifest names, with its detail and
// location text as the page's DOM keeps them.
#include "Html5TestSupport.h"

#include <sstream>

#include "Crawl/Crawler.h"
#include "CrawlTestEnv.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Rule.h"
#include "ViewSourcePages.h"

using loopback::CLoopbackServer;
using loopback::Reply;
using namespace html5test;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-crawl", {}, testsupport::Resources::Shipped), true);

struct Row {
    std::string page, type, rule, detail, location;
};

std::vector<Row> Manifest(const fs::path& folder) {
    std::vector<Row> rows;
    std::ifstream in(folder / "manifest.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        fields.resize(5);
        rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return rows;
}

class Html5SchemaCrawlTest : public Html5CrawlFixture {
protected:
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        // As at engine start: hooks, tables, the HTML schema.
        CHtml5Validator::ReleaseSchema();
        CHtml5Validator::Init();
    }

    static std::set<std::string> Html5Rules(const CPage* page) {
        std::set<std::string> rules;
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId.rfind("W3cHtml5", 0) == 0)
                rules.insert(issue.GetRule()->m_ruleId);
        return rules;
    }

    viewsource::CEchoTemplates m_echo;
};

}  // namespace

TEST_F(Html5SchemaCrawlTest, ManifestPagesGetExactlyTheirIssues) {
    const fs::path folder = fs::path(ZEN_FIXTURES_DIR) / "html5" / "schema";
    const std::vector<Row> rows = Manifest(folder);
    ASSERT_GE(rows.size(), 10u);
    std::string index = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Index</title></head><body><ul>";
    for (const Row& row : rows) {
        m_server.Serve("/" + row.page, Reply::Text(row.type + "; charset=utf-8", ReadFile((folder / row.page).string())));
        index += "<li><a href=\"" + row.page + "\">" + row.page + "</a></li>";
    }
    index += "</ul></body></html>\n";
    m_server.Serve("/", Reply::Text("text/html; charset=utf-8", index));
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));

    const CPage* start = crawltest::FindPage(m_server.HttpUrl("/"));
    ASSERT_TRUE(start);
    EXPECT_EQ(Html5Rules(start), std::set<std::string>{});
    for (const Row& row : rows) {
        CPage* page = crawltest::FindPage(m_server.HttpUrl("/" + row.page));
        ASSERT_TRUE(page) << row.page;
        const std::set<std::string> expected = row.rule.empty() ? std::set<std::string>{} : std::set<std::string>{row.rule};
        EXPECT_EQ(Html5Rules(page), expected) << row.page;
        if (row.rule.empty()) continue;
        CXmlDoc dom;
        ASSERT_TRUE(viewsource::LoadEchoedDom(page, dom)) << row.page;
        const std::wstring marked = L"//*[@qvx-html-error='" + Utf8ToWide(row.rule) + L"']";
        const CXmlNode doc = dom.SelectSingleNode(L"/doc");
        EXPECT_EQ(Narrow(doc.EvalString((L"string(" + marked + L"/@qvx-html-error-detail)").c_str())), row.detail)
            << row.page;
        EXPECT_EQ(Narrow(doc.EvalString((L"string(" + marked + L"/@qvx-html-error-location-name)").c_str())),
                  row.location)
            << row.page;
    }
    const CRule* nesting = g_theRuleSet.FindRule("W3cHtml5Error-RnvErElem-div");
    ASSERT_TRUE(nesting);
    EXPECT_EQ(Narrow(nesting->m_description), "Element `div` not allowed as child element in this context.");
}
