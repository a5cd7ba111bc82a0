// The engine pool's cost per lookup of a text it already holds, alone and with
// eight threads contending for its lock.
#include <benchmark/benchmark.h>

#include "Foundation/StringPool.h"

namespace {

const UtfString kText = MakeUtf("https://www.example.test/products/index.html");

void BM_StringPoolInternExisting(benchmark::State& state) {
    CEngineStringPool& pool = GetEngineStringPool();
    pool.Intern(kText);  // present before the timing starts
    const UtfString* pooled = nullptr;
    for (auto _ : state) {
        pooled = pool.Intern(kText);
        benchmark::DoNotOptimize(pooled);
    }
    // Hand the references back so repeated runs never near the count's limit.
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
        pool.Release(pooled);
    pool.Release(pooled);
}
BENCHMARK(BM_StringPoolInternExisting)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
