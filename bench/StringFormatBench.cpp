/*
 * Times the printf-style formatters on three shapes of work: a log line with many mixed fields, a
 * short wide status text, and one long string argument. Each result is built anew per iteration
 * and handed to DoNotOptimize, so the formatting cannot be dropped.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "Foundation/StringFormat.h"

namespace {

// A debug-log line as the crawler writes one per fetched page.
void BM_FormatStringLogLine(benchmark::State& state) {
    const char* url = "https://www.example.com/products/catalogue/item-4711.html?colour=blue";
    const wchar_t* status = L"Not Found";
    for (auto _ : state) {
        // Narrow (%hs) and wide (%ls) arguments meet in one narrow result; the ul suffix matches
        // %lu.
        std::string line = FormatString("%hs %5lu [%hs] %ls: %d bytes in %.3f s from %hs", "14:02:11", 4711ul,
                                        "fetch", status, 18234, 0.184, url);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatStringLogLine);

void BM_FormatWideStringStatus(benchmark::State& state) {
    for (auto _ : state) {
        std::wstring line = FormatWideString(L"Checking %hs (%d of %d)", "https://www.example.com/caf\xC3\xA9.html",
                                             312, 1024);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FormatWideStringStatus);

void BM_FormatStringLong(benchmark::State& state) {
    // An argument of 4096 gives 4098 characters of output, counting the two brackets.
    std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::string out = FormatString("<%hs>", text.c_str());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatStringLong)->Arg(4096)->Arg(1 << 20);

}  // namespace
