// STAND-IN for the CSS language's keyword and function tables: only the
// identifiers that the initial values and the math functions use. The real
// tables replace this file (and its .cpp) whole. The pseudo-class names are
// complete.
#pragma once

#include <string>

// The keyword's name by identifier; "unknown" for any other identifier.
std::string CssKeywordName(int id);
// The function's name with its opening parenthesis; "unknown()" otherwise.
std::string CssFunctionName(int id);
// The pseudo-class or pseudo-element name of the id (functional names end
// with "("); ":notfound" for an id without a name.
std::string CssPseudoClassName(int id);
