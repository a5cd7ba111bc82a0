// Folds one word into a 64-bit hash, for keys made of several fields.
#pragma once

#include <cstdint>

inline std::uint64_t HashMix(std::uint64_t hash, std::uint64_t word) {
    return hash ^ (word + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
}
