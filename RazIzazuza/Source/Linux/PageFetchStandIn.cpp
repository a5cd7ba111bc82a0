// STAND-IN: see PageFetchStandIn.h.
#include "Linux/PageFetchStandIn.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/FileHandle.h"

namespace {

struct PageEntry {
    const CLink* m_ownLink = nullptr;
    WideString m_localPath;
    bool m_hasHash = false;
    std::uint64_t m_hash = 0;
    NarrowString m_redirect;
};

std::map<const CPage*, PageEntry>& Entries() {
    static std::map<const CPage*, PageEntry> s_entries;
    return s_entries;
}

// The entry of a live page; one left by an earlier page at the same address
// (another own link) starts afresh. Call under the web mutex.
PageEntry& EntryFor(const CPage* page) {
    PageEntry& entry = Entries()[page];
    if (entry.m_ownLink != page->GetOwnLink()) {
        entry = PageEntry();
        entry.m_ownLink = page->GetOwnLink();
    }
    return entry;
}

std::mutex g_siteLock;
std::map<const CSite*, std::int64_t> g_siteTimes;

}  // namespace

NarrowString CPageFetchStandIn::GetUrlWithoutFragment(const CPage* page) {
    if (!page || !page->GetOwnLink()) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    NarrowString url = page->GetOwnLink()->GetUrlText();
    const auto hash = url.find('#');
    if (hash != NarrowString::npos) url.resize(hash);
    return url;
}

NarrowString CPageFetchStandIn::GetReferrerUrl(const CPage* page) {
    if (!page || !page->GetOwnLink()) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    const CPage* from = page->GetOwnLink()->GetFromPage();
    if (!from || !from->GetOwnLink()) return {};
    return from->GetOwnLink()->GetUrlText();
}

WideString CPageFetchStandIn::GetLocalPath(const CPage* page) {
    if (!page) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    return EntryFor(page).m_localPath;
}

void CPageFetchStandIn::SetLocalPath(const CPage* page, const WideString& path) {
    if (!page) return;
    CThreadLock lock(g_theWeb.GetMutex());
    EntryFor(page).m_localPath = path;
}

void CPageFetchStandIn::SetContentHash(const CPage* page, std::uint64_t hash) {
    if (!page) return;
    CThreadLock lock(g_theWeb.GetMutex());
    PageEntry& entry = EntryFor(page);
    entry.m_hasHash = true;
    entry.m_hash = hash;
}

bool CPageFetchStandIn::HasContentHash(const CPage* page) {
    if (!page) return false;
    CThreadLock lock(g_theWeb.GetMutex());
    return EntryFor(page).m_hasHash;
}

std::uint64_t CPageFetchStandIn::GetContentHash(const CPage* page) {
    if (!page) return 0;
    CThreadLock lock(g_theWeb.GetMutex());
    return EntryFor(page).m_hash;
}

void CPageFetchStandIn::HashLocalFile(CPage* page, const WideString& localPath) {
    std::uint64_t hash = 5381;
    CFileHandle file;
    if (file.fopen(localPath, L"rb") == 0) {
        signed char block[1024];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file.Get())) > 0) {
            for (std::size_t i = 0; i < got; ++i) hash = hash * 33 + static_cast<std::uint64_t>(static_cast<std::int64_t>(block[i]));
        }
    }
    SetContentHash(page, hash);
}

CPage* CPageFetchStandIn::SetRedirectURL(CPage* page, const char* url, bool) {
    if (!page) return nullptr;
    CThreadLock lock(g_theWeb.GetMutex());
    EntryFor(page).m_redirect = url ? url : "";
    return nullptr;
}

NarrowString CPageFetchStandIn::GetRecordedRedirectURL(const CPage* page) {
    if (!page) return {};
    CThreadLock lock(g_theWeb.GetMutex());
    return EntryFor(page).m_redirect;
}

std::int64_t CPageFetchStandIn::GetSiteLastRequestTime(const CSite* site) {
    std::lock_guard<std::mutex> guard(g_siteLock);
    auto found = g_siteTimes.find(site);
    return found == g_siteTimes.end() ? 0 : found->second;
}

void CPageFetchStandIn::SetSiteLastRequestTime(const CSite* site, std::int64_t milliseconds) {
    if (!site) return;
    std::lock_guard<std::mutex> guard(g_siteLock);
    g_siteTimes[site] = milliseconds;
}

void CPageFetchStandIn::Forget(const CPage* page) {
    CThreadLock lock(g_theWeb.GetMutex());
    Entries().erase(page);
}
