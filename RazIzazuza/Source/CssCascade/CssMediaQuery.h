// One media query as the parser builds it (qualifier, media types, feature
// expressions with computed values) and its answer for the device a check
// assumes: the scan settings' device profile, else a desktop window or a
// mobile screen.
#pragma once

#include <cstdint>
#include <vector>

#include "CssSelect/CssValue.h"

struct CCssEngineTypes::CssMediaQuery {
    struct Feature {
        std::int32_t m_operator = 0;    // 0 none, 1 not, 2 and, 3 or
        std::int32_t m_featureId = 0;   // 1 to 64; 0 unknown
        std::int32_t m_comparison = 0;  // 0 boolean, 1 <, 2 <=, 3 =, 4 >=, 5 >
        CssComponentList m_value;       // computed; empty without a value
    };

    std::int32_t m_qualifier = 0;    // 0 none, 1 only, 2 not
    std::uint32_t m_mediaTypes = 0;  // 1 screen, 2 print, 4 speech, 15 all
    // A type was written, known or not: a query of unknown types only must
    // not match as if it named none.
    bool m_namesType = false;
    std::vector<Feature> m_features;

    void AddBooleanFeature(std::int32_t featureId);
    // The value is computed first: em and rem against 16px, viewport units
    // and percentages 0, absolute lengths in px, resolutions in dppx.
    void AddFeature(std::int32_t featureId, std::int32_t comparison, const CssComponentList& value);
    void SetLastFeatureOperator(std::int32_t op);

    // The device, read from the preferences at every call: the profile's
    // size when both values are set, else mode bit 2 picks a mobile screen
    // over the desktop window. Allocates nothing.
    bool Matches(int mode) const;
};
