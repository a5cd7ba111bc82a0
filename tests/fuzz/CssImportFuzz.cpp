// Bytes split at NUL bytes into a media text and up to four style sheets
// "1.css" to "4.css", served from memory; a page links the first two, the
// sheets may @import each other. No crash, at most 64 sheet parses per
// engine, and a cache never above its budget by more than one entry.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrawlBuilder.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"
#include "FuzzSupport.h"
#include "Linux/BrowserControl.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

namespace {

constexpr const char* kSite = "http://fuzz.test/";

// Answers every page from the table, written to a scratch file of its own.
class CMemoryBrowserControl : public CBrowserControl {
public:
    CPageHeaders BrowsePage(CPage* page, int) override { return DownloadPage(page); }
    CPageHeaders DownloadPage(CPage* page) override {
        CPageHeaders headers;
        const std::string url = page->GetOwnLink() ? page->GetOwnLink()->GetUrlText() : "";
        const auto found = m_files.find(url);
        if (found == m_files.end()) {
            headers.SetStatus(404, "Not Found");
            headers.SetMimeType("text/html");
            return headers;
        }
        const std::string path = fuzzsupport::ScratchFolder() + "import-" + std::to_string(++m_written) + ".css";
        std::ofstream(path, std::ios::binary) << found->second;
        page->SetLocalFileName(Utf8ToWide(path));
        headers.SetStatus(200, "OK");
        headers.SetMimeType("text/css");
        return headers;
    }

    std::map<std::string, std::string> m_files;
    int m_written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-import");
    CPrefs::Global().m_pageDelay.m_value = 0;
    CPrefs::Global().m_useREP.m_value = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 5)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    CMemoryBrowserControl control;
    for (std::size_t i = 1; i < parts.size(); ++i)
        control.m_files[std::string(kSite) + std::to_string(i) + ".css"] = parts[i];
    testhost::SetBrowserControl(&control);
    testhost::SetCrawlerState(2);
    // Each input is a crawl of its own: no record outlives its pages.
    CCssEngine::ClearStyleSheetCache();
    fuzzsupport::RunGuarded([&] {
        CCrawlBuilder builder(g_theWeb);
        CPage* start = builder.AddStartPage(builder.AddSite(kSite));
        for (int pageNumber = 0; pageNumber < 2; ++pageNumber) {
            CCssEngine engine;
            engine.SetEnabled(true);
            for (const char* href : {"1.css", "2.css"})
                CCssEngine::ImportStyleSheetForMedia(&engine, start, href, parts[0].c_str(), kCharsetUtf8, 0);
            if (engine.GetImportParseCount() > 64 || engine.GetDepth() != 0)
                std::abort();
        }
        CThreadLock guard(g_cssStyleSheetCacheLock);
        std::uint64_t largest = 0;
        for (const auto& entry : g_cssStyleSheetCache.Entries())
            largest = std::max(largest, entry.second.m_memorySize);
        if (g_cssStyleSheetCache.GetTotalSize() > CCssStyleSheetCache::kBudget + largest)
            std::abort();
    });
    CCssEngine::ClearStyleSheetCache();
    testhost::SetBrowserControl(nullptr);
    return 0;
}
