// The bytes as an HTML page through the HTML5 validator's check with the
// cascade: the browser sheet, the page's style elements and style attributes
// over its DOM. Linked sheets are answered "not found" from memory, so an
// input never reaches the network. No crash.
#include <memory>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"
#include "FuzzSupport.h"
#include "Html/Html5Validator.h"
#include "Linux/BrowserControl.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestHost.h"

namespace {

class CNotFoundBrowserControl : public CBrowserControl {
public:
    CPageHeaders BrowsePage(CPage* page, int) override { return DownloadPage(page); }
    CPageHeaders DownloadPage(CPage*) override {
        CPageHeaders headers;
        headers.SetStatus(404, "Not Found");
        headers.SetMimeType("text/html");
        return headers;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-css-cascade");
    // The test host would keep every stand-in call of every input.
    SetStandInJournalSink(nullptr);
    CPrefs::Global().m_parseHtml5.m_value = 1;
    CPrefs::Global().m_pageDelay.m_value = 0;
    CPrefs::Global().m_useREP.m_value = 0;
    CCssEngine::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "page.html");
    CNotFoundBrowserControl control;
    testhost::SetBrowserControl(&control);
    testhost::SetCrawlerState(2);
    // Each input is a crawl of its own: no sheet outlives its page.
    CCssEngine::ClearStyleSheetCache();
    fuzzsupport::RunGuarded([&] {
        CCrawlBuilder builder(g_theWeb);
        CPage* page = builder.AddStartPage(builder.AddSite("http://fuzz.test/"));
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetLocalFileName(path);
            page->Headers().SetStatus(200, "OK");
            page->Headers().SetMimeType("text/html");
        }
        CValidator owner;
        owner.SetPage(page);
        owner.GetCssEngine()->SetEnabled(true);
        fuzzsupport::OpenPageDom(owner);
        CHtml5Validator validator(&owner);
        validator.ParseMimeType(path, "text/html");
    });
    CCssEngine::ClearStyleSheetCache();
    testhost::SetBrowserControl(nullptr);
    return 0;
}
