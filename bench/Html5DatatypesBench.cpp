// BM_Html5Datatypes: the datatype library per call on typical values, one
// family at a time; the datatype checks of a typical 30 KB page (the values
// its ids, languages, links, images and form fields hand to the library);
// and the values of a megabyte that a backtracking matcher could not take.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Check/Validator.h"
#include "Html/Html5Validator.h"
#include "TestFolders.h"

namespace {

// The comma expression runs UsePrivateEnvironment and then yields true. As a namespace-scope
// constant it is set before main, and so before the first Library calls CHtml5Validator::Init.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-datatypes-bench", {}, testsupport::Resources::Shipped), true);

using Values = std::vector<std::pair<const char*, std::string>>;

// A validator with the owner it needs. The owner is declared first because members are built in
// that order and the validator takes its address; Init runs in the constructor body, after both
// exist.
struct Library {
    Library() { CHtml5Validator::Init(); }
    CValidator owner;
    CHtml5Validator validator{&owner};

    // Checks each pair once with an empty parameter string and adds up the results. Callers pass
    // the sum to DoNotOptimize, which keeps the calls from being dropped. The length goes along
    // explicitly, as a 32-bit number.
    int Run(const Values& values) {
        int valid = 0;
        for (const auto& [type, value] : values)
            valid += validator.CheckDatatype(type, "", value.data(), static_cast<std::int32_t>(value.size()));
        return valid;
    }
};

Library& TheLibrary() {
    // Built on the first call and then shared by all benchmarks here. They fetch it before their
    // timed loops, so the setup isn't measured.
    static Library library;
    return library;
}

const std::vector<std::pair<const char*, Values>>& Families() {
    // The benchmark argument is an index into this list. Its eight families match DenseRange(0, 7)
    // below, so a family added or removed needs that range changed too.
    static const std::vector<std::pair<const char*, Values>> families = {
        {"inline", {{"ID", "item-42"}, {"hash-name", "#map"}, {"zero", "0"}, {"non-empty-string", "x"}}},
        {"dates", {{"date", "2012-12-31"}, {"time", "21:30:01.123"}, {"datetime-tz", "2012-12-31T23:59+12:00"},
                   {"week", "2010-W40"}}},
        {"numbers", {{"integer", "-42"}, {"integer-non-negative", "640"}, {"float", "1.5e3"},
                     {"float-non-negative", "0.25"}}},
        {"names", {{"charset", "utf-8"}, {"browsing-context-or-keyword", "_blank"}, {"IDREFS", "a b c"},
                   {"custom-element-name", "my-element"}}},
        {"autocomplete", {{"autocomplete-any", "shipping street-address"}, {"autocomplete-any", "off"}}},
        {"language", {{"language", "en"}, {"language", "de-CH-1996"}}},
        {"mime-url", {{"mime-type", "text/css;charset=utf-8"}, {"meta-charset", "text/html; charset=utf-8"},
                      {"iri-ref", "/item/42"}, {"iri", "https://example.com/a?b#c"}}},
        {"others", {{"circle", "10,10,5"}, {"refresh", "5; url=page.html"},
                    {"sandbox-allow-list", "allow-forms allow-scripts"}, {"simple-color", "#00ff00"},
                    {"svg-pathdata", "M0 0 L10 10 A5 5 0 1 0 20 20 Z"}}},
    };
    return families;
}

void BM_Html5Datatypes(benchmark::State& state) {
    const auto& [name, values] = Families()[static_cast<std::size_t>(state.range(0))];
    Library& library = TheLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(library.Run(values));
    state.SetLabel(name);
    // An inverted rate gives elapsed time divided by iterations times values, in seconds. With 4
    // values, 1,000 iterations taking 400 microseconds give 1e-7, that is 100 ns per call.
    state.counters["ns_per_call"] = benchmark::Counter(
        static_cast<double>(values.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Html5Datatypes)->DenseRange(0, 7);

// The values the typical page of Html5CheckBench hands to the library: per
// item an id, a language, two URLs and an autocomplete; 30 KB hold about 90.
void BM_Html5DatatypesTypicalPage(benchmark::State& state) {
    // Three head values, ten navigation links and four values for each of 90 items make 373 calls
    // per iteration.
    Values values = {{"language", "en"}, {"meta-charset", "utf-8"}, {"iri-ref", "/s.css"}};
    for (int i = 0; i < 10; ++i) values.emplace_back("iri-ref", "/c" + std::to_string(i));
    for (int i = 0; i < 90; ++i) {
        const std::string n = std::to_string(i);
        values.emplace_back("ID", "s" + n);
        values.emplace_back("language", "en");
        values.emplace_back("iri-ref", "/item/" + n);
        values.emplace_back("iri-ref", "/i/" + n + ".jpg");
    }
    Library& library = TheLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(library.Run(values));
    state.counters["calls"] = static_cast<double>(values.size());
}
BENCHMARK(BM_Html5DatatypesTypicalPage)->Unit(benchmark::kMicrosecond);

void BM_Html5DatatypesMegabyte(benchmark::State& state) {
    const std::size_t size = 1 << 20;
    // Path and tag grow by whole pieces until they reach the size, so they end on a complete
    // segment or subtag and may overshoot by a few bytes.
    std::string path = "M0 0";
    while (path.size() < size) path += " L10,20 30.5-4 A1 1 0 1 0 5 5";
    std::string tag = "en";
    while (tag.size() < size) tag += "-abc12";
    // Each entry holds a single pair, so Run makes one datatype call per iteration. The long
    // strings are built here, outside the timed loop.
    const Values values[] = {{{"svg-pathdata", path}},
                             {{"integrity-metadata", "sha256-" + std::string(size, 'a')}},
                             {{"date", std::string(size, '2') + "-01-01"}},
                             {{"language", tag}}};
    // Must keep the order of the values above, because one index selects both the data and its
    // label.
    const char* names[] = {"svg-pathdata", "integrity-metadata", "date", "language"};
    const auto index = static_cast<std::size_t>(state.range(0));
    Library& library = TheLibrary();
    for (auto _ : state) benchmark::DoNotOptimize(library.Run(values[index]));
    state.SetLabel(names[index]);
    // Counts the nominal 1,048,576 bytes; the values are slightly longer, for instance by the
    // seven characters of "sha256-".
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_Html5DatatypesMegabyte)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
