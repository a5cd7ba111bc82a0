// The set-up every crawl test fixture shares: the host in scanning state
// with a browser control, the preferences a crawl reads saved and set to
// crawl-test values, no current map, the debug log in a file, and all of it
// undone again. Plus small helpers the crawl tests share.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"

class CBrowserControl;
class CLink;
class CPage;

namespace crawltest {

// What Start does to the preferences besides saving them.
enum class PrefValues {
    // Robots off, PageDelay 0, MaxPageCount 16072, 4 download workers, an
    // empty Blocked URL List.
    CrawlDefaults,
    // Left as they are (the test sets its own after Start).
    Keep,
};

// The preference values Start saves and Stop restores, every one a crawl
// test changes or a crawl itself updates (statistics, recent scans).
struct SavedPrefs {
    std::int64_t useREP = 0;
    std::int64_t pageDelay = 0;
    std::int64_t pageTimeout = 0;
    std::int64_t maxPageCount = 0;
    std::int64_t maxLinkCount = 0;
    std::int64_t maxExternalPageCount = 0;
    std::int32_t downloadWorkers = 0;
    std::int64_t ignoreCGI = 0;
    std::int64_t useCanonical = 0;
    std::int64_t useParamTags = 0;
    std::int64_t useJavaScript = 0;
    std::int64_t runJavaScript = 0;
    std::int64_t sitesMapped = 0;
    std::int64_t pagesMapped = 0;
    std::int64_t mappingTime = 0;
    decltype(CPrefs::Global().m_blockedURLs.m_value) blockedURLs;
    decltype(CPrefs::Global().m_additionalDomains.m_value) additionalDomains;
    decltype(CPrefs::Global().m_recentScans.m_value) recentScans;

    static SavedPrefs Take();
    void Restore() const;
};

// Started in a fixture's SetUp, stopped in its TearDown (or when it goes).
class CCrawlTestEnv {
public:
    CCrawlTestEnv() = default;
    ~CCrawlTestEnv() { Stop(); }
    CCrawlTestEnv(const CCrawlTestEnv&) = delete;
    CCrawlTestEnv& operator=(const CCrawlTestEnv&) = delete;

    // Host reset and in scanning state, `control` installed (none when null),
    // preferences saved (and set, see PrefValues), the web emptied with no
    // current map, the debug log started with `logMask` into `logFile` (not
    // started when it is empty: the log keeps the first file it opens).
    void Start(CBrowserControl* control, const std::filesystem::path& logFile, unsigned logMask = 0xFF,
               PrefValues values = PrefValues::CrawlDefaults);
    // Log stopped, web emptied under its mutex, traverse mode none, links
    // accepted again, no current map, control removed, preferences restored,
    // host reset. Does nothing when not started.
    void Stop();
    bool IsStarted() const { return m_started; }

    // The values as they were at Start.
    const SavedPrefs& Saved() const { return m_saved; }
    const std::filesystem::path& LogFile() const { return m_logFile; }
    // The log file as written so far (the log keeps running).
    std::string LogText() const;
    // Stops the log, removes the file and starts it again with the same mask.
    void RestartLog();

private:
    bool m_started = false;
    SavedPrefs m_saved;
    std::filesystem::path m_logFile;
    unsigned m_logMask = 0xFF;
};

// A whole HTML page around `body`, with `head` after the title.
std::string Html(const std::string& body, const std::string& head = "");

// Every page of every site, under the web's mutex.
std::vector<CPage*> AllPages();

// The first page whose own link is `url`, or null.
CPage* FindPage(const std::string& url);

// A whole-site crawl from the address on its own thread; false when it did
// not end within the bound (it is then told to shut down and waited for).
bool CrawlWithin(const std::string& start, std::chrono::milliseconds bound = std::chrono::seconds(60));

// True when admission filed the link in a page's links in, so the web owns
// it; a start link the web did not adopt stays the caller's to delete.
bool IsAdoptedByWeb(const CLink* link);

// Checks the engine's spacing against its own schedule (the slots it
// released to one server, `CWeb::GetRequestSchedule`): no two slots closer
// than `delay`, and no transfer reaching the control before its slot (the
// k-th start no earlier than the k-th slot). Gaps between the stamps
// themselves are no measure: a thread descheduled after its slot stamps late.
// `what` names the server in failure messages.
void ExpectStartsFollowSchedule(std::vector<std::chrono::steady_clock::time_point> starts,
                                const std::vector<std::int64_t>& schedule, std::chrono::milliseconds delay,
                                const std::string& what = {});

// The engine's own control, noting when each transfer is handed to it.
class CTransferStartControl : public CMinimalBrowserControl {
public:
    struct Start {
        std::string url;
        std::chrono::steady_clock::time_point time;
        bool headersOnly = false;  // a DownloadHeaders call
    };

    CPageHeaders DownloadPage(CPage* page) override;
    CPageHeaders DownloadHeaders(const char* url) override;

    // Every transfer, in the order they were handed over.
    std::vector<Start> Starts() const;
    // The times of the page transfers only.
    std::vector<std::chrono::steady_clock::time_point> PageStartTimes() const;

private:
    void Note(const std::string& url, std::chrono::steady_clock::time_point time, bool headersOnly);

    mutable std::mutex m_lock;
    std::vector<Start> m_starts;
};

}  // namespace crawltest
