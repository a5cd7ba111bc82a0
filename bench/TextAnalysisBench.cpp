// The text analyser: a typical 30 KB page's element and text events replayed
// into a page analyser (the shipped stop list and word kinds loaded), without
// and with spelling against the real en_US dictionary; the one-off making of
// a language's checker; and a hostile block that no token takes, which must
// scan in linear time.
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
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace {

// The comma expression makes the call run during static initialisation, so the private environment
// is set up before a benchmark body starts.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("text-analysis-bench", {}, testsupport::Resources::Shipped), true);

// One step of the replay. The kind has a meaning for kStart and the text for kText; kEnd carries
// neither and closes the latest element still open.
struct Event {
    enum Type { kStart, kText, kEnd } type;
    std::int32_t kind = 0;
    std::wstring text;
};

// Walks the children depth first and leaves out the node it was given, whose start and end are the
// caller's to add. For a p holding "a<b>c</b>" it records text a, start b, text c, end b, and adds
// 2 to textChars. Comments, CDATA sections and other node types are passed over. Recursion goes as
// deep as the markup nests.
void Record(xmlNodePtr node, std::vector<Event>& events, std::size_t& textChars) {
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            events.push_back({Event::kStart, CHtmlValidator::GetElementFlags(reinterpret_cast<const char*>(child->name)), {}});
            Record(child, events, textChars);
            events.push_back({Event::kEnd, 0, {}});
        } else if (child->type == XML_TEXT_NODE && child->content) {
            // libxml2 keeps node content in UTF-8. The count that follows is therefore in wide
            // characters, not in the bytes of the file.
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

// The page is parsed on the first call and the same recording is shared from then on, so parsing
// stays out of the replay. If the file cannot be parsed, the event list stays empty, which a
// caller can test for.
const PageEvents& TypicalPageEvents() {
    static const PageEvents page = [] {
        PageEvents recorded;
        const std::string path = std::string(ZEN_SOURCE_DIR) + "/tests/fixtures/rules/pages/typical-30k.xhtml";
        // XML_PARSE_NONET keeps the parser from going to the network, for instance for a DTD.
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
        if (doc) {
            // Record does not emit the root itself, so its start and matching end are added around
            // the call.
            recorded.events.push_back({Event::kStart, CHtmlValidator::GetElementFlags("html"), {}});
            Record(xmlDocGetRootElement(doc), recorded.events, recorded.textChars);
            recorded.events.push_back({Event::kEnd, 0, {}});
            // The events own copies of their text, so nothing in the recording points into the
            // freed tree.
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

// One page through a fresh page analyser; answers its counted words.
std::int64_t AnalysePage(const PageEvents& page, const CSpellLanguage* language) {
    // A new analyser per page keeps the word counts of one iteration out of the next.
    CTextAnalysis analyser(language);
    // This outer element encloses the whole replay. It is closed by the last EndElement, after the
    // reading score and the frequent words have been taken, so starts and ends balance.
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
    analyser.EndElement();
    return analyser.m_wordCount;
}

// The preference "SpellingLanguage" for one benchmark: empty checks no word.
struct SpellingPreference {
    // The old value is copied in the initialiser list, before the body overwrites it. The
    // destructor puts it back on early returns too, so one benchmark's setting does not leak into
    // the next.
    explicit SpellingPreference(const wchar_t* tag) : saved(GetRuleGlobalPrefs().m_spellingLanguage.m_value) {
        GetRuleGlobalPrefs().m_spellingLanguage.m_value = tag;
    }
    ~SpellingPreference() { GetRuleGlobalPrefs().m_spellingLanguage.m_value = saved; }
    WideString saved;
};

void ReportPage(benchmark::State& state, const PageEvents& page, std::int64_t words) {
    // Each wide character counts as one byte here, so the rate is really characters per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.textChars));
    state.counters["words"] = static_cast<double>(words);
}

// The analyser alone: no word is spell-checked.
void BM_TextAnalysePage(benchmark::State& state) {
    LoadWordLists();
    const PageEvents& page = TypicalPageEvents();
    if (page.events.empty()) {
        state.SkipWithError("typical-30k.xhtml did not parse");
        return;
    }
    // Set before the language is loaded and kept until the function returns. The replay still gets
    // the en-us language, so the difference from BM_SpellPage lies in the checking.
    const SpellingPreference none(L"");
    const CSpellLanguage* english = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    std::int64_t words = 0;
    for (auto _ : state) words = AnalysePage(page, english);
    ReportPage(state, page, words);
}

// With spelling under en_US; warm: the checker's verdicts of earlier pages kept.
void BM_SpellPage(benchmark::State& state) {
    LoadWordLists();
    const PageEvents& page = TypicalPageEvents();
    const SpellingPreference english(L"en-us");
    const CSpellLanguage* language = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    // A language object may exist without a Hunspell checker. Timing that would pass off a run
    // without spelling as one with it, so the benchmark is skipped.
    if (page.events.empty() || !language || !language->m_hunspell.load()) {
        state.SkipWithError("no page or no en_US dictionary");
        return;
    }
    std::int64_t words = 0;
    for (auto _ : state) words = AnalysePage(page, language);
    ReportPage(state, page, words);
}

// The first page a fresh checker sees: every word goes to Hunspell.
void BM_SpellPageFirst(benchmark::State& state) {
    LoadWordLists();
    const PageEvents& page = TypicalPageEvents();
    const SpellingPreference english(L"en-us");
    std::int64_t words = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping and reloading the language is left out of the timing. The pointer is fetched
        // again after each Term and not carried over from the previous iteration.
        CTextAnalysis::Term();
        const CSpellLanguage* language = CTextAnalysis::LoadSpellingLanguage(L"en-us");
        state.ResumeTiming();
        words = AnalysePage(page, language);
    }
    ReportPage(state, page, words);
}

// The one-off making of a language's checker (affix and dictionary read).
void BM_SpellLanguageLoad(benchmark::State& state) {
    LoadWordLists();
    const SpellingPreference english(L"en-us");
    // Argument 0 picks en-us, 1 picks en-gb and 2 picks fr; the label set at the end shows the tag
    // in the report.
    const wchar_t* tag = state.range(0) == 0 ? L"en-us" : state.range(0) == 1 ? L"en-gb" : L"fr";
    for (auto _ : state) {
        state.PauseTiming();
        CTextAnalysis::Term();
        state.ResumeTiming();
        benchmark::DoNotOptimize(CTextAnalysis::LoadSpellingLanguage(tag));
    }
    state.SetLabel(WideToUtf8(tag));
}

void BM_TextScanHostile(benchmark::State& state) {
    LoadWordLists();
    // Two characters are added at a time: an argument of 65536 gives 32768 pairs.
    std::wstring text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += L"1:";
    CTextAnalysis analyser(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    analyser.StartElement(0, kTextKindRoot);
    for (auto _ : state) benchmark::DoNotOptimize(analyser.Analyse(text, kTextKindBlock));
    // Passes the text length to the complexity fit, which needs it to relate time to size.
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_TextAnalysePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpellPage)->Unit(benchmark::kMicrosecond);
// The count is fixed because paused time does not enter the library's own choice of iterations,
// which could then repeat the slow reload many times.
BENCHMARK(BM_SpellPageFirst)->Unit(benchmark::kMicrosecond)->Iterations(5);
// Both ends of the range are included, giving the three language arguments.
BENCHMARK(BM_SpellLanguageLoad)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
// Each size is four times the one before, so linear scanning should show about four times the time
// per step.
BENCHMARK(BM_TextScanHostile)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
