// Expression trees of calc(), min(), max() and clamp() arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CssSelect/CssValue.h"

// A numeric leaf, a group (kind 16), an operator of the input (kind 13,
// consumed 0), an operator node (kind 13, consumed 1: 1 sum, 2 negate,
// 3 product, 4 invert) or a leaf that takes no part in arithmetic.
struct CCssEngineTypes::CssMathNode {
    CssComponentValue m_value;
    std::vector<std::unique_ptr<CssMathNode>> m_children;
    std::uint32_t m_consumed = 0;

    CssMathNode() = default;
    explicit CssMathNode(const CssComponentValue& value) : m_value(value) {}

    // A node the reduction makes: consumed from the start.
    static std::unique_ptr<CssMathNode> MakeOperator(int code);
    void AddChild(std::unique_ptr<CssMathNode> child) {
        child->m_consumed = 1;
        m_children.push_back(std::move(child));
    }
    bool IsRawOperator(int code) const {
        return m_consumed == 0 && m_value.m_type == kCssOperator && m_value.GetId() == code;
    }
    bool IsOperatorNode(int code) const {
        return m_consumed == 1 && m_value.m_type == kCssOperator && m_value.GetId() == code;
    }
    bool IsGroup() const { return m_value.m_type == kCssGroup; }
};

// Items and nodes the tree building and reduction have handled on this
// thread: the work a long or deep expression costs, to check that it grows
// with the expression's length and no faster.
std::uint64_t CssMathStepsOnThisThread();
