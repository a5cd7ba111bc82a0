/*
 * Instantiates the header's lowering template for UtfString behind an ordinary function.
 */
#include "Foundation/AsciiCase.h"

UtfString MakeLowerAscii(const UtfString& text) { return LowerAsciiCopy(text); }
