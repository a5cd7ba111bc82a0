/*
 * Parses html5lib tree-construction test files into cases by walking their lines from one "#data"
 * marker to the next. Each case passes through input, errors and expected tree in that order, with
 * one line index shared by all steps. A file that cannot be opened gives no cases.
 */
#include "Html5LibCases.h"

#include <fstream>

namespace testsupport {

std::vector<Html5LibCase> ReadHtml5LibCases(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<Html5LibCase> cases;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (lines[i] != "#data") {
            ++i;
            continue;
        }
        Html5LibCase c;
        c.index = static_cast<int>(cases.size()) + 1;
        std::vector<std::string> data;
        for (++i; i < lines.size() && lines[i] != "#errors"; ++i) data.push_back(lines[i]);
        // Joined with newlines between lines only, so blank input lines survive and no newline is
        // added at the end.
        for (std::size_t k = 0; k < data.size(); ++k) c.data += (k ? "\n" : "") + data[k];
        bool inErrors = true;
        for (++i; i < lines.size() && lines[i] != "#document"; ++i) {
            // Only lines before the first "#" marker count as errors.
            const std::string& line = lines[i];
            // "#new-errors" restates errors under the standard's newer names.
            if (!line.empty() && line[0] == '#') inErrors = false;
            if (line == "#document-fragment") c.fragment = true;
            if (line == "#script-on") c.scriptOn = true;
            if (inErrors && !line.empty()) ++c.errorCount;
        }
        std::vector<std::string> tree;
        for (++i; i < lines.size() && lines[i] != "#data"; ++i) tree.push_back(lines[i]);
        while (!tree.empty() && tree.back().empty()) tree.pop_back();
        for (const std::string& line : tree) {
            // Doctype lines are left out, so the expected text cannot check them.
            if (line.rfind("| <!DOCTYPE", 0) == 0) continue;
            c.expected += line + "\n";
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

std::filesystem::path Html5LibTreeDataDir() {
    return std::filesystem::path(ZEN_THIRD_PARTY_DIR) / "html5lib-tests" / "tree-construction";
}

}  // namespace testsupport
