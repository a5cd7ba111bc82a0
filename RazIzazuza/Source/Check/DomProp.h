// Attributes written onto a page DOM by the million: names and short values
// shared through the document's dictionary.
#pragma once

#include <cstddef>

#include <libxml/tree.h>

// A string of the document's dictionary, or a copy of its own when the
// document has none or the text is long.
xmlChar* DomText(xmlDocPtr doc, const char* text, std::size_t length);
// Appends an attribute after `last` (null: the element has none); its name
// must be a dictionary string. `sharedValue`, when given, is one too.
void AppendDomProp(xmlNodePtr node, xmlAttrPtr last, const xmlChar* name, const char* value,
                   const xmlChar* sharedValue = nullptr);
// Sets the attribute, replacing a value the element has.
void SetDomProp(xmlNodePtr node, const char* name, const char* value);
