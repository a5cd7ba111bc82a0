// The cascade's walk over real pages through the HTML5 validator's check:
// which elements are styled and written, which take another's styles, the
// tree scopes of shadow roots, the device of the run, and the filters the
// walk leaves behind.
#include <libxml/tree.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../Html/Html5TestSupport.h"
#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssElement.h"
#include "Prefs/FilterKey.h"

using namespace html5test;

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-cascade-driver-test", {}, testsupport::Resources::Shipped), true);

using Types = CCssEngineTypes;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;

bool SameGroups(const Style& a, const Style& b) {
    return a.m_box == b.m_box && a.m_background == b.m_background && a.m_surround == b.m_surround &&
           a.m_otherNonInherited == b.m_otherNonInherited && a.m_textInherited == b.m_textInherited &&
           a.m_otherInherited == b.m_otherInherited;
}

std::string WinnerText(const Types::CssPropertyValue& value) {
    return value.m_winner.m_value ? Types::ValueListToText(*value.m_winner.m_value) : std::string("-");
}

// What the observer saw of one element, read while its styles are alive.
struct Seen {
    std::string name;
    std::string id;
    int depth = 0;
    int index = 0;
    bool sharesParent = false;
    bool sharesSibling = false;
    bool matched = false;
    // Whether the style's line in effect is its parent's, and its first box's width (-1 without a box).
    bool onParentsLine = false;
    std::int64_t width = -1;
    std::string hoverColor;  // empty without a hover style
    std::string focusColor;  // empty without a focus style
    std::string color;
    std::string computedColor;
    std::string computedWidth;
    std::string computedBackground;
    std::vector<const void*> groups;
    std::uint64_t colorWord = 0;
    // Whether the pseudo-element's own cascade ran (its content group was computed).
    int beforeRan = -1;
    int afterRan = -1;
    // Whether the ::after reads these custom properties as set.
    bool afterOwn = false;
    bool afterInherited = false;
};

int PseudoRan(const std::unique_ptr<Element>& pseudo) {
    if (!pseudo || !pseudo->m_style)
        return -1;
    return pseudo->m_style->m_otherNonInherited->m_resolved;
}

Seen Describe(const Element& element, int depth) {
    Seen seen;
    seen.name = std::string(element.m_localName.View());
    UtfString id;
    if (element.GetAttribute(L"id", id))
        seen.id = Narrow(id);
    seen.depth = depth;
    seen.index = element.m_index;
    const Style& style = *element.m_style;
    if (element.m_parent && element.m_parent->m_style) {
        const Style& parent = *element.m_parent->m_style;
        seen.sharesParent = SameGroups(style, parent);
        seen.onParentsLine =
            style.m_context.m_lineContext && style.m_context.m_lineContext == parent.m_context.m_lineContext;
    }
    if (!style.m_context.m_boxes.empty())
        seen.width = style.m_context.m_boxes.front().m_width;
    if (element.m_siblings && element.m_index > 0) {
        const Element* sibling = (*element.m_siblings)[static_cast<std::size_t>(element.m_index) - 1];
        seen.sharesSibling = sibling->m_style && SameGroups(style, *sibling->m_style);
    }
    seen.matched = element.m_matchedRules != nullptr;
    const auto& text = *style.m_textInherited;
    seen.color = WinnerText(text[Style::TextInheritedGroup::kColor]);
    seen.computedColor = Types::ValueListToText(text[Style::TextInheritedGroup::kColor].m_computed);
    seen.computedWidth = Types::ValueListToText((*style.m_box)[Style::BoxGroup::kWidth].m_computed);
    seen.computedBackground =
        Types::ValueListToText((*style.m_background)[Style::BackgroundGroup::kBackgroundColor].m_computed);
    seen.groups = {style.m_box.get(),           style.m_background.get(),    style.m_surround.get(),
                   style.m_otherNonInherited.get(), style.m_textInherited.get(), style.m_otherInherited.get()};
    seen.colorWord = text[Style::TextInheritedGroup::kColor].m_winner.m_cascade;
    if (element.m_hoverStyle)
        seen.hoverColor = WinnerText((*element.m_hoverStyle->m_textInherited)[Style::TextInheritedGroup::kColor]);
    if (element.m_focusStyle)
        seen.focusColor = WinnerText((*element.m_focusStyle->m_textInherited)[Style::TextInheritedGroup::kColor]);
    seen.beforeRan = PseudoRan(element.m_before);
    seen.afterRan = PseudoRan(element.m_after);
    if (element.m_after && element.m_after->m_style) {
        const Style& after = *element.m_after->m_style;
        const auto set = [&](const char* name) {
            return after.GetCustomProperty(CssHashedName(std::string_view(name)).m_text).m_winner.m_value != nullptr;
        };
        seen.afterOwn = set("--own");
        seen.afterInherited = set("--up");
    }
    return seen;
}

struct CascadeRun {
    std::vector<Seen> seen;
    std::uint32_t shared = 0;
    std::uint32_t computed = 0;
    std::unique_ptr<CValidator> owner;

    const Seen* ById(const std::string& id) const {
        for (const Seen& each : seen)
            if (each.id == id)
                return &each;
        return nullptr;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Seen& each : seen)
            names.push_back(each.name + (each.id.empty() ? "" : "#" + each.id));
        return names;
    }
};

class CssCascadeDriverTest : public Html5Fixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void TearDown() override {
        CCssEngine::SetElementObserverForTests(nullptr);
        Html5Fixture::TearDown();
    }

    // The page check of an HTML5 page with its CSS engine collecting, as the
    // crawl runs it; `written` names enter the engine as the writer would.
    CascadeRun Check(const std::string& head, const std::string& body, const wchar_t* written = nullptr) {
        static int n = 0;
        CascadeRun run;
        run.owner = std::make_unique<CValidator>();
        CValidator* owner = run.owner.get();
        owner->GetCssEngine()->SetEnabled(true);
        CCssEngine::SetElementObserverForTests([&run, owner, written](const Element& element, int depth) {
            if (written)
                owner->GetCssEngine()->InsertWrittenName(written);
            run.seen.push_back(Describe(element, depth));
        });
        const std::uint32_t shared = CCssEngine::s_stylesShared;
        const std::uint32_t computed = CCssEngine::s_stylesComputed;
        testhost::Reset();
        owner->LoadDom(Page("driver" + std::to_string(n++) + ".html",
                            "<!DOCTYPE html><html><head><title>t</title>" + head + "</head><body>" + body +
                                "</body></html>"),
                       kLoadDomSource);
        CCssEngine::SetElementObserverForTests(nullptr);
        run.shared = CCssEngine::s_stylesShared - shared;
        run.computed = CCssEngine::s_stylesComputed - computed;
        return run;
    }
};

}  // namespace

TEST_F(CssCascadeDriverTest, ElementsMatchingTheSameBlocksShareUnlessAValueDependsOnTheParentOrAnAttribute) {
    const struct {
        const char* name;
        const char* head;
        const char* body;
        const char* subject;
        bool sharesParent;
        bool sharesSibling;
        std::uint32_t shared;
    } cases[] = {
        {"two list items of one class", "<style>.a { color: red }</style>",
         "<ul><li class=a id=one>x</li><li class=a id=two>y</li></ul>", "two", false, true, 1},
        {"the second with a style attribute", "<style>.a { color: red }</style>",
         "<ul><li class=a id=one>x</li><li class=a id=two style=\"color:red\">y</li></ul>", "two", false, false, 0},
        {"a div in a div", "<style>div { color: red }</style>", "<div id=outer><div id=inner>x</div></div>", "inner",
         true, false, 1},
        {"a div in a div, font size in em", "<style>div { font-size: .9em }</style>",
         "<div id=outer><div id=inner>x</div></div>", "inner", false, false, 0},
        {"a div in a div, width in percent", "<style>div { width: 50% }</style>",
         "<div id=outer><div id=inner>x</div></div>", "inner", false, false, 0},
        {"a div in a div, size from a math function", "<style>div { width: calc(1px + 2px) }</style>",
         "<div id=outer><div id=inner>x</div></div>", "inner", false, false, 0},
        {"a div in a div, a style attribute in em", "",
         "<div id=outer style=\"font-size: .9em\"><div id=inner style=\"font-size: .9em\">x</div></div>", "inner",
         false, false, 0},
        {"siblings with a width in percent", "<style>p { width: 50% }</style>", "<p id=one>x</p><p id=two>y</p>",
         "two", false, true, 1},
        {"links one after another", "", "<p><a href=a id=one>x</a> <a href=b id=two>y</a></p>", "two", false, true,
         1},
        {"cells of different colours", "",
         "<table><tr><td bgcolor=red id=red>a</td><td bgcolor=blue id=blue>b</td></tr></table>", "blue", false,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CascadeRun run = Check(c.head, c.body);
        const Seen* subject = run.ById(c.subject);
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(subject->sharesParent, c.sharesParent);
        EXPECT_EQ(subject->sharesSibling, c.sharesSibling);
        EXPECT_EQ(run.shared, c.shared);
        EXPECT_EQ(run.shared + run.computed, run.seen.size());
    }
}

// A style taken from a sibling carries the custom properties the sibling
// declared: its children's var() reads them.
TEST_F(CssCascadeDriverTest, AStyleTakenFromASiblingHandsItsCustomPropertiesToTheChildren) {
    const CascadeRun run = Check("<style>.a { --c: rgb(255,0,0) } .x { color: var(--c) }</style>",
                                 "<div class=a id=first><b class=x id=one>x</b></div>"
                                 "<div class=a id=second><b class=x id=two>y</b></div>");
    const Seen* second = run.ById("second");
    const Seen* child = run.ById("two");
    ASSERT_NE(second, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(second->sharesSibling);
    EXPECT_EQ(child->computedColor, "rgb(255,0,0)");
}

// Sharing passes the first sibling's map on down the run: the fourth takes
// it through the third once the first, its owner, is done with, and a child
// of blocks of its own computes from it.
TEST_F(CssCascadeDriverTest, TheCustomPropertiesOfARunOfSharingSiblingsLastAsLongAsTheRun) {
    const CascadeRun run = Check("<style>.a { --c: rgb(255,0,0) } .x { color: var(--c) } .y { margin: 1px }</style>",
                                 "<div class=a id=first><b class=x>x</b></div>"
                                 "<div class=a id=second><b class=x>y</b></div>"
                                 "<div class=a id=third><b class=x>z</b></div>"
                                 "<div class=a id=fourth><b class='x y' id=four>w</b></div>");
    for (const char* id : {"second", "third", "fourth"}) {
        const Seen* sibling = run.ById(id);
        ASSERT_NE(sibling, nullptr) << id;
        EXPECT_TRUE(sibling->sharesSibling) << id;
    }
    const Seen* child = run.ById("four");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->computedColor, "rgb(255,0,0)");
}

TEST_F(CssCascadeDriverTest, ABlockMatchedForAnotherOfTheElementsStylesIsNoReasonToShare) {
    // One rule, reached for the first span's own style and for another style
    // of the second: equal block lists, yet different styles.
    const struct {
        const char* name;
        const char* sheet;
        const char* ownColor;
        const char* hoverColor;
    } cases[] = {
        {"own style, then the hover style", ".x, .y:hover { color: red }", "-", "rgb(255,0,0)"},
        {"own style, then the ::before", ".x, .y::before { color: red }", "-", ""},
        {"hover style, then own style", ".x:hover, .y { color: red }", "rgb(255,0,0)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CascadeRun run = Check(std::string("<style>") + c.sheet + "</style>",
                                     "<p><span class=x id=one>a</span><span class=y id=two>b</span></p>");
        const Seen* second = run.ById("two");
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(second->sharesSibling);
        EXPECT_EQ(second->color, c.ownColor);
        EXPECT_EQ(second->hoverColor, c.hoverColor);
    }
}

// An element where no :focus was asked lets its focus style go; a focusable
// sibling of the same blocks, where one was, takes its styles and still gets
// its own focus style.
TEST_F(CssCascadeDriverTest, AFocusableElementSharingWithOneWithoutFocusStillGetsItsFocusStyle) {
    const CascadeRun run =
        Check("<style>.f { color: blue } .f:focus-within { color: red } span:focus:not(.f) { color: lime }</style>",
              "<p><span class=f id=one>a</span><span class=f id=two tabindex=0>b</span></p>");
    const Seen* first = run.ById("one");
    const Seen* second = run.ById("two");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->focusColor, "");
    EXPECT_TRUE(second->sharesSibling);
    EXPECT_EQ(second->color, "rgb(0,0,255)");
    EXPECT_EQ(second->focusColor, "rgb(255,0,0)");
}

// A shared style is made after the sharing decision, yet lies on its
// parent's line as a computed one does: its text is laid out there.
TEST_F(CssCascadeDriverTest, ASharedInlineIsLaidOutOnItsParentsLineAsTheFirstWas) {
    const CascadeRun run = Check("<style>.a { color: red }</style>",
                                 "<div><span class=a id=one>some text</span><span class=a id=two>some text</span>"
                                 "</div>");
    const Seen* first = run.ById("one");
    const Seen* second = run.ById("two");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->sharesSibling);
    EXPECT_TRUE(first->onParentsLine);
    EXPECT_TRUE(second->onParentsLine);
    EXPECT_GT(first->width, 0);
    EXPECT_EQ(second->width, first->width);
}

// Repeated markup styles its cousins alike: an element takes the styles of an
// earlier one that is neither its parent nor its sibling when everything
// its values are computed from is the same, and only then.
TEST_F(CssCascadeDriverTest, ACousinTakesTheStylesOfAnEarlierElementMadeOfTheSameInputs) {
    const struct {
        const char* name;
        const char* sheet;
        const char* body;
        bool shares;
        // Computed, of #two: where it differs from #one's, taking #one's styles shows.
        const char* color;
        const char* width;
        const char* background;
    } cases[] = {
        {"cards alike", ".c { color: red } .t { width: 50% }",
         "<div class=c><p class=t id=one>x</p></div><div class=c><p class=t id=two>y</p></div>", true,
         "rgb(255,0,0)", "632.0px", "transparent"},
        // Floats of one style whose widths their text decides.
        {"containing blocks of different widths", ".f { float: left } i { width: 50% }",
         "<div><span class=f><i id=one>x</i>short</span><span class=f><i id=two>y</i>much longer text here and more"
         "</span></div>",
         false, "rgb(0,0,0)", "299.5px", "transparent"},
        {"parents of different custom properties", ".p1 { --c: red } .p2 { --c: blue } .x { color: var(--c) }",
         "<div class=p1><b class=x id=one>x</b></div><div class=p2><b class=x id=two>y</b></div>", false,
         "rgb(0,0,255)", "auto", "transparent"},
        {"different style attributes", ".c { color: red }",
         "<div class=c><p id=one style=\"color: blue\">x</p></div><div class=c><p id=two style=\"color: lime\">y</p>"
         "</div>",
         false, "rgb(0,255,0)", "auto", "transparent"},
        {"equal style attributes", ".c { color: red }",
         "<div class=c><p id=one style=\"color: blue\">x</p></div><div class=c><p id=two style=\"color: blue\">y</p>"
         "</div>",
         true, "rgb(0,0,255)", "auto", "transparent"},
        {"values read from attributes", "",
         "<table><tr><td id=one bgcolor=red>a</td></tr><tr><td id=two bgcolor=blue>b</td></tr></table>", false,
         "rgb(0,0,0)", "auto", "rgb(0,0,255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CascadeRun run = Check(std::string("<style>") + c.sheet + "</style>", c.body);
        const Seen* first = run.ById("one");
        const Seen* second = run.ById("two");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(second->sharesParent);
        EXPECT_FALSE(second->sharesSibling);
        // The first's groups are alive while a later element may take them,
        // so the same addresses are the same groups; a group freed may come
        // back at its address, so other addresses say nothing.
        if (c.shares) {
            EXPECT_EQ(second->groups, first->groups);
        }
        EXPECT_EQ(second->computedColor, c.color);
        EXPECT_EQ(second->computedWidth, c.width);
        EXPECT_EQ(second->computedBackground, c.background);
    }
}

namespace {

// Each element under body, in document order: its name and qvx- attributes.
std::vector<std::string> Annotations(CValidator& owner) {
    std::vector<std::string> lines;
    const CXmlNode body = owner.GetDocument().SelectSingleNode(L"/doc/html/body");
    std::vector<xmlNodePtr> stack{body.GetNode()};
    while (!stack.empty()) {
        const xmlNodePtr node = stack.back();
        stack.pop_back();
        if (!node || node->type != XML_ELEMENT_NODE)
            continue;
        std::string line = reinterpret_cast<const char*>(node->name);
        for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
            const std::string name = reinterpret_cast<const char*>(attr->name);
            // Where the element stands in the source differs with the attribute added.
            if (name.rfind("qvx-", 0) != 0 || name == "qvx-line" || name == "qvx-col" || name == "qvx-endtag-line" ||
                name == "qvx-endtag-col")
                continue;
            xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr));
            line += " " + name + "=" + (value ? reinterpret_cast<const char*>(value) : "");
            xmlFree(value);
        }
        lines.push_back(line);
        std::vector<xmlNodePtr> children;
        for (xmlNodePtr child = node->children; child; child = child->next)
            children.push_back(child);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return lines;
}

// Each start tag of the markup with a style attribute of its own, so that no
// element can take another's styles.
std::string EachStyledAlone(const std::string& markup) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        out += markup[i];
        if (markup[i] == '<' && i + 1 < markup.size() && std::isalpha(static_cast<unsigned char>(markup[i + 1]))) {
            std::size_t end = i + 1;
            while (end < markup.size() && std::isalnum(static_cast<unsigned char>(markup[end])))
                ++end;
            out += markup.substr(i + 1, end - i - 1) + " style=\"--alone: " + std::to_string(n++) + "\"";
            i = end - 1;
        }
    }
    return out;
}

// A seeded page maker (RandomPagesGetTheAnnotationsTheirElementsGetStyledAlone):
// the same seed, the same page.
class CPageDice {
public:
    explicit CPageDice(std::uint64_t seed) : m_state(seed) {}
    int Pick(int n) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((m_state >> 33) % static_cast<std::uint64_t>(n));
    }
    template <std::size_t N>
    const char* PickOf(const char* const (&items)[N]) {
        return items[Pick(static_cast<int>(N))];
    }

private:
    std::uint64_t m_state;
};

const char* const kDiceTags[] = {"div", "p", "span", "a", "li", "ul", "b", "em",
                                 "section", "input", "button", "h2", "table", "tr", "td"};
const char* const kDiceClasses[] = {"a", "b", "c", "d", "x", "y", "k", "n", "w1", "w2"};
// Custom properties in every kind of style, states, pseudo-elements, lengths
// relative to the parent and to the containing block, structural selectors
// and attribute selectors: what a style's sharing must not lose.
const char* const kDiceRules[] = {
    "* { --g: 2px }", ".a { --c: rgb(255,0,0) }", ".b { --c: rgb(0,0,255); --m: 3px }",
    ".x { color: var(--c, green) }", ".y { margin-left: var(--m, 7px) }", ".k { padding: var(--g) }",
    ".n { --c: inherit }", "li:nth-child(odd) { --m: 5px }", ".a:hover { --c: rgb(1,1,1) }",
    ".x:hover { color: var(--c) }", "input:focus { --f: 4px; outline-width: var(--f) }",
    "p::before { content: 'x'; --p: 1px; margin: var(--p) }", "li::after { content: var(--q, 'y') }",
    ".d { --q: 'z' }", "[title=t1] { --c: rgb(9,9,9) }", ".c { font-size: 1.5em; --m: 2em }",
    ".c .y { width: 50% }", "span { color: currentcolor }", ".d > .x { color: var(--c) }",
    "div + div { --m: 9px }", ".b.y { display: inline-block }", "em { display: none }",
    "td { --c: rgb(3,4,5) } td .x { color: var(--c) }", ":root { --c: rgb(7,7,7) }", ".k { --c: var(--m) }",
    ".n { color: inherit }", ".a { width: 300px } .b { width: 40% } .c > * { width: 50% }",
    "li:first-child { color: red } li:last-child { color: blue }", ".x ~ .y { background: rgba(0,0,0,0.5) }",
    ".d:empty { display: block }", "p:nth-of-type(2) { font-size: larger }", ".k:not(.a) { font-weight: bolder }",
    ":is(.a,.b) .y { float: left }", ".n { position: absolute; left: 3px }", ".y { opacity: 0.5 }",
    ".d { visibility: hidden } .d .x { visibility: visible }", "[title] { background: #fff }",
    ".b::after { content: attr(title); color: var(--c) }", ".a { background: rgb(0,0,0); color: rgb(20,20,20) }",
    "span { font-size: 0.8em; line-height: 1.5 }", ".c { border: 2px solid currentcolor }",
    "a:hover { color: var(--c, red) }", "button:focus { color: var(--m) }",
    ".x { text-decoration: underline; cursor: pointer }", ".k { display: inline-block; width: 20em }",
    "section > p { margin: 1em auto }", "ul { --c: rgb(1,2,3) } ul li { color: var(--c) }",
    "h2 + p { --g: 6px }", ".w1 { width: 300px } .w2 { width: 500px }",
    ".k { width: 40% } .k a { width: 50%; display: inline-block }", ".w1 .x { padding-left: 10% }",
    "a { display: inline-block; width: 30% }"};

// Runs of siblings alike or mixed, up to five levels deep.
std::string DiceMarkup(CPageDice& dice, int depth) {
    std::string out;
    const int count = 1 + dice.Pick(depth == 0 ? 6 : 4);
    const bool run = dice.Pick(2) == 0;
    std::string tag = dice.PickOf(kDiceTags);
    std::string classes = dice.PickOf(kDiceClasses);
    for (int i = 0; i < count; ++i) {
        if (!run) {
            tag = dice.PickOf(kDiceTags);
            classes = dice.PickOf(kDiceClasses);
        }
        out += "<" + tag;
        if (dice.Pick(4) != 0)
            out += " class='" + classes + (dice.Pick(3) == 0 ? std::string(" ") + dice.PickOf(kDiceClasses) : "") + "'";
        if (dice.Pick(6) == 0)
            out += " title=t" + std::to_string(dice.Pick(3));
        if (tag == "a")
            out += " href=/x";
        out += ">";
        if (tag == "input")
            continue;
        out += depth < 4 && dice.Pick(3) != 0 ? DiceMarkup(dice, depth + 1) : "t" + std::to_string(dice.Pick(10));
        out += "</" + tag + ">";
    }
    return out;
}

}  // namespace

// What an element takes from a cousin is what it would compute alone.
TEST_F(CssCascadeDriverTest, RepeatedMarkupGetsTheAnnotationsItsElementsGetStyledAlone) {
    const std::string sheet =
        "<style>.card { border: 1px solid #ccc; padding: 4px } .card p { color: #777; width: 50% }"
        ".t { font-size: 1.2em; line-height: 1.5 } .b:hover { color: red } a { text-decoration: none }"
        "tr:nth-child(odd) td { background: #f2f2f2 } .n { --gap: 3px; margin-left: var(--gap) }"
        ".w1 { width: 300px } .w2 { width: 500px } .k { width: 40% }</style>";
    std::string body;
    for (int i = 0; i < 4; ++i)
        body += "<div class=card><h3 class=t>Item</h3><p>Price <span class=b>" + std::to_string(i) +
                "</span></p><a class=b href=\"/i/" + std::to_string(i) + "\">More</a></div>";
    body += "<table>";
    for (int i = 0; i < 5; ++i)
        body += "<tr><td class=n>Row</td><td><a class=b href=\"/r\">x</a></td><td bgcolor=\"#" + std::to_string(i % 2) +
                "0" + std::to_string(i % 3) + "\">y</td></tr>";
    body += "</table><div class=w1><span><em class=k>a</em></span></div><div class=w2><span><em class=k>b</em>"
            "</span></div>";

    const CascadeRun shared = Check(sheet, body);
    const CascadeRun alone = Check(sheet, EachStyledAlone(body));
    EXPECT_GT(shared.shared, alone.shared + 10);
    const std::vector<std::string> expected = Annotations(*alone.owner);
    const std::vector<std::string> written = Annotations(*shared.owner);
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], expected[i]) << "element " << i;
}

// The same over seeded random pages: whatever an element takes from its
// parent, its previous sibling or a cousin is what it would compute alone.
TEST_F(CssCascadeDriverTest, RandomPagesGetTheAnnotationsTheirElementsGetStyledAlone) {
    int differing = 0;
    for (std::uint64_t seed = 1; seed <= 600; ++seed) {
        CPageDice dice(seed * 7919);
        std::string sheet = "<style>";
        for (int rules = 4 + dice.Pick(16); rules > 0; --rules)
            sheet += std::string(dice.PickOf(kDiceRules)) + " ";
        sheet += "</style>";
        const std::string body = DiceMarkup(dice, 0);
        const CascadeRun shared = Check(sheet, body);
        const CascadeRun alone = Check(sheet, EachStyledAlone(body));
        if (Annotations(*shared.owner) != Annotations(*alone.owner) && ++differing <= 3)
            ADD_FAILURE() << "seed " << seed << ": " << sheet << body;
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(CssCascadeDriverTest, HeadStyleScriptAndMetaAreCountedAsSiblingsButNeverStyled) {
    const CascadeRun run = Check("<meta name=description content=x><style>p { color: red }</style>",
                          "<p id=one>a</p><script>var x;</script><style>p {}</style><p id=two>b</p>");
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"p#one", "p#two", "body", "html"}));
    // The script and style wrappers stand between the two paragraphs.
    EXPECT_EQ(run.ById("two")->index, 3);
    EXPECT_FALSE(run.ById("two")->sharesSibling);
    EXPECT_EQ(run.ById("two")->color, "rgb(255,0,0)");
}

TEST_F(CssCascadeDriverTest, AShadowRootIsItsOwnScopeAndHidesTheLightChildrenAfterIt) {
    const CascadeRun run = Check("<style>p { color: red }</style>",
                          "<div id=host qvx-shadow-host=\"\"><qvx-shadow-root id=root>"
                          "<style>p { color: blue }</style><p id=inside>in</p></qvx-shadow-root>"
                          "<p id=light>light</p></div><p id=outside>out</p><qvx-other id=other>x</qvx-other>");
    EXPECT_EQ(run.Names(), (std::vector<std::string>{"p#inside", "qvx-shadow-root#root", "div#host", "p#outside",
                                                     "body", "html"}));
    ASSERT_NE(run.ById("inside"), nullptr);
    EXPECT_EQ(run.ById("inside")->color, "rgb(0,0,255)");
    // Positions count the sheets that apply to the element: the document's
    // sheet does not inside the shadow root.
    EXPECT_EQ((run.ById("inside")->colorWord >> 20) & 0xFFF, 2u);
    EXPECT_EQ(run.ById("outside")->color, "rgb(255,0,0)");
    EXPECT_EQ((run.ById("outside")->colorWord >> 20) & 0xFFF, 2u);
}

TEST_F(CssCascadeDriverTest, ChildrenOfAHiddenElementAreWrittenButNotMatched) {
    const CascadeRun run = Check("<style>#h { display: none } p { color: red }</style>",
                          "<div id=h><p id=in>x</p></div><p id=out>y</p>");
    ASSERT_NE(run.ById("in"), nullptr);
    EXPECT_FALSE(run.ById("in")->matched);
    EXPECT_EQ(run.ById("in")->color, "-");
    EXPECT_TRUE(run.ById("out")->matched);
    EXPECT_EQ(run.ById("out")->color, "rgb(255,0,0)");
}

TEST_F(CssCascadeDriverTest, ABeforeWithoutContentIsNeverCascadedAnAfterKeepsItsCustomProperties) {
    const CascadeRun run = Check("<style>p::before { content: none } p::after { content: \"x\"; --own: 2px }"
                                 "div { --up: 1px }</style>",
                                 "<div><p id=p>x</p></div>");
    ASSERT_NE(run.ById("p"), nullptr);
    EXPECT_EQ(run.ById("p")->beforeRan, 0);
    EXPECT_EQ(run.ById("p")->afterRan, 1);
    // The ::after keeps what it declared and reads what its element inherits.
    EXPECT_TRUE(run.ById("p")->afterOwn);
    EXPECT_TRUE(run.ById("p")->afterInherited);
}

// A rule that names no content still reaches a pseudo-element that another
// rule gives content, in the order the rules matched.
TEST_F(CssCascadeDriverTest, APseudoElementWithContentTakesEveryRuleItMatched) {
    const CascadeRun run = Check("<style>::after { --own: 2px } p::after { content: \"x\" } div { --up: 1px }"
                                 "</style>",
                                 "<div><p id=p>x</p></div>");
    ASSERT_NE(run.ById("p"), nullptr);
    EXPECT_EQ(run.ById("p")->beforeRan, -1);
    EXPECT_EQ(run.ById("p")->afterRan, 1);
    EXPECT_TRUE(run.ById("p")->afterOwn);
    EXPECT_TRUE(run.ById("p")->afterInherited);
}

// "normal" computes to none on ::before and ::after: a framework's
// "*, ::before, ::after" rule makes no pseudo-element styles, and a
// pseudo-element whose rules name no content gets no style at all.
TEST_F(CssCascadeDriverTest, PseudoElementsWithNormalContentAreNeverCascaded) {
    const CascadeRun run = Check("<style>*, ::before, ::after { box-sizing: border-box }"
                                 "#b::after { content: normal } #c::after { content: initial }"
                                 "#d::before { content: \"x\" } #e::after { all: unset }</style>",
                                 "<p id=a>x</p><p id=b>x</p><p id=c>x</p><p id=d>x</p><p id=e>x</p>");
    // -1: no style made; 0: made, never cascaded; 1: cascaded.
    const struct {
        const char* id;
        int before;
        int after;
    } cases[] = {{"a", -1, -1}, {"b", -1, 0}, {"c", -1, 0}, {"d", 1, -1}, {"e", -1, 0}};
    for (const auto& c : cases) {
        ASSERT_NE(run.ById(c.id), nullptr) << c.id;
        EXPECT_EQ(run.ById(c.id)->beforeRan, c.before) << c.id;
        EXPECT_EQ(run.ById(c.id)->afterRan, c.after) << c.id;
    }
}

// Selectors that look past the element see its later siblings too: the
// whole sibling list is made before the first child is matched.
TEST_F(CssCascadeDriverTest, LaterSiblingsCountInStructuralPseudoClasses) {
    const CascadeRun run = Check(
        "<style>#red { color: red } #blue { color: blue } #green { color: green }"
        "li:last-child { color: red } li:nth-last-child(2) { color: blue } li:only-child { color: green }"
        "em:last-of-type { color: red } em:nth-last-of-type(2) { color: blue }</style>",
        "<i id=red>r</i><i id=blue>b</i><i id=green>g</i>"
        "<ul><li id=a>a</li><li id=b>b</li><li id=c>c</li></ul><ul><li id=d>d</li></ul>"
        "<p><em id=e>e</em><em id=f>f</em><em id=g>g</em><b>x</b></p>");
    const struct {
        const char* m_id;
        const char* m_like;  // null: no rule sets the colour
    } cases[] = {{"a", nullptr}, {"b", "blue"}, {"c", "red"},  {"d", "green"},
                 {"e", nullptr}, {"f", "blue"}, {"g", "red"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_id);
        ASSERT_NE(run.ById(c.m_id), nullptr);
        EXPECT_EQ(run.ById(c.m_id)->color, c.m_like ? run.ById(c.m_like)->color : std::string("-"));
    }
}

// A name whose two filter bytes the plain page leaves clear, entered as if
// written.
TEST_F(CssCascadeDriverTest, WrittenNamesReachThePageFilter) {
    const CascadeRun plain = Check("", "<p>x</p>");
    const unsigned char* before = plain.owner->GetNameFilter();
    ASSERT_NE(before, nullptr);
    const auto bytes = [](const std::string& name) {
        const std::uint32_t key = ComputeFilterKey(name.data(), name.size(), 23);
        return std::pair<std::size_t, std::size_t>(key & 0xFFF, (key >> 16) & 0xFFF);
    };
    std::string name;
    for (const char* candidate : {"qvx-css-user-action", "qvx-transition-property", "qvx-targets-too-close",
                                  "qvx-focus-hidden", "qvx-scroll-distance-x", "qvx-css-offscreen"}) {
        const auto [low, high] = bytes(candidate);
        if (before[low] == 0 && before[high] == 0) {
            name = candidate;
            break;
        }
    }
    ASSERT_FALSE(name.empty());
    const CascadeRun run = Check("", "<p>x</p>", Utf8ToWide(name).c_str());
    const unsigned char* filter = run.owner->GetNameFilter();
    EXPECT_EQ(filter[bytes(name).first], 255);
    EXPECT_EQ(filter[bytes(name).second], 255);
}

TEST_F(CssCascadeDriverTest, TheCanvasPreferencesChooseTheDevice) {
    const std::int64_t width = CPrefs::Global().m_canvasWidth.m_value;
    const std::int64_t height = CPrefs::Global().m_canvasHeight.m_value;
    const struct {
        std::int64_t width, height;
        int mode;
        std::int32_t device;
        std::int64_t viewportWidth, viewportHeight;
    } cases[] = {
        {1024, 600, 1, Types::CssApplyContext::kModeMobile, 1024, 600},
        {1025, 600, 2, Types::CssApplyContext::kModeDesktop, 1025, 600},
        {0, 600, 1, Types::CssApplyContext::kModeDesktop, 1280, 1024},
        {0, 0, 2, Types::CssApplyContext::kModeMobile, 360, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CPrefs::Global().m_canvasWidth.m_value = c.width;
        CPrefs::Global().m_canvasHeight.m_value = c.height;
        Types::CssApplyContext context;
        context.m_filter[7] = 3;
        context.SetUpRun(c.mode);
        EXPECT_EQ(context.m_mode, c.device);
        EXPECT_EQ(context.m_viewportWidth, c.viewportWidth);
        EXPECT_EQ(context.m_viewportHeight, c.viewportHeight);
        EXPECT_EQ(context.m_filter[7], 0);
    }
    CPrefs::Global().m_canvasWidth.m_value = width;
    CPrefs::Global().m_canvasHeight.m_value = height;
}

TEST_F(CssCascadeDriverTest, ADeepTreeIsStyledDownToDepth999AndLeavesTheAncestorFilterClean) {
    CValidator owner;
    OpenDoc(owner, Page("deep.html", ""));
    const CXmlNode doc = owner.GetDocument().SelectSingleNode(L"/doc");
    ASSERT_FALSE(doc.IsNull());
    xmlNodePtr at = xmlNewChild(doc.GetNode(), nullptr, BAD_CAST "html", nullptr);
    at = xmlNewChild(at, nullptr, BAD_CAST "body", nullptr);
    for (int i = 0; i < 1005; ++i) {
        at = xmlNewChild(at, nullptr, BAD_CAST "div", nullptr);
        xmlNewProp(at, BAD_CAST "class", BAD_CAST(i % 2 ? "odd" : "even"));
    }
    xmlNewChild(at, nullptr, BAD_CAST "p", BAD_CAST "bottom");

    std::map<int, int> depths;
    CCssEngine::SetElementObserverForTests([&](const Element&, int depth) { ++depths[depth]; });
    CCssEngine engine;
    engine.SetEnabled(true);
    Types::CssApplyContext context;
    context.SetUpRun(1);
    engine.ApplyToDocument(context, &owner);
    CCssEngine::SetElementObserverForTests(nullptr);

    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(depths.begin()->first, 0);
    EXPECT_EQ(depths.rbegin()->first, 999);
    EXPECT_EQ(depths.size(), 1000u);
    // Counters of names seen over 255 times stay there; every other is back at 0.
    int full = 0;
    for (const std::uint8_t counter : context.m_filter) {
        EXPECT_TRUE(counter == 0 || counter == 255) << int(counter);
        full += counter == 255;
    }
    EXPECT_GT(full, 0);
}

// One rule reached through "#two" by one element and ".a" by another weighs
// differently against a third rule: each element's winner is its own, whether
// they are siblings or cousins.
TEST_F(CssCascadeDriverTest, ABlockReachedThroughSelectorsOfOtherWeightsIsNoReasonToShare) {
    const char* const bodies[] = {
        "<div><p class='a c' id=one>x</p><p id=two class=c>y</p></div>",
        "<div><p class='a c' id=one>x</p></div><div><p id=two class=c>y</p></div>",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const CascadeRun run = Check("<style>.a, #two { color: red } p.c { color: blue }</style>", body);
        const Seen* one = run.ById("one");
        const Seen* two = run.ById("two");
        ASSERT_TRUE(one && two);
        EXPECT_EQ(one->computedColor, "rgb(0,0,255)");
        EXPECT_EQ(two->computedColor, "rgb(255,0,0)");
    }
}
