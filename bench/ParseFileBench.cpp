// The link extractor over a generated 2 MB page of ordinary markup: anchors,
// images, entities, comments, scripts and meta elements.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "TestFolders.h"

namespace {

// A lower bound: MakePage stops at the first row that reaches it and then adds the closing tags,
// so the page is slightly longer.
constexpr std::size_t kPageBytes = 2 * 1024 * 1024;

std::string MakePage() {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Generated &amp; long page</title>\n"
        "<meta name=\"description\" content=\"A page for timing the link extractor\">\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n</head>\n<body>\n";
    for (int i = 0; page.size() < kPageBytes; ++i) {
        const std::string n = std::to_string(i);
        // Each row mixes double-quoted, single-quoted and unquoted attributes. The tag inside the
        // script is only part of a JavaScript string, since HTML reads script content as plain
        // text up to the closing tag.
        page += "<div class=\"row\" id=\"row" + n + "\">\n<!-- row " + n + " -->\n<p>Item " + n +
                " &mdash; caf&eacute; &nbsp;text with <b>bold</b> and <i>italic</i> words, numbers 12%,"
                " and a <a href=\"/section/page" + n + ".html?x=1&amp;y=2\" title=\"Page " + n +
                "\">link</a>.</p>\n<img src='/img/pic" + n + ".png' alt=\"picture " + n +
                "\" width=10 height=10>\n<script type=\"text/javascript\">var x" + n +
                " = '<a href=\"no\">';</script>\n<a name=\"anchor" + n + "\"></a>\n</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

void BM_ParseFile(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-parse-bench");
    const std::string bytes = MakePage();
    {
        // The inner block closes the stream, so all bytes are written out before the first pass
        // opens the file.
        std::ofstream out(folder.File("page.html"), std::ios::binary);
        out << bytes;
    }
    const std::wstring path = folder.WideFile("page.html");

    CCrawlBuilder builder(g_theWeb);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));

    // The same page object is parsed in every pass, while the validator is new, so the anchors
    // counted are those of one pass.
    for (auto _ : state) {
        CValidator check;
        page->ParseFile(path.c_str(), &check);
        benchmark::DoNotOptimize(check.GetAnchors().size());
    }
    // Uses the real length of the page and not kPageBytes, which it exceeds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

BENCHMARK(BM_ParseFile)->Unit(benchmark::kMillisecond);
