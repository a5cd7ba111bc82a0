// An element's start position in its source, kept in the node itself:
// libxml2 fills psvi only while it validates a tree against a schema, which
// these trees never are. Two attributes per element were the largest part of
// most pages' DOM, and only the engine read them.
#pragma once

#include <cstdint>

#include <libxml/tree.h>

// False, keeping nothing, for (0, 0), which reads as no position, and for a
// node other than an element.
bool SetXmlStartPosition(xmlNodePtr element, std::int32_t line, std::int32_t column);
// False when the element keeps none.
bool GetXmlStartPosition(const xmlNode* element, std::int32_t& line, std::int32_t& column);
// The positions of `source`'s elements onto those of `copy`, a deep copy of
// it: libxml2's copies leave psvi out.
void CopyXmlStartPositions(const xmlNode* source, xmlNodePtr copy);
