// STAND-IN storage for the members the site tree needs on CPage, CSite and
// CWeb; see SiteTreeStandIn.h.
#include "Crawl/SiteTreeStandIn.h"

#include <mutex>
#include <unordered_map>

#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"

namespace {

// A fresh record starts with flags 0x1416, which is 0x1000, 0x0400, 0x0010, 0x0004 and 0x0002
// together: visible and expanded, but neither taken nor hidden.
struct PageExtra {
    std::unique_ptr<CTreePageStruct> node;
    // Raw pointers, so destroying a PageExtra does not free them; DeletePage deletes each link
    // itself.
    std::vector<CLink*> linksOut;  // owned
    std::vector<CIssue> issues;
    std::uint16_t flags = kPageFlagsNew;
    long id = 0;
};

struct SiteExtra {
    std::unique_ptr<CTreeSiteStruct> node;
    std::vector<CPage*> pages;  // owned
    CPage* startPage = nullptr;
    long lastPageId = 0;
};

struct WebExtra {
    std::unique_ptr<CTreeWebStruct> tree;
    std::vector<CSite*> sites;  // owned
};

// Guards the maps themselves; the values follow the web mutex as the records'
// fields will.
std::recursive_mutex& Lock() {
    static std::recursive_mutex lock;
    return lock;
}

std::unordered_map<const CPage*, PageExtra>& Pages() {
    static std::unordered_map<const CPage*, PageExtra> pages;
    return pages;
}

std::unordered_map<const CSite*, SiteExtra>& Sites() {
    static std::unordered_map<const CSite*, SiteExtra> sites;
    return sites;
}

std::unordered_map<const CWeb*, WebExtra>& Webs() {
    static std::unordered_map<const CWeb*, WebExtra> webs;
    return webs;
}

// Creates a default record for an unknown page. The reference may be used after the lock is
// released because an unordered_map does not move its elements on insert or rehash; it ends when
// this page's entry is erased.
PageExtra& PageOf(const CPage* page) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return Pages()[page];
}

SiteExtra& SiteOf(const CSite* site) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return Sites()[site];
}

WebExtra& WebOf(const CWeb* web) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return Webs()[web];
}

// Never inserts, so asking about an unknown page leaves the map as it was.
const PageExtra* FindPage(const CPage* page) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto found = Pages().find(page);
    return found == Pages().end() ? nullptr : &found->second;
}

const SiteExtra* FindSite(const CSite* site) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto found = Sites().find(site);
    return found == Sites().end() ? nullptr : &found->second;
}

// The getters return these by reference when there is no record, so they need static storage
// rather than a local empty vector.
const std::vector<CLink*> kNoLinks;
const std::vector<CPage*> kNoPages;
const std::vector<CSite*> kNoSites;

// Moves the record out of the map under the lock and frees it afterwards, so a lookup of this page
// made by one of the destructors finds no record.
void DeletePage(CPage* page) {
    PageExtra extra;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock());
        auto found = Pages().find(page);
        if (found != Pages().end()) {
            extra = std::move(found->second);
            Pages().erase(found);
        }
    }
    // The node goes while the page and its links still exist.
    extra.node.reset();
    for (CLink* link : extra.linksOut) delete link;
    delete page;
}

}  // namespace

// ---- CPage ---------------------------------------------------------------------

CTreePageStruct* PageGetTreeNode(const CPage* page) {
    const PageExtra* extra = page ? FindPage(page) : nullptr;
    return extra ? extra->node.get() : nullptr;
}

// A null node cannot clear the page's node here, unlike in SiteReplaceTreeNode. The node must not
// be the one already held, since reset would delete it and keep the pointer.
void PageSetTreeNode(CPage* page, CTreePageStruct* node) {
    if (!page || !node) return;
    CThreadLock guard(g_theWeb.GetMutex());
    PageOf(page).node.reset(node);
}

// One shared bit is enough: on a new page 0x0204 gives true through 0x0004, while 0x0201 gives
// false. Zero bits give false.
bool PageTestFlags(const CPage* page, std::uint16_t bits) {
    return (PageGetFlags(page) & bits) != 0;
}

void PageSetFlags(CPage* page, std::uint16_t bits, bool on) {
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    PageExtra& extra = PageOf(page);
    // The operators work on int, hence the cast back to 16 bits. From 0x1416, setting 0x0001 gives
    // 0x1417, and then clearing 0x0400 gives 0x1017.
    extra.flags = static_cast<std::uint16_t>(on ? (extra.flags | bits) : (extra.flags & ~bits));
}

// A null page has no flags, but a page without a record reports the new-page flags, the same value
// its record would start with.
std::uint16_t PageGetFlags(const CPage* page) {
    if (!page) return 0;
    CThreadLock guard(g_theWeb.GetMutex());
    const PageExtra* extra = FindPage(page);
    return extra ? extra->flags : static_cast<std::uint16_t>(kPageFlagsNew);
}

// Zero stands for a null page, one without a record, or one added while the web had no start site;
// counted ids begin at 1.
long PageGetId(const CPage* page) {
    const PageExtra* extra = page ? FindPage(page) : nullptr;
    return extra ? extra->id : 0;
}

std::size_t PageCountIssues(const CPage* page) {
    const PageExtra* extra = page ? FindPage(page) : nullptr;
    return extra ? extra->issues.size() : 0;
}

// The reference points into the record, so adding a link to this page can invalidate iterators
// over it.
const std::vector<CLink*>& PageGetLinksOut(const CPage* page) {
    const PageExtra* extra = page ? FindPage(page) : nullptr;
    return extra ? extra->linksOut : kNoLinks;
}

// ---- CSite ---------------------------------------------------------------------

const std::vector<CPage*>& SiteGetPages(const CSite* site) {
    const SiteExtra* extra = site ? FindSite(site) : nullptr;
    return extra ? extra->pages : kNoPages;
}

CPage* SiteGetStartPage(const CSite* site) {
    const SiteExtra* extra = site ? FindSite(site) : nullptr;
    return extra ? extra->startPage : nullptr;
}

CTreeSiteStruct* SiteGetTreeNode(const CSite* site) {
    const SiteExtra* extra = site ? FindSite(site) : nullptr;
    return extra ? extra->node.get() : nullptr;
}

void SiteReplaceTreeNode(CSite* site, CTreeSiteStruct* node) {
    if (!site) return;
    SiteOf(site).node.reset(node);
}

// Holds the web mutex over the whole loop so that other holders never see half the pages reset.
// PageSetFlags locks it again, which works because the mutex is recursive. A null site gives an
// empty list.
void SiteResetVisitState(CSite* site) {
    CThreadLock guard(g_theWeb.GetMutex());
    for (CPage* page : SiteGetPages(site)) PageSetFlags(page, kPageFlagTaken, false);
}

long SiteGetLastPageId(const CSite* site) {
    const SiteExtra* extra = site ? FindSite(site) : nullptr;
    return extra ? extra->lastPageId : 0;
}

// ---- CWeb ----------------------------------------------------------------------

const std::vector<CSite*>& WebGetSites(const CWeb& web) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto found = Webs().find(&web);
    return found == Webs().end() ? kNoSites : found->second.sites;
}

// A web without a record simply has no tree; the lookup does not create one.
CTreeWebStruct* WebGetSiteTree(const CWeb& web) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto found = Webs().find(&web);
    return found == Webs().end() ? nullptr : found->second.tree.get();
}

void WebReplaceSiteTree(CWeb& web, CTreeWebStruct* tree) {
    WebOf(&web).tree.reset(tree);
}

// The loops walk the stored vectors themselves, so the visitor must not add or remove sites or
// pages.
void WebForEachPage(CWeb& web, const PageVisitor& visitor) {
    for (CSite* site : WebGetSites(web)) {
        for (CPage* page : SiteGetPages(site)) visitor(page);
    }
}

// ---- Admission's bookkeeping ------------------------------------------------------

CSite* StandInAddSite(CWeb& web, std::unique_ptr<CSite> site) {
    CThreadLock guard(web.GetMutex());
    CSite* added = site.release();
    WebOf(&web).sites.push_back(added);
    // Makes the site's empty record now, so that SiteGetPages returns the list later pages go into
    // and not the shared empty one.
    SiteOf(added);
    if (!web.GetStartSite()) web.SetStartSite(added);
    return added;
}

// The page must not be null. Ids are unique across sites because one counter serves them all: with
// start site A, pages added to A, B and A get 1, 2 and 3, and B's own counter stays 0.
CPage* StandInAddPage(CWeb& web, std::unique_ptr<CPage> page) {
    CThreadLock guard(web.GetMutex());
    CPage* added = page.release();
    CSite* start = web.GetStartSite();
    const long id = start ? ++SiteOf(start).lastPageId : 0;
    PageOf(added).id = id;
    if (CSite* site = added->GetSite()) {
        SiteExtra& extra = SiteOf(site);
        // Tested before the push, since afterwards the list is never empty.
        if (extra.pages.empty()) extra.startPage = added;
        extra.pages.push_back(added);
    }
    return added;
}

// When the page is null, the link is still consumed: the unique_ptr deletes it on return and the
// caller gets null.
CLink* StandInAddLinkOut(CPage* page, std::unique_ptr<CLink> link) {
    if (!page || !link) return nullptr;
    CThreadLock guard(g_theWeb.GetMutex());
    CLink* added = link.release();
    PageOf(page).linksOut.push_back(added);
    return added;
}

void StandInAddIssue(CPage* page, const CIssue& issue) {
    if (!page) return;
    CThreadLock guard(g_theWeb.GetMutex());
    PageOf(page).issues.push_back(issue);
}

// Leaves the start site's counter alone, so the next added page continues from the old count.
void StandInSetPageId(CPage* page, long id) {
    if (!page) return;
    PageOf(page).id = id;
}

void StandInClearWeb(CWeb& web) {
    CThreadLock guard(web.GetMutex());
    WebExtra extra;
    {
        std::lock_guard<std::recursive_mutex> lock(Lock());
        auto found = Webs().find(&web);
        if (found != Webs().end()) {
            extra = std::move(found->second);
            Webs().erase(found);
        }
    }
    extra.tree.reset();
    // Must run while the links are alive, because it clears a flag in every indexed link.
    web.ClearLinkIndex();
    // Every node first, so no node outlives a neighbour it points to.
    for (CSite* site : extra.sites) {
        // SiteGetPages still answers here because the site records are erased only in the second
        // loop.
        for (CPage* page : SiteGetPages(site)) {
            std::lock_guard<std::recursive_mutex> lock(Lock());
            auto found = Pages().find(page);
            if (found != Pages().end()) found->second.node.reset();
        }
    }
    for (CSite* site : extra.sites) {
        SiteExtra siteExtra;
        {
            std::lock_guard<std::recursive_mutex> lock(Lock());
            auto found = Sites().find(site);
            if (found != Sites().end()) {
                siteExtra = std::move(found->second);
                Sites().erase(found);
            }
        }
        siteExtra.node.reset();
        // The site is deleted after its pages, so a page's pointer to it stays valid throughout
        // DeletePage.
        for (CPage* page : siteExtra.pages) DeletePage(page);
        delete site;
    }
    web.SetStartSite(nullptr);
}
