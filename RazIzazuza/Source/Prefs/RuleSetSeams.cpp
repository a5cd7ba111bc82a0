#include "Prefs/RuleSetSeams.h"

#include <atomic>

#include "Crawl/Web.h"
#include "Prefs/Prefs.h"

namespace {

// The web as far as it is built: no site preferences and no pages yet, the
// scope of the traverse.
class CDefaultRuleSetWeb : public CRuleSetWeb {
public:
    CPrefs* GetSitePrefs() override { return nullptr; }
    CPrefs& GetPrefs() override {
        CPrefs* site = GetSitePrefs();
        return site ? *site : GetRuleGlobalPrefs();
    }
    int GetScanScope() override { return g_theWeb.GetTraverseScope(); }
    void ForEachPage(const std::function<void(CRuleSetPage&)>&) override {}
};

std::atomic<CRuleSetWeb*> g_installedWeb{nullptr};

}  // namespace

CPrefs& GetRuleGlobalPrefs() {
    CPrefs* global = CPrefs::GetGlobal();
    return global ? *global : CPrefs::Global();
}

CRuleSetWeb& GetRuleSetWeb() {
    static CDefaultRuleSetWeb s_default;
    CRuleSetWeb* web = g_installedWeb.load(std::memory_order_acquire);
    return web ? *web : s_default;
}

void SetRuleSetWeb(CRuleSetWeb* web) { g_installedWeb.store(web, std::memory_order_release); }
