/*
 * Carries out the crawl's HTTP requests with libcurl and turns their outcome into page headers
 * with a status. DownloadPage and DownloadForm open a local copy, have SetupCurl prepare a handle
 * and run it through Perform; a 401 is asked once more, and EndTransfer closes the copy on success
 * and failure alike. DownloadHeaders needs no copy and so asks for no body. TransferState links
 * the steps: it carries the output, the headers and the reason for a stop, which
 * FailedTransferStatus reads before libcurl's own error. Addresses of local files are answered
 * from disk without a request.
 */
#include "Linux/CurlTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <mutex>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Fetch/RobotsTxt.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileHandle.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/CurlShare.h"
#include "Linux/LocalFiles.h"
#include "Linux/TransferCallbacks.h"
#include "Linux/WinCompat.h"
#include "Prefs/Prefs.h"

namespace {

constexpr long kMaxRedirects = kTransferMaxRedirects;
// 100 KiB, or 100 * 1024.
constexpr long kReceiveBufferBytes = 102400;
constexpr int kOpenRetries = 10;

// Three minutes, taken when the preference is 0 or negative.
constexpr std::int64_t kDefaultPageTimeoutMs = 180000;
std::atomic<bool> g_timeoutDefaultLogged{false};

// The one request-header list every transfer sends; made once, freed by Term.
std::mutex g_headerListLock;
CCurlSlist g_headerList;

// libcurl keeps the pointer and does not copy the list, so the list has to outlive each handle
// that was given it.
curl_slist* SharedHeaderList() {
    std::lock_guard<std::mutex> guard(g_headerListLock);
    if (!g_headerList) g_headerList.reset(curl_slist_append(nullptr, kTransferAcceptHeader));
    return g_headerList.get();
}

// No time limit at all would let one silent server hold a worker for ever.
std::int64_t PageTimeoutMs() {
    const std::int64_t timeout = CPrefs::Global().m_pageTimeout.m_value;
    if (timeout > 0) return timeout;
    // exchange lets one thread alone see false, so the message appears once per process even when
    // several workers get here together.
    if (!g_timeoutDefaultLogged.exchange(true))
        g_theLog.Log(kLogError, "PageTimeout %ld is not above 0; transfers use %ld ms\n", static_cast<long>(timeout),
                     static_cast<long>(kDefaultPageTimeoutMs));
    return kDefaultPageTimeoutMs;
}
bool AutoLoginOn() { return CPrefs::Global().m_autoLogin.m_value != 0; }

// Returns a copy made under the web mutex, so the transfer can go on using the address after the
// lock is gone.
NarrowString UrlWithoutFragment(const CPage* page) {
    if (!page) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    return UtfAsString(page->GetUrlWithoutFragment());
}

bool IsRobotsTxtPage(const CPage* page) {
    CThreadLock lock(g_theWeb.GetMutex());
    const CLink* link = page ? page->GetOwnLink() : nullptr;
    return link && link->m_kind == kLinkRobotsTxt;
}

int SchemeOf(const CPage* page) {
    CThreadLock lock(g_theWeb.GetMutex());
    const CLink* link = page ? page->GetOwnLink() : nullptr;
    return link ? link->GetScheme() : kSchemeNone;
}

// The local copy, opened for writing only inside the temporary folder.
int OpenLocalCopy(const WideString& path, CFileHandle& file, const char* caller) {
    const NarrowString native = WideToUtf8(path);
    const NarrowString temp = WideToUtf8(CPrefs::Global().m_tmpDir);
    // Without a temporary folder there is nothing to compare with, so the write is refused as
    // well. The caller sees the refusal as EACCES, but it returns before the retry loop.
    if (path.empty() || temp.empty() || !IsPathInsideFolder(temp, native)) {
        g_theLog.Log(kLogError, "%s refused to write %ls outside the temporary folder\n", caller, path.c_str());
        return EACCES;
    }
    const std::int64_t timeout = PageTimeoutMs();
    int error = file.fopen(path, L"wb");
    // Only EACCES is worth waiting for, as another user of the file may let it go; other errors
    // end the loop at once. Ten waits of a tenth of the page timeout add up to one timeout: at
    // 180000 ms that is 18000 ms each, with up to eleven attempts to open.
    for (int retry = 0; error == EACCES && timeout > 0 && retry < kOpenRetries; ++retry) {
        HostSleep(static_cast<int>(timeout / 10));
        error = file.fopen(path, L"wb");
    }
    return error;  // the open logged each failure
}

// A redirect cycle cut short by the header callback ends as a too-long
// redirect chain would.
CURLcode PerformWalk(CURL* handle, TransferState& state) {
    StartRedirectWalk(state, nullptr);
    const CURLcode result = curl_easy_perform(handle);
    return state.m_redirectLoop ? CURLE_TOO_MANY_REDIRECTS : result;
}

// Empties the copy before a repeated request so that only the last response
// is kept.
void RestartBody(TransferState& state, std::uint64_t hashStart) {
    if (state.m_output) {
        // Buffered bytes go out before the cut; flushed later, they would land in the emptied
        // file. The rewind is needed too, since truncating does not move the write position and
        // the next body would start behind a gap.
        std::fflush(state.m_output);
        if (::ftruncate(fileno(state.m_output), 0) != 0) {
            state.m_writeFailed = true;
            state.m_writeError = errno;
        }
        std::rewind(state.m_output);
    }
    // Carried across ResetBody so that a failed truncation, or a write that failed earlier, still
    // counts when the transfer ends.
    const bool failed = state.m_writeFailed;
    state.ResetBody(hashStart);
    state.m_writeFailed = failed;
}

// Runs one perform and writes what the body held back; a failed write is
// libcurl's write error.
CURLcode Perform(CURL* handle, TransferState& state) {
    CURLcode result = PerformWalk(handle, state);
    // FinishTransferWrite stands left of the && so that it runs after a failed perform too. An
    // error libcurl has already given is kept.
    if (!FinishTransferWrite(state) && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    // The copy holds all its reader takes: the rest of the body is not wanted.
    if (state.m_stop == TransferStop::kBodyLimitReached && !state.m_writeFailed) result = CURLE_OK;
    return result;
}

// The status of a failed perform: a stop of our own callbacks first, then a
// local write failure (naming the file), then libcurl's error.
int FailedTransferStatus(CURL* handle, CURLcode result, const TransferState& state, const WideString& copy,
                         const char* caller) {
    // The order matters: libcurl reports a stop by a callback as an error of its own, which would
    // hide the reason. A body refused as too large would otherwise pass for a plain write error.
    if (state.m_stop == TransferStop::kBodyTooLarge) return kPageStatusTooLarge;
    if (state.m_stop == TransferStop::kHeadersTooLarge) return kPageStatusIncomplete;
    // The disk's trouble, not the server's: the copy is incomplete.
    if (result == CURLE_WRITE_ERROR && state.m_writeFailed) {
        g_theLog.Log(kLogError, "%s could not write %ls\n", caller, copy.c_str());
        return kPageStatusIncomplete;
    }
    return CurlErrToHttpStatus(handle, result);
}

// A response refused as too large is no page: its capped copy would only
// fill the disk and the report.
void DropRefusedCopy(int status, const WideString& copy) {
    // An empty path means that no copy was opened. A copy that is already gone (ENOENT) is no
    // error.
    if (status != kPageStatusTooLarge || copy.empty()) return;
    const NarrowString path = WideToUtf8(copy);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        g_theLog.Log(kLogError, "could not remove %hs: %hs\n", path.c_str(), std::strerror(errno));
}

void SetCredentials(CURL* handle, const std::string& credentials) {
    // Returning here leaves the login the handle already has, so an empty answer on a retry does
    // not take away the first one.
    if (credentials.empty()) return;
    // CURLAUTH_ANY lets libcurl pick the method from what the server offers. It may send a first
    // request without the login to find that out.
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(handle, CURLOPT_USERPWD, credentials.c_str());
}

// The local copy opened and a handle set up to fill it; false when either
// cannot be had.
bool BeginTransfer(CBrowserControl& control, const WideString& copyPath, CFileHandle& file, CCurlEasy& handle,
                   const NarrowString& url, TransferState& state, const char* caller) {
    if (OpenLocalCopy(copyPath, file, caller) != 0) return false;
    handle.reset(curl_easy_init());
    if (!handle) return false;
    // Has to come before SetupCurl, which decides by m_output whether to ask for a body or only
    // for headers.
    state.m_output = file.Get();
    control.SetupCurl(handle.get(), url.c_str(), state);
    return true;
}

// Reads the answer of a perform. A 401 teaches the realm and is asked once
// more with the credentials `retry` gives (none: as before), the copy
// emptied first.
CURLcode ReadAnswerRetryingLogin(CBrowserControl& control, CURL* handle, TransferState& state, CPage* page,
                                 const NarrowString& url, const std::function<std::string()>& retry,
                                 std::uint64_t hashStart) {
    ReadTransferInfo(handle, state.m_headers, page);
    // Other statuses, 404 included, are complete answers and count as CURLE_OK; the status itself
    // is in the headers.
    if (state.m_headers.GetStatus() != 401) return CURLE_OK;
    const std::string root = CBrowserControl::GetAuthenticationRoot(url.c_str());
    control.SetRealm(root, CBrowserControl::GetRealmFromHeaders(state.m_headers));
    SetCredentials(handle, retry());
    RestartBody(state, hashStart);
    const CURLcode result = Perform(handle, state);
    if (result == CURLE_OK) {
        ReadTransferInfo(handle, state.m_headers, page);
        // A second 401 is not asked again. Its realm is stored for later requests to the same
        // root, and the 401 stands as the page's status.
        if (state.m_headers.GetStatus() == 401)
            control.SetRealm(root, CBrowserControl::GetRealmFromHeaders(state.m_headers));
    }
    return result;
}

// Lets the handle and the copy go. A copy the disk did not take is reported
// and leaves the page incomplete; a refused response leaves no copy.
void EndTransfer(CBrowserControl& control, CCurlEasy& handle, CFileHandle& file, TransferState& state,
                 const WideString& copyPath) {
    // The handle goes before the file because its callbacks reach the file through state.
    handle.reset();
    state.m_output = nullptr;
    // Closing flushes what is still buffered, so a full disk may show up only here. An earlier
    // failure keeps its own error code, which names the first cause. DropRefusedCopy comes last,
    // when the file is closed and the status is final.
    if (file.fclose() != 0 && !state.m_writeFailed) {
        state.m_writeFailed = true;
        state.m_writeError = errno;
        state.m_headers.SetStatus(kPageStatusIncomplete, nullptr);
    }
    if (state.m_writeFailed) control.ReportLocalWriteError(copyPath, state.m_writeError);
    DropRefusedCopy(state.m_headers.GetStatus(), copyPath);
}

std::int32_t ClampMs(std::int64_t milliseconds) {
    // Negative times become 0 and large ones stop at the 32-bit limit: 3000000000 ms gives
    // 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(milliseconds, 0, INT32_MAX));
}

}  // namespace

namespace {
// One flag per thread, so a worker that wants the first response only does not change the
// transfers of the others.
thread_local bool t_firstResponseOnly = false;
}  // namespace

// Saves the value it found so that scopes can nest: the inner object's end restores true, the
// outer one's end restores false. Objects have to end on the thread that made them, in reverse
// order.
CFirstResponseOnly::CFirstResponseOnly() : m_previous(t_firstResponseOnly) { t_firstResponseOnly = true; }
CFirstResponseOnly::~CFirstResponseOnly() { t_firstResponseOnly = m_previous; }
bool CFirstResponseOnly::IsOn() { return t_firstResponseOnly; }

// Must wait until no handle uses the list any more, since handles hold a bare pointer to it. A
// later SharedHeaderList would make a new one.
void FreeSharedRequestHeaders() {
    std::lock_guard<std::mutex> guard(g_headerListLock);
    g_headerList.reset();
}

// ---- Helpers -------------------------------------------------------------------------

int CurlErrToHttpStatus(CURL* handle, CURLcode error) {
    switch (error) {
    case CURLE_OK:
        return 500;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return kPageStatusInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return kPageStatusCannotConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
        return kPageStatusHostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return kPageStatusTimedOut;
    // An abort is not the server's failure, so the page counts as unvisited.
    case CURLE_ABORTED_BY_CALLBACK:
        return kPageStatusUnvisited;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: {
        // A body cut short is no success: an error response keeps its code,
        // anything else is incomplete.
        long code = 0;
        // With a code of 503 the result is 503; with 200 it is incomplete. With no code at all, a
        // receive error counts as a failed connection and a partial file as incomplete.
        if (handle && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0)
            return code >= 400 ? static_cast<int>(code) : kPageStatusIncomplete;
        return error == CURLE_RECV_ERROR ? kPageStatusCannotConnect : kPageStatusIncomplete;
    }
    case CURLE_TOO_MANY_REDIRECTS:
        return kPageStatusTooManyRedirects;
    // This comes from the announced size, checked against CURLOPT_MAXFILESIZE_LARGE; a body that
    // grows past the cap unannounced is caught by FailedTransferStatus through m_stop.
    case CURLE_FILESIZE_EXCEEDED:
        return kPageStatusTooLarge;
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_OUT_OF_MEMORY:  // also a header line over libcurl's own limit
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return kPageStatusIncomplete;
    case CURLE_WRITE_ERROR:
        return 500;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return kPageStatusCertificate;
    default:
        g_theLog.Log(kLogError, "CurlErrToHttpStatus unexpected err=%d\n", static_cast<int>(error));
        return 503;
    }
}

void ReadTransferInfo(CURL* handle, CPageHeaders& headers, CPage* page) {
    long code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 500;
    // Copied out first because SetStatus replaces the status while being handed the same text.
    const NarrowString text = headers.GetStatusText().c_str();
    headers.SetStatus(static_cast<int>(code), text.c_str());
    if (!page) return;
    long redirects = 0;
    // Without a redirect the page keeps its address and gets no alias.
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects < 1) return;
    const char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) return;
    // The effective address belongs to the handle and is valid until its next perform or clean-up,
    // so it is handed on here.
    CThreadLock lock(g_theWeb.GetMutex());
    page->SetRedirectURL(effective, false);
}

long ServerResponseTimeoutSeconds(std::int64_t pageTimeoutMs) {
    // Whole seconds, at most 2: 180000 ms gives 2, 1500 ms gives 1 and 999 ms gives 0.
    return static_cast<long>(std::clamp<std::int64_t>(pageTimeoutMs / 1000, 0, 2));
}

std::string RedactUrlCredentials(const char* url) {
    std::string text = url ? url : "";
    const auto scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    const auto start = scheme + 3;
    const auto end = text.find_first_of("/?#", start);
    const auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return text;
    return text.erase(start, at + 1 - start);
}

// ---- Request set-up ------------------------------------------------------------------

void CBrowserControl::ReportLocalWriteError(const WideString& path, int code) {
    // A full disk fails many downloads, but the user gets one message for each control. A code of
    // 0 is shown as EIO so that the text names an error.
    if (m_writeErrorReported.exchange(true)) return;
    const WideString line = L"Cannot write " + path + L": " + Utf8ToWide(std::strerror(code != 0 ? code : EIO));
    HostReportMessage(line.c_str(), kHostMessageError);
}

void CBrowserControl::SetupCurl(CURL* handle, const char* url, TransferState& state) {
    state.m_headers.SetLocation(url);
    StartRedirectWalk(state, url);

    CCurlShare::Instance().Attach(handle);
    // Needs the share attached above, as the cookies enter the shared store through this handle.
    // exchange lets one transfer alone take up a push.
    if (m_cookiesToPush.exchange(false)) SetCookieList(handle, url);

    curl_easy_setopt(handle, CURLOPT_URL, url);
    // Under CFirstResponseOnly a redirect is itself the answer, and its status and headers are
    // what the caller gets.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, CFirstResponseOnly::IsOn() ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);

    // libcurl calls the progress function only while NOPROGRESS is 0.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CBrowserControl::OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CBrowserControl::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);

    const std::int64_t timeout = PageTimeoutMs();
    // Covers the whole perform, the redirects included, so a long chain does not get a fresh limit
    // for each step.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, ServerResponseTimeoutSeconds(timeout));
    // Keeps libcurl from using signals for its timeouts, which do not work with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

    const NarrowString agent = WideToUtf8(CPrefs::Global().GetUserAgent(-1));
    // libcurl copies this string, so the local may end with the function, unlike the header list
    // below.
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, SharedHeaderList());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this limit a server could redirect the crawler to another kind of address. Such a
    // redirect fails with CURLE_UNSUPPORTED_PROTOCOL and ends as an invalid address.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Proxies come from libcurl's own http_proxy, https_proxy and no_proxy.

    // OpenSSL's own trust file setting; libcurl's built-in bundle would override it.
    if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile)
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);

    if (state.m_output) {
        const std::uint64_t cap = kTransferBodyCap;
        // No limit, or one above the cap, becomes the cap, and reaching it is an error. A smaller
        // limit keeps its own stop: for robots.txt that is kBodyLimitReached, which Perform counts
        // as success. The announced size is not checked then, since a long file is welcome when
        // only its head is read.
        if (state.m_outputLimit == 0 || state.m_outputLimit > cap) {
            state.m_outputLimit = cap;
            state.m_limitStop = TransferStop::kBodyTooLarge;
        }
        // An announced size over the cap is refused before any body byte.
        if (state.m_limitStop == TransferStop::kBodyTooLarge)
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CBrowserControl::OnWrite);
    } else {
        // No output means a HEAD request, the way DownloadHeaders uses this function.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
}

// ---- Transfers -----------------------------------------------------------------------

CPageHeaders CBrowserControl::DownloadPage(CPage* page) {
    const NarrowString url = UrlWithoutFragment(page);
    // Log lines show this form; the request itself uses the full address.
    const NarrowString shownUrl = RedactUrlCredentials(url.c_str());
    CPerfTimer timer;
    timer.Start();
    g_theLog.Log(kLogDetail, "CBrowserControl::DownloadPage IN %hs\n", shownUrl.c_str());

    const int scheme = SchemeOf(page);
    // Local files leave here, before a handle or copy exists and without a download or request
    // time. An upload address that resolves to no path answers 404.
    if (scheme == kSchemeFile || scheme == kSchemeUpload) {
        // A user's own file is read where it lies and never opened for writing.
        const WideString localPath = GetLocalFile(page, kLocalFileCopy);
        if (scheme == kSchemeUpload && localPath.empty()) {
            g_theLog.Log(kLogError, "CBrowserControl::DownloadPage refused %hs outside the upload folder\n",
                         shownUrl.c_str());
            CPageHeaders refused;
            refused.SetStatus(404, nullptr);
            return refused;
        }
        if (!page->HasContentHash()) page->HashLocalFile();
        if (scheme == kSchemeFile) return GetLocalFileHeaders(url.c_str());
        return LocalFileHeadersOf(url.c_str(), WideToUtf8(localPath));
    }

    TransferState state;
    state.m_hash = HashInit();
    if (IsRobotsTxtPage(page)) {
        // Only the head of a robots.txt is read; the rest need not come.
        state.m_outputLimit = CRobotsTxt::kParseLimit + 1;
        state.m_limitStop = TransferStop::kBodyLimitReached;
    }
    int status = 0;
    CFileHandle file;
    CCurlEasy handle;
    const WideString copyPath = GetLocalFile(page, kLocalFileCopy);
    if (!BeginTransfer(*this, copyPath, file, handle, url, state, "CBrowserControl::DownloadPage")) {
        status = 500;
    } else {
        state.m_page = page;
        NarrowString referrer;
        {
            // The text belongs to objects under the web mutex, so it is copied before the lock
            // ends.
            CThreadLock lock(g_theWeb.GetMutex());
            if (const char* from = page->GetReferrerUrl()) referrer = from;
        }
        // A Referer names a document, never a place in it nor who logged in.
        referrer = RedactUrlCredentials(referrer.substr(0, referrer.find('#')).c_str());
        if (!referrer.empty()) curl_easy_setopt(handle.get(), CURLOPT_REFERER, referrer.c_str());
        const bool autoLogin = AutoLoginOn();
        // With automatic login on, a login already in the store goes out with the first request;
        // otherwise a 401 is repeated without one.
        if (autoLogin) SetCredentials(handle.get(), GetCredentials(page));

        // An address of the crawl is asked once: a walk through redirects
        // answered already goes on from what they said.
        struct CAskGuard {
            // Ends the ask on each way out of this block, after a login retry too. For a known
            // target EndRedirectAsk has then run once already, so it must bear a second call.
            ~CAskGuard() { g_theWeb.EndRedirectAsk(); }
        } askGuard;
        CURLcode result = CURLE_OK;
        // True means that earlier answers settled the walk and no perform is made here; a loop
        // found that way gets the same error as one met on the wire.
        if (FollowAnsweredRedirects(state))
            result = state.m_redirectLoop ? CURLE_TOO_MANY_REDIRECTS : CURLE_OK;
        else
            result = Perform(handle.get(), state);
        if (state.m_knownTarget) {
            // The page becomes an alias of the one downloaded already and
            // answers with its response, as a walk to the end would have.
            // No walk may wait on an address this one asks while it waits.
            g_theWeb.EndRedirectAsk();
            page->WaitForRedirectTarget(state.m_knownTarget);
            CThreadLock lock(g_theWeb.GetMutex());
            // If no other page comes back, the headers and result of this walk stand as they are.
            if (CPage* target = page->SetRedirectURL(state.m_currentUrl.c_str(), false);
                target && target != page) {
                state.m_headers = target->GetHeaders();
                // The copied headers carry the target's address; this page keeps its own.
                state.m_headers.SetLocation(url.c_str());
                const std::vector<unsigned char> hash = target->GetContentHash();
                if (hash.size() == 8) {
                    state.m_hash = 0;
                    // Byte 0 is the lowest: a hash that starts 0x01, 0x02 and goes on with zeros
                    // gives 0x0201. This undoes the byte form so that SetContentHash below can
                    // take the number.
                    for (std::size_t i = 0; i < 8; ++i) state.m_hash |= std::uint64_t{hash[i]} << (8 * i);
                }
                result = CURLE_OK;
            }
        } else if (result == CURLE_OK) {
            result = ReadAnswerRetryingLogin(
                *this, handle.get(), state, page, url,
                [&] { return autoLogin ? GetRetryCredentials(page, url.c_str()) : std::string(); }, HashInit());
        }
        if (result == CURLE_OK) {
            page->SetContentHash(state.m_hash);
            SaveCookies(page, state);
        } else {
            g_theLog.Log(kLogDetail, "CBrowserControl::DownloadPage curl_easy_perform err=%d %hs\n",
                         static_cast<int>(result), curl_easy_strerror(result));
            status = FailedTransferStatus(handle.get(), result, state, copyPath, "CBrowserControl::DownloadPage");
        }
    }
    // A status of 0 means that nothing failed locally or in libcurl, so the one read from the
    // server stays. This comes before EndTransfer, which may still turn it into incomplete when
    // the copy cannot be closed.
    if (status != 0) state.m_headers.SetStatus(status, nullptr);
    EndTransfer(*this, handle, file, state, copyPath);

    timer.Stop();
    // The time counted includes waiting for a redirect target, a login retry and closing the copy.
    m_downloadTicks += timer.m_total;
    StampRequestTime(page);
    const std::int64_t milliseconds = timer.GetMillisecs();
    state.m_headers.SetDownloadTime(ClampMs(milliseconds));
    g_theLog.Log(kLogDetail, "CBrowserControl::DownloadPage OUT %hs status=%d msecs=%ld\n", shownUrl.c_str(),
                 state.m_headers.GetStatus(), static_cast<long>(milliseconds));
    return state.m_headers;
}

CPageHeaders CBrowserControl::DownloadForm(CPage* page, const wchar_t* method, const char* formData) {
    const NarrowString url = UrlWithoutFragment(page);
    WideString verb = method ? method : L"";
    g_theLog.Log(kLogTrace, "CBrowserControl::DownloadForm: IN url %hs %ls\n", RedactUrlCredentials(url.c_str()).c_str(),
                 verb.c_str());
    // Makes "post" and "Post" equal to POST. With another verb no body is set and formData is not
    // used here.
    for (wchar_t& c : verb) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));

    TransferState state;
    int status = 0;
    CFileHandle file;
    CCurlEasy handle;
    const int scheme = SchemeOf(page);
    const WideString copyPath =
        (scheme == kSchemeFile || scheme == kSchemeUpload) ? WideString() : GetLocalFile(page, kLocalFileCopy);
    // Local addresses cannot take a form and end as 500 without a handle; their empty copy path
    // leaves EndTransfer nothing to remove.
    if (scheme == kSchemeFile || scheme == kSchemeUpload ||
        !BeginTransfer(*this, copyPath, file, handle, url, state, "CBrowserControl::DownloadForm")) {
        status = 500;
    } else {
        // libcurl keeps its own copy of the data, so the repeat after a 401 sends the same body
        // again.
        if (verb == L"POST") curl_easy_setopt(handle.get(), CURLOPT_COPYPOSTFIELDS, formData ? formData : "");
        // Stored credentials are sent here whether or not automatic login is on; that preference
        // only adds the login from SetLogin to the retry below.
        SetCredentials(handle.get(), GetCredentials(page));

        CURLcode result = Perform(handle.get(), state);
        if (result == CURLE_OK) {
            // The hash starts at 0 and not at HashInit() because a form's answer stores no content
            // hash.
            result = ReadAnswerRetryingLogin(
                *this, handle.get(), state, page, url,
                [&] { return AutoLoginOn() ? GetRetryCredentials(page, url.c_str()) : GetCredentials(page); }, 0);
        }
        if (result == CURLE_OK) {
            SaveCookies(page, state);
        } else {
            g_theLog.Log(kLogDetail, "CBrowserControl::DownloadForm curl_easy_perform err=%d %hs\n",
                         static_cast<int>(result), curl_easy_strerror(result));
            status = FailedTransferStatus(handle.get(), result, state, copyPath, "CBrowserControl::DownloadForm");
        }
    }
    if (status != 0) {
        g_theLog.Log(kLogError, "CBrowserControl::DownloadForm: caught error HTTP status = %ld\n",
                     static_cast<long>(status));
        state.m_headers.SetStatus(status, nullptr);
    }
    EndTransfer(*this, handle, file, state, copyPath);
    return state.m_headers;
}

CPageHeaders CBrowserControl::DownloadHeaders(const char* url) {
    const NarrowString shownUrl = RedactUrlCredentials(url);
    g_theLog.Log(kLogDetail, "CBrowserControl::DownloadHeaders IN %hs\n", shownUrl.c_str());
    CPerfTimer timer;
    timer.Start();

    const CUrlParser parsed(url ? url : "");
    if (parsed.IsUsable() && parsed.m_scheme == MakeUtf("file")) return GetLocalFileHeaders(url);
    if (parsed.IsUsable() && parsed.m_scheme == MakeUtf("upload")) {
        // The path is percent-decoded first, so ResolveUploadPath gets the name as it would stand
        // on disk.
        const NarrowString path = ResolveUploadPath(WideToUtf8(CPrefs::Global().m_uploadDir),
                                                    UtfAsString(PercentDecode(CUrlParser::GetPath(parsed))));
        return LocalFileHeadersOf(url, path);
    }

    TransferState state;
    CCurlEasy handle(curl_easy_init());
    if (!handle) {
        state.m_headers.SetStatus(500, nullptr);
    } else {
        // state has no output here, so SetupCurl asks for headers only. A 401 is returned as it
        // is, with no second request.
        SetupCurl(handle.get(), url ? url : "", state);
        // PerformWalk is enough, as there is no body to finish writing.
        const CURLcode result = PerformWalk(handle.get(), state);
        if (result != CURLE_OK) {
            g_theLog.Log(kLogDetail, "CBrowserControl::DownloadHeaders curl_easy_perform err=%d %hs\n",
                         static_cast<int>(result), curl_easy_strerror(result));
            state.m_headers.SetStatus(FailedTransferStatus(handle.get(), result, state, WideString(),
                                                           "CBrowserControl::DownloadHeaders"),
                                      nullptr);
        } else {
            long code = 0;
            if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 500;
            const NarrowString text = state.m_headers.GetStatusText().c_str();
            state.m_headers.SetStatus(static_cast<int>(code), text.c_str());
        }
    }
    handle.reset();
    g_theLog.Log(kLogDetail, "CBrowserControl::DownloadHeaders OUT %hs status=%d\n", shownUrl.c_str(),
                 state.m_headers.GetStatus());

    timer.Stop();
    m_downloadTicks += timer.m_total;
    // No page is known here, so only the control's own time is set and no site is stamped.
    m_lastRequestTime = GetTimeMs();
    state.m_headers.SetDownloadTime(ClampMs(timer.GetMillisecs()));
    g_theLog.Log(kLogTrace, "CBrowserControl::DownloadHeaders: OUT status %d tid=%ld\n", state.m_headers.GetStatus(),
                 static_cast<long>(GetCurrentThreadId()));
    return state.m_headers;
}

void CBrowserControl::StampRequestTime(CPage* page) {
    // Read once so that the control and the site hold the same time.
    const std::int64_t now = GetTimeMs();
    m_lastRequestTime = now;
    CSite* site = page ? page->GetSite() : nullptr;
    if (site) site->SetLastRequestTime(now);
}
