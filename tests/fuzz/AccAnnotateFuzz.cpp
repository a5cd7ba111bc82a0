// The bytes as an HTML page's local copy through the HTML5 page check, which
// ends with the accessibility annotation (roles, names, ID references, text
// classes), then the search for the page's parent in nested navigation lists.
#include <memory>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FuzzSupport.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

namespace {

crawltest::CCrawlTestEnv& Env() {
    static crawltest::CCrawlTestEnv s_env;
    return s_env;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-acc-annotate");
    Env().Start(nullptr, {}, 0, crawltest::PrefValues::Keep);
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CPrefs::Global().m_parseHtml5.m_value = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "page.html");
    CCrawlBuilder builder(g_theWeb);
    CSite* site = builder.AddSite("http://site.test/");
    CPage* start = builder.AddStartPage(site);
    CPage* page = builder.AddPage(start, "http://site.test/y/page.html");
    builder.AddPage(start, "http://site.test/x/a.html");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(path);
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
    }
    fuzzsupport::RunGuarded([&] {
        auto check = std::make_unique<CValidator>();
        check->LoadDom(page, kLoadDomSource);
        if (!check->GetDocument().IsLoaded()) return;
        check->MarkMenuParentLinks();
    });
    builder.Clear();
    return 0;
}
