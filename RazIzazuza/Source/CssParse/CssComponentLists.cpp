/*
 * Appends dimensions to component lists and gives a component its own copy of another list's
 * values as children, leaving that list's cascade and parser words behind.
 */
#include "CssParse/CssComponentLists.h"

#include "CssParse/CssParserDriver.h"

void CssAppendDimension(CCssEngineTypes::CssComponentList& list, int unitId, double number) {
    if (unitId != 0)
        list.m_values.push_back(CCssEngineTypes::CssComponentValue::Dimension(number, unitId));
    else
        list.m_values.emplace_back();
}

void CCssEngineTypes::CssComponentValue::SetChildren(const CssComponentList* list) {
    if (!list) {
        m_children.reset();
        return;
    }
    auto children = std::make_unique<CssComponentList>();
    children->m_values = list->m_values;
    m_children = std::move(children);
}
