// Map templates: the bytes are the template file; it is checked and written
// as header and footer, with and without a current site.
#include <sstream>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "FuzzSupport.h"
#include "Reports/TemplateFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-map-template");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "template.htm");
    fuzzsupport::RunGuarded([&] {
        CCrawlBuilder crawl(g_theWeb);
        if (size % 2 == 1) {
            CSite* site = crawl.AddSite("http://site.test/");
            crawl.AddStartPage(site)->SetShortTitleText("A & <b>");
        }
        CTemplateFile file;
        file.Open(path);
        file.CheckValid();
        std::ostringstream out;
        file.OutputHeader(out, size % 3 == 0);
        file.OutputFooter(out);
    });
    return 0;
}
