// The engine's gateway to the network and to page rendering. Each program
// derives one control from this class and hands it out through
// HostGetBrowserControl.
//
// Still to come, in this order after DownloadHeaders's neighbours: Init, Term,
// ApplyPrefs, BrowsePage, BrowseUrl, DownloadPage, DownloadForm, the thumbnail,
// display and DOM-snapshot operations, cookies and the string maps, with the
// transfer engine, the crawl state and the request times behind them.
#pragma once

#include "Crawl/PageHeaders.h"

class CBrowserControl {
public:
    CBrowserControl() = default;
    virtual ~CBrowserControl() = default;
    CBrowserControl(const CBrowserControl&) = delete;
    CBrowserControl& operator=(const CBrowserControl&) = delete;

    // The response headers of a URL (UTF-8) without its body. Failures come
    // back as status codes in the record, never as exceptions.
    virtual CPageHeaders DownloadHeaders(const char* url) = 0;

    // Called by the preferences constructor before stored values are read.
    // Nothing needs it yet beyond a count of the calls.
    static void OnPrefsInit();
    // How often OnPrefsInit ran in this process.
    static int GetPrefsInitCount();
};
