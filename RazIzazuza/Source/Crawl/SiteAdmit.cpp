// Admission to one site: blocking, the known page, depth and external limits,
// and the new page with its blocked status and issues.
#include <cstdint>
#include <cstring>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"

namespace {

// Page resources of a page that loaded may lie this deep, whatever the limit.
constexpr std::int32_t kMaxResourceDepth = 11;

constexpr std::uint64_t kFirstLineAndColumn = 1 | (std::uint64_t{1} << 32);

bool IsStatusForResources(int status) {
    return (status >= 200 && status <= 399) || (status >= kPageStatusUnvisited && status <= kPageStatusBlocked);
}

// Past the depth limit only the resources of a page that loaded are taken,
// and not those of an html page that was itself only a resource.
bool IsAdmittedPastDepth(const CLink& link) {
    if (!link.IsResourceLink() || link.m_depth > kMaxResourceDepth) return false;
    const CPage* from = link.m_fromPage;
    if (!from || !IsStatusForResources(from->GetStatus())) return false;
    const CLink* fromOwn = from->GetOwnLink();
    const bool htmlResource =
        fromOwn && fromOwn->IsResourceLink() && std::strcmp(from->Headers().GetMimeType().c_str(), "text/html") == 0;
    return !htmlResource;
}

// The failures of a robots.txt request that say the server itself could not
// be reached (timed out, certificate, no such name, no connection): the site
// stays blocked, but its pages are not blocked by the file.
bool IsUnreachableServer(int status) {
    return status == 900 || status == 901 || status == 902 || status == 904;
}

}  // namespace

CPage* CSite::AddPage(CLink* link) {
    if (!link || !link->IsFollowable()) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());

    const bool blockedByPrefs = g_theWeb.IsBlocked(link);
    if (blockedByPrefs) link->m_locality = kLocalityPrefsBlocked;
    FetchRobotsTxt(link);
    const bool blockedByRobots = IsBlockedByRobots(link);
    if (blockedByRobots) link->m_locality = kLocalityRobotsBlocked;

    CPage* page = link->m_locality == kLocalitySamePage ? link->m_fromPage : g_theWeb.FindPageByLink(link);
    if (!page) {
        CSite* startSite = g_theWeb.GetStartSite();
        long depthLimit = g_theWeb.GetDepthLimit();
        if (g_theWeb.GetTraverseScope() == kScopePageAndLinks) ++depthLimit;
        if (link->m_depth > depthLimit && !IsAdmittedPastDepth(*link)) return nullptr;

        if (!link->IsResourceLink() && this != startSite &&
            GetPageCount() >= CPrefs::Global().GetMaxExternalPageCount(link->GetUrlText())) {
            return nullptr;
        }

        page = new CPage(this, *link);
        if (startSite) page->SetPageId(static_cast<std::int32_t>(startSite->NextPageId()));

        const bool blocked = blockedByPrefs || blockedByRobots;
        const int robotsStatus = m_robotsTxtPage ? m_robotsTxtPage->GetStatus() : 0;
        const bool unreachable = blockedByRobots && !blockedByPrefs && IsUnreachableServer(robotsStatus);
        if (unreachable) {
            // What the request for robots.txt met, the page would have met too.
            page->SetStatus(robotsStatus);
            g_theLog.Log(kLogDetail, "AddPage: %ld unreachable %d '%hs'\n", GetPageCount(), robotsStatus,
                         page->GetOwnLink()->GetUrlText());
            if (!m_startPage && this == startSite) SetBlocked(true);
        } else if (blocked) {
            page->SetStatus(kPageStatusBlocked);
            g_theLog.Log(kLogDetail, "AddPage: %ld blocked '%hs'\n", GetPageCount(), page->GetOwnLink()->GetUrlText());
            if (!m_startPage && this == startSite) SetBlocked(true);
        } else {
            g_theLog.Log(kLogDetail, "AddPage: %ld '%hs'\n", GetPageCount(), page->GetOwnLink()->GetUrlText());
        }
        AppendPage(page);

        if (blockedByPrefs) CValidator::AddPageIssue("ErrCrawlBlockedByPrefs", page, kFirstLineAndColumn, nullptr, 0);
        if (blockedByRobots && m_robotsTxtPage && !unreachable) {
            CPage* holder = page == m_startPage ? m_robotsTxtPage.get() : page;
            CValidator::AddPageIssue("ErrCrawlBlockedByRobotsTxt", holder, kFirstLineAndColumn, nullptr, 0);
        }
        if (IsBlocked() && this == startSite && m_startPage && !unreachable) {
            CValidator::AddPageIssue("ErrCrawlAllBlocked", m_startPage, static_cast<std::uint64_t>(link->m_location),
                                     nullptr, 0);
        }
    }

    page->AddLinkIn(link);
    link->m_targetPage = page;
    // The page's anchors are kept from its check: the fragment is looked up
    // after the crawl, not by visiting the page again.
    if (std::strchr(link->GetText().c_str(), '#') && link->m_locality != kLocalitySamePage &&
        page->TestFlags(CPage::kFlagTaken)) {
        page->NoteLateFragmentLink();
    }
    return page;
}
