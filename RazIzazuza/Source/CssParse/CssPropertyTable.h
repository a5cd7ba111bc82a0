// The entries from which the property table is built, in their fixed order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CssParse/CssTables.h"

// Calls `each` for every word of a list separated by blanks or commas.
void CssForEachWord(std::string_view list, const std::function<void(std::string_view)>& each);

// 658 entries: a key may repeat with the same row, and the first one wins.
std::vector<std::pair<std::string, CssPropertyDef>> CssPropertyTableEntries(
    const CssValueSet& emptySet, const CssValueSet* valueSets, std::size_t setCount);
