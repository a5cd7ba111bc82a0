/*
 * Cuts text blocks out line by line: the indented sample from the README under ZEN_SOURCE_DIR, and
 * the first results block of a console text.
 */
#include "ReadmeConsole.h"

#include <fstream>
#include <sstream>

namespace readme {

std::string ConsoleSample() {
    std::ifstream in(std::string(ZEN_SOURCE_DIR) + "/README.md");
    std::string sample;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line.rfind("    <scan ", 0) == 0) inside = true;
        if (!inside) continue;
        // Any line with less than four blanks ends the sample, an empty one included. Deeper
        // indentation survives beyond the four removed.
        if (line.rfind("    ", 0) != 0) break;
        sample += line.substr(4) + "\n";
    }
    return sample;
}

std::string ResultsBlock(const std::string& console) {
    std::istringstream in(console);
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "<results>") inside = true;
        if (!inside) continue;
        block += line + "\n";
        if (line == "</results>") return block;
    }
    // A block that was opened but not closed also ends here.
    return std::string();
}

}  // namespace readme
