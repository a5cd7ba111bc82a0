// Handing out a site's pages: to the crawl thread from the front, to the
// download workers from the back, and to the second-visit pass.
//
// Both walks keep a cursor over the pages they have found done, so a drain of
// the whole site costs about one pass instead of one pass per page. A page
// only leaves the done state through CPage::SetFlags or
// CPage::SetDownloadState, which then forget the cursors; the pages handed out
// are those the plain walks would give.
#include <algorithm>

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

// Taken by the crawl thread, or its download started or ended.
bool IsDoneForDownload(const CPage* page) {
    return page->TestFlags(CPage::kFlagTaken) || page->GetDownloadState() != CPage::kDownloadNone;
}

// Pages a worker would hand straight back: user-created pages and its site's
// start address, which the crawl thread fetches itself.
bool IsLeftToCrawlThread(const CPage* page) {
    if (page->GetStatus() == kPageStatusUserPage) return true;
    const CLink* own = page->GetOwnLink();
    return own && own->m_locality == kLocalityStart;
}

}  // namespace

void CSite::ForgetSelectionCursors() {
    CThreadLock guard(g_theWeb.GetMutex());
    m_visitCursor = 0;
    m_doneLo = 0;
    m_doneHi = 0;
}

CPage* CSite::GetNextPage() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    const EngineTimestamp now = GetCurrentFileTime();
    if (m_visitCursor > m_pages.size()) m_visitCursor = 0;
    bool allTaken = true;
    for (std::size_t i = m_visitCursor; i < m_pages.size(); ++i) {
        CPage* page = m_pages[i];
        page->ExpireLinkElement(now);
        if (page->TestFlags(CPage::kFlagTaken)) {
            if (allTaken) m_visitCursor = i + 1;
            continue;
        }
        allTaken = false;
        if (IsBlockedLocality(page)) continue;
        page->SetFlags(CPage::kFlagTaken, true);
        if (m_visitCursor == i) m_visitCursor = i + 1;
        return page;
    }
    return nullptr;
}

CPage* CSite::GetNextPageToDownload() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    const std::size_t size = m_pages.size();
    if (m_doneHi > size || m_doneLo > m_doneHi) m_doneLo = m_doneHi = 0;
    // Pages below the visit cursor are all taken.
    const std::size_t floor = std::min(m_visitCursor, size);
    const auto markDone = [this](std::size_t i) {
        if (m_doneLo == m_doneHi) {
            m_doneLo = i;
            m_doneHi = i + 1;
        } else if (i + 1 == m_doneLo) {
            m_doneLo = i;
        } else if (i == m_doneHi) {
            m_doneHi = i + 1;
        }
    };
    std::size_t next = size;  // the page examined next is next - 1
    while (next > floor) {
        if (m_doneLo < m_doneHi && next > m_doneLo && next <= m_doneHi) {
            next = m_doneLo;
            continue;
        }
        const std::size_t i = --next;
        CPage* page = m_pages[i];
        if (IsDoneForDownload(page)) {
            markDone(i);
            continue;
        }
        if (IsBlockedLocality(page) || IsLeftToCrawlThread(page)) continue;
        // Reserved here, under the lock, so exactly one worker gets the page.
        page->SetDownloadState(CPage::kDownloadInProgress);
        markDone(i);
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

void CSite::FixupLinks() {
    CThreadLock guard(g_theWeb.GetMutex());
    // Canonical checks and redirects may admit pages: walk by index.
    for (std::size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->FixupLinks();
}

void CSite::ResetVisitState() {
    CThreadLock guard(g_theWeb.GetMutex());
    for (CPage* page : m_pages) {
        page->SetFlags(CPage::kFlagTaken, false);
        page->SetDownloadState(CPage::kDownloadNone);
    }
    ForgetSelectionCursors();
}
