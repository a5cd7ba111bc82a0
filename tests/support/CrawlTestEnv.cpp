/*
 * Puts the process-wide crawl state (web, preferences, host, current site map and log) into a
 * known condition for a test and puts it back afterwards. Start takes a snapshot of the
 * preferences before it changes them, and Stop writes that snapshot back, so the two belong in
 * pairs around a test. The lookup helpers walk the global web under its mutex, and CrawlWithin
 * runs a crawl on a second thread while the caller keeps the time. The recording control stamps a
 * transfer under its own lock before passing it on, and those stamps are what the schedule check
 * compares with the engine's slots.
 */
#include "CrawlTestEnv.h"

#include <algorithm>
#include <future>
#include <thread>
#include <fstream>
#include <iterator>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/Thread.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestHost.h"
#include <gtest/gtest.h>

namespace crawltest {

namespace {

// Pairs every saved value with its preference, so saving and restoring
// cannot drift apart.
template <class Saved, class Fn>
void PairValues(Saved& saved, CPrefs& prefs, Fn copy) {
    // The callable decides the direction: Take copies the second argument into the first, Restore
    // the first into the second. A preference that a test changes needs both a field in SavedPrefs
    // and a line here, or its value leaks into the next test.
    copy(saved.useREP, prefs.m_useREP.m_value);
    copy(saved.pageDelay, prefs.m_pageDelay.m_value);
    copy(saved.pageTimeout, prefs.m_pageTimeout.m_value);
    copy(saved.maxPageCount, prefs.m_maxPageCount.m_value);
    copy(saved.maxLinkCount, prefs.m_maxLinkCount.m_value);
    copy(saved.maxExternalPageCount, prefs.m_maxExternalPageCount.m_value);
    copy(saved.downloadWorkers, prefs.m_downloadWorkers);
    copy(saved.ignoreCGI, prefs.m_ignoreCGI.m_value);
    copy(saved.useCanonical, prefs.m_useCanonical.m_value);
    copy(saved.useParamTags, prefs.m_useParamTags.m_value);
    copy(saved.useJavaScript, prefs.m_useJavaScript.m_value);
    copy(saved.runJavaScript, prefs.m_runJavaScript.m_value);
    copy(saved.sitesMapped, prefs.m_sitesMapped.m_value);
    copy(saved.pagesMapped, prefs.m_pagesMapped.m_value);
    copy(saved.mappingTime, prefs.m_mappingTime.m_value);
    copy(saved.blockedURLs, prefs.m_blockedURLs.m_value);
    copy(saved.additionalDomains, prefs.m_additionalDomains.m_value);
    copy(saved.recentScans, prefs.m_recentScans.m_value);
}

}  // namespace

SavedPrefs SavedPrefs::Take() {
    SavedPrefs saved;
    PairValues(saved, CPrefs::Global(), [](auto& mine, const auto& value) { mine = value; });
    return saved;
}

void SavedPrefs::Restore() const {
    // Saved deduces to a const type here, so the callable can write only to the preference side.
    PairValues(*this, CPrefs::Global(), [](const auto& mine, auto& value) { value = mine; });
}

namespace {

void ClearWeb() {
    CThreadLock guard(g_theWeb.GetMutex());
    g_theWeb.Clear();
}

}  // namespace

void CCrawlTestEnv::Start(CBrowserControl* control, const std::filesystem::path& logFile, unsigned logMask,
                          PrefValues values) {
    // Starting twice without this would take the first run's changed preferences for the
    // originals, and the last Stop would then restore the wrong values.
    Stop();
    // The map goes before the reset, so the journal starts empty.
    CSiteMap::SetCurrentMap(nullptr);
    ClearWeb();
    testhost::Reset();
    testhost::SetCrawlerState(kCrawlerScanning);
    testhost::SetBrowserControl(control);
    // Must come before the defaults below, because Stop writes back exactly what is read here.
    m_saved = SavedPrefs::Take();
    if (values == PrefValues::CrawlDefaults) {
        CPrefs& prefs = CPrefs::Global();
        prefs.m_useREP.m_value = 0;
        prefs.m_pageDelay.m_value = 0;
        prefs.m_maxPageCount.m_value = 16072;
        prefs.m_downloadWorkers = 4;
        prefs.m_blockedURLs.Clear();
    }
    m_logFile = logFile;
    m_logMask = logMask;
    if (!m_logFile.empty()) g_theLog.StartLogging(static_cast<int>(m_logMask), m_logFile.wstring().c_str());
    m_started = true;
}

void CCrawlTestEnv::Stop() {
    if (!m_started) return;
    // Cleared first, so that a second Stop, such as the destructor's after a TearDown, returns at
    // once and does not write an old snapshot over newer preferences.
    m_started = false;
    g_theLog.StopLogging();
    ClearWeb();
    g_theWeb.SetTraverseMode(kTraverseNone);
    g_theWeb.SetAcceptingLinks(true);
    CSiteMap::SetCurrentMap(nullptr);
    testhost::SetBrowserControl(nullptr);
    m_saved.Restore();
    testhost::Reset();
}

// A file that cannot be opened gives an empty string, since the iterator of a failed stream equals
// the end iterator at once.
std::string CCrawlTestEnv::LogText() const {
    std::ifstream in(m_logFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CCrawlTestEnv::RestartLog() {
    g_theLog.StopLogging();
    // Without a file name Start did not start the log either, so there is nothing to start again.
    if (m_logFile.empty()) return;
    std::error_code ignored;
    // The error code overload does not throw, so a log file that is already gone does not matter.
    std::filesystem::remove(m_logFile, ignored);
    g_theLog.StartLogging(static_cast<int>(m_logMask), m_logFile.wstring().c_str());
}

std::string Html(const std::string& body, const std::string& head) {
    return "<!DOCTYPE html>\n<html><head><title>t</title>" + head + "</head><body>\n" + body + "</body></html>\n";
}

// The result is a snapshot grouped by site. The mutex is released on return and the pages stay the
// web's, so the pointers must not be used after the web is emptied.
std::vector<CPage*> AllPages() {
    CThreadLock guard(g_theWeb.GetMutex());
    std::vector<CPage*> pages;
    for (CSite* site : g_theWeb.GetSites()) {
        for (CPage* page : site->GetPages()) pages.push_back(page);
    }
    return pages;
}

CPage* FindPage(const std::string& url) {
    CPage* found = nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    g_theWeb.ForEachPage([&](CPage* page) {
        // The walk goes on after a match, so the test on `found` is what keeps the first page.
        // Pages without an own link are passed over, and the address must match as exact text.
        if (!found && page->GetOwnLink() && url == page->GetOwnLink()->GetUrlText()) found = page;
    });
    return found;
}

bool IsAdoptedByWeb(const CLink* link) {
    CThreadLock guard(g_theWeb.GetMutex());
    bool adopted = false;
    g_theWeb.ForEachPage([&](CPage* page) {
        // Only the address is compared; the link itself is not read.
        for (const CLink* in : page->GetLinksIn()) adopted = adopted || in == link;
    });
    return adopted;
}

CPageHeaders CTransferStartControl::DownloadPage(CPage* page) {
    // Stamped before waiting for the web's mutex. A stamp delayed by that wait could make a
    // transfer that began before its slot look punctual.
    const auto now = std::chrono::steady_clock::now();
    std::string url;
    {
        // The scope gives the mutex back before the download, so other threads can use the web
        // while the transfer runs. A null page is noted with an empty address.
        CThreadLock guard(g_theWeb.GetMutex());
        if (page && page->GetOwnLink()) url = page->GetOwnLink()->GetUrlText();
    }
    Note(url, now, false);
    return CMinimalBrowserControl::DownloadPage(page);
}

CPageHeaders CTransferStartControl::DownloadHeaders(const char* url) {
    Note(url ? url : "", std::chrono::steady_clock::now(), true);
    return CMinimalBrowserControl::DownloadHeaders(url);
}

std::vector<CTransferStartControl::Start> CTransferStartControl::Starts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_starts;
}

std::vector<std::chrono::steady_clock::time_point> CTransferStartControl::PageStartTimes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const Start& start : m_starts)
        if (!start.headersOnly) times.push_back(start.time);
    return times;
}

void CTransferStartControl::Note(const std::string& url, std::chrono::steady_clock::time_point time,
                                 bool headersOnly) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Entries stand in the order in which threads got the lock, which can differ from the order of
    // their stamps.
    m_starts.push_back({url, time, headersOnly});
}

void ExpectStartsFollowSchedule(std::vector<std::chrono::steady_clock::time_point> starts,
                                const std::vector<std::int64_t>& schedule, std::chrono::milliseconds delay,
                                const std::string& what) {
    // Slots are in milliseconds, the unit of `delay`. Starting at 1 leaves nothing to compare for
    // an empty schedule or a single slot.
    for (std::size_t i = 1; i < schedule.size(); ++i) {
        EXPECT_GE(schedule[i] - schedule[i - 1], delay.count()) << what << ": between slots " << i - 1 << " and " << i;
    }
    // A failed ASSERT leaves the function, which keeps the loop below from indexing past the
    // schedule. Fewer starts than slots are accepted.
    ASSERT_LE(starts.size(), schedule.size()) << what << ": a transfer started without a slot";
    // Stamps can be recorded out of order, so they are sorted before the k-th start is paired with
    // the k-th slot. The vector is a copy, and the caller's order stays as it was.
    std::sort(starts.begin(), starts.end());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The cast cuts off fractions: for a slot at 1000, a start at 1000.9 ms counts as 1000 and
        // passes, while 999.9 counts as 999 and fails.
        const auto startMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(starts[i].time_since_epoch()).count();
        EXPECT_GE(startMs, schedule[i]) << what << ": start " << i << " before its slot";
    }
}

bool CrawlWithin(const std::string& start, std::chrono::milliseconds bound) {
    // The task holds its own copy of the address, and an exception from the crawl ends up in the
    // future instead of ending the process from the runner thread.
    std::packaged_task<void()> task([start] { CCrawler(start.c_str()).Crawl(kCrawlEntireSite, false); });
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(bound) == std::future_status::ready;
    if (!inTime) testhost::SetCrawlerState(kCrawlerShuttingDown);
    // A thread must be joined before its destructor runs. This wait has no bound: after a timeout
    // it relies on the crawl noticing the shutdown state, which stays set when the function
    // returns.
    runner.join();
    return inTime;
}

}  // namespace crawltest
