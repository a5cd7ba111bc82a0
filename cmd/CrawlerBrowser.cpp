#include "CrawlerBrowser.h"

#include <cstring>

#include "Crawl/Page.h"
#include "WebKitLoader.h"

void CCrawlerBrowser::Term() {
    // The web view goes on the main thread, before GTK is torn down at exit.
    SetRenderer(nullptr);
    m_rendererInstalled = false;
    CBrowserControl::Term();
}

void CCrawlerBrowser::InstallRenderer() {
    if (m_rendererInstalled) {
        ApplyPrefs();
        return;
    }
    m_rendererInstalled = true;
    SetRenderer(LoadOffscreenRenderer());
    ApplyPrefs();
}

CPageHeaders CCrawlerBrowser::BrowsePage(CPage* page, int) {
    return DownloadPage(page);
}

EngineImageHandle CCrawlerBrowser::SaveThumbnail(CPage* page, const CPageHeaders& headers, int,
                                                 const wchar_t* path) {
    if (!page) return nullptr;
    NarrowString mimeType = headers.GetMimeType().c_str();
    if (!CanDisplayFile(GetLocalFile(page, kLocalFileCopy).c_str(), mimeType)) return nullptr;
    if (!std::strstr(mimeType.c_str(), "text/") && !std::strstr(mimeType.c_str(), "image/")) return nullptr;
    EngineImageHandle image = GetRenderer()->SaveThumbnail(UtfAsString(page->GetUrlWithoutFragment()).c_str(), path);
    // The render loaded the page from the server: the crawl-rate delay counts it.
    SetLastRequestTime(page->GetSite());
    return image;
}

CCrawlerBrowser& TheCrawlerBrowser() {
    static CCrawlerBrowser browser;
    return browser;
}
