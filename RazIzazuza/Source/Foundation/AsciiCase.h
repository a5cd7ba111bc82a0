// ASCII-only case folding for protocol tokens (header names, MIME types, charset labels).
#pragma once

#include "Foundation/EngineTypes.h"

// A copy with only the bytes 'A' to 'Z' lowered; every other byte, UTF-8 included, is kept.
UtfString MakeLowerAscii(const UtfString& text);
