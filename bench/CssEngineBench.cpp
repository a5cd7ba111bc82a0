// The CSS engine on the crawl path: a framework-sized sheet's rules filed
// into an engine by the parser's callbacks; a page taking a cached record (a
// copy of one shared pointer) and a store, each beside a cache holding from
// one to ten thousand other entries: neither may grow with them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "Foundation/Charset.h"
#include "Foundation/StandInJournal.h"

namespace {

// A sheet of `rules` style rules in the manner of a CSS framework: utility
// classes, components with descendant and state selectors, ids, attribute
// selectors, media blocks and a few vendor and unknown properties.
std::string FrameworkSheet(std::size_t rules) {
    static const char* const kShapes[] = {
        ".u-m%zu{margin:%zupx !important}\n",
        ".card-%zu .card-body > p{padding:4px 8px;color:#333;line-height:1.5}\n",
        ".btn-%zu:hover,.btn-%zu:focus{background-color:rgb(12,34,56);border:1px solid transparent}\n",
        "#nav-%zu li a{text-decoration:none;display:block}\n",
        "input[type=\"text\"].f-%zu{width:100%%;box-sizing:border-box;-webkit-appearance:none}\n",
        "@media (min-width:768px){.col-md-%zu{float:left;width:50%%}}\n",
        "h%zu,.h%zu{font-weight:500;font-size:calc(1.3rem + .6vw);--bs-gutter:1.5rem}\n",
        "ul.list-%zu > li + li{margin-top:.25rem;transition:opacity .15s linear}\n",
    };
    std::string sheet;
    char line[256];
    for (std::size_t i = 0; i < rules; ++i) {
        const char* shape = kShapes[i % (sizeof kShapes / sizeof kShapes[0])];
        std::snprintf(line, sizeof line, shape, i, i);
        sheet += line;
    }
    return sheet;
}

// Arg 1: the engine enabled, parse with callbacks and indexing; arg 0: the
// same parse into a disabled engine, so the difference is the engine's.
void BM_CssIndexSheet(benchmark::State& state) {
    SetStandInJournalSink(nullptr);
    const std::size_t kRules = 2000;
    const std::string sheet = FrameworkSheet(kRules);
    const bool enabled = state.range(0) != 0;
    for (auto _ : state) {
        CCssEngine engine;
        engine.SetEnabled(enabled);
        {
            CCssScanner scanner(sheet, nullptr);
            CCssParserDriver driver(scanner, &engine, nullptr);
            ParseCssStyleSheet(driver);
        }
        benchmark::DoNotOptimize(engine.GetStyleSheets().size());
        // The records go with the page, not with the parse.
        state.PauseTiming();
        engine.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kRules));
}
BENCHMARK(BM_CssIndexSheet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);


// `others` small entries, then the 2,000-rule record under "big".
void FillCache(int others) {
    CCssEngine::ClearStyleSheetCache();
    CCssEngine small;
    small.SetEnabled(true);
    small.GetStyleSheets().emplace_back();
    for (int i = 0; i < others; ++i)
        CCssEngine::CacheStyleSheet(&small, "qvx-cache-hash:" + std::to_string(i), kCharsetUtf8);
    static CLink link(nullptr, "http://bench.test/big.css", kLinkHyperlink);
    static CPage page(nullptr, link);
    CCssEngine engine;
    engine.SetEnabled(true);
    CCssScanner scanner(FrameworkSheet(2000), nullptr);
    CCssParserDriver driver(scanner, &engine, &page);
    ParseCssStyleSheet(driver);
    CCssEngine::CacheStyleSheet(&engine, "big", kCharsetUtf8);
}

void BM_CssCacheHit(benchmark::State& state) {
    FillCache(static_cast<int>(state.range(0)));
    CCssEngine page;
    for (auto _ : state) {
        page.Clear();
        page.SetEnabled(true);
        benchmark::DoNotOptimize(CCssEngine::FindCachedStyleSheet(&page, "big", kCharsetUtf8));
    }
    state.counters["rules"] = static_cast<double>(page.GetStyleSheets().empty() ? 0 : page.GetStyleSheets()[0].Read().m_rules.size());
    CCssEngine::ClearStyleSheetCache();
}
BENCHMARK(BM_CssCacheHit)->Arg(1)->Arg(10000);

void BM_CssCacheStore(benchmark::State& state) {
    FillCache(static_cast<int>(state.range(0)));
    CCssEngine page;
    page.SetEnabled(true);
    CCssEngine::FindCachedStyleSheet(&page, "big", kCharsetUtf8);
    for (auto _ : state)
        CCssEngine::CacheStyleSheet(&page, "again", kCharsetUtf8);
    CCssEngine::ClearStyleSheetCache();
}
BENCHMARK(BM_CssCacheStore)->Arg(1)->Arg(10000);

}  // namespace
