// The HTML5 layer's parse errors against the public html5lib tree-construction
// data: per case, the number of parse errors reported must equal the number
// the data lists. The cases that differ are listed with the reason; a listed
// case that agrees fails the test, so the list only shrinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Html5LibCases.h"
#include "Html5Recorder.h"

using testsupport::Html5Event;

namespace {

struct Departure {
    const char* file;
    int index;
    const char* reason;
};

#include "Html5ParseErrorCountDepartures.inc"

// Parse errors as the data counts them: a duplicate id is a conformance
// error, not a parse error, and the elements left open at one place make
// one complaint there.
int CountParseErrors(const std::vector<Html5Event>& events) {
    int count = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> unclosedPlaces;
    for (const Html5Event& e : events) {
        if (e.kind != Html5Event::Error || e.name == "errDuplicateId") continue;
        if (e.name == "errListUnclosedStartTags" && !unclosedPlaces.insert({e.line, e.column}).second) continue;
        ++count;
    }
    return count;
}

}  // namespace

TEST(Html5ParseErrorCount, AgreesWithThePublicDataExceptListedCases) {
    const std::filesystem::path dir = testsupport::Html5LibTreeDataDir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "tree-construction data not found at " << dir;
    std::map<std::pair<std::string, int>, std::string> listed;
    for (const Departure& d : kDepartures) listed[{d.file, d.index}] = d.reason;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".dat") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    // HTML5_ERRORS_VERBOSE=1 prints each unlisted difference in the list's form.
    const bool verbose = std::getenv("HTML5_ERRORS_VERBOSE") != nullptr;
    int compared = 0;
    int agreed = 0;
    std::set<std::pair<std::string, int>> seen;
    for (const std::filesystem::path& file : files) {
        const std::string name = file.filename().string();
        for (const testsupport::Html5LibCase& c : testsupport::ReadHtml5LibCases(file)) {
            if (c.fragment || c.scriptOn) continue;
            ++compared;
            const auto key = std::make_pair(name, c.index);
            const bool isListed = listed.count(key) != 0;
            if (isListed) seen.insert(key);
            const std::vector<Html5Event> events = testsupport::ParseHtml5(c.data);
            const int count = CountParseErrors(events);
            if (count == c.errorCount) {
                ++agreed;
                EXPECT_FALSE(isListed) << name << " case " << c.index << " is listed (" << listed[key]
                                       << ") but now agrees";
                continue;
            }
            if (isListed) continue;
            if (verbose) {
                std::cout << "    {\"" << name << "\", " << c.index << ", \"\"},  // " << count << " vs "
                          << c.errorCount << "\n";
            }
            ADD_FAILURE() << name << " case " << c.index << ": " << count << " errors, the data lists "
                          << c.errorCount << "\n#data\n"
                          << c.data << "\n#reported\n"
                          << testing::PrintToString(testsupport::Describe(testsupport::Html5Errors(events)));
        }
    }
    for (const auto& [key, reason] : listed) {
        EXPECT_TRUE(seen.count(key)) << "listed case not in the data: " << key.first << " " << key.second;
    }
    std::cout << "compared " << compared << " cases, " << agreed << " agree, " << listed.size()
              << " listed departures\n";
    ASSERT_GT(compared, 1000);
    EXPECT_GE(agreed * 10, compared * 9) << "fewer than 90 % of the cases agree";
}
