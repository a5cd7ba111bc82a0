// Outgoing links of a page: filing found links, keep-pages clean-up, equal
// label texts and the post-crawl canonical fix-ups.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

namespace {

// Takes links found on a page into its list, drops those a keep-mode crawl no longer finds, and
// settles canonical links once their targets are known. AddLinkOut takes the link over: it either
// deletes it or has its target admitted and files it. In keep mode it also marks links as found;
// RemoveStaleLinksOut uses up those marks, so it must run after the new links are filed. The page
// methods hold the web mutex and call each other under it, so that mutex has to be re-entrant.
constexpr long kDefaultDepthLimit = 12;

// Link flag bits of this bookkeeping.
constexpr std::uint8_t kLinkFlagFoundAgain = 0x04;
// Marks a candidate for MarkSameTextLinks, which trades it for the next flag on both links of a
// pair whose targets differ.
constexpr std::uint8_t kLinkFlagSameText = 0x10;
constexpr std::uint8_t kLinkFlagSameTextOtherTarget = 0x20;

// ---- Seams (see PageLinkSeams.h) ----------------------------------------------------------

PageAdmitProc& AdmitProc() {
    // Function-local, so it is constructed on the first call, even one made during static
    // initialisation.
    static PageAdmitProc s_proc;
    return s_proc;
}

LinkIssueProc& IssueProc() {
    static LinkIssueProc s_proc;
    return s_proc;
}

// Text 50036, "Unvisited".
std::string UnvisitedText() {
    wchar_t text[256] = {};
    HostLoadString(50036, text, 256);
    return WideToUtf8(text);
}

bool HasRefreshMeta(const CPooledStringMap& meta) {
    for (const char* key : {"refresh", "Refresh", "REFRESH"}) {
        if (meta.Find(MakeUtf(key)) != meta.end()) return true;
    }
    return false;
}

}  // namespace

void SetPageAdmitProc(PageAdmitProc proc) {
    AdmitProc() = std::move(proc);
}

CPage* AdmitLinkTarget(CLink* link) {
    if (!link) return nullptr;
    if (AdmitProc()) return AdmitProc()(link);
    return g_theWeb.AddPage(link);
}

void SetLinkIssueProc(LinkIssueProc proc) {
    IssueProc() = std::move(proc);
}

void RaiseLinkIssue(const char* ruleId, CLink* link) {
    if (IssueProc()) {
        IssueProc()(ruleId, link);
        return;
    }
    CValidator::AddLinkIssue(ruleId, link);
}

// ---- Filing links --------------------------------------------------------------------------

CPage* CPage::AddLinkOut(CLink*& link, long limit) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!link) return nullptr;
    // Nulling the caller's pointer is the sign of a refusal. The null result alone does not tell,
    // because admission can answer null for a link that is filed all the same.
    const auto refuse = [&link]() -> CPage* {
        delete link;
        link = nullptr;
        return nullptr;
    };
    if (link->m_scheme == kSchemeData) return refuse();
    // Zero means no limit was given. The test below is strict: with the default, depth 12 passes
    // and depth 13 is refused.
    const long depthLimit = limit != 0 ? limit : kDefaultDepthLimit;
    if (link->m_depth > depthLimit) {
        g_theLog.Log(kLogTrace, "CPage::AddLinkOut: ignoring link %hs because depth = %ld\n", link->GetUrlText(),
                     static_cast<long>(link->m_depth));
        return refuse();
    }
    if (!g_theWeb.CanAddLinks()) {
        g_theLog.Log(kLogTrace, "CPage::AddLinkOut: ignoring link %hs because CanAddLinks = false\n",
                     link->GetUrlText());
        return refuse();
    }
    // Parsing escapes the braces of the URL; the text as found keeps them.
    if (IsJavaScriptTemplateUrl(link->GetUrlText()) || IsJavaScriptTemplateUrl(link->GetText().c_str())) {
        g_theLog.Log(kLogTrace, "CPage::AddLinkOut: ignoring link %hs because IsJavaScriptTemplateUrl\n",
                     link->GetUrlText());
        return refuse();
    }
    if (g_theWeb.GetTraverseMode() == kTraverseKeep) {
        bool foundAgain = false;
        // Goes through the whole list instead of stopping at the first match, since a second
        // stored link with the same URL would otherwise stay unmarked and be deleted as stale.
        for (CLink* existing : m_linksOut) {
            if (existing && existing->IsSameUrl(*link)) {
                existing->SetFlags(kLinkFlagFoundAgain, true);
                foundAgain = true;
            }
        }
        if (foundAgain) return refuse();
        // A new link needs the mark too, or the clean-up would take it for one that has vanished.
        link->SetFlags(kLinkFlagFoundAgain, true);
    }

    // A null answer does not stop the filing: the link still joins a list, just without a page to
    // return.
    CPage* result = AdmitLinkTarget(link);

    // Links of a resource outside the site tree belong to the page that
    // referred to it.
    CPage* owner = this;
    if (m_ownLink && !m_ownLink->IsInSiteTree() && m_ownLink->m_fromPage) owner = m_ownLink->m_fromPage;
    owner->m_linksOut.push_back(link);

    WaitWhilePaused();
    return result;
}

// Locality 255 matches any locality; FixupLinks uses it to count hyperlinks wherever they lead.
long CPage::CountMatchingLinksOut(int kind, int locality) const {
    CThreadLock guard(g_theWeb.GetMutex());
    return static_cast<long>(std::count_if(m_linksOut.begin(), m_linksOut.end(), [&](const CLink* link) {
        return link && link->m_kind == kind && (locality == 255 || link->m_locality == locality);
    }));
}

// The first link sets the minimum whatever its depth, so depths 5 and 3 give 3 and not the initial
// 0. A page without incoming links also answers 0.
long CPage::GetMinInLinkDepth() const {
    CThreadLock guard(g_theWeb.GetMutex());
    long depth = 0;
    bool any = false;
    for (const CLink* link : m_linksIn) {
        if (!link) continue;
        if (!any || link->m_depth < depth) depth = link->m_depth;
        any = true;
    }
    return depth;
}

// ---- Removing links -------------------------------------------------------------------------

void CPage::RemoveStaleLinksOut() {
    CThreadLock guard(g_theWeb.GetMutex());
    // AddLinkOut sets the mark only in keep mode; without this exit, other modes would find
    // unmarked links and delete them.
    if (g_theWeb.GetTraverseMode() != kTraverseKeep) return;
    // Collected first, because RemoveLinkOut erases from m_linksOut and would invalidate the
    // iterators of the loop.
    std::vector<CLink*> stale;
    for (CLink* link : m_linksOut) {
        if (!link) continue;
        if (link->TestFlags(kLinkFlagFoundAgain)) {
            // Cleared on the links that stay, so the next keep-mode crawl starts without old
            // marks.
            link->SetFlags(kLinkFlagFoundAgain, false);
        } else {
            stale.push_back(link);
        }
    }
    for (CLink* link : stale) RemoveLinkOut(link);
}

// Takes the link out of the target's incoming list, the web's register, this page's list and the
// tree before deleting it. The caller's pointer is dangling afterwards.
void CPage::RemoveLinkOut(CLink* link) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!link) return;
    if (CPage* target = link->m_targetPage) {
        auto& in = target->m_linksIn;
        in.erase(std::remove(in.begin(), in.end(), link), in.end());
        // Compared with this page so that a target first reached from elsewhere keeps its
        // referrer.
        if (target->m_ownLink && target->m_ownLink->m_fromPage == this) target->m_ownLink->m_fromPage = nullptr;
    }
    g_theWeb.UnregisterLink(link);
    m_linksOut.erase(std::remove(m_linksOut.begin(), m_linksOut.end(), link), m_linksOut.end());
    if (m_treeNode) m_treeNode->RemoveChildrenWithUrl(link);
    delete link;
}

// ---- Equal label texts -------------------------------------------------------------------------

bool CPage::MarkSameTextLinks() {
    CThreadLock guard(g_theWeb.GetMutex());
    // A page with a failed status answers true whatever its links show.
    bool result = !IsGoodPageStatus(GetStatus());
    CLink* first = nullptr;
    for (CLink* link : m_linksOut) {
        if (!link || !link->TestFlags(kLinkFlagSameText) || !link->m_fromPage) continue;
        // A refused link has no target to compare.
        if (!link->m_targetPage) continue;
        if (!first) {
            // Later links are compared with this one alone. Once a pair is marked it is dropped,
            // and the next eligible link takes its place: of three links with equal texts and
            // different targets, the first two are marked and the third becomes the new reference.
            first = link;
            continue;
        }
        if (link->m_label.Get() != first->m_label.Get()) continue;
        CPage* target = link->m_targetPage;
        CPage* firstTarget = first->m_targetPage;
        // Without both hashes nothing shows that the targets differ, so the pair stays unmarked.
        if (target->GetTextHash().empty() || firstTarget->GetTextHash().empty()) continue;
        if (target->IsDuplicateOf(*firstTarget)) continue;
        for (CLink* pair : {link, first}) {
            // Losing the candidate bit keeps the pair out of a later run.
            pair->SetFlags(kLinkFlagSameText | kLinkFlagSameTextOtherTarget, false);
            pair->SetFlags(kLinkFlagSameTextOtherTarget, true);
        }
        result = true;
        first = nullptr;
    }
    return result;
}

// ---- Post-crawl fix-ups --------------------------------------------------------------------------

void CPage::FixupLinks() {
    CThreadLock guard(g_theWeb.GetMutex());
    CLink* canonical = nullptr;
    for (CLink* link : m_linksOut) {
        if (!link) continue;
        // Resolved before the canonical is judged, since everything below works on its target
        // page.
        if (!link->m_targetPage) link->ResolveTargetPage();
        // With several canonical links, the last one counts.
        if (link->m_kind == kLinkCanonical) canonical = link;
    }

    CPage* target = canonical ? canonical->m_targetPage : nullptr;
    if (target && target != this) {
        // The branches below run from worst to best: a failed target, one that differs in both
        // hyperlink count and title, then one equal in everything compared. With 40 links against
        // 12 and different titles the canonical is wrong; with 40 against 12 and the same title it
        // is merely ignored.
        const long t = target->CountMatchingLinksOut(kLinkHyperlink, 255);
        const long p = CountMatchingLinksOut(kLinkHyperlink, 255);
        const std::string pageUrl = m_ownLink ? m_ownLink->GetUrlText() : "";
        const std::string targetUrl = target->m_ownLink ? target->m_ownLink->GetUrlText() : "";
        const bool sameTitle = target->m_title.Get() == m_title.Get();
        if (!IsGoodPageStatus(target->GetStatus())) {
            RaiseLinkIssue("SeoBrokenCanonical", canonical);
            g_theLog.Log(kLogTrace, "CPage::FixupLinks: SeoBrokenCanonical from %hs to %hs HTTP code %d\n",
                         pageUrl.c_str(), targetUrl.c_str(), target->GetStatus());
        } else if (t != p && !sameTitle) {
            // A page with a refresh entry is spared the issue, and nothing is logged for it.
            if (!HasRefreshMeta(m_meta)) {
                RaiseLinkIssue("SeoWrongCanonical", canonical);
                g_theLog.Log(kLogTrace, "CPage::FixupLinks: SeoWrongCanonical from %hs (%d) to %hs (%d)\n",
                             pageUrl.c_str(), static_cast<int>(p), targetUrl.c_str(), static_cast<int>(t));
            }
        } else if (CPrefs::Global().m_useCanonical.m_value != 0 &&
                   target->m_headers.GetContentLength() == m_headers.GetContentLength() && sameTitle &&
                   target->m_summaryText.Get() == m_summaryText.Get() && t == p) {
            // A copy, so the text stays valid for the log whatever SetRedirectURL does to the
            // links.
            const std::string canonicalUrl = canonical->GetUrlText();
            SetRedirectURL(canonicalUrl.c_str(), true);
            g_theLog.Log(kLogTrace, "CPage::FixupLinks: redirect canonical from %hs to %hs\n", pageUrl.c_str(),
                         canonicalUrl.c_str());
        } else {
            g_theLog.Log(kLogTrace, "CPage::FixupLinks: ignore canonical from %hs to %hs\n", pageUrl.c_str(),
                         targetUrl.c_str());
        }
    }

    const int locality = m_ownLink ? static_cast<int>(m_ownLink->m_locality) : static_cast<int>(kLocalityNone);
    const bool blocked = locality == kLocalityRobotsBlocked || locality == kLocalityPrefsBlocked;
    // A page that was not taken must not show a leftover status as a result: 200 without
    // kFlagTaken becomes 1000. Blocked pages keep the status they have.
    if (!blocked && !(m_flags & kFlagTaken) && GetStatus() != kPageStatusUnvisited) {
        // The text has to be passed along: 1000 counts as good, and without a text SetStatus would
        // keep the one of the old status.
        m_headers.SetStatus(kPageStatusUnvisited, UnvisitedText().c_str());
    }
    // The outer test spares loading the string for pages that have all three texts.
    if (m_title.IsEmpty() || m_shortTitle.IsEmpty() || m_headers.GetStatusText().IsEmpty()) {
        const std::string unvisited = UnvisitedText();
        if (m_title.IsEmpty()) m_title.Assign(unvisited.c_str());
        if (m_shortTitle.IsEmpty()) m_shortTitle.Assign(unvisited.c_str());
        if (m_headers.GetStatusText().IsEmpty()) m_headers.SetStatusText(unvisited.c_str());
    }
}
