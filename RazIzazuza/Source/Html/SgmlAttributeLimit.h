// Bounds on the attributes the SGML parser reads. It looks up each attribute
// of a tag among the element's definitions one by one, and it adds a
// definition for every undeclared name it meets, so one tag of very many
// attributes, or many tags each naming a new attribute of one element, cost
// time that grows with the square of their number.
#pragma once

#include <cstddef>

#include "Foundation/EngineTypes.h"

namespace SgmlAttributeLimit {

// Attributes read per tag.
inline constexpr std::size_t kMaxTagAttributes = 256;
// Different attribute names read per element name over the page.
inline constexpr std::size_t kMaxNamesPerElement = 256;

// Blanks every attribute of a tag past the first kMaxTagAttributes, and every
// attribute whose name would be its element's kMaxNamesPerElement + 1st;
// line breaks stay, so later lines and columns do too. Names are compared
// ignoring ASCII case when sgml. Comments, marked sections, declarations,
// processing instructions and (sgml) script and style content are passed
// over. True when anything was blanked.
bool BlankExcessAttributes(NarrowString& text, bool sgml);

}  // namespace SgmlAttributeLimit
