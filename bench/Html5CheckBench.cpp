// The HTML5 validator's full check of a page file (parser layer, DOM, schema
// steps into the accepting schema, side work): a typical 30 KB page, and a
// page whose elements sit 30 deep, where every element below depth 9 asks
// whether its nine nearest ancestors share its name.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Schema.h"
#include "Html/Html5Validator.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-check-bench", {}, testsupport::Resources::Shipped), true);

std::string TypicalPage() {
    std::string page =
        "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Shop</title>"
        "<meta name=description content=\"A shop page\"><link rel=stylesheet href=/s.css></head>\n<body>\n"
        "<nav role=\"navigation\"><ul>";
    for (int i = 0; i < 10; ++i) page += "<li><a href=\"/c" + std::to_string(i) + "\">Category</a>";
    page += "</ul></nav>\n<main>\n";
    for (int i = 0; page.size() < 30 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += "<section id=s" + n + " class=\"item card\"><h3>Item " + n + "</h3>\n<p lang=en>Price <strong>" + n +
                " EUR</strong>, in stock. <a href=\"/item/" + n + "\">More</a><br>\n<!-- item -->"
                "<form><input type=text name=q autocomplete=off><button type=submit>Buy</button></form>"
                "<img src=\"/i/" + n + ".jpg\" alt=\"\"></p></section>\n";
    }
    return page + "</main>\n</body></html>\n";
}

std::string DeepPage() {
    std::string page = "<!DOCTYPE html><html><head><title>Deep</title></head><body>";
    while (page.size() < 30 * 1024) {
        for (int depth = 0; depth < 27; ++depth) page += depth % 5 == 4 ? "<span>" : "<div>";
        page += "text";
        for (int depth = 26; depth >= 0; --depth) page += depth % 5 == 4 ? "</span>" : "</div>";
        page += "\n";
    }
    return page + "</body></html>";
}

void CheckBench(benchmark::State& state, const std::string& bytes) {
    CHtml5SchemaRecorder::Stop();
    // The test host keeps every stand-in call; a page check makes thousands.
    SetStandInJournalSink(nullptr);
    CPrefs::Global().m_parseHtml5.m_value = 1;
    testsupport::CTempFolder folder("zen-html5-check-bench");
    std::ofstream(folder.File("page.html"), std::ios::binary) << bytes;
    CCrawlBuilder builder(g_theWeb);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
    }
    const WideString path = folder.WideFile("page.html");
    for (auto _ : state) {
        CValidator owner;
        owner.SetPage(page);
        owner.GetDocument().Create();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 3585, 0);
        CHtml5Validator validator(&owner);
        validator.ParseMimeType(path, "text/html");
        benchmark::DoNotOptimize(owner.GetOpenElementCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Html5Check(benchmark::State& state) { CheckBench(state, TypicalPage()); }

void BM_Html5CheckDeep(benchmark::State& state) { CheckBench(state, DeepPage()); }

}  // namespace

BENCHMARK(BM_Html5Check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5CheckDeep)->Unit(benchmark::kMicrosecond);
