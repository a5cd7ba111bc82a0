// The values the engine acts on, derived from the stored preferences, and
// the small mutators that keep the stored lists tidy.
#include <stdexcept>
#include <string>

#include "Fetch/UrlParser.h"
#include "Foundation/DateTime.h"
#include "Foundation/Escape.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Linux/FileFind.h"
#include "Prefs/ExternalHosts.h"
#include "Prefs/Prefs.h"

#ifndef ZEN_UPDATE_SITE_URL
#define ZEN_UPDATE_SITE_URL ""
#endif

namespace {

// One day in 100-nanosecond ticks.
constexpr std::int64_t kTicksPerDay = 864000000000;
// The memory a crawl may spend on links, and what one link costs.
constexpr std::int64_t kLinkMemoryBudget = 499999832;
// The ceiling less the overhead is 499999831, one below the budget, so a pool that passes
// LinkBudget's check leaves at least one byte and the division cannot go negative.
constexpr std::int64_t kLinkMemoryCeiling = 499999999;
constexpr std::int64_t kPoolEntryOverhead = 168;
constexpr std::int64_t kBytesPerLink = 80;

// find reports an empty part at position 0, so without the first test a blank table entry would
// match every host.
bool Contains(const UtfString& text, const UtfString& part) {
    return !part.empty() && text.find(part) != UtfString::npos;
}

bool ContainsAny(const UtfString& text, const std::vector<UtfString>& parts) {
    for (const UtfString& part : parts) {
        if (Contains(text, part)) return true;
    }
    return false;
}

// Removing first keeps a repeated entry from being listed twice; Add then places it as if it were
// new.
void AddOnce(CPrefsUtfStrList& list, const char* text) {
    list.Remove(text);
    list.Add(text);
}

}  // namespace

void SanitizeUserAgent(WideString& text) {
    for (wchar_t& c : text) {
        // The replacement is one for one, so the length stays the same. wchar_t is signed on
        // Linux, and the unsigned cast sends negative values above 127 too.
        if (c == 9 || c == 10 || c == 11 || c == 13 || c == L'"' || c == L'\'' ||
            static_cast<std::uint32_t>(c) > 127) {
            c = L' ';
        }
    }
}

void CPrefs::SetDefaultAcceptTypes() {
    if (m_toolPaths.GetCount() < 2) {
        while (m_toolPaths.GetCount() < 2) m_toolPaths.Add(L"");
        PrefsStoreWriteOsStrList(m_toolPaths);
    }
    if (m_acceptTypes.GetCount() == 0) {
        m_acceptTypes.Add("text/*");
        m_acceptTypes.Add("image/*");
        m_acceptTypes.Add("application/pdf");
    }
    // Unlike the lists above, this is set on every call, so stored values must be read afterwards,
    // as Load does.
    m_spellingLanguage.m_value = L"en-us";
}

std::int64_t CPrefs::LinkBudget(std::int64_t poolBytes) {
    if (poolBytes > kLinkMemoryCeiling - kPoolEntryOverhead) return 0;
    // An empty pool allows 499999832 / 80 = 6249997 links; a pool of 100000000 bytes allows
    // 4999997.
    return (kLinkMemoryBudget - poolBytes) / kBytesPerLink;
}

std::int64_t CPrefs::GetMaxLinkCount() const {
    const std::int64_t limit = m_maxLinkCount.m_value;
    if (limit != kPrefsUnlimitedLinks) return limit;
    // The result follows the pool's current size, so it can change between calls during a crawl.
    return LinkBudget(GetEngineStringPool().GetByteCount());
}

void CPrefs::SetAppMode(std::int64_t mode) {
    m_appMode = mode;
    // The report language ends up as "en" whatever mode is passed.
    if (m_reportLanguage.m_value != L"en") m_reportLanguage.m_value = L"en";
}

void CPrefs::SetWebViewUserAgent(int flag, const wchar_t* text) {
    // Only flag 0 changes the stored text; null text then clears it.
    if (flag != 0) return;
    m_webViewUserAgent = text ? text : L"";
    SanitizeUserAgent(m_webViewUserAgent);
}

WideString CPrefs::GetUserAgent(int kind) const {
    const WideString product = UtfToWide(HostGetAppName()) + L"/" + UtfToWide(HostGetVersionString());
    // A kind of -1 defers to the stored choice, while another kind overrides it. Numbers without a
    // case of their own, such as 2, select the custom string.
    const std::int64_t chosen = kind == -1 ? m_userAgent.m_value : kind;
    switch (chosen) {
        case 0: return m_webViewUserAgent;
        case 1: return product;
        case 3: return m_webViewUserAgent + L" " + product;
        default: return m_userAgentString.m_value;
    }
}

const char* CPrefs::GetUpdateWatchUrl() {
    // The returned pointer refers to this shared buffer, which the next call overwrites, so
    // callers must copy the text if they keep it.
    static NarrowString buffer;
    buffer.clear();
    NarrowString base = ZEN_UPDATE_SITE_URL;
    if (base.empty()) return buffer.c_str();
    if (base.back() != '/') base += '/';
    const NarrowString osVersion = WideToUtf8(GetOsVersionText());
    buffer = base + "Desktop/Zentrope/Linux/UpdateWatch/" + UtfAsString(HostGetVersionString()) +
             "/?osversion=" + UtfAsString(UrlEncode(osVersion.c_str(), 0, nullptr));
    return buffer.c_str();
}

std::int64_t CPrefs::GetMaxExternalPageCount(const UtfString& address) const {
    const std::int64_t limit = m_maxExternalPageCount.m_value;
    CUrlParser url(address);
    const UtfString host = url.GetHost();
    const CExternalHostTable& table = GetExternalHostTable();
    // Blocked hosts win over the limited lists. Both host lists match on substrings, so an entry
    // "a.com" also covers "data.com"; the exact list needs the whole host.
    if (ContainsAny(host, table.m_blockedHosts)) return 0;
    bool limited = ContainsAny(host, table.m_limitedHosts) || ContainsAny(address, table.m_limitedAddressParts);
    for (const UtfString& exact : table.m_limitedExactHosts) {
        if (host == exact) limited = true;
    }
    // The cap only lowers the preference: 10 becomes 2, but 1 stays 1.
    return limited ? std::min<std::int64_t>(limit, 2) : limit;
}

void CPrefs::SetMapStyle(const CMapStyle& style) {
    // The preferences own a clone, and the kind is recorded beside it because Load recreates the
    // style from m_style.
    m_mapStyle.reset(style.Clone());
    m_style.m_value = style.GetMapKind();
}

void CPrefs::AddRecentScan(const NarrowString& address, std::int64_t scope) {
    const RecentScanEntry entry{address, scope};
    // Taking out an equal entry before trimming means a repeat pushes no other entry out: with A,
    // B, C, D stored, adding B gives B, A, C, D, while adding E gives E, A, B, C.
    m_recentScans.Remove(entry);
    while (m_recentScans.GetCount() >= 4) m_recentScans.RemoveLast();
    m_recentScans.InsertFront(entry);
}

void CPrefs::AddBlockedUrl(const char* text) { AddOnce(m_blockedURLs, text); }
void CPrefs::AddSeoKeyword(const char* text) { AddOnce(m_seoKeywords, text); }
void CPrefs::AddErrorKeyword(const char* text) { AddOnce(m_errKeywords, text); }
void CPrefs::AddRequiredKeyword(const char* text) { AddOnce(m_requiredKeywords, text); }
void CPrefs::AddAdditionalDomain(const char* text) { AddOnce(m_additionalDomains, text); }
void CPrefs::AddIgnoredRule(const char* ruleId) { AddOnce(m_ignoredRules, ruleId); }

EngineTimestamp CPrefs::GetNewPageTime() const {
    // Pages newer than this moment count as new; 7 days subtract 6048000000000 ticks.
    return GetCurrentFileTime() - m_newPageDays.m_value * kTicksPerDay;
}

std::int64_t CPrefs::FindXslTemplate(const wchar_t* name, std::int64_t defaultIndex) const {
    const WideString wanted = name ? name : L"";
    for (std::size_t i = 0; i < m_xslTemplates.GetCount(); ++i) {
        if (m_xslTemplates.m_value[i] == wanted) return static_cast<std::int64_t>(i);
    }
    const std::int64_t count = static_cast<std::int64_t>(m_xslTemplates.GetCount());
    // An unusable default becomes 0, which is also the result for an empty list, so check the
    // count before indexing.
    return defaultIndex >= 0 && defaultIndex < count ? defaultIndex : 0;
}

void CPrefs::ScanTemplates(CPrefsOsStrList& list, const WideString& folder, const wchar_t* pattern) {
    if (!IsGlobal()) return;
    list.Clear();
    CFileFind find;
    try {
        // Folder and pattern are joined without a separator, so the folder must end in one.
        bool more = find.FindFile((folder + (pattern ? pattern : L"")).c_str());
        while (more) {
            // FindNextFile moves to the next match before its name can be read, and its result
            // tells whether another follows. The name is therefore added even when more has just
            // turned false.
            more = find.FindNextFile();
            list.Add(find.GetFileName());
        }
    } catch (const std::range_error&) {
        // A folder name the file system cannot hold has no templates.
    }
}
