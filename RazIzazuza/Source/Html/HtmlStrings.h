// Small lookups over the fixed name tables of the HTML checks.
#pragma once

#include "Foundation/EngineTypes.h"

// The 0-based index of the first entry of a null-terminated table that equals
// the name byte for byte (case counts); -1 when none does. An empty name
// matches an empty entry.
int FindStringIndex(const char* const* table, const char* name);
int FindStringIndex(const char* const* table, const UtfString& name);
