// The text analyser: a typical 30 KB page's element and text events replayed
// into a page analyser (the shipped stop list and word kinds loaded), and a
// hostile block that no token takes, which must scan in linear time.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "TestFolders.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("text-analysis-bench", {}, testsupport::Resources::Shipped), true);

struct Event {
    enum Type { kStart, kText, kEnd } type;
    std::int32_t kind = 0;
    std::wstring text;
};

void Record(xmlNodePtr node, std::vector<Event>& events, std::size_t& textChars) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            events.push_back({Event::kStart, CHtmlValidator::GetElementFlags(reinterpret_cast<const char*>(child->name)), {}});
            Record(child, events, textChars);
            events.push_back({Event::kEnd, 0, {}});
        } else if (child->type == XML_TEXT_NODE && child->content) {
            std::wstring text = Utf8ToWide(reinterpret_cast<const char*>(child->content));
            textChars += text.size();
            events.push_back({Event::kText, 0, std::move(text)});
        }
    }
}

struct PageEvents {
    std::vector<Event> events;
    std::size_t textChars = 0;
};

const PageEvents& TypicalPageEvents() {
    static const PageEvents page = [] {
        PageEvents recorded;
        const std::string path = std::string(ZEN_SOURCE_DIR) + "/tests/fixtures/rules/pages/typical-30k.xhtml";
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
        if (doc) {
            recorded.events.push_back({Event::kStart, CHtmlValidator::GetElementFlags("html"), {}});
            Record(xmlDocGetRootElement(doc), recorded.events, recorded.textChars);
            recorded.events.push_back({Event::kEnd, 0, {}});
            xmlFreeDoc(doc);
        }
        return recorded;
    }();
    return page;
}

void LoadWordLists() {
    SetStandInJournalSink(nullptr);
    static const bool loaded = (CTextAnalysis::Init(), true);
    (void)loaded;
}

void BM_TextAnalysePage(benchmark::State& state) {
    LoadWordLists();
    const PageEvents& page = TypicalPageEvents();
    if (page.events.empty()) {
        state.SkipWithError("typical-30k.xhtml did not parse");
        return;
    }
    const CSpellLanguage* english = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    std::int64_t words = 0;
    for (auto _ : state) {
        CTextAnalysis analyser(english);
        analyser.StartElement(0, kTextKindRoot);
        for (const Event& event : page.events) {
            switch (event.type) {
                case Event::kStart: analyser.StartElement(0, event.kind); break;
                case Event::kText: analyser.AddText(event.text); break;
                case Event::kEnd: benchmark::DoNotOptimize(analyser.EndElement()); break;
            }
        }
        benchmark::DoNotOptimize(analyser.GetFleschReadingEase());
        CTextAnalysis::WordEntry top[4];
        analyser.GetMostFrequentWords(top, 4);
        words = analyser.m_wordCount;
        analyser.EndElement();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.textChars));
    state.counters["words"] = static_cast<double>(words);
}

void BM_TextScanHostile(benchmark::State& state) {
    LoadWordLists();
    std::wstring text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += L"1:";
    CTextAnalysis analyser(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    analyser.StartElement(0, kTextKindRoot);
    for (auto _ : state) benchmark::DoNotOptimize(analyser.Analyse(text, kTextKindBlock));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_TextAnalysePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextScanHostile)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
