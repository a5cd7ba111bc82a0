/*
 * Adapts the crawl to the interfaces the rule set works with. GetRuleSetWeb answers the installed
 * web or, while none is installed, a default that forwards to g_theWeb and wraps each page in a
 * thin view. Preferences fall back from the site's to the global ones.
 */
#include "Prefs/RuleSetSeams.h"

#include <atomic>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Prefs/Prefs.h"

namespace {

class CWebPage : public CRuleSetPage {
public:
    explicit CWebPage(CPage* page) : m_page(page) {}
    bool IsStatsPage() const override { return CValidator::IsStatsPage(m_page); }
    const CBenchmark* GetBenchmarkTally() const override { return m_page->GetBenchmark(false); }
    EngineTimestamp GetLinkElementTime() const override { return m_page->GetLinkElementTime(); }
    void ClearLinkElement() override { m_page->SetLinkElement(UtfString(), 0); }

private:
    CPage* m_page;
};

// The crawl's own web.
class CDefaultRuleSetWeb : public CRuleSetWeb {
public:
    CPrefs* GetSitePrefs() override { return g_theWeb.GetSitePrefs(); }
    CPrefs& GetPrefs() override {
        CPrefs* site = GetSitePrefs();
        return site ? *site : GetRuleGlobalPrefs();
    }
    int GetScanScope() override { return g_theWeb.GetTraverseScope(); }
    void ForEachPage(const std::function<void(CRuleSetPage&)>& visit) override {
        g_theWeb.ForEachPage([&](CPage* page) {
            if (!page) return;
            // The view lives on the stack for one visit only, so a visitor must not keep its
            // address.
            CWebPage view(page);
            visit(view);
        });
    }
};

std::atomic<CRuleSetWeb*> g_installedWeb{nullptr};

}  // namespace

CPrefs& GetRuleGlobalPrefs() {
    CPrefs* global = CPrefs::GetGlobal();
    return global ? *global : CPrefs::Global();
}

CRuleSetWeb& GetRuleSetWeb() {
    static CDefaultRuleSetWeb s_default;
    // Acquire pairs with the release store in SetRuleSetWeb, so a web built before its
    // installation is seen complete by other threads.
    CRuleSetWeb* web = g_installedWeb.load(std::memory_order_acquire);
    return web ? *web : s_default;
}

void SetRuleSetWeb(CRuleSetWeb* web) { g_installedWeb.store(web, std::memory_order_release); }
