// A browser control that answers header requests from a table and counts
// them, so alias resolution runs without a network.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Linux/BrowserControl.h"

class CFakeBrowserControl : public CBrowserControl {
public:
    // The answer for one URL: status, content length, ETag and header flags.
    void SetAnswer(const std::string& url, int status, std::int32_t contentLength, const char* etag,
                   std::uint8_t flags = kHeaderFlagCaseInsensitive);
    // URLs without an answer get status 404 and no ETag.
    CPageHeaders DownloadHeaders(const char* url) override;

    int GetCallCount() const;
    // The URLs asked for, in order.
    std::vector<std::string> GetRequests() const;
    void ClearRequests();

private:
    mutable std::mutex m_lock;
    std::map<std::string, CPageHeaders> m_answers;
    std::vector<std::string> m_requests;
};
