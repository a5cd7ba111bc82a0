// STAND-IN for CPage::SetRedirectURL until the crawl loop brings the real one:
// it only records the URL it is given, beside the page (keyed by the page and
// checked against its own link) under the web mutex. The transfers call it
// where they would call CPage::SetRedirectURL; this file then goes.
#pragma once

#include "Foundation/EngineTypes.h"

class CPage;

class CPageFetchStandIn {
public:
    // Records the URL; canonical is ignored. Returns null (no page known).
    static CPage* SetRedirectURL(CPage* page, const char* url, bool canonical);
    // The last URL recorded for the page; empty when none.
    static NarrowString GetRecordedRedirectURL(const CPage* page);
    // Drops the record of a page that goes away.
    static void Forget(const CPage* page);
};
