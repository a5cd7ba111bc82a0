// The command-line program's browser control: the engine's own, with nothing
// on display. A page it is asked to show is downloaded; thumbnails are made
// of text and image resources only.
#pragma once

#include "Linux/BrowserControl.h"

class CCrawlerBrowser : public CBrowserControl {
public:
    CPageHeaders BrowsePage(CPage* page, int flags) override;
    EngineImageHandle SaveThumbnail(CPage* page, const CPageHeaders& headers, int flags,
                                    const wchar_t* path) override;
};

// The one instance, handed out by HostGetBrowserControl.
CCrawlerBrowser& TheCrawlerBrowser();
