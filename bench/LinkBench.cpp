// Every address found on a page is classified, looked up in the link hash and
// tested against the pattern lists.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// The global preferences make folders under HOME and TMPDIR: keep them private.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("link-bench", {}, testsupport::Resources::Shipped);
}

struct CSiteFixture {
    // Members are initialised in order of declaration and before the constructor's body, so the
    // private environment is in place when CPrefs::Global() is first called there. Keep this
    // member and its initialiser.
    const fs::path& m_env = Env();
    // The page is built from a pointer to the site. Declared after it, the page is destroyed
    // first.
    std::unique_ptr<CSite> m_site;
    std::unique_ptr<CPage> m_page;
    CSiteFixture() {
        CPrefs& prefs = CPrefs::Global();
        prefs.m_ignoredParams.Clear();
        for (const char* name : {"sid", "utm_source", "ref"}) prefs.m_ignoredParams.Add(name);
        CLink start(nullptr, "http://h.test/", kLinkHyperlink);
        m_site = std::make_unique<CSite>(start);
        // The web gets a plain pointer while the fixture keeps ownership. The fixture is a static
        // object, so the site outlives every benchmark run.
        g_theWeb.SetStartSite(m_site.get());
        CLink pageLink(nullptr, "http://h.test/docs/guide/page.html", kLinkHyperlink);
        m_page = std::make_unique<CPage>(m_site.get(), pageLink);
    }
};

CSiteFixture& Fixture() {
    // Built on the first call rather than at program start, then shared by the benchmarks that ask
    // for it.
    static CSiteFixture fixture;
    return fixture;
}

void BM_InitLinkRelativeWithQuery(benchmark::State& state) {
    CPage* page = Fixture().m_page.get();
    for (auto _ : state) {
        // Relative to /docs/guide/page.html the path resolves to /docs/api/item.php. The query
        // holds sid, one of the ignored parameters the fixture sets, between two that are not on
        // that list.
        CLink link(page, "../api/item.php?z=1&sid=9&b=2", kLinkHyperlink);
        benchmark::DoNotOptimize(link.GetUrl().GetPointer());
    }
}
BENCHMARK(BM_InitLinkRelativeWithQuery);

void BM_LinkHashFind(benchmark::State& state) {
    // Called for its effect: preferences and start site must be set before the links are made.
    Fixture();
    g_theWeb.ClearLinkIndex();
    std::vector<std::unique_ptr<CLink>> links;
    links.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const std::string url = "http://h.test/section" + std::to_string(i % 97) + "/page" + std::to_string(i) + ".html";
        links.push_back(std::make_unique<CLink>(nullptr, url.c_str(), kLinkHyperlink));
        g_theWeb.RegisterLink(links.back().get());
    }
    std::vector<std::unique_ptr<CLink>> askers;
    // Each asker has a registered counterpart, since the largest number is 999 * 37 = 36,963,
    // below 100,000. For i = 3 the number is 111 and 111 % 97 = 14, so it asks for
    // section14/page111.html. The host is in capitals here and in small letters in the index, so
    // the two spellings differ.
    for (int i = 0; i < 1000; ++i) {
        const std::string url = "http://H.TEST/section" + std::to_string((i * 37) % 97) + "/page" +
                                std::to_string(i * 37) + ".html";
        askers.push_back(std::make_unique<CLink>(nullptr, url.c_str(), kLinkHyperlink));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_theWeb.FindKnownLink(askers[next].get()));
        // Goes round the 1,000 askers, so that successive lookups are for different addresses.
        next = (next + 1) % askers.size();
    }
    // The index was given plain pointers to links that this function owns, so it is emptied before
    // they are freed.
    g_theWeb.ClearLinkIndex();
}
BENCHMARK(BM_LinkHashFind);

void BM_LinkHashRegister(benchmark::State& state) {
    Fixture();
    g_theWeb.ClearLinkIndex();
    std::vector<std::unique_ptr<CLink>> links;
    links.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const std::string url = "http://h.test/p" + std::to_string(i);
        links.push_back(std::make_unique<CLink>(nullptr, url.c_str(), kLinkHyperlink));
        g_theWeb.RegisterLink(links.back().get());
    }
    CLink link(nullptr, "http://h.test/new page", kLinkHyperlink);
    // The alias is a second address, spelled differently from the link's own, so the link is
    // registered with both set.
    link.m_alias.Assign("http://h.test/new%20page/");
    // Each registration is undone in the same pass. The index so stays at its 100,000 links
    // however many passes are run.
    for (auto _ : state) {
        g_theWeb.RegisterLink(&link);
        g_theWeb.UnregisterLink(&link);
    }
    g_theWeb.ClearLinkIndex();
}
BENCHMARK(BM_LinkHashRegister);

void BM_MatchesFiftyPatterns(benchmark::State& state) {
    std::vector<std::unique_ptr<CLink>> patterns;
    for (int i = 0; i < 50; ++i) {
        std::string text;
        // Ten patterns of each of five forms: open end, open start, both ends open, a wildcard in
        // the middle, and no wildcard. The subject contains none of their fixed words (private,
        // .ext, cgi-bin, draft, exact), so the loop measures the cost of patterns that do not fit.
        switch (i % 5) {
        case 0: text = "http://h.test/private" + std::to_string(i) + "*"; break;
        case 1: text = "*.ext" + std::to_string(i); break;
        case 2: text = "*/cgi-bin" + std::to_string(i) + "/*"; break;
        case 3: text = "http://h.test/*/draft" + std::to_string(i) + "*.html"; break;
        default: text = "http://h.test/exact" + std::to_string(i); break;
        }
        patterns.push_back(std::make_unique<CLink>(nullptr, text.c_str(), kLinkPattern));
    }
    CLink subject(nullptr, "http://h.test/docs/guide/chapter/section/page.html?x=1", kLinkHyperlink);
    for (auto _ : state) {
        int matches = 0;
        for (const auto& pattern : patterns) matches += subject.MatchesPattern(*pattern) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_MatchesFiftyPatterns);

}  // namespace
