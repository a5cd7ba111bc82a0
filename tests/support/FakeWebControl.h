// A fake web behind the browser control: URL -> status, headers, body and a
// latency, no network. DownloadPage writes the body to the page's local copy
// like the real control and stamps the request times; every call is recorded
// with its thread and steady-clock start and end, so tests can check that a
// page was fetched once, when, and by whom.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Linux/BrowserControl.h"

namespace testsupport {
class CTempFolder;
}

class CFakeWebControl : public CBrowserControl {
public:
    using Clock = std::chrono::steady_clock;

    enum class CallKind { Page, Headers };

    struct Call {
        std::string url;
        CallKind kind = CallKind::Page;
        std::thread::id thread;
        Clock::time_point start;
        Clock::time_point end;
    };

    // One answer of the fake web.
    struct Answer {
        int status = 200;
        std::string statusText;   // empty: the status table's text
        std::string contentType;  // full Content-Type value, e.g. "text/html; charset=utf-8"
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
        bool caseInsensitive = true;  // header flag 0x01 (URLs ignore case)
        bool throwError = false;      // DownloadPage throws a CError* after its latency
    };

    // Copies go to a private temporary folder, removed with the control.
    CFakeWebControl();
    ~CFakeWebControl() override;

    // The URL is matched without its fragment, exactly as text.
    void SetPage(const std::string& url, int status, const std::string& contentType, const std::string& body,
                 std::vector<std::pair<std::string, std::string>> headers = {});
    void SetAnswer(const std::string& url, Answer answer);
    // A 301 to the target (absolute URL), with a "Location" header.
    void SetRedirect(const std::string& url, const std::string& target, int status = 301);
    // Every fetch sleeps a random time in [minMs, maxMs] from a seeded
    // generator; 0, 0 (the start) sleeps nothing.
    void SetLatency(int minMs, int maxMs, std::uint32_t seed = 1);
    // Where local copies are written (ending in "/"); empty puts the
    // private folder back. Tests of the clean-up point it at the engine's
    // temporary folder.
    void SetCopyFolder(const std::string& folder);
    // The private folder, ending in "/".
    std::string GetOwnFolder() const { return m_ownFolder; }

    // Unknown URLs answer 404 with an empty body.
    CPageHeaders DownloadPage(CPage* page) override;
    CPageHeaders DownloadHeaders(const char* url) override;
    // Showing a page fetches it, as the minimal control does.
    CPageHeaders BrowsePage(CPage* page, int flags) override { return DownloadPage(page); }

    std::vector<Call> GetCalls() const;
    // Calls for one URL (any kind).
    int CountCalls(const std::string& url) const;
    // Number of page fetches (kind Page).
    int CountPageCalls() const;
    // Fetches started and not yet ended.
    int InFlight() const { return m_inFlight.load(); }
    void ClearCalls();

private:
    CPageHeaders MakeHeaders(const std::string& url, const Answer* answer) const;
    void Sleep();

    mutable std::mutex m_lock;
    std::atomic<int> m_inFlight{0};
    std::map<std::string, Answer> m_answers;
    std::vector<Call> m_calls;
    int m_minLatencyMs = 0;
    int m_maxLatencyMs = 0;
    std::mt19937 m_random{1};
    std::unique_ptr<testsupport::CTempFolder> m_folder;
    std::string m_ownFolder;
    std::string m_copyFolder;
    std::uint64_t m_copyCounter = 0;
};
