// Computed styles written by hand for the tests of what reads them: a
// declaration block parsed by the real driver, its lists set as the
// computed values of a copy of the initial style, their groups touched.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssPropertySlots.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssSelect/CssRule.h"
#include "CssSelect/CssStatics.h"

namespace handstyle {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;

inline std::vector<Types::CssDeclaration> ParseDeclarations(const std::string& block) {
    CCssEngine engine;
    engine.SetOrigin(4);
    engine.SetEnabled(true);
    CCssScanner scanner("x{" + block + "}", nullptr);
    CCssParserDriver driver(scanner, &engine, nullptr);
    ParseCssStyleSheet(driver);
    const auto& sheets = engine.GetStyleSheets();
    if (sheets.empty() || sheets[0].Read().m_rules.empty())
        return {};
    return static_cast<const Types::CssStyleRule&>(*sheets[0].Read().m_rules[0]).m_declarations.m_declarations;
}

// The value list of a single declaration.
inline Types::CssComponentList ParseValue(const std::string& declaration) {
    const std::vector<Types::CssDeclaration> declarations = ParseDeclarations(declaration);
    EXPECT_FALSE(declarations.empty()) << declaration;
    return declarations.empty() ? Types::CssComponentList() : declarations[0].m_value;
}

inline Types::CssPropertyValue& Property(Style& style, std::int32_t id) {
    const CssPropertySlots::Slot slot = CssPropertySlots::Find(id);
    EXPECT_GE(slot.group, 0) << id;
    return CssPropertySlots::Value(style, slot);
}

// Every declaration of the block becomes a computed value of the style.
inline void SetComputed(Style& style, const std::string& block) {
    if (block.empty())
        return;
    const std::vector<Types::CssDeclaration> declarations = ParseDeclarations(block);
    EXPECT_FALSE(declarations.empty()) << "refused: " << block;
    for (const Types::CssDeclaration& declaration : declarations) {
        const CssPropertySlots::Slot slot = CssPropertySlots::Find(declaration.m_property);
        if (slot.group < 0) {
            ADD_FAILURE() << "not a property of the groups in: " << block;
            continue;
        }
        CssPropertySlots::Value(style, slot).m_computed = declaration.m_value;
        CssPropertySlots::Touched(style, slot) = 1;
    }
}

inline std::unique_ptr<Style> InitialStyle() {
    Types::BuildPropertyTables();
    return std::make_unique<Style>(g_cssInitialStyle);
}

}  // namespace handstyle
