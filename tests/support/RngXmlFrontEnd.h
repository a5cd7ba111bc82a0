// A small front end for RELAX NG's XML syntax in tests: a schema element tree
// (libxml2) is written out in the compact syntax for the kit's loader, and an
// instance tree is streamed through the kit's five steps.
#pragma once

#include <cstdint>
#include <string>

#include <libxml/tree.h>

namespace rngxml {

// The schema in the compact syntax; false (with the reason) when the XML
// syntax itself is wrong.
bool ToCompact(xmlNodePtr schema, std::string& compact, std::string& reason);

// Streams the element through the steps from `start`; true when no step
// reported an error through the validation hook.
bool Validate(std::int32_t start, xmlNodePtr element);

}  // namespace rngxml
