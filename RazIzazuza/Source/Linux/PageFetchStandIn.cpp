/*
 * Passes redirect URLs on to the page and remembers the last one for each page in a map guarded by
 * the web mutex. The map is keyed by page address, so Forget should be called when a page goes
 * away.
 */
#include "Linux/PageFetchStandIn.h"

#include <map>

#include "Crawl/Page.h"
#include "Crawl/Web.h"

namespace {

struct RedirectRecord {
    // Compared, never followed: it tells a page from an earlier one at the same address.
    const CLink* m_ownLink = nullptr;
    NarrowString m_url;
};

// Under the web mutex.
std::map<const CPage*, RedirectRecord>& Records() {
    static std::map<const CPage*, RedirectRecord> s_records;
    return s_records;
}

}  // namespace

CPage* CPageFetchStandIn::SetRedirectURL(CPage* page, const char* url, bool canonical) {
    if (!page) return nullptr;
    CThreadLock lock(g_theWeb.GetMutex());
    CPage* known = page->SetRedirectURL(url, canonical);
    Records()[page] = RedirectRecord{page->GetOwnLink(), url ? url : ""};
    return known;
}

NarrowString CPageFetchStandIn::GetRecordedRedirectURL(const CPage* page) {
    if (!page) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    auto found = Records().find(page);
    // A record left by an earlier page at the same address does not count.
    if (found == Records().end() || found->second.m_ownLink != page->GetOwnLink()) return {};
    return found->second.m_url;
}

void CPageFetchStandIn::Forget(const CPage* page) {
    CThreadLock lock(g_theWeb.GetMutex());
    Records().erase(page);
}
