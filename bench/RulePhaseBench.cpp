// Rule phases over a 30 KB page DOM (most rules spared by the name filter)
// and the links in and out written for a page with 200 of each.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"

namespace {

// The size is tested before each item, so the page ends slightly above 30 KB, with a few hundred
// items priced at their number plus .50.
std::string MakeXmlPage() {
    std::string page = "<?xml version=\"1.0\"?>\n<catalogue>\n";
    for (int i = 0; page.size() < 30 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += " <item id=\"i" + n + "\"><name>Part " + n + "</name><price>" + n + ".50</price></item>\n";
    }
    return page + "</catalogue>\n";
}

void BM_RulePhases(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-rule-bench");
    // The temporary stream closes at the end of the statement, so the page is fully on disk before
    // LoadDom.
    std::ofstream(folder.File("page.xml"), std::ios::binary) << MakeXmlPage();
    CCrawlBuilder builder(g_theWeb);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    g_theWeb.SetDepthLimit(100);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(folder.File("page.xml")));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("application/xml");
        page->SetFlags(CPage::kFlagVisible, true);
    }
    std::vector<CRule*> rules;
    for (int i = 0; i < 300; ++i) {
        // The three kinds take turns, 100 rules each. The 50 evaluated rules below are therefore
        // mixed as well: 17, 17 and 16.
        auto* rule = new CRule(i % 3 == 0 ? kRuleQuery : (i % 3 == 1 ? kRuleLinkCheck : kRuleDerived));
        rule->m_ruleId = "BenchRule" + std::to_string(i);
        auto* reference = new CRuleCategoryRef();
        reference->m_classId = kRuleTestClassId;
        reference->m_categoryId = "Bench";
        rule->AddCategoryRef(reference);
        const bool evaluated = i < 50;
        // No price comes near 100000, so an evaluated rule searches the items and matches none of
        // them.
        rule->m_predicate = evaluated ? L"//item[price > 100000]" : L"//video[@n" + std::to_wstring(i) + L"]";
        // The first 50 rules name an element the page has. The other 250 name video, which it
        // lacks, so the filter can spare them their predicate.
        rule->SetFilterCodes(evaluated ? L"item" : (L"video n" + std::to_wstring(i)).c_str());
        rules.push_back(g_theRuleSet.AddRule(rule));
    }
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    std::int64_t evaluations = 0;
    for (auto _ : state) {
        // Subtracting the totals before the phases and adding them afterwards leaves just this
        // round's share. If evaluations less skips stand at 20 before and 70 after, the round adds
        // 50. Both loops are inside the timed part.
        for (CRule* rule : rules) evaluations -= rule->m_evaluations - rule->m_filterSkips;
        validator.RunRulePhase(0, 0, 1);
        validator.RunRulePhase(3, 0, 1);
        validator.RunRulePhase(2, 0, 1);
        for (CRule* rule : rules) evaluations += rule->m_evaluations - rule->m_filterSkips;
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["evaluated rules/s"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
    // The rule set is global and the library may call this function several times, so the rules
    // are taken out by id and other rules stay. The pointers must not be used after this.
    for (CRule* rule : rules) g_theRuleSet.m_rules.erase(rule->m_ruleId);
}

void BM_AnnotatePageAndLinks(benchmark::State& state) {
    CCrawlBuilder builder(g_theWeb);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CPage* start = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    CPage* page = builder.AddPage(start, "http://bench.test/page.html");
    for (int i = 0; i < 200; ++i) {
        CPage* other = builder.AddPage(start, ("http://bench.test/in" + std::to_string(i) + ".html").c_str());
        builder.AddLink(other, page);
        builder.AddPage(page, ("http://bench.test/out" + std::to_string(i) + ".html#a").c_str());
    }
    for (auto _ : state) {
        // AnnotateLinks works on the validator's document, so each round starts with a new one;
        // otherwise annotations could pile up. Loading is thus part of the measured time.
        CValidator validator;
        validator.LoadDom(page, kLoadDomFactsOnly);
        validator.AnnotateLinks();
        benchmark::DoNotOptimize(validator.GetDocument().GetDoc());
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RulePhases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotatePageAndLinks)->Unit(benchmark::kMillisecond);
