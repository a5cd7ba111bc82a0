// STAND-IN for the complex selector, so that a style rule can own its
// selector list before the selector objects exist. The real class replaces
// this file whole.
#pragma once

#include "CssSelect/CssTypes.h"

class CCssEngineTypes::CssComplexSelector {
public:
    virtual ~CssComplexSelector() = default;
};
