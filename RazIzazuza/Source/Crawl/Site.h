// One site of a crawl: everything reachable under one start link. It owns its
// pages in admission order, its robots.txt page and patterns, its site-tree
// node and an index of page titles; it hands out the next page to visit or to
// fetch and answers which links belong to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Crawl/Link.h"
#include "Fetch/RobotsMatcher.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/StringPool.h"

class CLink;
class CPage;
class CTreeSiteStruct;
class CUrlParser;

// What alias resolution has learnt about a site.
enum SiteAliasMode : std::int32_t {
    kAliasUntested = 0,
    kAliasConfirmed = 1,  // candidates are taken without asking the server
    kAliasRefused = 2,    // no further candidates are tried
};

// The pages of one site that share a title: the first one, and the others
// that are not duplicates of it.
struct CTitleGroup {
    CPage* m_first = nullptr;
    std::unordered_set<CPage*> m_others;
};

// The registrable part of a host by the short suffix table ("ab.com" of
// "shop.ab.com"); the whole host when it is too short to cut.
std::string_view GetDomainPart(std::string_view host);

class CSite : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Site");
    static constexpr std::int16_t kVersion = 6;

    // An empty site for the archive reader.
    CSite();
    // Keeps a copy of the start link with its own kind; letter case in URLs is
    // ignored.
    explicit CSite(const CLink& start);
    // Deletes the pages, patterns, start and base link, tree node and robots.txt page.
    ~CSite() override;
    CSite(const CSite&) = delete;
    CSite& operator=(const CSite&) = delete;

    // ---- Fields ----------------------------------------------------------------------

    CLink* GetStartLink() const { return m_startLink.get(); }
    CPage* GetStartPage() const { return m_startPage; }
    // The stored base link when set, else the start link.
    CLink* GetBaseLink() const;
    CPage* GetRobotsTxtPage() const { return m_robotsTxtPage.get(); }
    // Takes the page (not one of the pages); the previous one is deleted.
    void SetRobotsTxtPage(CPage* page);
    CTreeSiteStruct* GetTreeNode() const { return m_treeNode.get(); }

    bool IsBlocked() const;
    void SetBlocked(bool blocked);
    bool IgnoresUrlCase() const { return m_ignoreUrlCase; }
    void SetIgnoresUrlCase(bool ignore) { m_ignoreUrlCase = ignore; }

    // Read and written by link building on any thread.
    std::int32_t GetAliasMode() const { return m_aliasMode.load(std::memory_order_acquire); }
    void SetAliasMode(std::int32_t mode) { m_aliasMode.store(mode, std::memory_order_release); }
    // GetTimeMs of the last completed download from this site.
    std::int64_t GetLastRequestTime() const { return m_lastRequestTime.load(std::memory_order_acquire); }
    void SetLastRequestTime(std::int64_t ms) { m_lastRequestTime.store(ms, std::memory_order_release); }

    // The page-id counter; only the start site's counts, for every site.
    long GetLastPageId() const;
    // Advances the counter and answers the new id.
    long NextPageId();

    // ---- Pages -----------------------------------------------------------------------

    // In admission order. Walk under the web mutex.
    const std::vector<CPage*>& GetPages() const { return m_pages; }
    // Appends a page the site owns from now on; the first one becomes the
    // start page. Admission's last step.
    void AppendPage(CPage* page);
    const std::vector<CLink*>& GetBlockedLinks() const { return m_blockedLinks; }
    // Appends a robots.txt pattern (kind 15 allows, others block); owned.
    void AddBlockedLink(CLink* link);

    long GetPageCount() const;
    // A negative depth counts all.
    long CountPagesAtDepth(long depth) const;
    long CountPagesWithStatus(int status) const;
    // Pages whose own link has that kind. A page's own link keeps the kind
    // it was made with, so pages are counted once, when first asked.
    long CountPagesOfLinkKind(int kind) const;
    // Pages plus those waiting for a second visit. Kept as a count, so the
    // progress after every visit does not walk the pages.
    long CountPagesFound() const;
    // CPage::SetFlags tells the site that counts a page when the page's
    // second-visit mark (0x0040) comes or goes.
    void AdjustRecollectCount(int delta);
    // The robots.txt page when its id matches, else the first page with it.
    CPage* FindPageById(long id) const;

    // ---- Membership ----------------------------------------------------------------------

    // Scheme, host (or domain, or an additional domain) and, in folder scope,
    // the start link's folder.
    bool IsLinkOnSite(const CLink* link) const;
    // The two hosts share their GetDomainPart, letter case ignored.
    static bool IsSameDomain(const CUrlParser& a, const CUrlParser& b);
    // The longest matching robots pattern of the link's own scheme, host and
    // port decides; a tie allows. Without a deciding block, the site's
    // blocked flag.
    bool IsBlockedByRobots(const CLink* link) const;

    // ---- Admission and robots.txt -------------------------------------------------------

    // Admission to this site once CWeb::AddPage found it; null when refused.
    CPage* AddPage(CLink* link);
    // Reads the robots.txt of the link's scheme, host and port (the start
    // link's when null) once per origin, when the preferences ask for it.
    void FetchRobotsTxt(const CLink* link = nullptr);

    // ---- Selection -----------------------------------------------------------------------

    // Next page for the crawl thread, from the front; takes it (0x0001).
    CPage* GetNextPage();
    // Next page for a download worker, from the back; reserves it for the
    // caller alone (download state 1). Never a page the worker would skip.
    CPage* GetNextPageToDownload();
    // First page waiting for a second visit; clears its mark.
    CPage* GetNextPageToRecollect();
    // Clears 0x0001 and the download state of every page.
    void ResetVisitState();
    // The end-of-crawl link fix-ups of every page, in order.
    void FixupLinks();
    // A page of this site may be handed out again (its 0x0001 was cleared,
    // or its download state went back to 0 while it was not taken): the
    // selection walks start over from the ends.
    void ForgetSelectionCursors();
    // A page of this site got the second-visit mark: that walk starts over.
    void ForgetRecollectCursor();

    // ---- Site tree ---------------------------------------------------------------------------

    // With a node: replaces the site's node and gives every page a fresh one.
    // With null: gives a node (from the existing site node) only to pages
    // that have none. Clears the visit state first.
    void SetSiteTree(CTreeSiteStruct* node);

    // ---- Title index ---------------------------------------------------------------------------

    void AddPageTitle(CPage* page);
    void RemovePageTitle(CPage* page);
    // The page's group when the page is one of its others and no duplicate
    // of the first; else an empty group.
    const CTitleGroup& GetPagesWithSameTitle(CPage* page) const;
    // Visible, not hidden, own link in the site tree and not a rule target.
    static bool IsTitleEligible(const CPage* page);

    // ---- Size and persistence ----------------------------------------------------------------

    // After a document is read: gives up every reference to an object that
    // `owned` already holds (its pages' included) and adds the objects it keeps.
    void ReleaseShared(std::unordered_set<const void*>& owned);

    long Sizeof() const;
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    void ReleaseCreated(const CObjIStream& stream) override;

private:
    // Forgets the cursors when some link left a blocked locality since the
    // last walk. Under the web mutex.
    void CheckSelectionCursors();
    // Counts the pages waiting for a second visit afresh and makes the site
    // their counting site. Under the web mutex.
    void RecountRecollect() const;
    // Forgets the counts kept over the pages; a document read replaced them.
    void ForgetPageCounts();

    using TitleIndex = std::unordered_map<UtfString, CTitleGroup, CPoolTextHash>;

    // Written by the browser control, read by the wait between requests.
    std::atomic<std::int64_t> m_lastRequestTime{0};
    std::unique_ptr<CTreeSiteStruct> m_treeNode;
    std::unique_ptr<CLink> m_startLink;
    CPage* m_startPage = nullptr;
    std::unique_ptr<CLink> m_baseLink;
    std::unique_ptr<CPage> m_robotsTxtPage;
    long m_lastPageId = 0;
    bool m_blocked = false;
    bool m_ignoreUrlCase = false;
    std::vector<CPage*> m_pages;
    std::vector<CLink*> m_blockedLinks;
    TitleIndex m_titleIndex;
    std::atomic<std::int32_t> m_aliasMode{kAliasUntested};
    // Selection cursors, so that draining a site is not quadratic: every page
    // before m_visitCursor has 0x0001, every page in [m_doneLo, m_doneHi) has
    // 0x0001 or a download state other than 0.
    std::size_t m_visitCursor = 0;
    std::size_t m_doneLo = 0;
    std::size_t m_doneHi = 0;
    // CLinkLocality::GetUnblockedCount as of the cursors.
    std::uint32_t m_unblockedSeen = CLinkLocality::GetUnblockedCount();
    // Last sweep over the link-element caches of pages behind the visit cursor.
    EngineTimestamp m_lastExpirySweep = 0;
    // Every page before it is without 0x0040 or blocked; with its own sweep.
    std::size_t m_recollectCursor = 0;
    EngineTimestamp m_lastRecollectSweep = 0;
    // The pages of m_pages with 0x0040, while valid; each page of m_pages then
    // has this site as its counting site. A document read leaves it invalid
    // until the next count.
    mutable long m_recollectCount = 0;
    mutable bool m_recollectCountValid = false;
    // Pages per own-link kind over the first m_kindsCounted pages.
    static constexpr std::size_t kCountedKinds = 32;
    mutable std::array<long, kCountedKinds> m_kindCounts{};
    mutable std::size_t m_kindsCounted = 0;

    // robots.txt, one per origin ("scheme://host[:port]" as RobotsRootOf
    // gives it): the origins already read, and the pages of every file after
    // the first (which is m_robotsTxtPage); those live in memory only. Under
    // the web mutex.
    std::set<NarrowString> m_robotsOrigins;
    std::vector<std::unique_ptr<CPage>> m_originRobotsPages;
    // The matcher over m_blockedLinks and the list it was built from; rebuilt
    // when the list differs.
    mutable CRobotsMatcher m_robotsMatcher;
    mutable std::vector<const CLink*> m_robotsMatcherLinks;
};
