// robots.txt of a site, one per crawled scheme, host and port.
#include <algorithm>
#include <memory>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/RobotsMatcher.h"
#include "Fetch/RobotsTxt.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

// The origin key of a link, as the matcher compares origins; empty for a link
// that has no web origin.
NarrowString OriginOf(const CLink& link) {
    if (link.m_scheme != kSchemeHttp) return {};
    NarrowString root;
    NarrowString path;
    if (!SplitRobotsUrl(link.GetUrlText(), root, path)) return {};
    return root;
}

// The origin a robots.txt page was asked for, before any redirect.
NarrowString RequestedOrigin(const CPage& page) {
    const CLink* own = page.GetOwnLink();
    if (!own) return {};
    const char* asked = own->GetAlias().IsEmpty() ? own->GetUrlText() : own->GetAlias().c_str();
    NarrowString root;
    NarrowString path;
    return SplitRobotsUrl(asked, root, path) ? root : NarrowString();
}

}  // namespace

void CSite::FetchRobotsTxt(const CLink* link) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!CPrefs::Global().m_useREP.m_value) return;
    if (!m_startLink || m_startLink->m_scheme == kSchemeFile) return;
    // Sites that are only link-checked read no robots.txt.
    if (g_theWeb.GetStartSite() != this) return;

    // A page the user made is not crawled, so its host needs no file.
    if (link && link->m_kind == kLinkUserPage) return;
    const CLink& source = link ? *link : *m_startLink;
    const NarrowString origin = OriginOf(source);
    if (origin.empty()) return;
    if (!m_robotsOrigins.insert(origin).second) return;

    // A reread document already holds what this origin's file said.
    if (m_robotsTxtPage && RequestedOrigin(*m_robotsTxtPage) == origin) return;
    for (const CLink* pattern : m_blockedLinks) {
        if (pattern && RobotsRootOf(pattern->GetUrlText()) == origin) return;
    }

    // The first file read is the start address's own, even when the start
    // address later moved to another origin.
    const bool sitePage = !m_robotsTxtPage;
    HostShowStatusById(50007);
    const NarrowString root = UtfAsString(source.GetRootUrl());
    const NarrowString url = CRobotsTxt::MakeRobotsUrl(root);
    const CLink robotsLink(nullptr, url.c_str(), kLinkRobotsTxt);
    auto page = std::make_unique<CPage>(this, robotsLink);
    page->SetPageId(static_cast<std::int32_t>(NextPageId()));

    // Without a control nothing at all is fetched, so there is no server
    // whose silence would have to block the origin.
    if (CBrowserControl* control = HostGetBrowserControl()) {
        page->SetHeaders(control->DownloadPage(page.get()));
        const WideString localFile = control->GetLocalFile(page.get(), kLocalFileCopy);

        // Only the start address's file names the site's sitemap.
        CRule* sitemapRule = sitePage ? nullptr : g_theRuleSet.FindRule("SeoSitemapOrg");
        const UtfString sitemapBefore = sitemapRule ? sitemapRule->m_runTarget : UtfString();

        CRobotsTxt robots(root, NarrowString(m_startLink->GetUrlText()));
        robots.Process(page->GetStatus(), localFile);
        for (std::unique_ptr<CLink>& pattern : robots.TakePatternLinks()) AddBlockedLink(pattern.release());
        if (sitemapRule) sitemapRule->m_runTarget = sitemapBefore;
    } else {
        g_theLog.Log(kLogError, "CSite::FetchRobotsTxt: no browser control for %hs\n", url.c_str());
    }

    if (sitePage) SetRobotsTxtPage(page.release());
    else m_originRobotsPages.push_back(std::move(page));
}

bool CSite::IsBlockedByRobots(const CLink* link) const {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!link || m_blockedLinks.empty()) return m_blocked;
    if (m_robotsMatcherLinks.size() != m_blockedLinks.size() ||
        !std::equal(m_blockedLinks.begin(), m_blockedLinks.end(), m_robotsMatcherLinks.begin())) {
        m_robotsMatcher.Clear();
        for (const CLink* pattern : m_blockedLinks)
            if (pattern) m_robotsMatcher.AddPatternLink(*pattern);
        m_robotsMatcherLinks.assign(m_blockedLinks.begin(), m_blockedLinks.end());
    }
    return m_robotsMatcher.IsBlocked(link->GetUrlText()) ? true : m_blocked;
}
