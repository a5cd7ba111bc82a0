// Small lookups over the fixed name tables of the HTML checks.
#pragma once

#include <cstddef>
#include <vector>

#include "Foundation/EngineTypes.h"

// The 0-based index of the first entry of a null-terminated table that equals
// the name byte for byte (case counts); -1 when none does. An empty name
// matches an empty entry.
int FindStringIndex(const char* const* table, const char* name);
int FindStringIndex(const char* const* table, const UtfString& name);

// The tokens of an HTML space-separated token list, in text order, never empty.
struct TokenList {
    std::vector<UtfString> tokens;
    // Lets a registered-token check accept an absolute URL in place of a keyword.
    bool allowAbsoluteUrls = false;
};

// Splits the first length bytes of text at tab, LF, FF, CR and space only: a
// vertical tab or a non-breaking space stays inside its token.
void SplitTokens(TokenList& list, const unsigned char* text, std::size_t length, bool allowAbsoluteUrls);
inline void SplitTokens(TokenList& list, const char* text, std::size_t length, bool allowAbsoluteUrls) {
    SplitTokens(list, reinterpret_cast<const unsigned char*>(text), length, allowAbsoluteUrls);
}
// The text with every character that cannot stand in an XML name at its place
// replaced by "_", one character for each; ":" is kept only with allowColon.
// Null gives an empty string.
WideString MakeXmlName(const wchar_t* text, bool allowColon);

