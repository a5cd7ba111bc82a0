// The cascade of one page, apart from building its DOM and parsing its
// sheets: a page of nav lists, cards and a table under a generated sheet with
// class, element, id, attribute and universal selectors in the proportions of
// a CSS framework, with a few style attributes that repeat. Arguments:
// elements and rules, so that 2,500 against 5,000 elements and 1,000 against
// 2,000 rules show the growth. Counters: elements/s, the selectors the
// indexes hand to matching per element (browser sheet included) and the share
// of elements that took their styles from a parent, a sibling or an earlier
// element of the same inputs.
// BM_CssCascadeCustom: `:root` holding many custom properties and
// `* { --x: 1 }`, whose cost must not grow with the custom properties in
// scope. BM_CssCascadeTypical: a 30 KB page under the 2,000-rule sheet,
// with no rule set (every computed-style attribute written, as for a bare
// engine) and with the bundled rules (only what they read is written).
// BM_CssComputeValues: the value computation alone on the 5,000-element page,
// in ns per element (see ComputeValuesBench).
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "BundledRules.h"
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"
#include "Html/Html5Validator.h"
#include "Html/HtmlValidator.h"
#include "Html5SchemaRecorder.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-cascade-bench", {}, testsupport::Resources::Shipped), true);

// Appends a formatted line; every shape fits in 1 KB.
template <class... Args>
void Append(std::string& out, const char* format, Args... args) {
    char line[1024];
    std::snprintf(line, sizeof line, format, args...);
    out += line;
}

// Element names of the element-keyed rules, taken in turn.
const char* const kElementNames[] = {"p", "h3", "a", "li", "td", "span", "ul", "div", "img", "th", "tr", "table",
                                     "nav", "main", "article", "header", "body", "html", "h1", "h2", "button",
                                     "input", "label", "small"};

// One rule per step, the shape chosen from a cycle of 50: 41 keyed by a class,
// 6 by an element (their names taken in turn), 2 by an id and one unfiled
// (attributes alone every other cycle, a class otherwise; the universal
// box-sizing rule once), about 1% of the sheet's selectors offered to every
// element. Names repeat modulo small numbers so that a fraction of each family
// meets the page, as a framework's do.
std::string FrameworkSheet(std::size_t rules) {
    std::string sheet;
    const std::size_t names = sizeof kElementNames / sizeof kElementNames[0];
    for (std::size_t i = 0; i < rules; ++i) {
        const std::size_t m = i / 50;
        const char* element = kElementNames[(m * 6 + i % 50) % names];
        switch (i % 50) {
        case 0:
            if (i == 0)
                sheet += "*,::before,::after{box-sizing:border-box}\n";
            else
                Append(sheet, ".ratio-%zu::before{display:block;padding-top:75%%;content:\"\"}\n", m);
            break;
        case 1: Append(sheet, "%s{margin-top:0;margin-bottom:%zupx}\n", element, m % 16); break;
        case 2: Append(sheet, "%s{font-weight:500;font-size:calc(1.3rem + .6vw);line-height:1.2}\n", element); break;
        case 3: Append(sheet, "nav ul %s{text-decoration:none}\n", element); break;
        case 4: Append(sheet, "table %s+%s{border-left:1px solid #dee2e6}\n", element, element); break;
        case 5: Append(sheet, "%s:first-child{margin-top:%zupx}\n", element, m % 5); break;
        case 6: Append(sheet, "%s[title]{cursor:help}\n", element); break;
        case 7: Append(sheet, "#card-%zu{scroll-margin-top:4rem}\n", m * 7); break;
        case 8: Append(sheet, "#top-%zu .nav-link{color:#f8f9fa}\n", m); break;
        case 9:
            if (m == 0)
                sheet += "[hidden]{display:none!important}\n";
            else
                Append(sheet, ".visually-hidden-%zu{position:absolute!important;clip:rect(0,0,0,0)!important}\n", m);
            break;
        case 10:
            if (m % 2)
                Append(sheet, "[data-toggle=\"t%zu\"]{cursor:pointer}\n", m);
            else
                Append(sheet, ".toggle-%zu[data-toggle]{cursor:pointer}\n", m);
            break;
        case 11: Append(sheet, "input[type=\"text\"].form-%zu{width:100%%;padding:.375rem .75rem}\n", m); break;
        case 12: case 13: case 14: case 15: case 16:
            Append(sheet, ".u-m-%zu{margin:%zupx!important}\n", i % 400, i % 9);
            break;
        case 17: case 18: case 19:
            Append(sheet, ".p-%zu{padding:%zupx %zupx}\n", i % 300, i % 7, i % 11);
            break;
        case 20: case 21:
            Append(sheet, ".card-%zu .card-body>p{padding:4px 8px;color:#333;line-height:1.5}\n", i % 60);
            break;
        case 22: case 23:
            Append(sheet, ".btn-%zu:hover,.btn-%zu:focus{background-color:rgb(12,34,56);border:1px solid transparent}\n",
                   i % 40, i % 40);
            break;
        case 24: Append(sheet, ".nav-link.v%zu{display:block;padding:.5rem 1rem}\n", i % 30); break;
        case 25: Append(sheet, ".nav-item+.nav-item{margin-left:%zupx}\n", m % 4); break;
        case 26: Append(sheet, ".col-md-%zu{flex:0 0 auto;width:%zu%%}\n", m % 12 + 1, (m % 12 + 1) * 8); break;
        case 27: Append(sheet, ".row>.col-%zu{padding-right:.75rem;padding-left:.75rem}\n", m % 12 + 1); break;
        case 28: Append(sheet, ".card{position:relative;display:flex;flex-direction:column;border-radius:.%zurem}\n", m % 9);
            break;
        case 29: Append(sheet, ".card-title{margin-bottom:.%zurem}\n", m % 9); break;
        case 30: sheet += ".card-text:last-child{margin-bottom:0}\n"; break;
        case 31: Append(sheet, ".badge.bg-%zu{color:#fff;background-color:#0d6efd}\n", i % 8); break;
        case 32: Append(sheet, ".table-striped>tbody>tr:nth-of-type(odd)>.c%zu{background-color:#f2f2f2}\n", m % 5);
            break;
        case 33: Append(sheet, ".text-%zu{color:rgb(%zu,%zu,%zu)!important}\n", i % 20, i % 256, m % 256, std::size_t{40}); break;
        case 34: Append(sheet, ".d-%zu-flex{display:flex!important}\n", i % 100); break;
        case 35: Append(sheet, ".fw-%zu{font-weight:%zu}\n", m % 9, (m % 9 + 1) * 100); break;
        case 36: Append(sheet, ".list-unstyled>li.i%zu{list-style:none}\n", m % 10); break;
        case 37: Append(sheet, ".progress-bar.w-%zu{transition:width .6s ease}\n", m % 4); break;
        case 38: Append(sheet, ".navbar-%zu .navbar-nav .nav-link{padding-right:.5rem}\n", m % 3); break;
        case 39: Append(sheet, ".card-img-top{width:100%%;border-top-left-radius:%zupx}\n", m % 6); break;
        case 40: sheet += ".btn{display:inline-block;padding:.375rem .75rem;font-size:1rem;border:1px solid transparent}\n";
            break;
        case 41: Append(sheet, ".btn-primary.s%zu{color:#fff;background-color:#0d6efd;border-color:#0d6efd}\n", m % 6); break;
        case 42: Append(sheet, ".table>:not(caption)>*>.x%zu{padding:.5rem .5rem}\n", m); break;
        case 43: Append(sheet, ".container-%zu{max-width:%zupx;margin-right:auto;margin-left:auto}\n", m, 540 + m * 10);
            break;
        case 44: Append(sheet, ".sr-only-%zu{position:absolute!important;width:1px!important;height:1px!important}\n", m);
            break;
        case 45: Append(sheet, ".align-%zu{vertical-align:middle}\n", i % 50); break;
        case 46: Append(sheet, ".shadow-%zu{box-shadow:0 .5rem 1rem rgba(0,0,0,.15)}\n", m % 3); break;
        case 47: Append(sheet, ".border-%zu{border:%zupx solid #dee2e6}\n", m % 5, m % 5); break;
        case 48: Append(sheet, ".rounded-%zu{border-radius:%zurem}\n", m % 5, m % 5); break;
        default: Append(sheet, ".g-%zu{--gutter-x:%zurem}\n", m % 6, m % 6); break;
        }
    }
    return sheet;
}

// A page of about `elements` elements below body: a nav list, rows of cards
// and a striped table, in shares of about one fifth, two fifths and the rest.
// The nav list comes in menus of twelve alike items.
// Progress bars carry one of four style texts, one cell in 25 another.
std::string FrameworkPage(int elements, const std::string& sheet) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8><title>Bench</title><style>\n" + sheet +
        "</style></head>\n<body class=\"page home\">\n";
    int count = 0;
    page += "<header id=top-1 class=\"navbar navbar-1\"><nav><ul class=\"nav navbar-nav list-unstyled\">\n";
    count += 3;
    for (int i = 0; count < elements / 5; ++i, count += 2)
        Append(page, "<li class=\"nav-item i%d\"><a class=\"nav-link v%d\" href=\"/p/%d\">Link %d</a></li>\n", i / 12 % 10,
               i / 12 % 30, i, i);
    page += "</ul></nav></header>\n<main id=content class=\"container-3\"><div class=row>\n";
    count += 2;
    for (int i = 0; count < elements * 3 / 5; ++i, count += 12) {
        Append(page,
               "<div class=\"col-md-4 col-4\"><article class=\"card card-%d shadow-1\" id=card-%d>"
               "<img class=card-img-top src=\"/i/%d.jpg\" alt=\"\"><div class=card-body>"
               "<h3 class=card-title>Item %d</h3><p class=\"card-text u-m-%d\">Price <span class=\"badge bg-%d\" "
               "title=price>%d EUR</span></p>"
               "<div class=progress><div class=\"progress-bar w-%d\" style=\"width: %d%%\"></div></div>"
               "<a class=\"btn btn-primary btn-%d s1\" href=\"/item/%d\" data-toggle=t%d>More</a></div></article></div>\n",
               i % 60, i, i, i, i % 100, i % 8, i, i % 4, (i % 4 + 1) * 25, i % 40, i, i % 40);
    }
    page += "</div>\n<table class=\"table table-striped\"><thead><tr><th>Name<th>Price<th>Stock<th>Rating<th>Note"
            "<tbody>\n";
    count += 10;
    for (int i = 0; count < elements; ++i, count += 7) {
        Append(page, "<tr><td class=c%d>Row %d<td class=\"x%d p-%d\">%d<td>%d", i % 5, i, i % 40, i % 300, i, i % 17);
        if (i % 25 == 0)
            Append(page, "<td style=\"text-align:right\">%d", i);
        else
            Append(page, "<td class=align-%d>%d", i % 50, i);
        Append(page, "<td><span class=text-%d>note</span>\n", i % 20);
    }
    return page + "</table></main>\n</body></html>\n";
}

// The many custom properties on :root and one on every element.
std::string CustomPropertySheet(int properties) {
    std::string sheet = ":root{";
    for (int i = 0; i < properties; ++i) Append(sheet, "--p%d:%dpx;", i, i);
    return sheet + "}\n*{--x:1}\n";
}

// The bench page's site, made once: the cascade bench reuses one start page.
struct BenchSite {
    testsupport::CTempFolder folder{"zen-css-cascade-bench"};
    CCrawlBuilder builder{g_theWeb};
    CPage* page = nullptr;

    BenchSite() {
        CHtml5SchemaRecorder::Stop();
        // The test host keeps every stand-in call; a cascade makes thousands.
        SetStandInJournalSink(nullptr);
        CPrefs::Global().m_parseHtml5.m_value = 1;
        CCssEngine::Init();
        page = builder.AddStartPage(builder.AddSite("http://bench.test/"));
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType("text/html");
    }
};

BenchSite& Site() {
    static BenchSite s_site;
    return s_site;
}

// A page's DOM and sheets on a validator, ready for the cascade: the check
// runs muted, which leaves the cascade out, and is unmuted afterwards.
struct PreparedPage {
    std::unique_ptr<CValidator> owner;
    std::unique_ptr<CHtml5Validator> validator;

    explicit PreparedPage(const WideString& path) {
        owner = std::make_unique<CValidator>();
        owner->SetPage(Site().page);
        owner->GetCssEngine()->SetEnabled(true);
        owner->GetDocument().Create();
        // As a checked page's: names and short values come from the dictionary.
        if (xmlDocPtr doc = owner->GetDocument().GetDoc(); doc && !doc->dict) doc->dict = xmlDictCreate();
        owner->SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner->GetDocument().GetDoc())));
        owner->NewElement(L"doc", 1, 1, 3585, 0);
        const auto mode = owner->GetIssueMode();
        owner->SetIssueMode(kIssueModeSuppressed);
        validator = std::make_unique<CHtml5Validator>(owner.get());
        validator->ParseMimeType(path, "text/html");
        owner->SetIssueMode(mode);
    }

    void Cascade() { owner->GetCssEngine()->ApplyStyleSheets(1, validator.get()); }
};

WideString WritePage(const std::string& bytes, const char* name) {
    std::ofstream(Site().folder.File(name), std::ios::binary) << bytes;
    return Site().folder.WideFile(name);
}

// One untimed cascade with the observer: the styled elements and the
// selectors the indexes offer them.
struct CascadeCounts {
    double elements = 0;
    double candidates = 0;
};

std::size_t Offered(const CCssEngine::CssStyleSheet& sheet, CCssEngine::CssElement& element) {
    const CCssEngine::CssStyleSheet::Contents& contents = sheet.Read();
    auto sizeOf = [](const CCssEngine::CssStyleSheet::SelectorIndex& index, const CssHashedName& name) {
        const auto found = index.find(name);
        return found == index.end() ? std::size_t{0} : found->second.size();
    };
    std::size_t count = contents.m_others.size();
    if (!element.GetId().IsEmpty()) count += sizeOf(contents.m_ids, element.GetId());
    for (const CssHashedName& name : element.GetClasses()) count += sizeOf(contents.m_classes, name);
    if (!element.m_localName.IsEmpty()) count += sizeOf(contents.m_elements, element.m_localName);
    return count;
}

CascadeCounts Count(const WideString& path) {
    PreparedPage prepared(path);
    CascadeCounts counts;
    const CCssEngine& engine = *prepared.owner->GetCssEngine();
    CCssEngine::SetElementObserverForTests([&](const CCssEngine::CssElement& seen, int) {
        // Only the element's own words are read, through the wrapper the walk still holds.
        auto& element = const_cast<CCssEngine::CssElement&>(seen);
        if (element.m_pseudoElement != 0) return;
        counts.elements += 1;
        counts.candidates += static_cast<double>(Offered(g_cssBrowserStyleSheet, element));
        for (const CCssEngine::CssStyleSheet& sheet : engine.GetStyleSheets())
            counts.candidates += static_cast<double>(Offered(sheet, element));
    });
    prepared.Cascade();
    CCssEngine::SetElementObserverForTests(nullptr);
    return counts;
}

void CascadeBench(benchmark::State& state, const std::string& sheet, int elements) {
    const std::string bytes = FrameworkPage(elements, sheet);
    const WideString path = WritePage(bytes, "page.html");
    const CascadeCounts counts = Count(path);
    const std::uint32_t sharedBefore = CCssEngine::s_stylesShared;
    const std::uint32_t computedBefore = CCssEngine::s_stylesComputed;
    for (auto _ : state) {
        state.PauseTiming();
        {
            PreparedPage prepared(path);
            state.ResumeTiming();
            prepared.Cascade();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    const double shared = CCssEngine::s_stylesShared - sharedBefore;
    const double computed = CCssEngine::s_stylesComputed - computedBefore;
    state.counters["elements"] = counts.elements;
    state.counters["elements/s"] =
        benchmark::Counter(counts.elements * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["candidates/element"] = counts.elements > 0 ? counts.candidates / counts.elements : 0;
    state.counters["shared%"] = shared + computed > 0 ? 100 * shared / (shared + computed) : 0;
    state.counters["markup KB"] = static_cast<double>(bytes.size() - sheet.size()) / 1024;
}

void BM_CssCascade(benchmark::State& state) {
    CascadeBench(state, FrameworkSheet(static_cast<std::size_t>(state.range(1))), static_cast<int>(state.range(0)));
}

void BM_CssCascadeCustom(benchmark::State& state) {
    CascadeBench(state, CustomPropertySheet(static_cast<int>(state.range(1))), static_cast<int>(state.range(0)));
}

// About 30 KB of markup besides the sheet, the size of a typical page.
void BM_CssCascadeTypical(benchmark::State& state) {
    if (state.range(1) != 0 && !bundledrules::LoadIntoRuleSet()) {
        state.SkipWithError("the bundled rule set did not load");
        return;
    }
    CascadeBench(state, FrameworkSheet(2000), static_cast<int>(state.range(0)));
    g_theRuleSet.Clear();
}

// The computation has no entry of its own in a page's cascade, so it is timed
// inside one: as the walk finishes an element, a second wrapper of the same
// node (parent and siblings of the walk) is matched afresh, untimed, and only
// CCssEngine::ComputeValues of its style is timed, against the parent's
// finished style and box list. Every element is computed, none shared; the
// :hover and :focus styles are left out.
void BM_CssComputeValues(benchmark::State& state) {
    using Element = CCssEngine::CssElement;
    using Style = CCssEngine::CssComputedStyle;
    const std::string sheet = FrameworkSheet(static_cast<std::size_t>(state.range(1)));
    const WideString path = WritePage(FrameworkPage(static_cast<int>(state.range(0)), sheet), "page.html");
    double elements = 0;
    double nanoseconds = 0;
    for (auto _ : state) {
        PreparedPage prepared(path);
        CCssEngine& engine = *prepared.owner->GetCssEngine();
        CValidator* validator = prepared.validator.get();
        CCssEngine::CssApplyContext context;
        context.SetUpRun(1);
        context.m_validator = dynamic_cast<CHtmlValidator*>(validator);
        std::chrono::nanoseconds spent{0};
        CCssEngine::SetElementObserverForTests([&](const Element& seen, int) {
            if (seen.m_pseudoElement != 0 || !seen.m_parent || !seen.m_parent->m_style)
                return;
            Element& parent = *seen.m_parent;
            const Style& parentStyle = *parent.m_style;
            Element* root = &parent;
            context.m_filter.fill(0);
            for (Element* ancestor = &parent; ancestor; ancestor = ancestor->m_parent) {
                context.CountUp(*ancestor);
                root = ancestor;
            }
            const CCssEngine::CssComponentList& rootSize =
                (*root->m_style->m_textInherited)[Style::TextInheritedGroup::kFontSize].m_computed;
            context.m_rootFontSize = rootSize.IsSingle(CCssEngine::kCssDimension) ? rootSize[0].GetNumber() : 16;

            Element twin(CXmlNode(seen.GetNode()), &parent, seen.m_siblings, seen.m_index);
            twin.m_style = std::make_unique<Style>();
            twin.m_style->m_customProperties = parentStyle.m_customProperties;
            twin.m_style->m_context.m_lineContext = parentStyle.m_context.m_lineContext;
            engine.MatchRules(twin, g_cssBrowserStyleSheet, context, 1);
            std::uint32_t position = 2;
            for (const CCssEngine::CssStyleSheet& each : engine.GetStyleSheets())
                engine.MatchRules(twin, each, context, position++);
            std::shared_ptr<CCssEngine::CssRule> attribute;
            engine.ApplyStyleAttribute(*twin.m_style, twin, context, attribute);
            Style& style = *twin.m_style;
            style.ShareUnmodifiedGroups(parentStyle);
            style.ComputeSpecifiedValues(parentStyle);
            const auto start = std::chrono::steady_clock::now();
            CCssEngine::ComputeValues(style, context, twin, parentStyle, parent.m_style->m_context, validator, false);
            spent += std::chrono::steady_clock::now() - start;
            elements += 1;
        });
        prepared.Cascade();
        CCssEngine::SetElementObserverForTests(nullptr);
        nanoseconds += static_cast<double>(spent.count());
        state.SetIterationTime(static_cast<double>(spent.count()) / 1e9);
    }
    state.counters["elements"] = elements / static_cast<double>(state.iterations());
    state.counters["ns/element"] = elements > 0 ? nanoseconds / elements : 0;
}

}  // namespace

BENCHMARK(BM_CssComputeValues)->Args({5000, 2000})->Args({2500, 2000})->Args({1050, 2000})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssCascade)->Args({2500, 2000})->Args({5000, 2000})->Args({5000, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssCascadeCustom)->Args({5000, 1000})->Args({5000, 2000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CssCascadeTypical)->Args({1050, 0})->Args({1050, 1})->ArgNames({"", "bundled"})->Unit(benchmark::kMillisecond);
