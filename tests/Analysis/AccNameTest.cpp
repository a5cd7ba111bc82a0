// Accessible names, descriptions and visible labels, over DOMs the page check makes.
#include "AccTestSupport.h"

using namespace acctest;

namespace {

class AccName : public AccFixture {};

TEST_F(AccName, EdgeCasesOfTheComputation) {
    FixtureTree("names.html");
    // A null description or visible label is not checked, while an empty string demands an empty
    // result: "tipped" must have no description, because its "Tip" already serves as the name.
    const struct {
        const char* id;
        const char* name;
        const char* description;
        const char* visibleLabel;
    } kCases[] = {
        {"emptyref", "", "T", nullptr},
        {"b", "Go", nullptr, nullptr},
        {"hiddenref", "Hidden text", nullptr, nullptr},
        {"chart", "Chart", nullptr, nullptr},
        {"blanklabel", "OK", nullptr, nullptr},
        {"save", "Save", "Tip", "Save"},
        {"tipped", "Tip", "", nullptr},
        {"submit", "submit", nullptr, nullptr},
        {"send", "Send", "Send", "Send"},
        {"bob", "NameBob", nullptr, nullptr},
        {"f", "FirstName", nullptr, nullptr},
        {"search", "Search", nullptr, nullptr},
        {"notes", "", nullptr, nullptr},
        {"pair", "Hello World", nullptr, nullptr},
        {"menuinput", "A B", nullptr, nullptr},
        {"deep9", "deep", nullptr, nullptr},
        {"deep10", "", nullptr, nullptr},
        // An apostrophe in the id neither breaks nor changes the label lookup.
        {"it's", "Name", nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        const CAccAria::AccNode& node = Node(c.id);
        EXPECT_EQ(Str(node.name), c.name) << c.id;
        if (c.description) {
            EXPECT_EQ(Str(node.description), c.description) << c.id;
        }
        if (c.visibleLabel) {
            EXPECT_EQ(Str(node.visibleLabel), c.visibleLabel) << c.id;
        }
    }
    // A blank header gives one space rather than nothing, so it differs from having no header.
    EXPECT_EQ(Str(Node("blankheader").cellHeaders), " ");
}

TEST_F(AccName, HiddenContentAndCssFacts) {
    FixtureDom("names.html");
    // The cascade's facts, written by hand as it will write them.
    ById("save").SetAttribute(L"qvx-css-before-content-string", "[");
    ById("save").SetAttribute(L"qvx-css-after-content-string", "]");
    ById("tipped").SetAttribute(L"qvx-css-offscreen", "1");
    ById("chart").SetAttribute(L"qvx-css-hidden", "1");
    ById("e").SetAttribute(L"qvx-css-hidden", "1");
    // The tree is made after the attributes are set; it would not see them otherwise.
    CAccAria& aria = Tree();
    // The generated strings join the text without spaces.
    EXPECT_EQ(Str(Node("save").name), "[Save]");
    EXPECT_EQ(Str(Node("tipped").name), "Tip");
    // Being off screen empties the visible label but leaves the name, checked above, as it was.
    EXPECT_EQ(Str(Node("tipped").visibleLabel), "");
    // SVG is never hidden.
    EXPECT_EQ(Str(Node("chart").name), "Chart");
    unsigned char used = 0;
    // Computing the name directly must agree with the one stored in the node.
    EXPECT_EQ(Str(aria.ComputeTextAlternative(ById("save"), CAccAria::kAccName, used, 0)), "[Save]");
    // A tree reads the DOM as it stands when the tree is made.
    ById("save").SetAttribute(L"qvx-css-hidden", "1");
    // Tree() builds a new tree here, which sees the mark just set and gives the hidden button no
    // text.
    EXPECT_EQ(Str(Tree().ComputeTextAlternative(ById("save"), CAccAria::kAccName, used, 0)), "");
}

TEST_F(AccName, DisabledControlsMarkTheirLabels) {
    CAccAria& aria = MarkupTree(
        "<label id='l1' for='x'>A</label><label id='l2'>B<input id='x' disabled></label>"
        "<span id='r'>R</span><div id='w' role='button' aria-disabled='true' "
        "aria-labelledby='r'>w</div><label id='l3' for='y'>C</label><input id='y'>");
    const auto& disabled = aria.GetDisabledLabels();
    // l1 is tied to the disabled input by its "for", l2 by wrapping it, and r through
    // aria-labelledby of an element with aria-disabled. l3 is not counted, as its input is
    // enabled.
    EXPECT_EQ(disabled.size(), 3u);
    EXPECT_TRUE(disabled.count(ById("l1").GetElement()));
    EXPECT_TRUE(disabled.count(ById("l2").GetElement()));
    EXPECT_TRUE(disabled.count(ById("r").GetElement()));
    // Both labels contribute, in document order and with no space between them.
    EXPECT_EQ(Str(Node("x").name), "AB");
    EXPECT_EQ(Str(Node("w").name), "R");
}

TEST_F(AccName, EmbeddedControlsInLabels) {
    MarkupTree(
        "<label>Volume <input id='s' type='range' aria-valuetext='loud' aria-valuenow='9'> now</label>"
        "<label>Pick <select id='c'><option>a</option><option selected>b</option></select></label>"
        "<label>Press <div id='bt' role='button'>here</div></label>"
        "<label>Field <input id='t' aria-label='AL'></label>"
        "<label for='o'>Other <input aria-label='AL'></label><input id='o'>");
    // The value text is used in place of the number 9, at the spot where the control stands in its
    // own label.
    EXPECT_EQ(Str(Node("s").name), "Volume loud now");
    // A select contributes its selected option only, so "a" does not appear.
    EXPECT_EQ(Str(Node("c").name), "Pick b");
    // Its own aria-label comes before its label; inside another control's
    // label it stands for its aria-label.
    EXPECT_EQ(Str(Node("t").name), "AL");
    // The visible label still comes from the label's text, although aria-label has supplied the
    // name.
    EXPECT_EQ(Str(Node("t").visibleLabel), "Field");
    EXPECT_EQ(Str(Node("o").name), "Other AL");
}

}  // namespace
