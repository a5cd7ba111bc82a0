// The download workers: each fetches queued pages ahead of the crawl thread,
// taking them from the back of each site's list.
#include "Crawl/DownloadThread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Linux/WinCompat.h"
#include "Prefs/Prefs.h"

namespace {

constexpr int kIdleSleepMs = 100;
constexpr std::int64_t kSleepStepMs = 100;

bool IsScanning() { return HostGetCrawlerState() == kCrawlerScanning; }

// The courtesy pause after a download; cut short by a cancel, a stop request
// or Wait.
void RestAfterDownload(const CDownloadThread* worker, std::int64_t delayMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    while (IsScanning() && worker->IsRunning() && !worker->IsStopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left.count(), kSleepStepMs)));
    }
}

}  // namespace

CDownloadThread::~CDownloadThread() = default;

void CDownloadThread::Run() { g_theWeb.DownloadPages(this); }

CPage* CWeb::DownloadNextPage(CDownloadThread*) {
    CThreadLock guard(m_mutex);
    try {
        if (m_crawlKind == kCrawlNormal) {
            for (auto site = m_sites.rbegin(); site != m_sites.rend(); ++site) {
                if (CPage* page = (*site)->GetNextPageToDownload()) return page;
            }
            return nullptr;
        }
        return m_startSite ? m_startSite->GetNextPageToDownload() : nullptr;
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CWeb::DownloadNextPage failed\n");
        CError::Delete(error);
        return nullptr;
    }
}

long CWeb::DownloadPages(CDownloadThread* worker) {
    long taken = 0;
    while (IsScanning() && worker->IsRunning() && !worker->IsStopRequested()) {
        // Taken before asking, so a page queued meanwhile ends the wait at once.
        const std::uint64_t wakes = GetWorkerWakeCount();
        // A stop told before that count would not wake the wait below.
        if (worker->IsStopRequested()) break;
        CPage* page = DownloadNextPage(worker);
        if (!page) {
            WaitForWorkerWake(wakes, kIdleSleepMs);
        } else {
            bool skip;
            bool rest;
            NarrowString url;
            {
                CThreadLock guard(m_mutex);
                const CLink* own = page->GetOwnLink();
                skip = page->GetStatus() == kPageStatusUserPage || (own && own->m_locality == kLocalityStart);
                rest = !page->GetSite() || page->GetSite()->GetPageCount() >= 2;
                if (own) url = own->GetUrlText();
            }
            if (!skip) {
                g_theLog.Log(kLogInfo, "CWeb::DownloadPages: downloading %hs\n", url.c_str());
                // One page's failure must not end the worker; the crawl
                // thread meets the page again when it visits it.
                try {
                    const CPerfTimerScope timing(worker->GetDownloadTimer());
                    page->Download(false);
                } catch (CError* error) {
                    g_theLog.Log(kLogError, "CWeb::DownloadPages: download of %hs failed\n", url.c_str());
                    CError::Delete(error);
                }
                g_theLog.Log(kLogInfo, "CWeb::DownloadPages: downloaded %hs\n", url.c_str());
                if (rest) {
                    const std::int64_t delay = CPrefs::Global().m_pageDelay.m_value;
                    if (delay > 0) RestAfterDownload(worker, delay);
                }
            }
            ++taken;
            WaitWhilePaused();
        }
        bool blocked = false;
        {
            CThreadLock guard(m_mutex);
            blocked = m_startSite && m_startSite->IsBlocked();
        }
        if (blocked) break;
    }
    return taken;
}

void CWeb::StopDownloadThreads(int count) {
    count = std::clamp(count, 0, static_cast<int>(m_downloadThreads.size()));
    // All are told first and the idle ones woken, so the stop costs the
    // longest current download rather than an idle wait per worker.
    for (int i = 0; i < count; ++i) {
        if (auto& worker = m_downloadThreads[static_cast<std::size_t>(i)]) worker->RequestStop();
    }
    WakeIdleWorkers();
    // Wait on every worker made, running or not, so none outlives this call.
    for (int i = 0; i < count; ++i) {
        if (auto& worker = m_downloadThreads[static_cast<std::size_t>(i)]) worker->Wait();
    }
    for (int i = 0; i < count; ++i) m_downloadThreads[static_cast<std::size_t>(i)].reset();
}
