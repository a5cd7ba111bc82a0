/*
 * Runs one crawl from a start address and turns its outcome into a result map, usage counters and
 * log lines. Crawl builds the start link, StartTraverse translates the scope into arguments for
 * g_theWeb.Traverse, and the later steps read their results back from g_theWeb, so they have to
 * follow the traverse. Failures travel as thrown CError pointers: some from the traverse are held
 * back until the map is made, the others end the crawl in Crawl's outer catch. Timings are logged
 * in both cases.
 */
#include "Crawl/Crawler.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "Check/Validator.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"

namespace {

constexpr const char* kCrawlerSource = "RazIzazuza/Source/Crawl/Crawler";
constexpr std::size_t kMemoryReserveBytes = 2097152;
constexpr int kStatusGeneratingResults = 50013;
constexpr long kGenerateMapOptions = 0x400000;

// Lets a unique_ptr free a held error through CError::Delete, as the catch blocks do, instead of a
// plain delete.
struct ErrorDeleter {
    void operator()(CError* error) const { CError::Delete(error); }
};
using PendingError = std::unique_ptr<CError, ErrorDeleter>;

// Memory kept back during the traverse so that reporting an out-of-memory
// failure still has room to run. Committed, so the pages are really held.
class CMemoryReserve {
public:
    CMemoryReserve() : m_block(new (std::nothrow) unsigned char[kMemoryReserveBytes]) {
        // Without the cushion the crawl still runs; only the late reporting
        // loses its margin.
        if (m_block) {
            // One write per 4096 bytes, 512 in all, is enough: Linux backs a fresh page with real
            // memory only once it is written to.
            for (std::size_t at = 0; at < kMemoryReserveBytes; at += 4096) m_block[at] = 1;
        }
    }
    // May be called twice: Crawl releases after the traverse and again in its outer catch, where
    // the second reset does nothing.
    void Release() { m_block.reset(); }

private:
    std::unique_ptr<unsigned char[]> m_block;
};

// What a scope means for the traverse: whether rule state is reset first, and the kind, scope and
// mode handed to g_theWeb.Traverse.
struct ScopePlan {
    bool resetRules;
    int crawlKind;
    int traverseScope;
    int mode;
};

ScopePlan PlanFor(int scope) {
    switch (scope) {
        case kCrawlEntireSite:
            return {true, kCrawlNormal, kScopeEntireSite, kTraverseFresh};
        case kCrawlCurrentFolder:
            return {true, kCrawlNormal, kScopeFolder, kTraverseFresh};
        case kCrawlCurrentPage:
            return {true, kCrawlNormal, kScopeSinglePage, kTraverseFresh};
        case kCrawlPageAndLinks:
            return {true, kCrawlNormal, kScopePageAndLinks, kTraverseFresh};
        case kCrawlNewFromStart:
            return {true, kCrawlNormal, g_theWeb.GetTraverseScope(), kTraverseFresh};
        case kCrawlAgain:
            // Crawling again repeats the kind and scope the web still holds from the crawl before,
            // and leaves the rule state alone.
            return {false, g_theWeb.GetCrawlKind(), g_theWeb.GetTraverseScope(), kTraverseKeep};
        default:
            // Any other scope value runs as a single job over the entire site, without a reset of
            // the rule state.
            return {false, kCrawlSingleJob, kScopeEntireSite, kTraverseFresh};
    }
}

// A start link the web adopted sits in some page's links in
// (admission files it there, redirects move it on); the web deletes those.
bool IsAdoptedByWeb(const CLink* link) {
    CThreadLock guard(g_theWeb.GetMutex());
    bool adopted = false;
    g_theWeb.ForEachPage([&](CPage* page) {
        // ForEachPage is not told to stop, so once the link is found the remaining pages just
        // return here.
        if (adopted || !page) return;
        for (const CLink* in : page->GetLinksIn()) {
            if (in == link) {
                adopted = true;
                return;
            }
        }
    });
    return adopted;
}

// The crawl's start link: deleted here unless the web adopted it.
class CCrawlLinks {
public:
    // Runs on every way out of Crawl's try block, exceptions included. It looks through the web's
    // pages, so the web must still hold them at that point.
    ~CCrawlLinks() {
        for (CLink* link : m_links) {
            if (link && !IsAdoptedByWeb(link)) delete link;
        }
    }
    CLink* Add(CLink* link) {
        m_links.push_back(link);
        return link;
    }

private:
    std::vector<CLink*> m_links;
};

void LogTimer(const char* label, std::int64_t millisecs) {
    g_theLog.Log(kLogTimings, "%hs:\t%ld\tmillisecs\n", label, static_cast<long>(millisecs));
}

void LogTimings(CPerfTimer& crawlTimer) {
    CSite* startSite = g_theWeb.GetStartSite();
    // A crawl that failed before a start site existed is logged too, with 0 pages onsite.
    long onsite = startSite ? startSite->GetPageCount() : 0;
    g_theLog.Log(kLogTimings, "Performance Timings\n");
    g_theLog.Log(kLogTimings, "Pages:\t%ld onsite\t%ld total\n", onsite, g_theWeb.GetPageCount(-1));

    LogTimer("Crawl", crawlTimer.GetMillisecs());
    static constexpr std::pair<const char*, int> kPhases[] = {
        {"Traverse", kTimerTraverse},
        {"Collect", kTimerCollect},
        {"Check", kTimerCheck},
        {"Wait", kTimerWait},
        {"Parse Tag Soup", kTimerParseTagSoup},
        {"Parse Validator", kTimerParseValidator},
        {"Parse CSS", kTimerParseCss},
        {"Apply CSS", kTimerApplyCss},
        {"Parse JS", kTimerParseJs},
        {"Apply JS", kTimerApplyJs},
        {"Check Rules", kTimerCheckRules},
        {"Thumb", kTimerThumb},
        {"Stats", kTimerStats},
        {"Scripted Changes", kTimerScriptedChanges},
        {"Script Ready", kTimerScriptReady},
        {"Acc Name", kTimerAccName},
        {"View Page", kTimerViewPage},
        {"PDF Validator", kTimerPdfValidator},
        {"Image Validator", kTimerImageValidator},
    };
    for (const auto& [label, timer] : kPhases) LogTimer(label, g_theWeb.GetTimer(timer).GetMillisecs());
    CBrowserControl* control = HostGetBrowserControl();
    LogTimer("Download", control ? control->GetDownloadTimerMs() : 0);

    // Rules costing more than a hundredth of the rule checking.
    const std::int64_t threshold = g_theWeb.GetTimer(kTimerCheckRules).GetMillisecs() / 100;
    std::int64_t total = 0;
    long filteredKinds = 0;
    std::int64_t tested = 0;
    std::int64_t filtered = 0;
    g_theLog.Log(kLogTimings, "RuleId\tMillisecs\n");
    for (const auto& [ruleId, rule] : g_theRuleSet.m_rules) {
        if (!rule) continue;
        const std::int64_t millisecs = rule->m_timer.GetMillisecs();
        // With 5000 ms of rule checking the threshold is 50, so a rule of 51 ms is listed and one
        // of 50 ms is not. Below 100 ms in total the division gives 0 and every rule that took at
        // least 1 ms is listed.
        if (millisecs > threshold) {
            g_theLog.Log(kLogTimings, "%hs\t%ld\n", ruleId.c_str(), static_cast<long>(millisecs));
        }
        total += millisecs;
        bool hasFilter = false;
        // Filter codes that are all 0 count as no filter; a kRuleParser rule counts as filtered
        // whatever its codes are.
        for (std::uint32_t code : rule->m_filterCodes) hasFilter = hasFilter || code != 0;
        if (hasFilter || rule->m_kind == kRuleParser) ++filteredKinds;
        tested += rule->m_evaluations;
        filtered += rule->m_filterSkips;
    }
    // Parse-link rules keep no timer of their own yet: each counts 0 ms and
    // is never listed.
    g_theLog.Log(kLogTimings, "Rules: %ld millisecs\n", static_cast<long>(total));
    const long ruleCount = static_cast<long>(g_theRuleSet.m_rules.size());
    // Guards the division for an empty rule set. The percentage is cut, not rounded: 3 of 8 rules
    // gives 37.
    if (ruleCount > 0) {
        g_theLog.Log(kLogTimings, "Rules: %ld%% rules have filters\n", 100 * filteredKinds / ruleCount);
    }
    if (tested != 0) {
        g_theLog.Log(kLogTimings, "Rules: %ld%% rules filtered\n", static_cast<long>(100 * filtered / tested));
    }
    CCssEngine::LogSelectorStats();
    CCssEngine::LogUnusedRules();
}

// The result map's style for the scope; null when no map is to be made.
std::unique_ptr<CMapStyle> StyleFor(int scope) {
    // The range test relies on the scope constants from kCrawlEntireSite to kCrawlPageAndLinks
    // being consecutive; a new constant placed between them would also get the error map style.
    if (scope >= kCrawlEntireSite && scope <= kCrawlPageAndLinks) {
        return std::unique_ptr<CMapStyle>(CErrMapStyle::Create(-1, nullptr));
    }
    if (scope == kCrawlNewFromStart || scope == 7 || scope == kCrawlAgain) {
        CSiteMap* current = CSiteMap::GetCurrentMap();
        if (!current || !current->GetStyle()) return nullptr;
        // A clone, because the current map keeps its own style while the new map takes this one
        // over.
        return std::unique_ptr<CMapStyle>(current->GetStyle()->Clone());
    }
    CPrefs& prefs = CPrefs::Global();
    if (!prefs.m_mapStyle) return nullptr;
    return std::unique_ptr<CMapStyle>(prefs.m_mapStyle->Clone());
}

void MakeResultMap(int scope, bool generateMap) {
    std::unique_ptr<CMapStyle> style = StyleFor(scope);
    // Stands before the early returns because Crawl calls HostEndBusy afterwards whether or not a
    // map was made.
    HostBeginBusy();
    if (!style) return;
    // release gives the style away, so nothing here may use or free it afterwards.
    std::unique_ptr<CSiteMap> map(CSiteMap::NewForStyle(style.release()));
    if (!map) return;
    map->Create();
    CSiteMap* current = CSiteMap::GetCurrentMap();
    if ((scope == kCrawlNewFromStart || scope == kCrawlAgain) && current) {
        // Must come before SetCurrentMap below, while the map being replaced can still be asked
        // for its directory.
        CSiteMap::SetResourceDir(map.get(), CSiteMap::GetResourceDir(current));
    }
    // Without generateMap the new map is still created and made current; only its generation is
    // skipped.
    if (generateMap) CSiteMap::Generate(map.get(), kGenerateMapOptions, true);
    CSiteMap::SetCurrentMap(map.release());
}

}  // namespace

// Both hooks are empty. Crawl calls the first right before the traverse and the second once the
// traverse has returned or thrown a CError.
void CrawlStartHook() {}
void CrawlEndHook() {}

CCrawler::CCrawler(const char* startUrl) : m_startUrl(startUrl ? startUrl : "") {
    // Uses the member, not the parameter, because startUrl may be null while m_startUrl is then an
    // empty string.
    g_theLog.SetStartUrl(m_startUrl.c_str());
}

CCrawler::CCrawler(const char* startUrl, const std::vector<NarrowString>& additional)
    : m_startUrl(startUrl ? startUrl : ""), m_additionalUrls(additional) {
    g_theLog.SetStartUrl(m_startUrl.c_str());
}

// Builds one hyperlink per additional address and passes raw pointers to them beside the start
// link. The owning vector must live until Traverse returns, since it frees the links on leaving.
void CCrawler::StartTraverse(int scope, CLink* start) {
    // The traverse gives the start page copies; these stay ours.
    std::vector<std::unique_ptr<CLink>> owned;
    std::vector<CLink*> additional;
    owned.reserve(m_additionalUrls.size());
    additional.reserve(m_additionalUrls.size());
    for (const NarrowString& url : m_additionalUrls) {
        owned.push_back(std::make_unique<CLink>(nullptr, url.c_str(), kLinkHyperlink));
        additional.push_back(owned.back().get());
    }
    const ScopePlan plan = PlanFor(scope);
    // Has to happen before Traverse, or the new crawl would start with the rule state of the last
    // one.
    if (plan.resetRules) CValidator::ResetRuleState(start, false);
    g_theWeb.Traverse(start, additional, plan.crawlKind, plan.traverseScope, plan.mode);
}

void CCrawler::Crawl(int scope, bool generateMap) {
    m_crawlTimer.Start();
    CBrowserControl* control = HostGetBrowserControl();
    if (control) control->SetCrawlState(kBrowserCrawlStarting);
    CPrefs::Global().AddRecentScan(m_startUrl, scope);

    // Declared outside the try block so that the outer catch can still release it before
    // reporting.
    CMemoryReserve reserve;
    try {
        g_theLog.Log(kLogDetail, "\n\n\n***** Start of Crawl *****\n\n");
        // Errors are thrown as heap pointers throughout; whoever catches one for good has to pass
        // it to CError::Delete.
        if (long code = HostInFlightCheck(1); code != 0) throw new CError(code, kCrawlerSource, __LINE__, 0);

        g_theWeb.ClearLinkIndex();
        const std::int64_t startMs = GetTimeMs();

        CCrawlLinks owned;
        CLink* start = owned.Add(new CLink(nullptr, m_startUrl.c_str(), kLinkHyperlink));
        // Kept in a local because the web may adopt the link during the traverse and then decides
        // its lifetime; the counters below need the scheme after that.
        const int startScheme = start->GetScheme();
        if (startScheme != kSchemeHttp && startScheme != kSchemeFile && startScheme != kSchemeUpload) {
            throw new CWarning(kErrBadScheme, kCrawlerSource, __LINE__);
        }

        PendingError pending;
        HostBeforeCrawl();
        CrawlStartHook();
        try {
            StartTraverse(scope, start);
        } catch (CError* error) {
            // Errors of severity 1 and a full memory do not discard what was crawled: the error
            // waits in pending while rules and map are still made from the pages found. Other
            // errors go on to the outer catch.
            if (error->GetSeverity() == 1 || error->GetCode() == kErrMemFull) {
                pending.reset(error);
            } else {
                // The rethrow skips the regular call below, so the hook has to run here as well.
                CrawlEndHook();
                throw;
            }
        }

        // The traverse is over, so the 2 MB are given back before the global rules and the map
        // need memory.
        reserve.Release();
        CrawlEndHook();

        CSite* startSite = g_theWeb.GetStartSite();
        if (startSite && startSite->GetStartPage()) {
            CValidator validator;
            validator.CheckGlobalRules(startSite->GetStartPage(), scope);
        }
        // Checked before the map is begun: when the host is shutting down, the throw skips the
        // map, the counters and the failure notice.
        if (HostGetCrawlerState() == kCrawlerShuttingDown) throw new CSilentError(0, kCrawlerSource, __LINE__);
        if (!g_theWeb.GetStartSite()) throw new CWarning(kErrBadScheme, kCrawlerSource, __LINE__);

        HostSetStatusById(kStatusGeneratingResults);
        MakeResultMap(scope, generateMap);
        HostAfterResultMap();

        // Taken after the map is made, so the time includes the global rules and the map as well
        // as the traverse.
        const std::int64_t elapsed = GetTimeMs() - startMs;
        // Crawls of local files leave the usage counters alone; http and upload crawls add to
        // them.
        if (startScheme != kSchemeFile) {
            CPrefs& prefs = CPrefs::Global();
            prefs.m_mappingTime.m_value += elapsed;
            prefs.m_sitesMapped.m_value += 1;
            if (CSite* site = g_theWeb.GetStartSite()) prefs.m_pagesMapped.m_value += site->GetPageCount();
        }
        HostSetProgress(0);
        HostEndBusy();

        // Reported only now, with the map in place and the busy state ended. The reset frees the
        // error at once instead of at the end of the block.
        if (pending) CError::ReportError(pending.get(), kHostMessageError);
        pending.reset();

        const long ok = g_theWeb.CountPagesWithStatus(200) + g_theWeb.CountPagesWithStatus(1003);
        const long all = g_theWeb.GetPageCount(-1);
        // With 8 of 10 pages counted as ok the host is told of failures, but not when a cancel was
        // requested or the crawl kind is kCrawlNormal.
        if (ok < all && HostGetCrawlerState() != kCrawlerCancelRequested && g_theWeb.GetCrawlKind() != kCrawlNormal) {
            HostCrawlHadFailures();
        }
        g_theLog.Log(kLogDetail, "\n\n\n***** End of Crawl (%ld secs) *****\n\n", static_cast<long>(elapsed / 1000));
    } catch (CError* error) {
        // Comes first so that ReportError has the reserved memory to work with if memory ran out.
        reserve.Release();
        const long result = CError::ReportError(error, kHostMessageError);
        wchar_t text[256] = {};
        error->GetMessage(text, 256);
        g_theLog.Log(kLogError, "CCrawler:Crawl caught CError %ls ret=%d\n", text, static_cast<int>(result));
        // Last use of the error: the report and the message text above both read it.
        CError::Delete(error);
    }

    HostEndBusy();
    // Reached after success and after a caught CError alike, so the browser control does not stay
    // in the starting state set at the top.
    if (control) control->SetCrawlState(kBrowserNoCrawl);
    m_crawlTimer.Stop();
    // Stopped first, so the logged crawl time does not include the logging itself.
    LogTimings(m_crawlTimer);
}
