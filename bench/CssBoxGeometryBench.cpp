// Text measurement and line placement of the approximate layout on hostile
// shapes. BM_CssMeasureNested: inline-blocks nested n deep (the XML parser stops at 256) around 1 MB of
// text, each level measured twice as its width pass does, outermost first,
// under one cascade run's summary scope; n against 2n shows the growth.
// BM_CssPlaceLongRun: 10,000 characters in a 1 px box and at a 1e9px font.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssStatics.h"
#include "Linux/XmlDoc.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;

std::unique_ptr<Style> TextStyle(double fontSize) {
    Types::BuildPropertyTables();
    auto style = std::make_unique<Style>(g_cssInitialStyle);
    Types::CssComponentList size;
    size.m_values.push_back(Types::CssComponentValue::Dimension(fontSize, Types::kCssUnitPx));
    (*style->m_textInherited)[Style::TextInheritedGroup::kFontSize].m_computed = size;
    return style;
}

void BM_CssMeasureNested(benchmark::State& state) {
    const auto depth = static_cast<std::size_t>(state.range(0));
    std::string words;
    while (words.size() < 1000000)
        words += "lorem ipsum dolor sit amet ";
    std::string xml = "<r>";
    for (std::size_t i = 0; i < depth; ++i)
        xml += "<span>x ";
    xml += words;
    for (std::size_t i = 0; i < depth; ++i)
        xml += "</span>";
    xml += "</r>";
    CXmlDoc doc;
    doc.LoadXML(xml.c_str());
    std::vector<CXmlNode> levels;
    for (xmlNodePtr node = CXmlElement(doc).GetElement(); node;) {
        xmlNodePtr inner = node->children;
        while (inner && inner->type != XML_ELEMENT_NODE)
            inner = inner->next;
        if (inner)
            levels.emplace_back(inner);
        node = inner;
    }
    auto style = TextStyle(16);
    std::int64_t sum = 0;
    for (auto _ : state) {
        const CCssEngine::TextSummaryScope scope;
        for (const CXmlNode& level : levels) {
            sum += CCssEngine::MeasureTextIn(level, *style, 1260).width;
            sum += CCssEngine::MeasureTextIn(level, *style, 0).width;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["levels"] = static_cast<double>(levels.size());
}

void BM_CssPlaceLongRun(benchmark::State& state) {
    CXmlDoc doc;
    doc.LoadXML(("<r>" + std::string(10000, 'a') + "</r>").c_str());
    const CXmlNode text = CXmlElement(doc).GetFirstChild();
    auto style = TextStyle(static_cast<double>(state.range(0)));
    const CCssEngine::TextSize size = CCssEngine::MeasureText(text, *style, ~0ULL);
    Types::CssBoxList container;
    container.GetFirstBox().m_width = state.range(1);
    Types::CssBoxList run;
    for (auto _ : state) {
        Types::CssLineContext line;
        std::int64_t left = size.width;
        while (left > 0) {
            const std::int64_t rest = CCssEngine::PlaceRun(&line, left, size.height, run, container, true);
            if (rest >= left)
                break;
            left = rest;
        }
        benchmark::DoNotOptimize(line.m_lineCount);
    }
}

}  // namespace

BENCHMARK(BM_CssMeasureNested)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssPlaceLongRun)->Args({16, 1})->Args({1000000000, 1260})->Unit(benchmark::kMicrosecond);
