// HTML5 pages checked against the shipped schemas inside a whole crawl from a
// server on 127.0.0.1: the valid pages of the manifest get no HTML5 issue, the
// invalid ones exactly the issue the manifest names, with its detail and
// location text as the page's DOM keeps them; bad values of the datatype
// library with the checker's own detail.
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

// The initializer is there for its call; the comma operator drops the call's result and stores
// true. It runs while the globals are set up, before main starts the tests, so the environment is
// in place when the first fixture is built. Nothing reads the variable, hence maybe_unused.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-crawl", {}, testsupport::Resources::Shipped), true);

// One line of the manifest. An empty rule marks a page that must stay free of HTML5 issues; the
// detail and location are then not looked at.
struct Row {
    std::string page, type, rule, detail, location;
};

// Blank lines and lines that start with "#" are skipped. A manifest that can't be opened gives no
// rows, which the caller must check for.
std::vector<Row> Manifest(const fs::path& folder) {
    std::vector<Row> rows;
    std::ifstream in(folder / "manifest.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // getline gives no cell for an empty last column, so the line of a valid page may yield
        // just its page and type. Padding to five makes the indexes below valid and leaves the
        // rest empty; surplus columns are cut off.
        fields.resize(5);
        rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return rows;
}

class Html5SchemaCrawlTest : public Html5CrawlFixture {
protected:
    // The base fixture is set up first. The schema is then released before Init, so a test doesn't
    // go on with one loaded earlier.
    void SetUp() override {
        Html5CrawlFixture::SetUp();
        // As at engine start: hooks, tables, the HTML schema.
        CHtml5Validator::ReleaseSchema();
        CHtml5Validator::Init();
    }

    // rfind with position 0 tests only the start of the id, so both "W3cHtml5Error" and
    // "W3cHtml5Warning" rules count, and other issues of the crawl are left out. The set holds a
    // rule once, however many places it was found in.
    static std::set<std::string> Html5Rules(const CPage* page) {
        std::set<std::string> rules;
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId.rfind("W3cHtml5", 0) == 0)
                rules.insert(issue.GetRule()->m_ruleId);
        return rules;
    }

    // The element the rule marks: its "qvx-html-error-<name>" attribute.
    static std::string MarkedAttribute(CXmlDoc& dom, const std::string& rule, const wchar_t* name) {
        // The rule goes into the XPath between single quotes, so its id must not contain one. For
        // the name "detail" the query reads the attribute qvx-html-error-detail of the marked
        // element.
        const std::wstring marked = L"//*[@qvx-html-error='" + Utf8ToWide(rule) + L"']";
        // The query starts with "//", so it searches the whole document whatever the context node
        // is. string() takes the first match in document order and gives an empty string when
        // there is none.
        const CXmlNode doc = dom.SelectSingleNode(L"/doc");
        return Narrow(doc.EvalString((L"string(" + marked + L"/@qvx-html-error-" + name + L")").c_str()));
    }
    // The issue's one text, as the issue keeps it (HTML-escaped).
    static std::string IssueText(const CPage* page, const std::string& rule) {
        // An issue with several texts doesn't match, since it would be unclear which one to
        // compare. "(none)" keeps a missing issue apart from one whose text is empty.
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == rule && issue.GetTexts().size() == 1)
                return Narrow(issue.GetTexts()[0]);
        return "(none)";
    }
    // Replaces apostrophes only, which is enough for the details in this file: 'x' becomes
    // &#39;x&#39;. A new case with "<", "&" or a double quote in its detail needs those escaped
    // here too. The loop ends because the replacement holds no apostrophe.
    static std::string Escaped(std::string text) {
        for (std::size_t at; (at = text.find('\'')) != std::string::npos;) text.replace(at, 1, "&#39;");
        return text;
    }

    viewsource::CEchoTemplates m_echo;
};

}  // namespace

TEST_F(Html5SchemaCrawlTest, ManifestPagesGetExactlyTheirIssues) {
    const fs::path folder = fs::path(ZEN_FIXTURES_DIR) / "html5" / "schema";
    const std::vector<Row> rows = Manifest(folder);
    // Without this, an unreadable manifest would make both loops run zero times and the test pass
    // without checking a page.
    ASSERT_GE(rows.size(), 10u);
    // The crawl starts at this index and reaches the manifest pages through its links, so every
    // row needs one. It is valid HTML itself, which is checked below.
    std::string index = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Index</title></head><body><ul>";
    for (const Row& row : rows) {
        // The content type comes from the row, so the manifest decides how each page is served;
        // the charset is added here.
        m_server.Serve("/" + row.page, Reply::Text(row.type + "; charset=utf-8", ReadFile((folder / row.page).string())));
        index += "<li><a href=\"" + row.page + "\">" + row.page + "</a></li>";
    }
    index += "</ul></body></html>\n";
    // Served only now because the loop above was still adding links to the text.
    m_server.Serve("/", Reply::Text("text/html; charset=utf-8", index));
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));

    const CPage* start = crawltest::FindPage(m_server.HttpUrl("/"));
    ASSERT_TRUE(start);
    EXPECT_EQ(Html5Rules(start), std::set<std::string>{});
    for (const Row& row : rows) {
        CPage* page = crawltest::FindPage(m_server.HttpUrl("/" + row.page));
        ASSERT_TRUE(page) << row.page;
        // The whole set is compared, so a second HTML5 rule on the page fails the test just as a
        // missing one does.
        const std::set<std::string> expected = row.rule.empty() ? std::set<std::string>{} : std::set<std::string>{row.rule};
        EXPECT_EQ(Html5Rules(page), expected) << row.page;
        if (row.rule.empty()) continue;
        CXmlDoc dom;
        ASSERT_TRUE(viewsource::LoadEchoedDom(page, dom)) << row.page;
        // The DOM holds the detail as plain text, so it is compared as the manifest has it,
        // without the escaping that the issue's own text needs.
        EXPECT_EQ(MarkedAttribute(dom, row.rule, L"detail"), row.detail) << row.page;
        EXPECT_EQ(MarkedAttribute(dom, row.rule, L"location-name"), row.location) << row.page;
    }
    // Looked up after the crawl because a rule for one element, here div, is derived from its base
    // rule when the error is met. Its description has the element's name filled in.
    const CRule* nesting = g_theRuleSet.FindRule("W3cHtml5Error-RnvErElem-div");
    ASSERT_TRUE(nesting);
    EXPECT_EQ(Narrow(nesting->m_description), "Element `div` not allowed as child element in this context.");
}

TEST_F(Html5SchemaCrawlTest, BadDatatypeValuesRaiseTheirIssueWithTheCheckersDetail) {
    // The body is the fragment put into an otherwise valid page. An empty rule again means that no
    // issue is expected, and the detail is written unescaped.
    struct Case {
        std::string page, body, rule, detail, detailId;
    };
    // The last case holds good values for the same attributes and elements, so a checker that
    // rejects everything would fail there.
    const std::vector<Case> cases = {
        {"sandbox-bad.html", "<iframe sandbox=\"allow-foo\"></iframe>", "W3cHtml5Error-RnvErAval-sandbox",
         "The string 'allow-foo' is not a registered keyword or absolute URL. ", ""},
        {"sandbox-warn.html", "<iframe sandbox=\"allow-scripts allow-same-origin\"></iframe>",
         "W3cHtml5Warning-RnvErAval-sandbox",
         "Setting both 'allow-scripts' and 'allow-same-origin' is not recommended, because it effectively enables "
         "an embedded page to break out of all sandboxing.",
         ""},
        {"meter.html", "<meter value=x>5</meter>", "W3cHtml5Error-RnvErAval-value",
         "Expected a digit but saw x instead.", ""},
        {"lang.html", "<p lang=iw>shalom</p>", "W3cHtml5Warning-RnvErAval-lang",
         "The language subtag 'iw' is deprecated.", ""},
        {"script.html", "<script src=a.js>x</script>", "W3cHtml5Error-InvalidTextContent-script",
         "Expected space, tab, newline, or slash but found 'x' instead.", ""},
        {"autocomplete.html", "<input autocomplete=frobnicate>", "W3cHtml5Error-RnvErAval-autocomplete",
         "'frobnicate' is not an autocomplete token.", "autocomplete-not-token"},
        {"valid.html",
         "<iframe sandbox=\"allow-forms Allow-Scripts\"></iframe><meter value=0.5>5</meter><p lang=en-US>x</p>"
         "<script src=a.js>/* a */</script><input autocomplete=email><time datetime=\"2012-12-31\">x</time>"
         "<img src=a.png alt=\"\" width=10 height=\"20\">",
         "", "", ""},
    };
    std::string index = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Index</title></head><body><ul>";
    for (const Case& c : cases) {
        m_server.Serve("/" + c.page, Reply::Text("text/html; charset=utf-8",
                                                 "<!DOCTYPE html>\n<html lang=\"en\"><head><title>T</title></head>"
                                                 "<body>" + c.body + "</body></html>\n"));
        index += "<li><a href=\"" + c.page + "\">" + c.page + "</a></li>";
    }
    // The script and the image that some bodies refer to are served, empty, so the crawl can fetch
    // them.
    m_server.Serve("/a.js", Reply::Text("text/javascript", ""));
    m_server.Serve("/a.png", Reply::Text("image/png", ""));
    index += "</ul></body></html>\n";
    m_server.Serve("/", Reply::Text("text/html; charset=utf-8", index));
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));

    for (const Case& c : cases) {
        CPage* page = crawltest::FindPage(m_server.HttpUrl("/" + c.page));
        ASSERT_TRUE(page) << c.page;
        const std::set<std::string> rules = Html5Rules(page);
        if (c.rule.empty()) {
            EXPECT_EQ(rules, std::set<std::string>{}) << c.page;
            continue;
        }
        // A meter without a usable value also misses its required one.
        EXPECT_EQ(rules.count(c.rule), 1u) << c.page;
        // Allows one more rule than the expected one, which the meter case needs.
        EXPECT_LE(rules.size(), 2u) << c.page;
        // The issue keeps its text HTML-escaped while the table has it plain, so the expected
        // detail is escaped first.
        EXPECT_EQ(IssueText(page, c.rule), Escaped(c.detail)) << c.page;
        // An element has just one qvx-html-error attribute. With two rules on the page it may name
        // the other one, so the marks are checked only when the rule stands alone.
        if (rules.size() > 1) continue;
        CXmlDoc dom;
        ASSERT_TRUE(viewsource::LoadEchoedDom(page, dom)) << c.page;
        EXPECT_EQ(MarkedAttribute(dom, c.rule, L"detail"), c.detail) << c.page;
        // Only the autocomplete case expects an id; for the others the attribute must be empty or
        // absent.
        EXPECT_EQ(MarkedAttribute(dom, c.rule, L"detail-id"), c.detailId) << c.page;
    }
}
