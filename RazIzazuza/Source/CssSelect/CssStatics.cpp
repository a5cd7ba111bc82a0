#include "CssSelect/CssStatics.h"

// One unit so that the order of construction is the order written here. The
// string pool is a function-local static and so exists before any of them.
const CCssEngineTypes::CssCustomProperties g_cssEmptyCustomProperties;
CCssEngineTypes::CssInitialValues g_cssInitialValues;
CCssEngineTypes::CssComputedStyle g_cssInitialStyle;
const CCssEngineTypes::CssComponentValue g_cssEmptyValue;
const std::string g_cssEmptyText;
