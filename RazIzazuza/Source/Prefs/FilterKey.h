// The key of a name, attribute name or attribute value in a page's name
// filter, shared by the rule set (a rule's filter codes) and the validators
// (the filter built with the DOM), so both sides always agree.
#pragma once

#include <cstddef>
#include <cstdint>

// djb2 over the UTF-8 bytes times the factor (13 element, 23 attribute name,
// 29 attribute value); the factor alone when the hash wraps to 0.
inline std::uint32_t ComputeFilterKey(const char* bytes, std::size_t length, std::uint32_t factor) {
    std::uint32_t hash = 5381;
    for (std::size_t i = 0; i < length; ++i) hash = hash * 33u + static_cast<unsigned char>(bytes[i]);
    return hash == 0 ? factor : hash * factor;
}
