// The page check of a 30 KB XML page, DOM building by direct calls, and the
// name-filter test that decides whether a rule's XPath runs at all.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Rule.h"
#include "TestFolders.h"

namespace {

// About 800 elements in 30 KB.
std::string MakeXmlPage() {
    std::string page = "<?xml version=\"1.0\"?>\n<catalogue xmlns:x=\"urn:x\">\n";
    // The size is tested before an item is added, so the page ends slightly above 30 KB, by the
    // rest of the last item and the closing tag. The counter goes into the id, which keeps ids
    // unique.
    for (int i = 0; page.size() < 30 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += " <item id=\"i" + n + "\" x:type=\"part\"><name>Part " + n + "</name><price cur=\"EUR\">" + n +
                ".50</price><note>Ships in " + n + " days</note></item>\n";
    }
    return page + "</catalogue>\n";
}

void BM_CheckXmlPage(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-check-bench");
    const std::string bytes = MakeXmlPage();
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the page is checked.
    std::ofstream(folder.File("page.xml"), std::ios::binary) << bytes;

    CCrawlBuilder builder(g_theWeb);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    g_theWeb.SetDepthLimit(100);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    {
        // The lock covers only the changes to the page; the scope closes before the timed loop, so
        // no check runs with this guard held.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(folder.File("page.xml")));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("application/xml");
    }
    for (auto _ : state) {
        // A new validator for each round keeps one round's document out of the next. Its
        // construction and destruction are therefore part of the measured time.
        CValidator validator;
        validator.Check(page);
        benchmark::DoNotOptimize(validator.GetDocument().GetDoc());
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DomBuild(benchmark::State& state) {
    constexpr int kElements = 100000;
    for (auto _ : state) {
        CValidator validator;
        validator.GetDocument().Create();
        // libxml2 lays out the leading fields of a document like those of a node, so the document
        // can stand as the current node and the root element goes below it. Create must come
        // first, as it supplies the pointer.
        validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
        validator.NewElement(L"doc", 1, 1, 3585, 0);
        for (int i = 0; i < kElements; ++i) {
            validator.NewElement(L"item", i + 2, 3, 513, 0);
            validator.SetAttributeStr(L"type", "part");
            validator.AppendText(L"Some text of an item");
            // Closing each item before the next one opens keeps the items siblings under doc
            // instead of nesting them 100,000 deep.
            validator.EndElement(i + 2, 40, 0);
        }
        validator.EndElement(0, 0, 0);
    }
    state.counters["elements/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kElements, benchmark::Counter::kIsRate);
}

void BM_MayMatchFilter(benchmark::State& state) {
    CValidator validator;
    validator.GetDocument().Create();
    validator.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(validator.GetDocument().GetDoc())));
    validator.NewElement(L"doc", 1, 1, 3585, 0);
    for (const wchar_t* name : {L"html", L"body", L"div", L"p", L"a", L"img", L"table", L"span"}) {
        validator.NewElement(name, 2, 1, 769, 0);
        validator.SetAttributeStr(L"rel", "nofollow");
        validator.EndElement(0, 0, 0);
    }
    std::vector<RuleFilterCodes> rules(1000);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Rule 0 becomes "video n0 a" and rule 1 "video n1 @rel=x1". An a element exists in the
        // document built above, but its rel attributes all hold "nofollow", so the lists mix names
        // that occur there with values that don't.
        const std::wstring list = L"video n" + std::to_wstring(i) + (i % 3 == 0 ? L" a" : L" @rel=x" + std::to_wstring(i));
        ComputeFilterCodes(list.c_str(), rules[i]);
    }
    for (auto _ : state) {
        int matches = 0;
        for (const RuleFilterCodes& codes : rules) matches += validator.MayMatchFilter(codes) ? 1 : 0;
        benchmark::DoNotOptimize(matches);
    }
    // The factor repeats the size of the rules vector and has to change with it.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}

}  // namespace

BENCHMARK(BM_CheckXmlPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MayMatchFilter)->Unit(benchmark::kMicrosecond);
