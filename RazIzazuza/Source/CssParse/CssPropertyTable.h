// The entries from which the property table is built, in their fixed order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "CssParse/CssTables.h"

// 658 entries: a key may repeat with the same row, and the first one wins.
std::vector<std::pair<std::string, CssPropertyDef>> CssPropertyTableEntries(
    const CssValueSet& emptySet, const CssValueSet* valueSets, std::size_t setCount);
