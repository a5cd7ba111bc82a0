// The CSS validator: a page's style block and a style-sheet file become
// issues and tree elements of the page, error kinds map to their rules, the
// sheet cache is consulted for style blocks, and a whole crawl over
// 127.0.0.1 shows the same on real pages.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "../CssParse/CssCheckSupport.h"
#include "CheckTestSupport.h"
#include "Check/CssValidator.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Crawler.h"
#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "Foundation/StringPool.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-validator", {}, testsupport::Resources::Shipped), true);

using csstest::Key;

std::vector<LocationKey> Sorted(std::vector<LocationKey> keys) {
    std::sort(keys.begin(), keys.end(), CLocationKeyLess());
    return keys;
}

class CssValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        csstest::EnableCssRules();
    }
};

TEST_F(CssValidatorTest, AStyleBlockReportsAtItsPlaceInThePage) {
    CValidator page;
    checktest::OpenDoc(page);
    page.NewElement(L"style", 4, 3, 0, 0);
    const std::int32_t depth = page.GetOpenElementCount();
    const std::unique_ptr<CValidator> css = page.CreateValidator("text/css");
    ASSERT_NE(css, nullptr);
    ASSERT_STREQ(css->GetKindName(), "css");
    css->SetBase(4, 10);
    css->ParseMimeType("a{}} @media;", 12, "text/css");
    EXPECT_EQ(page.GetOpenElementCount(), depth);
    page.CloseElement(0);
    page.NewElement(L"p", 5, 1, 0, 0);
    EXPECT_EQ(page.GetOpenElementCount(), depth);
    page.CloseElement(0);

    const auto issues = csstest::Issues(page);
    ASSERT_EQ(issues.count("W3cCssError"), 1u);
    // The stray brace is reported once the parser has read on.
    EXPECT_EQ(Sorted(issues.at("W3cCssError").keys), (std::vector<LocationKey>{Key(4, 13), Key(4, 21)}));
    ASSERT_EQ(issues.count("W3cCssInvalidAtRule"), 1u);
    EXPECT_EQ(issues.at("W3cCssInvalidAtRule").keys, std::vector<LocationKey>{Key(4, 15)});

    const xmlNodePtr root = checktest::DocRoot(page);
    const std::vector<xmlNodePtr> top = checktest::ElementChildren(root);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(checktest::Name(top[0]), "style");
    EXPECT_EQ(checktest::Name(top[1]), "p");
    const std::vector<xmlNodePtr> inside = checktest::ElementChildren(top[0]);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(checktest::Name(inside[0]), "qvx-rule");
    EXPECT_EQ(checktest::Name(inside[1]), "qvx-parse-error");
    EXPECT_EQ(checktest::StartPosition(inside[1]), "4:21");
}

TEST_F(CssValidatorTest, StyleBlocksGoThroughTheSheetCache) {
    CCssEngine::ClearStyleSheetCache();
    CValidator page;
    checktest::OpenDoc(page);
    page.GetCssEngine()->SetEnabled(true);
    CCssValidator css(&page);
    css.ParseMimeType("", 0, "text/css");
    css.ParseMimeType("p{color:red}", 12, "text/css");
    // djb2 of the bytes, none skipped.
    std::uint64_t hash = 5381;
    for (const char c : std::string("p{color:red}"))
        hash = hash * 33 + static_cast<std::uint64_t>(static_cast<signed char>(c));
    EXPECT_EQ(hash, HashBytes(HashInit(), "p{color:red}", 12, false));
    const std::string key = "qvx-cache-hash:" + std::to_string(hash);
    const auto keys = [] {
        std::vector<std::string> found;
        CThreadLock guard(g_cssStyleSheetCacheLock);
        for (const auto& entry : g_cssStyleSheetCache.Entries()) found.push_back(entry.first);
        return found;
    };
    ASSERT_EQ(page.GetCssEngine()->GetStyleSheets().size(), 1u);
    EXPECT_EQ(CCssValidator::CacheKey("p{ color:red}", 13).find(key), std::string::npos);
    // A style block's record has no owner node in the document.
    ASSERT_TRUE(page.GetCssEngine()->GetStyleSheets()[0].m_owner.IsNull());
    // No encoding known: the key is the hash text alone.
    EXPECT_EQ(keys(), std::vector<std::string>{key});

    // The same block on another page is the cached record, not a new parse.
    CValidator other;
    checktest::OpenDoc(other);
    other.GetCssEngine()->SetEnabled(true);
    CCssValidator again(&other);
    again.ParseMimeType("p{color:red}", 12, "text/css");
    ASSERT_EQ(other.GetCssEngine()->GetStyleSheets().size(), 1u);
    EXPECT_EQ(other.GetCssEngine()->GetStyleSheets()[0].m_contents.get(),
              page.GetCssEngine()->GetStyleSheets()[0].m_contents.get());
    EXPECT_EQ(keys().size(), 1u);
    CCssEngine::ClearStyleSheetCache();
}

TEST_F(CssValidatorTest, ErrorKindsMapToTheirRules) {
    CValidator page;
    checktest::OpenDoc(page);
    CCssValidator css(&page);
    const struct {
        int kind;
        const char* rule;
    } cases[] = {{1, "W3cCssUnsupportedCharset"}, {2, "W3cCssInvalidCharset"}, {3, "W3cCssError"},
                 {4, "W3cCssBadComment"},         {5, "W3cCssBadStringToken"}, {6, "W3cCssBadUrlToken"},
                 {7, "W3cCssError"},              {8, "W3cCssBadSelector"},    {9, "W3cCssBadSelectorName"},
                 {10, "W3cCssError"},             {11, "W3cCssUnexpectedEof"}, {12, "W3cCssError"}};
    std::uint32_t line = 1;
    for (const auto& c : cases) {
        EXPECT_STREQ(CCssValidator::GetErrorRuleId(c.kind), c.rule) << c.kind;
        css.AddError(c.kind, static_cast<std::int32_t>(line), 2, c.kind == 2 ? "why" : "");
        const auto issues = csstest::Issues(page);
        ASSERT_EQ(issues.count(c.rule), 1u) << c.kind;
        EXPECT_EQ(issues.at(c.rule).keys.back(), Key(line, 2)) << c.kind;
        ++line;
    }
    EXPECT_EQ(csstest::Issues(page).at("W3cCssInvalidCharset").details, std::vector<std::string>{"why"});
    EXPECT_EQ(csstest::Issues(page).at("W3cCssError").keys.size(), 4u);

    CRule* comment = g_theRuleSet.FindRule("W3cCssBadComment");
    ASSERT_NE(comment, nullptr);
    comment->SetState(2);
    CValidator quiet;
    checktest::OpenDoc(quiet);
    const std::unique_ptr<CValidator> sheet = quiet.CreateValidator("text/css");
    sheet->ParseMimeType("a{} /* open", 11, "text/css");
    comment->SetState(0);
    EXPECT_EQ(csstest::Issues(quiet).count("W3cCssBadComment"), 0u);
    EXPECT_EQ(CCssValidator::GetRule("W3cCssNoSuchRule"), nullptr);
}

// ---- A whole crawl ------------------------------------------------------------------------

class CssValidatorCrawlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, m_folder.Path() / "run.log");
        csstest::EnableCssRules();
    }
    void TearDown() override {
        m_env.Stop();
        m_control.Term();
    }

    // Rule id → location keys and location texts of a page's issues.
    std::map<std::string, csstest::CIssueView> IssuesOf(const std::string& path) {
        std::map<std::string, csstest::CIssueView> out;
        CThreadLock guard(g_theWeb.GetMutex());
        const CPage* page = crawltest::FindPage(m_server.HttpUrl(path));
        if (!page)
            return out;
        for (const CIssue& issue : page->GetIssues()) {
            if (!issue.GetRule())
                continue;
            csstest::CIssueView& view = out[issue.GetRule()->m_ruleId];
            for (LocationKey key : issue.GetLocations())
                view.keys.push_back(key);
            for (const UtfString& text : issue.GetTexts())
                view.details.push_back(csstest::Narrow(text));
        }
        return out;
    }

    // The rule ids of IssuesOf's answer, for a failure's trace.
    static std::string IdList(const std::map<std::string, csstest::CIssueView>& issues) {
        std::string ids;
        for (const auto& [id, view] : issues)
            ids += id + " ";
        return ids;
    }

    testsupport::CTempFolder m_folder{"zen-css-validator-e2e"};
    CLoopbackServer m_server;
    crawltest::CTransferStartControl m_control;
    crawltest::CCrawlTestEnv m_env;
};

TEST_F(CssValidatorCrawlTest, StyleBlocksAndSheetsOfACrawledSiteBecomeIssues) {
    // The style text starts on line 2 at column 8, after "<style>".
    const std::string index = "<!DOCTYPE html>\n<style>a{}} @media;</style>\n"
                              "<title>t</title><p><a href=\"style.css\">style</a></p>\n";
    m_server.Serve("/index.html", Reply::Text("text/html", index));
    m_server.Serve("/style.css",
                   Reply::Text("text/css; charset=windows-1252", "\xEF\xBB\xBF" "p{color:red}\n/* open"));
    CCrawler(m_server.HttpUrl("/index.html").c_str()).Crawl(kCrawlEntireSite, false);

    const auto page = IssuesOf("/index.html");
    ASSERT_EQ(page.count("W3cCssError"), 1u);
    EXPECT_EQ(Sorted(page.at("W3cCssError").keys), (std::vector<LocationKey>{Key(2, 11), Key(2, 19)}));
    ASSERT_EQ(page.count("W3cCssInvalidAtRule"), 1u);
    EXPECT_EQ(page.at("W3cCssInvalidAtRule").keys, std::vector<LocationKey>{Key(2, 13)});

    const auto sheet = IssuesOf("/style.css");
    SCOPED_TRACE(IdList(sheet));
    ASSERT_EQ(sheet.count("W3cCssInvalidCharset"), 1u);
    EXPECT_EQ(sheet.at("W3cCssInvalidCharset").keys, std::vector<LocationKey>{Key(1, 1)});
    EXPECT_EQ(sheet.at("W3cCssInvalidCharset").details,
              std::vector<std::string>{"HTTP Content-Type: Windows-1252 Byte Order Mark: UTF-8"});
    EXPECT_EQ(sheet.count("W3cCssBadComment"), 1u);
    for (const auto& [id, view] : sheet)
        EXPECT_EQ(id.rfind("W3cCss", 0), 0u) << id;
}

// The tree's numbers are written without printf, and with and without the
// page's dictionary they read as its "%f" and "%lld" wrote them: XPath rules
// compare them as text.
TEST_F(CssValidatorTest, TreeNumbersReadAsPrintfWroteThem) {
    const double doubles[] = {0.0,  -0.0,        3.998477,    100.0,   2.5e-7,   5e-7,     1.0 / 3, -12.3456785,
                              1e300, -1e-300,    0.1234565,   1e22,    INFINITY, -INFINITY, NAN,    -NAN};
    const std::int64_t longs[] = {0, 7, 1023, 1024, -1, 123456789, INT64_MAX, INT64_MIN};
    const std::int32_t positions[] = {0, 1, 1023, 1024, 99999, -5, INT32_MAX, INT32_MIN};
    // The end positions are written only where a rule reads them.
    const std::string reader = testsupport::RegisterAnnotationReader();
    for (const bool withDictionary : {false, true}) {
        CValidator page;
        checktest::OpenDoc(page);
        if (withDictionary)
            page.GetDocument().GetDoc()->dict = xmlDictCreate();
        for (const double value : doubles) {
            const xmlNodePtr node = page.NewElement(L"n", 1, 1, 0, 0).GetElement();
            page.SetAttributeDouble(L"value", value);
            char expected[400];
            std::snprintf(expected, sizeof expected, "%f", value);
            EXPECT_EQ(checktest::Attr(node, "value"), expected) << value << " " << withDictionary;
            page.CloseElement(0);
        }
        for (const std::int64_t value : longs) {
            const xmlNodePtr node = page.NewElement(L"n", 1, 1, 0, 0).GetElement();
            page.SetAttributeLong(L"value", value);
            EXPECT_EQ(checktest::Attr(node, "value"), std::to_string(value)) << withDictionary;
            page.CloseElement(0);
        }
        for (const std::int32_t value : positions) {
            const xmlNodePtr node = page.NewElement(L"n", value, value, 0, 0).GetElement();
            page.EndElement(value, value, 0);
            for (const char* name : {"qvx-line", "qvx-col", "qvx-endtag-line", "qvx-endtag-col"})
                EXPECT_EQ(checktest::Attr(node, name), std::to_string(value)) << name << " " << withDictionary;
        }
        // A number written again replaces the first.
        const xmlNodePtr node = page.NewElement(L"n", 4, 5, 0, 0).GetElement();
        page.RestampPosition(6, 7);
        page.CloseElement(0);
        EXPECT_EQ(checktest::Attr(node, "qvx-line"), "6");
        EXPECT_EQ(checktest::Attr(node, "qvx-col"), "7");
    }
    testsupport::DropTestRule(reader);
}

// The tree's names come from the document's dictionary when it has one: the
// tree must read the same as without one, values written twice replaced,
// and a later document's dictionary must not be given the first one's names
// (freeing them would then corrupt the heap).
TEST_F(CssValidatorTest, TheSheetTreeIsTheSameWithOrWithoutADictionary) {
    const std::string sheet =
        "@media screen and (min-width: 600px), (width >= 1px), PRINT {"
        " a > b + c, d[x=y], e[f~=g]:hover { color: #ff0000; background-color: rgb(1,2,3);"
        " margin: 1px 2px; font-size: 150% } }"
        " @counter-style c { system: cyclic } p ~ q { width: calc(1px + 2em); border-color: #f00 }";
    CCssValidator validator;
    std::vector<std::string> trees;
    for (const bool withDictionary : {false, true, true}) {
        validator.GetDocument().Create();
        if (withDictionary)
            validator.GetDocument().GetDoc()->dict = xmlDictCreate();
        validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
        validator.NewElement(L"doc", 1, 1, 3585, 0);
        CCssScanner scanner(sheet, &validator);
        CCssParserDriver driver(scanner, &validator);
        ParseCssStyleSheet(driver);
        validator.CloseElement(0);
        const xmlNodePtr root = checktest::DocRoot(validator);
        ASSERT_NE(root, nullptr);
        const xmlBufferPtr buffer = xmlBufferCreate();
        xmlNodeDump(buffer, validator.GetDocument().GetDoc(), root, 0, 0);
        trees.emplace_back(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                           static_cast<std::size_t>(xmlBufferLength(buffer)));
        xmlBufferFree(buffer);
        // The positions kept in the nodes, after the text.
        const std::function<void(xmlNodePtr)> list = [&](xmlNodePtr node) {
            trees.back() += " " + checktest::Name(node) + "@" + checktest::StartPosition(node);
            for (const xmlNodePtr child : checktest::ElementChildren(node)) list(child);
        };
        list(root);
    }
    validator.GetDocument().Close();
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(trees[2], trees[0]);
    for (const char* part : {"<qvx-media ", " screen=\"screen\"", " print=\"PRINT\"", " qvx-mq-level=\"4\"",
                             " combinator=\"child\"", " combinator=\"next-sibling\"", " attribute-value-equals=\"y\"",
                             " attribute-value-includes=\"g\"", " pseudo=\"hover\"", " qvx-color=\"rgb(255,0,0)\"",
                             " qvx-background-color=\"rgb(1,2,3)\"",
                             " point-size=\"18.000000\"", " counter-style-name=\"c\"", " rgb=\"rgb(255,0,0)\""})
        EXPECT_NE(trees[0].find(part), std::string::npos) << part;
    // Each written twice, replaced in place.
    const char* const margin = "<qvx-margin value=\"2.000000\" units=\"px\" num-values=\"2\"";
    EXPECT_NE(trees[0].find(margin), std::string::npos);
    EXPECT_NE(trees[0].find(" qvx-margin@1:144"), std::string::npos);
}

}  // namespace

namespace {

// A style block and a linked sheet with one fault of each kind: every issue at
// its place in its page, the page's tree balanced around the block, and the
// valid rules handed to the engine.
TEST_F(CssValidatorCrawlTest, ParsedRulesOfACrawledSiteReportAtTheirPlaces) {
    const std::string block = "p { colr: red } a:hovr { color: #ff00zz }";
    const std::string linked = "@media (min-widht: 10px) { p { color: red } }\nem { color: blue };\nq { color: green }\n";
    // The style text starts on line 3 at column 8.
    const std::string index = "<!DOCTYPE html>\n<title>t</title>\n<style>" + block +
                              "</style>\n<link rel=\"stylesheet\" href=\"s.css\">\n<p><a href=\"s.css\">sheet</a></p>\n";
    m_server.Serve("/index.html", Reply::Text("text/html", index));
    m_server.Serve("/s.css", Reply::Text("text/css", linked));
    CCrawler(m_server.HttpUrl("/index.html").c_str()).Crawl(kCrawlEntireSite, false);

    const auto page = IssuesOf("/index.html");
    SCOPED_TRACE(IdList(page));
    ASSERT_EQ(page.count("W3cCssUnknownProperty"), 1u);
    EXPECT_EQ(page.at("W3cCssUnknownProperty").keys, std::vector<LocationKey>{Key(3, 12)});
    ASSERT_EQ(page.count("W3cCssUnknownPseudoClass"), 1u);
    EXPECT_EQ(page.at("W3cCssUnknownPseudoClass").keys, std::vector<LocationKey>{Key(3, 25)});
    ASSERT_EQ(page.count("W3cCssBadColor"), 1u);
    EXPECT_EQ(page.at("W3cCssBadColor").keys, std::vector<LocationKey>{Key(3, 40)});

    const auto sheet = IssuesOf("/s.css");
    SCOPED_TRACE(IdList(sheet));
    ASSERT_EQ(sheet.count("W3cCssUnknownMediaFeature"), 1u);
    EXPECT_EQ(sheet.at("W3cCssUnknownMediaFeature").keys, std::vector<LocationKey>{Key(1, 9)});
    // The stray ";" spoils the next rule's prelude, reported once at the ";".
    // A sheet of few line ends is stored with one after each "}", and the
    // stored copy is what the positions and view source refer to: there the
    // ";" opens line 5 ("...red }", " }", "", "em {...}", ";").
    ASSERT_EQ(sheet.count("W3cCssBadSelector"), 1u);
    EXPECT_EQ(sheet.at("W3cCssBadSelector").keys, std::vector<LocationKey>{Key(5, 1)});

    // The same block and sheet parsed into a page's enabled engine, as the
    // crawl parses them: the block's misspelt property is kept (id 85) with
    // its rule unfiled, its bad colour is not kept; the sheet's three colours are.
    CValidator engineOwner;
    checktest::OpenDoc(engineOwner);
    engineOwner.GetCssEngine()->SetEnabled(true);
    CCssValidator css(&engineOwner);
    css.ParseMimeType(block.data(), block.size(), "text/css");
    css.ParseMimeType(linked.data(), linked.size(), "text/css");
    std::vector<std::int32_t> properties;
    std::size_t filed = 0;
    for (const CCssEngineTypes::CssStyleSheet& record : engineOwner.GetCssEngine()->GetStyleSheets()) {
        for (const auto& rule : record.Read().m_rules)
            for (const auto& declaration :
                 static_cast<const CCssEngineTypes::CssStyleRule&>(*rule).m_declarations.m_declarations)
                properties.push_back(declaration.m_property);
        for (const auto& [name, selectors] : record.Read().m_elements)
            filed += selectors.size();
    }
    EXPECT_EQ(std::count(properties.begin(), properties.end(), CCssEngineTypes::kCssPropertyUnknown), 1);
    EXPECT_EQ(std::count(properties.begin(), properties.end(), 35), 3);
    // em alone: p under the unknown media feature does not apply, and q's
    // prelude begins with the stray ";".
    EXPECT_EQ(filed, 1u);
}

TEST_F(CssValidatorTest, APageTreeStaysBalancedAroundAParsedStyleBlock) {
    CValidator page;
    checktest::OpenDoc(page);
    page.NewElement(L"style", 3, 1, 0, 0);
    const std::int32_t depth = page.GetOpenElementCount();
    const std::unique_ptr<CValidator> css = page.CreateValidator("text/css");
    ASSERT_NE(css, nullptr);
    css->SetBase(3, 8);
    const std::string text = "@media (min-widht: 10px) { p { color: red } } a:hovr { color: #ff00zz ";
    css->ParseMimeType(text.c_str(), static_cast<std::int32_t>(text.size()), "text/css");
    EXPECT_EQ(page.GetOpenElementCount(), depth);
    page.CloseElement(0);
    page.NewElement(L"p", 4, 1, 0, 0);
    page.CloseElement(0);
    const std::vector<xmlNodePtr> top = checktest::ElementChildren(checktest::DocRoot(page));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(checktest::Name(top[0]), "style");
    EXPECT_EQ(checktest::Name(top[1]), "p");
    std::vector<std::string> inside;
    for (xmlNodePtr child : checktest::ElementChildren(top[0]))
        inside.push_back(checktest::Name(child));
    EXPECT_EQ(inside, (std::vector<std::string>{"qvx-media", "qvx-rule"}));
}

}  // namespace
