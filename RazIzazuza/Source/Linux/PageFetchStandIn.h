// STAND-IN for the page members the browser control needs and the page record
// does not carry yet: the local copy's path, the content hash, the referrer,
// the URL without its fragment, the redirect record and a site's last request
// time. Values live beside the page (keyed by the page, checked against its
// own link) under the web mutex. When the page record gains these members,
// the calls here become calls of CPage and CSite and this file goes.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

class CPage;
class CSite;

class CPageFetchStandIn {
public:
    // The own link's URL cut before its first "#"; empty without a link.
    static NarrowString GetUrlWithoutFragment(const CPage* page);
    // The URL of the page that holds the own link; empty when none.
    static NarrowString GetReferrerUrl(const CPage* page);

    static WideString GetLocalPath(const CPage* page);
    static void SetLocalPath(const CPage* page, const WideString& path);

    static void SetContentHash(const CPage* page, std::uint64_t hash);
    static bool HasContentHash(const CPage* page);
    static std::uint64_t GetContentHash(const CPage* page);
    // Additive djb2 over the local copy's signed bytes, 5381 when it cannot
    // be read.
    static void HashLocalFile(CPage* page, const WideString& localPath);

    // STAND-IN for CPage::SetRedirectURL: only records the URL it is given
    // (the crawl loop brings the real one). Returns null.
    static CPage* SetRedirectURL(CPage* page, const char* url, bool canonical);
    // The last URL recorded for the page; empty when none.
    static NarrowString GetRecordedRedirectURL(const CPage* page);

    static std::int64_t GetSiteLastRequestTime(const CSite* site);
    static void SetSiteLastRequestTime(const CSite* site, std::int64_t milliseconds);

    // Drops everything kept for the page.
    static void Forget(const CPage* page);
};
