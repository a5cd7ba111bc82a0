// SIGINT and SIGTERM during a run. The first one stops a crawl in progress
// through the engine's own stop (the state word asks the crawl to cancel), so
// that the run saves what it checked, skips the sites still to come and ends
// with 128 + the signal's number; a second one ends the process at once.
#pragma once

class CInterruptWatch {
public:
    // Installs the handler of both signals and starts the thread that acts
    // on them.
    static void Start();
    // 0 until a signal came; then the first one's number.
    static int Signal();

    // A crawl in progress: a signal within moves the state word to "cancel
    // requested"; the end puts "scanning" back, so the outputs are written as
    // after a run that was not stopped.
    class CCrawlScope {
    public:
        CCrawlScope();
        ~CCrawlScope();
        CCrawlScope(const CCrawlScope&) = delete;
        CCrawlScope& operator=(const CCrawlScope&) = delete;
    };
};
