// The bytes as a page's local copy through the link extractor (scanner,
// grammar and compiler), on a fresh web each time.
#include <memory>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FuzzSupport.h"
#include "Prefs/Prefs.h"

namespace {

// Built on the first call and kept for the whole process, so every input runs in the one
// environment that LLVMFuzzerInitialize started.
crawltest::CCrawlTestEnv& Env() {
    static crawltest::CCrawlTestEnv s_env;
    return s_env;
}

}  // namespace

// These scope, mode and preference values are set once and not again per input, so code that
// changes them would affect the inputs that follow.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-html-links");
    Env().Start(nullptr, {}, 0, crawltest::PrefValues::Keep);
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    g_theWeb.SetTraverseMode(kTraverseNone);
    CPrefs::Global().m_useREP.m_value = 1;
    CPrefs::Global().m_useParamTags.m_value = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "copy.html");
    // The web is built outside RunGuarded, so a CError raised here escapes and is reported; only
    // one from the parse is freed.
    CCrawlBuilder builder(g_theWeb);
    CSite* site = builder.AddSite("http://site.test/");
    CPage* start = builder.AddStartPage(site);
    CPage* page = builder.AddPage(start, "http://site.test/dir/page.html");
    // A relative link to "known.html" in the copy resolves to this URL, which the web already
    // holds.
    builder.AddPage(start, "http://site.test/dir/known.html");
    fuzzsupport::RunGuarded([&] {
        CValidator check;
        page->ParseFile(path.c_str(), &check);
    });
    return 0;
}
