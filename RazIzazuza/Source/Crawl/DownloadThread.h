// A download worker: fetches queued pages ahead of the crawl thread, from the
// back of each site's list, on its own operation queue.
#pragma once

#include <atomic>

#include "Foundation/DebugLog.h"
#include "Linux/Thread.h"

class CDownloadThread : public CAsyncThread {
public:
    CDownloadThread() = default;
    ~CDownloadThread() override;

    // g_theWeb.DownloadPages with this worker.
    void Run() override;
    CPerfTimer& GetDownloadTimer() { return m_downloadTimer; }
    // Asked to end after its current download, before anyone waits on it.
    void RequestStop() { m_stopRequested.store(true); }
    bool IsStopRequested() const { return m_stopRequested.load(); }

private:
    CPerfTimer m_downloadTimer;
    std::atomic<bool> m_stopRequested{false};
};
