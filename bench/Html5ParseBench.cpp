// The HTML5 layer over a typical 30 KB page into a handler that only counts,
// and over the deepest page the nesting guard lets through.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Html/Html5Parser.h"
#include "TestFolders.h"

namespace {

// Overrides the tree callbacks with bare counting and keeps none of the data, so the handler adds
// next to nothing to the parser's time.
class CCountingHandler : public ITreeHandler {
public:
    void startElement(const char*, const char*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void attribute(const char*, const char*, const wchar_t*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void startTagEnd(const char*, const char*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void endElement(const char*, const char*, std::uint32_t, std::uint32_t) override { ++m_events; }
    // Adds one for a non-empty run, whatever its length, and nothing for an empty one.
    void text(const wchar_t*, std::size_t count, std::uint32_t, std::uint32_t) override { m_events += count > 0; }
    void comment(const wchar_t*, std::size_t) override { ++m_events; }
    void error(const wchar_t*, const wchar_t*, std::uint32_t, std::uint32_t) override { ++m_events; }
    long m_events = 0;
};

std::string MakeTypicalPage() {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>A typical page</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n<script src=\"/js/site.js\" defer></script>\n</head>\n"
        "<body>\n<header><nav><ul>\n";
    for (int i = 0; i < 12; ++i) {
        page += "<li><a href=\"/section" + std::to_string(i) + "/\" class=\"nav-link\">Section " + std::to_string(i) +
                "</a></li>\n";
    }
    page += "</ul></nav></header>\n<main>\n";
    // The size is tested before an article is added, so the last one crosses 29 KB (29,696 bytes)
    // and the footer follows. The running number keeps ids and URLs distinct.
    for (int i = 0; page.size() < 29 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += "<article id=\"post" + n + "\" class=\"post\">\n<h2>Heading number " + n +
                "</h2>\n<!-- post " + n + " -->\n<p>Some text with <b>bold</b>, <em>emphasis</em> and a "
                "<a href=\"/posts/" + n + ".html?a=1&amp;b=2\" title=\"Post " + n + "\">link</a> &mdash; caf&eacute;."
                "</p>\n<img src=\"/img/" + n + ".png\" alt=\"Picture " + n + "\" width=\"40\" height=\"30\">\n"
                "<table><tr><td>1</td><td>2</td></tr></table>\n</article>\n";
    }
    page += "</main>\n<footer><p>&copy; 2026</p></footer>\n</body>\n</html>\n";
    return page;
}

// Writes the bytes to a temporary file once, then parses that file in each iteration, so opening
// and reading it count towards the time. The folder object stays alive until the loop is over.
void ParseFileBench(benchmark::State& state, const std::string& bytes) {
    testsupport::CTempFolder folder("zen-html5-bench");
    {
        // The stream's own scope closes it, and so flushes the page to disk, before the first
        // ParseFile reads the file.
        std::ofstream out(folder.File("page.html"), std::ios::binary);
        out << bytes;
    }
    const std::wstring path = folder.WideFile("page.html");
    for (auto _ : state) {
        // A new handler and parser for each pass, so no state carries over and the count starts
        // from zero.
        CCountingHandler handler;
        CHtml5Parser(&handler, nullptr).ParseFile(path.c_str(), false);
        benchmark::DoNotOptimize(handler.m_events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Html5ParseFile(benchmark::State& state) {
    ParseFileBench(state, MakeTypicalPage());
}

void BM_Html5ParseFileDeepest(benchmark::State& state) {
    std::string page;
    // The 4,097 div elements are never closed and have no html or body tags around them, so the
    // parser has to supply those itself and end all open elements at the end of the input. The
    // page is only 20,485 bytes long; its cost lies in the depth.
    for (int i = 0; i < 4097; ++i) page += "<div>";
    ParseFileBench(state, page);
}

}  // namespace

BENCHMARK(BM_Html5ParseFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5ParseFileDeepest)->Unit(benchmark::kMillisecond);
