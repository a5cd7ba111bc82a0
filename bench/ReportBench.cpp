// The report data set of a 10,000-page web (five issues of three locations
// and ten links per page), written with links and titles: streamed and
// linear in the size of the web. And one page's source view.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "CrawlBuilder.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Linux/XmlDoc.h"
#include "Reports/CsvImport.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/SimMap.h"
#include "Reports/SvgDrawingContext.h"
#include "Reports/ViewSource.h"
#include "Linux/Thread.h"
#include "Linux/WinFiles.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPageCount = 10000;
constexpr int kLinksPerPage = 10;
constexpr int kIssuesPerPage = 5;
constexpr int kLocationsPerIssue = 3;

// Both fixtures keep the returned reference as a member, so it must name storage that outlives
// them.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("report-bench", {}, testsupport::Resources::Shipped);
}

struct CReportFixture {
    // Members are initialised in declaration order: the private environment has to be in place
    // before the builder touches g_theWeb, and m_file is derived from m_env. Keep this member
    // first.
    const fs::path& m_env = Env();
    CCrawlBuilder m_builder{g_theWeb};
    std::unique_ptr<CSiteMap> m_map;
    fs::path m_file = m_env / "report.xml";

    CReportFixture() {
        testhost::SetCrawlerState(2);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theRuleSet.Clear();
        CRuleClass* ruleClass = g_theRuleSet.FindOrAddClass("ERR", 0);
        CRuleCategory category;
        category.m_categoryId = "ErrBench";
        category.m_state = 0;
        ruleClass->AddCategory(category);
        std::vector<CRule*> rules;
        for (int r = 0; r < kIssuesPerPage; ++r) {
            auto* rule = new CRule();
            rule->m_ruleId = "BenchRule" + std::to_string(r);
            rule->m_help = MakeUtf("Check the <b>links</b> & the text");
            auto* reference = new CRuleCategoryRef();
            reference->m_classId = "ERR";
            reference->m_categoryId = "ErrBench";
            // With five rules each priority from 1 to 5 is used once: r = 0 gives 1, r = 4 gives
            // 5.
            reference->m_priority = static_cast<std::int16_t>(1 + r % 5);
            reference->m_referenceUrl = "https://ref.test/a?b=1&c=2";
            rule->AddCategoryRef(reference);
            // Agrees with the issue loop below, which gives each page one issue of each rule.
            rule->SetCount(kPageCount);
            rules.push_back(g_theRuleSet.AddRule(rule));
        }
        CSite* site = m_builder.AddSite("http://h.test/");
        CPage* start = m_builder.AddStartPage(site);
        std::vector<CPage*> pages{start};
        // The parent i / 10 is smaller than i, so it is already in the vector: pages 1 to 9 hang
        // below the start page, page 10 below page 1, page 9999 below page 999.
        for (int i = 1; i < kPageCount; ++i) {
            // A tree of fan-out ten: each page hangs below page i / 10.
            CPage* parent = pages[static_cast<std::size_t>(i / 10)];
            // Pages are spread over 97 folders while the number in the file name keeps addresses
            // unique: page 100 becomes /d3/p100.html. BM_CsvImport rebuilds these addresses with
            // the same formula, so change both together.
            pages.push_back(m_builder.AddPageOnSite(
                site, parent, ("http://h.test/d" + std::to_string(i % 97) + "/p" + std::to_string(i) + ".html").c_str()));
        }
        // A second pass, because links also point forward: page 0 links to pages 7 to 70, which
        // must exist by then.
        for (int i = 0; i < kPageCount; ++i) {
            CPage* page = pages[static_cast<std::size_t>(i)];
            page->SetShortTitleText(("Page " + std::to_string(i) + " & <more>").c_str());
            page->SetTitleText(("Page number " + std::to_string(i)).c_str());
            page->Headers().SetStatus(200, nullptr);
            for (int k = 1; k <= kLinksPerPage; ++k) {
                // The targets lie 7, 14 and so on up to 70 pages ahead and wrap at the end: page
                // 9999 with k = 1 gives 10006 % 10000 = 6. As the offsets differ and stay below
                // the page count, no page links to itself or twice to the same target.
                m_builder.AddLink(page, pages[static_cast<std::size_t>((i + k * 7) % kPageCount)]);
            }
            for (CRule* rule : rules) {
                CIssue issue;
                issue.SetRule(rule);
                for (int l = 0; l < kLocationsPerIssue; ++l) issue.AddLocation(MakeLocationKey(10 + l, 3 + l));
                issue.AddText(MakeUtf("value <code>x</code> found"));
                page->GetIssues().push_back(issue);
            }
        }
        // Tree and map are created last, when pages, links and issues are all in the web.
        g_theWeb.SetSiteTree(new CTreeWebStruct(&g_theWeb));
        m_map = std::make_unique<CErrMap>(CErrMapStyle::Create(-1, nullptr));
    }
};

// The static is built by whichever report benchmark runs first and then shared. Callers fetch it
// before their timed loop, so building the web is not measured, and repeated calls by the library
// do not fill the web again.
CReportFixture& Fixture() {
    static CReportFixture fixture;
    return fixture;
}

void BM_SaveXmlData(benchmark::State& state) {
    CReportFixture& fixture = Fixture();
    for (auto _ : state) fixture.m_map->SaveXmlData(fixture.m_file.wstring(), 0x7F | 0x1000 | 0x100000);
    // Read once and multiplied by the iterations, so the rate relies on each round writing the
    // same number of bytes to the same path.
    const auto bytes = static_cast<std::int64_t>(fs::file_size(fixture.m_file));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveXmlData)->Unit(benchmark::kMillisecond);

// The shipped dashboards for every key of the same web (paged and view-all
// files for ALL and INV); view-source pages are left out (host idle).
void BM_Dashboards(benchmark::State& state) {
    CReportFixture& fixture = Fixture();
    g_theRuleSet.RefreshUsedClassIds();
    testhost::SetCrawlerState(1);
    CPrefs::Global().m_deleteMapXml.m_value = 1;
    const fs::path target = fixture.m_env / "dash" / "report.qzrk";
    fs::create_directories(target.parent_path());
    for (auto _ : state) fixture.m_map->Save(target.wstring(), 0x11, 0);
    std::size_t outputs = 0;
    // The pages are looked for in a folder named after the target without its extension. The
    // iterator does not descend, and only the exact extension .htm counts, not .html.
    for (const auto& entry : fs::directory_iterator(fixture.m_env / "dash" / "report")) {
        if (entry.path().extension() == ".htm") ++outputs;
    }
    state.counters["outputs"] = static_cast<double>(outputs);
    // The rate is outputs per second, and the inversion turns it into seconds per output: 20 files
    // in 10 seconds give 2, shown as 0.5. Without UseRealTime the library takes CPU time here.
    state.counters["s_per_key"] = benchmark::Counter(static_cast<double>(state.iterations() * outputs),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The fixture is shared and sets this state only when it is built, so the value is put back
    // for the benchmarks that follow.
    testhost::SetCrawlerState(2);
}
BENCHMARK(BM_Dashboards)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// ---- View-source pages -------------------------------------------------------------------
// One page of 30 KB with 40 issues written as its source view, as the crawl
// thread does after every check: templates loaded, frame made from the DOM,
// one issue fragment per issue.

namespace {

constexpr int kViewSourceIssues = 40;
constexpr std::size_t kViewSourceBytes = 30 * 1024;

struct CViewSourceFixture {
    const fs::path& m_env = Env();
    CCrawlBuilder m_builder{g_theWeb};
    // Owns the rules, which are not added to g_theRuleSet here. The issues get plain pointers to
    // them, and those stay valid when the vector grows, because only the unique_ptrs move.
    std::vector<std::unique_ptr<CRule>> m_rules;
    CPage* m_page = nullptr;
    CValidator m_validator;

    CViewSourceFixture() {
        testhost::SetCrawlerState(2);
        CSite* site = m_builder.AddSite("http://vs.test/");
        CPage* start = m_builder.AddStartPage(site);
        m_page = m_builder.AddPage(start, "http://vs.test/page.html");
        std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>Bench</title></head><body>\n";
        int lines = 2;
        while (html.size() < kViewSourceBytes) {
            html += "<p class=\"x\">Line " + std::to_string(lines) + " with <a href=\"l" + std::to_string(lines) +
                    ".html\">a link</a> &amp; text;</p>\n";
            ++lines;
        }
        html += "</body></html>\n";
        const fs::path file = m_env / "view-source-bench.html";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before LoadDom runs.
        std::ofstream(file, std::ios::binary) << html;
        {
            // The web's mutex is held just for the changes to file name and headers, and is
            // released before the issues are added and the DOM is loaded.
            CThreadLock guard(g_theWeb.GetMutex());
            m_page->SetLocalFileName(file.wstring());
            m_page->Headers().SetStatus(200, nullptr);
            m_page->Headers().SetMimeType("text/html");
            m_page->Headers().SetCharset(MakeUtf("utf-8"), 4);
        }
        for (int i = 0; i < kViewSourceIssues; ++i) {
            auto rule = std::make_unique<CRule>();
            rule->m_ruleId = "ViewBench" + std::to_string(i);
            rule->m_description = MakeUtf("The `p` element has **no** *label* here");
            rule->m_help = MakeUtf("Check the <b>links</b> &amp; the text");
            auto* reference = new CRuleCategoryRef();
            reference->m_classId = "ERR";
            reference->m_categoryId = "ErrBench";
            reference->m_referenceName = "Reference";
            reference->m_referenceUrl = "https://ref.test/a?b=1&c=2";
            reference->m_referenceSection = "s" + std::to_string(i);
            rule->AddCategoryRef(reference);
            CIssue issue;
            issue.SetRule(rule.get());
            issue.AddLocation(MakeLocationKey(static_cast<std::uint32_t>(3 + i * (lines - 4) / kViewSourceIssues), 4));
            issue.AddText(MakeUtf("value <code>x</code> found"));
            m_page->GetIssues().push_back(issue);
            m_rules.push_back(std::move(rule));
        }
        // Comes after the page has its local file and headers. All rounds of the benchmark share
        // this one DOM.
        m_validator.LoadDom(m_page, kLoadDomSource);
    }
};

void BM_ViewSourcePage(benchmark::State& state) {
    // Static, so that repeated calls by the library do not add the site and its issues again.
    static CViewSourceFixture fixture;
    for (auto _ : state) {
        CViewPage request(fixture.m_page, kViewSource, &fixture.m_validator);
        const WideString result = CViewPage::GetViewSourcePage(request);
        // The result may carry a query after the file name, which is cut off before deleting.
        // Without a question mark find returns npos and substr keeps the whole string. The
        // deletion stops files from piling up, and its cost is part of the timed round.
        DeleteFile(result.substr(0, result.find(L'?')).c_str());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewSourcePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// ---- Map drawing and data import -----------------------------------------------------------

namespace {

// The skyscraper map of the 10,000-page web: layout and SVG drawing, then the
// map page around it.
void BM_SkyscraperMap(benchmark::State& state) {
    CReportFixture& fixture = Fixture();
    const fs::path folder = fixture.m_env / "sky";
    fs::create_directories(folder / "site");
    std::ofstream(folder / "t.htm", std::ios::binary) << "<html><body><!--QUORVANE MAP--></body></html>\n";
    long cells = 0;
    for (auto _ : state) {
        auto* style = new CSimMapStyle();
        style->SetTemplatePath((folder / "t.htm").wstring());
        CSimMap map(style);
        map.Redraw();
        map.Save((folder / "site" / "map.htm").wstring(), 0x1, 0);
        // Overwritten in each round, so the counter shows the last map. Creating style and map is
        // timed along with drawing and saving.
        cells = map.GetCellCount();
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_SkyscraperMap)->Unit(benchmark::kSecond)->UseRealTime();

// Tower labels as the skyscraper map writes them: two-line centred text in
// the map font, each with its clip path.
void BM_SvgText(benchmark::State& state) {
    // Called for its effect alone: this benchmark does not use Fixture(), so when it runs by
    // itself the private environment would otherwise not be set before the style is created.
    Env();
    CSimMapStyle style;
    style.m_mapFontName.m_value = MakeUtf("DejaVu Sans");
    constexpr int kLabels = 1000;
    for (auto _ : state) {
        // A new document for each round keeps the labels of earlier rounds from making the tree
        // grow.
        CXmlDoc doc;
        doc.Create();
        CSvgDrawingContext svg(&doc);
        const EngineRect bounds{0, 0, 2000, 2000};
        svg.Begin(&style, &bounds);
        for (int i = 0; i < kLabels; ++i) {
            // Places the labels in 40 columns, 50 wide, and 25 rows, 30 high, with a gap of 2.
            // Label 41 lands in column 1, row 1, at 50, 30 to 98, 58; the last one, 999, ends at
            // 1998, 748, inside the bounds.
            const EngineRect rect{i % 40 * 50, i / 40 * 30, i % 40 * 50 + 48, i / 40 * 30 + 28};
            svg.DrawText("Products & services overview", &rect, 0x1);
        }
        svg.End();
    }
    state.counters["labels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kLabels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SvgText)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 10,000-line file over the 10,000-page web, two numeric columns and a
// text column per line.
void BM_CsvImport(benchmark::State& state) {
    CReportFixture& fixture = Fixture();
    const fs::path file = fixture.m_env / "import.csv";
    {
        // The inner block closes the stream, so the whole file is flushed before its size is read
        // and the import opens it.
        std::ofstream out(file, std::ios::binary);
        out << "URL,Visits,Sales,Note\n";
        for (int i = 1; i < kPageCount; ++i)
            out << "/d" << i % 97 << "/p" << i << ".html," << i * 13 << ',' << i % 101 << ",\"note, " << i << "\"\n";
    }
    const auto bytes = static_cast<std::int64_t>(fs::file_size(file));
    int count = 0;
    for (auto _ : state) count = ImportCsvData(file.wstring(), 3);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["lines"] = count;
}
BENCHMARK(BM_CsvImport)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
