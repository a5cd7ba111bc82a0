/*
 * Times HostLoadString loading string 50040 into a 256-character stack buffer, once per iteration.
 */
#include <benchmark/benchmark.h>

#include "Foundation/HostInterface.h"

static void BM_HostLoadString(benchmark::State& state) {
    wchar_t buffer[256];
    for (auto _ : state) benchmark::DoNotOptimize(HostLoadString(50040, buffer, 256));
}
BENCHMARK(BM_HostLoadString);
