// Reads the public html5lib tree-construction data files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct Html5LibCase {
    int index = 0;          // 1-based position of the case in its file
    std::string data;       // the page
    std::string expected;   // the "#document" lines, doctype lines left out
    int errorCount = 0;     // lines of "#errors"
    bool fragment = false;
    bool scriptOn = false;
};

std::vector<Html5LibCase> ReadHtml5LibCases(const std::filesystem::path& file);

// The data's folder; empty when it is missing and the test may skip.
std::filesystem::path Html5LibTreeDataDir();

}  // namespace testsupport
