// STAND-IN: see the header.
#include "Reports/TitleWidthStandIn.h"

long MeasureTitleWidth(const CMapStyle*, const UtfString&) { return 0; }
