/*
 * Turns the engine's progress, status and message calls into tagged lines of text. Callers build a
 * line and pass it to WriteLocked, which hands it to the sink or to standard output. Sink, clock,
 * progress record and throttle time share one Console behind one lock, while the state word is a
 * separate atomic read without it. Percent calls go through MapPercent and ShowPageProgress, and
 * status texts borrow the current percent. BeginScanOutput has to come before the lines of a run
 * and EndScanOutput after them, since they print the enclosing tags.
 */
#include "CmdHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "CrawlerApp.h"
#include "CrawlerBrowser.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Foundation/DateTime.h"
#include "Foundation/Escape.h"
#include "Foundation/HostCommon.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"

namespace {

constexpr int kStatusPagesProgress = 50003;

// One lock for the lines and the progress record, so that a line and the
// percent it shows are decided together.
struct Console {
    std::mutex lock;
    ConsoleSink sink;
    ConsoleClock clock = nullptr;
    CHostProgress progress;
    std::int64_t lastStatusMs = 0;
};

Console& TheConsole() {
    static Console console;
    return console;
}

std::atomic<int> g_state{kCrawlerUnset};

// The caller must hold console.lock. The mutex is not recursive and the sink runs under it, so a
// sink that printed through this host would block itself.
void WriteLocked(Console& console, const std::string& line) {
    if (console.sink) {
        console.sink(line);
        return;
    }
    std::fputs(line.c_str(), stdout);
    // Flushed per line, so that a reader on a pipe sees it at once and not when the buffer fills.
    std::fflush(stdout);
}

// "<status percent='%ld' url='%s'>%s</status>": line breaks in the text become
// spaces, address and text are escaped.
std::string StatusLine(std::int64_t percent, const std::string& url, const std::wstring& text) {
    std::string body = WideToUtf8(text);
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::replace(body.begin(), body.end(), '\r', ' ');
    return "<status percent='" + std::to_string(percent) + "' url='" + UtfAsString(XmlEscape(url.c_str(), 1)) +
           "'>" + UtfAsString(XmlEscape(body.c_str(), 1)) + "</status>\n";
}

// Values from zero up fill 0 to 90 and negative ones fill the last tenth: 50 gives 45, 100 gives
// 90, -50 gives 95 and -100 gives 100.
std::int64_t MapPercent(std::int64_t p) { return p >= 0 ? 9 * p / 10 : 90 + (-p) / 10; }

// The percent mapping of the page progress; the line is printed under the lock.
void ShowPageProgress(CPage* page, std::int64_t percent) {
    std::string url;
    if (page) {
        if (CLink* link = page->GetOwnLink()) url = link->GetUrl().c_str();
    }
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    const std::int64_t mapped = MapPercent(percent);
    const std::int64_t current = console.progress.Current();
    if (page) {
        // A page's line is printed even when its percent lags, raised to the current one: mapped
        // 40 with 45 showing prints 45.
        WriteLocked(console, StatusLine(std::max(mapped, current), url, L""));
    } else if (mapped == 0 || mapped >= current) {
        // Without a page a lower percent prints nothing, except that a mapped 0 still prints a
        // line carrying the current percent.
        WriteLocked(console, StatusLine(std::max(mapped, current), "", L""));
    }
    // The record gets the mapped value itself, not the raised one printed above.
    console.progress.Show(mapped);
}

void ShowStatusNow(const std::wstring& text) {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    WriteLocked(console, StatusLine(console.progress.Current(), "", text));
}

}  // namespace

void SetConsoleSink(ConsoleSink sink) {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    console.sink = std::move(sink);
}

void SetConsoleClock(ConsoleClock clock) {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    console.clock = clock;
}

// The sink and the clock stay as they were set.
void ResetConsoleHost() {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    console.progress.Reset();
    console.lastStatusMs = 0;
    g_state = kCrawlerUnset;
}

void SetCrawlerStateWord(int state) { g_state = state; }

void BeginScanOutput() {
    g_state = kCrawlerScanning;
    PrintRawLine("<scan version='" + UtfAsString(HostGetVersionString()) + "'>\n");
}

void EndScanOutput() {
    g_state = kCrawlerShuttingDown;
    PrintRawLine("</scan>\n");
}

// The type goes in unescaped, so it must be a plain word without quotes or markup.
void PrintMessageLine(const char* type, const std::wstring& text) {
    PrintRawLine(std::string("<message type='") + type + "'>" +
                 UtfAsString(XmlEscape(WideToUtf8(text).c_str(), 1)) + "</message>\n");
}

void PrintRawLine(const std::string& line) {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    WriteLocked(console, line);
}

// Negative input counts as 0. The first matching limit picks the wording, and from one day on the
// seconds are dropped: 119 gives "1 minute 59 secs" and 200000 gives "2 days 7 hours 33 mins".
std::string FormatTimeSpan(std::int64_t s) {
    if (s < 0) s = 0;
    const std::int64_t sec = s % 60;
    const std::int64_t min = s / 60 % 60;
    const std::int64_t hour = s / 3600 % 24;
    const std::int64_t days = s / 86400;
    auto n = [](std::int64_t v) { return std::to_string(v); };
    if (s < 60) return n(sec) + " seconds";
    if (s < 120) return n(min) + " minute " + n(sec) + " secs";
    if (s < 3600) return n(min) + " minutes " + n(sec) + " secs";
    if (s < 7200) return n(hour) + " hour " + n(min) + " mins " + n(sec) + " secs";
    if (s < 86400) return n(hour) + " hours " + n(min) + " mins " + n(sec) + " secs";
    if (s < 172800) return n(days) + " day " + n(hour) + " hours " + n(min) + " mins";
    return n(days) + " days " + n(hour) + " hours " + n(min) + " mins";
}

// ---- The engine host interface --------------------------------------------------------

UtfString HostGetAppName() { return MakeUtf("ZentropeCmd"); }
UtfString HostGetBuildName() { return MakeUtf("build " + std::to_string(HostGetBuildNumber())); }
long HostGetBuildNumber() { return 1980; }
UtfString HostGetVersionString() {
    static const UtfString version = MakeUtf("6.51.1980");
    return version;
}
UtfString HostGetProductId() { return MakeUtf("Quorvane.Web"); }
bool HostCanReadPrefsStore() { return false; }
bool HostCanWritePrefsStore() { return false; }
bool HostAnnotateIssues() { return true; }
int HostGetCrawlerState() { return g_state.load(); }
CBrowserControl* HostGetBrowserControl() { return &TheCrawlerBrowser(); }
long HostInFlightCheck(long) { return 0; }

long HostLoadString(unsigned id, wchar_t* buffer, long capacity) {
    return HostCommonLoadString(id, buffer, capacity);
}

// Both busy calls just return the state word and change nothing.
int HostBeginBusy() { return g_state.load(); }
int HostEndBusy() { return g_state.load(); }

// A null text prints an empty message. Flags that count as a problem also set exit code 3, while
// the call returns 0 either way.
long HostReportMessage(const wchar_t* text, unsigned flags) {
    PrintMessageLine(HostCommonMessageKind(flags), text ? text : L"");
    if (HostCommonIsProblem(flags)) g_theApp.SetExitCode(3);
    return 0;
}

int HostGetEstimateMode() { return 2; }

long HostGetProgress() {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    return static_cast<long>(console.progress.Current());
}

void HostSetPageProgress(CPage* page, long percent) { ShowPageProgress(page, percent); }
void HostSetProgress(long percent) { ShowPageProgress(nullptr, percent); }

void HostSetSubProgress(long percent) {
    std::int64_t value;
    {
        // The lock is released with this block, because ShowPageProgress takes the same mutex and
        // would otherwise wait on itself.
        Console& console = TheConsole();
        std::lock_guard guard(console.lock);
        value = console.progress.SubValue(percent);
    }
    // Mapped a second time on its way through the page progress.
    ShowPageProgress(nullptr, value);
}

void HostSetProgressRange(long a, long b) {
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    console.progress.SetRange(a, b);
}

void HostSetStatusById(int id, ...) {
    va_list args;
    va_start(args, id);
    const std::wstring text = HostCommonFormatStatus(id, args);
    va_end(args);
    if (text.empty()) return;
    Console& console = TheConsole();
    std::lock_guard guard(console.lock);
    // Read under the lock, so that of two threads arriving together the second sees the time the
    // first one stored. After a line at 5000 ms, 5999 is dropped and 6000 is printed.
    const std::int64_t now = console.clock ? console.clock() : GetTimeMs();
    // Dropped, never delayed.
    if (now - console.lastStatusMs <= 999) return;
    // Moved on by a printed line and not by a dropped one, so a steady stream of calls still gets
    // through about once a second.
    console.lastStatusMs = now;
    WriteLocked(console, StatusLine(console.progress.Current(), "", text));
}

// Unlike HostSetStatusById, this bypasses the throttle and leaves its time alone.
void HostShowStatusById(int id, ...) {
    va_list args;
    va_start(args, id);
    const std::wstring text = HostCommonFormatStatus(id, args);
    va_end(args);
    if (!text.empty()) ShowStatusNow(text);
}

void HostShowStatusText(const wchar_t* text) { ShowStatusNow(text ? text : L""); }

void HostSetPagesProgress(long checked, long found, long elapsedSeconds) {
    const std::string remaining = FormatTimeSpan(HostCommonTimeRemaining(checked, found, elapsedSeconds));
    wchar_t format[512];
    HostLoadString(kStatusPagesProgress, format, 512);
    // The text receives found ahead of checked, the reverse of the parameter order, and then the
    // remaining time as a narrow string; string 50003 must take them in this order.
    ShowStatusNow(FormatWideString(format, static_cast<int>(found), static_cast<int>(checked), remaining.c_str()));
}

void HostSleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void HostYield() {}
void HostBeforeCrawl() {}
void HostAfterResultMap() {}
void HostCrawlHadFailures() {}
