// The script event analysis: the handler attributes of a typical 30 KB page
// (40 handlers among its other attributes), with few and with 1,000 recorded
// functions; and the analysis of a 100 KB script tree with 2,000 anchors,
// as one walk and as the plain XPath queries it replaces.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/Check/ScriptEventsXPath.h"
#include "Check/JscriptValidator.h"
#include "Check/ScriptEvents.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"

namespace {

// Leaves doc open as the current node with the closed qvx-window below it, so elements made
// afterwards become children of doc. CScriptPage relies on this.
void OpenOwner(CValidator& owner) {
    owner.GetDocument().Create();
    // The cast works because a libxml2 document begins with the same fields as a node, so it can
    // serve as the parent of the first element.
    owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
    owner.NewElement(L"doc", 1, 1, 0, 0);
    owner.NewElement(L"qvx-window", 1, 1, 0, 0);
    owner.CloseElement(0);
}

// A 30 KB page has some 1,500 attributes; 40 of them are handlers.
void BM_ScriptEventsAttributes(benchmark::State& state) {
    CValidator owner;
    OpenOwner(owner);
    const CXmlElement element = owner.NewElement(L"button", 1, 1, 0, 0);
    ScriptEventRecord record;
    // Both argument values, 10 and 1000, include handler7, which the onfocus handler calls, so
    // that lookup finds a recorded function at either size.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        record.m_functionActions["handler" + std::to_string(i)] = "window.open";
    const std::vector<std::pair<WideString, WideString>> handlers = {
        {L"onclick", L"window.open('a.html'); return false;"},
        {L"onchange", L"this.form.submit()"},
        {L"onmouseover", L"document.images[0].src = 'over.png'"},
        {L"onfocus", L"handler7(this); showMenu()"},
    };
    const std::vector<std::pair<WideString, WideString>> others = {
        {L"class", L"nav-item active"}, {L"href", L"/products/item.html"}, {L"id", L"main-content"},
        {L"alt", L"A photo of the product"}, {L"title", L"More about this"}, {L"style", L"color: red"},
    };
    for (auto _ : state) {
        // The four handlers take turns, ten times each. With the 1,460 other attributes below, a
        // round makes 1,500 calls, all on the same element and record.
        for (int i = 0; i < 40; ++i) {
            const auto& [name, value] = handlers[static_cast<std::size_t>(i) % handlers.size()];
            AnalyseEventAttribute(&record, &owner, element, name, value);
        }
        for (int i = 0; i < 1460; ++i) {
            const auto& [name, value] = others[static_cast<std::size_t>(i) % others.size()];
            AnalyseEventAttribute(&record, &owner, element, name, value);
        }
    }
    state.SetLabel(std::to_string(state.range(0)) + " functions");
}
BENCHMARK(BM_ScriptEventsAttributes)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The script's tree in a page DOM with the ids it looks up.
struct CScriptPage {
    CValidator m_owner;
    xmlNodePtr m_script = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_anchors = 0;

    explicit CScriptPage(std::size_t bytes) {
        OpenOwner(m_owner);
        // The ids e0 to e63 have to be in the document before the script is parsed and analysed.
        for (int i = 0; i < 64; ++i) {
            m_owner.NewElement(L"button", 1, 1, 0, 0);
            m_owner.SetAttribute(L"id", L"e" + std::to_wstring(i));
            m_owner.CloseElement(0);
        }
        CPrefs::Global().m_useJavaScript.m_value = 1;
        const std::string text = scripteventsxpath::GeneratedScript(bytes);
        // The size of the text as generated, which need not equal the size asked for, is the base
        // of the throughput.
        m_bytes = text.size();
        // Counts plain occurrences of both words, also inside longer words. The search goes on one
        // character after each hit.
        for (const char* anchor : {"window", "getElementById"})
            for (std::size_t at = text.find(anchor); at != std::string::npos; at = text.find(anchor, at + 1))
                ++m_anchors;
        // Taken before parsing, while doc is still the current node. The parser's tree is appended
        // after the buttons, so it is the last child afterwards. That node belongs to m_owner's
        // document and stays valid once the local validator is gone.
        const xmlNodePtr doc = m_owner.GetCurrentNode().GetNode();
        CJscriptValidator validator(&m_owner);
        validator.ParseMimeType(text.data(), text.size(), "text/javascript");
        m_script = doc->last;
    }
};

// range(0): the script's size in KB; range(1): 1 for the plain queries.
void BM_ScriptEventsTree(benchmark::State& state) {
    CScriptPage page(static_cast<std::size_t>(state.range(0)) * 1024);
    const bool plainQueries = state.range(1) != 0;
    std::size_t marks = 0;
    for (auto _ : state) {
        // A fresh record for each round, so no round profits from actions found earlier. In both
        // variants the function actions are recorded first, because the handler search reads them
        // from the record.
        ScriptEventRecord record;
        if (plainQueries) {
            scripteventsxpath::RecordFunctionActions(record, page.m_script);
            marks = scripteventsxpath::FindScriptHandlers(record, page.m_script).size();
        } else {
            RecordFunctionActions(record, CXmlNode(page.m_script));
            marks = FindScriptHandlers(record, CXmlNode(page.m_script)).size();
        }
        benchmark::DoNotOptimize(marks);
    }
    state.SetLabel(plainQueries ? "XPath queries" : "one walk");
    state.counters["anchors"] = static_cast<double>(page.m_anchors);
    state.counters["marks"] = static_cast<double>(marks);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.m_bytes));
}
// Each pair is the size in KB and the variant. The plain queries run at 5 and 100 KB only, so the
// 200 KB figure has no counterpart.
BENCHMARK(BM_ScriptEventsTree)
    ->Args({5, 0})
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({5, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMicrosecond);

// What a bare walk over the same tree's nodes costs, for scale.
void BM_ScriptEventsTreeNodesOnly(benchmark::State& state) {
    CScriptPage page(static_cast<std::size_t>(state.range(0)) * 1024);
    std::size_t nodes = 0;
    for (auto _ : state) {
        nodes = 0;
        // Visits the nodes below the script in document order without recursion, not counting the
        // script node itself. For children A, holding A1, and B the order is A, A1, B, so the
        // count is 3. A script without children gives 0.
        for (xmlNodePtr node = page.m_script->children; node;) {
            ++nodes;
            if (node->children) {
                node = node->children;
                continue;
            }
            while (node != page.m_script && !node->next) node = node->parent;
            // The climb stops at the script node, whose own siblings must not be visited; reaching
            // it ends the walk.
            node = node == page.m_script ? nullptr : node->next;
        }
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ScriptEventsTreeNodesOnly)->Arg(5)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
