// Writes the archive target's seed documents: small webs saved as results
// documents. Run by hand: fuzz-archive-seeds <folder>.
#include <cstdio>
#include <string>

#include "ArchiveTestSupport.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "FuzzSupport.h"
#include "Foundation/TextConvert.h"

// Builds webs in the shared g_theWeb through a CCrawlBuilder and saves them into the folder named
// by the one argument. The second builder's web is saved twice as it grows, so the order of adding
// and saving decides what each document holds. The exit code is the number of failed saves, and a
// wrong argument count gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-archive-seeds <folder>\n");
        return 2;
    }
    fuzzsupport::Initialize("fuzz-archive-seeds");
    const std::string folder = std::string(argv[1]) + "/";
    int failures = 0;
    const auto save = [&](const char* name) {
        // The comparison adds 1 for a failed save, whatever its error code.
        failures += testsupport::SaveDocument(Utf8ToWide(folder + name), &g_theWeb) != 0;
    };
    {
        CCrawlBuilder builder(g_theWeb);
        save("empty-web.qzrk");
    }
    {
        CCrawlBuilder builder(g_theWeb);
        CSite* site = builder.AddSite("http://site.test/");
        CPage* start = builder.AddStartPage(site);
        CPage* a = builder.AddPage(start, "http://site.test/a.html");
        CPage* b = builder.AddPage(a, "http://site.test/dir/b.html");
        // This link closes a cycle: start, a, b and back to start.
        builder.AddLink(b, start);
        builder.AddIssues(a, 2);
        start->SetStatus(200);
        a->SetStatus(404);
        b->SetStatus(907);
        save("three-pages.qzrk");
        CSite* other = builder.AddSite("https://other.test/");
        CPage* far = builder.AddPageOnSite(other, b, "https://other.test/x?q=1#f");
        far->SetStatus(905);
        save("two-sites.qzrk");
    }
    return failures;
}
