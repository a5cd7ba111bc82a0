// Title parts and word stripping behind page short titles.
#pragma once

#include "Foundation/EngineTypes.h"

class CPage;

// The title before its first separator ("-:;>|") when that lies at index 5
// or later, trimmed; else the whole title.
UtfString GetTitleHead(const CPage* page);
// The title after its first separator when at least four characters follow,
// trimmed; else the whole title.
UtfString GetTitleTail(const CPage* page);
// Removes each list word (case ignored) from the start of the text (when
// whitespace follows) or its end, then trims ", -.:" TAB LF at both ends.
void StripTitleWords(UtfString& text, const UtfString& words);
