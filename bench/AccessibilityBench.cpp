// The accessibility tree of a page: ids, labels and the tree with every
// element's role, name, description, visible label and ownership checks, over
// the HTML5 DOM of the typical 30 KB page, of a square table (arg: its side)
// and of a form of labelled controls (arg: their count). The DOM is built once;
// each iteration builds a fresh tree over it. The whole annotation (tree,
// ID references, the attributes written) of a freshly parsed DOM of the
// typical page and of pages of many references (arg: their count).
#include <benchmark/benchmark.h>
#include <libxml/tree.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "AccPage.h"
#include "Analysis/AccAria.h"
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/StandInJournal.h"
#include "Html/Html5Validator.h"
#include "Html5SchemaRecorder.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("accessibility-bench", {}, testsupport::Resources::Shipped), true);
// Each load frees the whole DOM, and the C library would give the heap's top
// back to the system every time, so that the next annotation's blocks come
// from freshly faulted pages. A crawl does not pay that per page (keeping the
// top made no difference to a 10,000-page crawl), so the bench keeps it too.
[[maybe_unused]] const bool g_heapKept = (mallopt(M_TRIM_THRESHOLD, 64 << 20), mallopt(M_TOP_PAD, 16 << 20), true);

// The page's DOM as the HTML5 validator builds it.
struct BenchDom {
    testsupport::CTempFolder folder{"zen-accessibility-bench"};
    CCrawlBuilder builder{g_theWeb};
    CValidator owner;
    std::unique_ptr<CHtml5Validator> validator;

    explicit BenchDom(const std::string& bytes) {
        CHtml5SchemaRecorder::Stop();
        SetStandInJournalSink(nullptr);
        CPrefs::Global().m_parseHtml5.m_value = 1;
        std::ofstream(folder.File("page.html"), std::ios::binary) << bytes;
        CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetStatus(200, "OK");
            page->Headers().SetMimeType("text/html");
        }
        owner.SetPage(page);
        Load();
    }

    // A fresh DOM of the page: the check annotates each DOM once.
    void Load() {
        owner.GetDocument().Create();
        // As the page check makes it: names and short values in the dictionary.
        if (xmlDocPtr doc = owner.GetDocument().GetDoc(); doc && !doc->dict) doc->dict = xmlDictCreate();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        // Closed again below, as the page check closes it: the elements left
        // open would otherwise add up over the loads.
        owner.NewElement(L"doc", 1, 1, 3585, 0);
        validator = std::make_unique<CHtml5Validator>(&owner);
        // The parse annotates the page itself unless its issues are suppressed.
        owner.SetIssueMode(annotateInParse ? kIssueModeNormal : kIssueModeSuppressed);
        validator->ParseMimeType(folder.WideFile("page.html"), "text/html");
        owner.SetIssueMode(kIssueModeNormal);
        while (owner.GetOpenElementCount() > 0) owner.EndElement(0, 0, 0);
    }

    bool annotateInParse = true;
};

void TreeBench(benchmark::State& state, const std::string& bytes) {
    BenchDom dom(bytes);
    // The annotation evaluates both lists before it makes the tree.
    const CXmlNodeList labels(dom.owner.GetDocument(), acctest::kLabelsXPath);
    const CXmlNodeList elements(dom.owner.GetDocument(), acctest::kElementsXPath);
    for (auto _ : state) {
        CAccAria aria;
        aria.CollectIds(dom.owner.GetDocument());
        aria.CollectLabels(labels);
        aria.BuildTree(elements);
        benchmark::DoNotOptimize(aria.GetNodeMap().size());
    }
    state.counters["elements"] = static_cast<double>(elements.GetCount());
}

std::string Typical() {
    std::ifstream in(std::string(ZEN_FIXTURES_DIR) + "/rules/pages/typical-30k.xhtml", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Wrap(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Bench</title></head><body>" + body + "</body></html>";
}

std::string Table(int side) {
    std::string body = "<table><tr>";
    for (int c = 0; c < side; ++c) body += "<th>H" + std::to_string(c) + "</th>";
    body += "</tr>";
    for (int r = 1; r < side; ++r) {
        body += "<tr><th>R" + std::to_string(r) + "</th>";
        for (int c = 1; c < side; ++c) body += "<td>v</td>";
        body += "</tr>";
    }
    return Wrap(body + "</table>");
}

std::string Form(int controls) {
    std::string body = "<form>";
    for (int i = 0; i < controls; ++i) {
        const std::string n = std::to_string(i);
        body += i % 2 ? "<label for=f" + n + ">Field " + n + "</label><input id=f" + n + " title=t>"
                      : "<label>Item " + n + " <input type=checkbox name=c" + n + "></label>";
    }
    return Wrap(body + "</form>");
}

void BM_AccTree(benchmark::State& state) { TreeBench(state, Typical()); }
BENCHMARK(BM_AccTree)->Unit(benchmark::kMillisecond);

void BM_AccTreeTable(benchmark::State& state) { TreeBench(state, Table(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_AccTreeTable)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_AccTreeForm(benchmark::State& state) { TreeBench(state, Form(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_AccTreeForm)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// Each source names the target after it; every fourth name dangles.
std::string References(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        body += "<div role=\"group\" aria-controls=\"t" + n + (i % 4 == 3 ? "x" : "") + "\" aria-describedby=\"t" +
                n + "\">s</div><p id=\"t" + n + "\">t</p>";
    }
    return Wrap(body);
}

void AnnotateBench(benchmark::State& state, const std::string& bytes) {
    BenchDom dom(bytes);
    dom.annotateInParse = false;
    for (auto _ : state) {
        state.PauseTiming();
        dom.Load();
        state.ResumeTiming();
        dom.validator->AnnotateAccessibility();
    }
    const CXmlNodeList elements(dom.owner.GetDocument(), acctest::kElementsXPath);
    state.counters["elements"] = static_cast<double>(elements.GetCount());
}

void BM_AnnotateAccessibility(benchmark::State& state) {
    if (state.range(0) == 0) AnnotateBench(state, Typical());
    else AnnotateBench(state, References(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_AnnotateAccessibility)
    ->Arg(0)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
