/*
 * Carries a signal from the handler through a pipe to a detached thread, where taking a lock is
 * allowed. That thread records the first number in g_signal and, under g_lock, cancels a crawl in
 * progress. CCrawlScope takes the same lock, so a signal arriving as a crawl begins is noticed by
 * the thread or by the constructor.
 */
#include "InterruptWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
// The handler only passes the signal on; the watch thread acts on it.
int g_pipe[2] = {-1, -1};

void OnSignal(int received) {
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(received);
    if (::write(g_pipe[1], &number, 1) != 1) _exit(128 + received);
    errno = saved;
}

void Watch() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = ::read(g_pipe[0], &number, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return;
        const int received = number;
        int none = 0;
        // Succeeds only while g_signal is 0, so the first number is kept and a later signal takes
        // the exit branch.
        if (!g_signal.compare_exchange_strong(none, received)) {
            // Whatever was being saved stays under its temporary name.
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
        if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
        std::thread(Watch).detach();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

int CInterruptWatch::Signal() { return g_signal.load(); }

CInterruptWatch::CCrawlScope::CCrawlScope() {
    std::lock_guard guard(g_lock);
    g_crawling = true;
    // Catches a signal recorded before the crawl began, when the thread found g_crawling false.
    if (g_signal.load() != 0) SetCrawlerStateWord(kCrawlerCancelRequested);
}

CInterruptWatch::CCrawlScope::~CCrawlScope() {
    std::lock_guard guard(g_lock);
    g_crawling = false;
    // Only a cancel request is taken back; another state is left as the crawl set it.
    if (HostGetCrawlerState() == kCrawlerCancelRequested) SetCrawlerStateWord(kCrawlerScanning);
}
