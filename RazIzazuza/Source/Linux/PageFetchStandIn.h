// The transfers' way to CPage::SetRedirectURL, with a record of the last
// redirect URL each page was given, which the fetch tests read.
#pragma once

#include "Foundation/EngineTypes.h"

class CPage;

class CPageFetchStandIn {
public:
    // Calls CPage::SetRedirectURL and records the URL; answers its result.
    static CPage* SetRedirectURL(CPage* page, const char* url, bool canonical);
    // The last URL recorded for the page; empty when none.
    static NarrowString GetRecordedRedirectURL(const CPage* page);
    // Drops the record of a page that goes away.
    static void Forget(const CPage* page);
};
