// CRule::GetState is asked once per page for every rule: both ignored-rule
// lists are walked on each call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
