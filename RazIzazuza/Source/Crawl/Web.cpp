/*
 * Keeps the root of the crawl: it owns the sites, pattern links, tree and preferences, answers
 * lookups by walking the sites, and tears everything down in a fixed order. Links are indexed in
 * two maps that must change together: m_linkHash leads from a URL key to a link, and m_linkEntries
 * leads from a link back to its entries. Threads following redirects share their answers through
 * another pair of maps, so one asks while the others wait. Shared state is guarded by the
 * recursive m_mutex, which lets locked methods call each other; ForEachPage and Sizeof leave
 * locking to their caller.
 */
#include "Crawl/Web.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/DownloadThread.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/StringPool.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"

namespace {
// Registered before g_theWeb is built, from a prototype web of its own.
CPersistentClassRegistration<CWeb> s_webClass;
}  // namespace

// Clear compares itself with this object's address, so clearing another CWeb leaves the rule set's
// slots alone.
CWeb g_theWeb;

CWeb::CWeb() {
    // The pool outlives the web: pages release their texts into it when the
    // web is destroyed at exit.
    GetEngineStringPool();
}

// Dropping the preferences first makes DeleteContents find none and skip its Save. Clear is not
// used because it reaches into the global rule set and style sheet cache.
CWeb::~CWeb() {
    // A process that ends without shutting the engine down leaves the
    // preferences store as it was.
    m_sitePrefs.reset();
    // The rule set may be gone already at exit.
    DeleteContents();
    ReleaseIcons();
    // Links destroyed after the web must not come back to it.
    ClearLinkIndex();
}

// ---- Sites and settings ----------------------------------------------------------------

void CWeb::AdoptSite(CSite* site) {
    // Each site may be adopted once only, since DeleteContents deletes every entry of the list.
    if (!site) return;
    CThreadLock guard(m_mutex);
    m_sites.push_back(site);
    if (!m_startSite) m_startSite = site;
}

void CWeb::SetSitePrefs(CPrefs* prefs) {
    CThreadLock guard(m_mutex);
    m_sitePrefs.reset(prefs);
}

// No duplicate check is made here. The same link must not be added twice or to both pattern lists,
// because each entry is deleted.
void CWeb::AddBlockedLink(CLink* link) {
    if (!link) return;
    CThreadLock guard(m_mutex);
    m_blockedLinks.push_back(link);
}

void CWeb::AddDownloadExclusion(CLink* link) {
    if (!link) return;
    CThreadLock guard(m_mutex);
    m_downloadExclusions.push_back(link);
}

void CWeb::SetSiteTree(CTreeWebStruct* tree) {
    CThreadLock guard(m_mutex);
    if (tree) {
        m_siteTree.reset(tree);
        // The start site is skipped here and handled after the loop: with sites A, B, C and start
        // site A, the nodes are made in the order B, C, A.
        for (CSite* site : m_sites) {
            if (site != m_startSite) site->SetSiteTree(tree->NewSiteNode(site));
        }
        if (m_startSite) m_startSite->SetSiteTree(tree->NewSiteNode(m_startSite));
        tree->BuildTree(0);
        return;
    }
    // A null argument does not remove the tree: only the start site is told, and the existing
    // tree, if there is one, is built again.
    if (m_startSite) m_startSite->SetSiteTree(nullptr);
    if (m_siteTree) m_siteTree->BuildTree(0);
}

// ---- Life --------------------------------------------------------------------------------

void CWeb::Clear() {
    CThreadLock guard(m_mutex);
    if (this == &g_theWeb) {
        // The rules' result slots name pages of this web, which go now.
        for (const auto& [id, rule] : g_theRuleSet.m_rules) {
            // Slots count from 1, so a range count of 3 clears slots 1, 2 and 3.
            for (std::size_t slot = 1; slot <= rule->GetRangeCount(); ++slot) rule->SetRangeItem(slot, nullptr);
        }
    }
    // Has to come before DeleteContents, which merely empties the list of kept copies and then
    // deletes the pages it names.
    DropKeptCopies();
    // The cached style sheets' values name the pages that parsed them, which
    // go now: a later page of the same sheet would read a freed page. (At
    // exit the cache may be gone before the web; its pages go with it.)
    CCssEngine::ClearStyleSheetCache();
    DeleteContents();
}

void CWeb::DeleteContents() {
    CThreadLock guard(m_mutex);
    // First, because it writes to every indexed link and those links are deleted further down.
    ClearLinkIndex();
    // Links without a from page (the crawl's start link) are the web's
    // wherever a redirect moved them.
    ForEachPage([](CPage* page) {
        if (page) page->DeleteOrphanLinksIn();
    });
    m_startSite = nullptr;
    m_redirectAnswers.clear();
    m_redirectAsks.clear();
    m_keepingCopies = false;
    m_keptCopies.clear();
    for (CSite* site : m_sites) delete site;
    m_sites.clear();
    // The tree outlives the sites, so it still exists while their destructors run.
    m_siteTree.reset();
    m_startSite = nullptr;
    for (CLink* link : m_blockedLinks) delete link;
    m_blockedLinks.clear();
    for (CLink* link : m_downloadExclusions) delete link;
    m_downloadExclusions.clear();
    m_unownedRecords.clear();
    if (m_sitePrefs) {
        m_sitePrefs->Save();
        m_sitePrefs.reset();
    }
    m_linksAdded = 0;
    m_pagesAdded = 0;
}

void CWeb::Reset() {
    {
        // The outer lock joins the clearing and the recount into one step for other threads.
        CThreadLock guard(m_mutex);
        Clear();
        CPage::RecountThumbnailImages();
    }
}

void CWeb::NoteRedirectAnswer(const NarrowString& from, const NarrowString& to) {
    CThreadLock guard(m_mutex);
    // An empty answer is not stored, so the next thread to want this address asks it itself.
    if (!from.empty() && !to.empty()) m_redirectAnswers[from] = to;
    const auto asked = m_redirectAsks.find(std::this_thread::get_id());
    // Ends the ask only if it is for this address; an ask for another one stays.
    if (asked != m_redirectAsks.end() && asked->second == from) m_redirectAsks.erase(asked);
}

// If thread 1 asks A, it gets an empty result; thread 2, wanting A, then polls every 2 ms until
// thread 1 notes A to B, and returns B. If thread 1 ends without an answer, thread 2 becomes the
// asker. Every empty result must therefore be followed by NoteRedirectAnswer or EndRedirectAsk, or
// the waiters never leave the loop. Do not call this with the web mutex held: the sleep would keep
// it and the asker could not post its answer.
NarrowString CWeb::AwaitRedirectAnswer(const NarrowString& from) {
    constexpr auto kStep = std::chrono::milliseconds(2);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        {
            CThreadLock guard(m_mutex);
            const auto answer = m_redirectAnswers.find(from);
            if (answer != m_redirectAnswers.end()) return answer->second;
            const bool askedElsewhere = std::any_of(m_redirectAsks.begin(), m_redirectAsks.end(), [&](const auto& ask) {
                return ask.first != self && ask.second == from;
            });
            if (!askedElsewhere) {
                m_redirectAsks[self] = from;
                return {};
            }
            // Without this, a thread asking A and waiting for B could block one that asks B and
            // waits for A.
            m_redirectAsks.erase(self);
        }
        std::this_thread::sleep_for(kStep);
    }
}

void CWeb::EndRedirectAsk() {
    CThreadLock guard(m_mutex);
    m_redirectAsks.erase(std::this_thread::get_id());
}

// ---- Lookups and counts ---------------------------------------------------------------------

CPage* CWeb::FindPageById(long id) {
    CThreadLock guard(m_mutex);
    for (CSite* site : m_sites) {
        if (CPage* page = site->FindPageById(id)) return page;
    }
    return nullptr;
}

// The visitor must not add or remove sites, as the loop runs over m_sites itself.
void CWeb::ForEachPage(const std::function<void(CPage*)>& visit) {
    for (CSite* site : m_sites) {
        for (CPage* page : site->GetPages()) visit(page);
        if (CPage* robots = site->GetRobotsTxtPage()) visit(robots);
    }
}

long CWeb::GetPageCount(long depth) {
    CThreadLock guard(m_mutex);
    long count = 0;
    for (CSite* site : m_sites) count += site->CountPagesAtDepth(depth);
    return count;
}

long CWeb::CountPagesWithStatus(int status) {
    CThreadLock guard(m_mutex);
    long count = 0;
    for (CSite* site : m_sites) count += site->CountPagesWithStatus(status);
    return count;
}

unsigned long CWeb::Sizeof() {
    unsigned long size = sizeof(CWeb);
    for (CSite* site : m_sites) size += static_cast<unsigned long>(site->Sizeof());
    // The string pool is shared, so its bytes are added once and not per site.
    size += static_cast<unsigned long>(GetEngineStringPool().GetByteCount());
    return size + 168;
}

// ---- Link hash -------------------------------------------------------------------------------

void CWeb::ClearLinkIndex() {
    CThreadLock guard(m_mutex);
    for (auto& entry : m_linkEntries) const_cast<CLink*>(entry.first)->m_inLinkHash.store(false, std::memory_order_release);
    // Goes before m_linkHash, whose entries these lists point into.
    m_linkEntries.clear();
    m_linkHash.clear();
}

void CWeb::SetEntry(LinkHashEntry& entry, CLink* link) {
    if (entry.second == link) return;
    // Removes the old link's pointer to this entry; otherwise unregistering the old link would
    // later erase an entry that belongs to the new one.
    if (entry.second) ForgetEntry(entry);
    entry.second = link;
    m_linkEntries[link].push_back(&entry);
    link->m_inLinkHash.store(true, std::memory_order_release);
}

// Detaches the entry from the link it points to (the entry itself stays).
void CWeb::ForgetEntry(LinkHashEntry& entry) {
    CLink* link = entry.second;
    auto found = m_linkEntries.find(link);
    if (found == m_linkEntries.end()) return;
    std::vector<LinkHashEntry*>& entries = found->second;
    entries.erase(std::remove(entries.begin(), entries.end(), &entry), entries.end());
    // A link can hold two entries, one for its URL and one for its alias, so its flag falls only
    // with the last.
    if (entries.empty()) {
        m_linkEntries.erase(found);
        link->m_inLinkHash.store(false, std::memory_order_release);
    }
}

void CWeb::RegisterLink(CLink* link) {
    if (!link || link->m_kind == kLinkRobotsTxt) return;
    CThreadLock guard(m_mutex);
    const CPooledString* texts[] = {&link->m_url, &link->m_alias};
    for (const CPooledString* text : texts) {
        if (text->IsEmpty()) continue;
        UtfString key = link->GetHashKey(text->Get());
        if (key.empty()) continue;
        auto [entry, inserted] = m_linkHash.try_emplace(std::move(key), nullptr);
        // If L1 has no target page, L2 with the same key takes the entry over; once L2 has a page,
        // L3 leaves it alone. When URL and alias give one key, SetEntry returns early and records
        // it once.
        if (inserted || !entry->second || !entry->second->m_targetPage) SetEntry(*entry, link);
    }
}

// Erases the entries recorded for the link instead of computing its keys again. A removed key
// stays absent until some link is registered under it.
void CWeb::UnregisterLink(CLink* link) {
    if (!link) return;
    CThreadLock guard(m_mutex);
    if (m_linkHash.empty()) return;
    auto found = m_linkEntries.find(link);
    if (found == m_linkEntries.end()) return;
    for (LinkHashEntry* entry : found->second) {
        auto position = m_linkHash.find(entry->first);
        if (position != m_linkHash.end()) m_linkHash.erase(position);
    }
    m_linkEntries.erase(found);
    link->m_inLinkHash.store(false, std::memory_order_release);
}

CLink* CWeb::FindKnownLink(CLink* link) {
    if (!link) return nullptr;
    CThreadLock guard(m_mutex);
    if (m_linkHash.empty()) return nullptr;
    auto entry = m_linkHash.find(link->GetHashKey(link->m_url.Get()));
    // The alias is tried only when the URL key is absent, not when the entry found is rejected
    // below.
    if (entry == m_linkHash.end() && !link->m_alias.IsEmpty()) entry = m_linkHash.find(link->GetHashKey(link->m_alias.Get()));
    if (entry == m_linkHash.end() || !entry->second) return nullptr;
    if (link->m_kind == kLinkUserPage && !link->IsSameUrl(*entry->second)) return nullptr;
    return entry->second;
}

// The lock spans both steps, so the known link cannot be unregistered before its target page is
// read.
CPage* CWeb::FindPageByLink(CLink* link) {
    CThreadLock guard(m_mutex);
    CLink* known = FindKnownLink(link);
    return known ? known->m_targetPage : nullptr;
}

std::size_t CWeb::GetLinkHashCount() {
    CThreadLock guard(m_mutex);
    // Counts keys, not links: one link with different URL and alias keys can count as two.
    return m_linkHash.size();
}
