// The names of HTML's named character references, for telling a known
// reference from an unknown one.
#pragma once

#include <cstddef>
#include <string_view>

namespace Html5EntityNames {

inline constexpr std::size_t kLongestName = 32;

// name is written without its "&" and with its ";" when it has one.
bool IsName(std::string_view name);
// Length of the longest reference name that text begins with; 0 for none.
std::size_t LongestMatch(std::string_view text);

}  // namespace Html5EntityNames
