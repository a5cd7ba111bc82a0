// The command-line program's browser control: the engine's own, with nothing
// on display. A page it is asked to show is downloaded; thumbnails are made
// of text and image resources only, by the offscreen renderer when a display
// can be opened.
#pragma once

#include "Linux/BrowserControl.h"

class CCrawlerBrowser : public CBrowserControl {
public:
    void Term() override;
    CPageHeaders BrowsePage(CPage* page, int flags) override;
    EngineImageHandle SaveThumbnail(CPage* page, const CPageHeaders& headers, int flags,
                                    const wchar_t* path) override;

    // Main thread. The first call makes the offscreen renderer (or, without a
    // display, the null one, saying so in the log); every call applies the
    // preferences to it.
    void InstallRenderer();

private:
    bool m_rendererInstalled = false;
};

// The one instance, handed out by HostGetBrowserControl.
CCrawlerBrowser& TheCrawlerBrowser();
