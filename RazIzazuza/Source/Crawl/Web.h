// The crawl and root of the current results (g_theWeb): the sites, the site
// tree, the crawl's URL patterns, the site preferences, the link hash, the
// counters, the phase timers and the status icons.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Foundation/StringPool.h"
#include "Linux/Thread.h"

class CDownloadThread;
class CDrawBitmap;
class CLink;
class CPage;
class CPrefs;
class CRuleSet;
class CSite;
class CTreeWebStruct;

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

// The phase timers, in the run log's order.
enum WebTimer : int {
    kTimerTraverse = 0,
    kTimerCollect,
    kTimerWait,
    kTimerParseTagSoup,
    kTimerParseValidator,
    kTimerParseCss,
    kTimerApplyCss,
    kTimerParseJs,
    kTimerApplyJs,
    kTimerCheck,
    kTimerCheckRules,
    kTimerStats,
    kTimerThumb,
    kTimerScriptedChanges,
    kTimerScriptReady,
    kTimerAccName,
    kTimerViewPage,
    kTimerPdfValidator,
    kTimerImageValidator,
    kWebTimerCount,
};

// One icon: its image (null until loaded), its path relative to the resource
// folder, and the vector image beside it when there is one.
struct StatusIconInfo {
    CDrawBitmap* m_image = nullptr;
    WideString m_path;
    WideString m_svgPath;
};

// Icon records.
enum StatusIconRecord : int {
    kIconUnvisited = 0,
    kIconNotFound,
    kIconTimedOut,
    kIconParseError,
    kIconUnauthorized,
    kIconHttpError,
    kIconMemory,
    kStatusIconCount,
};

class CWeb : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("CWeb");
    static constexpr std::int16_t kVersion = 6;

    CWeb();
    // Empties the web and releases its icons.
    ~CWeb() override;
    CWeb(const CWeb&) = delete;
    CWeb& operator=(const CWeb&) = delete;

    // Recursive; guards the sites and their pages, the link hash, the pattern
    // lists, the counters and every page accessor.
    CThreadCriticalSection& GetMutex() { return m_mutex; }

    // ---- Sites and settings ------------------------------------------------------

    // In creation order. Walk under the web mutex.
    const std::vector<CSite*>& GetSites() const { return m_sites; }
    // Appends a site the web owns from now on; the first one becomes the
    // start site. Admission's bookkeeping for a new site.
    void AdoptSite(CSite* site);
    // The site of the start URL, which other parts call the current site.
    CSite* GetStartSite() const { return m_startSite; }
    void SetStartSite(CSite* site) { m_startSite = site; }
    long GetDepthLimit() const { return m_depthLimit; }
    void SetDepthLimit(long limit) { m_depthLimit = limit; }
    int GetCrawlKind() const { return m_crawlKind; }
    void SetCrawlKind(int kind) { m_crawlKind = kind; }
    int GetTraverseScope() const { return m_traverseScope; }
    void SetTraverseScope(int scope) { m_traverseScope = scope; }
    // Read by link building on any thread.
    int GetTraverseMode() const { return m_traverseMode.load(std::memory_order_acquire); }
    void SetTraverseMode(int mode) { m_traverseMode.store(mode, std::memory_order_release); }
    EngineTimestamp GetStartTime() const { return m_startTime; }
    void SetStartTime(EngineTimestamp time) { m_startTime = time; }
    EngineTimestamp GetEndTime() const { return m_endTime; }
    void SetEndTime(EngineTimestamp time) { m_endTime = time; }
    long GetLinksAdded() const { return m_linksAdded; }
    void SetLinksAdded(long count) { m_linksAdded = count; }
    long GetPagesAdded() const { return m_pagesAdded; }
    void SetPagesAdded(long count) { m_pagesAdded = count; }
    // False once the links added reach the link-memory limit; otherwise
    // false only during the recollect pass.
    bool CanAddLinks();
    void SetAcceptingLinks(bool accepting) { m_acceptingLinks = accepting; }
    std::time_t GetVisitStart() const { return m_visitStart; }
    void SetVisitStart(std::time_t start) { m_visitStart = start; }
    CPerfTimer& GetTimer(int timer) { return m_timers[static_cast<std::size_t>(timer)]; }
    // The visit's pace for the time-left estimate: fetches ended (any
    // thread), and the crawl thread's collect time with the part of it spent
    // fetching or waiting for a page's download.
    void NoteFetchEnded() { m_fetchesEnded.fetch_add(1, std::memory_order_relaxed); }
    void NoteCollectMs(std::int64_t total) { m_collectMs += total; }
    void NoteCollectFetchMs(std::int64_t fetching) { m_collectFetchMs += fetching; }
    // Redirects answered during this visit, by address without fragment: a
    // later walk through one of them follows it without asking again. `to`
    // is empty when the address was answered without a redirect; either way
    // this thread no longer asks `from`.
    void NoteRedirectAnswer(const NarrowString& from, const NarrowString& to);
    // The redirect answer for `from`. Without one, the calling thread becomes
    // the one asking `from` and the result is empty; while another thread
    // asks it, this waits for that answer first, so that concurrent walks
    // through one address send it one request. A thread asks one address at
    // a time and none while it waits, so that no two walks wait for each other.
    NarrowString AwaitRedirectAnswer(const NarrowString& from);
    // The calling thread asks no address (its transfer ended).
    void EndRedirectAsk();
    // Seconds per checked page that make (found - checked) × pace the time the
    // visit still needs.
    long EstimatePace(long checked, long found, long elapsedSeconds) const;

    // The preferences of the site being crawled, or null.
    CPrefs* GetSitePrefs() const { return m_sitePrefs.get(); }
    // Takes the preferences; the previous ones are deleted unsaved.
    void SetSitePrefs(CPrefs* prefs);

    // ---- URL patterns --------------------------------------------------------------

    const std::vector<CLink*>& GetBlockedLinks() const { return m_blockedLinks; }
    const std::vector<CLink*>& GetDownloadExclusions() const { return m_downloadExclusions; }
    // Each takes the link.
    void AddBlockedLink(CLink* link);
    void AddDownloadExclusion(CLink* link);

    // ---- Site tree -------------------------------------------------------------------

    CTreeWebStruct* GetSiteTree() const { return m_siteTree.get(); }
    // With a tree: replaces the web's tree, gives every site (the start site
    // last) and every page a fresh node and builds. With null: files the start
    // site's pages in the existing tree and builds again.
    void SetSiteTree(CTreeWebStruct* tree);
    // The main window's recheck of one page: the page is visited again with
    // a rechecking validator and re-filed in the site tree.
    void RecheckPage(CPage* page);

    // ---- Life ------------------------------------------------------------------------

    // Empties the web: link hash, every page's orphan links in, sites,
    // tree, patterns; saves and drops the site preferences; zeroes the counters.
    void Clear();
    // Clear under the web mutex, then the thumbnail count; the preferences'
    // factory reset calls it.
    void Reset();

    // ---- Lookups and counts --------------------------------------------------------------

    // The first site (in order) holding a page of that id; null when none.
    CPage* FindPageById(long id);
    // Every page of every site in order, each site's robots.txt page after
    // its pages. Takes no lock.
    void ForEachPage(const std::function<void(CPage*)>& visit);
    // Pages of that depth over all sites; a negative depth counts all.
    long GetPageCount(long depth);
    long CountPagesWithStatus(int status);
    unsigned long Sizeof();

    // ---- Status icons --------------------------------------------------------------------

    // Loads the seven status icons and the MIME type icons; only on g_theWeb.
    void InitStatusIcons();
    // The record of a page-status icon category; other categories give the
    // HTTP-error record.
    StatusIconInfo GetStatusIcon(int category) const;
    StatusIconInfo GetStatusIconForStatus(int status) const;
    // The first MIME type key (in key order) found in the text, case ignored;
    // the empty record when none.
    StatusIconInfo GetMimeTypeIcon(const char* mimeType) const;
    // Frees every icon image and empties the MIME type icons.
    void ReleaseIcons();
    // Every MIME type icon by type.
    const std::map<NarrowString, StatusIconInfo>& GetMimeTypeIcons() const { return m_mimeTypeIcons; }

    // ---- Persistence -----------------------------------------------------------------------

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    bool IsValid() override { return true; }
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    // The document's root reads and writes the web's reference with g_theWeb.
    bool IsPersistent() const override { return false; }
    void ReleaseCreated(const CObjIStream& stream) override;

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

    // ---- Admission ---------------------------------------------------------------

    // The page (new or known) the link now points to, or null when refused.
    // Every offered link is registered and counted.
    CPage* AddPage(CLink* link);
    // A site for the link; the first one becomes the start site. Fetches
    // the site's robots.txt.
    CSite* NewSite(CLink* link);
    // The preferences' Blocked URL List and the built-in patterns; a pattern
    // already in its list (same kind and URL) is not added again.
    void AddDefaultBlockedLinks();
    // Blocked by the preferences (CGI folders, Blocked URL List); the longest
    // pattern decides, a tie allows.
    bool IsBlocked(CLink* link);
    bool IsDownloadExcluded(CLink* link);

    // ---- Traversal ---------------------------------------------------------------

    // One crawl over the web: admits the start page, runs the download
    // workers and the visiting passes, fixes up links and files the site
    // tree. The workers are stopped on every way out. Throws the pending
    // CError* of a failed pass.
    void Traverse(CLink* start, const std::vector<CLink*>& additional, int crawlKind, int scope, int mode);
    // The visiting pass on the crawl thread; answers the pages visited.
    long VisitPages();
    // The recollect pass; answers visited plus the pages visited again.
    long CollectRemaining(long visited);
    CPage* GetNextPageToVisit();
    CPage* GetNextPageToRecollect();
    // A worker's next page, or null; errors are logged and give null.
    CPage* DownloadNextPage(CDownloadThread* worker);
    // A worker's loop; answers the pages it took.
    long DownloadPages(CDownloadThread* worker);
    // Waits for each of the first count workers that still runs.
    void StopDownloadThreads(int count);
    // Spaces requests to one server (host and port) PageDelay apart: reserves
    // the caller's start slot and sleeps until it, in steps of at most
    // 100 ms, while the host scans.
    void WaitBetweenPages(CLink* link, bool showCountdown);
    // The starts WaitBetweenPages let go to the server of url during this
    // traverse, in GetMonotonicMs milliseconds and in order.
    std::vector<std::int64_t> GetRequestSchedule(const char* url);
    void UpdateProgress(CPage* page, long visited);
    // Idle download workers wait here for at most timeoutMs, and wake as
    // soon as WakeIdleWorkers was called after `seen` (a GetWorkerWakeCount
    // answer taken before the worker last asked for a page).
    std::uint64_t GetWorkerWakeCount();
    void WaitForWorkerWake(std::uint64_t seen, int timeoutMs);
    // A page was queued, or the workers are told to stop: every idle wait
    // ends now.
    void WakeIdleWorkers();
    // During the visiting pass a page's local copy outlives its visit, until
    // the next traverse or the web's end: a second visit and the results'
    // view-source pages read the copy instead of downloading the page again.
    // True when Collect is to hand the copy here instead of deleting it.
    bool KeepCopyForRecollect(CPage* page);
    // Deletes the copies kept so far.
    void DropKeptCopies();

private:
    // No caller needs the keys in order; an entry's address stays put while
    // it is in the map, which m_linkEntries relies on.
    using LinkHash = std::unordered_map<UtfString, CLink*, CPoolTextHash>;
    using LinkHashEntry = LinkHash::value_type;

    void SetEntry(LinkHashEntry& entry, CLink* link);
    void ForgetEntry(LinkHashEntry& entry);
    // Merges a document's rules (when it stored a set) into g_theRuleSet and
    // points the issues at the live rules; the stored set is deleted.
    void MergeStoredRules(CRuleSet* stored);
    void AdoptLiveRules();
    void RegisterOwnLinks();
    // Clear without the rules' result slots.
    void DeleteContents();
    // A document that names one object from two owners would have it
    // deleted twice: every object keeps its first owner only.
    void ReleaseSharedObjects(std::unordered_set<const void*>& owned);
    // Frees what the stream made that no part of the web owns (a damaged
    // document can leave such objects behind); owned holds what the web owns.
    // Sites, pages and tree nodes among them are kept until the web is
    // cleared (see m_unownedRecords).
    void FreeUnownedObjects(CObjIStream& stream, std::unordered_set<const void*>& owned);

    std::vector<CSite*> m_sites;
    long m_depthLimit = 0;
    int m_crawlKind = 0;
    int m_traverseScope = 0;
    CSite* m_startSite = nullptr;
    std::unique_ptr<CTreeWebStruct> m_siteTree;
    std::vector<CLink*> m_blockedLinks;
    std::vector<CLink*> m_downloadExclusions;
    // Sites, pages and tree nodes a damaged document made outside the web:
    // the web's links and tree may still point at them, so they go when the
    // web is cleared, after everything that could. Each has let go of every
    // other record of the document.
    std::vector<std::unique_ptr<CPersistentObj>> m_unownedRecords;
    std::unique_ptr<CPrefs> m_sitePrefs;
    EngineTimestamp m_startTime = 0;
    EngineTimestamp m_endTime = 0;
    LinkHash m_linkHash;
    // The entries that point to each link, so removal finds exactly those
    // whatever the link's texts have become since.
    std::unordered_map<const CLink*, std::vector<LinkHashEntry*>> m_linkEntries;
    std::atomic<int> m_traverseMode{0};
    long m_linksAdded = 0;
    long m_pagesAdded = 0;
    bool m_acceptingLinks = true;
    std::time_t m_visitStart = 0;
    std::atomic<long> m_fetchesEnded{0};
    std::unordered_map<NarrowString, NarrowString> m_redirectAnswers;  // under m_mutex
    std::unordered_map<std::thread::id, NarrowString> m_redirectAsks;  // under m_mutex: who asks what
    std::int64_t m_collectMs = 0;       // crawl thread only
    std::int64_t m_collectFetchMs = 0;  // crawl thread only
    std::array<CPerfTimer, kWebTimerCount> m_timers{};
    std::array<std::unique_ptr<CDownloadThread>, 4> m_downloadThreads;
    // Next allowed request start per "host:port", in GetMonotonicMs
    // milliseconds, and the starts let go so far.
    std::mutex m_spacingLock;
    std::map<NarrowString, std::int64_t> m_nextRequestStart;
    std::map<NarrowString, std::vector<std::int64_t>> m_requestSchedule;
    // Set during the visiting pass of a whole-site crawl; the pages whose
    // copies are kept. Under m_mutex.
    bool m_keepingCopies = false;
    std::vector<CPage*> m_keptCopies;
    // Pages queued so far in this process; idle workers wait on it.
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::uint64_t m_workerWakes = 0;
    std::array<StatusIconInfo, kStatusIconCount> m_statusIcons;
    std::map<NarrowString, StatusIconInfo> m_mimeTypeIcons;
    CThreadCriticalSection m_mutex;
};

extern CWeb g_theWeb;
