// A crawl of the page limit's size (16,072 pages): handing out every page to
// the crawl thread and to the download workers, saving and opening the
// results with ten links per page, and the title index. And opening a
// damaged document whose records the web does not own, by their number
// (20,000 against 40,000 links shows the growth).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CrawlBuilder.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/ObjStream.h"
#include "Prefs/Prefs.h"
#include "ArchiveTestSupport.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPageCount = 16072;
constexpr int kLinksPerPage = 10;
using testsupport::kCreator;
using testsupport::kFileType;

// The preferences make folders under HOME and TMPDIR: keep them private, one
// folder for the whole run.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("web-bench", {}, testsupport::Resources::Shipped);
}

std::string PageUrl(int i) { return "http://h.test/d" + std::to_string(i % 97) + "/p" + std::to_string(i) + ".html"; }

// One site of kPageCount pages; with links, each page links to the next ten.
struct CWebFixture {
    const fs::path& m_env = Env();
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    std::vector<CPage*> m_pages;

    explicit CWebFixture(bool withLinks) {
        testhost::SetCrawlerState(2);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        m_site = m_builder.AddSite("http://h.test/");
        CPage* start = m_builder.AddStartPage(m_site);
        m_pages.push_back(start);
        for (int i = 1; i < kPageCount; ++i) {
            CPage* page = m_builder.AddPageOnSite(m_site, start, PageUrl(i).c_str());
            page->GetOwnLink()->m_locality = kLocalityOnSite;
            m_pages.push_back(page);
        }
        if (!withLinks) return;
        for (int i = 0; i < kPageCount; ++i) {
            // The start page already links to every page once.
            if (i == 0) continue;
            for (int k = 1; k <= kLinksPerPage; ++k) m_builder.AddLink(m_pages[i], m_pages[(i + k) % kPageCount]);
        }
        g_theWeb.SetSitePrefs(new CPrefs("http://h.test/", false));
    }
};

void BM_DrainWithGetNextPage(benchmark::State& state) {
    CWebFixture fixture(false);
    for (auto _ : state) {
        state.PauseTiming();
        fixture.m_site->ResetVisitState();
        state.ResumeTiming();
        long handed = 0;
        while (fixture.m_site->GetNextPage()) ++handed;
        if (handed != kPageCount) state.SkipWithError("not every page was handed out");
    }
    state.SetItemsProcessed(state.iterations() * kPageCount);
}
BENCHMARK(BM_DrainWithGetNextPage)->Unit(benchmark::kMillisecond);

void BM_DrainWithGetNextPageToDownload(benchmark::State& state) {
    CWebFixture fixture(false);
    // The start address is left to the crawl thread.
    fixture.m_pages.front()->GetOwnLink()->m_locality = kLocalityOnSite;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.m_site->ResetVisitState();
        state.ResumeTiming();
        long handed = 0;
        while (fixture.m_site->GetNextPageToDownload()) ++handed;
        if (handed != kPageCount) state.SkipWithError("not every page was handed out");
    }
    state.SetItemsProcessed(state.iterations() * kPageCount);
}
BENCHMARK(BM_DrainWithGetNextPageToDownload)->Unit(benchmark::kMillisecond);

struct CArchiveFixture {
    CWebFixture m_web{true};
    fs::path m_file = m_web.m_env / "web.qzrk";

    void Save() {
        CObjOStream stream(kFileType, kCreator);
        stream.Open(m_file.wstring().c_str(), g_theWeb.CountObjects(), nullptr);
        stream.WriteObject(&g_theWeb);
        stream.Close();
    }
    void Load() {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(m_file.wstring().c_str(), nullptr);
        stream.ReadObject(&g_theWeb);
        stream.Close();
    }
};

CArchiveFixture& Archive() {
    static CArchiveFixture fixture;
    return fixture;
}

void BM_WriteWeb(benchmark::State& state) {
    CArchiveFixture& fixture = Archive();
    for (auto _ : state) fixture.Save();
    state.counters["bytes"] = static_cast<double>(fs::file_size(fixture.m_file));
}
BENCHMARK(BM_WriteWeb)->Unit(benchmark::kMillisecond);

void BM_ReadWeb(benchmark::State& state) {
    CArchiveFixture& fixture = Archive();
    fixture.Save();
    for (auto _ : state) fixture.Load();
    if (g_theWeb.GetPageCount(-1) != kPageCount) state.SkipWithError("the web read back is not whole");
}
BENCHMARK(BM_ReadWeb)->Unit(benchmark::kMillisecond);

void BM_AddAndRemovePageTitles(benchmark::State& state) {
    constexpr int kTitles = 10000;
    CWebFixture fixture(false);
    for (int i = 0; i < kTitles; ++i) {
        CPage* page = fixture.m_pages[static_cast<std::size_t>(i)];
        // Pairs of pages share a title; every page has content of its own.
        page->SetTitleText(("Title " + std::to_string(i / 2)).c_str());
        page->Headers().SetStatus(200, "OK");
        page->SetContentHash(static_cast<std::uint64_t>(i) + 1);
    }
    for (auto _ : state) {
        for (int i = 0; i < kTitles; ++i) fixture.m_site->AddPageTitle(fixture.m_pages[static_cast<std::size_t>(i)]);
        for (int i = 0; i < kTitles; ++i) fixture.m_site->RemovePageTitle(fixture.m_pages[static_cast<std::size_t>(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kTitles * 2);
}
BENCHMARK(BM_AddAndRemovePageTitles)->Unit(benchmark::kMillisecond);

// The document's start site is in no site list: the open keeps the site and
// its two pages for the web to free, and frees the links at once.
void BM_ReadWebWithUnownedRecords(benchmark::State& state) {
    const fs::path file = Env() / "unowned.qzrk";
    {
        CCrawlBuilder builder(g_theWeb);
        CLink startLink(nullptr, "http://h.test/", kLinkHyperlink);
        auto site = std::make_unique<CSite>(startLink);
        CPage* start = builder.AddPageOnSite(site.get(), nullptr, "http://h.test/");
        CPage* target = builder.AddPageOnSite(site.get(), start, "http://h.test/a.html");
        for (std::int64_t i = 0; i < state.range(0); ++i) builder.AddLink(start, target);
        g_theWeb.SetStartSite(site.get());
        if (testsupport::SaveDocument(file.wstring(), &g_theWeb) != 0) state.SkipWithError("the save failed");
        g_theWeb.SetStartSite(nullptr);
    }
    for (auto _ : state) {
        CObjIStream stream(kFileType, kCreator);
        stream.Open(file.wstring().c_str(), nullptr);
        stream.ReadObject(&g_theWeb);
        stream.Close();
        state.PauseTiming();
        if (!g_theWeb.GetSites().empty()) state.SkipWithError("the web owns a site");
        {
            CThreadLock guard(g_theWeb.GetMutex());
            g_theWeb.Clear();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadWebWithUnownedRecords)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
