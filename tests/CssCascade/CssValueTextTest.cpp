// Value lists as text, and the list of transitioned size properties that a
// hover style changes, from styles whose computed values are set by hand.
#include <gtest/gtest.h>

#include <string>

#include "CssHandStyleSupport.h"
#include "CssParse/CssTables.h"

namespace {

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;

List ListOf(std::initializer_list<Value> values) {
    List list;
    for (const Value& value : values)
        list.m_values.push_back(value);
    return list;
}

TEST(CssValueTextTest, ListsJoinTheirComponentsTextsWithOneBlank) {
    Value unset;
    unset.m_type = Types::kCssUnsetCustom;
    const struct {
        List list;
        const char* text;
    } cases[] = {
        {ListOf({Value::Dimension(10, Types::kCssUnitPx), Value::Operator(Types::kCssOpComma),
                 Value::Dimension(20, Types::kCssUnitPx)}),
         "10.0px , 20.0px"},
        {handstyle::ParseValue("margin-left: 10px"), "10.0px"},
        {ListOf({Value::Color(Types::kCssColor, 1, 2, 3, 128)}), "rgba(1,2,3,128)"},
        {ListOf({Value::Color(Types::kCssComputedColor, 1, 2, 3, 255), Value::Percentage(50)}), "rgb(1,2,3) 50%"},
        // A component without text still takes its blank.
        {ListOf({Value::Dimension(1, Types::kCssUnitPx), unset, Value::Number(2)}), "1.0px  2.0"},
        {List(), ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(CCssEngine::ValueListToText(row.list), row.text);
}

// The normal style carries the transition list and its own values; the
// hover style's groups are touched where its block sets something.
struct TransitionCase {
    const char* transition;
    const char* normal;
    const char* hover;
    const char* changes;
};

std::string Changes(const TransitionCase& row) {
    std::unique_ptr<Style> normal = handstyle::InitialStyle();
    handstyle::SetComputed(*normal, std::string("transition-property: ") + row.transition + ";" + row.normal);
    auto hover = std::make_unique<Style>(*normal);
    CssPropertySlots::ForEachGroupPair(*hover, *normal, [](auto& group, const auto&, const auto&) {
        group.m_modified = 0;
    });
    handstyle::SetComputed(*hover, row.hover);
    return CCssEngine::DescribeTransitionChanges(*hover, *normal);
}

TEST(CssValueTextTest, HoverChangesOfTransitionedSizesAreListedInGroupOrder) {
    const TransitionCase cases[] = {
        {"all", "width: 100px", "width: 120px", "width 100.0px 120.0px "},
        {"width, width", "width: 100px", "width: 120px", "width 100.0px 120.0px width 100.0px 120.0px "},
        {"height", "width: 100px", "width: 120px", ""},
        {"all", "width: 100px", "width: 100px", ""},
        {"none", "width: 100px", "width: 120px", ""},
        // Colours are no sizes.
        {"all", "color: red", "color: blue", ""},
        {"all", "width: 1px; margin-left: 1px; font-size: 10px",
         "width: 2px; margin-left: 2px; font-size: 12px",
         "width 1.0px 2.0px margin-left 1.0px 2.0px font-size 10.0px 12.0px "},
        // A keyword of the keyword table names its property too; a logical
        // name names the physical property.
        {"left, inset-inline-start", "left: 0px", "left: 5px",
         "left 0.0px 5.0px inset-inline-start 0.0px 5.0px "},
        {"\"width\"", "width: 1px", "width: 3px", "width 1.0px 3.0px "},
        {"all", "width: 100px", "width: auto", "width 100.0px auto "},
    };
    for (const TransitionCase& row : cases)
        EXPECT_EQ(Changes(row), row.changes) << row.transition << " | " << row.normal << " | " << row.hover;
}

TEST(CssValueTextTest, OnlyGroupsTheHoverCascadeWroteAndRealValuesAreCompared) {
    std::unique_ptr<Style> normal = handstyle::InitialStyle();
    handstyle::SetComputed(*normal, "transition-property: all; margin-left: 1px; width: 1px");
    auto hover = std::make_unique<Style>(*normal);
    CssPropertySlots::ForEachGroupPair(*hover, *normal, [](auto& group, const auto&, const auto&) {
        group.m_modified = 0;
    });
    handstyle::SetComputed(*hover, "margin-left: 2px");
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "margin-left 1.0px 2.0px ");

    // The surround group left untouched: its difference is not listed.
    hover->m_surround->m_modified = 0;
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "");

    // A failed or missing computed value on either side lists nothing.
    Types::CssPropertyValue& width = handstyle::Property(*hover, 82);
    hover->m_box->m_modified = 1;
    width.m_computed = ListOf({Value()});
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "");
    Value missing;
    missing.m_type = Types::kCssUnsetCustom;
    width.m_computed = ListOf({missing});
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "");
    width.m_computed = List();
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "");
    width.m_computed = ListOf({Value::Dimension(4, Types::kCssUnitPx)});
    EXPECT_EQ(CCssEngine::DescribeTransitionChanges(*hover, *normal), "width 1.0px 4.0px ");
}

}  // namespace
