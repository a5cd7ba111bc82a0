// Small lookups over the fixed name tables of the HTML checks.
#pragma once

#include "Foundation/EngineTypes.h"

// The 0-based index of the first entry of a null-terminated table that equals
// the name byte for byte (case counts); -1 when none does. An empty name
// matches an empty entry.
int FindStringIndex(const char* const* table, const char* name);
int FindStringIndex(const char* const* table, const UtfString& name);

// The text with every character that cannot stand in an XML name at its place
// replaced by "_", one character for each; ":" is kept only with allowColon.
// Null gives an empty string.
WideString MakeXmlName(const wchar_t* text, bool allowColon);
