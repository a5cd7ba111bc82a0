// Handing out a site's pages: to the crawl thread from the front, to the
// download workers from the front too, just ahead of it, and to the
// second-visit pass.
//
// Both walks keep a cursor over the pages they can pass over for good (taken,
// or blocked by the rules; for the workers also those whose download began),
// so a drain of the whole site costs about one pass instead of one pass per
// page. The second-visit pass keeps one over pages without the mark (or
// blocked); a page that gets the mark (CPage::SetFlags) forgets it. A page only leaves that state through CPage::SetFlags,
// CPage::SetDownloadState or its own link leaving a blocked locality; the
// first two forget the cursors, the last is counted by CLinkLocality and
// seen here. The pages handed out are those the plain walks would give.
// Each walk locks the web mutex once and reads the pages under it.
#include <algorithm>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DateTime.h"
#include "Foundation/HostInterface.h"

namespace {

constexpr int kHostShuttingDown = 4;

// The walks pass over pages behind the visit cursor; their link-element
// caches are expired by a sweep this often instead.
const EngineTimestamp kExpirySweepTicks = SecondsToTicks(1);

// The helpers below run under the web mutex.

bool IsBlockedLocality(const CPage* page) {
    const CLink* own = page->GetOwnLink();
    return own && (own->m_locality == kLocalityRobotsBlocked || own->m_locality == kLocalityPrefsBlocked);
}

// Taken by the crawl thread, or its download started or ended.
bool IsDoneForDownload(const CPage* page) {
    return page->TestFlagsHeld(CPage::kFlagTaken) || page->GetDownloadStateHeld() != CPage::kDownloadNone;
}

// Pages a worker would hand straight back: user-created pages and its site's
// start address, which the crawl thread fetches itself.
bool IsLeftToCrawlThread(const CPage* page) {
    if (page->GetStatus() == kPageStatusUserPage) return true;
    const CLink* own = page->GetOwnLink();
    // A srcdoc page's content is written by the thread checking its parent
    // just after admission; its address is the parent's, so a worker would
    // fetch the parent in its place.
    return own && (own->m_locality == kLocalityStart || own->GetKind() == kLinkKind17);
}

// The first page from the cursor on that `wanted` accepts; the cursor moves
// past every page looked at. Link-element caches expire on the pages walked,
// and behind the cursor once a sweep interval.
template <class Wanted>
CPage* WalkFromCursor(const std::vector<CPage*>& pages, std::size_t& cursor, EngineTimestamp& lastSweep,
                      Wanted wanted) {
    const EngineTimestamp now = GetCurrentFileTime();
    if (cursor > pages.size()) cursor = 0;
    if (now - lastSweep >= kExpirySweepTicks || now < lastSweep) {
        lastSweep = now;
        for (std::size_t i = 0; i < cursor; ++i) pages[i]->ExpireLinkElementHeld(now);
    }
    for (std::size_t i = cursor; i < pages.size(); ++i) {
        CPage* page = pages[i];
        page->ExpireLinkElementHeld(now);
        cursor = i + 1;
        if (wanted(page)) return page;
    }
    return nullptr;
}

}  // namespace

void CSite::ForgetSelectionCursors() {
    CThreadLock guard(g_theWeb.GetMutex());
    m_visitCursor = 0;
    m_doneLo = 0;
    m_doneHi = 0;
    m_recollectCursor = 0;
}

void CSite::ForgetRecollectCursor() {
    CThreadLock guard(g_theWeb.GetMutex());
    m_recollectCursor = 0;
}

void CSite::CheckSelectionCursors() {
    const std::uint32_t unblocked = CLinkLocality::GetUnblockedCount();
    if (unblocked == m_unblockedSeen) return;
    m_unblockedSeen = unblocked;
    ForgetSelectionCursors();
}

CPage* CSite::GetNextPage() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    CheckSelectionCursors();
    CPage* page = WalkFromCursor(m_pages, m_visitCursor, m_lastExpirySweep, [](const CPage* candidate) {
        return !candidate->TestFlagsHeld(CPage::kFlagTaken) && !IsBlockedLocality(candidate);
    });
    if (page) page->SetFlags(CPage::kFlagTaken, true);
    return page;
}

CPage* CSite::GetNextPageToDownload() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    if (m_blocked) return nullptr;
    CheckSelectionCursors();
    const std::size_t size = m_pages.size();
    // Pages below the visit cursor are all taken or blocked; [m_doneLo,
    // m_doneHi) is a run from there on that no worker needs to look at again.
    const std::size_t floor = std::min(m_visitCursor, size);
    if (m_doneHi > size || m_doneLo > m_doneHi) m_doneLo = m_doneHi = 0;
    std::size_t next = m_doneLo <= floor && floor < m_doneHi ? m_doneHi : floor;
    bool unbroken = true;  // every page from the floor to next is done
    const auto markDone = [&](std::size_t i) {
        if (!unbroken) return;
        m_doneLo = floor;
        m_doneHi = i + 1;
    };
    // Just ahead of the crawl thread: the pages it checks next arrive first,
    // so checks keep pace with downloads and the progress with the time.
    for (; next < size; ++next) {
        CPage* page = m_pages[next];
        if (IsDoneForDownload(page) || IsBlockedLocality(page)) {
            markDone(next);
            continue;
        }
        if (IsLeftToCrawlThread(page)) {
            unbroken = false;
            continue;
        }
        // Reserved here, under the lock, so exactly one worker gets the page.
        page->SetDownloadState(CPage::kDownloadInProgress);
        markDone(next);
        return page;
    }
    return nullptr;
}

CPage* CSite::GetNextPageToRecollect() {
    if (HostGetCrawlerState() == kHostShuttingDown) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    CheckSelectionCursors();
    CPage* page = WalkFromCursor(m_pages, m_recollectCursor, m_lastRecollectSweep, [](const CPage* candidate) {
        return candidate->TestFlagsHeld(CPage::kFlagRecollect) && !IsBlockedLocality(candidate);
    });
    if (page) page->SetFlags(CPage::kFlagRecollect, false);
    return page;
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
