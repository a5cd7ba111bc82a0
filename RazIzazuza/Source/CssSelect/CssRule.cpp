/*
 * Tears down rules, appends longhand declarations to a style rule and estimates memory, a style
 * rule's total adding up its selectors and its declaration block.
 */
#include "CssSelect/CssRule.h"

#include <utility>

#include "CssSelect/CssSelector.h"

using Types = CCssEngineTypes;

std::size_t Types::CssStyleDeclaration::GetMemorySize() const {
    std::size_t size = 48;
    // Two declarations with one and three top-level components add 144 and 208, so the block
    // counts 400.
    for (const CssDeclaration& declaration : m_declarations)
        size += 112 + 32 * declaration.m_value.size();
    return size;
}

Types::CssRule::~CssRule() {
    m_secondShared.reset();
    m_firstShared.reset();
}

Types::CssStyleRule::CssStyleRule(std::int32_t active) : CssRule(1, active) {}

Types::CssStyleRule::~CssStyleRule() {
    // This body runs before the base destructor, so m_shared is released ahead of the base's two
    // references.
    m_shared.reset();
    m_declarations.m_declarations.clear();
    m_selectors.clear();
}

void Types::CssStyleRule::AppendLonghand(std::int32_t propertyId, CssComponentList list) {
    CssDeclaration& declaration = m_declarations.m_declarations.emplace_back();
    declaration.m_property = propertyId;
    declaration.m_value = std::move(list);
}

std::size_t Types::CssStyleRule::GetMemorySize() const {
    std::size_t size = 128;
    for (const auto& selector : m_selectors)
        size += selector->GetMemorySize();
    return size + m_declarations.GetMemorySize();
}
