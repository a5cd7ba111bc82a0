/*
 * Keeps one libcurl share for the process and works out which cookies and logins a transfer sends.
 * A handle joins through Attach, which builds the share and reads the cookie jar on first need;
 * FlushCookies writes the jar back, and Reset also drops the share so that the next Attach starts
 * over. Logins are looked up by root and realm in the credential store, with the one given to
 * SetLogin as fallback for a retry. m_stateLock guards the share's set-up, the web mutex the
 * realms and look-up results, m_sideLock the pushed cookies and the login.
 */
#include "Linux/CurlShare.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <map>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/BrowserControl.h"
#include "Linux/FetchSeams.h"
#include "Linux/TransferCallbacks.h"
#include "Prefs/Prefs.h"

namespace {

// Root followed by realm, to whether the last look-up found a login; lives
// until Term. Under the web mutex.
std::map<std::string, bool>& CredentialStates() {
    static std::map<std::string, bool> s_states;
    return s_states;
}

// Makes the jar exist with mode 0600 before libcurl writes it, so its copy
// never passes through a wider mode.
void PrepareJar(const std::string& path) {
    // O_CREAT applies the mode only to a file it makes, hence the chmod below for a jar that is
    // there already. Without O_TRUNC an existing jar keeps its cookies until libcurl writes the
    // new set.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(path.c_str(), 0600);
}

// Whether a cookie's domain applies to the host.
bool DomainMatches(const std::string& domain, const std::string& host) {
    std::string bare = domain;
    if (!bare.empty() && bare.front() == '.') bare.erase(0, 1);
    if (bare.empty()) return false;
    if (strcasecmp(bare.c_str(), host.c_str()) == 0) return true;
    return host.size() > bare.size() && host[host.size() - bare.size() - 1] == '.' &&
           strcasecmp(host.c_str() + host.size() - bare.size(), bare.c_str()) == 0;
}

}  // namespace

std::string FormatCookieLine(const PushedCookie& cookie) {
    // The leading dot decides the flag: ".example.org" gives TRUE, "example.org" gives FALSE and
    // keeps the cookie to that one host.
    const bool subdomains = !cookie.m_domain.empty() && cookie.m_domain.front() == '.';
    return cookie.m_domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" + cookie.m_path + "\t" +
           (cookie.m_secure ? "TRUE" : "FALSE") + "\t" + FormatString("%ld", static_cast<long>(cookie.m_expires)) +
           "\t" + cookie.m_name + "\t" + cookie.m_value;
}

// ---- CCurlShare ----------------------------------------------------------------------

CCurlShare& CCurlShare::Instance() {
    static CCurlShare s_share;
    return s_share;
}

CCurlShare::CCurlShare() = default;

// The access kind is ignored, so readers exclude each other as writers do. Each kind of data has
// its own mutex, which lets a DNS look-up run beside a cookie update. The range test has to match
// the one in UnlockCallback, or locks and releases would not pair up.
void CCurlShare::LockCallback(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<CCurlShare*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->m_dataLocks[data].lock();
}

void CCurlShare::UnlockCallback(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<CCurlShare*>(user);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) self->m_dataLocks[data].unlock();
}

// Runs under m_stateLock, from Attach. The callbacks and their user pointer are set before a
// handle joins, since libcurl refuses to change a share in use. A failed curl_share_init leaves
// m_share null, and the next Attach tries again.
void CCurlShare::Build() {
    m_share.reset(curl_share_init());
    if (!m_share) return;
    curl_share_setopt(m_share.get(), CURLSHOPT_LOCKFUNC, &CCurlShare::LockCallback);
    curl_share_setopt(m_share.get(), CURLSHOPT_UNLOCKFUNC, &CCurlShare::UnlockCallback);
    curl_share_setopt(m_share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

std::string CCurlShare::JarPath() {
    const WideString folder = CPrefs::Global().m_tmpDir;
    if (folder.empty()) return {};
    // No separator is added, so the folder has to end in one: "/tmp/work/" gives
    // "/tmp/work/cookies.txt".
    return WideToUtf8(folder) + "cookies.txt";
}

void CCurlShare::LoadJarLocked() {
    // Set before anything can fail, so a missing folder or handle is not tried again until Reset.
    // m_jarPath keeps the path used here: a later change of the folder preference does not move
    // the jar that FlushCookies writes.
    m_jarLoaded = true;
    m_jarPath = JarPath();
    if (m_jarPath.empty()) return;
    ::chmod(m_jarPath.c_str(), 0600);
    CCurlEasy loader(curl_easy_init());
    if (!loader) return;
    // The share comes first so that RELOAD, which reads the COOKIEFILE at once, fills the shared
    // store and not one that dies with this handle.
    curl_easy_setopt(loader.get(), CURLOPT_SHARE, m_share.get());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIEFILE, m_jarPath.c_str());
    curl_easy_setopt(loader.get(), CURLOPT_COOKIELIST, "RELOAD");
}

void CCurlShare::Attach(CURL* handle) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_share) Build();
    if (!m_share) return;
    if (!m_jarLoaded) LoadJarLocked();
    curl_easy_setopt(handle, CURLOPT_SHARE, m_share.get());
    // An empty name switches the handle's cookie engine on without a file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

void CCurlShare::FlushCookies() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (!m_share || !m_jarLoaded || m_jarPath.empty()) return;
    PrepareJar(m_jarPath);
    CCurlEasy writer(curl_easy_init());
    if (!writer) return;
    // The writer has no cookies of its own; what FLUSH writes are those of the share it joins
    // here.
    curl_easy_setopt(writer.get(), CURLOPT_SHARE, m_share.get());
    curl_easy_setopt(writer.get(), CURLOPT_COOKIEJAR, m_jarPath.c_str());
    curl_easy_setopt(writer.get(), CURLOPT_COOKIELIST, "FLUSH");
    // Written once: the clean-up must not write the jar a second time.
    curl_easy_setopt(writer.get(), CURLOPT_COOKIEJAR, static_cast<const char*>(nullptr));
    // The handle goes first so that the mode is set after libcurl's last touch of the jar, which
    // may have put a new file in place of the prepared one.
    writer.reset();
    ::chmod(m_jarPath.c_str(), 0600);
}

void CCurlShare::Reset() {
    // Stands before the guard because FlushCookies locks m_stateLock itself, and one thread cannot
    // lock a std::mutex twice.
    FlushCookies();
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Attached handles have to be gone by now: curl_share_cleanup refuses a share still in use.
    m_share.reset();
    m_jarLoaded = false;
    m_jarPath.clear();
}

std::string CCurlShare::DumpCookies() {
    std::string text;
    CCurlEasy reader(curl_easy_init());
    if (!reader) return text;
    // Builds the share and reads the jar if no transfer has done so yet, so a dump made early
    // shows the jar's cookies.
    Attach(reader.get());
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(reader.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return text;
    CCurlSlist list(raw);
    for (curl_slist* item = list.get(); item; item = item->next) {
        text += item->data;
        text += '\n';
    }
    return text;
}

// ---- Cookies and authentication of CBrowserControl ------------------------------------

void CBrowserControl::SetCookieList(CURL* handle, const char* url) {
    // The share is the crawler's only cookie store, so pushed cookies are
    // added to it rather than replacing what other transfers have received.
    CUrlParser parsed(url ? url : "");
    if (!parsed.IsUsable()) return;
    const std::string host = UtfAsString(parsed.GetHostText());
    std::vector<PushedCookie> cookies;
    {
        // The list is copied so that the loop below calls libcurl without holding m_sideLock.
        std::lock_guard<std::mutex> guard(m_sideLock);
        cookies = m_pushedCookies;
    }
    for (const PushedCookie& cookie : cookies) {
        if (!DomainMatches(cookie.m_domain, host)) continue;
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, FormatCookieLine(cookie).c_str());
    }
}

void CBrowserControl::SaveCookies(CPage*, TransferState&) {
    // libcurl's shared cookie engine took every Set-Cookie line of the
    // response as it arrived; nothing is left to hand over.
}

void CBrowserControl::PushCookies(std::vector<PushedCookie> cookies) {
    {
        std::lock_guard<std::mutex> guard(m_sideLock);
        m_pushedCookies = std::move(cookies);
    }
    // Raised after the list is stored: a transfer that finds the flag set in SetupCurl also finds
    // the new cookies.
    m_cookiesToPush = true;
}

std::string CBrowserControl::GetAuthenticationRoot(const char* url) {
    CUrlParser parsed(url ? url : "");
    if (!parsed.IsUsable()) return {};
    std::string root = UtfAsString(parsed.m_scheme) + "://" + UtfAsString(parsed.GetHostText());
    if (!parsed.m_port.empty()) root += ":" + UtfAsString(parsed.m_port);
    return root + "/";
}

std::string CBrowserControl::GetRealm(const std::string& root) {
    CThreadLock lock(g_theWeb.GetMutex());
    // An unknown root reads as an empty realm and gets an entry by being asked for, so even this
    // getter changes the map and needs the mutex.
    return m_realms[root];
}

void CBrowserControl::SetRealm(const std::string& root, const std::string& realm) {
    CThreadLock lock(g_theWeb.GetMutex());
    m_realms[root] = realm;
}

std::string CBrowserControl::GetRealmFromHeaders(const CPageHeaders& headers) {
    const CPooledString& value = headers.GetHeader(MakeUtf("www-authenticate"));
    if (value.IsEmpty()) return {};
    return UtfAsString(RealmFromAuthenticateValue(value.c_str()));
}

std::string CBrowserControl::GetCredentials(CPage* page) {
    if (!page || !page->GetOwnLink()) return {};
    const char* url = page->GetOwnLink()->GetUrlText();
    CUrlParser parsed(url);
    if (!parsed.IsUsable()) return {};

    // Held through the store's look-up. GetRealm takes the same mutex again, so it has to be one
    // that a thread can lock twice.
    CThreadLock lock(g_theWeb.GetMutex());
    const std::string root = GetAuthenticationRoot(url);
    const std::string realm = GetRealm(root);
    const std::string key = root + realm;
    auto& states = CredentialStates();
    auto known = states.find(key);
    // A failed look-up is not repeated for the same key, while a successful one asks the store
    // again. The key is marked false first, so each early return below, a missing user or password
    // included, counts as a failure.
    if (known != states.end() && !known->second) return {};
    states[key] = false;

    CredentialQuery query;
    query.m_scheme = UtfAsString(parsed.m_scheme);
    query.m_host = UtfAsString(parsed.GetHostText());
    if (!parsed.m_port.empty()) {
        query.m_port = std::atoi(UtfAsString(parsed.m_port).c_str());
    } else if (query.m_scheme == "http") {
        query.m_port = 80;
    } else if (query.m_scheme == "https") {
        query.m_port = 443;
    }
    query.m_realm = realm;

    std::shared_ptr<ICredentialStore> store = GetCredentialStore();
    if (!store) return {};
    const std::optional<Credential> found = store->Lookup(query);
    if (!found || found->m_user.empty() || found->m_password.empty()) return {};
    states[key] = true;
    return found->m_user + ":" + found->m_password;
}

void CBrowserControl::SetLogin(const wchar_t* userName, const wchar_t* password, const char* pageUrl) {
    std::lock_guard<std::mutex> guard(m_sideLock);
    // clear() alone would leave the old password's bytes in the buffer.
    OPENSSL_cleanse(m_login.data(), m_login.size());
    m_login.clear();
    m_loginRoot.clear();
    if (!userName || !*userName || !pageUrl) return;
    m_loginRoot = GetAuthenticationRoot(pageUrl);
    m_login = WCharsToUtf8(userName) + ":" + WCharsToUtf8(password ? password : L"");
}

std::string CBrowserControl::GetReplayLogin(const char* url) {
    const std::string root = GetAuthenticationRoot(url);
    std::lock_guard<std::mutex> guard(m_sideLock);
    if (m_login.empty() || root.empty() || root != m_loginRoot) return {};
    return m_login;
}

std::string CBrowserControl::GetRetryCredentials(CPage* page, const char* url) {
    std::string credentials = GetCredentials(page);
    return credentials.empty() ? GetReplayLogin(url) : credentials;
}

void ClearCredentialStates() {
    CThreadLock lock(g_theWeb.GetMutex());
    CredentialStates().clear();
}
