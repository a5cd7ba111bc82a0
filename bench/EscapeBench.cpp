// Escaping runs over every rule description, issue text and report value, so
// both functions must stay linear in the length of the text.
#include <benchmark/benchmark.h>

#include <string>

#include "Foundation/Escape.h"

namespace {

// Rule text as the rule files hold it: prose with markup, quotes, markup
// characters, non-ASCII letters and colours in code.
UtfString RuleText(std::size_t size) {
    static const char kParagraph[] =
        "Images need an **alt** attribute so that screen readers can describe them; see *WCAG 1.1.1* and "
        "`<img alt=\"...\">`. Colours such as `rgb(12,34,56)` on `#fff` fail the contrast check \\* when "
        "the ratio is below 4.5:1 & the text is small. R\xC3\xA8gle: \xC3\xA9viter les liens \"cliquez ici\".\n\n";
    UtfString text;
    text.reserve(size + sizeof kParagraph);
    while (text.size() < size) text += MakeUtf(kParagraph);
    text.resize(size);
    // Never end inside a UTF-8 sequence or a construct: cut back to the last paragraph.
    text.resize(text.rfind(MakeUtf("\n\n")) + 2);
    return text;
}

void BM_XmlEscape(benchmark::State& state) {
    const UtfString text = RuleText(static_cast<std::size_t>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    for (auto _ : state) benchmark::DoNotOptimize(XmlEscape(text.c_str(), mode));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlEscape)
    ->ArgsProduct({{64 << 10, 256 << 10, 1 << 20}, {kXmlEscapeUtf8, kXmlEscapeAscii}})
    ->Complexity(benchmark::oN);

void BM_MarkupToHtml(benchmark::State& state) {
    const UtfString text = RuleText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(MarkupToHtml(text, kMarkupParagraphBreaks));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkupToHtml)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Complexity(benchmark::oN);

// The swatch look-ahead in the worst case: many "rgb(" in code and no ")".
void BM_MarkupToHtmlUnclosedColours(benchmark::State& state) {
    UtfString text = MakeUtf("`");
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += MakeUtf("rgb(1,2 ");
    text += MakeUtf("`");
    for (auto _ : state) benchmark::DoNotOptimize(MarkupToHtml(text, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkupToHtmlUnclosedColours)->Arg(64 << 10)->Arg(1 << 20)->Complexity(benchmark::oN);

}  // namespace
