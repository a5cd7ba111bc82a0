// Laying out rendered markup for the DOM snapshot file (the re-indenter on
// 1 MB, HTML Tidy on a 30 KB page) and the script-heavy test on a 30 KB page.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Fetch/HtmlSnapshot.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "TestFolders.h"

namespace {

// Rendered-looking markup of about the given size: nested blocks, inline
// runs, attributes, a script and a style.
std::string MakeRenderedHtml(std::size_t size) {
    std::string html =
        "<!DOCTYPE html>\r\n<html><head><title>Bench</title><style>p { color: red; } div { margin: 0; }</style>"
        "<script>var a = 1; function f(x) { if (x) { return a; } }</script></head><body>";
    // The size is tested before a row is added, so the result overshoots by up to one row plus the
    // closing tags. A size smaller than the head yields a body with no rows.
    for (int i = 0; html.size() < size; ++i) {
        const std::string n = std::to_string(i);
        // The row number keeps ids, links and image names distinct. The run of three spaces, the
        // newline between blocks and the empty alt give the layout code whitespace and attribute
        // cases to deal with.
        html += "<div class=\"row r" + n + "\"><p id=\"p" + n + "\">Item   " + n +
                " has <b>bold</b> and <a href=\"/x/" + n + "\">a link</a>.</p>\n  <ul><li>one</li><li>two</li></ul>"
                "<img src=\"i" + n + ".png\" alt=\"\"><!-- row " + n + " --></div>";
    }
    return html + "</body></html>";
}

void BM_ReindentSnapshot(benchmark::State& state) {
    const std::string html = MakeRenderedHtml(1024 * 1024);
    // The buffer outlives the iterations and is cleared in each one, so output never piles up and
    // its storage can be reused.
    std::string out;
    for (auto _ : state) {
        out.clear();
        ReindentSnapshot(html, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The real length is used here, because the markup is a little longer than the 1 MiB asked
    // for.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_TidySnapshot(benchmark::State& state) {
    const std::string html = MakeRenderedHtml(30 * 1024);
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(TidySnapshotText(html, out));
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IsScriptHeavyPage(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-snapshot-bench");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadDom needs it.
    std::ofstream(folder.File("page.html"), std::ios::binary) << MakeRenderedHtml(30 * 1024);
    CCrawlBuilder builder(g_theWeb);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    {
        // The web's mutex is held while the page's fields are set, and the block releases it
        // before the validator loads the page.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(folder.File("page.html")));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
    }
    CValidator validator;
    // Loaded once, ahead of the timed loop: the figure covers the script-heavy test and not the
    // parsing.
    validator.LoadDom(page, kLoadDomSource);
    for (auto _ : state) benchmark::DoNotOptimize(IsScriptHeavyPage(&validator));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ReindentSnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidySnapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsScriptHeavyPage)->Unit(benchmark::kMicrosecond);
