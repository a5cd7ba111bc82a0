// STAND-IN for the selector objects as the parse driver sees them, until the
// real complex selector lands: the driver's selector type and the few
// operations it calls on it. The real header replaces this file; only these
// names need to match it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CssSelect/CssSelectorStandIn.h"

// The driver's working selector (CCssEngine::CssComplexSelector once it exists).
class CCssParserSelector : public CCssEngineTypes::CssComplexSelector {
public:
    static constexpr std::uint32_t kNotComputed = 0x90000000u;
    static constexpr std::uint32_t kInvalid = 0xA0000000u;

    void AddCompound() { ++m_compoundCount; }
    void AddCombinator(int code) {
        if (m_compoundCount == 0)
            return;
        m_lastCombinator = code;
        ++m_compoundCount;
    }
    void Finish() {}

    std::size_t m_compoundCount = 0;
    int m_lastCombinator = 0;
    std::uint32_t m_specificity = kNotComputed;
};

using CssParserComplexSelector = CCssParserSelector;

inline void CssSetSelectorSpecificity(CssParserComplexSelector& selector, std::uint32_t word) {
    selector.m_specificity = word;
}

inline std::uint32_t CssGetSelectorSpecificity(const CssParserComplexSelector& selector) {
    return selector.m_specificity;
}
