// STAND-IN for value computation, display, layout, effective colours and
// the computed-style writer, until they arrive: specified values straight
// from the cascade, computed values equal to them, no layout, no colours,
// nothing written. Each definition goes when its real one arrives.
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;

void CopyList(Types::CssComponentList& out, const Types::CssComponentList& list, std::uint64_t cascade,
              std::uint64_t parser, CPage* source) {
    out = list;
    out.m_cascade = cascade;
    out.m_parser = parser;
    out.m_source = source;
}

}  // namespace

void CCssEngine::SetSpecifiedValue(Types::CssPropertyValue& value, const Types::CssPropertyValue& parent,
                       const Types::CssInitialValue& descriptor) {
    const Types::CssValueRef& winner = value.m_winner;
    if (winner.m_value)
        CopyList(value.m_specified, *winner.m_value, winner.m_cascade, winner.m_parser, winner.m_source);
    else if (descriptor.m_inherited)
        value.m_specified = parent.m_computed;
    else
        value.m_specified = descriptor.m_initial;
}

void CCssEngine::WriteComputedStyle(Types::CssElement&, CCssEngine&, const Types::CssComputedStyle&) {}

void CCssEngine::ComputeValue(CssPropertyValue& value, CssApplyContext&, CssElement&, const CssPropertyValue&,
                              const CssInitialValue&, CssValueContext&) {
    value.m_computed = value.m_specified;
}

void CCssEngine::ComputeCustomProperty(CssPropertyValue& custom, const CCssPooledString&, const CssComputedStyle&,
                                       CssValueContext&) {
    custom.m_computed = custom.m_specified;
}

void CCssEngine::ComputeShorthandWithVars(CssComputedStyle&, CssPropertyValue&, const CssPropertyValue&,
                                          const CssInitialValue&) {}

