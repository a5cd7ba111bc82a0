// Bytes read as the command-line program's configuration file: every site the
// program would check, with all of its settings, read as a run reads them.
// Nothing is acted on: no folder, log, crawl or fetch. A file that is not XML
// is the loader's documented error.
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigCheck.h"
#include "CrawlerApp.h"
#include "Foundation/Error.h"
#include "FuzzSupport.h"
#include "Linux/FetchSeams.h"
#include "Linux/XmlDoc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-config");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "config.xml");
    fuzzsupport::RunGuarded([&path] {
        CXmlDoc doc;
        doc.LoadDoc(path, 0);
        (void)CheckConfiguration(doc);
        for (const wchar_t* xpath : CCrawlerApp::kSiteXPaths) {
            CXmlNodeList sites(doc, xpath);
            for (long i = 0; i < sites.GetCount(); ++i) {
                const CXmlNode site = sites.GetItem(i);
                if (site.IsNull()) continue;
                const SiteSettings settings = CCrawlerApp::ReadSiteSettings(site);
                std::vector<NarrowString> additional;
                const NarrowString start = CCrawlerApp::GetProcessUrls(site, additional);
                // The start address is the first non-empty one: never empty
                // while an address follows it.
                if (start.empty() && !additional.empty()) std::abort();
                (void)CCrawlerApp::IsBlockedSite(start);
                (void)IsSystemFolder(site.GetText(L"TempDirectory", L""));
                (void)CCrawlerApp::ReadCredentials(site);
                g_theApp.ReadExpectedResults(site);
                (void)CheckSiteSettings(site);
                (void)settings;
            }
        }
    });
    return 0;
}
