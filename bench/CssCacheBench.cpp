// The style-sheet cache on the crawl path: a page taking a cached 2,000-rule
// record (a copy of one shared pointer), and a store, each beside a cache
// holding from one to ten thousand other entries: neither may grow with them.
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

namespace {

std::string FrameworkSheet(int rules) {
    // Each format takes exactly one int, the only argument passed below; a literal percent sign
    // has to be doubled.
    static const char* const kRules[] = {
        ".btn-%d{display:inline-block;padding:6px 12px;color:#333;border:1px solid #ccc}\n",
        "#nav-%d > li a:hover{color:rgb(12,34,56);text-decoration:none}\n",
        "ul.list-%d li:nth-child(2n+1){background-color:hsl(210,50%%,95%%)}\n",
        "input[type=\"text\"].f%d:focus{box-shadow:inset 0 1px 1px rgba(0,0,0,.075)}\n",
    };
    std::string sheet;
    // Room for the longest format with its number filled in; snprintf would cut a longer rule
    // short without an error here.
    char line[160];
    for (int i = 0; i < rules; ++i) {
        // The shapes take turns and the number makes each selector distinct: rule 5 is "#nav-5 >
        // li a:hover". 2,000 rules give 500 of each shape.
        std::snprintf(line, sizeof line, kRules[i % 4], i);
        sheet += line;
    }
    return sheet;
}

// `others` small entries, then the 2,000-rule record under "big".
void FillCache(int others) {
    // Entries left by an earlier run would otherwise add to the count under test.
    CCssEngine::ClearStyleSheetCache();
    CCssEngine small;
    small.SetEnabled(true);
    small.GetStyleSheets().emplace_back();
    for (int i = 0; i < others; ++i)
        CCssEngine::CacheStyleSheet(&small, "qvx-cache-hash:" + std::to_string(i), kCharsetUtf8);
    // Both statics are built on the first call and reused later. The link is declared first, so it
    // is destroyed after the page made from it.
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
        // Empties the engine of the sheet taken in the round before, so every lookup starts from
        // the same state.
        page.Clear();
        page.SetEnabled(true);
        benchmark::DoNotOptimize(CCssEngine::FindCachedStyleSheet(&page, "big", kCharsetUtf8));
    }
    // Read from the last round's engine; 0 means that the lookup left no sheet there.
    state.counters["rules"] = static_cast<double>(page.GetStyleSheets().empty() ? 0 : page.GetStyleSheets()[0].Read().m_rules.size());
    CCssEngine::ClearStyleSheetCache();
}
BENCHMARK(BM_CssCacheHit)->Arg(1)->Arg(10000);

void BM_CssCacheStore(benchmark::State& state) {
    FillCache(static_cast<int>(state.range(0)));
    CCssEngine page;
    page.SetEnabled(true);
    // Taking the big record from the cache gives the engine its 2,000 rules without parsing them
    // again, so the loop times storing alone.
    CCssEngine::FindCachedStyleSheet(&page, "big", kCharsetUtf8);
    for (auto _ : state)
        CCssEngine::CacheStyleSheet(&page, "again", kCharsetUtf8);
    CCssEngine::ClearStyleSheetCache();
}
// The argument is the number of small entries, so with the big one the cache starts at 2 or
// 10,001.
BENCHMARK(BM_CssCacheStore)->Arg(1)->Arg(10000);

}  // namespace
