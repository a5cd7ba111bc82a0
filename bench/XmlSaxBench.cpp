// The SAX parse of a 30 KB XML page into tree callbacks, and the text
// analyser over the element and text events of a page.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Analysis/TextAnalysis.h"
#include "Check/XhtmlSaxParser.h"
#include "Html/HtmlValidator.h"
#include "TestFolders.h"

namespace {

// Adds up element starts, attributes, element ends and pieces of text; start-tag ends, comments
// and errors arrive without being counted. Handing the sum to DoNotOptimize keeps the result of
// the parse in use.
class CCountingHandler : public ITreeHandler {
public:
    void startElement(const char*, const char*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void attribute(const char*, const char*, const wchar_t*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void startTagEnd(const char*, const char*, std::uint32_t, std::uint32_t) override {}
    void endElement(const char*, const char*, std::uint32_t, std::uint32_t) override { ++m_events; }
    void text(const wchar_t*, std::size_t, std::uint32_t, std::uint32_t) override { ++m_events; }
    void comment(const wchar_t*, std::size_t) override {}
    void error(const wchar_t*, const wchar_t*, std::uint32_t, std::uint32_t) override {}
    long m_events = 0;
};

// About 30 KB and 800 elements.
std::string MakePage() {
    // Each entry brings a prefixed attribute, an entity in text, an empty element and a CDATA
    // section, to give the parser mixed work. Four elements for each of 200 entries make the 800,
    // with feed on top.
    std::string doc = "<?xml version=\"1.0\"?>\n<feed xmlns=\"urn:feed\" xmlns:m=\"urn:m\">\n";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        doc += "  <entry m:id=\"e" + n + "\">\n    <title>Entry number " + n +
               " &amp; more</title>\n    <link href=\"http://site.test/p" + n +
               ".html\"/>\n    <summary><![CDATA[Some <b>text</b> of the entry.]]></summary>\n  </entry>\n";
    }
    return doc + "</feed>\n";
}

void BM_SaxParseXmlPage(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-sax-bench");
    const std::string page = MakePage();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first parse.
    std::ofstream(folder.File("page.xml")) << page;
    const std::wstring path = folder.WideFile("page.xml");
    for (auto _ : state) {
        CCountingHandler handler;
        CXhtmlSaxParser::ParseFile(path.c_str(), &handler);
        benchmark::DoNotOptimize(handler.m_events);
    }
    // One item is one whole page, so the item rate reads as pages per second.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_SaxParseXmlPage)->Unit(benchmark::kMicrosecond);

void BM_TextAnalysisEvents(benchmark::State& state) {
    // Loaded ahead of the timed loop, so its cost stays out of the result.
    const CSpellLanguage* english = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    const WideString words = L"Some words of a paragraph, long enough to be a sentence. ";
    for (auto _ : state) {
        CTextAnalysis page(english);
        page.StartElement(0, kTextKindRoot);
        for (int i = 0; i < 1000; ++i) {
            // A link nested in a paragraph, with text at both levels. EndElement names no element,
            // so starts and ends must balance: the first closes the link, the second the
            // paragraph.
            page.StartElement(i, CHtmlValidator::GetElementFlags("p"));
            page.AddText(words);
            page.StartElement(i, CHtmlValidator::GetElementFlags("a"));
            page.AddText(words);
            page.EndElement();
            page.EndElement();
        }
        page.EndElement();
        benchmark::DoNotOptimize(page.m_textHash);
    }
    // Items are elements here: 1000 paragraphs plus 1000 links for each iteration, the root left
    // out.
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_TextAnalysisEvents)->Unit(benchmark::kMicrosecond);

}  // namespace
