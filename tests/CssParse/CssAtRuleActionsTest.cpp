// At-rules: where @charset and @import may stand, unknown and vendor
// at-rules, the elements and descriptor prefixes of the block at-rules, the
// import of @import with its media list, and @supports conditions.
#include <gtest/gtest.h>

#include <string_view>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Linux/Thread.h"
#include "CssAtRuleTestSupport.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/Charset.h"
#include "TestFolders.h"

namespace {

using namespace csstest;
using Issues_ = std::map<std::string, std::size_t>;

class CssAtRuleActionsTest : public ::testing::Test {
protected:
    void SetUp() override { EnableCssRules(); }
};

TEST_F(CssAtRuleActionsTest, CharsetRules) {
    const struct {
        const char* text;
        std::int32_t charset;
        Issues_ issues;
    } cases[] = {
        {"@charset \"utf-8\";", kCharsetUtf8, {}},
        {"@charset \"utf-8\"; a{}", 0, {}},
        {"@charset \"utf-8\";@charset \"utf-8\";", kCharsetUtf8, {{"W3cCssInvalidAtCharsetRule", 1}}},
        {"@CHARSET \"utf-8\";", kCharsetUtf8, {{"W3cCssInvalidAtCharsetRule", 1}}},
        {"@charset \"iso-8859-1\";", kCharsetUtf8, {{"W3cCssInvalidCharset", 1}}},
        {"@charset \"nonesuch\";", kCharsetUtf8, {{"W3cCssInvalidCharset", 1}}},
        // A sheet parsed from text has no charset to conflict with.
        {"@charset \"iso-8859-1\";", 0, {}},
        // The position is not checked: only a second rule is misplaced.
        {"a{} @charset \"utf-8\";", kCharsetUtf8, {}},
    };
    for (const auto& c : cases) {
        CRuleParseOptions options;
        options.charset = c.charset;
        CRuleParse parse = ParseRules(c.text, options);
        EXPECT_EQ(parse.issues, c.issues) << c.text;
        EXPECT_EQ(parse.errors, static_cast<int>(c.issues.size())) << c.text;
    }
}

// The encoding of a file with a byte-order mark is settled by the mark.
TEST_F(CssAtRuleActionsTest, CharsetRuleInAFileWithAByteOrderMark) {
    testsupport::CTempFolder folder("css-at-rules");
    const std::filesystem::path path = folder.Path() / "marked.css";
    {
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBF@charset \"utf-8\";\na{}";
    }
    for (const bool marked : {true, false}) {
        CValidatorWithDoc doc;
        std::unique_ptr<CCssScanner> scanner(
            CCssScanner::CreateFromFile(path.wstring().c_str(), 0, 0, &doc.validator));
        if (!marked)
            scanner->hasByteOrderMark = 0;
        CCssParserDriver driver(*scanner, &doc.validator);
        ParseCssStyleSheet(driver);
        const auto issues = Issues(doc.validator);
        EXPECT_EQ(issues.count("W3cCssInvalidAtCharsetRule"), marked ? 1u : 0u);
        EXPECT_EQ(driver.m_errorCount, marked ? 1 : 0);
    }
}

TEST_F(CssAtRuleActionsTest, UnknownAndVendorAtRules) {
    const struct {
        const char* text;
        Issues_ issues;
        int errors;
    } cases[] = {
        {"@-webkit-keyframes x { from { a: b } } p{}", {{"W3cCssVendorExtension", 1}}, 0},
        {"@container (min-width:1px) { a{} }", {}, 0},
        {"@FONT-PALETTE-VALUES --x {}", {}, 0},
        {"@foo;", {{"W3cCssUnknownAtRule", 1}}, 1},
        {"@\\33 d {}", {{"W3cCssInvalidAtRule", 1}}, 1},
        {"@-\\31 x {}", {{"W3cCssInvalidAtRule", 1}}, 1},
    };
    for (const auto& c : cases) {
        CRuleParse parse = ParseRules(c.text);
        EXPECT_EQ(parse.issues, c.issues) << c.text;
        EXPECT_EQ(parse.errors, c.errors) << c.text;
        // Nothing of the skipped rule reaches the tree; a rule after it does.
        const bool trailingRule = std::string_view(c.text).ends_with(" p{}");
        ASSERT_EQ(parse.elements.size(), trailingRule ? 1u : 0u) << c.text;
        if (trailingRule) {
            EXPECT_EQ(parse.elements[0].first, "qvx-rule") << c.text;
        }
    }
}

TEST_F(CssAtRuleActionsTest, BlockAtRulesOpenTheirElementsAndEndTheImportWindow) {
    const struct {
        const char* text;
        const char* element;  // "" for none
        const char* attribute;
        const char* value;
    } cases[] = {
        {"@font-face { font-family: x }", "qvx-font-face", nullptr, nullptr},
        {"@counter-style Thumbs { system: cyclic }", "qvx-at-counter-style", "counter-style-name", "Thumbs"},
        {"@property --Size { syntax: '<length>' }", "qvx-at-property", "property-name", "--Size"},
        {"@layer base { }", "qvx-at-layer", nullptr, nullptr},
        {"@viewport { zoom: 1 }", "qvx-at-viewport", nullptr, nullptr},
        {"@page :first { margin: 1cm }", "", nullptr, nullptr},
        {"@supports (display: grid) { }", "", nullptr, nullptr},
        {"@media print { }", "qvx-media", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(c.text) + " @import 'late.css';";
        CRuleParse parse = ParseRules(text);
        EXPECT_EQ(parse.issues, (Issues_{{"W3cCssInvalidAtImportRule", 1}})) << c.text;
        ASSERT_FALSE(parse.elements.empty()) << c.text;
        if (*c.element) {
            ASSERT_EQ(parse.elements.size(), 2u) << c.text;
            EXPECT_EQ(parse.elements[0].first, c.element) << c.text;
            if (c.attribute) {
                EXPECT_EQ(parse.elements[0].second.at(c.attribute), c.value) << c.text;
            }
        }
        EXPECT_EQ(parse.elements.back().first, "at-import") << c.text;
        EXPECT_EQ(parse.depthAfter, parse.depthBefore) << c.text;
    }
    // Statements that leave the window open.
    for (const char* text : {"@layer x; @import 'a.css';", "@namespace svg url(x); @import 'a.css';",
                             "@charset \"utf-8\"; @import 'a.css';", "@import 'a.css'; @import 'b.css';"}) {
        CRuleParse parse = ParseRules(text);
        EXPECT_TRUE(parse.issues.empty()) << text;
    }
}

// Looks at the driver whenever the parser asks for an identifier: what the
// open blocks make of a rule or declaration that begins there.
class CProbeScanner : public CCssScanner {
public:
    struct Seen {
        std::string prefix;
        bool holds = false;
    };
    using CCssScanner::CCssScanner;
    CssToken NextToken(CssLocation& location) override {
        CssToken next = CCssScanner::NextToken(location);
        if (m_driver && next.id == CssTokenCode::IDENT)
            m_seen[next.text] = Seen{m_driver->m_descriptorPrefix, m_driver->EnclosingConditionsHold()};
        return next;
    }
    CCssParserDriver* m_driver = nullptr;
    std::map<std::string, Seen> m_seen;
};

std::map<std::string, CProbeScanner::Seen> Probe(const std::string& text, std::vector<std::string>* trace = nullptr) {
    CProbeScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner);
    driver.SetTrace(trace);
    scanner.m_driver = &driver;
    ParseCssStyleSheet(driver);
    return scanner.m_seen;
}

TEST_F(CssAtRuleActionsTest, DescriptorPrefixOfPageAndMarginBoxes) {
    auto seen = Probe("@page { margin: 1cm; @top-left { content: \"x\" } size: A4 } after{}");
    EXPECT_EQ(seen["margin"].prefix, "@page.");
    EXPECT_EQ(seen["content"].prefix, "@page.");
    EXPECT_EQ(seen["size"].prefix, "@page.");
    EXPECT_EQ(seen["after"].prefix, "");
    seen = Probe("@font-face { src: x } @counter-style c { system: y } @property --p { syntax: z } "
                 "@viewport { zoom: w } @layer l { a { color: v } } after{}");
    EXPECT_EQ(seen["src"].prefix, "@font-face.");
    EXPECT_EQ(seen["system"].prefix, "@counter-style.");
    EXPECT_EQ(seen["syntax"].prefix, "@property.");
    EXPECT_EQ(seen["zoom"].prefix, "@viewport.");
    EXPECT_EQ(seen["color"].prefix, "");
    EXPECT_EQ(seen["after"].prefix, "");
}

// ---- @import ----------------------------------------------------------------------------------

// A page of a site the crawl knows, to import from.
struct CImportSite {
    CImportSite() { page = builder.AddStartPage(builder.AddSite("http://h.test/")); }
    CCrawlBuilder builder{g_theWeb};
    CPage* page = nullptr;
};

// What the imports left on the page: each style-sheet link's URL and
// location, and "css" when its sheet was then asked for as a style sheet
// (the media applied) or "-" when the link was only recorded.
std::vector<std::string> Imports(const CPage* page) {
    std::vector<std::string> out;
    CThreadLock guard(g_theWeb.GetMutex());
    for (const CLink* link : page->GetLinksOut()) {
        if (!link || link->GetKind() != kLinkStyleSheet) continue;
        const CPage* sheet = link->GetTargetPage();
        const bool asked = sheet && std::string(sheet->GetExpectedMimeType().c_str()) == "text/css";
        out.push_back(std::string(link->GetUrlText()) + " " + std::to_string(link->m_location) + (asked ? " css" : " -"));
    }
    return out;
}

// The text parsed for the page by a collecting engine; what it imported.
std::vector<std::string> ImportsOf(const std::string& text) {
    CImportSite site;
    CValidatorWithDoc doc;
    doc.validator.GetCssEngine()->SetEnabled(true);
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &doc.validator);
    driver.m_page = site.page;
    ParseCssStyleSheet(driver);
    return Imports(site.page);
}

// The import waits for its media list: the driver's actions as the grammar
// runs them for "@import url(p.css) print;".
TEST_F(CssAtRuleActionsTest, ImportRunsAtItsEndWithTheParsedList) {
    const struct {
        std::vector<const char*> types;
        bool allowed;
        const char* imported;  // "" for no import
    } cases[] = {
        {{"print"}, true, "http://h.test/p.css 12884901889 -"},
        {{}, true, "http://h.test/p.css 12884901889 css"},
        {{"screen", "print"}, true, "http://h.test/p.css 12884901889 css"},
        {{"foo"}, true, "http://h.test/p.css 12884901889 -"},
        {{"print"}, false, ""},
    };
    for (const auto& c : cases) {
        testhost::Reset();
        CImportSite site;
        CValidatorWithDoc doc;
        doc.validator.GetCssEngine()->SetEnabled(true);
        CCssScanner scanner("", nullptr);
        CCssParserDriver driver(scanner, &doc.validator);
        driver.m_page = site.page;
        driver.m_importAllowed = c.allowed ? 1 : 0;
        const std::int32_t depth = doc.validator.GetOpenElementCount();
        driver.BeginImportRule(CssPosition{1, 1});
        CssToken target;
        target.Set(CssTokenCode::URI, "p.css", 5);
        driver.ImportTarget(CssPosition{1, 3}, driver.Intern(target));
        for (const char* type : c.types)
            driver.ParseMediaType(CssPosition{1, 20}, driver.Intern(First(type)));
        driver.EndImportRule();
        EXPECT_EQ(Imports(site.page), *c.imported ? std::vector<std::string>{c.imported} : std::vector<std::string>{});
        EXPECT_TRUE(driver.m_openBlocks.empty());
        EXPECT_EQ(doc.validator.GetOpenElementCount(), depth);
    }
}

TEST_F(CssAtRuleActionsTest, ImportThroughTheGrammar) {
    CRuleParse parse = ParseRules("@import url(p.css) print;");
    ASSERT_EQ(parse.elements.size(), 1u);
    EXPECT_EQ(parse.elements[0].first, "at-import");
    EXPECT_EQ(parse.elements[0].second.at("print"), "print");
    EXPECT_EQ(ImportsOf("@import url(p.css) print;"), std::vector<std::string>{"http://h.test/p.css 38654705665 -"});
    EXPECT_EQ(ImportsOf("@import url(a.css);"), std::vector<std::string>{"http://h.test/a.css 38654705665 css"});
    EXPECT_EQ(ImportsOf("@import 'a.css' screen, print;"),
              std::vector<std::string>{"http://h.test/a.css 38654705665 css"});
    // Misplaced or broken: reported, not followed.
    EXPECT_TRUE(ImportsOf("@font-face{} @import 'a.css';").empty());
    EXPECT_TRUE(ImportsOf("@import 'a.css' screen").empty());
    EXPECT_TRUE(ImportsOf("a{} @import 'a.css';").empty());
    CImportSite site;
    CRuleParseOptions options;
    options.page = site.page;
    CRuleParse late = ParseRules("a{} @import 'a.css';", options);
    EXPECT_EQ(late.issues.count("W3cCssInvalidAtImportRule"), 1u);
}

// ---- @supports ----------------------------------------------------------------------------------

TEST_F(CssAtRuleActionsTest, SupportsConditionsCombine) {
    // The operations in the grammar's order; 'p' push, 'f' fails, '!' not,
    // '&' and, '|' or.
    const struct {
        const char* steps;
        int result;
    } cases[] = {
        {"p", 1},
        {"pf", 0},
        {"ppf!&", 1},     // (display: grid) and (not (colr: red))
        {"ppf&", 0},      // (display: grid) and (colr: red)
        {"ppf|", 1},      // (display: grid) or (colr: red)
        {"pfpf|", 0},
        {"ppp&&", 1},     // right-recursive: the last two first
        {"pfpp&&", 0},
        {"p&", 0},        // fewer than two results
        {"f", 0},         // the grammar's own failure, no test pushed
        {"pf!!", 0},
    };
    for (const auto& c : cases) {
        CCssScanner scanner("", nullptr);
        CCssParserDriver driver(scanner);
        driver.BeginSupportsRule();
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'p': driver.PushSupportsCondition(); break;
            case 'f': driver.SupportsConditionFails(); break;
            case '!': driver.CombineSupportsConditions(0); break;
            case '&': driver.CombineSupportsConditions(1); break;
            case '|': driver.CombineSupportsConditions(2); break;
            }
        }
        auto* rule = dynamic_cast<CCssEngineTypes::CssAtSupportsRule*>(driver.m_openBlocks.back().get());
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->m_conditionResult, c.result) << c.steps;
        EXPECT_EQ(driver.EnclosingConditionsHold(), c.result == 1) << c.steps;
    }
    // Outside @supports the operations do nothing.
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner);
    driver.BeginMediaRule(CssPosition{1, 1});
    driver.PushSupportsCondition();
    driver.SupportsConditionFails();
    driver.CombineSupportsConditions(0);
    EXPECT_EQ(driver.m_openBlocks.size(), 1u);
}

// Without an engine only the grammar's own failures make a condition false.
TEST_F(CssAtRuleActionsTest, SupportsAndMediaBlocksDecideTheirRules) {
    EXPECT_EQ(ParseRules("@supports {}").issues, (Issues_{{"W3cCssInvalidAtRule", 1}}));
    const struct {
        const char* text;
        bool holds;
    } cases[] = {
        {"@supports { probe{} }", false},
        {"@supports (display: grid) { probe{} }", true},
        {"@supports (colr: red) { probe{} }", true},
        {"@supports not (display: grid) { probe{} }", false},
        {"@supports (a: b) and ((c: d) or (not (e: f))) { probe{} }", true},
        {"@supports (a: b) and (!) { probe{} }", false},
        {"@supports { } probe{}", true},
        {"@media print { probe{} }", false},
        {"@media screen, print { probe{} }", true},
        {"@media screen { @supports not (a: b) { probe{} } }", false},
        {"@media screen; probe{}", true},
        {"@media print {} probe{}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Probe(c.text)["probe"].holds, c.holds) << c.text;
}

TEST_F(CssAtRuleActionsTest, SupportsRulesThroughTheGrammar) {
    // The rule applies (and is filed under "a") only where the condition holds.
    const struct {
        const char* text;
        std::int32_t applies;
        std::size_t colr;
    } cases[] = {
        {"@supports (display: grid) and (not (colr: red)) { a{color: red} }", 1, 1},
        {"@supports (display: grid) or (colr: red) { a{color: red} }", 1, 1},
        {"@supports (display: grid) and (colr: red) { a{color: red} }", 0, 1},
        {"@supports {} a{color: red}", 1, 0},
        {"@supports { a{color: red} }", 0, 0},
    };
    for (const auto& c : cases) {
        CRuleParse parse = ParseRules(c.text);
        ASSERT_EQ(parse.sheets.size(), 1u) << c.text;
        const CCssEngineTypes::CssStyleSheet::Contents& sheet = parse.sheets[0].Read();
        ASSERT_EQ(sheet.m_rules.size(), 1u) << c.text;
        EXPECT_EQ(sheet.m_rules[0]->m_active, c.applies) << c.text;
        EXPECT_EQ(sheet.m_elements.size(), static_cast<std::size_t>(c.applies)) << c.text;
        EXPECT_EQ(parse.issues.count("W3cCssUnknownProperty") ? parse.issues.at("W3cCssUnknownProperty") : 0,
                  c.colr)
            << c.text;
    }
    // The margin box keeps the page's prefix for the descriptors after it.
    CRuleParse page = ParseRules("@page { @top-left { content: \"x\" } size: A4 }");
    EXPECT_EQ(page.issues.count("W3cCssUnknownProperty"), 0u);
    EXPECT_EQ(page.issues.count("W3cCssPropertyNotAllowed"), 0u);
}

// ---- @media whose prelude does not parse -----------------------------------------------

TEST_F(CssAtRuleActionsTest, AbandonedMediaRuleEndsItsOwnBlockOnly) {
    CValidatorWithDoc doc;
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner, &doc.validator);
    const std::int32_t depth = doc.validator.GetOpenElementCount();
    driver.BeginMediaRule(CssPosition{1, 1});
    driver.ParseMediaType(CssPosition{1, 8}, driver.Intern(First("print")));
    // An error right after a nested keyword: that rule never started.
    driver.AbandonMediaRule(CssPosition{1, 20});
    EXPECT_EQ(driver.m_openBlocks.size(), 1u);
    EXPECT_EQ(doc.validator.GetOpenElementCount(), depth + 1);
    // Recovery from inside the block leaves a style rule open.
    driver.m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssStyleRule>(1));
    doc.validator.NewElement(L"qvx-rule", 1, 15, 0, 0);
    driver.AbandonMediaRule(CssPosition{1, 1});
    EXPECT_TRUE(driver.m_openBlocks.empty());
    EXPECT_TRUE(driver.m_mediaRuleStarts.empty());
    EXPECT_EQ(doc.validator.GetOpenElementCount(), depth);
    // What recovery kept, as ParseCssMediaQueryList returns it.
    ASSERT_EQ(driver.m_mediaQueries.size(), 1u);
    EXPECT_EQ(driver.m_mediaQueries[0].m_mediaTypes, 2u);
    driver.AbandonMediaRule(CssPosition{1, 1});
    EXPECT_TRUE(driver.m_openBlocks.empty());
}

TEST_F(CssAtRuleActionsTest, BrokenMediaPreludeThroughTheGrammar) {
    std::vector<std::string> trace;
    auto seen = Probe("@media (min-width: ; ) {} probe{}", &trace);
    EXPECT_TRUE(seen["probe"].holds);
    EXPECT_TRUE(Probe("@media screen { @media (x: ; ) {} } probe{}")["probe"].holds);
    EXPECT_FALSE(Probe("@media print { @media (x: ; ) {} probe{} }")["probe"].holds);
    EXPECT_FALSE(Probe("@media print { @media; probe{} }")["probe"].holds);
    // The rule's element is closed where it ends, not at the end of the sheet.
    CRuleParse parse = ParseRules("@media screen and (min-width: ; ) {} a{}");
    ASSERT_FALSE(parse.elements.empty());
    EXPECT_EQ(parse.trace.back(), "p3");
    EXPECT_EQ(std::count(parse.trace.begin(), parse.trace.end(), "EndMediaRule"), 1);
    EXPECT_LT(std::find(parse.trace.begin(), parse.trace.end(), "EndMediaRule") - parse.trace.begin(),
              std::find(parse.trace.begin(), parse.trace.end(), "p201") - parse.trace.begin());
    EXPECT_EQ(parse.depthAfter, parse.depthBefore);
}

}  // namespace
