// Handing out a site's pages: to the crawl thread from the front, to the
// download workers from the back, and to the second-visit pass.
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/HostInterface.h"

namespace {

constexpr int kHostShuttingDown = 4;

bool IsBlockedLocality(const CPage* page) {
    const CLink* own = page->GetOwnLink();
    return own && (own->m_locality == kLocalityRobotsBlocked || own->m_locality == kLocalityPrefsBlocked);
}

}  // namespace

CPage* CSite::GetNextPage() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    const EngineTimestamp now = GetCurrentFileTime();
    for (CPage* page : m_pages) {
        page->ExpireLinkElement(now);
        if (IsBlockedLocality(page) || page->TestFlags(CPage::kFlagTaken)) continue;
        page->SetFlags(CPage::kFlagTaken, true);
        return page;
    }
    return nullptr;
}

CPage* CSite::GetNextPageToDownload() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        CPage* page = *it;
        if (IsBlockedLocality(page) || page->TestFlags(CPage::kFlagTaken)) continue;
        if (page->GetDownloadState() != CPage::kDownloadNone) continue;
        // Pages the worker would hand straight back: user-created pages and
        // the start address, which the crawl thread fetches itself.
        if (page->GetStatus() == kPageStatusUserPage) continue;
        if (page->GetOwnLink() && page->GetOwnLink()->m_locality == kLocalityStart) continue;
        // Reserved here, under the lock, so exactly one worker gets the page.
        page->SetDownloadState(CPage::kDownloadInProgress);
        return page;
    }
    return nullptr;
}

CPage* CSite::GetNextPageToRecollect() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    const EngineTimestamp now = GetCurrentFileTime();
    for (CPage* page : m_pages) {
        page->ExpireLinkElement(now);
        if (!page->TestFlags(CPage::kFlagRecollect) || IsBlockedLocality(page)) continue;
        page->SetFlags(CPage::kFlagRecollect, false);
        return page;
    }
    return nullptr;
}

void CSite::ResetVisitState() {
    CThreadLock guard(g_theWeb.GetMutex());
    for (CPage* page : m_pages) {
        page->SetFlags(CPage::kFlagTaken, false);
        page->SetDownloadState(CPage::kDownloadNone);
    }
}
