// Computed styles: which groups an element shares with the initial style or
// its parent, the root's own copy, group lifetimes, and custom properties.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssStatics.h"

namespace {

using Style = CCssEngine::CssComputedStyle;
using Value = CCssEngine::CssComponentValue;

// Gives every test its own copy of the initial style as m_root. A test may write to the root's
// groups, because g_cssInitialStyle is shared by the whole process and must read the same for the
// next test.
class CssComputedStyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GoogleTest runs SetUp before each test, so the tables are built again and again in one
        // process. The root is copied after that call, so it takes the initial style as the build
        // leaves it.
        CCssEngine::BuildPropertyTables();
        m_root = std::make_unique<Style>(g_cssInitialStyle);
    }
    // Replaces the computed colour and leaves m_modified alone, so a test can change the alpha
    // without also tripping the flag check. The write goes through the shared pointer and reaches
    // whoever else holds the group, so the style passed in must own its text group.
    static void SetColor(Style& style, std::uint8_t alpha) {
        auto& color = (*style.m_textInherited)[Style::TextInheritedGroup::kColor].m_computed;
        color.m_values.clear();
        color.m_values.push_back(Value::Color(10, 10, 20, 30, alpha));
    }

    std::unique_ptr<Style> m_root;
};

TEST_F(CssComputedStyleTest, UnmodifiedGroupsComeFromTheInitialStyleAndTheParent) {
    Style element;
    // Holding the groups from before the call keeps them alive as well, so an equal pointer
    // afterwards means the very same group and not a new one at a reused address.
    const auto ownBackground = element.m_background;
    const auto ownSurround = element.m_surround;
    element.ShareUnmodifiedGroups(*m_root);
    // The source depends on inheritance: unmodified non-inherited groups are replaced by those of
    // the initial style, unmodified inherited ones by those of the parent passed in. The root's
    // colour is still the opaque rgb(0,0,0) here, so the text group may be shared too.
    EXPECT_EQ(element.m_box, g_cssInitialStyle.m_box);
    EXPECT_EQ(element.m_otherNonInherited, g_cssInitialStyle.m_otherNonInherited);
    EXPECT_EQ(element.m_textInherited, m_root->m_textInherited);
    EXPECT_EQ(element.m_otherInherited, m_root->m_otherInherited);
    // "transparent", "invert" and "currentcolor" are keywords, not colours.
    EXPECT_EQ(element.m_background, ownBackground);
    EXPECT_EQ(element.m_surround, ownSurround);

    // A parent colour that is not opaque keeps the text group the element's own.
    SetColor(*m_root, 128);
    Style translucent;
    const auto ownText = translucent.m_textInherited;
    translucent.ShareUnmodifiedGroups(*m_root);
    EXPECT_EQ(translucent.m_textInherited, ownText);
    // The two inherited groups are decided separately: the alpha of 128 holds back the text group
    // and has no effect on this one.
    EXPECT_EQ(translucent.m_otherInherited, m_root->m_otherInherited);

    // One border declaration: its own surround, the box still shared.
    Style bordered;
    // The flag is set by hand, standing for a declaration that touched a border. It sits in the
    // group, not in the style, which is why one group can stay while its neighbour is shared.
    bordered.m_surround->m_modified = 1;
    bordered.m_box->m_modified = 0;
    const auto ownBorders = bordered.m_surround;
    bordered.ShareUnmodifiedGroups(*m_root);
    EXPECT_EQ(bordered.m_surround, ownBorders);
    EXPECT_EQ(bordered.m_box, g_cssInitialStyle.m_box);

    // A modified inherited group stays the element's own even under an opaque parent.
    SetColor(*m_root, 255);
    Style colored;
    // With the parent at alpha 255 an unmodified text group would be shared, so the flag alone
    // explains why this one stays.
    colored.m_textInherited->m_modified = 1;
    const auto ownColor = colored.m_textInherited;
    colored.ShareUnmodifiedGroups(*m_root);
    EXPECT_EQ(colored.m_textInherited, ownColor);
}

// Copying a Style clones its groups, unlike ShareGroupsFrom, which hands over the pointers. A
// shallow copy would let writes to the root reach the initial style.
TEST_F(CssComputedStyleTest, TheRootsCopyOwnsItsGroups) {
    Style& root = *m_root;
    EXPECT_NE(root.m_box, g_cssInitialStyle.m_box);
    EXPECT_NE(root.m_background, g_cssInitialStyle.m_background);
    EXPECT_NE(root.m_surround, g_cssInitialStyle.m_surround);
    EXPECT_NE(root.m_otherNonInherited, g_cssInitialStyle.m_otherNonInherited);
    EXPECT_NE(root.m_textInherited, g_cssInitialStyle.m_textInherited);
    EXPECT_NE(root.m_otherInherited, g_cssInitialStyle.m_otherInherited);
    EXPECT_EQ(root.m_box.use_count(), 1);
    // The copy keeps the resolved mark of the initial style, whereas a newly built Style starts
    // with m_resolved at 0.
    EXPECT_EQ(root.m_box->m_resolved, 1);
    EXPECT_EQ(root.m_otherInherited->m_resolved, 1);
    // m_customProperties is a plain pointer to the map in effect, and m_ownCustomProperties holds
    // a map once the style declares something itself. Until then the former points at a shared
    // empty map, so reading needs no null check.
    EXPECT_EQ(root.m_customProperties, &g_cssEmptyCustomProperties);
    EXPECT_EQ(root.m_ownCustomProperties, nullptr);
    // The pointers differ by design, so the contents are compared member by member, with the
    // computed values as text.
    for (std::size_t i = 0; i < Style::SurroundGroup::size(); ++i) {
        EXPECT_EQ((*root.m_surround)[i].m_id, (*g_cssInitialStyle.m_surround)[i].m_id);
        EXPECT_EQ(CCssEngine::ValueListToText((*root.m_surround)[i].m_computed),
                  CCssEngine::ValueListToText((*g_cssInitialStyle.m_surround)[i].m_computed));
    }

    // One inherited and one non-inherited group of the copy are written. If either were still
    // shared, the initial style would read back the new colour or the 800 width below.
    SetColor(root, 200);
    (*root.m_box)[Style::BoxGroup::kWidth].m_computed.m_values[0] = Value::Dimension(800, 44);
    EXPECT_EQ(CCssEngine::ValueListToText((*g_cssInitialStyle.m_box)[Style::BoxGroup::kWidth].m_computed), "auto");
    EXPECT_EQ(CCssEngine::ValueListToText(
                  (*g_cssInitialStyle.m_textInherited)[Style::TextInheritedGroup::kColor].m_computed),
              "rgb(0,0,0)");
}

TEST_F(CssComputedStyleTest, FreshGroupsDieWithTheirLastHolder) {
    // Other holders of the initial box exist already, so the test compares against this starting
    // count instead of a fixed number.
    const long initialBoxes = g_cssInitialStyle.m_box.use_count();
    // Weak pointers watch the groups without counting as holders, so use_count stays exact and
    // expired() tells when the last real holder is gone.
    std::weak_ptr<Style::BackgroundGroup> fresh;
    std::weak_ptr<Style::BoxGroup> sharedBox;
    {
        auto element = std::make_unique<Style>();
        element->ShareUnmodifiedGroups(*m_root);
        fresh = element->m_background;
        sharedBox = element->m_box;
        (*element->m_background)[0].m_computed.m_values.push_back(Value(4, "css-style-lifetime"));
        // The pool's count for this text follows the value stored in the background group. It
        // shows later that the values themselves were destroyed, not just that the pointer was
        // dropped.
        EXPECT_EQ(GetCssStringPool().GetRefCount(MakeUtf("css-style-lifetime")), 1);
        EXPECT_EQ(g_cssInitialStyle.m_box.use_count(), initialBoxes + 1);

        Style sibling;
        // Takes the groups as they are, the written background included, without looking at flags.
        // The background now has two holders, so it must survive the reset of the element below.
        sibling.ShareGroupsFrom(*element);
        EXPECT_EQ(sibling.m_background, element->m_background);
        EXPECT_EQ(sibling.m_customProperties, element->m_customProperties);
        element.reset();
        EXPECT_FALSE(fresh.expired());
    }
    // The sibling was the last holder and went out of scope, so the group and the string in it are
    // gone. The box lives on, since it is the initial style's own.
    EXPECT_TRUE(fresh.expired());
    EXPECT_EQ(GetCssStringPool().GetRefCount(MakeUtf("css-style-lifetime")), 0);
    EXPECT_FALSE(sharedBox.expired());
    EXPECT_EQ(g_cssInitialStyle.m_box.use_count(), initialBoxes);
    EXPECT_EQ(CCssEngine::ValueListToText((*g_cssInitialStyle.m_box)[Style::BoxGroup::kDisplay].m_computed), "inline");
}

// Custom properties are not copied from parent to child. The child borrows the parent's map by
// pointer, and gets a map of its own, which still leads to the parent's entries, with its first
// declaration.
TEST_F(CssComputedStyleTest, OwnCustomPropertiesStartFromTheMapInEffect) {
    const CCssPooledString good("--good"), broken("--broken"), fresh("--fresh"), missing("--missing");
    Style parent;
    // The first call for a name creates the entry and returns a reference into the map, so values
    // are written in place. The parent is declared before the child and therefore outlives it,
    // which the borrowed raw pointer relies on.
    auto& goodValue = parent.GetOwnCustomProperty(good);
    goodValue.m_computed.m_values.push_back(Value::Dimension(4, 44));
    goodValue.m_computed.m_cascade = 0x0400000000000007ULL;
    // A default-built Value has the type kCssInvalid, which marks this entry as failed for the
    // checks further down.
    parent.GetOwnCustomProperty(broken).m_computed.m_values.push_back(Value());
    EXPECT_EQ(parent.m_customProperties, parent.m_ownCustomProperties.get());

    Style child;
    child.m_customProperties = parent.m_customProperties;  // the cascade hands the parent's map on
    EXPECT_EQ(child.GetCustomProperty(good).m_computed.size(), 1u);
    // A name that is declared nowhere yields an entry with a single kCssUnsetCustom component
    // instead of null, so callers can read the result without a check.
    const auto& unset = child.GetCustomProperty(missing);
    EXPECT_EQ(unset.m_id, 86);
    ASSERT_EQ(unset.m_specified.size(), 1u);
    EXPECT_EQ(unset.m_specified[0].m_type, CCssEngine::kCssUnsetCustom);

    // The first declaration creates the child's own map and turns m_customProperties from the
    // parent's map to it.
    CCssEngine::CssPropertyValue& declared = child.GetOwnCustomProperty(fresh);
    EXPECT_EQ(declared.m_id, 86);
    ASSERT_NE(child.m_ownCustomProperties, nullptr);
    EXPECT_EQ(child.m_customProperties, child.m_ownCustomProperties.get());
    // The own map holds only what the child declared; the parent's entries
    // are read through it, a failed one as unset.
    const auto& map = child.m_ownCustomProperties->m_values;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(CCssEngine::ValueListToText(child.GetCustomProperty(good).m_computed), "4.0px");
    EXPECT_EQ(child.GetCustomProperty(good).m_computed.m_cascade, 0x0400000000000007ULL);
    // The same address proves that a lookup returns the stored entry itself and not a copy.
    EXPECT_EQ(&child.GetCustomProperty(fresh), &declared);
    // The parent's map is untouched, and a second declaration reuses the own map.
    EXPECT_EQ(parent.m_ownCustomProperties->m_values.size(), 2u);
    EXPECT_EQ(&child.GetOwnCustomProperty(fresh), &declared);
    // The same entry reads differently by position: unset when inherited by the child, still
    // kCssInvalid when the parent reads its own.
    EXPECT_EQ(child.GetCustomProperty(broken).m_specified[0].m_type, CCssEngine::kCssUnsetCustom);
    EXPECT_EQ(parent.GetCustomProperty(broken).m_computed[0].m_type, CCssEngine::kCssInvalid);
    // A child's own value hides the parent's entry of the same name.
    child.GetOwnCustomProperty(good).m_computed.m_values.push_back(Value::Dimension(9, 44));
    EXPECT_EQ(CCssEngine::ValueListToText(child.GetCustomProperty(good).m_computed), "9.0px");
    EXPECT_EQ(CCssEngine::ValueListToText(parent.GetCustomProperty(good).m_computed), "4.0px");

    // Sharing drops the child's own map and points back at the parent's. The references map and
    // declared must not be used after this call.
    child.ShareGroupsFrom(parent);
    EXPECT_EQ(child.m_ownCustomProperties, nullptr);
    EXPECT_EQ(child.m_customProperties, parent.m_customProperties);
}

// Styles made on one thread and dropped on another, and groups a style gave
// up handed to the next style of the same thread, unwritten.
TEST_F(CssComputedStyleTest, GroupsMoveBetweenStylesAndThreads) {
    // Declared outside the lambda so that this style outlives the thread that built it.
    std::unique_ptr<Style> made;
    std::thread([&] {
        auto first = std::make_unique<Style>();
        first->ShareUnmodifiedGroups(*m_root);
        made = std::make_unique<Style>();
        made->ShareUnmodifiedGroups(*first);
        (*made->m_surround)[0].m_computed.m_values.push_back(Value::Number(1));
    }).join();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->m_box, g_cssInitialStyle.m_box);
    // The thread has ended by now, so groups allocated there, such as the written surround, are
    // released on this one.
    made.reset();

    // Round 0 writes Number(0) without the flag and gives the box up in the sharing call; round 1
    // must still start with empty lists, flags at 0 and a single holder. Forty rounds repeat this
    // with both kinds of box.
    for (int round = 0; round < 40; ++round) {
        Style element;
        EXPECT_EQ(element.m_box->m_modified, 0);
        EXPECT_EQ(element.m_box->m_resolved, 0);
        EXPECT_EQ(element.m_box.use_count(), 1);
        for (std::size_t i = 0; i < Style::BoxGroup::size(); ++i) {
            EXPECT_TRUE((*element.m_box)[i].m_specified.empty());
            EXPECT_EQ((*element.m_box)[i].m_winner.m_value, nullptr);
            EXPECT_EQ((*element.m_box)[i].m_id, Style::BoxGroup::kIds[i]);
        }
        if (round % 2)
            element.m_box->m_modified = 1;  // a written group is never handed on
        (*element.m_box)[0].m_specified.m_values.push_back(Value::Number(round));
        element.ShareUnmodifiedGroups(*m_root);
        // With the flag set, the sharing call leaves the box in place, so in odd rounds it is
        // dropped by the destructor instead.
        if (round % 2) {
            EXPECT_NE(element.m_box, g_cssInitialStyle.m_box);
        }
    }
}

// Whether every member of the group holds what a fresh group holds.
template <class Group>
bool IsAsBuilt(const Group& group) {
    // Untouched references and lists carry this cascade word, so a changed cascade shows even
    // where the value pointer is null or the list is empty.
    const auto fresh = CCssEngine::kCssNewCascadeWord;
    if (group.m_modified || group.m_resolved)
        return false;
    for (std::size_t i = 0; i < group.size(); ++i) {
        const auto& member = group[i];
        if (member.m_id != Group::kIds[i])
            return false;
        for (const auto* ref : {&member.m_uaWinner, &member.m_winner})
            if (ref->m_value || ref->m_cascade != fresh || ref->m_parser || ref->m_source)
                return false;
        for (const auto* list : {&member.m_specified, &member.m_computed})
            if (!list->empty() || list->m_cascade != fresh || list->m_parser || list->m_source)
                return false;
    }
    return true;
}

// A group written without its modified flag, given up by any of the three
// ways a style drops a group, never reaches a later style; one whose list
// held values and was emptied again may, as built.
TEST_F(CssComputedStyleTest, OnlyUnwrittenGroupsReachTheNextStyles) {
    using Member = CCssEngine::CssPropertyValue;
    // Each entry changes one field of one member and leaves m_modified at 0, so a reuse check that
    // trusted the flag, or looked only at the lists, would let some of them through. The CPage
    // pointer is a made-up non-null address that must not be followed.
    const std::vector<std::pair<const char*, void (*)(Member&)>> writes = {
        {"ua winner", [](Member& m) { m.m_uaWinner.m_value = &m.m_computed; }},
        {"winner cascade", [](Member& m) { m.m_winner.m_cascade = 7; }},
        {"winner source", [](Member& m) { m.m_winner.m_source = reinterpret_cast<CPage*>(&m); }},
        {"specified parser", [](Member& m) { m.m_specified.m_parser = 3; }},
        {"computed value", [](Member& m) { m.m_computed.m_values.push_back(Value::Number(2)); }},
        {"emptied list", [](Member& m) {
             m.m_specified.m_values.push_back(Value::Number(2));
             m.m_specified.m_values.clear();
         }},
    };
    // The first way destroys the whole style; the other two leave it alive with other groups in
    // place of those it gave up.
    const std::vector<std::pair<const char*, void (*)(std::unique_ptr<Style>&, const Style&)>> drops = {
        {"destroyed", [](std::unique_ptr<Style>& style, const Style&) { style.reset(); }},
        {"shared from a sibling", [](std::unique_ptr<Style>& style, const Style& parent) {
             style->ShareGroupsFrom(parent);
         }},
        {"shared from the parent", [](std::unique_ptr<Style>& style, const Style& parent) {
             style->ShareUnmodifiedGroups(parent);
         }},
    };
    for (const auto& [what, write] : writes) {
        for (const auto& [how, drop] : drops) {
            SCOPED_TRACE(std::string(what) + ", " + how);
            // Several at once, so that every group kept for reuse is one of these.
            std::vector<std::unique_ptr<Style>> written;
            for (int i = 0; i < 8; ++i) {
                written.push_back(std::make_unique<Style>());
                Style& style = *written.back();
                // The index moves with i, so the written member is not always the first: surround
                // members 30 down to 23, other non-inherited ones 13 down to 6. The groups must
                // have at least that many members.
                write((*style.m_box)[i]);
                write((*style.m_background)[i]);
                write((*style.m_surround)[30 - i]);
                write((*style.m_otherNonInherited)[13 - i]);
                write((*style.m_textInherited)[i]);
                write((*style.m_otherInherited)[i % 2]);
            }
            for (auto& style : written)
                drop(style, *m_root);
            // Groups that a sharing call left in their styles, such as an unmodified background,
            // are given up here, before the next styles are built.
            written.clear();
            for (int i = 0; i < 8; ++i) {
                // Nothing writes to this style, so any difference from a fresh group must have
                // come from one of the styles dropped before.
                const Style next;
                EXPECT_TRUE(IsAsBuilt(*next.m_box));
                EXPECT_TRUE(IsAsBuilt(*next.m_background));
                EXPECT_TRUE(IsAsBuilt(*next.m_surround));
                EXPECT_TRUE(IsAsBuilt(*next.m_otherNonInherited));
                EXPECT_TRUE(IsAsBuilt(*next.m_textInherited));
                EXPECT_TRUE(IsAsBuilt(*next.m_otherInherited));
            }
        }
    }
}

}  // namespace
