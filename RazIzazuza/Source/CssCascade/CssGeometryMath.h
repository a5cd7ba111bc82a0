// Whole-pixel arithmetic of the approximate layout: reads of single px
// values, rounding and sums that saturate at the 64-bit limits instead of
// wrapping (a 1e9px font multiplies into them).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "CssSelect/CssValue.h"

namespace cssgeometry {

inline bool IsSinglePx(const CCssEngineTypes::CssComponentList& list) {
    return list.size() == 1 && list[0].m_type == CCssEngineTypes::kCssDimension &&
           list[0].m_unit == CCssEngineTypes::kCssUnitPx;
}

// A double to the nearest integer, halves away from zero; NaN gives 0.
inline std::int64_t SaturateToInt64(double value) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

inline std::int64_t RoundToInt64(double value) { return SaturateToInt64(std::round(value)); }

// The px value: a single px length truncated toward zero, else 0.
inline std::int64_t PxValue(const CCssEngineTypes::CssComponentList& list) {
    return IsSinglePx(list) ? SaturateToInt64(std::trunc(list[0].GetNumber())) : 0;
}

inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

inline std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return difference;
}

inline std::int64_t SaturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
    return product;
}

}  // namespace cssgeometry
