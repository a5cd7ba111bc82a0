// Page selection over a crawl of the page limit's size (16,072 pages): per
// visit the crawl thread takes the next page from the front and a download
// worker the next one from the back, both under the web mutex; and the
// crawl thread's progress report after each visit; the second-visit pass.
// Each also on a site where every tenth page is blocked by robots.txt.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Argument 1: every tenth page is blocked by robots.txt (never taken).
CSite* BuildSite(CCrawlBuilder& builder, bool robotsBlocked, int& takeable) {
    testhost::SetCrawlerState(kCrawlerScanning);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CSite* site = builder.AddSite("http://h.test/");
    CPage* start = builder.AddStartPage(site);
    takeable = 1;
    for (int i = 1; i < kPageCount; ++i) {
        const bool blocked = robotsBlocked && i % 10 == 0;
        builder.AddPageOnSite(site, start, PageUrl(i).c_str())->GetOwnLink()->m_locality =
            blocked ? kLocalityRobotsBlocked : kLocalityOnSite;
        takeable += blocked ? 0 : 1;
    }
    return site;
}

// Drains the site once per iteration; drain answers the pages it visited.
template <class Drain>
void DrainSite(benchmark::State& state, Drain drain) {
    [[maybe_unused]] const fs::path& env = Env();
    CCrawlBuilder builder(g_theWeb);
    int takeable = 0;
    CSite* site = BuildSite(builder, state.range(0) != 0, takeable);
    for (auto _ : state) {
        state.PauseTiming();
        site->ResetVisitState();
        state.ResumeTiming();
        if (drain() != takeable) state.SkipWithError("not every page was visited");
    }
    state.SetItemsProcessed(state.iterations() * kPageCount);
    testhost::SetCrawlerState(kCrawlerUnset);
}

void BM_VisitSelection(benchmark::State& state) {
    DrainSite(state, [] {
        long visits = 0;
        for (;;) {
            CThreadLock guard(g_theWeb.GetMutex());
            CPage* visit = g_theWeb.GetNextPageToVisit();
            CPage* fetch = g_theWeb.DownloadNextPage(nullptr);
            benchmark::DoNotOptimize(fetch);
            if (!visit) return visits;
            ++visits;
        }
    });
}
BENCHMARK(BM_VisitSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The crawl thread's step per visited page: the next page and the progress.
void BM_UpdateProgress(benchmark::State& state) {
    DrainSite(state, [] {
        long visits = 0;
        while (CPage* visit = g_theWeb.GetNextPageToVisit()) g_theWeb.UpdateProgress(visit, ++visits);
        return visits;
    });
}
BENCHMARK(BM_UpdateProgress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The second-visit pass over a site where every tenth page waits for it.
void BM_RecollectSelection(benchmark::State& state) {
    [[maybe_unused]] const fs::path& env = Env();
    CCrawlBuilder builder(g_theWeb);
    int takeable = 0;
    CSite* site = BuildSite(builder, state.range(0) != 0, takeable);
    std::vector<CPage*> marked;
    for (CPage* page : site->GetPages()) {
        const CLink* own = page->GetOwnLink();
        if (page->GetPageId() % 10 == 3 && own && own->m_locality != kLocalityRobotsBlocked) marked.push_back(page);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (CPage* page : marked) page->SetFlags(CPage::kFlagRecollect, true);
        state.ResumeTiming();
        long taken = 0;
        while (site->GetNextPageToRecollect()) ++taken;
        if (taken != static_cast<long>(marked.size())) state.SkipWithError("not every marked page was taken");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(marked.size()));
    testhost::SetCrawlerState(kCrawlerUnset);
}
BENCHMARK(BM_RecollectSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
