// End-of-crawl statistics over the cached style sheets: crowded index
// entries, slow selectors, XPath work, shared styles and unused rules.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssSelect/CssSelector.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Foundation/DebugLog.h"
#include "Linux/Thread.h"

// Reports to the log how the cached sheets behaved over a crawl. Both public reports fetch the
// cache's list through TakeCachedSheets, which holds the cache lock only for that step, and then
// walk their own list without it. ForEachStyleRule narrows each sheet to its style rules and hands
// them to the report's lambda. LogSelectorStats walks the sheets twice, because its limit for a
// slow selector depends on the total time of the first walk. The two counters here feed its
// closing line on shared styles.
std::uint32_t CCssEngine::s_stylesShared = 0;
std::uint32_t CCssEngine::s_stylesComputed = 0;

namespace {

using Sheet = CCssEngineTypes::CssStyleSheet;
using CachedSheets = std::vector<std::pair<std::string, Sheet>>;

// Index entries up to this size are normal for a framework sheet.
constexpr std::size_t kCrowdedEntry = 50;

// Returns the list by value, and the guard is released only once that list is built. The logging
// that follows therefore never runs under the cache lock.
CachedSheets TakeCachedSheets() {
    CThreadLock guard(g_cssStyleSheetCacheLock);
    return g_cssStyleSheetCache.Entries();
}

// Gives an empty string when the sheet has no page or the page has no link of its own, so callers
// can print the result without a test.
std::string SheetUrl(const Sheet& sheet) {
    const CLink* own = sheet.m_page ? sheet.m_page->GetOwnLink() : nullptr;
    return own ? own->GetUrlText() : "";
}

// The test for type 1 is what makes the downcast valid; null entries in the rule list are skipped.
// The visitor gets a reference into the sheet, so it must not keep it longer than the sheet lives.
template <class Visit>
void ForEachStyleRule(const Sheet& sheet, Visit&& visit) {
    for (const std::shared_ptr<CCssEngineTypes::CssRule>& rule : sheet.Read().m_rules)
        if (rule && rule->m_type == 1)
            visit(static_cast<const CCssEngineTypes::CssStyleRule&>(*rule));
}

// The strict comparison keeps the first of several equally large entries, and an empty index
// leaves the pointer null. An entry of exactly 50 rules is not logged, one of 51 is.
void LogLargestEntry(const char* indexName, const Sheet::SelectorIndex& index, const std::string& url) {
    const Sheet::SelectorIndex::value_type* largest = nullptr;
    for (const auto& entry : index)
        if (!largest || entry.second.size() > largest->second.size())
            largest = &entry;
    if (largest && largest->second.size() > kCrowdedEntry)
        g_theLog.Log(kLogDetail, "%hs largest map entry %hs = %ld rules in %hs\n", indexName,
                     std::string(largest->first.View()).c_str(), static_cast<long>(largest->second.size()),
                     url.c_str());
}

void LogIndexStatistics(const Sheet& sheet) {
    const std::string url = SheetUrl(sheet);
    const Sheet::Contents& contents = sheet.Read();
    LogLargestEntry("ids", contents.m_ids, url);
    LogLargestEntry("classes", contents.m_classes, url);
    LogLargestEntry("elements", contents.m_elements, url);
    // These rules have no key to group them by, so the whole list is measured against the limit
    // that the indexes apply to one entry.
    if (contents.m_others.size() > kCrowdedEntry)
        g_theLog.Log(kLogDetail, "other rules=%ld rules in %hs\n", static_cast<long>(contents.m_others.size()),
                     url.c_str());
}

}  // namespace

void CCssEngine::LogSelectorStats() {
    const CachedSheets sheets = TakeCachedSheets();
    // Gathers the match time of every selector; it must be complete before the second loop, which
    // measures each selector against it.
    CPerfTimer total;
    for (const auto& [key, sheet] : sheets) {
        LogIndexStatistics(sheet);
        ForEachStyleRule(sheet, [&total](const CssStyleRule& rule) {
            for (const std::unique_ptr<CssComplexSelector>& selector : rule.m_selectors)
                total.Add(selector->m_matchTimer);
        });
    }
    const std::int64_t totalMs = total.GetMillisecs();
    for (const auto& [key, sheet] : sheets) {
        ForEachStyleRule(sheet, [totalMs](const CssStyleRule& rule) {
            for (const std::unique_ptr<CssComplexSelector>& selector : rule.m_selectors) {
                const std::int64_t ms = selector->m_matchTimer.GetMillisecs();
                // Slow means more than one percent of the total, in whole milliseconds. With a
                // total of 250 the limit is 2, so a selector needs 3; below a total of 100 the
                // limit is 0 and one millisecond is enough.
                if (ms > totalMs / 100)
                    g_theLog.Log(kLogTimings, "CSS Selectors: slow %hs\t%ld msecs\t%zd matches\t%zd calls\t%zd xpaths\n",
                                 selector->ToText().c_str(), static_cast<long>(ms),
                                 static_cast<std::ptrdiff_t>(selector->m_matches),
                                 static_cast<std::ptrdiff_t>(selector->m_calls),
                                 static_cast<std::ptrdiff_t>(selector->m_xpathRuns));
                // Separate from the slow test: a selector that ran an XPath has its expression
                // logged however little time it took.
                if (selector->m_xpathRuns != 0)
                    g_theLog.Log(kLogTimings, "CSS Selectors: %d xpaths\t%ls\n", static_cast<int>(selector->m_xpathRuns),
                                 selector->m_xpath.c_str());
            }
        });
    }
    const auto runs = static_cast<int>(CssComplexSelector::s_xpathEvaluations);
    const auto matched = static_cast<int>(CssComplexSelector::s_xpathMatches);
    g_theLog.Log(kLogTimings, "CSS Selectors: %ld millisecs ran %d xpaths, %d matched, %d didn't match\n",
                 static_cast<long>(totalMs), runs, matched, runs - matched);
    // One operand is widened before the addition, so two large 32-bit counters cannot wrap the
    // sum.
    const std::uint64_t styles = static_cast<std::uint64_t>(s_stylesShared) + s_stylesComputed;
    // Guards the division when no style was counted. With 3 shared and 1 computed the line says
    // 300 / 4, which is 75%.
    if (styles != 0)
        g_theLog.Log(kLogTimings, "CSS Styles: %zu%% styles shared\n",
                     static_cast<std::size_t>(s_stylesShared * std::uint64_t{100} / styles));
}

void CCssEngine::LogUnusedRules() {
    for (const auto& [key, sheet] : TakeCachedSheets()) {
        g_theLog.Log(kLogTimings, "LogUnusedRules: %hs\n", key.c_str());
        int count = 0;
        int unused = 0;
        ForEachStyleRule(sheet, [&count, &unused](const CssStyleRule& rule) {
            ++count;
            // A rule without declarations still raises the count but is never called unused, since
            // it has nothing to apply.
            if (!rule.m_declarations.m_declarations.empty() && rule.m_value == 0)
                ++unused;
        });
        // Sheets of one or two style rules are passed over, which also keeps the division away
        // from zero. One unused rule of three is logged as 33%.
        if (count > 2 && unused != 0)
            g_theLog.Log(kLogDetail, "CSS %d%% rules unused (%d of %d) %hs\n", unused * 100 / count, unused, count,
                         SheetUrl(sheet).c_str());
    }
}
