// The page check of PDF files: a 30 KB tagged three-page document (the
// budget is 5 ms per check) and a 2 MB hundred-page report (in MB/s). The
// files are written here with qpdf, uncompressed, so their size is their
// content.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "../tests/Check/PdfFixture.h"
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "TestFolders.h"

namespace {

// Pages of marked paragraphs, each a structure element of the page, until
// the file holds about `bytes`.
std::string WriteTaggedPdf(const std::string& path, int pageCount, std::size_t bytes) {
    pdftest::CPdfBuilder builder;
    QPDFObjectHandle root = builder.Parse("<< /Type /StructTreeRoot >>", true);
    QPDFObjectHandle document = builder.Parse("<< /S /Document >>", true);
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    // The structure tree takes about two fifths of the file.
    const std::size_t perPage = bytes * 3 / 5 / static_cast<std::size_t>(pageCount);
    for (int p = 0; p < pageCount; ++p) {
        std::string content = "BT /F1 12 Tf 72 720 Td\n";
        std::vector<int> mcids;
        for (int m = 0; content.size() < perPage; ++m) {
            const std::string n = std::to_string(m);
            content += "/P <</MCID " + n + ">> BDC (Paragraph " + n +
                       " of the report, with enough words to read.) Tj 0 -14 Td EMC\n";
            if (m % 10 == 9) content += "/Artifact BMC 0 0 10 10 re f EMC\n";
            mcids.push_back(m);
        }
        content += "ET\n";
        QPDFObjectHandle page = builder.AddPage(content);
        for (int m : mcids) {
            QPDFObjectHandle element = builder.Parse("<< /S /P /K " + std::to_string(m) + " >>", true);
            element.replaceKey("/Pg", page);
            element.replaceKey("/P", document);
            kids.appendItem(element);
        }
    }
    document.replaceKey("/K", kids);
    root.replaceKey("/K", document);
    builder.Catalog().replaceKey("/StructTreeRoot", root);
    builder.Catalog().replaceKey("/Lang", builder.Parse("(en-GB)"));
    builder.Catalog().replaceKey("/MarkInfo", builder.Parse("<< /Marked true >>"));
    builder.SetInfo("<< /Title (Quarterly report) /Author (Bench) >>");
    builder.Write(path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return std::to_string(static_cast<long long>(in.tellg()));
}

void RunPdfCheck(benchmark::State& state, int pageCount, std::size_t bytes, bool wholeCheck) {
    testsupport::CTempFolder folder("zen-pdf-bench");
    const std::string path = folder.File("doc.pdf");
    const std::string size = WriteTaggedPdf(path, pageCount, bytes);

    CCrawlBuilder builder(g_theWeb);
    g_theWeb.SetCrawlKind(kCrawlNormal);
    g_theWeb.SetDepthLimit(100);
    CPage* page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("application/pdf");
        page->Headers().SetBytesReceived(std::stoi(size));
    }
    // Once before timing: what the first check loads (rule sets, templates) is
    // not part of a check.
    {
        CValidator validator;
        if (wholeCheck) validator.Check(page);
        else validator.LoadDom(page, kLoadDomSource);
    }
    for (auto _ : state) {
        CValidator validator;
        if (wholeCheck) validator.Check(page);
        else validator.LoadDom(page, kLoadDomSource);
        benchmark::DoNotOptimize(validator.GetDocument().GetDoc());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * std::stoll(size));
    state.counters["file bytes"] = static_cast<double>(std::stoll(size));
}

void BM_PdfCheck(benchmark::State& state) { RunPdfCheck(state, 3, 30 * 1024, true); }
// The DOM alone, without the rest of the page check.
void BM_PdfCheckDomOnly(benchmark::State& state) { RunPdfCheck(state, 3, 30 * 1024, false); }
void BM_PdfCheckReport(benchmark::State& state) { RunPdfCheck(state, 100, 2 * 1024 * 1024, true); }
void BM_PdfCheckReportDomOnly(benchmark::State& state) { RunPdfCheck(state, 100, 2 * 1024 * 1024, false); }

}  // namespace

BENCHMARK(BM_PdfCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfCheckDomOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfCheckReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfCheckReportDomOnly)->Unit(benchmark::kMillisecond);
