// STAND-IN for the CSS font-size reading until the style sheet values arrive:
// a number with px, pt, pc, in, cm or mm; "medium" and anything else read as
// 12pt. The real function replaces this file (and its .cpp) whole.
#pragma once

#include "Foundation/EngineTypes.h"

// Pixels at 96 per inch.
double CssTextFontSizeInPixels(const UtfString& text);
