#include "InterruptWatch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "CmdHost.h"
#include "Foundation/HostInterface.h"

namespace {

std::atomic<int> g_signal{0};
// Guards the crawl flag together with the state word's moves.
std::mutex g_lock;
bool g_crawling = false;

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void Watch(sigset_t set) {
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0) continue;
        int none = 0;
        if (!g_signal.compare_exchange_strong(none, received)) {
            // Whatever is half written stays a temporary file.
            std::fflush(stdout);
            _exit(128 + received);
        }
        std::lock_guard guard(g_lock);
        if (g_crawling) SetCrawlerStateWord(kCrawlerCancelRequested);
    }
}

}  // namespace

void CInterruptWatch::Start() {
    static std::once_flag started;
    std::call_once(started, [] {
        const sigset_t set = WatchedSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(Watch, set).detach();
    });
}

int CInterruptWatch::Signal() { return g_signal.load(); }

CInterruptWatch::CCrawlScope::CCrawlScope() {
    std::lock_guard guard(g_lock);
    g_crawling = true;
    if (g_signal.load() != 0) SetCrawlerStateWord(kCrawlerCancelRequested);
}

CInterruptWatch::CCrawlScope::~CCrawlScope() {
    std::lock_guard guard(g_lock);
    g_crawling = false;
    if (HostGetCrawlerState() == kCrawlerCancelRequested) SetCrawlerStateWord(kCrawlerScanning);
}
