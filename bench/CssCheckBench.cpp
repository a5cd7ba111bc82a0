// The CSS checks on the crawl path: one name, value and count check of a
// declaration; a 4 KB style block through the CSS validator into a page's
// tree; and the keyword name of an id by a walk over the names (as it was)
// and by the id-indexed array.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "Linux/XmlDoc.h"

namespace {

// Both strings go through FirstToken, so a name or value of several tokens would count only by its
// first.
struct CDeclarationCase {
    const char* name;
    const char* value;
};

// The declarations of the checks' own test table.
const CDeclarationCase kCases[] = {
    {"margin", "5"},       {"z-index", "1.5"},   {"font-weight", "550.5"}, {"padding", "-1px"},
    {"orphans", "0"},      {"width", "10deg"},   {"float", "middle"},      {"outline-color", "banana"},
    {"margin", "0"},       {"z-index", "2"},     {"font-family", "Foo"},   {"width", "10qq"},
    {"z-index", "1e3"},    {"line-height", "2fr"}, {"color", "banana"},    {"colr", "red"},
    {"--Brand", "x"},      {"marker-offset", "1px"}, {"font", "12px"},     {"font", "caption"},
    {"margin", "inherit"}, {"float", "left"},
};

// The scanner is gone once the token is returned, but the std::string made from a case's literal
// lives to the end of the caller's full expression, and so through the Intern call there.
CssToken FirstToken(const std::string& text) {
    CCssScanner scanner(text, nullptr);
    CssLocation location;
    CssToken token = scanner.NextToken(location);
    return token;
}

void BM_CssChecks(benchmark::State& state) {
    CssInitTables();
    // The checks are called directly and nothing is parsed, so an empty text is enough for the
    // scanner the driver needs.
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner);
    std::vector<std::pair<const CssToken*, const CssToken*>> tokens;
    // Scanning and interning happen ahead of the timed loop, which leaves only the checks in the
    // measurement.
    for (const CDeclarationCase& c : kCases)
        tokens.emplace_back(driver.Intern(FirstToken(c.name)), driver.Intern(FirstToken(c.value)));
    const CssPosition pos{1, 1};
    for (auto _ : state) {
        for (const auto& [name, value] : tokens) {
            driver.CheckPropertyName(pos, name);
            // No grammar runs here to set the driver's state, and the next two checks are not
            // passed the name, so the property and a count of one value are set by hand.
            driver.m_propertyToken = name;
            driver.m_valueCount = 1;
            // Reset for each declaration, so that a count left by one case cannot reach the next.
            driver.m_cssWideKeywordCount = driver.m_systemFontKeywordCount = driver.m_uncheckedValueCount = 0;
            benchmark::DoNotOptimize(driver.CheckPropertyValue(pos, value));
            benchmark::DoNotOptimize(driver.CheckValueCount(pos));
            // Emptied each time, so that values recorded by the checks cannot pile up over the
            // iterations.
            driver.m_componentList.m_values.clear();
        }
    }
    // Three checks per declaration.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tokens.size() * 3));
}
BENCHMARK(BM_CssChecks);

std::string StyleBlock() {
    static const char* const kRules[] = {
        "body{margin:0;padding:0;font:14px/1.5 \"Helvetica Neue\",Arial,sans-serif;color:#333}\n",
        "#header .nav > li a:hover{color:rgb(12,34,56);text-decoration:none}\n",
        ".btn{background:linear-gradient(to bottom,#08c 0%,#04c 100%);border:1px solid rgba(0,0,0,.25)}\n",
        "@media screen and (max-width:767px){.span4{float:none;width:auto;margin-left:0}}\n",
        ".grid{display:grid;gap:calc(1rem + 2px);z-index:1.5;colr:red}\n",
        ".clearfix:after{clear:both;*zoom:1}\n",
        "ul li:nth-child(2n+1){background-color:hsl(210,50%,95%) !important}\n",
    };
    std::string block;
    // Whole rules are appended in turn, the eighth being the first again, so the block ends on a
    // complete rule and passes 4096 bytes by less than one rule.
    for (std::size_t i = 0; block.size() < 4096; ++i)
        block += kRules[i % (sizeof kRules / sizeof kRules[0])];
    return block;
}

void BM_CssValidatorStyleBlock(benchmark::State& state) {
    CssInitTables();
    const std::string block = StyleBlock();
    // One page for the run: a page check builds its validator once, too.
    CValidator page;
    page.GetDocument().Create();
    // libxml2's document and node structs begin with the same fields, which is what lets the
    // document stand as the current node; the root element is then opened under it.
    page.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(page.GetDocument().GetDoc())));
    page.NewElement(L"doc", 1, 1, 3585, 0);
    for (auto _ : state) {
        // Opened and closed within one iteration, so that the next style element goes under doc
        // again and not inside the last one.
        page.NewElement(L"style", 2, 5, 0, 0);
        // Built inside the loop, so its construction and destruction are part of the time.
        CCssValidator css(&page);
        css.SetBase(2, 12);
        css.ParseMimeType(block.data(), block.size(), "text/css");
        page.CloseElement(0);
        benchmark::DoNotOptimize(page.GetOpenElementCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_CssValidatorStyleBlock)->Unit(benchmark::kMicrosecond);

// The former reverse lookup: a walk over every name of the table.
std::string KeywordNameByWalk(int id) {
    // The callback captures nothing, so the wanted id and the result travel through its context
    // pointer.
    struct Search {
        int id;
        std::string found;
    } search{id, {}};
    CssForEachTableName(
        "keyword",
        [](std::string_view name, void* context) {
            auto* s = static_cast<Search*>(context);
            // The first name with the id wins; after that the lookup is skipped, but the callback
            // has no way to stop the walk.
            if (s->found.empty() && CssLookupKeyword(name) == s->id)
                s->found.assign(name);
        },
        &search);
    return search.found.empty() ? "unknown" : search.found;
}

void BM_CssKeywordName(benchmark::State& state) {
    CssInitTables();
    const bool walk = state.range(0) == 0;
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(walk ? KeywordNameByWalk(id) : CssKeywordName(id));
        // Cycles through 1 to 196 and never gives 0: 195 leads to 196, and 196 % 196 + 1 leads
        // back to 1.
        id = id % 196 + 1;
    }
    state.SetLabel(walk ? "walk (before)" : "indexed (after)");
}
BENCHMARK(BM_CssKeywordName)->Arg(0)->Arg(1);

}  // namespace
