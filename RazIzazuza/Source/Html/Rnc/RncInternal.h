// What the kit's parts share: the one pattern store and the error reports.
#pragma once

#include "Html/Rnc/RncPatterns.h"

namespace rnc {

CPatternStore& Store();
// Reports through the loader's hook (codes from 0x1000).
void LoadError(int code, ...);
// Reports through the validator's hook (codes 0x0 to 0x8).
void ValidationError(int code, ...);
// Forgets every memoised derivative (the store shrank or was cleared).
void ClearDerivatives();

}  // namespace rnc
