// The engine host interface: free functions each program (and the test host)
// implements and links into the engine. The engine never calls a window.
#pragma once

#include "Foundation/EngineTypes.h"

class CBrowserControl;
class CPage;

// The process-wide crawler-host state word, written by the host and polled by
// the engine between pages and inside every wait.
enum CrawlerHostState : int {
    kCrawlerUnset = 0,
    kCrawlerIdle = 1,
    kCrawlerScanning = 2,
    kCrawlerCancelRequested = 3,
    kCrawlerShuttingDown = 4,
    kCrawlerBusy = 5,
    kCrawlerPaused = 6,
};

// Message kinds of HostReportMessage: flags & 0xF0.
enum : unsigned {
    kHostMessageKindMask = 0xF0,
    kHostMessageInfo = 0x40,
    kHostMessageWarning = 0x30,
    kHostMessageError = 0x10,
};

UtfString HostGetAppName();
UtfString HostGetBuildName();
long HostGetBuildNumber();
UtfString HostGetVersionString();
UtfString HostGetProductId();
bool HostCanReadPrefsStore();
bool HostCanWritePrefsStore();
bool HostAnnotateIssues();
int HostGetCrawlerState();
CBrowserControl* HostGetBrowserControl();
long HostInFlightCheck(long argument = 0);
// Clears the buffer, copies the id's text (at most capacity - 1 characters,
// always terminated) and returns the length of what it holds.
long HostLoadString(unsigned id, wchar_t* buffer, long capacity);
int HostBeginBusy();
int HostEndBusy();
long HostReportMessage(const wchar_t* text, unsigned flags);
int HostGetEstimateMode();
long HostGetProgress();
void HostSetPageProgress(CPage* page, long percent);
void HostSetProgress(long percent);
void HostSetSubProgress(long percent);
void HostSetProgressRange(long a, long b);
// The id's text is a wide printf format: "%s" takes UTF-8 bytes, "%d" an int.
void HostSetStatusById(int id, ...);
void HostShowStatusById(int id, ...);
void HostShowStatusText(const wchar_t* text);
void HostSetPagesProgress(long checked, long found, long elapsedSeconds);
void HostSleep(int milliseconds);
void HostYield();
void HostBeforeCrawl();
void HostAfterResultMap();
void HostCrawlHadFailures();
