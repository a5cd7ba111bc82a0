#include "TestHost.h"

#include <atomic>
#include <chrono>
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

struct Records {
    std::mutex mutex;
    std::vector<testhost::Message> messages;
    std::vector<std::wstring> status;
    std::vector<long> progress;
    std::vector<std::string> journal;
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
    std::lock_guard lock(r.mutex);
    const long shown = static_cast<long>(r.meter.Show(percent));
    r.progress.push_back(shown);
    r.journal.push_back(std::to_string(shown));
}

void AddStatus(std::wstring text) {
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

void Reset() {
    Records& r = TheRecords();
    std::lock_guard lock(r.mutex);
    r.messages.clear();
    r.status.clear();
    r.progress.clear();
    r.journal.clear();
    r.meter.Reset();
    g_state = 0;
    g_exitCode = 0;
}

void SetCrawlerState(int state) { g_state = state; }
int ExitCode() { return g_exitCode; }

std::vector<Message> Messages() {
    std::lock_guard lock(TheRecords().mutex);
    return TheRecords().messages;
}

std::vector<std::string> MessageLines() {
    std::vector<std::string> lines;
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
long HostInFlightCheck(long) { return 0; }

long HostLoadString(unsigned id, wchar_t* buffer, long capacity) {
    return HostCommonLoadString(id, buffer, capacity);
}

int HostBeginBusy() { return g_state; }
int HostEndBusy() { return g_state; }

long HostReportMessage(const wchar_t* text, unsigned flags) {
    {
        Records& r = TheRecords();
        std::lock_guard lock(r.mutex);
        r.messages.push_back({text ? text : L"", flags});
    }
    if (HostCommonIsProblem(flags)) g_exitCode = 3;
    return 0;
}

int HostGetEstimateMode() { return 2; }

long HostGetProgress() {
    std::lock_guard lock(TheRecords().mutex);
    return static_cast<long>(TheRecords().meter.Current());
}

void HostSetPageProgress(CPage*, long percent) { ShowProgress(percent); }
void HostSetProgress(long percent) { ShowProgress(percent); }

void HostSetSubProgress(long percent) {
    long value;
    {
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
void HostSetPagesProgress(long, long, long) {}
void HostSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void HostYield() {}
void HostBeforeCrawl() {}
void HostAfterResultMap() {}
void HostCrawlHadFailures() {}
