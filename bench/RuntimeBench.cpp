/*
 * Times a log call while logging is stopped, and the taking and releasing of an uncontended
 * critical section, once by explicit calls and once through a scope guard, so that the two lock
 * figures can be compared.
 */
#include <benchmark/benchmark.h>

#include "Foundation/DebugLog.h"
#include "Linux/Thread.h"

namespace {

// Logging off: the call must return before converting or formatting anything.
void BM_LogWithMaskZero(benchmark::State& state) {
    g_theLog.StopLogging();
    for (auto _ : state) {
        long written = g_theLog.Log(kLogDetail, "CBrowserControl::DownloadPage IN %hs %ls %ld\n",
                                    "http://example.test/a/b/c.htm", L"\u00E9t\u00E9", 42L);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_LogWithMaskZero);

void BM_UncontendedLockUnlock(benchmark::State& state) {
    CThreadCriticalSection lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(BM_UncontendedLockUnlock);

void BM_UncontendedScopeGuard(benchmark::State& state) {
    CThreadCriticalSection lock;
    for (auto _ : state) {
        // Released at the end of each round, so one round is one lock and one unlock.
        CThreadLock guard(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UncontendedScopeGuard);

}  // namespace
