/*
 * Answers header requests from a table keyed by the exact URL and records them, with one lock over
 * both so that a test can read while other threads ask.
 */
#include "FakeBrowserControl.h"

void CFakeBrowserControl::SetAnswer(const std::string& url, int status, std::int32_t contentLength,
                                    const char* etag, std::uint8_t flags) {
    CPageHeaders headers;
    headers.SetStatus(status, nullptr);
    headers.SetContentLength(contentLength);
    headers.SetETag(etag ? etag : "");
    headers.SetFlags(flags);
    std::lock_guard<std::mutex> guard(m_lock);
    // Setting a URL again replaces its earlier answer.
    m_answers[url] = headers;
}

CPageHeaders CFakeBrowserControl::DownloadHeaders(const char* url) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before the lookup, so requests that end in 404 count as well; a null URL is
    // recorded and looked up as an empty string.
    m_requests.emplace_back(url ? url : "");
    auto answer = m_answers.find(m_requests.back());
    if (answer != m_answers.end()) return answer->second;
    CPageHeaders missing;
    missing.SetStatus(404, nullptr);
    return missing;
}

int CFakeBrowserControl::GetCallCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_requests.size());
}

std::vector<std::string> CFakeBrowserControl::GetRequests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void CFakeBrowserControl::ClearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
}
