// STAND-IN for measuring a map label with the map font until the drawing
// contexts arrive. The real measurement replaces this file (and its .cpp).
#pragma once

#include "Foundation/EngineTypes.h"

class CMapStyle;

// Width of the text in the style's font; the stand-in answers 0.
long MeasureTitleWidth(const CMapStyle* style, const UtfString& text);
