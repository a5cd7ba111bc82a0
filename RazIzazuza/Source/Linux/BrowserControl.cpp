/*
 * Sets up and tears down libcurl's global state, keeps the crawl state and request times, and
 * passes display work to a replaceable renderer. Init has to come before any transfer, and Term
 * after the last one. The crawl state moves through atomic steps, so calls from several threads
 * cannot revive a stopped crawl. Whatever needs rendering asks GetRenderer, which falls back to a
 * null renderer. Several virtual operations are plain defaults for derived controls to replace.
 */
#include "Linux/BrowserControl.h"

#include <cstring>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/CurlTransfer.h"
#include "Linux/LocalFiles.h"
#include "Linux/TransferCallbacks.h"

// ---- Life cycle and the small operations ----------------------------------------------

bool CBrowserControl::Init() {
    curl_global_init(CURL_GLOBAL_ALL);
    g_theLog.Log(kLogStartup, "CBrowserControl::Init curl version %s\n", curl_version());
    // Transfers run without signals, so name look-ups must not block in a
    // way only a signal could interrupt.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // A missing info record counts as a missing feature, so Init fails rather than running
    // transfers without asynchronous look-ups.
    if (!info || (info->features & CURL_VERSION_ASYNCHDNS) == 0) {
        g_theLog.Log(kLogError, "CBrowserControl::Init libcurl lacks AsynchDNS\n");
        return false;
    }
    return true;
}

void CBrowserControl::Term() {
    CCurlShare::Instance().Reset();
    FreeSharedRequestHeaders();
    ClearCredentialStates();
    // Comes last, since libcurl objects have to be released before its global state goes.
    curl_global_cleanup();
}

int CBrowserControl::ReservedSlot1() { return 0; }

void CBrowserControl::ApplyPrefs() {
    GetRenderer()->ApplyPrefs();
}

CPageHeaders CBrowserControl::BrowsePage(CPage*, int) {
    return CPageHeaders();
}

CPageHeaders CBrowserControl::BrowseUrl(const char* url, int flags) {
    // Link and page live on the stack, and the link is made first so that it outlives the page
    // pointing to it. An override of BrowsePage must not keep the page pointer after it returns. A
    // null URL is treated as an empty one.
    CLink link(nullptr, url ? url : "", kLinkHyperlink);
    CPage page(nullptr, link);
    page.AddLinkIn(&link);
    return BrowsePage(&page, flags);
}

void CBrowserControl::ReservedSlot2() {}
int CBrowserControl::ReservedSlot3() { return 0; }
UtfString CBrowserControl::GetPageTitle() { return {}; }
UtfString CBrowserControl::GetCurrentUrl() { return {}; }
void CBrowserControl::ReservedSlot4() {}
void CBrowserControl::ReservedSlot5() {}
void CBrowserControl::ReservedSlot6() {}
void CBrowserControl::ReservedSlot7() {}

EngineImageHandle CBrowserControl::SaveThumbnail(CPage* page, const CPageHeaders& headers, int, const wchar_t* path) {
    if (!page) return nullptr;
    // A copy, because CanDisplayFile takes the type by non-const reference.
    NarrowString mimeType = headers.GetMimeType().c_str();
    const WideString localPath = GetLocalFile(page, kLocalFileCopy);
    if (!CanDisplayFile(localPath.c_str(), mimeType)) return nullptr;
    // The local copy only decides whether to render; the renderer itself is given the URL.
    return GetRenderer()->SaveThumbnail(UtfAsString(page->GetUrlWithoutFragment()).c_str(), path);
}

bool CBrowserControl::CanDisplayFile(const wchar_t* path, NarrowString& mimeType) {
    if (GetRenderer()->CanShowMimeType(mimeType.c_str())) {
        static const char* const s_shown[] = {"text/plain", "text/html", "application/xhtml+xml", "image/svg+xml"};
        for (const char* type : s_shown) {
            // A substring test, so a type with parameters such as "text/html; charset=utf-8"
            // matches too.
            if (std::strstr(mimeType.c_str(), type)) {
                if (IsTextFile(path, mimeType)) return true;
                break;
            }
        }
    }
    g_theLog.Log(kLogStartup, "CBrowserControl::CanDisplayFile cannot display %ls %s\n", path ? path : L"",
                 mimeType.c_str());
    return false;
}

int CBrowserControl::ReservedSlot8() { return 0; }

bool CBrowserControl::GetDomSnapshot(CPage* page, CValidator* validator) {
    // Checked before the page, so outside a scan the renderer is not asked at all.
    if (HostGetCrawlerState() != kCrawlerScanning) return false;
    if (!page) return false;
    return GetRenderer()->GetDomSnapshot(UtfAsString(page->GetUrlWithoutFragment()).c_str(), validator);
}

void CBrowserControl::SyncCookies(CPage*) {}

int CBrowserControl::ReservedSlot9() { return 0; }

std::map<std::string, std::string> CBrowserControl::GetStringMapA() {
    static const std::map<std::string, std::string> s_map;
    return s_map;
}

std::map<std::string, std::string> CBrowserControl::GetStringMapB() {
    static const std::map<std::string, std::string> s_map;
    return s_map;
}

void CBrowserControl::SetCrawlState(int kind) {
    switch (kind) {
    case kBrowserNoCrawl:
        // The end of a crawl is when the cookie jar is written.
        if (m_crawlState.exchange(kBrowserNoCrawl) != kBrowserNoCrawl) CCurlShare::Instance().FlushCookies();
        break;
    case kBrowserCrawlStarting: {
        // Cleared before the state changes, so the first write error of the new crawl is reported
        // again.
        m_writeErrorReported = false;
        std::int32_t expected = kBrowserNoCrawl;
        m_crawlState.compare_exchange_strong(expected, kBrowserCrawlStarting);
        break;
    }
    case kBrowserCrawlRunning: {
        // Succeeds only from the starting state. If the crawl was stopped in the meantime, the
        // state is 0, the exchange fails and the crawl stays stopped.
        std::int32_t expected = kBrowserCrawlStarting;
        m_crawlState.compare_exchange_strong(expected, kBrowserCrawlRunning);
        break;
    }
    default:
        break;
    }
}

std::int64_t CBrowserControl::GetLastRequestTime(const CSite* site) const {
    if (site) return site->GetLastRequestTime();
    return m_lastRequestTime.load();
}

void CBrowserControl::SetLastRequestTime(const CSite* site) {
    // Read once, so the control and the site record hold the same time.
    const std::int64_t now = GetTimeMs();
    m_lastRequestTime = now;
    // The request time is bookkeeping of the site record, not its content.
    if (site) const_cast<CSite*>(site)->SetLastRequestTime(now);
}

std::int64_t CBrowserControl::GetDownloadTimerMs() const {
    // The timer measures nothing here; it only converts the accumulated ticks to milliseconds.
    CPerfTimer timer;
    timer.m_total = m_downloadTicks.load();
    return timer.GetMillisecs();
}

void CBrowserControl::SetRenderer(std::shared_ptr<IPageRenderer> renderer) {
    std::lock_guard<std::mutex> guard(m_sideLock);
    // The previous renderer is released under the lock. If this was its last reference, its
    // destructor runs here and must not call back into SetRenderer or GetRenderer.
    m_renderer = std::move(renderer);
}

// Never returns null, so callers use the result unchecked. The returned pointer shares ownership,
// which keeps a renderer alive through a call even when another thread replaces it meanwhile.
std::shared_ptr<IPageRenderer> CBrowserControl::GetRenderer() const {
    static const std::shared_ptr<IPageRenderer> s_null = std::make_shared<CNullRenderer>();
    std::lock_guard<std::mutex> guard(m_sideLock);
    return m_renderer ? m_renderer : s_null;
}
