// Data import: the bytes are the CSV file, imported into a small web whose
// pages the lines may name.
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "FuzzSupport.h"
#include "Reports/CsvImport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-csv-import");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "data.csv");
    fuzzsupport::RunGuarded([&] {
        CCrawlBuilder crawl(g_theWeb);
        CSite* site = crawl.AddSite("http://site.test/index.html");
        CPage* start = crawl.AddStartPage(site);
        crawl.AddPage(start, "http://site.test/a.html");
        crawl.AddPage(start, "http://site.test/b.html");
        ImportCsvData(path, 3);
    });
    return 0;
}
