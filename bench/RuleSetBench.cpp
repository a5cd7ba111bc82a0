// CRule::GetState is asked once per page for every rule: both ignored-rule
// lists are walked on each call. The bundled rule set over a typical page:
// parse-link rules and the three rule phases, the slowest rules one by one,
// and the duplicate-id rule on a page of 5,000 ids.
#include <benchmark/benchmark.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"

#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Preferences must not touch the user's folders.
void UsePrivateEnvironment() {
    testsupport::UsePrivateEnvironment("ruleset-bench");
}

class CSiteWeb : public CRuleSetWeb {
public:
    explicit CSiteWeb(CPrefs* site) : m_site(site) {}
    CPrefs* GetSitePrefs() override { return m_site; }
    CPrefs& GetPrefs() override { return *m_site; }
    int GetScanScope() override { return 0; }
    void ForEachPage(const std::function<void(CRuleSetPage&)>&) override {}

private:
    CPrefs* m_site;
};

std::string RuleId(int n) { return "ErrBenchRule" + std::to_string(n); }

void BM_RuleGetState(benchmark::State& state) {
    UsePrivateEnvironment();
    CPrefs global("", false, kPrefsGlobalRole);
    CPrefs site("http://site.test/", false);
    CSiteWeb web(&site);
    SetRuleSetWeb(&web);

    const int ruleCount = static_cast<int>(state.range(0));
    CRuleCategory category;
    category.m_categoryId = "AccWcag2";
    g_theRuleSet.FindOrAddClass("ACC", 0)->AddCategory(category);
    std::vector<CRule*> rules;
    for (int i = 0; i < ruleCount; ++i) {
        auto* rule = new CRule();
        rule->m_ruleId = RuleId(i);
        auto* reference = new CRuleCategoryRef();
        reference->m_classId = "ACC";
        reference->m_categoryId = "AccWcag2";
        reference->m_priority = static_cast<std::int16_t>(1 + i % 5);
        rule->AddCategoryRef(reference);
        rules.push_back(g_theRuleSet.AddRule(rule));
    }
    // Spread over the set, so the walks stop at every depth of the lists.
    for (int i = 0; i < 100; ++i) global.m_ignoredRules.Add(RuleId(i * ruleCount / 100).c_str());
    for (int i = 0; i < 20; ++i) site.m_ignoredRules.Add(RuleId(i * ruleCount / 20 + 1).c_str());

    for (auto _ : state) {
        int enabled = 0;
        for (const CRule* rule : rules) enabled += rule->GetState() == kRuleStateEnabled ? 1 : 0;
        benchmark::DoNotOptimize(enabled);
    }
    state.SetItemsProcessed(state.iterations() * ruleCount);

    SetRuleSetWeb(nullptr);
    g_theRuleSet.Clear();
}

BENCHMARK(BM_RuleGetState)->Arg(2000)->Unit(benchmark::kMicrosecond);

// A page of the bench site whose local copy is the file, checked as XML.
CPage* BenchPage(CCrawlBuilder& builder, const std::string& file) {
    g_theWeb.SetCrawlKind(kCrawlNormal);
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    g_theWeb.SetDepthLimit(100);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    CThreadLock guard(g_theWeb.GetMutex());
    page->SetLocalFileName(Utf8ToWide(file));
    page->Headers().SetStatus(200, "OK");
    page->Headers().SetMimeType("application/xml");
    page->SetFlags(CPage::kFlagVisible, true);
    return page;
}

void LoadBundledRules() {
    std::string version;
    if (!g_theRuleSet.OpenRuleFile(Utf8ToWide(ZEN_RULESET_OUTPUT).c_str(), version)) std::abort();
}

const std::string kTypicalPage = std::string(ZEN_SOURCE_DIR) + "/tests/fixtures/rules/pages/typical-30k.xhtml";

// Argument 0: the empty rule set (before); 1: the bundled one; 2: the bundled
// one without its parse-link pass (the phases alone).
void BM_BundledRulesOnPage(benchmark::State& state) {
    UsePrivateEnvironment();
    if (state.range(0) != 0) LoadBundledRules();
    const bool parseLinks = state.range(0) != 2;
    for (auto _ : state) {
        // Each round on a fresh web and DOM, so links and issues do not pile up.
        state.PauseTiming();
        CCrawlBuilder builder(g_theWeb);
        CPage* page = BenchPage(builder, kTypicalPage);
        auto validator = std::make_unique<CValidator>();
        validator->LoadDom(page, kLoadDomSource);
        state.ResumeTiming();
        if (parseLinks)
            for (const auto& rule : g_theRuleSet.m_parseLinkRules) validator->ApplyParseLinkRule(rule.get());
        validator->RunRulePhase(0, 0, 1);
        validator->RunRulePhase(3, 0, 1);
        validator->RunRulePhase(2, 0, 1);
        state.PauseTiming();
        validator.reset();
        builder.Clear();
        state.ResumeTiming();
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rules"] = static_cast<double>(g_theRuleSet.m_rules.size());
    g_theRuleSet.Clear();
}

BENCHMARK(BM_BundledRulesOnPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Microseconds one evaluation of the XPath takes on the document.
double TimeXPath(xmlDocPtr doc, const std::string& xpath, int rounds) {
    xmlXPathCompExprPtr compiled = xmlXPathCompile(reinterpret_cast<const xmlChar*>(xpath.c_str()));
    if (!compiled) return -1;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        context->node = reinterpret_cast<xmlNodePtr>(doc);
        xmlXPathFreeObject(xmlXPathCompiledEval(compiled, context));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    xmlXPathFreeContext(context);
    xmlXPathFreeCompExpr(compiled);
    return std::chrono::duration<double, std::micro>(elapsed).count() / rounds;
}

// Each XPath and parse-link rule of the bundled set on the typical page's
// DOM, unfiltered;
// the five slowest and the sum as counters (microseconds per evaluation).
void BM_BundledSlowestRules(benchmark::State& state) {
    UsePrivateEnvironment();
    LoadBundledRules();
    CCrawlBuilder builder(g_theWeb);
    CPage* page = BenchPage(builder, kTypicalPage);
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    xmlDocPtr doc = validator.GetDocument().GetDoc();
    std::vector<std::pair<double, std::string>> times;
    for (auto _ : state) {
        times.clear();
        for (const auto& [id, rule] : g_theRuleSet.m_rules) {
            if (rule->m_kind == kRuleParser) continue;
            times.emplace_back(TimeXPath(doc, WideToUtf8String(rule->FormatPredicate(1)), 20), id);
        }
        for (const auto& link : g_theRuleSet.m_parseLinkRules)
            times.emplace_back(TimeXPath(doc, link->m_nodePath, 20), link->m_ruleId);
    }
    std::sort(times.rbegin(), times.rend());
    double sum = 0;
    for (const auto& entry : times) sum += entry.first;
    state.counters["all_us"] = sum;
    for (std::size_t i = 0; i < times.size() && i < 5; ++i) state.counters[times[i].second + "_us"] = times[i].first;
    builder.Clear();
    g_theRuleSet.Clear();
}

BENCHMARK(BM_BundledSlowestRules)->Iterations(1)->Unit(benchmark::kMillisecond);

// The duplicate-id rule on a page of 5,000 distinct ids, its worst case.
void BM_AccDuplicateIdOn5000Ids(benchmark::State& state) {
    UsePrivateEnvironment();
    LoadBundledRules();
    testsupport::CTempFolder folder("zen-ruleset-bench");
    std::string page = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
                       "<title>Ids</title></head><body>\n";
    for (int i = 0; i < 5000; ++i) page += "<p id=\"p" + std::to_string(i) + "\">Paragraph</p>\n";
    std::ofstream(folder.File("ids.xhtml"), std::ios::binary) << page + "</body></html>\n";
    CCrawlBuilder builder(g_theWeb);
    CPage* bench = BenchPage(builder, folder.File("ids.xhtml"));
    CValidator validator;
    validator.LoadDom(bench, kLoadDomSource);
    const std::string predicate = WideToUtf8String(g_theRuleSet.FindRule("AccDuplicateId")->FormatPredicate(1));
    for (auto _ : state) benchmark::DoNotOptimize(TimeXPath(validator.GetDocument().GetDoc(), predicate, 1));
    builder.Clear();
    g_theRuleSet.Clear();
}

BENCHMARK(BM_AccDuplicateIdOn5000Ids)->Unit(benchmark::kMillisecond);

}  // namespace
