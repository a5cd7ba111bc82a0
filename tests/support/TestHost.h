// The test host: answers the engine host interface as the command-line
// program does and records what the engine tells it.
#pragma once

#include <mutex>
#include <functional>
#include <string>
#include <vector>

class CBrowserControl;
class CPage;

namespace testhost {

struct Message {
    std::wstring text;
    unsigned flags;
};

// Clears every record, the exit code, the progress and sets the state to 0;
// the memory check answers 0 again and the estimate mode is 2 again.
void Reset();

void SetCrawlerState(int state);
int ExitCode();
std::vector<Message> Messages();
// The message lines as the command-line program prints them.
std::vector<std::string> MessageLines();
std::vector<std::wstring> StatusTexts();
// Every progress value shown, in order.
std::vector<long> ProgressShown();
// Every call the engine made to a recording stand-in, in order.
std::vector<std::string> Journal();
void AppendJournal(const std::string& entry);
void SetBrowserControl(CBrowserControl* control);
// True: HostCanReadPrefsStore and HostCanWritePrefsStore answer 1, as the
// desktop program does; false (the start): 0, as the command-line program.
// Reset leaves it as it is.
void SetPrefsStoreAccess(bool allowed);

// What HostInFlightCheck answers (0: memory is fine).
void SetMemoryCheckResult(long result);
// How often HostInFlightCheck was asked since Reset.
long MemoryCheckCount();
// How often HostCrawlHadFailures was called since Reset.
long CrawlHadFailuresCount();
// What HostGetEstimateMode answers (2 at the start).
void SetEstimateMode(int mode);

// One HostSetPageProgress call.
struct PageProgress {
    CPage* page;
    long percent;
};
// One HostSetPagesProgress call.
struct PagesProgress {
    long checked;
    long found;
    long elapsedSeconds;
};
std::vector<PageProgress> PageProgressCalls();
std::vector<PagesProgress> PagesProgressCalls();
// Called on the engine's thread at each HostSetPagesProgress, after the call
// is recorded; Reset removes it.
void SetPagesProgressObserver(std::function<void(const PagesProgress&)> observer);
// Called on the crawl's thread at HostAfterResultMap, when the crawl has made
// its result map (or found none to make); cleared by Reset.
void SetAfterResultMapObserver(std::function<void()> observer);

}  // namespace testhost
