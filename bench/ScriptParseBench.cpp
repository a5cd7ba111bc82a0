// The script parser: the scanner alone, a library-style script scanned,
// parsed and built into a tree, the same without a tree, and the inline
// scripts of a typical page.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "Check/JscriptValidator.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"

namespace {

// ES3-style library code: functions, declarations, calls, objects, loops,
// conditions, strings and comments.
std::string MakeLibrary(std::size_t size) {
    std::string text = "/* A library of helpers. */\n";
    for (int i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += "// Helper " + n + "\nfunction helper" + n + "(node, options) {\n"
                "  var count = 0, name = 'item-" + n + "';\n"
                "  if (node == null) { return false; }\n"
                "  for (var k = 0; k < options.length; k++) {\n"
                "    count += options[k].weight * 2 + 1;\n"
                "    if (options[k].name === name) { node.setAttribute('data-x', count); } else { count--; }\n"
                "  }\n"
                "  var settings = {width: 100, 'height': 200, label: \"Label " + n + "\"};\n"
                "  document.getElementById('box" + n + "').onclick = function() { window.open('u" + n + ".html'); };\n"
                "  return count > 10 && settings.width <= 200;\n"
                "}\n";
    }
    return text;
}

void OpenOwner(CValidator& owner) {
    owner.GetDocument().Create();
    owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
    owner.NewElement(L"doc", 1, 1, 0, 0);
}

void BM_ScriptScanOnly(benchmark::State& state) {
    const std::string text = MakeLibrary(100 * 1024);
    std::int64_t tokens = 0;
    for (auto _ : state) {
        std::istringstream input(text);
        CJScriptScanner scanner(&input, 1, 1);
        scanner.StartInScriptMode();
        const char* value = nullptr;
        CJScriptLocation location;
        while (scanner.Scan(&value, &location) != 0) ++tokens;
    }
    state.SetItemsProcessed(tokens);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScriptScanOnly);

// The parse with a compiler that has no validator: everything but the tree.
void BM_ScriptParseNoTree(benchmark::State& state) {
    const std::string text = MakeLibrary(100 * 1024);
    for (auto _ : state) {
        std::istringstream input(text);
        CJScriptCompiler compiler(&input, 1, 1, nullptr, nullptr, nullptr);
        compiler.GetScannerObject().StartInScriptMode();
        compiler.Parse();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScriptParseNoTree);

// Scan, parse and tree, through the inline form: 5 KB (the scripts of a
// typical page) and a 100 KB library.
void BM_ScriptParse(benchmark::State& state) {
    const std::string text = MakeLibrary(static_cast<std::size_t>(state.range(0)));
    // The page's validator exists already when its scripts are parsed.
    CValidator owner;
    OpenOwner(owner);
    const xmlNodePtr doc = owner.GetCurrentNode().GetNode();
    CPrefs::Global().m_useJavaScript.m_value = 1;
    for (auto _ : state) {
        CJscriptValidator validator(&owner);
        validator.ParseMimeType(text.data(), text.size(), "text/javascript");
        // The tree goes with the page; here with the iteration.
        while (xmlNodePtr child = doc->children) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ScriptParse)->Arg(5 * 1024)->Arg(25 * 1024)->Arg(50 * 1024)->Arg(100 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
