// STAND-IN for the report images until they arrive. The real function
// replaces this file (and its .cpp) whole.
#pragma once

#include "Foundation/EngineTypes.h"

// Writes the status icons' report images into the folder (recorded only).
void SaveReportImages(const WideString& folder);
