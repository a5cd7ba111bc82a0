// The least concrete browser control: showing a page fetches it. Plus the
// pieces fetch tests share: a page made for a URL, a renderer double, and the
// process set-up every transfer test needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Linux/BrowserControl.h"
#include "Linux/FetchSeams.h"

class CMinimalBrowserControl : public CBrowserControl {
public:
    CPageHeaders BrowsePage(CPage* page, int flags) override { return DownloadPage(page); }
};

// Answers true for every "text/" type (and XHTML and SVG), renders nothing.
class CTextRendererDouble : public IPageRenderer {
public:
    bool CanShowMimeType(const char* mimeType) override;
    EngineImageHandle SaveThumbnail(const char*, const wchar_t*) override { return nullptr; }
    bool GetDomSnapshot(const char*, CValidator*) override { return false; }
    void SetViewSize(int, int) override {}
    void SetImageSize(int, int) override {}
    void ApplyPrefs() override {}
};

// A page for a URL, optionally on a site and linked from another page.
class CTestPage {
public:
    explicit CTestPage(const std::string& url, CSite* site = nullptr, CPage* from = nullptr, int kind = kLinkHyperlink);
    ~CTestPage();
    CPage* Get() const { return m_page.get(); }
    CPage* operator->() const { return m_page.get(); }

private:
    std::unique_ptr<CLink> m_link;
    std::unique_ptr<CPage> m_page;
};

// A site whose start link is the URL.
std::unique_ptr<CSite> MakeTestSite(const std::string& startUrl);

namespace fetchtest {
// Once per process: no proxy for loopback, libcurl's global set-up, the
// preferences (and so the temporary folder) built.
void PrepareProcess();
// The engine's temporary folder (with its trailing "/"), as UTF-8.
std::string TempFolder();
// The whole file, or empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
std::string ReadFileBytes(const std::wstring& path);
// The page's content hash as the number it was stored from; 0 when none.
std::uint64_t ContentHashOf(const CPage* page);
}  // namespace fetchtest
