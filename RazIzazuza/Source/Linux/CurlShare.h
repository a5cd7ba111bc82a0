// Owners of libcurl's handles, and the one share that every transfer of the
// process uses: cookies, DNS answers, TLS session data and open connections.
// The share's cookie engine is the crawler's cookie store; its jar
// "cookies.txt" in the temporary folder is read once and written at crawl end
// and at shut-down.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/EngineTypes.h"

struct CCurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CCurlEasy = std::unique_ptr<CURL, CCurlEasyCleanup>;

struct CCurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CCurlSlist = std::unique_ptr<curl_slist, CCurlSlistFree>;

struct CCurlShareCleanup {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CCurlShareHandle = std::unique_ptr<CURLSH, CCurlShareCleanup>;

// One cookie for CBrowserControl::SetCookieList, as a platform cookie store
// hands it over.
struct PushedCookie {
    std::string m_domain;
    std::string m_path = "/";
    bool m_secure = false;
    std::int64_t m_expires = 0;  // seconds since 1970; 0: no expiry
    std::string m_name;
    std::string m_value;
};

// The cookie-file line of a cookie: domain, subdomain flag, path, secure flag,
// expiry, name and value, separated by tabs.
std::string FormatCookieLine(const PushedCookie& cookie);

// Forgets every credential look-up (found or not); Term calls it.
void ClearCredentialStates();

class CCurlShare {
public:
    // The process's share; made on first use.
    static CCurlShare& Instance();

    // Attaches a new easy handle to the share. Reads the jar into the share
    // the first time (once per process until Reset).
    void Attach(CURL* handle);

    // Writes the share's cookies to the jar (mode 0600). Nothing when no jar
    // was ever read.
    void FlushCookies();
    // Writes the jar, then drops every cookie, DNS entry, session and
    // connection the share holds; the next Attach reads the jar again.
    void Reset();

    // The jar's path: the temporary folder followed by "cookies.txt".
    static std::string JarPath();

    // Every cookie the share holds, as cookie-file lines.
    std::string DumpCookies();

    CURLSH* Get() const { return m_share.get(); }

private:
    CCurlShare();
    void Build();
    void LoadJarLocked();

    static void LockCallback(CURL* handle, curl_lock_data data, curl_lock_access access, void* user);
    static void UnlockCallback(CURL* handle, curl_lock_data data, void* user);

    std::mutex m_dataLocks[CURL_LOCK_DATA_LAST];
    std::mutex m_stateLock;
    CCurlShareHandle m_share;
    bool m_jarLoaded = false;
    std::string m_jarPath;
};
