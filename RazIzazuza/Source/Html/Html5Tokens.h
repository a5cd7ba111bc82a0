// The names the HTML5 parser layer knows: the element names of its tree
// builder and the attribute names of the HTML standard's attribute index.
#pragma once

namespace Html5Tokens {

// Builds the lookup table; calling it again does nothing.
void Load();
// Drops the table; lookups then fall back to the sorted list.
void Unload();
bool IsLoaded();

// Exact, case-sensitive match.
bool IsKnownElementName(const char* word);
bool IsKnownAttributeName(const char* word);

}  // namespace Html5Tokens
