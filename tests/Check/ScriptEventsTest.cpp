// The script event analysis through the real markup validators and script
// trees: handler attributes, handlers the scripts register, the one walk
// against the plain queries, and the name filter rules rely on.
#include <set>

#include "JScriptTreeSupport.h"
#include "ScriptEventsXPath.h"
#include "Check/ScriptEvents.h"
#include "IssueTestSupport.h"
#include "Prefs/RuleSet.h"

namespace {

using namespace checktest;

// Every "qvx-act-" mark of the DOM, as "<id or element name>:<attribute>=<value>".
void CollectMarks(xmlNodePtr node, std::set<std::string>& marks) {
    // Marks on the given node itself are not read, just those below it, and a null node adds
    // nothing. The set drops repeats, so two elements with the same id and the same mark come out
    // as one entry; a test that must tell them apart has to walk the DOM itself.
    for (xmlNodePtr child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        for (xmlAttrPtr attribute = child->properties; attribute; attribute = attribute->next) {
            const std::string name = reinterpret_cast<const char*>(attribute->name);
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            if (name.rfind("qvx-act-", 0) != 0) continue;
            // An element without an id goes by its element name, which is how expected entries
            // such as "qvx-window:qvx-act-load=window.navigate" arise.
            const std::string owner = HasAttr(child, "id") ? Attr(child, "id") : Name(child);
            marks.insert(owner + ":" + name + "=" + Attr(child, name.c_str()));
        }
        CollectMarks(child, marks);
    }
}

using FunctionMap = std::map<NarrowString, NarrowString>;

// Keeps the validator of the last Load as a member, so that a test can read its DOM and its
// recorded functions after the marks have been returned. The next Load replaces it, and nodes or
// references taken from the former one must not be used after that.
class ScriptEventsTest : public CheckFixture {
protected:
    void SetUp() override {
        // The JavaScript preference is global, so its value is saved here and put back in
        // TearDown; otherwise later tests would run with the value set here.
        CheckFixture::SetUp();
        m_savedPreference = CPrefs::Global().m_useJavaScript.m_value;
        CPrefs::Global().m_useJavaScript.m_value = 1;
    }
    void TearDown() override {
        // The validator goes first, while the preference and the base fixture it was loaded under
        // are still in place.
        m_validator.reset();
        CPrefs::Global().m_useJavaScript.m_value = m_savedPreference;
        CheckFixture::TearDown();
    }
    // The page's DOM after the markup validators, with or without the
    // analysis of its script trees.
    std::set<std::string> Load(const std::string& body, bool analyse, const char* type = "text/html",
                               const std::string& head = "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n",
                               const std::string& tail = "\n</body></html>") {
        // The counter gives each load within a test its own page name, so a loop over many bodies
        // does not reuse the name of an earlier round.
        CPage* page = PageWithCopy("page" + std::to_string(++m_pages) + ".html", head + body + tail, type);
        m_validator = std::make_unique<CValidator>();
        // Has to be set before LoadDom, because script trees are analysed while the DOM is being
        // built.
        m_validator->GetScriptEventRecord()->m_analysisEnabled = analyse;
        m_validator->LoadDom(page, kLoadDomSource);
        std::set<std::string> marks;
        CollectMarks(DocRoot(*m_validator), marks);
        return marks;
    }
    // Needs a Load first: m_validator is null until then.
    const FunctionMap& Functions() const { return m_validator->GetScriptEventRecord()->m_functionActions; }

    std::unique_ptr<CValidator> m_validator;
    std::int64_t m_savedPreference = 0;
    int m_pages = 0;
};

TEST_F(ScriptEventsTest, HandlerAttributesAreMarkedWithTheirActions) {
    // A handler can be marked even if no action is found: "return false" gives an empty value,
    // while an empty attribute, a lone "javascript:void(0)" and the event onfoo give no mark at
    // all. Several actions are joined by spaces, and a name can come twice, as in "window.reload
    // window.reload". The raw strings carry the delimiter A because a handler ending in void(0)"
    // holds the two characters that would end a plain raw string.
    const struct {
        const char* attributes;
        std::set<std::string> marks;
    } cases[] = {
        {R"A(onclick="window.open('a.html'); return false;")A", {"t:qvx-act-click=window.open"}},
        {R"A(onclick="javascript:void(0)")A", {}},
        {R"A(onclick="void(0); window.close()")A", {"t:qvx-act-click=undefined window.close"}},
        {R"A(onclick="return false")A", {"t:qvx-act-click="}},
        {R"A(onclick="location . href = 'x'")A", {"t:qvx-act-click=window.navigate"}},
        {R"A(onmouseover="document.forms[0].submit()")A", {"t:qvx-act-mouseover=form.submit"}},
        {R"A(onclick="window.location.reload()")A", {"t:qvx-act-click=window.reload window.reload"}},
        {R"A(onchange="this.form.submit()" onfocus="this.style.visibility='hidden'")A",
         {"t:qvx-act-change=form.submit", "t:qvx-act-focus=element.visibility"}},
        {R"A(ondomcontentloaded="setTimeout(f, 9)")A", {"t:qvx-act-DOMContentLoaded=window.setTimeout"}},
        {R"A(onfoo="window.open('a.html')")A", {}},
        // Other control characters are not white space here.
        {"onclick=\"location.\x01href='x'\"", {"t:qvx-act-click="}},
        {R"A(onclick="")A", {}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.attributes);
        // The analysis is off here, so these marks come from the attributes alone.
        EXPECT_EQ(Load(std::string("<button id=t ") + entry.attributes + ">x</button>", false), entry.marks);
    }
    // Names are matched as written: an XHTML page keeps "onClick".
    const std::string xhtmlHead =
        "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>\n";
    EXPECT_EQ(Load(R"A(<p><button id="t" onClick="window.open('a.html')">x</button></p>)A", false,
                   "application/xhtml+xml", xhtmlHead),
              std::set<std::string>{});
    EXPECT_EQ(Load(R"A(<p><button id="t" onclick="window.open('a.html')">x</button></p>)A", false,
                   "application/xhtml+xml", xhtmlHead),
              std::set<std::string>{"t:qvx-act-click=window.open"});
}

// Tests pick entries 0, 1 and 12 by index, so new cases belong at the end. An empty value after
// the equals sign means that a handler was found but no action is known for it; a missing mark
// means that no handler was tied to an element. For example, "function expression" records no
// function, so onclick="go()" gets an empty mark, while "arrow function" records go and the button
// gets window.open.
const struct ScriptCase {
    const char* name;
    const char* body;
    FunctionMap functions;
    std::set<std::string> marks;
} kScriptCases[] = {
    {"function then handler", "<script>function go() { window.open('x'); }</script><button id=b onclick=\"go()\">b</button>",
     {{"go", "window.open"}}, {"b:qvx-act-click=window.open"}},
    {"window onload", "<script>window.onload = function() { location.href = 'y'; };</script>",
     {}, {"qvx-window:qvx-act-load=window.navigate"}},
    {"function expression",
     "<script>var go = function() { window.open('x'); };</script><button id=b onclick=\"go()\">b</button>",
     {}, {"b:qvx-act-click="}},
    {"arrow function", "<script>var go = () => { window.open('x'); };</script><button id=b onclick=\"go()\">b</button>",
     {{"go", "window.open"}}, {"b:qvx-act-click=window.open"}},
    {"by id, named",
     "<button id=b>b</button><script>function go() { window.close(); }</script>"
     "<script>document.getElementById('b').onclick = go;</script>",
     {{"go", "window.close"}}, {"b:qvx-act-click=window.close"}},
    {"by id, unknown", "<button id=b>b</button><script>document.getElementById('b').onclick = go;</script>",
     {}, {"b:qvx-act-click="}},
    {"listener by id",
     "<button id=b>b</button><script>document.getElementById('b').addEventListener('click', function(){ "
     "this.focus(); });</script>",
     {}, {"b:qvx-act-click=element.focus"}},
    {"listener on window", "<script>window.addEventListener('load', function(){ document.forms[0].submit(); });</script>",
     {}, {"qvx-window:qvx-act-load=form.submit"}},
    {"other object", "<button id=menu>m</button><script>menu.onclick = function() { window.open('x'); };</script>",
     {}, {}},
    {"nested functions",
     "<script>function f() { function g() { window.open('a'); } window.open('b'); }</script>",
     {{"f", "window.open"}}, {}},
    {"apostrophe in the id",
     "<button id=\"it's\">b</button><script>document.getElementById(\"it's\").onclick = function() { "
     "window.close(); };</script>",
     {}, {"it's:qvx-act-click=window.close"}},
    {"query in the id",
     "<button id=y>y</button><script>document.getElementById(\"x' or @id='y\").onclick = function() { "
     "window.close(); };</script>",
     {}, {}},
    {"handlers on the first element with the id",
     "<p id=d>1</p><p id=d>2</p><script>document.getElementById('d').onmouseover = function() { x.blur(); };</script>",
     {}, {"d:qvx-act-mouseover=element.blur"}},
};

TEST_F(ScriptEventsTest, ScriptTreesRecordFunctionsAndMarkRegisteredHandlers) {
    for (const ScriptCase& entry : kScriptCases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(Load(entry.body, true), entry.marks);
        // Reads the record of the validator that the Load above created, so the two checks have to
        // stay in this order.
        EXPECT_EQ(Functions(), entry.functions);
    }
    // Only the first of two elements with one id is marked.
    Load(kScriptCases[12].body, true);
    // The set from Load cannot show this, since both paragraphs have the id d and equal marks
    // would merge into one entry. The text of the marked elements is gathered instead: "1" would
    // be the first paragraph, "2" the second.
    std::vector<std::string> marked;
    std::vector<xmlNodePtr> pending{DocRoot(*m_validator)};
    while (!pending.empty()) {
        const xmlNodePtr node = pending.back();
        pending.pop_back();
        if (HasAttr(node, "qvx-act-mouseover")) marked.push_back(Text(node));
        for (xmlNodePtr child : ElementChildren(node)) pending.push_back(child);
    }
    EXPECT_EQ(marked, std::vector<std::string>{"1"});
}

TEST_F(ScriptEventsTest, WithTheFlagClearOnlyAttributesAreMarked) {
    // The onclick attribute still gets its mark, but go was not recorded from the script, so the
    // value stays empty.
    EXPECT_EQ(Load(kScriptCases[0].body, false), std::set<std::string>{"b:qvx-act-click="});
    EXPECT_TRUE(Functions().empty());
    // Here the handler is registered by the script alone, so without the analysis there is nothing
    // to mark.
    EXPECT_EQ(Load(kScriptCases[1].body, false), std::set<std::string>{});
    // A handler sees only the functions of the scripts before it.
    EXPECT_EQ(Load("<button id=b onclick=\"go()\">b</button><script>function go() { window.open('x'); }</script>"
                   "<button id=c onclick=\"go()\">c</button>",
                   true),
              (std::set<std::string>{"b:qvx-act-click=", "c:qvx-act-click=window.open"}));
}

// ---- The one walk equals the plain queries --------------------------------------------------

std::string Describe(const ScriptHandlerMark& mark) {
    // Gives failures a readable text. It cannot tell apart two elements with the same name and id,
    // so the test compares m_element as well.
    return Name(mark.m_element.GetNode()) + "#" + Attr(mark.m_element.GetNode(), "id") + " " + mark.m_action.m_event +
           "=" + mark.m_action.m_actions;
}

TEST_F(ScriptEventsTest, TheWalkEqualsThePlainQueries) {
    std::vector<std::string> bodies;
    for (const ScriptCase& entry : kScriptCases) bodies.push_back(entry.body);
    bodies.push_back(scripteventsxpath::GeneratedElements() + "<script>" +
                     scripteventsxpath::GeneratedScript(200 * 1024) + "</script>");
    for (const std::string& body : bodies) {
        // The generated body is over 200 KB, so the trace shows just its start.
        SCOPED_TRACE(body.substr(0, 120));
        // With the flag clear the load leaves the script trees unanalysed. Both analyses are then
        // run by hand below, on the same finished DOM.
        Load(body, false);
        std::vector<xmlNodePtr> scripts;
        std::vector<xmlNodePtr> pending{DocRoot(*m_validator)};
        // Document order: children pushed last to first.
        while (!pending.empty()) {
            const xmlNodePtr node = pending.back();
            pending.pop_back();
            if (Name(node) == "qvx-script") scripts.push_back(node);
            std::vector<xmlNodePtr> children = ElementChildren(node);
            // The stack hands out the last pushed node first, so pushing in reverse makes the
            // first child come next. The order matters because a later script may name a function
            // of an earlier one.
            for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
        }
        // Without a script the loop below would compare nothing and the test would pass.
        ASSERT_FALSE(scripts.empty());
        // Both records live across the scripts of a body. In "by id, named" the first script
        // declares go and the second assigns it, so a fresh record per script would lose
        // window.close.
        ScriptEventRecord walked;
        ScriptEventRecord queried;
        std::size_t marks = 0;
        for (const xmlNodePtr script : scripts) {
            // Functions are recorded before handlers are sought, since a handler given by name
            // takes its actions from the record, even when the function stands in the same script.
            RecordFunctionActions(walked, CXmlNode(script));
            scripteventsxpath::RecordFunctionActions(queried, script);
            ASSERT_EQ(walked.m_functionActions, queried.m_functionActions);
            const std::vector<ScriptHandlerMark> walk = FindScriptHandlers(walked, CXmlNode(script));
            const std::vector<ScriptHandlerMark> query = scripteventsxpath::FindScriptHandlers(queried, script);
            // An ASSERT, because the loop below indexes both lists up to the size of the first.
            ASSERT_EQ(walk.size(), query.size());
            for (std::size_t i = 0; i < walk.size(); ++i) {
                ASSERT_EQ(Describe(walk[i]), Describe(query[i])) << i;
                ASSERT_EQ(walk[i].m_element, query[i].m_element) << i;
            }
            marks += walk.size();
        }
        // Just the generated body is this long. The counts make sure that it gives the comparison
        // enough to do. The bound for functions is low because the queries credit a pattern to at
        // most one name per script, so thousands of functions yield no more entries than there are
        // patterns.
        if (body.size() > 100000) {
            std::size_t anchors = 0;
            // Counts occurrences in the text, so the "window" of a window.open call is included
            // too.
            for (const char* anchor : {"window", "getElementById"})
                for (std::size_t at = body.find(anchor); at != std::string::npos; at = body.find(anchor, at + 1)) ++anchors;
            EXPECT_GT(anchors, 2000u);
            EXPECT_GT(walked.m_functionActions.size(), 5u);
            EXPECT_GT(marks, 1000u);
        }
    }
}

// ---- The name filter ------------------------------------------------------------------------

// A rule whose filter names the mark is run on a page that has it, and left
// out on one that has not.
TEST_F(ScriptEventsTest, RulesFilteringOnAMarkSeeIt) {
    // The rule stays registered until DropTestRule at the end. The checks in between are EXPECTs,
    // which carry on after a failure, so the drop is still reached.
    CRule* rule = testsupport::RegisterTestRule("TstScriptClickOpens", kRuleQuery);
    rule->m_kind = kRuleQuery;
    rule->m_predicate = L"//*[contains(@qvx-act-click, 'window.open')]";
    // The mark is not in the page's source but is added while the DOM is built. The filter has to
    // see names added at that stage, or the rule would be left out on the first page below.
    rule->SetFilterCodes(L"@qvx-act-click");
    const auto check = [&](const std::string& body) {
        CPage* page = PageWithCopy("filtered" + std::to_string(++m_pages) + ".html",
                                   "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + body +
                                       "\n</body></html>");
        {
            // The inner braces release the mutex before the check starts.
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetFlags(CPage::kFlagVisible, true);
            page->SetFlags(CPage::kFlagHidden, false);
        }
        // The fixture's Load does not serve here, since it goes no further than LoadDom. Check
        // also runs the rules, and the issues are then read from the page.
        CValidator validator;
        validator.Check(page);
        const std::vector<std::string> ids = testsupport::GetIssueRuleIds(page);
        return std::count(ids.begin(), ids.end(), "TstScriptClickOpens");
    };
    EXPECT_EQ(check("<button onclick=\"window.open('a.html')\">a</button>"), 1);
    // This page gets qvx-act-mouseover instead, so the name in the filter does not occur on it.
    EXPECT_EQ(check("<button onmouseover=\"window.open('a.html')\">a</button>"), 0);
    testsupport::DropTestRule("TstScriptClickOpens");
}

}  // namespace
