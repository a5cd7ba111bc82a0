// A download worker: fetches queued pages ahead of the crawl thread, from the
// back of each site's list, on its own operation queue.
#pragma once

#include "Foundation/DebugLog.h"
#include "Linux/Thread.h"

class CDownloadThread : public CAsyncThread {
public:
    CDownloadThread() = default;
    ~CDownloadThread() override;

    // g_theWeb.DownloadPages with this worker.
    void Run() override;
    CPerfTimer& GetDownloadTimer() { return m_downloadTimer; }

private:
    CPerfTimer m_downloadTimer;
};
