// URL parsing runs once for every link found on a page.
#include <benchmark/benchmark.h>

#include "Fetch/UrlParser.h"

namespace {

const char* const kPageBase = "https://www.example.test/products/catalogue/index.html";

// A null base marks an input that is absolute by itself.
struct CrawlLink {
    const char* name;
    const char* input;
    const char* base;
};

// The benchmark argument is an index into this table. In NonAsciiPath the final e is written \x65,
// since a plain e after \xA9 would be read as another hex digit.
const CrawlLink kLinks[] = {
    {"RelativePath", "../images/photo-01.jpg", kPageBase},
    {"AbsoluteWithQuery", "https://shop.example.test/search?q=blue+shoes&page=2&sort=price", nullptr},
    {"NonAsciiPath", "https://www.example.test/caf\xC3\xA9/cr\xC3\xA8me-br\xC3\xBBl\xC3\xA9\x65.html", nullptr},
    {"IPv4Host", "http://192.168.10.20:8080/status", nullptr},
    {"Fragment", "#section-3", kPageBase},
};

void BM_UrlParse(benchmark::State& state) {
    const CrawlLink& link = kLinks[state.range(0)];
    state.SetLabel(link.name);
    for (auto _ : state) {
        CUrlParser url(link.input, link.base, CUrlParser::UrlModePlain);
        benchmark::DoNotOptimize(url.m_href.data());
    }
}

}  // namespace

// The bounds are inclusive and must follow the table: a sixth entry needs 5 here.
BENCHMARK(BM_UrlParse)->DenseRange(0, 4);
