// The list operations that every producer of component values shares.
#pragma once

#include "CssSelect/CssRule.h"
#include "CssSelect/CssValue.h"

// A dimension of a known unit; unit 0 (unknown) appends an invalid component.
void CssAppendDimension(CCssEngineTypes::CssComponentList& list, int unitId, double number);
