// Reduction of calc() arguments: sums, products, inversions, negations and
// groups, the nesting limit, and time linear in the expression's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssMath.h"
#include "CssMathText.h"
#include "CssSelect/CssPropertyGroups.h"

namespace {

using Value = CCssEngine::CssComponentValue;
using List = CCssEngine::CssComponentList;

List Parse(const std::string& text) { return testsupport::ParseMathText(text); }

CCssEngine::CssInitialValue Property(int lengthKind) {
    CCssEngine::CssInitialValue property;
    property.m_lengthKind = lengthKind;
    property.m_unit = lengthKind ? 44 : 0;
    return property;
}

// The reduced value's text, "unresolved" for a root that holds no one value,
// "null" for no root.
std::string Reduce(const List& items, int lengthKind = 3) {
    auto nodes = CCssEngine::MakeMathNodes(items);
    const auto root = CCssEngine::ReduceMathTree(items, Property(lengthKind), nodes);
    if (!root)
        return "null";
    if (!CCssEngine::IsResolvedMath(root.get()))
        return "unresolved";
    return root->m_value.ToText();
}

std::string Nested(int depth) { return std::string(depth, '(') + "2px" + std::string(depth, ')'); }

TEST(CssMathTest, ExpressionsReduceToOneValueOrStayOpen) {
    const struct {
        std::string expression;
        int lengthKind;
        const char* result;
    } cases[] = {
        {"1px + 2px", 3, "3.0px"},
        {"2 * 3px", 3, "6.0px"},
        {"10px / 4", 3, "2.5px"},
        {"2 * 3 * 4px", 3, "24.0px"},
        {"10% + 20%", 3, "30%"},
        {"1px + 1em", 3, "unresolved"},
        {"100% - 10px", 3, "unresolved"},
        {"10px / 0", 3, "0.0px"},
        {"0 * 5px", 3, "0.0px"},
        {"0 + 1px", 3, "1.0px"},
        {"- (5px)", 3, "-5.0px"},
        {"((2px))", 3, "2.0px"},
        {"2 * (1px + 2px)", 3, "6.0px"},
        {"(1px + 2px) + 3px", 3, "6.0px"},
        {"0", 3, "0.0px"},
        {"0", 0, "0.0"},
        {"1 + 2", 0, "3.0"},
        {"2px * 3px", 3, "unresolved"},
        {"auto + 1px", 3, "null"},
        {"10px / 2px", 3, "5.0"},
        {"10% / 4%", 3, "2.5"},
        {"10px / 2em", 3, "unresolved"},
        {"10px / 2px / 2px", 3, "unresolved"},
        {"10px / (2px - 1px)", 3, "10.0"},
        {"10px / (1 / 2px)", 3, "unresolved"},
        {"10px / (1px + 1em)", 3, "unresolved"},
        {"3px - 1px", 3, "2.0px"},
        {"1em + 2px - 1em", 3, "unresolved"},
        {Nested(33), 3, "2.0px"},
        {Nested(34), 3, "unresolved"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reduce(Parse(c.expression), c.lengthKind), c.result) << c.expression;
}

TEST(CssMathTest, GroupsNestNoDeeperThanTheLimit) {
    const List items = Parse("(((1px)))");
    std::size_t index = 0;
    auto group = CCssEngine::BuildMathTree(items, index, 30);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(index, 6u);  // on the outer ")"
    ASSERT_EQ(group->m_children.size(), 1u);
    ASSERT_EQ(group->m_children[0]->m_children.size(), 1u);
    // Depth 33 is refused, so the third "(" opened nothing and its items joined depth 32.
    EXPECT_EQ(group->m_children[0]->m_children[0]->m_value.m_type, CCssEngine::kCssGroup);
    EXPECT_EQ(group->m_children[0]->m_children[0]->m_children.size(), 1u);
    EXPECT_EQ(group->m_children[0]->m_children[0]->m_children[0]->m_value.ToText(), "1.0px");
    index = 0;
    EXPECT_EQ(CCssEngine::BuildMathTree(items, index, 33), nullptr);
    EXPECT_EQ(index, 0u);

    // An inner group that never closes takes the outer one to the end, and no further.
    const List open = Parse("(1px + (2px");
    index = 0;
    ASSERT_NE(CCssEngine::BuildMathTree(open, index, 0), nullptr);
    EXPECT_EQ(index, open.size());
}

// A long sum: 1px, then "+ 2 * 1px" again and again.
List LongSum(int terms) {
    List list;
    list.m_values.push_back(Value::Dimension(1, 44));
    for (int i = 1; i < terms; ++i) {
        list.m_values.push_back(Value::Operator(1));
        list.m_values.push_back(Value::Number(2));
        list.m_values.push_back(Value::Operator(3));
        list.m_values.push_back(Value::Dimension(1, 44));
    }
    return list;
}

// The work the reduction counts for 2n items is at most 2.3 times that for n:
// erasing items in place, or scanning a group again at each level, grows
// faster.
std::uint64_t StepsOf(const List& items, const char* expected) {
    const std::uint64_t before = CssMathStepsOnThisThread();
    EXPECT_EQ(Reduce(items), expected);
    return CssMathStepsOnThisThread() - before;
}

TEST(CssMathTest, LongAndDeepExpressionsTakeLinearWork) {
    EXPECT_EQ(Reduce(LongSum(4)), "7.0px");
    const std::uint64_t longOne = StepsOf(LongSum(100000), "199999.0px");
    const std::uint64_t longTwo = StepsOf(LongSum(200000), "399999.0px");
    EXPECT_GE(longOne, 100000u);
    EXPECT_LE(longTwo * 10, longOne * 23) << longOne << " then " << longTwo;
    const std::uint64_t deepOne = StepsOf(Parse(Nested(10000)), "unresolved");
    const std::uint64_t deepTwo = StepsOf(Parse(Nested(20000)), "unresolved");
    EXPECT_GE(deepOne, 10000u);
    EXPECT_LE(deepTwo * 10, deepOne * 23) << deepOne << " then " << deepTwo;
}

}  // namespace
