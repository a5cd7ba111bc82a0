// robots.txt matching: a large rule set against many URLs, and a wildcard
// pattern built to make naive backtracking explode.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Site.h"
#include "Fetch/RobotsMatcher.h"
#include "Fetch/RobotsTxt.h"

namespace {

constexpr const char* kRoot = "http://bench.test";

// 500 rules of the kinds real files hold: plain prefixes, wildcard suffixes,
// anchored extensions and allow exceptions.
CRobotsMatcher MakeMatcher() {
    CRobotsMatcher matcher;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0: matcher.AddRule(kRoot, "/section" + n + "/", false); break;
        case 1: matcher.AddRule(kRoot, "/section" + n + "/public/", true); break;
        case 2: matcher.AddRule(kRoot, "/*/tmp" + n + "*.html", false); break;
        case 3: matcher.AddRule(kRoot, "/*.ext" + n + "$", false); break;
        default: matcher.AddRule(kRoot, "/search?q=" + n + "&*page=", false); break;
        }
    }
    return matcher;
}

std::vector<std::string> MakeUrls() {
    std::vector<std::string> urls;
    urls.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i % 600);
        switch (i % 4) {
        case 0: urls.push_back(std::string(kRoot) + "/section" + n + "/public/page" + std::to_string(i) + ".html"); break;
        case 1: urls.push_back(std::string(kRoot) + "/a/b/tmp" + n + "/index.html?x=" + std::to_string(i)); break;
        case 2: urls.push_back(std::string(kRoot) + "/files/doc" + std::to_string(i) + ".ext" + n); break;
        default: urls.push_back(std::string(kRoot) + "/search?q=" + n + "&sort=1&page=" + std::to_string(i)); break;
        }
    }
    return urls;
}

void BM_RobotsMatch500RulesBy10000Urls(benchmark::State& state) {
    const CRobotsMatcher matcher = MakeMatcher();
    const std::vector<std::string> urls = MakeUrls();
    for (auto _ : state) {
        int blocked = 0;
        for (const std::string& url : urls) blocked += matcher.IsBlocked(url.c_str()) ? 1 : 0;
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(urls.size()));
}
BENCHMARK(BM_RobotsMatch500RulesBy10000Urls)->Unit(benchmark::kMillisecond);

// The same 500 rules as a site stores them (pattern links out of a parsed
// file), asked through the site as admission asks for every link.
void BM_SiteRobotsVerdict500PatternLinksBy10000Urls(benchmark::State& state) {
    std::string file = "User-agent: *\n";
    const CRobotsMatcher source = MakeMatcher();
    for (const RobotsRule& rule : source.GetRules())
        file += std::string(rule.m_allow ? "Allow: " : "Disallow: ") + rule.m_written + "\n";
    CRobotsTxt robots(kRoot, std::string(kRoot) + "/");
    robots.ParseBytes(file);
    CSite site(CLink(nullptr, (std::string(kRoot) + "/").c_str(), kLinkHyperlink));
    for (auto& link : robots.TakePatternLinks()) site.AddBlockedLink(link.release());
    std::vector<std::unique_ptr<CLink>> links;
    for (const std::string& url : MakeUrls()) links.push_back(std::make_unique<CLink>(nullptr, url.c_str(), kLinkHyperlink));
    for (auto _ : state) {
        int blocked = 0;
        for (const auto& link : links) blocked += site.IsBlockedByRobots(link.get()) ? 1 : 0;
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(links.size()));
}
BENCHMARK(BM_SiteRobotsVerdict500PatternLinksBy10000Urls)->Unit(benchmark::kMillisecond);

// "/*a*a*a*a*a*a*b" against a path of 'a's that never ends in 'b': the time
// must grow linearly with the path, not exponentially with the stars.
void BM_RobotsPathologicalWildcards(benchmark::State& state) {
    const std::string rule = NormalizeRobotsRule("/*a*a*a*a*a*a*b");
    const std::string path = NormalizeRobotsPath("/" + std::string(static_cast<std::size_t>(state.range(0)), 'a'));
    for (auto _ : state) benchmark::DoNotOptimize(RobotsRuleMatches(rule, path));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(path.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RobotsPathologicalWildcards)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Complexity();

}  // namespace
