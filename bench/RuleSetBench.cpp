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

namespace fs = std::filesystem;

namespace {

// Preferences must not touch the user's folders.
struct CPrivateEnv {
    fs::path m_root;

    CPrivateEnv() {
        std::string pattern = (fs::temp_directory_path() / "ruleset-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        m_root = pattern;
        for (const char* sub : {"home", "data", "config", "cache", "tmp", "res"}) fs::create_directories(m_root / sub);
        setenv("HOME", (m_root / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
        setenv("TMPDIR", (m_root / "tmp").c_str(), 1);
        setenv("ZENTROPE_RESOURCES", (m_root / "res").c_str(), 1);
    }
    ~CPrivateEnv() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
};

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
    static CPrivateEnv env;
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
