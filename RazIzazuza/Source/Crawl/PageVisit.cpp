// A page's visit: the download half (any thread) and the collect half (the
// crawl thread), the status rules and the scripted-changes decision.
//
// Who fetches is decided by the download state alone. A worker's selection
// reserves the page (state 1) before the worker calls Download(false); the
// fetch itself is then registered here, so a waiting caller can tell a
// reservation nobody works on yet from a fetch in progress. Only the thread
// that fetched sets state 2, and it does so on every way out.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "Check/Validator.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/ParseThread.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileUtil.h"
#include "Foundation/HostInterface.h"
#include "Foundation/PageStatus.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/WinFiles.h"
#include "Prefs/Prefs.h"

namespace {

// Link flags the visit reads.
constexpr std::uint8_t kLinkFlagFoundAgain = 0x04;
constexpr std::uint8_t kLinkFlagSameText = 0x10;

// Thumbnails kept in memory before new ones go straight to disk.
constexpr long kMaxThumbnailsInMemory = 300;
constexpr int kPollMs = 100;

// Pages whose fetch runs now, with the fetching thread. Under the web mutex.
std::map<const CPage*, std::thread::id>& Fetches() {
    static std::map<const CPage*, std::thread::id> fetches;
    return fetches;
}

bool IsFetchingNow(const CPage* page) { return Fetches().count(page) != 0; }

// Threads waiting for the fetch of a page another thread runs, with that
// page: whoever fetches it when asked is who they wait for, since a walk's
// claim may end and another thread take the page up. Under the web mutex.
std::map<std::thread::id, const CPage*>& FetchWaits() {
    static std::map<std::thread::id, const CPage*> waits;
    return waits;
}

// A page whose fetch a thread took over during its redirect walk; the walk's
// last answer becomes its copy (CPage::HandOverRedirectCopy).
struct ClaimedTarget {
    CPage* m_page = nullptr;
    bool m_reserved = false;  // reserved by a worker's selection before
    bool m_adopted = false;   // admitted while the walk was on its way
};

// A fetch's redirect walk: the page it took over, or the address of the hop
// it waits on when no page had that address yet. Under the web mutex.
struct RedirectWalk {
    ClaimedTarget m_claim;
    UtfString m_address;
};
// Whether this thread runs a fetch of CPage::Download, the only one whose walk
// is ended and handed over.
thread_local bool t_inFetch = false;

std::map<std::thread::id, RedirectWalk>& Walks() {
    static std::map<std::thread::id, RedirectWalk> walks;
    return walks;
}

// Under the web mutex.
void ReleaseClaim(const ClaimedTarget& claim) {
    if (!claim.m_page) return;
    Fetches().erase(claim.m_page);
    claim.m_page->SetDownloadState(claim.m_reserved ? CPage::kDownloadInProgress : CPage::kDownloadNone);
}

// Ends this thread's walk; under the web mutex.
ClaimedTarget TakeClaim() {
    auto walk = Walks().find(std::this_thread::get_id());
    if (walk == Walks().end()) return {};
    const ClaimedTarget claim = walk->second.m_claim;
    Walks().erase(walk);
    return claim;
}

// A page admitted after another thread's walk asked for its address: that
// walk's answer is its fetch, so the address is requested once. Under the web
// mutex.
bool AdoptedByWalk(CPage* page, const CLink* own) {
    if (Walks().empty() || !own) return false;
    const UtfString address = own->GetHashKey(own->m_url.Get());
    const std::thread::id self = std::this_thread::get_id();
    for (auto& [thread, walk] : Walks()) {
        if (thread == self || walk.m_address.empty() || walk.m_address != address) continue;
        walk.m_address.clear();
        walk.m_claim =
            ClaimedTarget{page, page->GetDownloadStateHeld() == CPage::kDownloadInProgress, /*adopted=*/true};
        page->SetDownloadState(CPage::kDownloadInProgress);
        Fetches()[page] = thread;
        return true;
    }
    return false;
}

// Whether `from` waits, directly or through others, for `on`.
bool WaitsFor(std::thread::id from, std::thread::id on) {
    for (std::size_t hops = 0; hops <= FetchWaits().size(); ++hops) {
        if (from == on) return true;
        const auto waiting = FetchWaits().find(from);
        if (waiting == FetchWaits().end()) return false;
        const auto fetch = Fetches().find(waiting->second);
        if (fetch == Fetches().end()) return false;
        from = fetch->second;
    }
    return true;
}

// Ends a claimed fetch: state 2 and the registration gone, whatever way the
// fetch is left.
class CFetchClaim {
public:
    explicit CFetchClaim(CPage* page) : m_page(page) {}
    ~CFetchClaim() {
        CThreadLock guard(g_theWeb.GetMutex());
        Fetches().erase(m_page);
        m_page->SetDownloadState(CPage::kDownloadDone);
        g_theWeb.NoteFetchEnded();
    }
    CFetchClaim(const CFetchClaim&) = delete;
    CFetchClaim& operator=(const CFetchClaim&) = delete;

private:
    CPage* m_page;
};

bool HostAllowsFetch() {
    const int state = HostGetCrawlerState();
    return state == kCrawlerScanning || state == kCrawlerBusy;
}

bool HasMimeTypeIcon(const char* mimeType) {
    const StatusIconInfo icon = g_theWeb.GetMimeTypeIcon(mimeType);
    return icon.m_image != nullptr || !icon.m_path.empty();
}

bool StartsWithFolder(const WideString& path, const WideString& folder) {
    return folder.empty() || path.compare(0, folder.size(), folder) == 0;
}

NarrowString ResourceText(int id) { return UtfAsString(GetResourceString(id)); }

}  // namespace

// ---- Download -----------------------------------------------------------------------

void CPage::Download(bool wait) {
    CBrowserControl* browser = HostGetBrowserControl();
    CLink* own = m_ownLink.get();
    NarrowString url;
    bool addressUsable = false;
    if (own) {
        // The crawl thread may be filing redirects while a worker gets here.
        CThreadLock guard(g_theWeb.GetMutex());
        url = own->GetUrlText();
        addressUsable = own->TestFlags(kLinkFlagExists) && own->m_locality != kLocalityRobotsBlocked &&
                        own->m_locality != kLocalityPrefsBlocked;
    }
    const bool canFetch = HostAllowsFetch() && browser && addressUsable;

    // Nothing to fetch leaves the state alone: a reservation stays for the
    // crawl thread to take up once the host scans again.
    bool fetch = false;
    if (canFetch) {
        CThreadLock guard(g_theWeb.GetMutex());
        const std::uint8_t state = m_downloadState;
        if (state == kDownloadNone) {
            // A worker only works on the page its selection reserved; state 0
            // for it means the crawl thread has been here and finished.
            fetch = wait;
        } else if (state == kDownloadInProgress && !IsFetchingNow(this)) {
            // Reserved by a worker's selection but not started: the worker
            // itself, or the crawl thread that would otherwise wait on it.
            fetch = true;
        }
        if (fetch && AdoptedByWalk(this, own)) fetch = false;
        if (fetch) {
            SetDownloadState(kDownloadInProgress);
            Fetches()[this] = std::this_thread::get_id();
        }
    }

    if (fetch) {
        const CFetchClaim claim(this);
        {
            g_theLog.Log(kLogInfo, "CPage::Download: start downloading %hs\n", url.c_str());
            {
                CThreadLock guard(g_theWeb.GetMutex());
                m_headers.SetStatusText("");
            }
            HostSetStatusById(50005, url.c_str());
            // A claim the walk made is given back however the fetch ends.
            struct CClaimGuard {
                CClaimGuard() { t_inFetch = true; }
                ~CClaimGuard() {
                    t_inFetch = false;
                    CThreadLock guard(g_theWeb.GetMutex());
                    ReleaseClaim(TakeClaim());
                }
                CClaimGuard(const CClaimGuard&) = delete;
                CClaimGuard& operator=(const CClaimGuard&) = delete;
            } claimGuard;
            // An alias from an earlier crawl hands nothing over: only a walk
            // that ended at another page in this fetch has its copy.
            const bool wasAlias = TestFlags(kFlagRedirectAlias);
            g_theWeb.WaitBetweenPages(own, wait);
            CPageHeaders headers = g_theWeb.IsDownloadExcluded(own) ? browser->DownloadHeaders(url.c_str())
                                                                    : browser->DownloadPage(this);
            SetHeaders(headers);
            g_theLog.Log(kLogInfo, "CPage::Download: finished downloading %hs\n", url.c_str());
            if (!wasAlias) HandOverRedirectCopy(headers);
        }
    } else {
        // Only a fetch that really runs on another thread is waited for; a
        // reservation nobody has started (the host stopped scanning before
        // its worker got to it) would never end.
        const auto fetchRunsElsewhere = [this] {
            CThreadLock guard(g_theWeb.GetMutex());
            auto found = Fetches().find(this);
            return m_downloadState == kDownloadInProgress && found != Fetches().end() &&
                   found->second != std::this_thread::get_id();
        };
        const std::uint8_t state = GetDownloadState();
        if (state == kDownloadInProgress) {
            g_theLog.Log(kLogInfo, "CPage::Download: downloadInProgess %hs isWaitTillComplete=%d\n", url.c_str(),
                         wait ? 1 : 0);
            while (wait && fetchRunsElsewhere()) HostSleep(kPollMs);
            // A redirect walk that took the page over may have given it back.
            const auto givenBack = [this, canFetch] {
                CThreadLock guard(g_theWeb.GetMutex());
                return m_downloadState == kDownloadNone || (canFetch && m_downloadState == kDownloadInProgress &&
                                                            !IsFetchingNow(this));
            };
            if (wait && givenBack()) {
                Download(true);
                return;
            }
        } else if (state == kDownloadDone) {
            g_theLog.Log(kLogInfo, "CPage::Download: already downloaded %hs\n", url.c_str());
        }
    }

    // The name only: asking the control would give a page that was not
    // fetched a copy name of its own.
    const WideString localPath = GetLocalFileName();
    const std::int64_t size = localPath.empty() ? -1 : GetFileSize(localPath.c_str());
    g_theLog.Log(kLogInfo, "CPage::Download: %hs size=%ld\n", url.c_str(), static_cast<long>(size));
}

void CPage::HandOverRedirectCopy(const CPageHeaders& headers) {
    CBrowserControl* browser = HostGetBrowserControl();
    CPage* target = nullptr;
    NarrowString targetUrl;
    ClaimedTarget claim;
    bool reserved = false;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        claim = TakeClaim();
        // Admitted after the walk's end was filed: it is the walk's target
        // all the same.
        if (claim.m_adopted && !(m_flags & kFlagRedirectAlias) && claim.m_page->m_ownLink)
            SetRedirectURL(claim.m_page->m_ownLink->GetUrlText(), false);
        reserved = claim.m_reserved;
        if ((m_flags & kFlagRedirectAlias) && m_baseLink) target = g_theWeb.FindPageByLink(m_baseLink.get());
        if (target == this) target = nullptr;
        // The walk went on past the page it claimed: that one fetches itself.
        if (claim.m_page && claim.m_page != target) ReleaseClaim(claim);
        if (!target || !browser || headers.GetStatus() < 200 || headers.GetStatus() > 299) {
            if (claim.m_page == target && target) ReleaseClaim(claim);
            return;
        }
        if (claim.m_page != target) {
            // Not fetched, or only reserved by a worker that has not started:
            // that worker then finds the page downloaded.
            if (target->m_downloadState == kDownloadDone || IsFetchingNow(target)) return;
            reserved = target->m_downloadState == kDownloadInProgress;
            target->SetDownloadState(kDownloadInProgress);
            Fetches()[target] = std::this_thread::get_id();
        }
        CLink* own = target->m_ownLink.get();
        const bool fetchable = own && own->TestFlags(kLinkFlagExists) && own->m_locality != kLocalityRobotsBlocked &&
                               own->m_locality != kLocalityPrefsBlocked && own->GetScheme() == m_ownLink->GetScheme() &&
                               !g_theWeb.IsDownloadExcluded(own);
        if (!fetchable) {
            ReleaseClaim(ClaimedTarget{target, reserved});
            return;
        }
        targetUrl = own->GetUrlText();
    }
    const WideString from = browser->GetLocalFile(this, kLocalFileCopy);
    const WideString to = browser->GetLocalFile(target, kLocalFileCopy);
    std::error_code error;
    const bool copied = !from.empty() && !to.empty() && StartsWithFolder(to, CPrefs::Global().m_tmpDir) &&
                        std::filesystem::copy_file(WideToUtf8(from), WideToUtf8(to),
                                                   std::filesystem::copy_options::overwrite_existing, error);
    CThreadLock guard(g_theWeb.GetMutex());
    if (!copied) {
        // Left for its own download.
        ReleaseClaim(ClaimedTarget{target, reserved});
        return;
    }
    Fetches().erase(target);
    CPageHeaders taken = headers;
    taken.SetLocation(targetUrl.substr(0, targetUrl.find('#')).c_str());
    target->SetHeaders(taken);
    target->m_contentHash = m_contentHash;
    target->SetDownloadState(kDownloadDone);
    g_theWeb.NoteFetchEnded();
    g_theLog.Log(kLogInfo, "CPage::Download: %hs took the copy of its redirect\n", targetUrl.c_str());
}

// Mirrors the alias case of SetRedirectURL.
CPage* CPage::GetAnsweredRedirectTarget(const char* url) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (!url || !*url || !m_ownLink || !m_issues.empty()) return nullptr;
    const int kind = m_ownLink->m_kind;
    if (kind == kLinkReplayedForm || kind == kLinkRobotsTxt) return nullptr;
    CLink temp(this, url, kLinkPage);
    if (temp.m_scheme != m_ownLink->m_scheme) return nullptr;
    CPage* target = g_theWeb.FindPageByLink(&temp);
    if (target == this) return nullptr;
    const std::thread::id self = std::this_thread::get_id();
    // A fetch outside CPage::Download has nobody to hand its answer over.
    RedirectWalk unfiled;
    RedirectWalk& walk = t_inFetch ? Walks()[self] : unfiled;
    // Only the last hop's answer is handed over; a page the walk passed
    // fetches itself.
    if (walk.m_claim.m_page && walk.m_claim.m_page != target) ReleaseClaim(std::exchange(walk.m_claim, {}));
    walk.m_address.clear();
    if (!target) {
        if (t_inFetch) walk.m_address = temp.GetHashKey(temp.m_url.Get());
        return nullptr;
    }
    const CLink* targetOwn = target->m_ownLink.get();
    if (!targetOwn || targetOwn->m_kind != kLinkPage) return nullptr;
    if (target->m_downloadState == kDownloadDone) return target;
    auto fetch = Fetches().find(target);
    if (fetch == Fetches().end()) {
        // Nobody fetches it: this walk's answer will be its copy.
        if (t_inFetch && !walk.m_claim.m_page) {
            walk.m_claim = ClaimedTarget{target, target->m_downloadState == kDownloadInProgress};
            target->SetDownloadState(kDownloadInProgress);
            Fetches()[target] = self;
        }
        return nullptr;
    }
    if (fetch->second == self) return nullptr;
    // Two fetches must never wait for each other.
    if (WaitsFor(fetch->second, self)) return nullptr;
    FetchWaits()[self] = target;
    return target;
}

void CPage::WaitForRedirectTarget(CPage* target) {
    constexpr auto kStep = std::chrono::milliseconds(2);
    for (;;) {
        {
            CThreadLock guard(g_theWeb.GetMutex());
            if (!target || target->m_downloadState != kDownloadInProgress || !IsFetchingNow(target)) {
                FetchWaits().erase(std::this_thread::get_id());
                return;
            }
        }
        std::this_thread::sleep_for(kStep);
    }
}

// ---- Collect ------------------------------------------------------------------------

void CPage::Collect(CValidator* validator) {
    CLink* own = m_ownLink.get();
    const NarrowString url = own ? own->GetUrlText() : "";
    g_theLog.Log(kLogDetail, "CPage::Collect\n\n>>> Collecting: '%hs' id=%ld\n", url.c_str(),
                 static_cast<long>(m_pageId));
    g_theLog.SetCurrentUrl(url.c_str());

    CBrowserControl* browser = HostGetBrowserControl();
    if (HostGetCrawlerState() != kCrawlerScanning || !browser) throw new CSilentError(0, __FILE__, __LINE__);

    if (!own || !own->TestFlags(kLinkFlagExists)) {
        SetStatus(404);
        throw new CFileNotFoundError(2, __FILE__, __LINE__);
    }

    const std::uint8_t stateBefore = GetDownloadState();
    {
        const auto fetchStarted = std::chrono::steady_clock::now();
        Download(true);
        g_theWeb.NoteCollectFetchMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - fetchStarted)
                                        .count());
    }

    if (m_site && m_site->GetStartPage() == this) {
        bool changed = false;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            const bool ignoreCase = (m_headers.GetFlags() & kHeaderFlagCaseInsensitive) != 0;
            changed = m_site->IgnoresUrlCase() != ignoreCase;
            m_site->SetIgnoresUrlCase(ignoreCase);
        }
        if (changed) g_theWeb.RegisterLink(own);
    }

    const int crawlKind = g_theWeb.GetCrawlKind();
    const int status = GetStatus();
    bool skipToCleanUp = false;
    if (status == 304) {
        bool redone = crawlKind == kCrawlNormal;
        if (!redone) {
            const bool hasPicture = GetThumbnailImage() != kNoThumbnail || own->GetKind() == kLinkUserPage ||
                                    HasMimeTypeIcon(GetEffectiveMimeType().c_str());
            redone = hasPicture && HasThumbnailFile();
        }
        if (redone) {
            SetStatus(200);
            throw new CSilentError(0, __FILE__, __LINE__);
        }
    } else {
        if (TestFlags(kFlagRedirectAlias)) throw new CSilentError(0, __FILE__, __LINE__);
        if (status == 415 && crawlKind == kCrawlSingleJob) {
            SetFlags(kFlagVisible, false);
            SetStatus(415);
            throw new CSilentError(0, __FILE__, __LINE__);
        }
    }

    const NarrowString mimeType = GetHeaders().GetMimeType().c_str();
    const int ownKind = own->GetKind();
    const bool resourceAnsweredWithPage =
        (ownKind == kLinkImage || ownKind == kLinkElement || ownKind == kLinkStyleSheet) && mimeType == "text/html";
    if (!IsGoodPageStatus(status) || resourceAnsweredWithPage) {
        SetStatus(status);
        SaveViewSource(validator, 1, true);
        skipToCleanUp = true;
    }

    if (!skipToCleanUp) {
        g_theLog.Log(kLogDetail, "Mime Type: %hs\n", mimeType.c_str());
        if (g_theWeb.GetTraverseMode() == kTraverseKeep) {
            CThreadLock guard(g_theWeb.GetMutex());
            for (CLink* link : m_linksOut)
                if (link) link->SetFlags(kLinkFlagFoundAgain, false);
        }
        SetStatus(200);
        SetFlags(kFlagRecheck, false);

        if (!IsOnStartSite()) {
            SaveViewSource(validator, 1, false);
        } else {
            const NarrowString effective = GetEffectiveMimeType().c_str();
            if (CValidator::IsKnownMimeType(effective.c_str()) && own->m_locality != kLocalityOffSite) {
                HostSetStatusById(50004, url.c_str());
                if (!own->TestFlags(kLinkFlagIgnored)) {
                    // Only the pages checked here collect their style rules.
                    if (CCssEngine* css = validator ? validator->GetCssEngine() : nullptr) css->SetEnabled(true);
                    CParseThread parse(this, validator);
                    parse.RunThread();
                }
            } else {
                SetTitle(UtfAsString(own->GetFileName()).c_str());
            }
        }

        // Thumbnail.
        if (crawlKind != kCrawlNormal) {
            if (HasMimeTypeIcon(GetEffectiveMimeType().c_str()) || TestFlags(kFlagRedirectAlias)) {
                g_theLog.Log(kLogTrace,
                             "CPage::Collect not capturing thumbnail (meta redirect or not text/html)\n");
                RemoveStaleLinksOut();
            } else {
                if (stateBefore != kDownloadDone) g_theWeb.WaitBetweenPages(own, true);
                EngineImageHandle image = nullptr;
                {
                    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerThumb));
                    SetFlags(kFlagTempResources | kFlagThumbnail, true);
                    const WideString path = GetThumbnailFilePath(CPrefs::Global().m_tmpResourceDir);
                    const CPageHeaders headers = GetHeaders();
                    image = browser->SaveThumbnail(this, headers, 0, path.c_str());
                    CThreadLock guard(g_theWeb.GetMutex());
                    SetThumbnailImage(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image)));
                }
                // No renderer, an image type or a time-out: the page simply
                // has no picture.
                if (!image) g_theLog.Log(kLogInfo, "CPage::Collect: no thumbnail for %hs\n", url.c_str());
                if (image && GetThumbnailImageCount() > kMaxThumbnailsInMemory) {
                    CThreadLock guard(g_theWeb.GetMutex());
                    SetThumbnailImage(kThumbnailOnDisk);
                }
                RemoveStaleLinksOut();
            }
        }
    }

    // The local copy goes as soon as nothing needs it any more.
    if (own->GetScheme() == kSchemeHttp && own->GetKind() != kLinkReplayedForm && IsGoodPageStatus(GetStatus())) {
        bool labelsPending = false;
        {
            CThreadLock guard(g_theWeb.GetMutex());
            for (const CLink* link : m_linksOut) {
                if (link && link->TestFlags(kLinkFlagSameText)) {
                    labelsPending = true;
                    break;
                }
            }
        }
        if (!labelsPending && !g_theWeb.KeepCopyForRecollect(this)) DeleteLocalCopy();
    }

    g_theLog.Log(kLogDetail, "<<< Collected: '%hs'\n", url.c_str());
}

void CPage::DeleteLocalCopy() {
    CBrowserControl* browser = HostGetBrowserControl();
    if (!browser) return;
    const WideString localPath = browser->GetLocalFile(this, kLocalFileCopy);
    if (!StartsWithFolder(localPath, CPrefs::Global().m_tmpDir)) return;
    SetDownloadState(kDownloadNone);
    if (!localPath.empty()) DeleteFile(localPath.c_str());
}

// ---- Status ---------------------------------------------------------------------------

void CPage::SetStatus(int code) {
    CThreadLock guard(g_theWeb.GetMutex());
    if (code == kPageStatusHtmlError) {
        if (!IsOnStartSite() || g_theWeb.GetCrawlKind() != kCrawlNormal) return;
        if (GetStatus() != 200) code = GetStatus();
    }
    if (code != GetStatus()) m_headers.SetStatus(code, nullptr);

    const int status = GetStatus();
    const bool emptyText = m_headers.GetStatusText().IsEmpty();
    switch (status) {
    case 404:
        if (emptyText) m_headers.SetStatusText(ResourceText(50040).c_str());
        break;
    case 415:
        if (emptyText) m_headers.SetStatusText(ResourceText(50041).c_str());
        break;
    case kPageStatusTimedOut:
        m_headers.SetStatusText(ResourceText(50037).c_str());
        break;
    case kPageStatusUnvisited:
        m_headers.SetStatusText(ResourceText(50036).c_str());
        break;
    case kPageStatusHtmlError:
        if (emptyText) m_headers.SetStatusText(ResourceText(50038).c_str());
        break;
    case 200:
        break;
    default:
        if (emptyText) {
            const StatusInfo* info = GetStatusInfo(status);
            if (info && info->textId != 0) m_headers.SetStatusText(ResourceText(static_cast<int>(info->textId)).c_str());
        }
        break;
    }

    if (status != 200) {
        const NarrowString text = m_headers.GetStatusText().c_str();
        if (m_title.IsEmpty()) SetTitle(text.c_str());
        if (m_shortTitle.IsEmpty()) m_shortTitle.Assign(text.c_str());
    }
}

// ---- Check and parse --------------------------------------------------------------------

void CPage::Check(CValidator* validator) {
    const NarrowString url = m_ownLink ? m_ownLink->GetUrlText() : "";
    g_theLog.Log(kLogTrace, "CPage::Check IN %hs\n", url.c_str());
    {
        const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerCheck));
        const int status = GetStatus();
        if (validator && (status == 200 || status == kPageStatusHtmlError)) validator->Check(this);
    }
    g_theLog.Log(kLogTrace, "CPage::Check OUT %hs\n", url.c_str());
}

void CPage::RunParseThread(CValidator* validator) {
    CParseThread parse(this, validator);
    parse.RunThread();
}

bool CPage::GetCheckScriptedChanges(CValidator* validator) {
    const char* kindName = validator ? validator->GetKindName() : "";
    const NarrowString url = m_ownLink ? m_ownLink->GetUrlText() : "";
    const bool candidate = std::strcmp(kindName, "html") == 0 && m_ownLink && m_ownLink->GetKind() != kLinkKind17;
    const CPrefs& prefs = CPrefs::Global();
    bool result = false;
    if (prefs.m_runJavaScript.m_value != 0 && IsGoodPageStatus(GetStatus()) && candidate) {
        const std::int64_t mode = prefs.m_useJavaScript.m_value;
        if (mode == 2) {
            result = true;
        } else if (mode == 1) {
            if (m_depth < 2) {
                g_theLog.Log(kLogTrace, "CPage::GetCheckScriptedChanges: true depth=%ld %hs\n",
                             static_cast<long>(m_depth), url.c_str());
                result = true;
            } else if (IsJavaScriptRoutingUrl(url.c_str())) {
                g_theLog.Log(kLogTrace, "CPage::GetCheckScriptedChanges: true IsJavaScriptRoutingUrl %hs\n",
                             url.c_str());
                result = true;
            }
        }
    }
    g_theLog.Log(kLogTrace, "CPage::GetCheckScriptedChanges: %d %hs %hs\n", result ? 1 : 0, kindName, url.c_str());
    return result;
}
