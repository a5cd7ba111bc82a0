// The engine's gateway to the network and to page rendering. Each program
// derives one control from this class and hands it out through
// HostGetBrowserControl.
//
// The base carries the whole HTTP engine over libcurl (CurlTransfer.cpp,
// TransferCallbacks.cpp, CurlShare.cpp, LocalFiles.cpp); rendering goes
// through the renderer seam (FetchSeams.h). The virtual operations keep their
// order: the reserved slots hold their places in the interface.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Crawl/PageHeaders.h"
#include "Foundation/EngineTypes.h"
#include "Linux/CurlShare.h"
#include "Linux/FetchSeams.h"

class CPage;
class CSite;
class CValidator;
struct TransferState;

// Values of the control's crawl state.
enum BrowserCrawlState : std::int32_t {
    kBrowserNoCrawl = 0,
    kBrowserCrawlStarting = 1,
    kBrowserCrawlRunning = 2,
};

// Kinds of GetLocalFile.
enum : int {
    kLocalFileCopy = 1,
    kLocalFileDom = 2,
};

// While one lives, header requests of this thread stop at the first response
// instead of following redirects (the alias probe compares two addresses'
// own answers; following would fetch the chain before the page walks it).
class CFirstResponseOnly {
public:
    CFirstResponseOnly();
    ~CFirstResponseOnly();
    CFirstResponseOnly(const CFirstResponseOnly&) = delete;
    CFirstResponseOnly& operator=(const CFirstResponseOnly&) = delete;
    static bool IsOn();

private:
    bool m_previous;
};

class CBrowserControl {
public:
    CBrowserControl() = default;
    virtual ~CBrowserControl() = default;
    CBrowserControl(const CBrowserControl&) = delete;
    CBrowserControl& operator=(const CBrowserControl&) = delete;

    // ---- Virtual operations, in slot order ------------------------------------------

    // libcurl's global set-up; false when libcurl lacks threaded name
    // resolution, which transfers need since they run without signals.
    virtual bool Init();
    // Writes the cookie jar, frees the shared request headers, forgets the
    // credential look-ups and libcurl's global state.
    virtual void Term();
    virtual int ReservedSlot1();
    virtual void ApplyPrefs();
    // Shows the page. The programs decide what that means; the base fetches
    // nothing and answers a fresh record (status 1000).
    virtual CPageHeaders BrowsePage(CPage* page, int flags);
    // BrowsePage of a temporary page made for the URL (UTF-8).
    virtual CPageHeaders BrowseUrl(const char* url, int flags);
    // Fetches the page's URL (without fragment) into its local copy.
    virtual CPageHeaders DownloadPage(CPage* page);
    // Submits a form: method "POST" sends the data, anything else is a GET.
    virtual CPageHeaders DownloadForm(CPage* page, const wchar_t* method, const char* formData);
    // The response headers of a URL (UTF-8) without its body. Failures come
    // back as status codes in the record, never as exceptions.
    virtual CPageHeaders DownloadHeaders(const char* url);
    virtual void ReservedSlot2();
    virtual int ReservedSlot3();
    // Title and address of the page the program shows; empty here.
    virtual UtfString GetPageTitle();
    virtual UtfString GetCurrentUrl();
    virtual void ReservedSlot4();
    virtual void ReservedSlot5();
    virtual void ReservedSlot6();
    virtual void ReservedSlot7();
    // A rendered picture of the page written to path; null when none was.
    virtual EngineImageHandle SaveThumbnail(CPage* page, const CPageHeaders& headers, int flags,
                                            const wchar_t* path);
    // Whether the renderer can show the local file; an empty MIME type may be
    // set to "text/plain".
    virtual bool CanDisplayFile(const wchar_t* path, NarrowString& mimeType);
    virtual int ReservedSlot8();
    // The rendered DOM of the page, only while a scan runs.
    virtual bool GetDomSnapshot(CPage* page, CValidator* validator);
    // Copies a program's own cookies for the page into the crawler's store.
    virtual void SyncCookies(CPage* page);
    virtual int ReservedSlot9();
    virtual std::map<std::string, std::string> GetStringMapA();
    virtual std::map<std::string, std::string> GetStringMapB();

    // ---- Crawl state and request times ------------------------------------------------

    // 1 only from 0, 2 only from 1, 0 always; other kinds change nothing.
    // Leaving a crawl writes the cookie jar.
    void SetCrawlState(int kind);
    int GetCrawlState() const { return m_crawlState.load(); }
    // The site's own last request time, or the control's when site is null;
    // milliseconds since 1970, 0 before any transfer.
    std::int64_t GetLastRequestTime(const CSite* site) const;
    // Now becomes the control's last request time and, when given, the site's:
    // a request made outside DownloadPage (a rendered thumbnail) still counts
    // for the crawl-rate delay.
    void SetLastRequestTime(const CSite* site);
    // Time spent in DownloadPage and DownloadHeaders.
    std::int64_t GetDownloadTimerMs() const;

    // ---- Local copies and local files ---------------------------------------------------

    // Kind 1 the page's local copy, 2 its rendered-DOM copy, others as 1.
    WideString GetLocalFile(CPage* page, int kind);
    // Size, date and type of the local file a file URL names.
    CPageHeaders GetLocalFileHeaders(const char* url);
    static NarrowString MimeTypeFromUrl(const char* url);
    // The built-in table, keyed by the extension with its dot.
    static NarrowString MimeTypeFromExtension(const NarrowString& extension);

    // ---- Transfers ------------------------------------------------------------------------

    // The per-request options of one transfer.
    void SetupCurl(CURL* handle, const char* url, TransferState& state);
    static int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded);
    static std::size_t OnHeader(char* text, std::size_t size, std::size_t count, void* user);
    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user);

    // ---- Cookies and authentication --------------------------------------------------------

    static void AddHeaderField(TransferState& state, const std::string& name, const std::string& value);
    // Loads the cookies handed over by PushCookies that apply to the URL into
    // the crawler's cookie store.
    void SetCookieList(CURL* handle, const char* url);
    // The response's cookies are already in the shared cookie store.
    void SaveCookies(CPage* page, TransferState& state);
    // Hands a program's cookies over for the next request (the desktop's sync).
    void PushCookies(std::vector<PushedCookie> cookies);
    bool HasCookiesToPush() const { return m_cookiesToPush.load(); }
    // "user:password" from the credential store, or empty.
    std::string GetCredentials(CPage* page);
    std::string GetRealm(const std::string& root);
    void SetRealm(const std::string& root, const std::string& realm);
    static std::string GetRealmFromHeaders(const CPageHeaders& headers);
    // Keeps a replay's login for the origin (scheme, host, port) of pageUrl;
    // a null or empty user name forgets it.
    void SetLogin(const wchar_t* userName, const wchar_t* password, const char* pageUrl);
    // "user:password" of the kept login when the URL has its origin, or empty.
    std::string GetReplayLogin(const char* url);
    // After a 401 with AutoLogin on: the credential store's login, else the
    // replay login of the URL's origin.
    std::string GetRetryCredentials(CPage* page, const char* url);
    // The credential look-up of a page: scheme "://" host [":" port] "/".
    static std::string GetAuthenticationRoot(const char* url);

    // ---- Renderer seam ------------------------------------------------------------------------

    // Null puts the null renderer back.
    void SetRenderer(std::shared_ptr<IPageRenderer> renderer);
    std::shared_ptr<IPageRenderer> GetRenderer() const;

    // Called by the preferences constructor before stored values are read;
    // nothing on this platform needs it.
    static void OnPrefsInit() {}

    // A page's local copy could not be written: one error line naming the
    // file and the cause, once a crawl (a full disk fails every page after).
    void ReportLocalWriteError(const WideString& path, int code);

private:
    void StampRequestTime(CPage* page);

    std::atomic<std::int32_t> m_crawlState{kBrowserNoCrawl};
    std::atomic<std::int64_t> m_lastRequestTime{0};
    std::atomic<bool> m_cookiesToPush{false};
    std::atomic<bool> m_writeErrorReported{false};
    // Accumulated CPerfTimer ticks.
    std::atomic<std::uint64_t> m_downloadTicks{0};
    // Authentication root to the realm of its last 401; under the web mutex.
    std::map<std::string, std::string> m_realms;

    mutable std::mutex m_sideLock;
    std::vector<PushedCookie> m_pushedCookies;
    std::shared_ptr<IPageRenderer> m_renderer;
    // The replay login: its authentication root and "user:password".
    std::string m_loginRoot;
    std::string m_login;
};
