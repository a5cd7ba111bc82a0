/*
 * Times the parsing of one content type record and the sniffing of a page's first block. The two
 * sniffing benchmarks share SniffHtml and differ only in the supplied type, text/html or an empty
 * string. The block is built once before the timed loop, so only the sniffing is measured.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "Fetch/MimeSniff.h"
#include "Fetch/MimeType.h"

namespace {

// The first block of a typical page, cut to 1445 bytes as a transfer delivers it.
std::string HtmlFirstBlock() {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Products and services</title>\n"
        "<link rel=\"stylesheet\" href=\"/css/site.css\">\n"
        "<link rel=\"canonical\" href=\"https://www.example.test/products/\">\n"
        "<script src=\"/js/site.js\" defer></script>\n</head>\n<body>\n"
        "<header><nav><ul>\n";
    for (int i = 0; html.size() < 1445; ++i)
        html += "<li><a href=\"/products/item-" + std::to_string(i) + ".html\">Item " + std::to_string(i) +
                "</a></li>\n";
    // The loop above ends at 1445 bytes or more, so this only cuts, possibly inside a tag, and
    // never pads with zero bytes.
    html.resize(1445);
    return html;
}

void BM_ParseMimeTypeRecord(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ParseMimeTypeRecord("text/html; charset=UTF-8"));
}
BENCHMARK(BM_ParseMimeTypeRecord);

void SniffHtml(benchmark::State& state, const char* supplied) {
    const std::string html = HtmlFirstBlock();
    const auto* data = reinterpret_cast<const unsigned char*>(html.data());
    for (auto _ : state) {
        // A new resource per pass, so nothing stored in it by one sniff reaches the next.
        MimeSniffResource resource;
        benchmark::DoNotOptimize(SniffMimeType(resource, supplied, true, data, html.size(), false));
    }
}

void BM_SniffMimeTypeHtmlSupplied(benchmark::State& state) { SniffHtml(state, "text/html"); }
BENCHMARK(BM_SniffMimeTypeHtmlSupplied);

void BM_SniffMimeTypeHtmlNoneSupplied(benchmark::State& state) { SniffHtml(state, ""); }
BENCHMARK(BM_SniffMimeTypeHtmlNoneSupplied);

}  // namespace
