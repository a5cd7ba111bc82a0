// STAND-IN for the cascade's media queries until it arrives: the query value
// the parser builds, with its builders. AddFeature keeps the given list as
// it is (no computed value) and Matches looks at the qualifier and the media
// types only. The real class replaces this file whole.
#pragma once

#include <cstdint>
#include <vector>

#include "CssSelect/CssValue.h"

struct CCssEngineTypes::CssMediaQuery {
    struct Feature {
        std::int32_t m_operator = 0;    // 0 none, 1 not, 2 and, 3 or
        std::int32_t m_featureId = 0;   // 1 to 64; 0 unknown
        std::int32_t m_comparison = 0;  // 0 boolean, 1 <, 2 <=, 3 =, 4 >=, 5 >
        CssComponentList m_value;
    };

    std::int32_t m_qualifier = 0;   // 0 none, 1 only, 2 not
    std::uint32_t m_mediaTypes = 0;  // 1 screen, 2 print, 4 speech, 15 all
    std::vector<Feature> m_features;

    void AddBooleanFeature(std::int32_t featureId) { m_features.push_back(Feature{0, featureId, 0, {}}); }
    void AddFeature(std::int32_t featureId, std::int32_t comparison, const CssComponentList& value) {
        m_features.push_back(Feature{0, featureId, comparison, value});
    }
    void SetLastFeatureOperator(std::int32_t op) {
        if (!m_features.empty())
            m_features.back().m_operator = op;
    }
    // The assumed device is a screen.
    bool Matches(int) const {
        if (m_qualifier == 2)
            return (m_mediaTypes & 1) == 0;
        if (m_mediaTypes == 0 && m_features.empty())
            return false;
        return m_mediaTypes == 0 || (m_mediaTypes & 1) != 0;
    }
};
