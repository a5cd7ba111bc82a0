// Matching selectors against DOMs that the HTML5 validator builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "../Html/Html5TestSupport.h"
#include "CssSelectorTestSupport.h"

using namespace html5test;
using namespace cssselecttest;

namespace {

// Matches selectors against wrapped libxml2 trees and checks the direct answer, where 0 is no, 2
// is yes and 1 leaves the decision to the selector's XPath form. One test compares both forms over
// whole pages, the DirectMatch tests pin single rules, and the last group counts compound runs on
// very deep or wide trees. A context's ancestor filter is filled for an element before a selector
// with ancestor parts is matched, or set to all ones so that it rejects nothing. The private
// environment is set up by this initialiser, before any test runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-selector-match-test", {}, testsupport::Resources::Shipped), true);

class CssSelectorMatchTest : public Html5Fixture {
protected:
    // The counter gives each page of the process a file name of its own, so pages loaded by
    // different tests do not overwrite each other. The caller has to keep the returned validator
    // for as long as it uses the document.
    std::unique_ptr<CValidator> LoadBody(const std::string& body) {
        static int n = 0;
        return Load(Page("select" + std::to_string(n++) + ".html",
                         "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>"));
    }
};

// A file that cannot be opened gives an empty string rather than an error. For the selector sheet,
// the minimum count in the agreement test turns that into a failure.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(ZEN_FIXTURES_DIR) / "css-select" / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name for an element in failure messages and deviation lists: its id, or
// its parent's name and its place.
std::string KeyOf(Element& element) {
    // The recursion goes up until it meets an element with an id or one without a parent. A second
    // child td of an element with id "r" is named "#r/td[1]", as m_index counts from 0. The id is
    // narrowed character by character, which suits the plain ASCII ids of the fixtures.
    UtfString id;
    if (element.GetAttribute(L"id", id))
        return "#" + std::string(id.begin(), id.end());
    if (!element.m_parent)
        return std::string(element.m_localName.View());
    return KeyOf(*element.m_parent) + "/" + std::string(element.m_localName.View()) + "[" +
           std::to_string(element.m_index) + "]";
}

TEST_F(CssSelectorMatchTest, DirectAndXPathAnswersAgree) {
    std::vector<std::string> sheet;
    {
        std::istringstream lines(ReadFixture("agreement.txt"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                sheet.push_back(line);
    }
    // Guards against a sheet that is missing or cut short, with which the comparison would pass on
    // almost nothing.
    ASSERT_GE(sheet.size(), 200u);
    std::vector<std::unique_ptr<Complex>> selectors;
    // Each selector is built once and used for all pages. Its place in the vector is also its
    // place in the sheet, which is how a disagreement finds its text.
    for (const std::string& text : sheet) {
        selectors.push_back(Build(text));
        ASSERT_TRUE(selectors.back()) << text;
    }

    std::set<std::string> disagreements;
    std::size_t decided = 0;
    for (const char* name : {"forms.html", "links.html", "table.html"}) {
        auto owner = Load(Page(std::string("agree-") + name, ReadFixture(name)));
        WrappedDom dom(owner->GetDocument().SelectSingleNode(L"/doc/html"));
        for (Element* element : dom.All()) {
            // The walk's first element has no parent in its wrapper but
            // siblings in the DOM; the sibling tests read the two differently.
            if (!element->m_parent)
                continue;
            Context context;
            // The filter describes one element's ancestors, so context and filter are made anew
            // for each element before any selector is asked.
            FillAncestorFilter(context, *element);
            for (std::size_t i = 0; i < selectors.size(); ++i) {
                // An answer of 1 means the direct test does not decide, so there is nothing to
                // compare with the XPath form. Only 0 and 2 are counted as decided.
                const int quick = selectors[i]->QuickMatch(context, *element);
                if (quick == 1)
                    continue;
                ++decided;
                const bool xpath = selectors[i]->EvaluateXPath(*element);
                // The suffix names the form that matched: " xpath" when only the XPath form said
                // yes, " direct" when only the direct test did.
                if (xpath != (quick == 2))
                    disagreements.insert(sheet[i] + " @ " + KeyOf(*element) + (xpath ? " xpath" : " direct"));
            }
        }
    }
    // Without this floor, a direct test that answered 1 nearly everywhere would agree with
    // everything.
    EXPECT_GT(decided, 10000u);

    // Where the two readings differ by design.
    const std::set<std::string> allowed = {
        // The direct test does not look at an enclosing disabled fieldset for
        // controls; the XPath forms do (up to a legend).
        ":disabled @ #b-inner xpath",
        ":disabled @ #in-fs xpath",
        "input:disabled @ #in-fs xpath",
        ":enabled @ #b-inner direct",
        ":enabled @ #in-fs direct",
        "button:enabled @ #b-inner direct",
        "input:enabled @ #in-fs direct",
        "input:not(:disabled) @ #in-fs direct",
        // The direct test tries the host itself, the XPath form its ancestors only.
        ":host-context(.dark) @ #host direct",
        // Any negative tabindex takes an element out of focus directly; the
        // XPath form knows only -1.
        ":focus @ #tab-2 xpath",
        ":focus-visible @ #tab-2 xpath",
        "div:focus @ #tab-2 xpath",
        ":is(:focus) @ #tab-2 xpath",
        // A range with "*" is a substring test directly; the XPath form compares
        // the range as written.
        ":lang(*-at) @ #a3 direct",
        ":lang(*-us) @ #li5 direct",
    };
    // The list is checked both ways: a new difference fails, and so does a listed one that no
    // longer occurs, which must then be taken off the list.
    std::string unexpected, missing;
    for (const std::string& line : disagreements)
        if (!allowed.count(line))
            unexpected += line + "\n";
    for (const std::string& line : allowed)
        if (!disagreements.count(line))
            missing += line + "\n";
    EXPECT_EQ(unexpected, "") << "answers that differ";
    EXPECT_EQ(missing, "") << "listed deviations that now agree";
}

// Counts its calls; answers "yes" so that the compound goes on.
class CountingSelector : public CCssEngine::CssSimpleSelector {
public:
    // Keeps a reference to the caller's counter, so the counter has to outlive the compound that
    // the selector is put into.
    explicit CountingSelector(int& calls) : m_calls(calls) {}
    int GetTypeFlags() const override { return kCssSimpleClass; }
    int Matches(const CCssEngine::CssApplyContext&, CCssEngine::CssElement&) const override {
        ++m_calls;
        return 2;
    }
    std::string ToText() const override { return ""; }
    std::size_t GetMemorySize() const override { return 0; }

private:
    int& m_calls;
};

// Puts a counter in front of the compound's own selectors, which are then
// all asked instead of the compound's copies of their names.
void CountIn(Compound& compound, int& calls) {
    // In first place the counter also counts runs that a later selector in the compound rejects.
    // Runs stopped earlier, by the ancestor filter or the attribute pre-test, are not counted.
    compound.m_selectors.insert(compound.m_selectors.begin(), std::make_shared<CountingSelector>(calls));
    compound.m_plain = false;
}

class DirectMatch : public CssSelectorMatchTest {
protected:
    void LoadPage(const std::string& body) {
        m_owner = LoadBody(body);
        m_dom = std::make_unique<WrappedDom>(m_owner->GetDocument().SelectSingleNode(L"/doc/html"));
    }
    Element& E(const std::string& id) {
        Element* element = m_dom->ById(id);
        EXPECT_NE(element, nullptr) << id;
        return *element;
    }
    // Builds the selector, the context and the filter afresh for each question, so nothing is
    // carried from one to the next except the marks left on the elements.
    int Quick(const std::string& selector, Element& element) {
        auto complex = Build(selector);
        EXPECT_TRUE(complex) << selector;
        Context context;
        FillAncestorFilter(context, element);
        return complex->QuickMatch(context, element);
    }
    int Quick(const std::string& selector, const std::string& id) { return Quick(selector, E(id)); }
    // Positions (from 1) among the list's items that the selector matches.
    std::vector<int> Positions(const std::string& selector, const std::string& listId) {
        // Only a definite yes is listed; an undecided answer would be missing from the result and
        // fail the comparison. The 1 is added because m_index counts from 0 and CSS positions from
        // 1.
        std::vector<int> found;
        for (Element* item : m_dom->ChildrenOf(&E(listId)))
            if (Quick(selector, *item) == 2)
                found.push_back(item->m_index + 1);
        return found;
    }
    static void StripAttributes(Element& element) {
        // xmlRemoveProp unlinks and frees the attribute at the head of the list, so the head moves
        // on until none is left.
        while (element.GetElement()->properties)
            xmlRemoveProp(element.GetElement()->properties);
    }

    // Declared before the wrapper, so it is destroyed after it: the wrapped tree belongs to the
    // document this validator holds.
    std::unique_ptr<CValidator> m_owner;
    std::unique_ptr<WrappedDom> m_dom;
};

TEST_F(DirectMatch, AttributeValues) {
    // The values are picked to separate similar rules. "type" is compared without regard to case
    // even without the "i" flag, "data-x" only with it. In "x.pdf.pdf" the suffix also occurs
    // earlier, so a test that stopped at the first ".pdf" would miss the one at the end. An empty
    // string matches nothing for "^=", "$=" and "*=", and "one two" can never equal a single word
    // of a class list.
    LoadPage("<input id='i' type='TEXT' data-x='a' class='one two' title='abc'><a id='a' href='x.pdf.pdf'>x</a>");
    const struct {
        const char* selector;
        const char* id;
        int result;
    } kCases[] = {
        {"[type=TEXT]", "i", 2},
        {"[type=text]", "i", 2},
        {"[data-x=A]", "i", 0},
        {"[data-x=A i]", "i", 2},
        {"[data-x=a s]", "i", 2},
        {"[href^='']", "a", 0},
        {"[href$='']", "a", 0},
        {"[href*='']", "a", 0},
        {"[href$='.pdf']", "a", 2},
        {"[href$='.PDF' i]", "a", 2},
        {"[href$='.PDF']", "a", 0},
        {"[class~=one]", "i", 2},
        {"[class~=on]", "i", 0},
        {"[class~='one two']", "i", 0},
        {"[title~=b]", "i", 0},
        {"[title|=abc]", "i", 1},
        {"[missing]", "i", 0},
    };
    // The expected 1 for "|=" records that the direct test leaves this operator to the XPath form.
    for (const auto& c : kCases)
        EXPECT_EQ(Quick(c.selector, c.id), c.result) << c.selector;
}

TEST_F(DirectMatch, Languages) {
    LoadPage("<p id='de' lang='de'>x</p><p id='DE' lang='DE'>x</p><p id='deAT' lang='de-AT'>x</p>"
             "<p id='den' lang='den'>x</p><div lang='de-at'><span id='inner'>x</span></div>");
    // The range matches whatever the case, and also when a subtag follows after a hyphen. "inner"
    // has no lang of its own and takes it from the enclosing div. "den" fails below because the
    // prefix has to end at a hyphen or at the end of the text.
    for (const char* id : {"de", "DE", "deAT", "inner"})
        EXPECT_EQ(Quick(":lang(de)", id), 2) << id;
    EXPECT_EQ(Quick(":lang(de)", "den"), 0);
    // The "*" stands for the primary tag, so "de-at" matches, while "de" has no subtag to compare
    // with "AT".
    EXPECT_EQ(Quick(":lang(*-AT)", "inner"), 2);
    EXPECT_EQ(Quick(":lang(*-AT)", "de"), 0);
    // The helper itself, on texts the DOM would not lower.
    EXPECT_TRUE(CCssEngine::MatchesLangRange(CssHashedName(std::string_view("de")), "DE"));
    EXPECT_TRUE(CCssEngine::MatchesLangRange(CssHashedName(std::string_view("de")), "de-AT"));
    EXPECT_FALSE(CCssEngine::MatchesLangRange(CssHashedName(std::string_view("de")), "den"));
    EXPECT_TRUE(CCssEngine::MatchesLangRange(CssHashedName(std::string_view("*-at")), "de-AT"));
}

TEST_F(DirectMatch, ChildPositions) {
    LoadPage("<ol id='l'><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li><li>6</li><li>7</li><li>8</li></ol>");
    EXPECT_EQ(Positions(":nth-child(2n+1)", "l"), (std::vector<int>{1, 3, 5, 7}));
    // n starts at 0, so 2n+3 gives 3, 5 and 7. Position 1 would need n = -1 and must not appear,
    // although it has the right remainder.
    EXPECT_EQ(Positions(":nth-child(2n+3)", "l"), (std::vector<int>{3, 5, 7}));
    // A negative step counts down: n = 0 gives 2, n = 1 gives 1, and anything after that lies
    // before the first child.
    EXPECT_EQ(Positions(":nth-child(-n+2)", "l"), (std::vector<int>{1, 2}));
    EXPECT_EQ(Positions(":nth-child(3)", "l"), (std::vector<int>{3}));
    // Positions start at 1, so 0 is a valid argument that selects nothing.
    EXPECT_EQ(Positions(":nth-child(0)", "l"), (std::vector<int>{}));
    // Counted from the end: of eight items, the second from last is 8 - 2 + 1 = 7.
    EXPECT_EQ(Positions(":nth-last-child(2)", "l"), (std::vector<int>{7}));
    EXPECT_EQ(Positions(":nth-last-of-type(-n+3)", "l"), (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(Positions(":last-child", "l"), (std::vector<int>{8}));
}

TEST_F(DirectMatch, FocusMarksTheElementAndItsAncestors) {
    LoadPage("<input id='h' type='hidden'><section id='s'><div id='outer'><div id='t0' tabindex='0'>x</div>"
             "<div id='tm' tabindex='-1'>y</div></div></section>");
    EXPECT_EQ(Quick(":focus", "h"), 0);
    EXPECT_EQ(Quick(":focus", "tm"), 0);
    // A failed ":focus" leaves no mark. This has to be checked before "t0" is asked, because a
    // successful match writes to the tree.
    EXPECT_EQ(E("tm").m_focusMark, 0);
    EXPECT_EQ(Quick(":focus", "t0"), 2);
    // Matching has a side effect: the focused element is marked 2 and its ancestors 1, while its
    // sibling "tm" stays at 0. Later questions on the same tree see these marks.
    EXPECT_EQ(E("t0").m_focusMark, 2);
    EXPECT_EQ(E("outer").m_focusMark, 1);
    EXPECT_EQ(E("s").m_focusMark, 1);
    EXPECT_EQ(E("tm").m_focusMark, 0);
    // ":not(:focus)" matches, and still marks.
    EXPECT_EQ(Quick(":not(:focus)", "tm"), 2);
}

TEST_F(DirectMatch, FormControlStates) {
    LoadPage("<fieldset disabled><input id='inFs'></fieldset><select><optgroup disabled label='g'>"
             "<option id='opt'>1</option></optgroup></select><div id='d'>x</div>"
             "<fieldset disabled><fieldset id='fsIn'><legend><fieldset id='fsLegend'></fieldset></legend>"
             "</fieldset></fieldset>");
    // The direct test does not look at the fieldset around an input, so the answer is 0 here and
    // ":enabled" gives 2 below. The option, in contrast, does take its state from the disabled
    // optgroup.
    EXPECT_EQ(Quick(":disabled", "inFs"), 0);
    EXPECT_EQ(Quick(":disabled", "opt"), 2);
    // Not being disabled is not enough for ":enabled": a div is not a form control and gets no.
    EXPECT_EQ(Quick(":enabled", "d"), 0);
    EXPECT_EQ(Quick(":enabled", "inFs"), 2);
    // A fieldset inherits from a disabled ancestor, but not through the first legend.
    EXPECT_EQ(Quick(":disabled", "fsIn"), 2);
    EXPECT_EQ(Quick(":disabled", "fsLegend"), 0);
}

TEST_F(DirectMatch, RejectedBeforeWalking) {
    LoadPage("<section><p id='p'>x</p></section><a id='a' href='x'>y</a>"
             "<div><h2 id='h2a'>a</h2><h2 id='h2b'>b</h2><p id='sib'>c</p></div>");
    int calls = 0;
    // 'div p' without a div ancestor: the ancestor filter answers before any
    // ancestor is tried (the name test is lifted so that every ancestor would count).
    auto descendant = Build("div p");
    descendant->m_compounds[0].m_elementName = CssHashedName(std::string_view("*"));
    descendant->m_compounds[0].m_anyElement = true;
    CountIn(descendant->m_compounds[0], calls);
    Context context;
    // The ancestors of "p" are section, body and html, so the filter has no trace of a div.
    FillAncestorFilter(context, E("p"));
    EXPECT_EQ(descendant->QuickMatch(context, E("p")), 0);
    EXPECT_EQ(calls, 0);
    // With all bits set, each name seems to be among the ancestors. The filter then rejects
    // nothing and the walk takes place, which proves that it was the filter that kept the count at
    // 0. Only the count matters here, so the answer is dropped.
    context.m_filter.fill(255);
    descendant->QuickMatch(context, E("p"));
    EXPECT_GT(calls, 0);

    // "a.b" on an a without attributes: the pre-test needs the class fact.
    calls = 0;
    auto classed = Build("a.b");
    CountIn(classed->m_compounds[0], calls);
    // The element is looked up before its attributes are stripped, because its id goes with them.
    Element& bare = E("a");
    StripAttributes(bare);
    EXPECT_EQ(classed->QuickMatch(context, bare), 0);
    EXPECT_EQ(calls, 0);
    // With its requirements cleared, the pre-test lets the element through. The compound's
    // selectors are then asked: the counter runs once and the class selector rejects the element.
    classed->m_compounds[0].m_requiredBits = 0;
    classed->m_compounds[0].m_classCount = 0;
    EXPECT_EQ(classed->QuickMatch(context, bare), 0);
    EXPECT_EQ(calls, 1);

    // 'h1 ~ h2 ~ p': no earlier h1, so the h2 compound is never tried.
    calls = 0;
    auto siblings = Build("h1 ~ h2 ~ p");
    // Compounds are numbered from left to right, so 1 is the "h2" in the middle.
    CountIn(siblings->m_compounds[1], calls);
    EXPECT_EQ(siblings->QuickMatch(context, E("sib")), 0);
    EXPECT_EQ(calls, 0);
    auto loose = Build("h1 + h2 ~ p");  // no pre-check for a "+" run
    // Here the two h2 elements are tried, and the match fails only because no h1 stands directly
    // before either of them.
    CountIn(loose->m_compounds[1], calls);
    EXPECT_EQ(loose->QuickMatch(context, E("sib")), 0);
    EXPECT_GT(calls, 0);
}

TEST_F(DirectMatch, LinksDepthAndPlaceholder) {
    LoadPage("<a id='l' href='x'>x</a><a id='n'>y</a><area id='ar' href='z'>"
             "<table><tr><th>h</th><td id='t1'>1</td><td id='t2'>2</td></tr></table><div><p id='p'>p</p></div>");
    Context context;
    for (const char* id : {"l", "ar"}) {
        EXPECT_EQ(Quick(":link", id), 2) << id;
        EXPECT_EQ(Quick(":visited", id), 0) << id;
    }
    EXPECT_EQ(Quick("a:link", "n"), 0);
    EXPECT_FALSE(Build("a:visited")->Matches(context, E("l")));
    EXPECT_TRUE(Build("a:link")->Matches(context, E("l")));

    auto chain = Build("div p");
    FillAncestorFilter(context, E("p"));
    // The two calls differ only in the last argument, the depth: at 1001 the answer is no,
    // although a div ancestor exists, and at 1000 the div is still found.
    EXPECT_EQ(chain->MatchCombinator(context, E("p"), 0, 1001), 0);
    EXPECT_EQ(chain->MatchCombinator(context, E("p"), 0, 1000), 2);

    // ":checked" leaves the decision to the XPath text, whose placeholder
    // becomes the element's own name.
    auto placeholder = Build(":first-of-type:not(:checked)");
    // The cells are chosen for the placeholder: "t1" is the second child of its row but the first
    // td, so the text is true for it only when the type put in is td. "t2" is the second td and
    // must fail.
    ASSERT_NE(XPathOf(*placeholder).find("{{type}}"), std::string::npos);
    FillAncestorFilter(context, E("t1"));
    EXPECT_EQ(placeholder->QuickMatch(context, E("t1")), 1);
    EXPECT_TRUE(placeholder->Matches(context, E("t1")));
    // The earlier QuickMatch answered 1 without running the XPath text, so Matches accounts for
    // the single run.
    EXPECT_EQ(placeholder->m_xpathRuns, 1u);
    FillAncestorFilter(context, E("t2"));
    EXPECT_FALSE(placeholder->Matches(context, E("t2")));
    // A text that libxml2 refuses: no match, no throw.
    auto refused = Build("td:checked");
    // The bracket is left open, so the expression cannot be compiled. It is asked twice because
    // the second call has to cope with the failure of the first.
    refused->m_xpath = L"self::td[";
    EXPECT_FALSE(refused->Matches(context, E("t1")));
    EXPECT_FALSE(refused->Matches(context, E("t1")));
}

// ---- Hostile input ----------------------------------------------------------------------------

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocOwner = std::unique_ptr<xmlDoc, DocFree>;

// The new node belongs to the tree of its parent, so callers use the pointer but do not free it.
xmlNodePtr AddChild(xmlNodePtr parent, const char* name) {
    return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
}

// The caller has to hold the returned owner for as long as it uses body or anything below it. The
// html node has no owner until it is made the root; from then on it is freed with the document.
DocOwner NewDoc(xmlNodePtr& body) {
    DocOwner doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNodePtr html = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("html"));
    xmlDocSetRootElement(doc.get(), html);
    body = AddChild(html, "body");
    return doc;
}

// Every compound lets any element through its name test and counts its runs
// in front of its own simple selectors.
void CountRuns(Complex& complex, int& runs) {
    for (Compound& compound : complex.m_compounds) {
        // The name is still tested by a selector behind the counter. An element with the wrong
        // name is therefore counted and then rejected, and a chain that asks for a missing "q"
        // still fails.
        compound.m_elementName = CssHashedName(std::string_view("*"));
        compound.m_anyElement = true;
        CountIn(compound, runs);
    }
}

int DescendantChainRuns(int depth) {
    xmlNodePtr at = nullptr;
    DocOwner doc = NewDoc(at);
    for (int i = 0; i < depth; ++i)
        at = AddChild(at, "div");
    AddChild(at, "p");
    WrappedDom dom{CXmlNode(xmlDocGetRootElement(doc.get()))};
    // The chain asks for a "q" that the tree does not have, behind nineteen div steps that can
    // each be met by hundreds of ancestors. A matcher that tried every way of placing them would
    // not finish in reasonable time.
    std::string text = "div q";
    for (int i = 0; i < 19; ++i)
        text += " div";
    auto complex = Build(text + " p");
    int runs = 0;
    CountRuns(*complex, runs);
    Context context;
    context.m_filter.fill(255);  // a filter that rejects nothing
    EXPECT_EQ(complex->QuickMatch(context, *dom.ByName("p")[0]), 0);
    return runs;
}

int SiblingChainRuns(int count) {
    xmlNodePtr body = nullptr;
    DocOwner doc = NewDoc(body);
    // Makes count - 1 elements "s", so that the "t" added afterwards is the last of count
    // siblings.
    for (int i = 0; i + 1 < count; ++i)
        AddChild(body, "s");
    AddChild(body, "t");
    WrappedDom dom{CXmlNode(xmlDocGetRootElement(doc.get()))};
    std::string text = "a";
    // Builds "a ~ b ~ ... ~ t", twenty compounds, of which only "s" and "t" exist among the
    // siblings.
    for (char c = 'b'; c <= 't'; ++c)
        text += std::string(" ~ ") + c;
    auto complex = Build(text);
    int runs = 0;
    CountRuns(*complex, runs);
    Context context;
    EXPECT_EQ(complex->QuickMatch(context, *dom.ByName("t")[0]), 0);
    // Without the pre-check the full walk must stay linear too.
    auto later = Build("s ~ s ~ s ~ s ~ s ~ s ~ s ~ s ~ q ~ s ~ t");
    // Adds to the same counter, so the returned number covers both selectors.
    CountRuns(*later, runs);
    EXPECT_EQ(later->QuickMatch(context, *dom.ByName("t")[0]), 0);
    return runs;
}

TEST(CssSelectorHostile, DescendantChainsStayLinear) {
    const int small = DescendantChainRuns(500);
    const int large = DescendantChainRuns(1000);
    // The lower bound shows that the walk really took place. With it, the ratio below means
    // something: twice the depth may cost at most 2.3 times the runs, where quadratic work would
    // cost about four times.
    EXPECT_GT(small, 500);
    EXPECT_LE(large, small * 23 / 10) << small << " " << large;
}

// The match walks first without keeping answers and starts over keeping them
// once the walk grows long: an answer that lies beyond that point is found.
TEST(CssSelectorHostile, AChainMatchedFarUpIsFound) {
    xmlNodePtr at = nullptr;
    DocOwner doc = NewDoc(at);
    at = AddChild(at, "q");
    for (int i = 0; i < 1000; ++i)
        at = AddChild(at, "div");
    AddChild(at, "p");
    WrappedDom dom{CXmlNode(xmlDocGetRootElement(doc.get()))};
    // Only the outermost div has "q" as its parent, so all the nearer ones must be tried and
    // rejected on the way up before the match succeeds.
    auto complex = Build("q > div div p");
    int runs = 0;
    CountRuns(*complex, runs);
    Context context;
    context.m_filter.fill(255);
    EXPECT_EQ(complex->QuickMatch(context, *dom.ByName("p")[0]), 2);
    EXPECT_GT(runs, 1000);
}

TEST(CssSelectorHostile, SiblingChainsStayLinear) {
    const int small = SiblingChainRuns(5000);
    const int large = SiblingChainRuns(10000);
    EXPECT_GT(small, 5000);
    EXPECT_LE(large, small * 23 / 10) << small << " " << large;
}

TEST(CssSelectorHostile, PositionsOverLongSiblingListsAreDecidedDirectly) {
    xmlNodePtr body = nullptr;
    DocOwner doc = NewDoc(body);
    for (int i = 0; i < 10000; ++i)
        AddChild(body, i % 2 ? "li" : "p");
    WrappedDom dom{CXmlNode(xmlDocGetRootElement(doc.get()))};
    auto lastButOne = Build(":nth-last-child(2)");
    auto third = Build(":nth-of-type(3)");
    Context context;
    std::vector<int> lastHits, thirdHits;
    const std::vector<Element*>& children = dom.ChildrenOf(dom.ByName("body")[0]);
    ASSERT_EQ(children.size(), 10000u);
    for (Element* child : children) {
        const int last = lastButOne->QuickMatch(context, *child);
        const int nth = third->QuickMatch(context, *child);
        // An answer of 1 is refused for both selectors: positions in long lists have to be decided
        // without the XPath form.
        ASSERT_NE(last, 1);
        ASSERT_NE(nth, 1);
        if (last == 2)
            lastHits.push_back(child->m_index);
        if (nth == 2)
            thirdHits.push_back(child->m_index);
    }
    // m_index counts from 0, so the second from last of 10000 children is 9998. The p elements are
    // at 0, 2, 4 and the li elements at 1, 3, 5, so the third of each type is at 4 and 5.
    EXPECT_EQ(lastHits, (std::vector<int>{9998}));
    EXPECT_EQ(thirdHits, (std::vector<int>{4, 5}));
}

TEST(CssSelectorHostile, ManyAttributeSelectors) {
    xmlNodePtr body = nullptr;
    DocOwner doc = NewDoc(body);
    for (int i = 0; i < 600; ++i) {
        xmlNodePtr child = AddChild(body, "span");
        // Fifty names are shared by 600 elements. Of the 5000 selectors only the first fifty name
        // an attribute that occurs, and each element matches exactly one of them, which gives 600
        // matches in three million questions.
        const std::string name = "data-a" + std::to_string(i % 50);
        xmlSetProp(child, reinterpret_cast<const xmlChar*>(name.c_str()), reinterpret_cast<const xmlChar*>("v"));
    }
    WrappedDom dom{CXmlNode(xmlDocGetRootElement(doc.get()))};
    std::vector<std::unique_ptr<Complex>> selectors;
    for (int i = 0; i < 5000; ++i)
        selectors.push_back(Build("[data-a" + std::to_string(i) + "=v]"));
    Context context;
    int matches = 0;
    for (Element* element : dom.ByName("span"))
        for (const auto& selector : selectors)
            matches += selector->QuickMatch(context, *element) == 2;
    EXPECT_EQ(matches, 600);
}

}  // namespace
