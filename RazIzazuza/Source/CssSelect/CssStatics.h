// The CSS engine's process-wide objects of this folder, built during static
// initialisation in this order and destroyed at exit in reverse.
#pragma once

#include <string>

#include "CssSelect/CssComputedStyle.h"

// Descriptors of every property; values filled by BuildPropertyTables.
extern CCssEngineTypes::CssInitialValues g_cssInitialValues;
// The style whose groups elements that set nothing share.
extern CCssEngineTypes::CssComputedStyle g_cssInitialStyle;
// Stands for the first component of an empty list.
extern const CCssEngineTypes::CssComponentValue g_cssEmptyValue;
extern const std::string g_cssEmptyText;
// The custom properties in effect where nothing declared any; never written.
extern const CCssEngineTypes::CssCustomProperties g_cssEmptyCustomProperties;

// The first component of a list, or g_cssEmptyValue.
inline const CCssEngineTypes::CssComponentValue& FirstCssValue(const CCssEngineTypes::CssComponentList& list) {
    return list.empty() ? g_cssEmptyValue : list[0];
}
