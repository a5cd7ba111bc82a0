// The schema walk of HTML5 pages through the parser layer: which steps reach
// the schema, with which names, values, text runs and mixed flags; what is
// kept away from it; and how the walk skips an element the schema refuses.
#include "Html5TestSupport.h"

#include "Html/Html5Schema.h"

using namespace html5test;

namespace {

// Loads small pages with the recorder running and compares the steps that the walk sent with lists
// written out by hand. A fixture's markup goes through WalkOf, which returns the steps inside the
// body as text lines with XHTML names shortened. The skip test needs two loads: the first finds
// the index of a step, the second has the recorder refuse the step at that index. Where something
// is kept from the schema, DOM counts show that the document still holds it.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-schema-walk-test", {}, testsupport::Resources::Shipped), true);

class Html5SchemaWalkTest : public Html5Fixture {};

using Lines = std::vector<std::string>;

// Divs(2, "x") gives two nested divs around x.
std::string Divs(int n, const std::string& inner) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "<div>";
    text += inner;
    for (int i = 0; i < n; ++i) text += "</div>";
    return text;
}

}  // namespace

TEST_F(Html5SchemaWalkTest, StepsPerFixture) {
    const std::string xmlLang = std::string(kXmlNamespace) + ":lang";
    const std::string custom = std::string(kCustomElementsNamespace) + ":my-widget";
    // A text step reads as text, length in bytes and mixed flag. The flag is 1 for a and c, which
    // share their div with an element, and 0 for x, which is alone in its b. In a name, a leading
    // digit and each byte outside ASCII become an underscore, so the two bytes of the accented
    // letter give caf__. A template is left out together with its content, and a hyphen alone does
    // not make a custom element: font-face stays in the XHTML namespace.
    struct Case {
        std::string body;
        Lines steps;
    } cases[] = {
        {"<p>hello</p>", {"open h:p", "close h:p", "text hello 5 0", "end h:p"}},
        {"<div>a<b>x</b>c</div>",
         {"open h:div", "close h:div", "text a 1 1", "open h:b", "close h:b", "text x 1 0", "end h:b", "text c 1 1",
          "end h:div"}},
        {"<template id=t><p>x</p></template><p>y</p>", {"open h:p", "close h:p", "text y 1 0", "end h:p"}},
        {"<my-widget></my-widget><font-face></font-face>",
         {"open " + custom, "close " + custom, "end " + custom, "open h:font-face", "close h:font-face",
          "end h:font-face"}},
        {"<p lang=fr xml:lang=fr></p>", {"open h:p", "attribute " + xmlLang + "=fr", "close h:p", "end h:p"}},
        {"<p 1st=a caf\xC3\xA9=b></p>", {"open h:p", "attribute _st=a", "attribute caf__=b", "close h:p", "end h:p"}},
        {"<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><a xlink:href=\"#x\"></a></svg>",
         {"open http://www.w3.org/2000/svg:svg", "close http://www.w3.org/2000/svg:svg",
          "open http://www.w3.org/2000/svg:a", "attribute http://www.w3.org/1999/xlink:href=#x",
          "close http://www.w3.org/2000/svg:a", "end http://www.w3.org/2000/svg:a",
          "end http://www.w3.org/2000/svg:svg"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalkOf(c.body), c.steps) << c.body;
        // WalkOf leaves the recorder's steps in place, so the whole document's steps can be
        // checked here, not just those of the body.
        for (const Html5SchemaStep& step : CHtml5SchemaRecorder::Steps())
            EXPECT_TRUE(step.reportEmpty) << c.body << " " << step.kind << " " << step.name;
    }
}

TEST_F(Html5SchemaWalkTest, DeepRunsOfOneNameAreSuspended) {
    // body is at depth 3: the tenth div sits at depth 13 under nine divs.
    Lines nine;
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"open h:div", "close h:div"});
    // Copied before the text line is added: in the deeper page the text lies inside the tenth div
    // and never reaches the schema.
    Lines ten = nine;
    nine.push_back("text x 1 0");
    for (int i = 0; i < 9; ++i) nine.push_back("end h:div");
    for (int i = 0; i < 9; ++i) ten.push_back("end h:div");
    ten.insert(ten.end(), {"open h:p", "close h:p", "text y 1 0", "end h:p"});

    EXPECT_EQ(WalkOf(Divs(9, "x")), nine);
    // The tenth div and its b leave no step, not even an end. The paragraph after them shows that
    // the walk resumes once that div is closed.
    EXPECT_EQ(WalkOf(Divs(10, "<b>x</b>") + "<p>y</p>"), ten);
}

TEST_F(Html5SchemaWalkTest, LangInXhtmlPassesAsGiven) {
    // WalkOf wraps its markup in an HTML page, so the XHTML page is built and recorded by hand.
    CHtml5SchemaRecorder::Start();
    const std::string page =
        "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
        "<body><p lang=\"fr\" xml:lang=\"fr\">x</p></body></html>";
    auto owner = Load(Page("x.xhtml", page, "application/xhtml+xml"));
    const Lines steps = BodySteps();
    // In XHTML both attributes pass under their own names, whereas in HTML the same pair reaches
    // the schema as one xml:lang step.
    const Lines expected = {"open h:p", "attribute lang=fr", "attribute " + std::string(kXmlNamespace) + ":lang=fr",
                            "close h:p", "text x 1 0", "end h:p"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(Count(*owner, L"/doc/html/body/p[@lang='fr']"), 1);
}

TEST_F(Html5SchemaWalkTest, NamespaceDeclarationsAreStoredNotPassed) {
    auto owner = Load(Page("ns.html", "<!DOCTYPE html><html><body><svg xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                                      "<a xlink:href=\"#x\"></a></svg><p 1st=a caf\xC3\xA9=b></p></body></html>"));
    // The declaration is stored under its prefix alone, and a prefixed attribute has its colon
    // turned into a hyphen.
    EXPECT_EQ(Count(*owner, L"//svg[@xlink]"), 1);
    EXPECT_EQ(Count(*owner, L"//svg/a[@xlink-href='#x']"), 1);
    EXPECT_EQ(Count(*owner, L"//p[@_st='a'][@caf__='b']"), 1);
}

TEST_F(Html5SchemaWalkTest, ARefusedElementIsSkippedWithItsContent) {
    // Steps before blink's open: html, head, title (6 with text), head end, body.
    const std::string body = "<blink x=1><i>t</i></blink>u";
    // A first run with nothing refused, made to learn the index of blink's open step. The second
    // page has to repeat the same markup up to that point or the index would name another step.
    WalkOf(body);
    int blinkOpen = -1;
    // Refers to the recorder's own list, so it is searched before the recorder is started again
    // below.
    const auto& all = CHtml5SchemaRecorder::Steps();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].kind == "open" && all[i].name == std::string(kXhtmlNamespace) + ":blink") blinkOpen = static_cast<int>(i);
    ASSERT_GE(blinkOpen, 0);

    CHtml5SchemaRecorder::Start();
    // Refuses the step at that index, which sets off the skip. The attribute, the close and the i
    // leave no steps, and t and u arrive together as one run of two bytes.
    CHtml5SchemaRecorder::SetNotAllowedAt(blinkOpen);
    auto owner = Load(Page("blink.html", "<!DOCTYPE html><html><head><title>t</title></head><body>" + body +
                                             "</body></html>"));
    // No element has ended inside the body since the skip began: the run is text only.
    EXPECT_EQ(BodySteps(), (Lines{"open h:blink", "text tu 2 0"}));
    // The DOM is whole.
    EXPECT_EQ(Count(*owner, L"/doc/html/body/blink[@x='1']/i"), 1);
    for (const Html5SchemaStep& step : CHtml5SchemaRecorder::Steps()) EXPECT_TRUE(step.reportEmpty);
    // The walk went on with the body's end.
    EXPECT_EQ(CHtml5SchemaRecorder::Describe().back(), "end " + std::string(kXhtmlNamespace) + ":html");
}

TEST_F(Html5SchemaWalkTest, TheHashOnlyParseTakesNoStepAndKeepsNoComment) {
    const std::string markup = "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><!-- c --><p>x</p>"
                               "<p>x<p></body></html>";
    CPage* page = Page("hash.html", markup);
    CValidator owner;
    OpenDoc(owner, page);
    // Makes sure that the hash checked below comes from this parse and not from an earlier one.
    EXPECT_TRUE(page->GetTextHash().empty());
    // With the schema released first, a schema kind of 0 after the parse proves that none was
    // loaded.
    CHtml5Validator::ReleaseSchema();
    CHtml5Validator validator(&owner);
    validator.HashMimeType(page->GetLocalFileName(), "text/html");
    EXPECT_EQ(page->GetTextHash().size(), 8u);
    EXPECT_TRUE(CHtml5SchemaRecorder::Steps().empty());
    EXPECT_EQ(g_schemaKind, 0);
    EXPECT_TRUE(owner.GetIssueMap().empty());
    EXPECT_EQ(Count(owner, L"//comment()"), 0);
    EXPECT_EQ(Count(owner, L"//qvx-window"), 0);
    // The third paragraph comes from the unclosed p: a new p start tag ends the one before it, so
    // the last is empty.
    EXPECT_EQ(Count(owner, L"/doc/html[@xmlns]/body/p"), 3);
    EXPECT_EQ(Text(owner, L"string(html/body/p[2])"), "x");
}
