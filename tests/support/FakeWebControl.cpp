/*
 * Plays a web server out of a table of answers keyed by URL without fragment. A page download
 * follows redirects inside the table, writes the final body to a file and gives the page that
 * file's name, while a header request returns the first answer as it stands. Both wait for a
 * random latency first and record their call when they finish. One lock guards the table, the
 * settings, the random generator and the calls; it is not held while sleeping, writing a file or
 * waiting for the web's mutex, so transfers can overlap.
 */
#include "FakeWebControl.h"

#include <algorithm>
#include <cstdio>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "TestFolders.h"

namespace {

std::string WithoutFragment(const std::string& url) {
    const auto hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

// Changes only A to Z, so comparing header names does not depend on the locale.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

CFakeWebControl::CFakeWebControl() : m_folder(std::make_unique<testsupport::CTempFolder>("zentrope-fakeweb")) {
    // Bodies are written here until SetCopyFolder names another folder.
    m_ownFolder = m_folder->Dir();
}

CFakeWebControl::~CFakeWebControl() = default;

void CFakeWebControl::SetPage(const std::string& url, int status, const std::string& contentType,
                              const std::string& body, std::vector<std::pair<std::string, std::string>> headers) {
    Answer answer;
    answer.status = status;
    answer.contentType = contentType;
    answer.body = body;
    answer.headers = std::move(headers);
    SetAnswer(url, std::move(answer));
}

void CFakeWebControl::SetAnswer(const std::string& url, Answer answer) {
    std::lock_guard guard(m_lock);
    m_answers[WithoutFragment(url)] = std::move(answer);
}

void CFakeWebControl::SetRedirect(const std::string& url, const std::string& target, int status) {
    Answer answer;
    answer.status = status;
    // The target is kept as given and later looked up as it stands, so it must be the full URL
    // under which the target page was set, not a relative path.
    answer.headers.emplace_back("Location", target);
    SetAnswer(url, std::move(answer));
}

void CFakeWebControl::SetLatency(int minMs, int maxMs, std::uint32_t seed) {
    std::lock_guard guard(m_lock);
    m_minLatencyMs = std::max(0, minMs);
    // Keeps the range valid for the distribution, which needs its minimum not above its maximum:
    // (50, 20) becomes 50 to 50, and (-5, 0) becomes 0 to 0, which means no waiting.
    m_maxLatencyMs = std::max(m_minLatencyMs, maxMs);
    m_random.seed(seed);
}

void CFakeWebControl::SetCopyFolder(const std::string& folder) {
    std::lock_guard guard(m_lock);
    m_copyFolder = folder;
}

void CFakeWebControl::Sleep() {
    int milliseconds = 0;
    {
        // The generator is shared, so the draw happens under the lock, but the sleep comes after
        // its release; otherwise parallel transfers would wait one after another.
        std::lock_guard guard(m_lock);
        if (m_maxLatencyMs > 0) {
            std::uniform_int_distribution<int> pick(m_minLatencyMs, m_maxLatencyMs);
            milliseconds = pick(m_random);
        }
    }
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

CPageHeaders CFakeWebControl::MakeHeaders(const std::string& url, const Answer* answer) const {
    CPageHeaders headers;
    // The requested URL stands as the location unless the answer has a Location header, which
    // replaces it in the loop below.
    headers.SetLocation(url.c_str());
    if (!answer) {
        headers.SetStatus(404, nullptr);
        return headers;
    }
    headers.SetStatus(answer->status, answer->statusText.empty() ? nullptr : answer->statusText.c_str());
    if (!answer->contentType.empty()) {
        headers.SetContentType(MakeUtf(answer->contentType), kContentTypeFromResponse);
        headers.SetHeader(MakeUtf("content-type"), MakeUtf(answer->contentType));
    }
    headers.SetContentLength(static_cast<std::int32_t>(answer->body.size()));
    headers.SetFlag(kHeaderFlagCaseInsensitive, answer->caseInsensitive);
    for (const auto& [name, value] : answer->headers) {
        if (LowerAscii(name) == "location") headers.SetLocation(value.c_str());
        if (LowerAscii(name) == "etag") headers.SetETag(value.c_str());
        headers.SetHeader(MakeUtf(name), MakeUtf(value));
    }
    return headers;
}

CPageHeaders CFakeWebControl::DownloadPage(CPage* page) {
    Call call;
    call.kind = CallKind::Page;
    call.thread = std::this_thread::get_id();
    call.start = Clock::now();
    // A null page gets status 500 at once, without latency and without a recorded call.
    if (!page) {
        CPageHeaders none;
        none.SetStatus(500, nullptr);
        return none;
    }
    call.url = UtfAsString(page->GetUrlWithoutFragment());
    ++m_inFlight;
    // Counts down again on every way out, including the throw below.
    struct InFlightScope {
        std::atomic<int>& count;
        ~InFlightScope() { --count; }
    } inFlight{m_inFlight};
    Sleep();

    // Follows redirects as the real control does and tells the page where it
    // ended up; a loop gives up after a few steps like libcurl.
    std::string url = call.url;
    Answer answer;
    bool found = false;
    int redirects = 0;
    for (;;) {
        {
            // Locked anew for each step and the answer copied, so a test can change the table
            // while a download is under way.
            std::lock_guard guard(m_lock);
            auto it = m_answers.find(url);
            found = it != m_answers.end();
            if (found) answer = it->second;
        }
        // With A redirecting to B and B answering 200, the first pass moves `url` to B and the
        // second stops there. An unlisted target stops as not found and gives 404. In a loop ten
        // redirects are followed, and then the redirect answer itself is returned.
        if (!found || answer.status < 300 || answer.status > 399 || redirects >= 10) break;
        std::string target;
        for (const auto& [name, value] : answer.headers)
            if (LowerAscii(name) == "location") target = value;
        if (target.empty()) break;
        url = WithoutFragment(target);
        ++redirects;
    }
    if (found && answer.throwError) {
        call.end = Clock::now();
        {
            std::lock_guard guard(m_lock);
            // Recorded here because the throw skips the recording at the end.
            m_calls.push_back(call);
        }
        // Thrown as a pointer, so a handler has to catch it by pointer.
        throw new CInternalError(kErrInternal, __FILE__, __LINE__);
    }
    CPageHeaders headers = MakeHeaders(url, found ? &answer : nullptr);

    std::string path;
    {
        std::lock_guard guard(m_lock);
        // The counter is raised under the lock, so parallel downloads get different file names.
        // The folder is joined without a separator and therefore has to end in one.
        path = (m_copyFolder.empty() ? m_ownFolder : m_copyFolder) + "fake" + std::to_string(++m_copyCounter) + ".tmp";
    }
    // The file is made even when there is no body, so a 404 page gets a local file as well; if it
    // cannot be opened, the status becomes 500.
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        if (found && !answer.body.empty()) std::fwrite(answer.body.data(), 1, answer.body.size(), file);
        std::fclose(file);
        // The file is already closed, so whoever reads the name finds the whole body. The page
        // belongs to the shared web, hence the web's mutex for the change.
        CThreadLock lock(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
    } else {
        headers.SetStatus(500, nullptr);
    }
    if (redirects > 0) page->SetRedirectURL(url.c_str(), false);

    const std::int64_t now = GetTimeMs();
    CSite* site = page->GetSite();
    if (site) site->SetLastRequestTime(now);
    call.end = Clock::now();
    // Covers the whole call, including the simulated latency and the writing of the file.
    headers.SetDownloadTime(static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(call.end - call.start).count()));
    {
        std::lock_guard guard(m_lock);
        // Calls are added as they finish, so with parallel downloads the list is not in starting
        // order; `start` in each entry gives that.
        m_calls.push_back(std::move(call));
    }
    return headers;
}

// Does not follow redirects: a 301 comes back as a 301 with its target as the location. The
// answer's throwError has no effect here, and the call does not count as in flight.
CPageHeaders CFakeWebControl::DownloadHeaders(const char* url) {
    Call call;
    call.kind = CallKind::Headers;
    call.thread = std::this_thread::get_id();
    call.start = Clock::now();
    call.url = WithoutFragment(url ? url : "");
    Sleep();
    Answer answer;
    bool found = false;
    {
        std::lock_guard guard(m_lock);
        auto it = m_answers.find(call.url);
        found = it != m_answers.end();
        if (found) answer = it->second;
    }
    CPageHeaders headers = MakeHeaders(call.url, found ? &answer : nullptr);
    call.end = Clock::now();
    {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    return headers;
}

std::vector<CFakeWebControl::Call> CFakeWebControl::GetCalls() const {
    std::lock_guard guard(m_lock);
    return m_calls;
}

// Counts page and header calls alike. Calls are recorded without fragment and under the address
// first asked for, so a redirect's target is not counted for the page that led to it.
int CFakeWebControl::CountCalls(const std::string& url) const {
    std::lock_guard guard(m_lock);
    int count = 0;
    for (const Call& call : m_calls)
        if (call.url == url) ++count;
    return count;
}

int CFakeWebControl::CountPageCalls() const {
    std::lock_guard guard(m_lock);
    int count = 0;
    for (const Call& call : m_calls)
        if (call.kind == CallKind::Page) ++count;
    return count;
}

void CFakeWebControl::ClearCalls() {
    std::lock_guard guard(m_lock);
    m_calls.clear();
}
