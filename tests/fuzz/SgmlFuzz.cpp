// The bytes as a page's local copy through the HTML 4/XHTML validator (the
// SGML adapter over the parser), on a fresh web each time. The first byte
// picks XML mode (odd) or SGML mode (even) and the page's character set.
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FuzzSupport.h"
#include "Html/HtmlValidator.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"

namespace {

crawltest::CCrawlTestEnv& Env() {
    static crawltest::CCrawlTestEnv s_env;
    return s_env;
}

const char* const kCharsets[] = {"utf-8", "windows-1252", "shift_jis", "iso-8859-15", "utf-16le", "", "x-foo", "utf-8"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-sgml");
    Env().Start(nullptr, {}, 0, crawltest::PrefValues::Keep);
    g_theWeb.SetTraverseScope(kScopeEntireSite);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CPrefs::Global().m_parseHtml5.m_value = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::wstring path = fuzzsupport::WriteScratch(data + 1, size - 1, "copy.html");
    CCrawlBuilder builder(g_theWeb);
    CSite* site = builder.AddSite("http://site.test/");
    CPage* start = builder.AddStartPage(site);
    CPage* page = builder.AddPage(start, "http://site.test/dir/page.html");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(path);
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
        const char* charset = kCharsets[(mode >> 1) & 7];
        page->Headers().SetCharset(UtfString(reinterpret_cast<const unsigned char*>(charset)), 4);
        page->SetFlags(CPage::kFlagXml, (mode & 1) != 0);
    }
    fuzzsupport::RunGuarded([&] {
        CValidator owner;
        owner.SetPage(page);
        CHtmlValidator validator(&owner);
        validator.ParseMimeType(path, "text/html");
    });
    return 0;
}
