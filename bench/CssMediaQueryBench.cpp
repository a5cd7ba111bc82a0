// Media queries on the crawl path: one query answered per @media rule and
// per linked sheet, and a link's media attribute parsed and answered.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CssCascade/CssMediaQuery.h"
#include "CssParse/CssParserDriver.h"

namespace {

using Query = CCssEngineTypes::CssMediaQuery;

void BM_CssMediaQueryMatches(benchmark::State& state) {
    std::unique_ptr<std::vector<Query>> list(
        ParseCssMediaQueryList("only screen and (min-width: 48em) and (max-width: 1199.98px) and (hover: hover)"));
    const Query& query = list->front();
    for (auto _ : state)
        benchmark::DoNotOptimize(query.Matches(1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CssMediaQueryMatches);

void BM_CssMediaListParseAndMatch(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("screen and (max-width: 600px), print"));
        bool any = false;
        for (const Query& query : *list)
            any = any || query.Matches(1);
        benchmark::DoNotOptimize(any);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CssMediaListParseAndMatch);

}  // namespace
