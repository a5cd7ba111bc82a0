// Selector matching as the cascade drives it: a 600-element page walked with
// the ancestor filter kept up to date, each element tested against the
// candidate selectors of a 2,000-rule sheet (those whose rightmost compound
// names the element's id, one of its classes, its name, or nothing).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../tests/CssSelect/CssSelectorTestSupport.h"
#include "Linux/XmlDoc.h"
#include "TestFolders.h"

namespace {

using namespace cssselecttest;

// The initialiser is run for its effect, during static initialisation; the value itself is never
// read, hence the attribute.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// 600 elements: 40 sections of a heading, a paragraph with spans and a list.
std::string Page() {
    std::string xml = "<doc><html lang='en'><body>";
    // Each section adds 16 elements: itself, h2, p, four spans, ul, four li and four a. Forty of
    // them make 640, and doc, html and body bring the markup to 643.
    for (int s = 0; s < 40; ++s) {
        // The class attribute has a leading and a doubled space, so splitting it must still give
        // just a and b.
        xml += "<section class='s'><h2 id='h" + std::to_string(s) + "'>t</h2><p class=' a  b' data-k='v w'>";
        for (int k = 0; k < 4; ++k)
            xml += "<span class='c" + std::to_string(k) + "'>w</span>";
        xml += "</p><ul>";
        for (int k = 0; k < 4; ++k)
            xml += "<li><a href='#'>x</a></li>";
        xml += "</ul></section>";
    }
    return xml + "</body></html></doc>";
}

// Typical author rules: mostly classes and descendants that seldom match.
std::vector<std::string> Sheet() {
    static const char* const kShapes[] = {
        ".x%d",          ".s .x%d",          "#h%d",              "section .c%d.x%d",       "ul > li a.x%d",
        "li.x%d:nth-child(2n+1)", "a[href].x%d", ".x%d span:first-child", ".a.b .x%d",     "h2 + p.x%d",
        "li.x%d:not(.y)", "a.x%d:hover",     "p[data-k~=v%d]",    ":is(h2, h3) + p.x%d",    "input.x%d:checked",
        "div.x%d p",      "span.x%d:last-of-type", "p.x%d:empty", "section > .x%d:first-child", "ul li.x%d:nth-last-child(2)",
    };
    std::vector<std::string> sheet;
    for (int i = 0; i < 2000; ++i) {
        char text[96];
        // Only "section .c%d.x%d" takes the second number; printf ignores the spare argument for
        // the others. As 20 divides 100, i % 100 also fixes the shape: "#h%d" gets 2, 22, 42, 62
        // and 82, each 20 times. The page has h0 to h39 and no x class, so h2 and h22 give the 40
        // matches to expect per page.
        std::snprintf(text, sizeof text, kShapes[i % 20], i % 100, i % 7);
        sheet.push_back(text);
    }
    return sheet;
}

// Files each selector once, under the most selective part of its rightmost compound: an id, else a
// class, else the element name. The "#" and "." prefixes keep the three kinds apart in one map, so
// "a.x11:hover" is found under ".x11" and not under "a". The pointers are not owned; the selectors
// must outlive the index.
struct Index {
    std::map<std::string, std::vector<Complex*>> byKey;
    std::vector<Complex*> universal;

    void Add(Complex* selector) {
        // The last compound is the one the tested element itself must satisfy; the others speak of
        // its ancestors or siblings.
        const Compound& subject = selector->m_compounds.back();
        for (const auto& simple : subject.m_selectors) {
            if (simple->GetTypeFlags() == kCssSimpleId) {
                byKey["#" + std::string(static_cast<CCssEngine::CssIdSelector&>(*simple).m_name.View())].push_back(selector);
                return;
            }
        }
        for (const auto& simple : subject.m_selectors) {
            if (simple->GetTypeFlags() == kCssSimpleClass) {
                byKey["." + std::string(static_cast<CCssEngine::CssClassSelector&>(*simple).m_name.View())].push_back(selector);
                return;
            }
        }
        if (subject.m_elementName.View() != "*")
            byKey[std::string(subject.m_elementName.View())].push_back(selector);
        else
            universal.push_back(selector);
    }
};

// The vectors own the elements and lists through unique_ptr, so the raw pointers between them stay
// valid when a vector grows and moves its entries.
struct Walk {
    std::vector<std::unique_ptr<Element>> elements;
    std::vector<std::unique_ptr<std::vector<Element*>>> lists;
    std::unordered_map<const Element*, std::vector<Element*>*> children;
    std::uint64_t tests = 0;
    std::uint64_t matches = 0;
};

// Wrappers first, so that every sibling list is whole while matching reads it.
Element* Wrap(Walk& walk, const CXmlNode& node, Element* parent, std::vector<Element*>* siblings, int position) {
    walk.elements.push_back(std::make_unique<Element>(node, parent, siblings, position));
    Element* element = walk.elements.back().get();
    walk.lists.push_back(std::make_unique<std::vector<Element*>>());
    // Kept as a pointer to the list itself, because the recursion below adds to walk.lists and may
    // move its entries.
    std::vector<Element*>* list = walk.lists.back().get();
    walk.children[element] = list;
    int at = 0;
    // Only element nodes (type 1) are wrapped, so positions count from 0 over elements and text
    // between them leaves no gap.
    for (CXmlNode child = node.GetFirstChild(); !child.IsNull(); child = child.GetNextSibling())
        if (child.GetNodeType() == 1)
            list->push_back(Wrap(walk, child, element, list, at++));
    return element;
}

void Test(Walk& walk, Context& context, const std::vector<Complex*>* candidates, Element& element, bool xpathOnly) {
    if (!candidates)
        return;
    for (Complex* selector : *candidates) {
        ++walk.tests;
        // EvaluateXPath takes no context, but Cascade keeps the ancestor filter up to date in both
        // modes, so the two benchmarks differ only in this test.
        const bool matched = xpathOnly ? selector->IsMatchable() && selector->EvaluateXPath(element)
                                       : selector->Matches(context, element);
        walk.matches += matched;
    }
}

void Cascade(Walk& walk, Context& context, const Index& index, Element& element, bool xpathOnly) {
    // Gives null for a key without selectors, which Test takes as nothing to do.
    const auto find = [&](const std::string& key) {
        const auto found = index.byKey.find(key);
        return found == index.byKey.end() ? nullptr : &found->second;
    };
    if (!element.GetId().IsEmpty())
        Test(walk, context, find("#" + std::string(element.GetId().View())), element, xpathOnly);
    for (const CssHashedName& name : element.GetClasses())
        Test(walk, context, find("." + std::string(name.View())), element, xpathOnly);
    Test(walk, context, find(std::string(element.m_localName.View())), element, xpathOnly);
    Test(walk, context, &index.universal, element, xpathOnly);
    // Counted only after the element's own tests, so that the filter holds just its ancestors
    // then; the matching CountDown after the subtree restores it for the next sibling.
    context.CountUp(element);
    // Wrap files a list for every element, an empty one for a leaf, so the lookup never yields a
    // null pointer.
    for (Element* child : *walk.children[&element])
        Cascade(walk, context, index, *child, xpathOnly);
    context.CountDown(element);
}

void RunMatch(benchmark::State& state, bool xpathOnly) {
    CXmlDoc document;
    document.LoadXML(Page().c_str());
    const CXmlElement root(document);
    std::vector<std::unique_ptr<Complex>> selectors;
    Index index;
    for (const std::string& text : Sheet()) {
        // Kept even when it cannot be matched, as this vector owns the selectors; only matchable
        // ones reach the index.
        selectors.push_back(Build(text));
        if (selectors.back()->IsMatchable())
            index.Add(selectors.back().get());
    }
    std::uint64_t tests = 0, matches = 0, elements = 0;
    // The counter is static and runs on across benchmarks, so only the difference from here
    // counts.
    const std::uint32_t xpathBefore = Complex::s_xpathEvaluations;
    for (auto _ : state) {
        // A new walk and context per iteration stand for a new page, so wrapping the elements is
        // timed along with matching.
        Walk walk;
        walk.elements.reserve(700);
        Context context;
        // Wrap is an argument, so the whole tree is wrapped before Cascade tests its first
        // element.
        Cascade(walk, context, index, *Wrap(walk, root, nullptr, nullptr, 0), xpathOnly);
        // Tests add up over all iterations for the rate, while matches and elements keep the
        // figures of the last page.
        tests += walk.tests;
        matches = walk.matches;
        elements = walk.elements.size();
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["tests/s"] = benchmark::Counter(static_cast<double>(tests), benchmark::Counter::kIsRate);
    state.counters["xpath/page"] =
        static_cast<double>(Complex::s_xpathEvaluations - xpathBefore) / static_cast<double>(state.iterations());
}

void BM_CssSelectorMatch(benchmark::State& state) { RunMatch(state, false); }
BENCHMARK(BM_CssSelectorMatch)->Unit(benchmark::kMicrosecond);

// Every candidate through its compiled XPath text: what the direct test saves.
void BM_CssSelectorMatchXPathOnly(benchmark::State& state) { RunMatch(state, true); }
BENCHMARK(BM_CssSelectorMatchXPathOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
