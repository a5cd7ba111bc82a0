/*
 * Holds two process-wide callbacks, one for a category's version bounds and one for reloading the
 * rule set, behind one mutex. Callers copy the function under the lock and run the copy after
 * releasing it, so a callback may call back into these functions without deadlock.
 */
#include "Prefs/RuleSetHooks.h"

#include <mutex>

namespace {

std::mutex g_hookLock;
RuleCategoryLookup g_lookup;
RuleSetReloader g_reloader;

}  // namespace

void SetRuleCategoryLookup(RuleCategoryLookup lookup) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_lookup = std::move(lookup);
}

void SetRuleSetReloader(RuleSetReloader reloader) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_reloader = std::move(reloader);
}

std::optional<RuleCategoryBounds> FindRuleCategoryBounds(const char* id) {
    RuleCategoryLookup lookup;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        lookup = g_lookup;
    }
    if (!lookup || !id) return std::nullopt;
    return lookup(id);
}

void ReloadRuleSet() {
    RuleSetReloader reloader;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        reloader = g_reloader;
    }
    if (reloader) reloader();
}
