// Page selection over a crawl of the page limit's size (16,072 pages): per
// visit the crawl thread takes the next page from the front and a download
// worker the next one from the back, both under the web mutex.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "CrawlBuilder.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/HostInterface.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPageCount = 16072;

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("traverse-bench", {}, testsupport::Resources::Shipped);
}

std::string PageUrl(int i) { return "http://h.test/d" + std::to_string(i % 97) + "/p" + std::to_string(i) + ".html"; }

void BM_VisitSelection(benchmark::State& state) {
    [[maybe_unused]] const fs::path& env = Env();
    CCrawlBuilder builder(g_theWeb);
    testhost::SetCrawlerState(kCrawlerScanning);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CSite* site = builder.AddSite("http://h.test/");
    CPage* start = builder.AddStartPage(site);
    for (int i = 1; i < kPageCount; ++i) {
        builder.AddPageOnSite(site, start, PageUrl(i).c_str())->GetOwnLink()->m_locality = kLocalityOnSite;
    }
    for (auto _ : state) {
        state.PauseTiming();
        site->ResetVisitState();
        state.ResumeTiming();
        long visits = 0;
        for (;;) {
            CThreadLock guard(g_theWeb.GetMutex());
            CPage* visit = g_theWeb.GetNextPageToVisit();
            CPage* fetch = g_theWeb.DownloadNextPage(nullptr);
            benchmark::DoNotOptimize(fetch);
            if (!visit) break;
            ++visits;
        }
        if (visits != kPageCount) state.SkipWithError("not every page was visited");
    }
    state.SetItemsProcessed(state.iterations() * kPageCount);
    testhost::SetCrawlerState(kCrawlerUnset);
}
BENCHMARK(BM_VisitSelection)->Unit(benchmark::kMillisecond);

}  // namespace
