// STAND-IN for the media query check; see the header.
#include "Html/Html5MediaQueryStandIn.h"

#include "Html/Html5Validator.h"

int CHtml5Validator::CheckMediaQuery(const char*, const char*, std::int32_t) { return 1; }
