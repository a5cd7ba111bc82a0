// The CSS front end on the crawl path: scanning a 200 KB sheet, parsing it
// (scan, intern, grammar) without and with a validator's tree, and a style
// attribute's parse with its scanner and driver built each time.
// BM_CssTypicalPageStyles: what a typical page's styles cost, a 4 KB style
// block with its tree and its rules in the page's engine, and 50 distinct
// style attributes parsed as the cascade parses them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "Check/CssValidator.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "Foundation/StandInJournal.h"
#include "IssueTestSupport.h"

namespace {

// A sheet of the usual mix: selectors of several kinds, shorthand values,
// colours, functions, media blocks and comments.
std::string FixtureSheet() {
    static const char* const kRules[] = {
        "/* layout */\n",
        "body{margin:0;padding:0;font:14px/1.5 \"Helvetica Neue\",Arial,sans-serif;color:#333}\n",
        "#header .nav > li a:hover,#header .nav > li.active a{color:rgb(12,34,56);text-decoration:none}\n",
        ".btn-primary{background:linear-gradient(to bottom,#08c 0%,#04c 100%);border:1px solid rgba(0,0,0,.25)}\n",
        "@media screen and (max-width:767px){.span4,.span8{float:none;width:auto;margin-left:0}}\n",
        "input[type=\"text\"],textarea:focus{box-shadow:inset 0 1px 1px rgba(0,0,0,.075),0 0 8px #6ae}\n",
        ".grid{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:calc(1rem + 2px)}\n",
        "a[href^=\"http\"]::after{content:\"\\2197\";margin-left:.25em}\n",
        ".clearfix:after{clear:both;*zoom:1;filter:alpha(opacity=50)}\n",
        "ul li:nth-child(2n+1){background-color:hsl(210,50%,95%) !important}\n",
    };
    std::string sheet;
    for (std::size_t i = 0; sheet.size() < 200 * 1024; ++i)
        sheet += kRules[i % (sizeof kRules / sizeof kRules[0])];
    return sheet;
}

void BM_CssScan(benchmark::State& state) {
    const std::string sheet = FixtureSheet();
    for (auto _ : state) {
        CCssScanner scanner(sheet, nullptr);
        CssLocation location;
        int count = 0;
        while (scanner.NextToken(location).id != 0)
            ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sheet.size()));
}
BENCHMARK(BM_CssScan);

void BM_CssParse(benchmark::State& state) {
    const std::string sheet = FixtureSheet();
    for (auto _ : state) {
        CCssScanner scanner(sheet, nullptr);
        CCssParserDriver driver(scanner);
        ParseCssStyleSheet(driver);
        benchmark::DoNotOptimize(driver.m_errorCount);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sheet.size()));
}
BENCHMARK(BM_CssParse);

void BM_CssParseStyleAttribute(benchmark::State& state) {
    const std::string text = "body {color:red;margin:0}";
    for (auto _ : state) {
        CCssScanner scanner(text, nullptr);
        CCssParserDriver driver(scanner);
        ParseCssStyleSheet(driver);
        benchmark::DoNotOptimize(driver.m_errorCount);
    }
}
BENCHMARK(BM_CssParseStyleAttribute)->Unit(benchmark::kMicrosecond);

// The W3cCss rules enabled, as on a check, so that issues are recorded; and,
// as in a crawl, no sink for the engine stand-in's journal, which the test
// host would otherwise grow with every call.
void EnableCssRules() {
    static const bool enabled = [] {
        for (const char* id : kCssIssueRuleIds)
            testsupport::RegisterTestRule(id);
        SetStandInJournalSink(nullptr);
        return true;
    }();
    benchmark::DoNotOptimize(enabled);
}

// A validator with its document and an open root element; the document
// shares names and short values through a dictionary, as a page's does.
void OpenDocument(CCssValidator& validator) {
    validator.GetDocument().Create();
    if (xmlDocPtr doc = validator.GetDocument().GetDoc(); doc && !doc->dict)
        doc->dict = xmlDictCreate();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
}

// Every action runs and writes the tree, as for a style block.
void BM_CssParseSheetActions(benchmark::State& state) {
    EnableCssRules();
    const std::string sheet = FixtureSheet();
    for (auto _ : state) {
        // The document's making and freeing belong to the page, not the parse.
        state.PauseTiming();
        auto validator = std::make_unique<CCssValidator>();
        OpenDocument(*validator);
        state.ResumeTiming();
        {
            CCssScanner scanner(sheet, nullptr);
            CCssParserDriver driver(scanner, validator.get());
            ParseCssStyleSheet(driver);
            benchmark::DoNotOptimize(driver.m_errorCount);
        }
        state.PauseTiming();
        validator.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sheet.size()));
}
BENCHMARK(BM_CssParseSheetActions)->Unit(benchmark::kMillisecond);

// One style attribute of a typical page, with its tree; the elements it
// adds are freed again, as the page's document keeps only one set.
void BM_CssStyleAttributeActions(benchmark::State& state) {
    EnableCssRules();
    const std::string text =
        "x{color:#333;margin:0 auto;padding:4px 8px;font-size:12px;background:#fff url(a.png) no-repeat;"
        "width:calc(100% - 2em)}";
    CCssValidator validator;
    OpenDocument(validator);
    const xmlNodePtr root = xmlDocGetRootElement(validator.GetDocument().GetDoc());
    for (auto _ : state) {
        CCssScanner scanner(text, nullptr);
        CCssParserDriver driver(scanner, &validator);
        ParseCssStyleSheet(driver);
        benchmark::DoNotOptimize(driver.m_errorCount);
        validator.FlushText();
        while (xmlNodePtr child = root->children) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
    }
}
BENCHMARK(BM_CssStyleAttributeActions)->Unit(benchmark::kMicrosecond);

// The attributes are all distinct, so the engine's memo of equal texts
// serves none of them; a new engine per page starts that memo empty.
void BM_CssTypicalPageStyles(benchmark::State& state) {
    EnableCssRules();
    CssInitTables();
    std::string block = FixtureSheet();
    block.resize(block.rfind('\n', 4096) + 1);
    static const char* const kShapes[] = {
        "display:none;z-index:%d", "width:%d%%", "color:#333;margin:0 auto;padding:%dpx 8px",
        "background:#fff url(a%d.png) no-repeat;font-size:12px", "text-align:right;top:%dpx",
    };
    std::vector<std::string> attributes;
    for (int i = 0; i < 50; ++i) {
        char text[128];
        std::snprintf(text, sizeof text, kShapes[i % 5], i);
        attributes.emplace_back(text);
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto validator = std::make_unique<CCssValidator>();
        OpenDocument(*validator);
        // The block's rules go to the page's engine, as on a checked page.
        validator->GetCssEngine()->SetEnabled(true);
        auto engine = std::make_unique<CCssEngine>();
        engine->SetEnabled(true);
        state.ResumeTiming();
        {
            CCssScanner scanner(block, nullptr);
            CCssParserDriver driver(scanner, validator.get());
            ParseCssStyleSheet(driver);
            benchmark::DoNotOptimize(driver.m_errorCount);
        }
        for (const std::string& text : attributes) benchmark::DoNotOptimize(engine->ParseStyleAttribute(text, nullptr));
        state.PauseTiming();
        engine.reset();
        validator.reset();
        state.ResumeTiming();
    }
    state.counters["block bytes"] = static_cast<double>(block.size());
}
BENCHMARK(BM_CssTypicalPageStyles)->Unit(benchmark::kMicrosecond);

}  // namespace
