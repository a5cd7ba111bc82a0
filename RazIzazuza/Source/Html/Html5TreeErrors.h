// The tree builder's parse errors, as the library records them, put into the
// layer's identifiers and sentences.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Html5TreeErrors {

struct TreeError {
    std::string id;       // e.g. "errStrayEndTag-p"
    std::string message;  // one sentence naming the element
    std::size_t offset;   // byte offset of the token that caused it; the text's size at end of file
};

// The tree-construction errors of one parse, in the order they were made.
// page is the text the output was parsed from.
// Whether id names a tree-construction parse error of the layer.
bool IsId(std::string_view id);

// The text of errQuirkyDoctype, which the layer also raises itself.
const char* QuirkyDoctypeText();

std::vector<TreeError> Collect(const GumboOutput& output, std::string_view page);

}  // namespace Html5TreeErrors
