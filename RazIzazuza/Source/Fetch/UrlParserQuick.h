// A shortcut past the URL parser for the plain ASCII addresses that make up most
// of a page: it tells, without building a record, that a validating parse would end
// without any message.
#pragma once

#include <string_view>

// What a clean parse would have given.
struct SUrlQuickResult {
    std::string_view scheme;   // lower case; the base's scheme for a relative reference
    bool hasFragment = false;  // a "#" with at least one character after it
};

// True when parsing input against a base with the scheme baseScheme (a special scheme
// other than file) would end in UrlOk with no message. False means "cannot tell":
// only the parser itself knows then, and it gives the message.
bool QuickUrlIsClean(std::string_view input, std::string_view baseScheme, SUrlQuickResult& result);
