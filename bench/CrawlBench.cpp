// A whole crawl of a link-only site on the loopback server (PageDelay 0,
// four download workers): pages per second, requests per page, the share
// of the crawl's wall time the crawl thread spends on a CPU and the time it
// waited for one.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "Crawl/Crawler.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("crawl-bench", {}, testsupport::Resources::Shipped);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Seconds this thread has waited, runnable, for a CPU (the machine's load
// rather than the crawl); 0 where the kernel does not tell.
double ThreadRunQueueSeconds() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (!(stat >> running >> waiting)) return 0;
    return static_cast<double>(waiting) / 1e9;
}

// A tree: page i links to its ten children 10i+1 ... 10i+10, to its parent
// and to its next sibling, so every page lies within a few clicks.
void ServeSite(loopback::CLoopbackServer& server, int pages) {
    const auto name = [](int i) { return i == 0 ? std::string("/") : "/p" + std::to_string(i) + ".html"; };
    for (int i = 0; i < pages; ++i) {
        std::string body;
        for (int k = 10 * i + 1; k <= 10 * i + 10 && k < pages; ++k) body += "<a href=\"" + name(k) + "\">c</a>\n";
        body += "<a href=\"" + name(i > 0 ? (i - 1) / 10 : 0) + "\">up</a>\n";
        if (i + 1 < pages) body += "<a href=\"" + name(i + 1) + "\">next</a>\n";
        server.Serve(name(i), loopback::Reply::Text("text/html", crawltest::Html(body)));
    }
}

void BM_CrawlLoopbackSite(benchmark::State& state) {
    [[maybe_unused]] const fs::path& env = Env();
    const int pages = static_cast<int>(state.range(0));
    fetchtest::PrepareProcess();
    loopback::CLoopbackServer server;
    ServeSite(server, pages);
    CMinimalBrowserControl control;
    if (!control.Init()) {
        state.SkipWithError("no browser control");
        return;
    }
    double cpu = 0;
    double wall = 0;
    // Crawl-thread CPU of the first and the last quarter of the visits: a
    // per-page cost that grows with the web shows as a ratio above 1.
    double quarterCpu[2] = {0, 0};
    double runQueue = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        crawltest::CCrawlTestEnv crawlEnv;
        crawlEnv.Start(&control, {});
        CPrefs::Global().m_pageDelay.m_value = 0;
        // The whole site, past the default page limit too.
        CPrefs::Global().m_maxPageCount.m_value = pages + 100;
        server.ResetLog();
        const std::string root = server.HttpUrl("/");
        double marks[4] = {0, 0, 0, 0};
        const long quarter = pages / 4;
        testhost::SetPagesProgressObserver([&marks, quarter](const testhost::PagesProgress& progress) {
            const long checked = progress.checked;
            if (checked == quarter) marks[1] = ThreadCpuSeconds();
            if (checked == 3 * quarter) marks[2] = ThreadCpuSeconds();
            if (checked == 4 * quarter) marks[3] = ThreadCpuSeconds();
        });
        const double cpuBefore = ThreadCpuSeconds();
        const double queuedBefore = ThreadRunQueueSeconds();
        marks[0] = cpuBefore;
        const auto started = std::chrono::steady_clock::now();
        CCrawler(root.c_str()).Crawl(kCrawlEntireSite, false);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += ThreadCpuSeconds() - cpuBefore;
        runQueue += ThreadRunQueueSeconds() - queuedBefore;
        testhost::SetPagesProgressObserver(nullptr);
        quarterCpu[0] += marks[1] - marks[0];
        quarterCpu[1] += marks[3] - marks[2];
        requests += server.RequestCount();
        crawlEnv.Stop();
    }
    const double crawls = static_cast<double>(state.iterations());
    state.counters["pages/s"] = wall > 0 ? pages * crawls / wall : 0;
    state.counters["requests/page"] = static_cast<double>(requests) / (pages * crawls);
    state.counters["crawl-thread-cpu-s"] = cpu / crawls;
    state.counters["crawl-thread-cpu-share"] = wall > 0 ? cpu / wall : 0;
    state.counters["crawl-thread-runqueue-wait-s"] = runQueue / crawls;
    state.counters["last/first-quarter-cpu"] = quarterCpu[0] > 0 ? quarterCpu[1] / quarterCpu[0] : 0;
    control.Term();
}
BENCHMARK(BM_CrawlLoopbackSite)->Arg(5000)->Arg(10000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
