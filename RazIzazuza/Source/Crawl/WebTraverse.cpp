// One crawl over the web: the visiting passes on the crawl thread, the
// download workers ahead of it, and the progress the host shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "CssCascade/CssEngine.h"
#include "Check/Validator.h"
#include "Crawl/DownloadThread.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Fetch/Replayer.h"
#include "Foundation/DateTime.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Crawl/PageHeaders.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Prefs/Prefs.h"
#include "Foundation/ReportImages.h"
#include "Reports/SiteMap.h"

namespace {

constexpr const char* kWebSource = "Web.cpp";
constexpr std::int64_t kSlowCollectMs = 120000;
// Holds 1 in the low and 1 in the high 32-bit half, 4294967297 in all. The shifted operand must be
// 64 bits wide, as shifting a 32-bit 1 by 32 is undefined.
constexpr std::int64_t kAdditionalLinkLocation = 1 | (std::int64_t{1} << 32);

// The host is asked anew on every call, so a stop takes effect between two pages, not in the
// middle of a visit.
bool IsScanning() { return HostGetCrawlerState() == kCrawlerScanning; }

// A failure that ends a pass instead of only the page's visit.
bool EndsPass(const CError* error) {
    // Running out of memory ends the pass whatever its severity. Severity 1 is also what Traverse
    // tests before it holds an error back until its closing work is done.
    return error->GetCode() == kErrMemFull || error->GetSeverity() == 1;
}

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// A worker may be storing the page's headers meanwhile.
bool IsUserPage(CWeb& web, const CPage* page) {
    CThreadLock guard(web.GetMutex());
    return page->GetStatus() == kPageStatusUserPage;
}

// One page's visit; the caller decides what an escaping error means.
void CollectTimed(CWeb& web, CPage* page, CValidator& validator) {
    const auto started = std::chrono::steady_clock::now();
    {
        const CPerfTimerScope timing(web.GetTimer(kTimerCollect));
        page->Collect(&validator);
    }
    // Reached only when Collect returns normally, so a visit that throws adds nothing to the
    // recorded time.
    const std::int64_t took = ElapsedMs(started);
    web.NoteCollectMs(took);
    if (took > kSlowCollectMs) {
        const CLink* own = page->GetOwnLink();
        g_theLog.Log(kLogInfo, "CWeb::VisitPages: slow collect took %ld msecs for %hs\n", static_cast<long>(took),
                     own ? own->GetUrlText() : "");
    }
}

// An ordinary failure of one page: logged and dropped so the pass goes on.
void DropPageError(const char* pass, CPage* page, CError* error) {
    const CLink* own = page ? page->GetOwnLink() : nullptr;
    g_theLog.Log(kLogInfo, "%hs: visit of %hs failed with 0x%lx\n", pass, own ? own->GetUrlText() : "",
                 static_cast<long>(error->GetCode()));
    // Errors are thrown as pointers, so the code that stops one has to delete it. Code that
    // rethrows must leave it alive.
    CError::Delete(error);
}

// One page of a pass. An ordinary failure ends only this page's visit; the
// visiting pass replays the page's forms, the recollect pass merges issues.
void VisitOne(CWeb& web, CPage* page, const char* pass, bool recollect) {
    CValidator validator;
    try {
        // The page is skipped, but the calling pass still counts it as visited.
        if (IsUserPage(web, page)) return;
        CollectTimed(web, page, validator);
        if (recollect) {
            validator.MergeIssues(page);
        } else {
            validator.SetUsingThread();
            CReplayer::Replay(page, &validator);
        }
    } catch (CError* error) {
        // The bare throw passes the same error object on to Traverse, which then decides what
        // becomes of it.
        if (EndsPass(error)) throw;
        DropPageError(pass, page, error);
    }
}

// Stops and frees the workers however the traverse ends.
class CWorkerGuard {
public:
    CWorkerGuard(CWeb& web, int count) : m_web(web), m_count(count) {}
    ~CWorkerGuard() { Release(); }
    CWorkerGuard(const CWorkerGuard&) = delete;
    CWorkerGuard& operator=(const CWorkerGuard&) = delete;

    void Release() {
        // Traverse releases the workers early, after the visiting pass; the flag makes the
        // destructor's second call do nothing.
        if (m_released) return;
        m_released = true;
        m_web.StopDownloadThreads(m_count);
    }

private:
    CWeb& m_web;
    int m_count;
    bool m_released = false;
};

// Readies the existing pages for another crawl: flags and download states left from the last one
// are reset, and the link index is rebuilt from each page's own link. All of it happens under one
// lock, so nobody who takes the mutex sees the index half filled.
void PrepareKeptPages(CWeb& web) {
    CThreadLock guard(web.GetMutex());
    web.ClearLinkIndex();
    web.ForEachPage([&web](CPage* page) {
        page->SetFlags(CPage::kFlagTaken, false);
        page->SetDownloadState(CPage::kDownloadNone);
        if (CLink* own = page->GetOwnLink()) web.RegisterLink(own);
    });
}

// Sets both counters from what the web holds. After a clear that is 0 and 0. In a kept crawl, two
// pages with 10 and 5 outgoing links give 15 links and 2 pages, so the old content counts against
// the limits in CanAddLinks and AddPage.
void CountAdded(CWeb& web) {
    CThreadLock guard(web.GetMutex());
    long links = 0;
    long pages = 0;
    for (CSite* site : web.GetSites()) {
        for (CPage* page : site->GetPages()) {
            links += static_cast<long>(page->GetLinksOut().size());
            ++pages;
        }
    }
    web.SetLinksAdded(links);
    web.SetPagesAdded(pages);
}

}  // namespace

// Runs in phases: reset or keep the web, admit the start link, visit pages with download workers
// alongside, recollect pages on this thread alone, then fix links and rebuild or drop the site
// tree. An error held in pending is thrown only after that closing work.
void CWeb::Traverse(CLink* start, const std::vector<CLink*>& additional, int crawlKind, int scope, int mode) {
    CPrefs& prefs = CPrefs::Global();
    // A setting of 9 gives 4 workers and -1 gives 0. With 0 no download thread is started.
    const int workers = std::clamp(prefs.GetOsFlags(), 0, 4);
    m_startTime = GetCurrentFileTime();
    m_endTime = 0;
    GetTimer(kTimerTraverse).Start();
    HostSetPageProgress(nullptr, 0);
    // The kept list holds bare page pointers, so it has to be emptied before Clear lets go of the
    // pages.
    DropKeptCopies();
    CCssEngine::ClearStyleSheetCache();
    {
        std::lock_guard<std::mutex> guard(m_spacingLock);
        m_requestSchedule.clear();
    }

    if (mode == kTraverseKeep) {
        PrepareKeptPages(*this);
    } else {
        ClearTempThumbnails();
        {
            CThreadLock guard(m_mutex);
            Clear();
            CPage::RecountThumbnailImages();
        }
        SetSitePrefs(new CPrefs(start ? start->GetUrlText() : "", true));
    }

    // Has to follow the clear or the preparation above and precede the first AddPage, which tests
    // these counters.
    CountAdded(*this);
    SetAcceptingLinks(true);

    InitStatusIcons();
    SaveReportImages(prefs.m_tmpDir + L"res/");

    const bool shallow = scope == kScopeSinglePage || scope == kScopePageAndLinks;
    SetDepthLimit(shallow ? 0 : static_cast<long>(prefs.m_crawlDepth.m_value));
    // The patterns are in place before the first link is admitted. Those that a kept web already
    // holds are not added twice.
    AddDefaultBlockedLinks();

    CPage* startPage = start ? AddPage(start) : nullptr;
    CSite* startSite = GetStartSite();
    bool startSiteBlocked = false;
    if (startSite) {
        CThreadLock guard(m_mutex);
        startSiteBlocked = startSite->IsBlocked();
    }
    if (!startPage || startSiteBlocked) {
        if (startSite) startSite->SetBlocked(true);
        g_theLog.Log(kLogInfo, "CWeb::Traverse: start page blocked\n");
        // With this kind GetNextPageToVisit asks only the start site, and the recollect pass finds
        // nothing to do.
        crawlKind = kCrawlStartBlocked;
    } else {
        // The caller keeps its links; the start page owns copies.
        for (CLink* link : additional) {
            if (!link) continue;
            CLink* copy = new CLink(*link, link->m_kind);
            // Naming the start page as the origin lets AddPage treat these links as coming
            // directly from the start site, so foreign addresses among them pass in a normal
            // crawl.
            copy->m_fromPage = startPage;
            copy->m_location = kAdditionalLinkLocation;
            startPage->AddLinkOut(copy, 0);
        }
    }

    CReplayer::ApplyLogin();
    if (CBrowserControl* control = HostGetBrowserControl()) control->SyncCookies(startPage);

    SetCrawlKind(crawlKind);
    SetTraverseScope(scope);
    SetTraverseMode(mode);
    SetVisitStart(std::time(nullptr));
    m_fetchesEnded = 0;
    {
        CThreadLock guard(m_mutex);
        m_redirectAnswers.clear();
        m_redirectAsks.clear();
    }
    // Cleared per crawl, together with the count of ended fetches, because EstimatePace sets them
    // against this crawl's elapsed time.
    m_collectMs = 0;
    m_collectFetchMs = 0;

    // This kind ends with the start page admitted and its extra links attached: no worker starts
    // and no visiting pass runs. The mode, timer and end time are closed here because the code at
    // the end is not reached.
    if (crawlKind == kCrawlStartPageOnly) {
        SetTraverseMode(kTraverseNone);
        GetTimer(kTimerTraverse).Stop();
        m_endTime = GetCurrentFileTime();
        return;
    }

    CError* pending = nullptr;
    long total = 0;
    {
        // Made before the first thread starts, so a failure halfway through starting them still
        // stops those already running.
        CWorkerGuard guard(*this, workers);
        long visited = 0;
        bool visitingDone = false;
        try {
            for (int i = 0; i < workers; ++i) {
                m_downloadThreads[static_cast<std::size_t>(i)] = std::make_unique<CDownloadThread>();
                m_downloadThreads[static_cast<std::size_t>(i)]->RunThread();
            }
            {
                CThreadLock lock(m_mutex);
                // Only a normal crawl has a recollect pass that could use the copies.
                m_keepingCopies = crawlKind == kCrawlNormal;
            }
            visited = VisitPages();
            visitingDone = true;
            // The workers are stopped before the recollect pass.
            guard.Release();
            // The recollect pass works on pages already found; closing admission makes CanAddLinks
            // refuse, so the pass does not extend the crawl.
            SetAcceptingLinks(false);
            {
                CThreadLock lock(m_mutex);
                m_keepingCopies = false;
            }
            total = CollectRemaining(visited);
        } catch (CError* error) {
            SetAcceptingLinks(true);
            if (error->GetSeverity() != 1) throw;
            pending = error;
        } catch (const std::bad_alloc&) {
            g_theLog.Log(kLogError, "CWeb::Traverse: caught unexpected std::bad_alloc\n");
            pending = CMemFullError::GetSafeError(kWebSource, __LINE__);
        } catch (const std::exception& failure) {
            g_theLog.Log(kLogError, "CWeb::Traverse: caught unexpected std::exception %hs\n", failure.what());
            pending = new CMsgError(failure.what(), kErrInternal, kWebSource, __LINE__);
        }
        SetAcceptingLinks(true);
        {
            CThreadLock lock(m_mutex);
            m_keepingCopies = false;
        }
        // After an error in the recollect pass the finished visits still count. After one in the
        // visiting pass, visited was never assigned, so the total is 0 and the site tree is left
        // alone.
        if (pending) total = visitingDone ? visited : 0;
    }

    g_theLog.Log(kLogInfo, "%ld pages crawled\n", total);
    std::vector<CSite*> sites;
    {
        CThreadLock guard(m_mutex);
        // The list is copied under the lock so that the loop below can work on the sites without
        // holding it.
        sites = GetSites();
    }
    for (CSite* site : sites) {
        site->FixupLinks();
        site->ResetVisitState();
    }
    {
        // A later fetch outside a visit asks the server again.
        CThreadLock guard(m_mutex);
        m_redirectAnswers.clear();
        m_redirectAsks.clear();
    }
    SetTraverseMode(kTraverseNone);
    if (total > 0) {
        // A kept crawl drops the tree, while a fresh crawl builds a new one from the finished web.
        if (mode == kTraverseKeep) {
            SetSiteTree(nullptr);
        } else {
            SetSiteTree(new CTreeWebStruct(this));
        }
    }
    GetTimer(kTimerTraverse).Stop();
    m_endTime = GetCurrentFileTime();
    // Thrown last, once links, tree, timer and end time are settled.
    if (pending) throw pending;
}

bool CWeb::KeepCopyForRecollect(CPage* page) {
    CThreadLock guard(m_mutex);
    // A page already due for a second visit moved (a meta refresh): that
    // visit fetches the new address.
    if (!m_keepingCopies || !page || page->TestFlags(CPage::kFlagRecollect)) return false;
    // The page stays listed, and its copy with it, until DropKeptCopies runs. The true result
    // tells the caller that the copy was kept.
    m_keptCopies.push_back(page);
    return true;
}

void CWeb::DropKeptCopies() {
    std::vector<CPage*> kept;
    {
        CThreadLock guard(m_mutex);
        m_keepingCopies = false;
        // The swap empties the member under the lock, so the copies can be deleted without holding
        // it and a second call finds nothing to delete.
        kept.swap(m_keptCopies);
    }
    // A page on its way to a visit keeps the copy it is about to read.
    for (CPage* page : kept) {
        if (page->GetDownloadState() != CPage::kDownloadInProgress) page->DeleteLocalCopy();
    }
}

long CWeb::VisitPages() {
    long visited = 0;
    CPage* page = GetNextPageToVisit();
    while (page && IsScanning()) {
        VisitOne(*this, page, "CWeb::VisitPages", false);
        ++visited;
        UpdateProgress(page, visited);
        WaitWhilePaused();
        // The crawl may have been stopped during the pause; testing here avoids requesting another
        // page that would never be visited.
        if (!IsScanning()) break;
        page = GetNextPageToVisit();
    }
    return visited;
}

// The count carries on from the visiting pass: 40 visits and 3 recollected pages return 43. The
// pass runs in kTraverseKeep mode, and the earlier mode is restored on both the normal and the
// error path.
long CWeb::CollectRemaining(long visited) {
    const int savedMode = GetTraverseMode();
    SetTraverseMode(kTraverseKeep);
    try {
        while (IsScanning()) {
            CPage* page = GetNextPageToRecollect();
            if (!page) break;
            VisitOne(*this, page, "CWeb::CollectRemaining", true);
            ++visited;
            UpdateProgress(page, visited);
            WaitWhilePaused();
        }
    } catch (...) {
        SetTraverseMode(savedMode);
        throw;
    }
    SetTraverseMode(savedMode);
    return visited;
}

CPage* CWeb::GetNextPageToVisit() {
    CThreadLock guard(m_mutex);
    // A nonzero host check becomes a severity 1 error. It is thrown outside VisitOne, so it ends
    // the pass and reaches Traverse, which holds it until its closing work is done.
    if (const long check = HostInFlightCheck(1)) throw new CError(check, kWebSource, __LINE__, 1);
    if (m_crawlKind == kCrawlNormal) {
        // Every call starts again at the first site, so a page newly found on an earlier site goes
        // ahead of those on later sites.
        for (CSite* site : m_sites) {
            if (CPage* page = site->GetNextPage()) return page;
        }
        return nullptr;
    }
    return m_startSite ? m_startSite->GetNextPage() : nullptr;
}

CPage* CWeb::GetNextPageToRecollect() {
    CThreadLock guard(m_mutex);
    if (m_crawlKind != kCrawlNormal) return nullptr;
    for (CSite* site : m_sites) {
        if (CPage* page = site->GetNextPageToRecollect()) return page;
    }
    return nullptr;
}

void CWeb::UpdateProgress(CPage* page, long visited) {
    long found = 0;
    {
        CThreadLock guard(m_mutex);
        for (CSite* site : m_sites) found += site->CountPagesFound();
    }
    // The share of the pages this crawl will check: those found so far, or
    // the page limit when it stops the crawl first. The limit alone would
    // hold the percent near 0 on any site smaller than the limit.
    const std::int64_t limit = CPrefs::Global().m_maxPageCount.m_value;
    // A limit of 0 or less sets no cap. With 1200 pages found and a limit of 500 the total is 500,
    // so 100 visits make 20 percent.
    const std::int64_t total = limit > 0 ? std::min<std::int64_t>(found, limit) : found;
    // Recollected pages raise visited again and can carry it past the total, hence the cap at 100.
    // The product is formed in 64 bits so that it does not overflow a narrower long.
    const long ratio =
        total > 0 ? static_cast<long>(std::min<std::int64_t>(static_cast<std::int64_t>(visited) * 100 / total, 100)) : 0;
    const long half = std::min(visited / 2, 20L);
    // Grows with the visits alone, whatever was found: 10 visits give 1 * 5 = 5, and 100 visits
    // give 2 * 20 = 40. Zero visits are kept away from the logarithm.
    const long allowance = visited > 0 ? static_cast<long>(std::log10(static_cast<double>(visited)) * half) : 0;
    long percent;
    switch (HostGetEstimateMode()) {
        case 1:
            percent = ratio;
            break;
        case 0:
            percent = allowance;
            break;
        default:
            // The mean of both: a ratio of 20 and an allowance of 40 show 30.
            percent = (ratio + allowance) / 2;
            break;
    }
    if (page && visited > 0) {
        // The cap keeps a running crawl from showing as done; the allowance alone reaches 100 at
        // 100000 visits.
        HostSetPageProgress(page, std::min(percent, 98L));
        // The host divides the pages left by the pace of the checks so far;
        // checks that waited on downloads the workers had not reached yet
        // would say little about the rest.
        HostSetPagesProgress(visited, found,
                             EstimatePace(visited, found, static_cast<long>(std::time(nullptr) - GetVisitStart())));
    }
}

long CWeb::EstimatePace(long checked, long found, long elapsedSeconds) const {
    // Also keeps both divisors below, checked and found - checked, above zero.
    if (checked <= 0 || found <= checked) return elapsedSeconds;
    // Downloads and checks run side by side: the slower sets the end.
    // Downloads at their rate over the whole visit; checks at the crawl
    // thread's own time per page, without its waits for pages to arrive.
    const long fetched = m_fetchesEnded.load(std::memory_order_relaxed);
    double left = 0;
    if (fetched > 0 && fetched < found)
        left = static_cast<double>(found - fetched) * static_cast<double>(elapsedSeconds) / static_cast<double>(fetched);
    // Fetch time spent inside the checks is taken out, and the result is held at 0 or more.
    const double checkSeconds = static_cast<double>(std::max<std::int64_t>(m_collectMs - m_collectFetchMs, 0)) / 1000.0;
    left = std::max(left, static_cast<double>(found - checked) * checkSeconds / static_cast<double>(checked));
    // Say 50 of 150 pages are checked and 75 fetched after 100 seconds, with 20 seconds of pure
    // checking. Downloads need 75 * 100 / 75 = 100 seconds more and checks 100 * 20 / 50 = 40, so
    // left is 100 and the result 50. At 50 seconds per 50 pages, the host gets 100 seconds for the
    // remaining 100.
    return std::lround(left * static_cast<double>(checked) / static_cast<double>(found - checked));
}

// A caller reads this count before it looks for work and then passes it to WaitForWorkerWake. A
// wake that falls in between has already changed the count, so it is not missed.
std::uint64_t CWeb::GetWorkerWakeCount() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_workerWakes;
}

void CWeb::WaitForWorkerWake(std::uint64_t seen, int timeoutMs) {
    std::unique_lock<std::mutex> guard(m_queueLock);
    // The predicate sends spurious wakeups back to sleep; the wait ends on a new count or on the
    // timeout.
    m_queueChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_workerWakes != seen; });
}

void CWeb::WakeIdleWorkers() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Raised under the same lock the waiters use, so the change cannot slip between a waiter's
        // test and its sleep.
        ++m_workerWakes;
    }
    m_queueChanged.notify_all();
}

void CWeb::RecheckPage(CPage* page) {
    if (!page) return;
    CValidator validator;
    validator.SetRecheck(true);
    {
        CThreadLock guard(m_mutex);
        // The index is emptied and refilled from the pages' own links under one lock, so no other
        // holder of the mutex finds it empty.
        ClearLinkIndex();
        RegisterOwnLinks();
    }
    SetTraverseMode(kTraverseKeep);
    struct CModeReset {
        CWeb& web;
        // Runs even when Collect throws, so the keep mode does not outlast the recheck.
        ~CModeReset() { web.SetTraverseMode(kTraverseNone); }
    } reset{*this};
    page->Collect(&validator);
    // Reached only after a completed check; the tree built from the earlier state is dropped.
    SetSiteTree(nullptr);
}
