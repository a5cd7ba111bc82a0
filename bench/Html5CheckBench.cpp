// The HTML5 validator's full check of a page file (parser layer, DOM, schema
// steps, side work): a typical 30 KB page, and a page whose elements sit 30
// deep, where every element below depth 9 asks whether its nine nearest
// ancestors share its name. BM_Html5Schema: loading both schemas, the
// typical page against the shipped schema and against one that takes
// everything, and the large pages of the robustness tests.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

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
#include "Html/Rnc/RncKit.h"
#include "Html5SchemaRecorder.h"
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
                "<img src=\"/i/" + n + ".jpg\" alt=\"\"></p>"
                "<form><input type=text name=q autocomplete=off><button type=submit>Buy</button></form></section>\n";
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

// A start page on a site of its own, whose local file holds the markup.
struct BenchPage {
    testsupport::CTempFolder folder{"zen-html5-check-bench"};
    CCrawlBuilder builder{g_theWeb};
    CPage* page = nullptr;
    WideString path;

    explicit BenchPage(const std::string& bytes) {
        CHtml5SchemaRecorder::Stop();
        // The test host keeps every stand-in call; a page check makes thousands.
        SetStandInJournalSink(nullptr);
        CPrefs::Global().m_parseHtml5.m_value = 1;
        std::ofstream(folder.File("page.html"), std::ios::binary) << bytes;
        page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
        path = folder.WideFile("page.html");
    }

    void Check() {
        CValidator owner;
        owner.SetPage(page);
        owner.GetDocument().Create();
        // As a checked page's: names and short values come from the dictionary.
        if (xmlDocPtr doc = owner.GetDocument().GetDoc(); doc && !doc->dict) doc->dict = xmlDictCreate();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 3585, 0);
        CHtml5Validator validator(&owner);
        validator.ParseMimeType(path, "text/html");
        benchmark::DoNotOptimize(owner.GetOpenElementCount());
    }
};

void CheckOnce(const std::string& bytes) { BenchPage(bytes).Check(); }

void CheckBench(benchmark::State& state, const std::string& bytes) {
    BenchPage page(bytes);
    for (auto _ : state) page.Check();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Html5Check(benchmark::State& state) { CheckBench(state, TypicalPage()); }

std::string Wrap(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Big</title></head><body>" + body + "</body></html>";
}

std::string LargePage(int kind) {
    std::string body;
    switch (kind) {
        case 0:  // 50,000 siblings with 5 attributes
            for (int i = 0; i < 50000; ++i) {
                const std::string n = std::to_string(i);
                body += "<p id=p" + n + " class=c" + n + " title=t" + n + " lang=en dir=ltr>x</p>";
            }
            break;
        case 1: {  // 4,096 nested elements of varied names
            const char* const names[] = {"div", "section", "article", "aside", "blockquote"};
            for (int i = 0; i < 4096; ++i) body += std::string("<") + names[i % 5] + ">";
            for (int i = 4095; i >= 0; --i) body += std::string("</") + names[i % 5] + ">";
            break;
        }
        case 2:  // one element with 5,000 distinct attributes
        case 4:  // and with 10,000
            body = "<p";
            for (int i = 0; i < (kind == 2 ? 5000 : 10000); ++i) body += " data-a" + std::to_string(i) + "=v";
            body += ">x</p>";
            break;
        default:  // a 1 MB text run
            body = "<p>" + std::string(1 << 20, 'w') + "</p>";
    }
    return Wrap(body);
}

void UseSchemas(const std::string& folder) {
    CPrefs::Global().m_appSchemaDir = Utf8ToWide(folder);
    CHtml5Validator::ReleaseSchema();
}

// Arg 0: both schemas loaded from their files; 1: the typical page against
// the shipped schema; 2: against a schema that takes everything; 3 to 7: the
// large pages.
void BM_Html5Schema(benchmark::State& state) {
    const WideString shipped = CPrefs::Global().m_appSchemaDir;
    CHtml5Validator::Init();
    const std::int64_t arg = state.range(0);
    if (arg == 0) {
        for (auto _ : state) {
            CHtml5Validator::ReleaseSchema();
            benchmark::DoNotOptimize(CHtml5Validator::LoadSchema(1) + CHtml5Validator::LoadSchema(2));
        }
        state.counters["patterns"] = static_cast<double>(rnv_pattern_count());
        return;
    }
    if (arg == 2) UseSchemas(std::string(ZEN_FIXTURES_DIR) + "/rnc/any/");
    CheckBench(state, arg <= 2 ? TypicalPage() : LargePage(static_cast<int>(arg - 3)));
    state.counters["patterns"] = static_cast<double>(rnv_pattern_count());
    if (arg == 2) UseSchemas(WideToUtf8(shipped));
}

// The pattern store after 1,000 pages that differ in structure.
void BM_Html5SchemaStore(benchmark::State& state) {
    CHtml5Validator::Init();
    const char* const blocks[] = {"<p>a <em>b</em></p>", "<ul><li>x</li></ul>", "<table><tr><td>1</td></tr></table>",
                                  "<form><input name=q><button>go</button></form>", "<figure><img src=a alt=b></figure>",
                                  "<blockquote><p>q</p></blockquote>", "<dl><dt>t</dt><dd>d</dd></dl>"};
    for (auto _ : state) {
        for (int page = 0; page < 1000; ++page) {
            std::string body;
            for (int i = 0, v = page; i < 6; ++i, v /= 7) body += "<section><h2>s</h2>" + std::string(blocks[v % 7]) + "</section>";
            CheckOnce(Wrap(body));
        }
    }
    state.counters["patterns"] = static_cast<double>(rnv_pattern_count());
}

void BM_Html5CheckDeep(benchmark::State& state) { CheckBench(state, DeepPage()); }

}  // namespace

BENCHMARK(BM_Html5Check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5CheckDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5Schema)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Html5SchemaStore)->Iterations(1)->Unit(benchmark::kMillisecond);
