// The grammar: reductions, error detection and recovery, the reports of its
// actions and the engine callbacks a parse makes. The trace lists "p<N>" per
// reduction, "error L:C" per syntax error and "report <id> L:C <text>".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "TestHost.h"

namespace {

// The page the parsed sheet comes from.
struct CSheetPage {
    CLink link{nullptr, "http://h.test/a.css", kLinkStyleSheet};
    CPage page{nullptr, link};
};

struct Outcome {
    std::vector<std::string> trace;
    int errors = 0;
    // The engine after the parse: its records with their pages, and the
    // source page an ended sheet leaves.
    std::vector<CPage*> sheetPages;
    CPage* sourcePage = nullptr;
};

Outcome Parse(const std::string& text) {
    testhost::Reset();
    CSheetPage sheet;
    CCssEngine engine;
    engine.SetEnabled(true);
    CCssScanner scanner(text, nullptr);
    CCssParserDriver driver(scanner, &engine, &sheet.page);
    Outcome outcome;
    driver.SetTrace(&outcome.trace);
    ParseCssStyleSheet(driver);
    outcome.errors = driver.m_errorCount;
    for (const CCssEngineTypes::CssStyleSheet& record : engine.GetStyleSheets())
        outcome.sheetPages.push_back(record.m_page == &sheet.page ? record.m_page : nullptr);
    outcome.sourcePage = engine.GetSourcePage();
    return outcome;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += (out.empty() ? "" : " | ") + line;
    return out;
}

// True when `wanted` occurs in `trace` in this order (other lines between).
bool InOrder(const std::vector<std::string>& trace, const std::vector<std::string>& wanted) {
    auto at = trace.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, trace.end(), line);
        if (at == trace.end())
            return false;
        ++at;
    }
    return true;
}

// Lines equal to `pattern`, or beginning with it when it ends in "*".
std::size_t Count(const std::vector<std::string>& trace, std::string pattern) {
    const bool prefix = !pattern.empty() && pattern.back() == '*';
    if (prefix)
        pattern.pop_back();
    return static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(), [&](const std::string& line) {
        return prefix ? line.rfind(pattern, 0) == 0 : line == pattern;
    }));
}

TEST(CssGrammarTest, ReductionsReportsAndRecovery) {
    struct Case {
        const char* text;
        std::vector<std::string> inOrder;
        int errors;
        std::vector<std::string> absent;
    };
    // The error counts include the property check's report of the unknown
    // property b (or x).
    const Case cases[] = {
        {"", {"p2", "p6", "p3"}, 0, {"error*"}},
        {"a{}}", {"p201", "p5", "report W3cCssError 1:4 }", "p3"}, 1, {}},
        // The end inside a block: the declaration ends, then recovery fails.
        // (Custom properties: no name or count check adds to the errors.)
        {"a{--col:red", {"p274", "error 1:9", "p277", "report W3cCssError 1:3 "}, 2, {"p3"}},
        {"@media; a{--col:red}",
         {"error 1:7", "p61", "report W3cCssInvalidAtRule 1:1 @media", "p200", "p274", "p201", "p3"}, 2, {}},
        {"a>b{}", {"p194", "p211"}, 0, {"error*"}},
        {"a > b{}", {"p194", "p211"}, 0, {"error*"}},
        {"a >b{}", {"p194", "p211"}, 0, {"error*"}},
        {"a b{}", {"p192", "p211"}, 0, {"error*"}},
        {"a >> b{}", {"p193", "report W3cCssBadSelector 1:2 "}, 1, {"error*"}},
        {"a || b{}", {"p195"}, 0, {"error*"}},
        {". x{}", {"p228"}, 0, {"error*"}},
        {"a{b:c!important}", {"p288", "p274"}, 1, {"error*"}},
        {"a{b:c!ie7}", {"p290", "report W3cCssHack 1:6 !ie7", "p274"}, 1, {"error*"}},
        {"a{b:c!foo}", {"p292", "report W3cCssError 1:6 !"}, 2, {"error*"}},
        {"a{b:rgb(1,2,3)}", {"p340"}, 1, {"error*"}},
        {"a{b:rgb(1 2 3 / 50%)}", {"p341"}, 1, {"error*"}},
        {"a{b:rgba(1,2,3,.5)}", {"p343"}, 1, {"error*"}},
        {"a{b:rgba(1,2,3)}", {"p344"}, 1, {"error*"}},
        {"a{b:calc(1px + 2px)}", {"p364", "p313", "p319", "p313", "p365"}, 1, {"error*"}},
        {"@foo x {a;b} c{}", {"p33", "report W3cCssUnknownAtRule 1:1 @foo", "p32", "p200", "p201", "p3"}, 1, {"error*"}},
        {"@charset \"utf-8\";", {"p25", "p3"}, 0, {"error*"}},
        {"@charset 'x';", {"p26", "report W3cCssInvalidAtCharsetRule 1:1 ", "p3"}, 1, {"error*"}},
        {"a{x{y:z}}", {"p275", "report W3cCssError 1:3 x", "p201", "p3"}, 1, {"error*"}},
        {"@import url(a.css) screen and (color);", {"p42", "p44", "p68", "p39", "p3"}, 0, {"error*"}},
        {"@media screen{a{}}", {"p59", "p72", "p201", "p60", "p3"}, 0, {"error*"}},
        {"a{b:c} <!-- d{} -->", {"p201", "p201", "p3"}, 1, {"error*"}},
        {"@supports (display:grid) and (not (x:y)){a{}}", {"p154", "p155", "p146", "p148", "p139", "p3"}, 1, {"error*"}},
    };
    for (const Case& c : cases) {
        Outcome o = Parse(c.text);
        EXPECT_TRUE(InOrder(o.trace, c.inOrder)) << c.text << "\n  " << Join(o.trace);
        EXPECT_EQ(o.errors, c.errors) << c.text << "\n  " << Join(o.trace);
        for (const std::string& prefix : c.absent)
            EXPECT_EQ(Count(o.trace, prefix), 0u) << c.text << " has " << prefix << "\n  " << Join(o.trace);
    }
}

TEST(CssGrammarTest, EveryParseBeginsAndEndsItsSheetOnce) {
    for (const char* text : {"", "a{}", "a{color:red", "@media screen{a{b:c}"}) {
        Outcome o = Parse(text);
        // One record of the sheet's page; its end leaves no source page behind.
        ASSERT_EQ(o.sheetPages.size(), 1u) << text;
        EXPECT_NE(o.sheetPages[0], nullptr) << text;
        EXPECT_EQ(o.sourcePage, nullptr) << text;
    }
}

// The unknown at-rule is reduced right after its keyword, so the scanner's
// skip starts there: none of the skipped tokens reaches the parser.
TEST(CssGrammarTest, UnknownAtRuleSkipsWithoutHandingTokensOn) {
    Outcome o = Parse("@foo x {a;b} c{}");
    auto p32 = std::find(o.trace.begin(), o.trace.end(), "p32");
    ASSERT_NE(p32, o.trace.end());
    // The action of production 33 reports; nothing is read before 32.
    EXPECT_EQ(*(p32 - 1), "report W3cCssUnknownAtRule 1:1 @foo");
    EXPECT_EQ(*(p32 - 2), "p33");
    // The next reductions are c's rule: nothing of the block was parsed.
    EXPECT_EQ(Count(o.trace, "p198"), 0u);
}

}  // namespace
