// What the rule set takes from the crawl: the preferences of the site being
// checked, the web's scan scope and a walk over its pages. The crawl installs
// its own answers; tests install fakes.
#pragma once

#include <functional>

#include "Foundation/EngineTypes.h"

class CBenchmark;
class CPrefs;

// One page as the benchmark pass sees it.
class CRuleSetPage {
public:
    virtual ~CRuleSetPage() = default;
    // Whether the page counts into the site's statistics.
    virtual bool IsStatsPage() const = 0;
    // The page's benchmark tally, never created here; null when it has none.
    virtual const CBenchmark* GetBenchmarkTally() const = 0;
    // When the page's cached link element was cached (an engine timestamp of
    // a whole second), 0 when nothing is cached.
    virtual EngineTimestamp GetLinkElementTime() const = 0;
    // Empties the cached link element and sets its time to 0.
    virtual void ClearLinkElement() = 0;
};

class CRuleSetWeb {
public:
    virtual ~CRuleSetWeb() = default;
    // The preferences of the site being checked, or null when there is none.
    virtual CPrefs* GetSitePrefs() = 0;
    // The preferences the web uses now: the site's, else the global ones.
    virtual CPrefs& GetPrefs() = 0;
    // The web's current scan scope.
    virtual int GetScanScope() = 0;
    // Every page of every site in site and page order, then each site's extra page.
    virtual void ForEachPage(const std::function<void(CRuleSetPage& page)>& visit) = 0;
};

// The global preferences: the newest living global-role object, else the
// process-wide one.
CPrefs& GetRuleGlobalPrefs();

// The installed web, or g_theWeb (its site preferences, traverse scope and
// pages; CValidator::IsStatsPage decides which pages count).
CRuleSetWeb& GetRuleSetWeb();
// Installs a web (not owned); null restores the default.
void SetRuleSetWeb(CRuleSetWeb* web);
