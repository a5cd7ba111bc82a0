// The initial-values table and the initial style, before and after they are
// filled, and the copying of property groups.
#include <gtest/gtest.h>

#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssStatics.h"

namespace {

using Style = CCssEngine::CssComputedStyle;
using Value = CCssEngine::CssComponentValue;

// Checks the shared table of initial property values and the shared initial style on both sides of
// the call that fills them, then assigns filled groups to fresh ones. The first test reads both
// globals before it calls BuildPropertyTables, so it needs a process in which nothing has built
// them yet. The second test makes that call itself and can run alone or after the first. Two
// helpers walk the style and the table group by group in the same order, which lets one expected
// list of ids serve for both.
template <class Group, class Visit>
void ForEach(Group& group, Visit visit) {
    for (std::size_t i = 0; i < group.size(); ++i)
        visit(group[i]);
}

// The order of the groups matters: it has to be the one ForEachDescriptor uses and the one the
// expected id list is written in. The style reaches its groups through pointers, while the table
// holds its own directly.
template <class Visit>
void ForEachMember(Style& style, Visit visit) {
    ForEach(*style.m_box, visit);
    ForEach(*style.m_background, visit);
    ForEach(*style.m_surround, visit);
    ForEach(*style.m_otherNonInherited, visit);
    ForEach(*style.m_textInherited, visit);
    ForEach(*style.m_otherInherited, visit);
}

template <class Visit>
void ForEachDescriptor(CCssEngine::CssInitialValues& table, Visit visit) {
    ForEach(table.m_box, visit);
    ForEach(table.m_background, visit);
    ForEach(table.m_surround, visit);
    ForEach(table.m_otherNonInherited, visit);
    ForEach(table.m_textInherited, visit);
    ForEach(table.m_otherInherited, visit);
}

// This process's first build of the tables: what holds before, then after.
TEST(CssInitialValuesTest, TablesStartEmptyAndFillOnce) {
    // The ids are collected before the fill: members know which property they are from
    // construction, while their value lists are still empty.
    std::vector<std::int32_t> ids;
    ForEachMember(g_cssInitialStyle, [&](const CCssEngine::CssPropertyValue& member) {
        ids.push_back(member.m_id);
        EXPECT_TRUE(member.m_specified.empty());
        EXPECT_TRUE(member.m_computed.empty());
    });
    // An unfilled list already carries an origin mark, 0x04 in the top byte. After the fill the
    // lists that received a value carry 0x01 there, so the two states can be told apart without
    // looking at the values.
    ForEachDescriptor(g_cssInitialValues, [](const CCssEngine::CssInitialValue& descriptor) {
        EXPECT_TRUE(descriptor.m_initial.empty());
        EXPECT_EQ(descriptor.m_initial.m_cascade, 0x0400000000000000ULL);
    });
    // The custom-property descriptor lies outside the six groups, so the walk above does not reach
    // it.
    EXPECT_TRUE(g_cssInitialValues.m_customProperty.m_initial.empty());

    // Compared position by position, so a member that moves within its group fails just as a
    // missing one does. The last row is the sixth group, with two entries.
    const std::vector<std::int32_t> expected = {
        32, 45, 71, 77, 44, 82, 53, 54, 55, 56, 34, 38, 39, 57, 70,                                      // box
        7, 8, 9, 10, 11, 58, 59, 60, 61,                                                                 // background
        12, 29, 30, 31, 25, 13, 17, 21, 26, 27, 28, 14, 15, 16, 18, 19, 20, 22, 23, 24, 33, 48, 49, 50, 51,  //
        52, 65, 69, 66, 68, 67,                                                                          // surround
        2, 3, 4, 5, 6, 36, 62, 63, 64, 73, 74, 78, 79, 80,                                               // other
        35, 40, 41, 42, 43, 47, 46, 83, 72, 75, 76, 81,                                                  // text
        37, 84,
    };
    EXPECT_EQ(ids, expected);

    CCssEngine::BuildPropertyTables();
    CCssEngine::BuildPropertyTables();  // a second start changes nothing

    using S = Style::SurroundGroup;
    using B = Style::BackgroundGroup;
    using T = Style::TextInheritedGroup;
    using X = Style::BoxGroup;
    const Style& style = g_cssInitialStyle;
    // These widths are a case where the computed value differs from the specified one: the keyword
    // "medium", id 162, stays as specified and becomes 3.0px when computed.
    for (const CCssEngine::CssPropertyValue* width :
         {&(*style.m_surround)[S::kBorderTopWidth], &(*style.m_background)[B::kOutlineWidth]}) {
        ASSERT_EQ(width->m_specified.size(), 1u);
        EXPECT_EQ(width->m_specified[0].m_type, CCssEngine::kCssKeyword);
        EXPECT_EQ(width->m_specified[0].GetId(), 162);
        EXPECT_EQ(width->m_specified[0].ToText(), "medium");
        EXPECT_EQ(CCssEngine::ValueListToText(width->m_computed), "3.0px");
        EXPECT_EQ(width->m_computed.m_cascade, 0x0100000000000000ULL);
    }
    // The size is asserted first because indexing an empty list would be undefined.
    const auto& text = *style.m_textInherited;
    ASSERT_EQ(text[T::kColor].m_computed.size(), 1u);
    EXPECT_EQ(text[T::kColor].m_computed[0].m_type, CCssEngine::kCssComputedColor);
    EXPECT_EQ(text[T::kColor].m_computed[0].GetColor(), 0xFF000000u);
    EXPECT_EQ(CCssEngine::ValueListToText(text[T::kFontSize].m_computed), "16.0px");
    EXPECT_EQ(text[T::kFontWeight].m_computed[0].m_type, CCssEngine::kCssNumber);
    EXPECT_EQ(text[T::kFontWeight].m_computed[0].GetNumber(), 400);
    EXPECT_EQ((*style.m_box)[X::kDisplay].m_computed[0].GetId(), 63);
    EXPECT_EQ(text[T::kTextAlign].m_computed[0].GetId(), 106);
    // Initial keywords print their own names, whatever the keyword table says.
    for (std::size_t position : {X::kWidth, X::kTop, X::kLeft, X::kHeight})
        EXPECT_EQ(CCssEngine::ValueListToText((*style.m_box)[position].m_computed), "auto");
    EXPECT_EQ(CCssEngine::ValueListToText((*style.m_background)[B::kBackgroundSize].m_computed), "auto");
    EXPECT_EQ(CCssEngine::ValueListToText((*style.m_otherInherited)[0].m_computed), "auto");
    EXPECT_EQ(CCssEngine::ValueListToText((*style.m_box)[X::kMaxWidth].m_computed), "none");
    EXPECT_EQ(CCssEngine::ValueListToText((*style.m_background)[B::kBackgroundColor].m_computed), "transparent");

    // Every non-shorthand member: specified and computed equal, origin 1.
    int shorthands = 0;
    // The specified list has origin 0x01 for shorthands too, although theirs is empty. Only the
    // computed list of a shorthand shows 0x04, the mark of a list that received nothing.
    ForEachMember(g_cssInitialStyle, [&](const CCssEngine::CssPropertyValue& member) {
        EXPECT_EQ(member.m_specified.m_cascade, 0x0100000000000000ULL) << member.m_id;
        EXPECT_EQ(member.m_winner.m_value, nullptr);
        // Shorthands are recognised here by their empty list, not by a flag. The exact count after
        // the walk is what catches an ordinary property that was left unfilled: it would be
        // counted as an eighteenth shorthand.
        if (member.m_specified.empty()) {
            ++shorthands;
            EXPECT_TRUE(member.m_computed.empty()) << member.m_id;
            EXPECT_EQ(member.m_computed.m_cascade, 0x0400000000000000ULL) << member.m_id;
        } else if (member.m_specified[0].GetId() != 162) {
            // Members specified as keyword 162 are left out, since "medium" and its computed
            // length print differently.
            EXPECT_EQ(CCssEngine::ValueListToText(member.m_specified),
                      CCssEngine::ValueListToText(member.m_computed))
                << member.m_id;
            EXPECT_EQ(member.m_computed.m_cascade, 0x0100000000000000ULL) << member.m_id;
        }
    });
    EXPECT_EQ(shorthands, 17);
    EXPECT_EQ(style.m_box->m_resolved, 1);
    EXPECT_EQ(style.m_otherInherited->m_resolved, 1);
    EXPECT_EQ(style.m_surround->m_modified, 0);

    // In the table, a descriptor marked as a shorthand can still have an initial value of its own,
    // with the same origin mark as the others.
    const auto& border = g_cssInitialValues.m_surround[S::kBorder];
    EXPECT_EQ(border.m_shorthand, 1);
    EXPECT_EQ(CCssEngine::ValueListToText(border.m_initial), "transparent");
    EXPECT_EQ(border.m_initial.m_cascade, 0x0100000000000000ULL);
    EXPECT_EQ(CCssEngine::ValueListToText(g_cssInitialValues.m_surround[S::kBorderLeft].m_initial), "transparent");
    const auto& font = g_cssInitialValues.m_textInherited[T::kFont];
    // The font shorthand's value is a list of two, a size and then a family. The family is a
    // keyword with id 0, so only its text identifies it.
    ASSERT_EQ(font.m_initial.size(), 2u);
    EXPECT_EQ(font.m_initial[0].ToText(), "16.0px");
    EXPECT_EQ(font.m_initial[1].m_type, CCssEngine::kCssKeyword);
    EXPECT_EQ(font.m_initial[1].GetId(), 0);
    EXPECT_EQ(font.m_initial[1].ToText(), "serif");
    EXPECT_EQ(g_cssInitialValues.m_textInherited[T::kFontSize].m_lengthKind, 2);
    EXPECT_EQ(g_cssInitialValues.m_textInherited[T::kFontSize].m_inherited, 1);
    EXPECT_EQ(g_cssInitialValues.m_box[X::kWidth].m_inherited, 0);
    EXPECT_EQ(g_cssInitialValues.m_otherNonInherited[1].m_unit, 53);

    // The group has entries 0 and 1, and index 2, one past its end, gives the custom-property
    // descriptor. It must be bound by reference, because the next check compares addresses.
    const auto& custom = g_cssInitialValues.OtherInheritedEntry(2);
    EXPECT_EQ(&custom, &g_cssInitialValues.m_customProperty);
    EXPECT_EQ(custom.m_id, 86);
    EXPECT_EQ(custom.m_inherited, 1);
    ASSERT_EQ(custom.m_initial.size(), 1u);
    EXPECT_EQ(custom.m_initial[0].m_type, CCssEngine::kCssUnsetCustom);
    EXPECT_EQ(g_cssInitialValues.OtherInheritedEntry(1).m_id, 84);

    std::vector<std::int32_t> descriptorIds;
    // The table's own ids are compared only here, against the list that the style's ids matched
    // before the fill.
    ForEachDescriptor(g_cssInitialValues,
                      [&](const CCssEngine::CssInitialValue& descriptor) { descriptorIds.push_back(descriptor.m_id); });
    EXPECT_EQ(descriptorIds, expected);
}

TEST(CssInitialValuesTest, GroupCopyKeepsTheTargetsIdentifiers) {
    // Makes this test independent of the order in which tests run; a repeated call leaves the
    // tables as they are.
    CCssEngine::BuildPropertyTables();
    Style::BoxGroup target;
    // 999 is an id that the source does not have in this place, so finding it after the assignment
    // proves that ids are not copied. Entry 1 has 45 on both sides and would not show it.
    target.m_values[0].m_id = 999;
    target = *g_cssInitialStyle.m_box;
    EXPECT_EQ(target.m_values[0].m_id, 999);
    EXPECT_EQ(target.m_values[1].m_id, 45);
    EXPECT_EQ(target.m_resolved, 1);
    EXPECT_EQ(CCssEngine::ValueListToText(target[Style::BoxGroup::kDisplay].m_computed), "inline");
    // The components are copied, not shared: the two lists hold equal values at different
    // addresses.
    EXPECT_NE(&target[0].m_specified[0], &(*g_cssInitialStyle.m_box)[0].m_specified[0]);

    Style::TextInheritedGroup text;
    text = *g_cssInitialStyle.m_textInherited;
    // The alias turns the next line into a self-assignment. An assignment that cleared the target
    // before reading the source would lose the font size here.
    auto& self = text;
    text = self;
    EXPECT_EQ(CCssEngine::ValueListToText(text[Style::TextInheritedGroup::kFontSize].m_computed), "16.0px");
    EXPECT_EQ(text[Style::TextInheritedGroup::kFontSize].m_id, 42);
    EXPECT_EQ(text[Style::TextInheritedGroup::kFontSize].m_specified.m_cascade, 0x0100000000000000ULL);
}

}  // namespace
