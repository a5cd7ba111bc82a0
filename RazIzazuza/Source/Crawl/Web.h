// The crawl and root of the current results (g_theWeb). So far it holds the
// web mutex, the start site, the traverse settings and the link hash; the
// sites list, site tree, pattern lists, site preferences, counters, timers,
// status icons, download workers, admission, traversal and the stored record
// are still to come.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Linux/Thread.h"

class CLink;
class CPage;
class CSite;

// Crawl kind of the current or last traverse.
enum CrawlKind : int {
    kCrawlStartBlocked = 0,
    kCrawlStartPageOnly = 1,
    kCrawlSingleJob = 2,
    kCrawlNormal = 4,
};

enum TraverseScope : int {
    kScopeEntireSite = 0,
    kScopeSinglePage = 1,
    kScopePageAndLinks = 2,
    kScopeFolder = 3,
};

// 0 while no traverse runs.
enum TraverseMode : int {
    kTraverseNone = 0,
    kTraverseFresh = 1,  // clears the web
    kTraverseKeep = 2,   // keeps the pages and visits them again
};

class CWeb {
public:
    CWeb();
    ~CWeb();
    CWeb(const CWeb&) = delete;
    CWeb& operator=(const CWeb&) = delete;

    // Recursive; guards the link hash and, later, every crawl structure.
    CThreadCriticalSection& GetMutex() { return m_mutex; }

    // The site of the start URL, which other parts call the current site.
    CSite* GetStartSite() const { return m_startSite; }
    void SetStartSite(CSite* site) { m_startSite = site; }
    int GetCrawlKind() const { return m_crawlKind; }
    void SetCrawlKind(int kind) { m_crawlKind = kind; }
    int GetTraverseScope() const { return m_traverseScope; }
    void SetTraverseScope(int scope) { m_traverseScope = scope; }
    // Read by link building on any thread.
    int GetTraverseMode() const { return m_traverseMode.load(std::memory_order_acquire); }
    void SetTraverseMode(int mode) { m_traverseMode.store(mode, std::memory_order_release); }

    // Empties the web (for now: the link hash and the start site).
    void Clear();
    // Clear under the web mutex; the preferences' factory reset calls it.
    void Reset();
    // How often Reset ran in this process, and a hook told after each run.
    static int GetResetCount();
    static void SetResetObserver(std::function<void()> observer);

    // Start-up and shut-down
    // Fills the icon record of each page-status category; engine start-up
    // runs it when rules are loaded.
    void InitStatusIcons();
    // End of start-up and shut-down

    // ---- Link hash ---------------------------------------------------------------

    // Empties the link hash; every crawl run starts with it.
    void ClearLinkIndex();
    // Enters the link under the keys of its URL and its alias. The first link
    // that led to a page keeps a key; a later link replaces an entry only while
    // the entry's link has no target page. Kind-12 links are never entered.
    void RegisterLink(CLink* link);
    // Removes every entry that points to the link.
    void UnregisterLink(CLink* link);
    // The link entered under the link's URL key, else under its alias key; for
    // a kind-8 asker only when the two name the same address.
    CLink* FindKnownLink(CLink* link);
    // The target page of FindKnownLink's link, or null.
    CPage* FindPageByLink(CLink* link);
    std::size_t GetLinkHashCount();

    // STAND-IN until page admission arrives: nothing is blocked.
    bool IsBlocked(CLink* link);
    // STAND-IN until traversal arrives: returns at once.
    void WaitBetweenPages(CLink* link, bool showCountdown);

private:
    using LinkHash = std::map<UtfString, CLink*>;

    void SetEntry(LinkHash::iterator entry, CLink* link);
    void ForgetEntry(LinkHash::iterator entry);

    CSite* m_startSite = nullptr;
    int m_crawlKind = 0;
    int m_traverseScope = 0;
    std::atomic<int> m_traverseMode{0};
    LinkHash m_linkHash;
    // The entries that point to each link, so removal finds exactly those
    // whatever the link's texts have become since.
    std::unordered_map<const CLink*, std::vector<LinkHash::iterator>> m_linkEntries;
    CThreadCriticalSection m_mutex;
};

extern CWeb g_theWeb;
