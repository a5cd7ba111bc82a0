// The sample console of the README: the indented block that opens with the
// "<scan" line, and the results block of any console text.
#pragma once

#include <string>

namespace readme {

// The README's sample console, its indentation removed, one line per line.
std::string ConsoleSample();
// The lines from "<results>" to "</results>" of the first results block,
// each ending in a newline; empty when there is none.
std::string ResultsBlock(const std::string& console);

}  // namespace readme
