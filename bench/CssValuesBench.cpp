// CSS values and computed styles on the cascade's path: copying and printing
// value lists, unit lookups, and the styles of a 600-element page made with
// group sharing as the cascade makes them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssElement.h"
#include "CssSelect/CssStatics.h"
#include "Linux/XmlDoc.h"
#include "TestFolders.h"

namespace {

using Value = CCssEngine::CssComponentValue;
using List = CCssEngine::CssComponentList;
using Style = CCssEngine::CssComputedStyle;
using Element = CCssEngine::CssElement;

// Initialised during static initialisation, so UseXmlLibrary has run before main starts a
// benchmark; nothing reads the value, hence maybe_unused.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// The remainder of i by 5 picks the kind, so the list holds four values of each of five kinds,
// interleaved. Dimensions get 0, 5, 10 and 15, percentages 2, 7, 12 and 17.
List TwentyValues() {
    List list;
    for (int i = 0; i < 20; ++i) {
        switch (i % 5) {
        case 0: list.m_values.push_back(Value::Dimension(i, 44)); break;
        case 1: list.m_values.push_back(Value::Keyword(7, "none")); break;
        case 2: list.m_values.push_back(Value::Percentage(i)); break;
        case 3: list.m_values.push_back(Value::Color(10, 1, 2, 3, 255)); break;
        default: list.m_values.push_back(Value::Operator(7)); break;
        }
    }
    return list;
}

void BM_CssValues_CopyAndDestroy20(benchmark::State& state) {
    const List list = TwentyValues();
    for (auto _ : state) {
        // The copy lives for one iteration, so its destruction is timed along with its
        // construction.
        List copy(list);
        benchmark::DoNotOptimize(copy.m_values.data());
    }
}
BENCHMARK(BM_CssValues_CopyAndDestroy20);

void BM_CssValues_ToText20(benchmark::State& state) {
    const List list = TwentyValues();
    for (auto _ : state)
        benchmark::DoNotOptimize(CCssEngine::ValueListToText(list));
}
BENCHMARK(BM_CssValues_ToText20);

void BM_CssValues_LookupUnit(benchmark::State& state) {
    // "foo" is no CSS unit, so one lookup in six is a miss. The names are built before the loop,
    // which keeps string construction out of the timing.
    const std::string names[] = {"px", "em", "khz", "dppx", "foo", "vmin"};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CCssEngine::LookupUnit(names[i++ % 6]));
}
BENCHMARK(BM_CssValues_LookupUnit);

// 600 elements: 40 sections of a heading, a paragraph with spans and a list.
std::string Page() {
    // A section yields 16 elements: itself, h2, p, four spans, ul, four li and four a. Forty of
    // them make 640, and doc, html and body bring the total to 643.
    std::string xml = "<doc><html lang='en'><body>";
    for (int s = 0; s < 40; ++s) {
        xml += "<section class='s'><h2 id='h" + std::to_string(s) + "'>t</h2><p class='a b'>";
        for (int k = 0; k < 4; ++k)
            xml += "<span>w</span>";
        xml += "</p><ul>";
        for (int k = 0; k < 4; ++k)
            xml += "<li><a href='#'>x</a></li>";
        xml += "</ul></section>";
    }
    return xml + "</body></html></doc>";
}

// Owns all that one cascade makes. Items sit behind unique_ptr because elements keep raw pointers
// to parents and sibling lists, which must stay valid while the outer vectors grow during the
// recursion.
struct Walk {
    std::vector<std::unique_ptr<Element>> elements;
    std::vector<std::unique_ptr<std::vector<Element*>>> children;
};

// One element's style: unmodified groups shared, every seventh element sets a
// border (its own surround) and a colour (its own text group); a sibling
// with the same tag as its previous sibling shares that one's groups whole.
Element* Cascade(Walk& walk, const CXmlNode& node, Element* parent, std::vector<Element*>* siblings, int index) {
    // Added before the tests below, so walk.elements.size() is this element's position in document
    // order, counted from 1.
    walk.elements.push_back(std::make_unique<Element>(node, parent, siblings, index));
    Element* element = walk.elements.back().get();
    // The root has no parent to share with and starts as a copy of the initial style. It also
    // arrives with null siblings, which the other branch would dereference for an index above 0.
    if (!parent) {
        element->m_style = std::make_unique<Style>(g_cssInitialStyle);
    } else {
        element->m_style = std::make_unique<Style>();
        Style& style = *element->m_style;
        style.m_customProperties = parent->m_style->m_customProperties;
        // The caller appends a child only after its Cascade call returns, so at this point the
        // list ends with the previous sibling, whose style is already complete.
        Element* previous = index > 0 ? (*siblings)[index - 1] : nullptr;
        // The 7th, 14th, 21st element and so on take the other branch even after a sibling of the
        // same tag, because they set values of their own. In a run of four spans, the later three
        // otherwise share with the one before.
        if (previous && previous->m_localName == element->m_localName && walk.elements.size() % 7 != 0) {
            style.ShareGroupsFrom(*previous->m_style);
        } else {
            if (walk.elements.size() % 7 == 0) {
                // Both groups are marked and filled before ShareUnmodifiedGroups runs below, so
                // that they count as this element's own by then.
                style.m_surround->m_modified = 1;
                (*style.m_surround)[Style::SurroundGroup::kBorderTopWidth].m_specified.m_values.push_back(
                    Value::Dimension(1, 44));
                style.m_textInherited->m_modified = 1;
                (*style.m_textInherited)[Style::TextInheritedGroup::kColor].m_specified.m_values.push_back(
                    Value::Color(9, 200, 0, 0, 255));
            }
            style.ShareUnmodifiedGroups(*parent->m_style);
        }
        element->IsTextEntry();
    }
    // Leaves get an empty list too. The raw pointer is taken before the recursion, since nested
    // calls append to walk.children and may move its slots, though not the lists.
    walk.children.push_back(std::make_unique<std::vector<Element*>>());
    std::vector<Element*>* list = walk.children.back().get();
    int position = 0;
    // Type 1 is an element node. Text such as a heading's "t" is skipped and doesn't advance
    // position, so index always matches the child's place in the list.
    for (CXmlNode child = node.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling())
        if (child.GetNodeType() == 1)
            list->push_back(Cascade(walk, child, element, list, position++));
    return element;
}

void BM_CssComputedStyle(benchmark::State& state) {
    CCssEngine::BuildPropertyTables();
    // Parsed once outside the loop, so XML loading isn't timed. The document outlives each Walk,
    // whose elements are built from its nodes.
    CXmlDoc document;
    document.LoadXML(Page().c_str());
    const CXmlElement root(document);
    std::size_t count = 0;
    for (auto _ : state) {
        // Declared inside the loop, so freeing all elements and styles is part of the measured
        // time.
        Walk walk;
        // Room for more than the 643 elements, so this vector never reallocates during the walk.
        walk.elements.reserve(700);
        Cascade(walk, root, nullptr, nullptr, 0);
        count = walk.elements.size();
        benchmark::DoNotOptimize(walk.elements.data());
    }
    state.counters["elements"] = static_cast<double>(count);
}
BENCHMARK(BM_CssComputedStyle)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The style objects alone: one fresh style and its sharing, per element.
void BM_CssComputedStyle_StyleOnly(benchmark::State& state) {
    CCssEngine::BuildPropertyTables();
    const Style root(g_cssInitialStyle);
    std::vector<std::unique_ptr<Style>> styles;
    // 643 is the element count of the page above, which makes the two computed-style results
    // comparable.
    styles.reserve(643);
    for (auto _ : state) {
        // Frees the previous iteration's styles inside the timed loop but keeps the capacity, so
        // the pushes below don't reallocate.
        styles.clear();
        for (int i = 0; i < 643; ++i) {
            styles.push_back(std::make_unique<Style>());
            styles.back()->ShareUnmodifiedGroups(root);
        }
    }
}
BENCHMARK(BM_CssComputedStyle_StyleOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
