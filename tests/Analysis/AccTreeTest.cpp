// The accessibility tree: owners, owned-role and context-role checks, radio
// groups, the id and label maps, over DOMs the page check makes.
#include "AccTestSupport.h"

using namespace acctest;

namespace {

// Builds the accessibility tree over a fixture page or inline markup and checks what it recorded
// for single nodes and in its maps. FixtureTree and MarkupTree replace both the DOM and the tree
// held by the fixture class, so they have to run before Node or ById is used. ById searches the
// DOM without the tree, which makes it an independent reference for the elements the tree returns.
class AccTree : public AccFixture {};

using Roles = std::set<std::int32_t>;

// Roles are compared as the tree's numeric codes. Each case gives the role of the owner found for
// the node, the two missing-role flags and the exact set of owned roles that do not belong. The
// checks are separate: "item5" has an owner with role 66 and still lacks its context, while
// "list2" lacks its owned roles and also holds two invalid ones, 67 and 74.
TEST_F(AccTree, OwnersAndOwnedRoles) {
    FixtureTree("tree.html");
    const struct {
        const char* id;
        std::int32_t ownerRole;
        bool missingContext;
        bool missingOwned;
        Roles invalid;
    } kCases[] = {
        {"item1", 73, false, false, {}},      {"list1", 62, false, false, {}},     {"item2", 67, true, false, {}},
        {"list2", 62, false, true, {67, 74}}, {"list3", 62, false, true, {18}},    {"item4", 62, true, false, {}},
        {"item5", 66, true, false, {}},       {"list5", 62, false, true, {}},      {"item6", 73, false, false, {}},
        {"list6", 62, false, false, {}},      {"feed", 62, false, true, {67, 50}}, {"article", 67, false, false, {}},
        {"menuitem", 41, false, false, {}},   {"menu", 62, false, false, {}},      {"menugroup", 41, false, false, {}},
        {"td1", 81, false, false, {}},
    };
    for (const auto& c : kCases) {
        const CAccAria::AccNode& node = Node(c.id);
        EXPECT_EQ(node.ownerRole, c.ownerRole) << c.id;
        EXPECT_EQ(node.missingContextRole, c.missingContext) << c.id;
        EXPECT_EQ(node.missingOwnedRoles, c.missingOwned) << c.id;
        EXPECT_EQ(node.invalidOwnedRoles, c.invalid) << c.id;
    }
    // Generic and presentational nodes are not checked at all.
    EXPECT_EQ(Node("div6").ownerRole, 0);
    EXPECT_EQ(Node("list4").ownerRole, 0);
    EXPECT_TRUE(Node("button3").isWidget);
    EXPECT_TRUE(Node("button3").nameFromContent);
    EXPECT_FALSE(Node("list1").isWidget);
}

TEST_F(AccTree, OwnerSearchModes) {
    FixtureTree("tree.html");
    // Mode 0 passes over the group around the item and reaches the menu; mode 1, on the next line,
    // stops at the group.
    EXPECT_EQ(m_aria->FindOwnerNode(Node("menuitem"), 0)->GetElement(), ById("menu").GetElement());
    EXPECT_EQ(m_aria->FindOwnerNode(Node("menuitem"), 1)->GetElement(), ById("menugroup").GetElement());
    EXPECT_EQ(m_aria->FindOwnerNode(Node("item2"), 2)->GetElement(), ById("list2").GetElement());
    EXPECT_EQ(m_aria->FindOwnerNode(Node("item5"), 0)->GetElement(), ById("div5").GetElement());
    EXPECT_EQ(m_aria->FindOwnerNode(Node("item6"), 0)->GetElement(), ById("list6").GetElement());
}

TEST_F(AccTree, RadioGroupsIdsAndCells) {
    CAccAria& aria = FixtureTree("tree.html");
    const auto& groups = aria.GetRadioGroups();
    ASSERT_EQ(groups.size(), 2u);
    const auto a = groups.find(Utf("a"));
    ASSERT_NE(a, groups.end());
    // Both inputs of group "a" are listed, though only one of them counts as checked.
    EXPECT_EQ(a->second.inputs.size(), 2u);
    EXPECT_EQ(a->second.checkedCount, 1);
    EXPECT_EQ(groups.find(Utf("b"))->second.checkedCount, 0);

    const auto d = aria.GetIdMap().find(Utf("d"));
    ASSERT_NE(d, aria.GetIdMap().end());
    EXPECT_EQ(Str(CXmlNode(d->second).GetContent()), "first");

    // Header texts are joined with one space. "th2" has a node as well, but its list stays empty.
    EXPECT_EQ(Str(Node("td1").cellHeaders), "Age Bob");
    EXPECT_EQ(Str(Node("th2").cellHeaders), "");
    EXPECT_EQ(Node("th2").role, 58);
    // Every listed element has its node, and only those.
    EXPECT_EQ(aria.GetNodeMap().size(),
              static_cast<std::size_t>(CXmlNodeList(m_owner->GetDocument(), kElementsXPath).GetCount()));
}

TEST_F(AccTree, LabelMapKeepsEveryLabelInOrder) {
    CAccAria& aria = MarkupTree(
        "<label id='l1' for='f'>A</label><p><label id='l2' for='f'>B</label></p>"
        "<label for=''>C</label><label>D</label><input id='f'>");
    // An empty for and a missing for must leave no entry, which is why the map has a single key at
    // the end.
    const auto found = aria.GetLabelMap().find(Utf("f"));
    ASSERT_NE(found, aria.GetLabelMap().end());
    ASSERT_EQ(found->second.size(), 2u);
    EXPECT_EQ(found->second[0], ById("l1").GetElement());
    EXPECT_EQ(found->second[1], ById("l2").GetElement());
    EXPECT_EQ(aria.GetLabelMap().size(), 1u);
    // Both label texts go into the name in document order, with nothing between them.
    EXPECT_EQ(Str(Node("f").name), "AB");
}

}  // namespace
