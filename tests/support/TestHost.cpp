#include "TestHost.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdarg>
#include <thread>

#include "Foundation/HostCommon.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"

namespace {

std::atomic<int> g_state{0};
std::atomic<int> g_exitCode{0};
std::atomic<CBrowserControl*> g_browser{nullptr};
// Off: the command-line answers; on: the desktop answers.
std::atomic<bool> g_prefsStoreAccess{false};
std::atomic<long> g_memoryCheckResult{0};
std::atomic<long> g_memoryCheckCount{0};
std::atomic<int> g_estimateMode{2};
std::atomic<long> g_crawlHadFailuresCount{0};
// Guards both observers below, apart from the records' mutex. Reset takes this lock while holding
// that one, so code holding this lock must not go on to take the records' mutex.
std::mutex g_pagesObserverLock;
std::function<void(const testhost::PagesProgress&)> g_pagesObserver;
std::function<void()> g_afterResultMapObserver;

struct Records {
    std::mutex mutex;
    std::vector<testhost::Message> messages;
    std::vector<std::wstring> status;
    std::vector<long> progress;
    std::vector<std::string> journal;
    std::vector<testhost::PageProgress> pageProgress;
    std::vector<testhost::PagesProgress> pagesProgress;
    CHostProgress meter;
};

Records& TheRecords() {
    static Records records;
    return records;
}

// Progress values and status texts also go to the journal, so one record
// shows them in order with the stand-in calls.
void ShowProgress(long percent) {
    Records& r = TheRecords();
    // The meter step and both entries share one lock, so two threads cannot leave their values in
    // a different order in the two lists. A shown 40 becomes 40 in progress and "40" in the
    // journal.
    std::lock_guard lock(r.mutex);
    const long shown = static_cast<long>(r.meter.Show(percent));
    r.progress.push_back(shown);
    r.journal.push_back(std::to_string(shown));
}

void AddStatus(std::wstring text) {
    // Converted first, because the move below leaves the text unspecified.
    std::string entry = WideToUtf8(text);
    Records& r = TheRecords();
    std::lock_guard lock(r.mutex);
    r.status.push_back(std::move(text));
    r.journal.push_back(std::move(entry));
}

void JournalStandInCall(const char* entry) {
    testhost::AppendJournal(entry);
}

// The engine's stand-ins write to the journal from the start.
[[maybe_unused]] const bool g_journalHooked = (SetStandInJournalSink(&JournalStandInCall), true);

}  // namespace

namespace testhost {

// The browser control keeps its value here, so a test that set one must clear it itself.
void Reset() {
    Records& r = TheRecords();
    std::lock_guard lock(r.mutex);
    r.messages.clear();
    r.status.clear();
    r.progress.clear();
    r.journal.clear();
    r.pageProgress.clear();
    r.pagesProgress.clear();
    r.meter.Reset();
    g_state = 0;
    g_exitCode = 0;
    g_memoryCheckResult = 0;
    g_memoryCheckCount = 0;
    g_estimateMode = 2;
    g_crawlHadFailuresCount = 0;
    // Does not wait for a running observer: a thread that copied one just before may still call it
    // after Reset returns.
    std::lock_guard observerLock(g_pagesObserverLock);
    g_pagesObserver = nullptr;
    g_afterResultMapObserver = nullptr;
}

long CrawlHadFailuresCount() { return g_crawlHadFailuresCount; }

void SetCrawlerState(int state) { g_state = state; }
int ExitCode() { return g_exitCode; }

std::vector<Message> Messages() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().messages;
}

std::vector<std::string> MessageLines() {
    std::vector<std::string> lines;
    // Messages() gives a copy, so the lines are formatted without holding the lock.
    for (const Message& m : Messages()) lines.push_back(HostCommonMessageLine(m.text.c_str(), m.flags));
    return lines;
}

std::vector<std::wstring> StatusTexts() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().status;
}

std::vector<long> ProgressShown() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().progress;
}

std::vector<std::string> Journal() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().journal;
}

void AppendJournal(const std::string& entry) {
    std::lock_guard lock(TheRecords().mutex);
    TheRecords().journal.push_back(entry);
}

void SetBrowserControl(CBrowserControl* control) { g_browser = control; }
void SetPrefsStoreAccess(bool allowed) { g_prefsStoreAccess = allowed; }

void SetMemoryCheckResult(long result) { g_memoryCheckResult = result; }
long MemoryCheckCount() { return g_memoryCheckCount; }
void SetEstimateMode(int mode) { g_estimateMode = mode; }

std::vector<PageProgress> PageProgressCalls() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().pageProgress;
}

std::vector<PagesProgress> PagesProgressCalls() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().pagesProgress;
}

// An empty function is allowed and turns the calls off.
void SetPagesProgressObserver(std::function<void(const PagesProgress&)> observer) {
    std::lock_guard lock(g_pagesObserverLock);
    g_pagesObserver = std::move(observer);
}

void SetAfterResultMapObserver(std::function<void()> observer) {
    std::lock_guard lock(g_pagesObserverLock);
    g_afterResultMapObserver = std::move(observer);
}

}  // namespace testhost

UtfString HostGetAppName() { return MakeUtf("ZentropeCmd"); }
UtfString HostGetBuildName() { return MakeUtf("build 1980"); }
long HostGetBuildNumber() { return 1980; }
UtfString HostGetVersionString() { return MakeUtf("6.51.1980"); }
UtfString HostGetProductId() { return MakeUtf("Quorvane.Web"); }
bool HostCanReadPrefsStore() { return g_prefsStoreAccess; }
bool HostCanWritePrefsStore() { return g_prefsStoreAccess; }
bool HostAnnotateIssues() { return true; }
int HostGetCrawlerState() { return g_state; }
CBrowserControl* HostGetBrowserControl() { return g_browser; }
// The argument plays no part: each call is counted and gets the value the test set.
long HostInFlightCheck(long) {
    ++g_memoryCheckCount;
    return g_memoryCheckResult;
}

long HostLoadString(unsigned id, wchar_t* buffer, long capacity) {
    return HostCommonLoadString(id, buffer, capacity);
}

// Being busy does not alter the state; both calls answer what SetCrawlerState or Reset last
// stored.
int HostBeginBusy() { return g_state; }
int HostEndBusy() { return g_state; }

long HostReportMessage(const wchar_t* text, unsigned flags) {
    {
        Records& r = TheRecords();
        std::lock_guard lock(r.mutex);
        r.messages.push_back({text ? text : L"", flags});
    }
    // Only problems set the exit code, and only Reset puts it back to 0, so a later harmless
    // message leaves the 3 standing.
    if (HostCommonIsProblem(flags)) g_exitCode = 3;
    return 0;
}

int HostGetEstimateMode() { return g_estimateMode; }

long HostGetProgress() {
    std::lock_guard lock(TheRecords().mutex);
    return static_cast<long>(TheRecords().meter.Current());
}

void HostSetPageProgress(CPage* page, long percent) {
    {
        // Recorded in a scope of its own because ShowProgress takes the same mutex, which is not
        // recursive; calling it with the lock held would deadlock.
        std::lock_guard lock(TheRecords().mutex);
        TheRecords().pageProgress.push_back({page, percent});
    }
    ShowProgress(percent);
}
void HostSetProgress(long percent) { ShowProgress(percent); }

void HostSetSubProgress(long percent) {
    long value;
    {
        // The lock ends before ShowProgress takes it again, so another thread may show a value or
        // change the range in between.
        std::lock_guard lock(TheRecords().mutex);
        value = static_cast<long>(TheRecords().meter.SubValue(percent));
    }
    ShowProgress(value);
}

void HostSetProgressRange(long a, long b) {
    std::lock_guard lock(TheRecords().mutex);
    TheRecords().meter.SetRange(a, b);
}

void HostSetStatusById(int id, ...) {
    va_list args;
    va_start(args, id);
    std::wstring text = HostCommonFormatStatus(id, args);
    va_end(args);
    // An empty text is dropped here, while HostShowStatusText records one, a null pointer
    // included, as an empty entry.
    if (!text.empty()) AddStatus(std::move(text));
}

void HostShowStatusById(int id, ...) {
    va_list args;
    va_start(args, id);
    std::wstring text = HostCommonFormatStatus(id, args);
    va_end(args);
    if (!text.empty()) AddStatus(std::move(text));
}

void HostShowStatusText(const wchar_t* text) { AddStatus(text ? text : L""); }
void HostSetPagesProgress(long checked, long found, long elapsedSeconds) {
    {
        std::lock_guard lock(TheRecords().mutex);
        TheRecords().pagesProgress.push_back({checked, found, elapsedSeconds});
    }
    std::function<void(const testhost::PagesProgress&)> observer;
    {
        std::lock_guard lock(g_pagesObserverLock);
        // Copied under the lock but called after it is released, so the observer may read the
        // records, replace itself or call Reset without a deadlock.
        observer = g_pagesObserver;
    }
    if (observer) observer({checked, found, elapsedSeconds});
}
void HostSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void HostYield() {}
void HostBeforeCrawl() {}
void HostAfterResultMap() {
    std::function<void()> observer;
    {
        std::lock_guard lock(g_pagesObserverLock);
        observer = g_afterResultMapObserver;
    }
    // Runs on the calling thread, which goes on only when the observer returns, so a test can hold
    // the crawl here.
    if (observer) observer();
}
void HostCrawlHadFailures() { ++g_crawlHadFailuresCount; }
