// Filing 10,000 found links spread over 50 hosts against 20 blocking
// patterns: site lookup, pattern matching, the link hash and new pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Prefs/Prefs.h"

namespace {

constexpr int kLinks = 10000;
constexpr int kSites = 50;
constexpr int kPatterns = 20;

void BM_AddLinkOut(benchmark::State& state) {
    // The preferences are global, so the old values are kept and put back at the end for whatever
    // runs next in this process.
    CPrefs& prefs = CPrefs::Global();
    const std::int64_t savedPages = prefs.m_maxPageCount.m_value;
    const std::int64_t savedExternal = prefs.m_maxExternalPageCount.m_value;
    const std::int64_t savedRobots = prefs.m_useREP.m_value;
    // Both limits are at least the number of links, so the links alone cannot exceed them.
    prefs.m_maxPageCount.m_value = 2 * kLinks;
    prefs.m_maxExternalPageCount.m_value = kLinks;
    prefs.m_useREP.m_value = 0;

    std::vector<std::string> urls;
    urls.reserve(kLinks);
    for (int i = 0; i < kLinks; ++i) {
        // Every tenth address lies under a blocked folder; every fifth repeats
        // an earlier one.
        const int n = i % 5 == 4 ? i - 3 : i;
        // For i = 9, n is 6, which repeats address 6. Blocked addresses have n divisible by 10, so
        // n % 20 gives only the folders blocked0 and blocked10; the other patterns are tried
        // without matching.
        std::string folder = n % 10 == 0 ? "/blocked" + std::to_string(n % kPatterns) + "/" : "/docs/";
        urls.push_back("http://host" + std::to_string(n % kSites) + ".test" + folder + "p" + std::to_string(n) +
                       ".html");
    }

    long pages = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration starts from an emptied web; otherwise later rounds would find the pages
        // of the first one already there.
        g_theWeb.Clear();
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        for (int i = 0; i < kPatterns; ++i) {
            const std::string text = "*/blocked" + std::to_string(i) + "/*";
            g_theWeb.AddBlockedLink(new CLink(nullptr, text.c_str(), kLinkPattern));
        }
        CPage* start = g_theWeb.AddPage(new CLink(nullptr, "http://host0.test/", kLinkHyperlink));
        std::vector<CLink*> links;
        links.reserve(kLinks);
        // The link objects are made while the clock is stopped, so the timing covers filing them
        // and not constructing them.
        for (const std::string& url : urls) links.push_back(new CLink(start, url.c_str(), kLinkHyperlink));
        state.ResumeTiming();

        for (CLink* link : links) benchmark::DoNotOptimize(start->AddLinkOut(link, 0));
        pages = g_theWeb.GetPageCount(-1);
    }
    state.counters["pages"] = static_cast<double>(pages);
    // Counts links, repeated and blocked ones included, so the rate is per link offered and not
    // per page made.
    state.SetItemsProcessed(state.iterations() * kLinks);

    g_theWeb.Clear();
    prefs.m_maxPageCount.m_value = savedPages;
    prefs.m_maxExternalPageCount.m_value = savedExternal;
    prefs.m_useREP.m_value = savedRobots;
}
BENCHMARK(BM_AddLinkOut)->Unit(benchmark::kMillisecond);

}  // namespace
