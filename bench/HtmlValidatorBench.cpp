// The HTML 4/XHTML validator over a typical 30 KB HTML 4.01 Transitional page
// with about a dozen parser messages (pages/s, the parser's and DTD's set-up
// included), and over a page with 2,000 messages (messages/s). BM_SgmlDtdOnly
// parses a page that is nothing but its document type: the DTD's share.
// BM_SgmlAttributeLimitScan: the attribute bounds' scan of the typical page.
// BM_HtmlValidatorManyAttributes: one start tag of that many undeclared
// attributes, whose growth shows what one hostile tag costs (the parser reads
// the first 256).
// BM_HtmlValidatorManyMessages: that many paragraphs, each of an undeclared
// attribute of its own name (the parser learns the first 256), so each message
// has a rule and an issue of its own.
// BM_HtmlValidatorRepeatedMessages: paragraphs of four bad attribute values,
// a message each: four issues of 500 places.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <fstream>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "Html/SgmlAttributeLimit.h"
#include "Linux/Thread.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// The catalogs come with the build's own resources.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html-validator-bench", {}, testsupport::Resources::Shipped), true);

const char* const kDoctype =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\n";

std::string TypicalPage() {
    std::string page = std::string(kDoctype) +
                       "<html lang=\"en\"><head><title>A typical page</title>\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                       "<meta name=\"description\" content=\"Timing the markup validator\">\n"
                       "<link rel=\"stylesheet\" href=\"/site.css\">\n</head>\n<body bgcolor=\"#FFFFFF\">\n";
    int faults = 0;
    for (int i = 0; page.size() < 30 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += "<div class=\"row item\" id=\"row" + n + "\"><h3>Heading " + n + "</h3>\n<p align=\"left\">Some text " +
                n + " with <b>bold</b>, <i>italic</i> and <a href=\"/page" + n + ".html\" title=\"Page " + n +
                "\">a link</a>.<br>\n<img src=\"/img" + n + ".png\" alt=\"picture\" width=\"10\" height=\"10\"></p>\n";
        if (i % 5 == 0 && faults < 12) {
            page += "<p foo" + n + "=\"1\">unknown attribute</p>\n";
            ++faults;
        }
        page += "<table border=\"0\"><tr><td>cell " + n + "</td><td>&copy; more</td></tr></table></div>\n";
    }
    page += "</body></html>\n";
    return page;
}

// A message per paragraph in 50 issues: the parser names an undeclared
// attribute only the first time, a bad value every time.
std::string NoisyPage(int messages) {
    std::string page = std::string(kDoctype) + "<html><head><title>Noisy</title></head><body>\n";
    for (int i = 0; i < messages; ++i) page += "<p align=\"bad" + std::to_string(i % 50) + "\">x</p>\n";
    page += "</body></html>\n";
    return page;
}

class CBenchPage {
public:
    explicit CBenchPage(const std::string& markup) {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/sgml/w3c.rules.xml").c_str());
        const std::string path = m_folder.File("bench.html");
        std::ofstream(path, std::ios::binary) << markup;
        m_path = Utf8ToWide(path);
        CSite* site = m_builder.AddSite("http://bench.test/");
        m_page = m_builder.AddStartPage(site);
        CThreadLock guard(g_theWeb.GetMutex());
        m_page->SetLocalFileName(m_path);
        m_page->Headers().SetStatus(200, "OK");
        m_page->Headers().SetMimeType("text/html");
        m_page->Headers().SetCharset(UtfString(reinterpret_cast<const unsigned char*>("utf-8")), 4);
    }
    ~CBenchPage() { m_builder.Clear(); }

    // One validator run as the page check makes it; answers the issue count.
    std::size_t Run() {
        CValidator owner;
        owner.SetPage(m_page);
        CXmlDoc& document = owner.GetDocument();
        document.Create();
        // As a checked page's: names and short values come from the dictionary.
        if (xmlDocPtr doc = document.GetDoc(); doc && !doc->dict) doc->dict = xmlDictCreate();
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        CHtmlValidator validator(&owner);
        validator.ParseMimeType(m_path, "text/html");
        std::size_t locations = 0;
        for (const auto& entry : owner.GetIssueMap()) locations += entry.second.GetLocationCount();
        return locations;
    }

private:
    testsupport::CTempFolder m_folder{"zen-html-bench"};
    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_page = nullptr;
    WideString m_path;
};

void BM_HtmlValidatorCheck(benchmark::State& state) {
    CBenchPage page(TypicalPage());
    for (auto _ : state) benchmark::DoNotOptimize(page.Run());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("pages");
}
BENCHMARK(BM_HtmlValidatorCheck)->Unit(benchmark::kMillisecond);

void BM_HtmlValidatorCheckMessages(benchmark::State& state) {
    CBenchPage page(NoisyPage(2000));
    std::size_t places = 0;
    for (auto _ : state) places = page.Run();
    state.counters["places"] = static_cast<double>(places);
    state.SetItemsProcessed(state.iterations() * 2000);
    state.SetLabel("messages");
}
BENCHMARK(BM_HtmlValidatorCheckMessages)->Unit(benchmark::kMillisecond);

void BM_SgmlAttributeLimitScan(benchmark::State& state) {
    const std::string page = TypicalPage();
    for (auto _ : state) {
        std::string text = page;
        benchmark::DoNotOptimize(SgmlAttributeLimit::BlankExcessAttributes(text, true));
    }
}
BENCHMARK(BM_SgmlAttributeLimitScan)->Unit(benchmark::kMicrosecond);

void BM_SgmlDtdOnly(benchmark::State& state) {
    CBenchPage page(std::string(kDoctype) + "<html><head><title>t</title></head><body></body></html>\n");
    for (auto _ : state) benchmark::DoNotOptimize(page.Run());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SgmlDtdOnly)->Unit(benchmark::kMillisecond);

// The body in a page of the typical page's document type.
void RunBody(benchmark::State& state, const std::string& body) {
    CBenchPage bench(std::string(kDoctype) + "<html><head><title>t</title></head><body>" + body + "</body></html>\n");
    for (auto _ : state) benchmark::DoNotOptimize(bench.Run());
}

void BM_HtmlValidatorManyAttributes(benchmark::State& state) {
    std::string body = "<p";
    for (int i = 0; i < state.range(0); ++i) body += " a" + std::to_string(i) + "=\"x\"";
    RunBody(state, body + ">x</p>");
}
BENCHMARK(BM_HtmlValidatorManyAttributes)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HtmlValidatorManyMessages(benchmark::State& state) {
    std::string body = "\n";
    for (int i = 0; i < state.range(0); ++i) body += "<p a" + std::to_string(i) + "=\"x\">x</p>\n";
    RunBody(state, body);
}
BENCHMARK(BM_HtmlValidatorManyMessages)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HtmlValidatorRepeatedMessages(benchmark::State& state) {
    std::string body = "\n";
    for (int i = 0; i < state.range(0); ++i) body += "<p align=\"bad" + std::to_string(i % 4) + "\">x</p>\n";
    RunBody(state, body);
}
BENCHMARK(BM_HtmlValidatorRepeatedMessages)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
