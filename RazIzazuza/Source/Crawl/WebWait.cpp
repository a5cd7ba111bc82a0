// The wait between two requests to one server. Each request reserves its
// start slot when it asks, so workers asking together are spaced PageDelay
// apart instead of all seeing the same free moment.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "Crawl/Link.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DateTime.h"
#include "Foundation/HostInterface.h"
#include "Prefs/Prefs.h"

namespace {

constexpr std::int64_t kSleepStepMs = 100;
constexpr std::int64_t kCountdownLowMs = 1000;
constexpr std::int64_t kCountdownHighMs = 10000999;

// "host:port" with the scheme's default port filled in; empty when the URL
// names no host.
NarrowString ServerKey(const CLink* link) {
    CUrlParser url(link->GetUrlText());
    if (!url.IsUsable() || !url.m_host) return {};
    NarrowString port = UtfAsString(url.m_port);
    if (port.empty()) {
        const NarrowString scheme = UtfAsString(url.m_scheme);
        port = scheme == "https" ? "443" : scheme == "http" ? "80" : scheme;
    }
    return UtfAsString(*url.m_host) + ":" + port;
}

}  // namespace

std::vector<std::int64_t> CWeb::GetRequestSchedule(const char* url) {
    const CLink link(nullptr, url ? url : "", kLinkPage);
    std::lock_guard<std::mutex> guard(m_spacingLock);
    const auto found = m_requestSchedule.find(ServerKey(&link));
    return found == m_requestSchedule.end() ? std::vector<std::int64_t>() : found->second;
}

void CWeb::WaitBetweenPages(CLink* link, bool showCountdown) {
    // Workers wait at the same time as the crawl thread: each times its own
    // wait and adds it to the web's timer under the lock.
    CPerfTimer timer;
    timer.Start();
    g_theLog.Log(kLogTrace, "CWeb::WaitBetweenPages: IN\n");
    const std::int64_t delay = CPrefs::Global().m_pageDelay.m_value;
    if (link && link->GetScheme() != kSchemeFile && HostGetCrawlerState() == kCrawlerScanning && delay > 0) {
        const NarrowString key = ServerKey(link);
        // A caller that wakes late would start close to the next one's slot:
        // the last real start is kept too, and every start keeps clear of it.
        const NarrowString startedKey = key + "#started";
        // The wall clock may be set while we wait; the schedule must not bunch or stall.
        std::int64_t now = GetMonotonicMs();
        std::int64_t slot = now;
        {
            std::lock_guard<std::mutex> guard(m_spacingLock);
            std::int64_t& next = m_nextRequestStart[key];
            slot = std::max(now, next);
            next = slot + delay + 1;
        }
        g_theLog.Log(kLogTrace, "CWeb::WaitBetweenPages: now=%ld, wait till=%ld\n", static_cast<long>(now),
                     static_cast<long>(slot));
        long shown = 0;
        while (HostGetCrawlerState() == kCrawlerScanning) {
            if (now >= slot) {
                std::lock_guard<std::mutex> guard(m_spacingLock);
                std::int64_t& started = m_nextRequestStart[startedKey];
                // Whole milliseconds: one more keeps the real gap at PageDelay.
                if (now > started + delay) {
                    started = now;
                    m_requestSchedule[key].push_back(now);
                    break;
                }
                slot = started + delay + 1;
            }
            const std::int64_t remaining = slot - now;
            if (showCountdown) {
                const long seconds = static_cast<long>(remaining / 1000);
                if (remaining >= kCountdownLowMs && remaining <= kCountdownHighMs && seconds != shown) {
                    HostSetStatusById(50006, static_cast<int>(seconds));
                    shown = seconds;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(remaining, kSleepStepMs)));
            now = GetMonotonicMs();
        }
    }
    g_theLog.Log(kLogTrace, "CWeb::WaitBetweenPages: OUT\n");
    timer.Stop();
    timer.m_start = 0;
    std::lock_guard<std::mutex> guard(m_spacingLock);
    GetTimer(kTimerWait).Add(timer);
}
