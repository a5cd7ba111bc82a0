// Redirects and aliases: an HTTP redirect, a meta refresh or an accepted
// canonical link makes a page an alias of a known page, or moves the page to
// the new address.
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"

namespace {

// Decides what happens to a page when its address leads to another one. SetRedirectURL builds a
// temporary link from the new address, has the scheme and local path checked, then looks for a
// page that already has that address. If there is one, this page is hidden as its alias and
// MoveLinksIn hands over the incoming links; if not, the page stays and its own link takes the new
// address, unless that address is blocked. The helpers lock the web mutex again while
// SetRedirectURL holds it, so that mutex must allow re-entry by the same thread.
bool IsLocalScheme(int scheme) {
    return scheme == kSchemeFile || scheme == kSchemeUpload;
}

bool IsFetchedScheme(int scheme) {
    return scheme == kSchemeHttp || scheme == kSchemeFollowable7 || IsLocalScheme(scheme);
}

// A checked site must not move a page onto the local disk: local targets
// count only in a crawl that started from the same scheme, and file targets
// only inside the start file's folder.
bool IsLocalTargetAllowed(const CLink& target) {
    const CSite* start = g_theWeb.GetStartSite();
    const CLink* startLink = start ? start->GetStartLink() : nullptr;
    // Without a start link there is nothing to compare with, so a local target is refused.
    if (!startLink || startLink->m_scheme != target.m_scheme) return false;
    if (target.m_scheme != kSchemeFile) return true;
    namespace fs = std::filesystem;
    std::error_code error;
    const UtfString startPath = startLink->GetLocalPath();
    const UtfString targetPath = target.GetLocalPath();
    if (startPath.empty() || targetPath.empty()) return false;
    // Both paths are resolved before they are compared, so ".." parts and symbolic links cannot
    // make an outside file look like one in the folder. The weak form also accepts a target that
    // does not exist.
    const fs::path folder = fs::weakly_canonical(fs::path(UtfAsString(startPath)).parent_path(), error);
    if (error) return false;
    const fs::path file = fs::weakly_canonical(fs::path(UtfAsString(targetPath)), error);
    if (error) return false;
    // The closing slash keeps sibling folders apart: with the start file in /srv/site, the target
    // /srv/site2/a.html does not begin with "/srv/site/" and is refused.
    const std::string folderText = folder.string() + (folder.string().ends_with('/') ? "" : "/");
    return file.string().starts_with(folderText);
}

}  // namespace

bool CPage::IsRedirectTargetAllowed(const CLink& target) {
    if (!IsFetchedScheme(target.m_scheme)) return false;
    CThreadLock guard(g_theWeb.GetMutex());
    return !IsLocalScheme(target.m_scheme) || IsLocalTargetAllowed(target);
}

namespace {

const std::set<std::string>& LogoutWords() {
    static const std::set<std::string> s_words{"LogOff", "Logout.aspx"};
    return s_words;
}

}  // namespace

bool CPage::IsLogoutUrl() const {
    if (!m_ownLink) return false;
    const char* url = m_ownLink->GetUrlText();
    for (const std::string& word : LogoutWords()) {
        // The match is case-sensitive and may lie anywhere in the address, query included.
        if (std::strstr(url, word.c_str())) return true;
    }
    return false;
}

void CPage::MoveLinksIn(CPage* target) {
    CThreadLock guard(g_theWeb.GetMutex());
    // Moving links onto the same page would append to m_linksIn while the loop walks it, which
    // invalidates the iteration.
    if (!target || target == this) return;
    for (CLink* link : m_linksIn) {
        if (!link) continue;
        // Both directions change together: the link's target page and the target's list of
        // incoming links must agree.
        link->m_targetPage = target;
        target->m_linksIn.push_back(link);
    }
    m_linksIn.clear();
}

// Returns the page that already has the address, even when the redirect is ignored or leads to the
// page itself; a non-null result therefore does not prove that this page became an alias. Null
// covers bad input, a refused or blocked target, and a page that moved to the new address.
CPage* CPage::SetRedirectURL(const char* url, bool canonical) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!url || !*url || !m_ownLink) return nullptr;
    const char* ownUrl = m_ownLink->GetUrlText();

    auto temp = std::make_unique<CLink>(this, url, kLinkPage);
    if (!IsRedirectTargetAllowed(*temp)) {
        g_theLog.Log(kLogInfo, "CPage::SetRedirectURL ignoring redirect from %hs to %hs, not page\n", ownUrl,
                     temp->GetUrlText());
        return nullptr;
    }
    CPage* target = g_theWeb.FindPageByLink(temp.get());

    // Keep the longer form the server sent when normalising only shortened it.
    std::string redirect = temp->GetUrlText();
    const std::size_t givenLength = std::strlen(url);
    // A 21-byte url whose normalised form equals its first 20 bytes, case ignored, is kept as
    // given. A relative url is normally shorter than its full form, so the link's text is used for
    // it.
    if (redirect.size() < givenLength && strncasecmp(url, redirect.c_str(), redirect.size()) == 0) redirect = url;

    // A redirect to itself changes no flags and no registration; just the base link takes the
    // address text.
    if (target == this) {
        g_theLog.Log(kLogTrace, "CPage::SetRedirectURL to self url=%hs redirect=%hs\n", ownUrl, redirect.c_str());
        if (m_baseLink) m_baseLink->m_url.Assign(redirect.c_str());
        return target;
    }

    if (target) {
        const CLink* targetOwn = target->m_ownLink.get();
        if (m_ownLink->m_kind == kLinkReplayedForm) {
            g_theLog.Log(kLogTrace, "CPage::SetRedirectURL ignoring redirect from %hs to %hs typeFormAction \n", ownUrl,
                         redirect.c_str());
            return target;
        }
        // A robots.txt page is no page of the site: it must not make a
        // crawled page its alias.
        if (m_ownLink->m_kind == kLinkRobotsTxt) {
            g_theLog.Log(kLogTrace, "CPage::SetRedirectURL ignoring redirect from %hs to %hs robots.txt\n", ownUrl,
                         redirect.c_str());
            return target;
        }
        // This also guarantees that the target has an own link, which the alias steps below
        // dereference without another check.
        if (!targetOwn || targetOwn->m_kind != kLinkPage) {
            g_theLog.Log(kLogTrace, "CPage::SetRedirectURL ignoring redirect from %hs to %hs rederect page type %d \n",
                         ownUrl, redirect.c_str(), targetOwn ? static_cast<int>(targetOwn->m_kind) : -1);
            return target;
        }
        // Becoming an alias clears kFlagVisible, so a page that already has issues is left as it
        // is.
        if (!m_issues.empty()) {
            g_theLog.Log(kLogTrace, "CPage::SetRedirectURL ignoring redirect from %hs to %hs, due to %ld issues\n",
                         ownUrl, redirect.c_str(), static_cast<long>(m_issues.size()));
            return target;
        }
        g_theLog.Log(kLogTrace, "CPage::SetRedirectURL ignoring url=%hs redirect=%hs\n", ownUrl, redirect.c_str());
        target->m_ownLink->m_alias.Assign(ownUrl);
        SetFlags(kFlagVisible, false);
        SetFlags(kFlagRedirectAlias, true);
        m_ownLink->SetFlags(kLinkFlagIgnored, true);
        SetBaseLink(new CLink(*target->m_ownLink, kLinkBase));
        // IsLogoutUrl reads this page's own address, which this branch leaves unchanged, and not
        // the address of the target.
        if (!canonical && IsLogoutUrl()) RaiseLinkIssue("ErrCrawlBlockedByLogOut", m_ownLink.get());
        MoveLinksIn(target);
        // This follows the m_alias change above, so the target's link is registered with its new
        // alias already set.
        g_theWeb.UnregisterLink(m_ownLink.get());
        g_theWeb.RegisterLink(target->m_ownLink.get());
        return target;
    }

    // No page has the address and the crawl may not fetch it. The page is hidden like an alias,
    // but its address and incoming links stay, as there is no target to take them.
    if (g_theWeb.IsBlocked(temp.get()) || (m_site && m_site->IsBlockedByRobots(temp.get()))) {
        g_theLog.Log(kLogTrace, "CPage::SetRedirectURL alias url=%hs blocked redirect=%hs\n", ownUrl, redirect.c_str());
        SetFlags(kFlagVisible, false);
        SetFlags(kFlagRedirectAlias, true);
        m_ownLink->SetFlags(kLinkFlagIgnored, true);
        return nullptr;
    }

    g_theLog.Log(kLogTrace, "CPage::SetRedirectURL alias url=%hs redirect=%hs\n", ownUrl, redirect.c_str());
    // A canonical link that names the address the page already has leaves the own link alone;
    // other redirects record the old address as alias even when both texts agree.
    if (!canonical || redirect != ownUrl) {
        const std::string previous = ownUrl;
        m_ownLink->m_alias.Assign(previous.c_str());
        m_ownLink->m_url.Assign(redirect.c_str());
    }
    if (m_baseLink) m_baseLink->m_url.Assign(redirect.c_str());
    // The base link already holds the new address here, so the site test judges where the page has
    // moved to. The start page keeps its locality even when it leaves the site.
    if (m_site && !m_site->IsLinkOnSite(m_baseLink.get()) && m_ownLink->m_locality != kLocalityStart) {
        g_theLog.Log(kLogTrace, "CPage::SetRedirectURL dest offsite\n");
        m_ownLink->m_locality = kLocalityOffSite;
    }
    // The site's start link follows a moved start page, so later checks against it, such as
    // IsLocalTargetAllowed for the start site, use the new address.
    if (m_ownLink->m_locality == kLocalityStart && m_site && m_site->GetStartLink()) {
        CLink* start = m_site->GetStartLink();
        const std::string previous = start->GetUrlText();
        start->m_alias.Assign(previous.c_str());
        start->m_url.Assign(redirect.c_str());
    }
    g_theWeb.RegisterLink(m_ownLink.get());
    return nullptr;
}
