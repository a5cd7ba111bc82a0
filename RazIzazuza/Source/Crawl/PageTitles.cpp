// The site's index of page titles, behind the duplicate-title rule.
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"

// Groups a site's eligible pages by exact title. The first page added becomes m_first; later ones
// join m_others unless they are duplicates of it. GetPagesWithSameTitle returns a group just to
// pages in m_others, so m_first itself gets the empty one. Lookups use the page's current title,
// so a page must be removed before its title changes and added afterwards, as CPage::SetTitle
// does.
bool CSite::IsTitleEligible(const CPage* page) {
    if (!page || !page->TestFlags(CPage::kFlagVisible) || page->TestFlags(CPage::kFlagHidden)) return false;
    const CLink* own = page->GetOwnLink();
    return own && own->IsInSiteTree() && own->m_kind != kLinkRuleTarget;
}

void CSite::AddPageTitle(CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!IsTitleEligible(page)) return;
    CTitleGroup& group = m_titleIndex[page->GetTitle().Get()];
    if (!group.m_first) {
        group.m_first = page;
    } else if (group.m_first != page && !page->IsDuplicateOf(*group.m_first)) {
        group.m_others.insert(page);
    }
}

void CSite::RemovePageTitle(CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!IsTitleEligible(page)) return;
    const auto found = m_titleIndex.find(page->GetTitle().Get());
    if (found == m_titleIndex.end()) return;
    CTitleGroup& group = found->second;
    group.m_others.erase(page);
    if (group.m_first == page) {
        group.m_first = nullptr;
        // The others were admitted by comparison with m_first, so they go with it.
        group.m_others.clear();
    }
}

const CTitleGroup& CSite::GetPagesWithSameTitle(CPage* page) const {
    static const CTitleGroup kEmptyGroup;
    CThreadLock guard(g_theWeb.GetMutex());
    if (!page) return kEmptyGroup;
    const auto found = m_titleIndex.find(page->GetTitle().Get());
    if (found == m_titleIndex.end()) return kEmptyGroup;
    const CTitleGroup& group = found->second;
    if (!group.m_others.count(page)) return kEmptyGroup;
    // Tested again because the page may have become a duplicate since it was added.
    if (group.m_first && page->IsDuplicateOf(*group.m_first)) return kEmptyGroup;
    return group;
}
