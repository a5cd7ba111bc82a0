// The HTML 4/XHTML validator on small pages: SGML or XML mode and the page's
// identifier, decoded text, confinement of the parser, parser messages to
// issues, the DOM and the page facts, and the hash-only run.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Check/CssValidator.h"
#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssSelect/CssElement.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "PeakMemory.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Sets up the test's private environment with the shipped resources and returns its folder.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("html-validator-test", {}, testsupport::Resources::Shipped);
}

// The initializer runs before any test body, so the environment is in place by the time a fixture
// first touches the preferences or the rules.
[[maybe_unused]] const bool g_envReady = (Env(), true);

// Gives the path of a fixture, not its contents; ReadFile takes the path where the bytes are
// needed.
std::string Fixture(const char* name) { return (fs::path(ZEN_FIXTURES_DIR) / "sgml" / name).string(); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Narrow(const UtfString& text) { return std::string(text.begin(), text.end()); }

using Places = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using IssueTable = std::map<std::string, Places>;

// Reads the validator's own issue map, so it works on an owner that has not finished a whole page
// check. Every recorded id becomes a key, even one without locations.
IssueTable IssuesOf(const CValidator& owner) {
    IssueTable table;
    for (const auto& [id, issue] : owner.GetIssueMap()) {
        Places& places = table[id];
        for (const LocationKey key : issue.GetLocations()) places.emplace_back(GetLocationLine(key), GetLocationColumn(key));
    }
    return table;
}

// A parser message as the parser layer hands it to the handler.
struct SyntheticError {
    // Converts a message in the traditional colon-separated form to the parser layer's XML form,
    // then copies it into the character type that the event expects.
    explicit SyntheticError(const WideString& traditional, SGMLApplication::ErrorEvent::Type type) {
        const WideString xml = SgmlMessageToXml(traditional);
        m_text.assign(xml.begin(), xml.end());
        m_event.pos = 0;
        m_event.type = type;
        // The event points into m_text, so it is valid only while this object lives. A temporary
        // passed straight to error() lasts until the end of that statement, which is long enough.
        m_event.message.ptr = m_text.data();
        m_event.message.len = m_text.size();
    }
    std::basic_string<SGMLApplication::Char> m_text;
    SGMLApplication::ErrorEvent m_event{};
};

// The cascade as its test observer sees it: the elements written, in order,
// and the journal's length when the first one was.
// The accessibility marks on the DOM: the role the annotation gives every
// element of the tree.
long AccessibilityMarks(const CXmlDoc& document) {
    // A document that has not been created has no tree, and so no marks.
    if (!document.GetDoc()) return 0;
    // A libxml2 document starts with the same fields as a node, which is why the cast works; the
    // count then covers the whole tree.
    return CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())).EvalLong(L"count(//@qvx-acc-role)");
}

// Installs a static observer on the CSS engine for as long as the object lives. The observer
// captures this, so the object must stay where it is and can't be copied.
struct CascadeWatch {
    std::vector<std::string> elements;
    // Stays at -1 when no element was written or when no document was given, which keeps it apart
    // from a real count of 0.
    long marksAtCascade = -1;
    explicit CascadeWatch(const CXmlDoc* document = nullptr) {
        CCssEngine::SetElementObserverForTests([this, document](const CCssEngine::CssElement& element, int) {
            // The empty list marks the first element, so this test has to come before the name is
            // appended.
            if (elements.empty() && document) marksAtCascade = AccessibilityMarks(*document);
            elements.emplace_back(element.m_localName.View());
        });
    }
    // Without this the engine would go on calling into a destroyed object on the next cascade.
    ~CascadeWatch() { CCssEngine::SetElementObserverForTests(nullptr); }
    CascadeWatch(const CascadeWatch&) = delete;
    CascadeWatch& operator=(const CascadeWatch&) = delete;
    // Whether the cascade saw the DOM without accessibility marks, which it has now.
    bool RanBeforeAnnotation(const CXmlDoc& document) const {
        // All three parts are needed: something was cascaded, no marks existed when the first
        // element was written, and marks exist now. Without the last one, a run in which the
        // annotation never happened would pass as well.
        return !elements.empty() && marksAtCascade == 0 && AccessibilityMarks(document) > 0;
    }
};

class HtmlValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        // Issues derive their rules from the fixture's rule file, so rules left by an earlier test
        // must go first.
        g_theRuleSet.Clear();
        g_theRuleSet.LoadRuleFile(Utf8ToWide(Fixture("w3c.rules.xml")).c_str());
        // The preference is global, so its value is kept for TearDown. Off is the default for
        // these tests; some switch it on themselves.
        m_parseHtml5 = CPrefs::Global().m_parseHtml5.m_value;
        CPrefs::Global().m_parseHtml5.m_value = 0;
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
    }
    void TearDown() override {
        // Runs after a failed fatal assertion too, so a test that stops halfway with HTML5 parsing
        // switched on does not affect the next one.
        CPrefs::Global().m_parseHtml5.m_value = m_parseHtml5;
        m_builder.Clear();
        g_theRuleSet.Clear();
    }

    // Writes the markup to a file and adds a page that looks as if it had been fetched with status
    // 200 from the test site. The page hangs below the start page unless another parent is given.
    CPage* Page(const std::string& name, const std::string& markup, const char* type = "text/html",
                const char* charset = "utf-8", CPage* from = nullptr) {
        const std::string path = m_folder.File(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything can read it.
        std::ofstream(path, std::ios::binary) << markup;
        CPage* page = m_builder.AddPage(from ? from : m_start, ("http://site.test/" + name).c_str());
        // Taken after AddPage has returned and held until the page's fields are set.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(200, "OK");
        page->Headers().SetMimeType(type);
        page->Headers().SetCharset(UtfString(reinterpret_cast<const unsigned char*>(charset)), 4);
        return page;
    }

    // A page whose document type the link extractor read as XHTML 1.0 Strict.
    CPage* XhtmlPage(const std::string& name, const std::string& markup) {
        // Page has released its lock by the time it returns, so the one below is taken afresh. The
        // document type text is what puts the validator in XML mode, since the MIME type stays
        // text/html.
        CPage* page = Page(name, markup);
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetDoctypeText("-//W3C//DTD XHTML 1.0 Strict//EN");
        return page;
    }

    // The DOM and issues of the page as the page check builds them.
    std::unique_ptr<CValidator> Load(CPage* page) {
        // The DOM and the issues live in the returned owner, so callers must keep it for as long
        // as they use either.
        auto owner = std::make_unique<CValidator>();
        owner->LoadDom(page, kLoadDomSource);
        return owner;
    }

    // The target URLs of the page's style-sheet links.
    static std::vector<std::string> StyleSheetLinks(CPage* page) {
        // Copies the URLs out while the lock is held, so the result can be used without it.
        std::vector<std::string> urls;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkStyleSheet) urls.push_back(link->GetUrlText());
        return urls;
    }

    // Evaluates from the doc element: a relative path such as qvx-doctype/@name starts there,
    // while one beginning with a double slash searches the whole document. Something that isn't
    // found reads as an empty string.
    static std::string Text(CValidator& owner, const wchar_t* xpath) {
        return Narrow(owner.GetDocument().SelectSingleNode(L"/doc").EvalString(xpath));
    }
    // Counts from the document's root, so paths are written in full, as in /doc/html/p.
    static long Count(CValidator& owner, const wchar_t* xpath) {
        return CXmlNodeList(owner.GetDocument(), xpath).GetCount();
    }

    testsupport::CTempFolder m_folder{"zen-html-validator"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    // The preference's value from before the test, put back by TearDown.
    std::int64_t m_parseHtml5 = 1;
};

const char* const kStrict = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n";
const char* const kXhtml =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";

}  // namespace

// An XHTML or SVG document type, or an XHTML MIME type, gives XML mode even without the page flag.
// The flag gives it for a MathML document type or a missing one, but it does not override an HTML
// 4.01 document type, which stays SGML.
TEST_F(HtmlValidatorTest, ModeFollowsFlagDoctypeAndType) {
    struct Case {
        const char* doctype;
        const char* type;
        bool xmlFlag;
        bool xml;
    } cases[] = {
        {"-//W3C//DTD XHTML 1.0 Strict//EN", "text/html", false, true},
        {"-//W3C//DTD HTML 4.01//EN", "text/html", false, false},
        {"", "application/xhtml+xml", false, true},
        {"-//W3C//DTD HTML 4.01//EN", "text/html", true, false},
        {"-//W3C//DTD MathML 2.0//EN", "text/html", true, true},
        {"", "text/html", true, true},
        {"-//W3C//DTD SVG 1.1//EN", "text/html", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The markup is the same in every row, so the outcome can come only from the document type
        // text, the MIME type and the flag.
        CPage* page = Page("mode" + std::to_string(n++) + ".html", "<p>x</p>", c.type);
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetDoctypeText(c.doctype);
            page->SetFlags(CPage::kFlagXml, c.xmlFlag);
        }
        CValidator owner;
        // The page has to be set before the HTML validator is built on its owner.
        owner.SetPage(page);
        CHtmlValidator validator(&owner);
        EXPECT_EQ(validator.IsXmlDocument(), c.xml) << c.doctype << " " << c.type;
    }
}

TEST_F(HtmlValidatorTest, SystemIdentifiersNameTheParsersEncoding) {
    struct Case {
        const char* charset;
        const char* encoding;
    } cases[] = {
        {"utf-8", "UTF-8"},          {"windows-1252", "ISO-8859-1"}, {"shift_jis", "SHIFT_JIS"},
        {"windows-1251", "UTF-8"},   {"iso-8859-15", "UTF-8"},       {"utf-16le", "UTF-8"},
        {"", nullptr},               {"x-foo", nullptr},
    };
    CPage* page = Page("id.html", "<p>x</p>");
    CValidator owner;
    owner.SetPage(page);
    CHtmlValidator validator(&owner);
    // One validator serves all rows while the charset changes underneath it, so MakeSystemId must
    // read the page's header on each call and not keep a value from construction.
    for (const Case& c : cases) {
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetCharset(UtfString(reinterpret_cast<const unsigned char*>(c.charset)), 9);
        }
        // A known charset puts an OSFILE prefix before the path. The name in it may differ from
        // the page's own: windows-1251 gives UTF-8 and windows-1252 gives ISO-8859-1. An empty or
        // unknown charset leaves the bare path.
        const std::string expected = c.encoding ? std::string("<OSFILE encoding='") + c.encoding + "'>/x/p.html" : "/x/p.html";
        EXPECT_EQ(validator.MakeSystemId(L"/x/p.html"), expected) << c.charset;
    }
    // Known means that the charset can be decoded, not that the parser is told its name:
    // windows-1251 is known although its system identifier says UTF-8.
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding("unicode"));
    EXPECT_FALSE(CHtmlValidator::IsKnownEncoding(""));
    EXPECT_TRUE(CHtmlValidator::IsKnownEncoding("windows-1251"));
}

// Each row is one byte whose meaning depends on the charset. 0x80 in windows-1252 must become the
// euro sign, although ISO-8859-1, the name given to the parser, has a control character there.
// 0x81 has no character in windows-1252 and comes through as U+0081.
TEST_F(HtmlValidatorTest, PageTextIsDecodedWhateverTheCharset) {
    struct Case {
        const char* charset;
        std::string byte;
        std::wstring expected;
    } cases[] = {
        {"windows-1251", "\xC6", L"\x0416"},
        {"iso-8859-15", "\xA4", L"\x20AC"},
        {"windows-1252", "\x80", L"\x20AC"},
        {"windows-1252", "\x81", L"\x0081"},
    };
    int n = 0;
    for (const Case& c : cases) {
        CPage* page = Page("text" + std::to_string(n++) + ".html",
                           std::string(kStrict) + "<html><head><title>t</title></head><body><p id=\"x\">" + c.byte +
                               "</p></body></html>\n",
                           "text/html", c.charset);
        auto owner = Load(page);
        // The DOM's text is UTF-8, so it is widened before the comparison with the expected code
        // point.
        EXPECT_EQ(Utf8ToWide(Text(*owner, L"string(//p[@id='x'])")), c.expected) << c.charset;
    }
}

TEST_F(HtmlValidatorTest, ThePrologCannotMakeTheParserReadAnything) {
    // This file exists and can be read, so the third page fails because the parser is confined,
    // not because the file is missing.
    const std::string outside = Fixture("outside.dtd");
    // Three ways to name something outside: a remote DTD, a remote parameter entity in the
    // internal subset, and a local DTD given by its path.
    const std::string pages[] = {
        "<!DOCTYPE html SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<html><p>x</p></html>\n",
        "<!DOCTYPE html [<!ENTITY % e SYSTEM \"http://127.0.0.1:9/y.dtd\"> %e;]>\n<html><p>x</p></html>\n",
        "<!DOCTYPE html SYSTEM \"" + outside + "\">\n<html><p>x</p></html>\n",
    };
    int n = 0;
    for (const std::string& markup : pages) {
        CPage* page = Page("confined" + std::to_string(n++) + ".html", markup);
        auto owner = Load(page);
        const IssueTable issues = IssuesOf(*owner);
        const std::size_t lineEnd = markup.find('\n');
        // The line break's index from 0 equals the column from 1 of the character before it. The
        // first page's first line has 49 characters, so its issues are at column 49, on the
        // closing bracket. When a subset ends the declaration, they are one column earlier, on the
        // square bracket.
        const std::uint32_t column = static_cast<std::uint32_t>(markup[lineEnd - 2] == ']' ? lineEnd - 1 : lineEnd);
        EXPECT_EQ(issues, (IssueTable{{"W3cHtmlBadDocType", {{1, column}}}, {"W3cHtml323", {{1, column}}}})) << markup;
        // Elements are still built after the issue mode stopped the messages.
        EXPECT_EQ(Count(*owner, L"/doc/html/p"), 1) << markup;
    }
}

// The same fixture and the same places as in the whole crawl, here without the crawl. A derived id
// joins the base rule with the names quoted in the message: number 108 about ALIGN becomes
// W3cHtml108-ALIGN.
TEST_F(HtmlValidatorTest, MessagesBecomeIssuesOfDerivedRules) {
    auto owner = Load(Page("strict.html", ReadFile(Fixture("html401.html"))));
    const IssueTable issues = IssuesOf(*owner);
    const IssueTable expected = {
        {"W3cHtml108-ALIGN", {{4, 1}}},
        {"W3cHtml108-FOO", {{4, 1}}},
        {"W3cHtmlValEntity", {{4, 28}, {4, 33}}},
        {"W3cHtml79-SPAN", {{6, 7}}},
    };
    EXPECT_EQ(issues, expected);
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml108-ALIGN")->m_description), "There is no attribute `ALIGN`.");
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml108-FOO")->m_help), "Attribute help");
    // Number 79 and number 108 have different help texts, so this shows that each derived rule
    // takes its help from its own base.
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml79-SPAN")->m_help), "Base help");
}

// A message the parser gives inside a start tag is placed at the tag's start,
// also on a page of many elements and issues, where only issues that took
// places since the last tag are looked at; places already made stay. The
// parser names an undeclared attribute once per element type, so each tag
// has names of its own.
TEST_F(HtmlValidatorTest, MessagesInsideATagGoToItsStart) {
    std::string body;
    IssueTable expected;
    std::uint32_t line = 3;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        // The attributes lie on the tag's second and third lines.
        body += "<p\n a" + n + "=\"x\"" + (i % 3 == 0 ? "\n  b" + n + "=\"y\"" : "") + ">t</p>\n";
        // The markup has the attribute in lower case, but SGML mode folds names, so the rule id
        // has it in upper case.
        expected["W3cHtml108-A" + n] = {{line, 1}};
        if (i % 3 == 0) expected["W3cHtml108-B" + n] = {{line, 1}};
        line += i % 3 == 0 ? 3 : 2;
    }
    auto owner = Load(Page("tags.html", std::string(kStrict) + "<title>t</title>\n" + body));
    EXPECT_EQ(IssuesOf(*owner), expected);
}

TEST_F(HtmlValidatorTest, TheHandlerFiltersMarksAndDetails) {
    using Type = SGMLApplication::ErrorEvent::Type;
    CPage* page = Page("handler.html", "<p>x</p>");
    {
        CValidator owner;
        owner.SetPage(page);
        CHtmlValidator validator(&owner);
        // The parser counts columns from 0 and issues count from 1, so 3:4 is recorded as 3:5.
        // Both quoted values go into the id, the second with its spelling kept.
        validator.error(SyntheticError(L"p:3:4:1.131:E: value of attribute \"ALIGN\" cannot be \"Left\"", Type::otherError).m_event);
        // A message that merely informs leaves no issue.
        validator.error(SyntheticError(L"p:3:4:1.999:I: something to know", Type::info).m_event);
        // A message without a usable location is placed at 1:1.
        validator.error(SyntheticError(L"(invalid location):1.79:E: end tag for element \"B\" which is not open", Type::otherError).m_event);
        const IssueTable issues = IssuesOf(owner);
        EXPECT_EQ(issues, (IssueTable{{"W3cHtml131-ALIGN-Left", {{3, 5}}}, {"W3cHtml79-B", {{1, 1}}}}));
        const CIssue& issue = owner.GetIssueMap().at("W3cHtml131-ALIGN-Left");
        // Checked before the first text is read below. That text is the detail built from the two
        // quoted values.
        ASSERT_EQ(issue.GetTexts().size(), 1u);
        EXPECT_EQ(Narrow(issue.GetTexts()[0]), "Attribute ALIGN Left.");
    }
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // The second half needs a page with an error status, on which the warning is dropped and
        // the error is still recorded.
        page->Headers().SetStatus(404, "Not Found");
    }
    // A fresh owner starts with an empty issue map, so nothing from the first half can be counted
    // here.
    CValidator owner;
    owner.SetPage(page);
    CHtmlValidator validator(&owner);
    // Column 0 shows the lower end of the conversion: the error given next at 2:0 is recorded at
    // 2:1.
    validator.error(SyntheticError(L"p:2:0:1.1:W: a warning \"W\"", Type::warning).m_event);
    validator.error(SyntheticError(L"p:2:0:1.2:E: an error \"E\"", Type::otherError).m_event);
    EXPECT_EQ(IssuesOf(owner), (IssueTable{{"W3cHtml2-E", {{2, 1}}}}));
}

// Messages with a fixed rule do not derive one from their text.
TEST_F(HtmlValidatorTest, FixedMessageNumbersGoToTheirOwnRules) {
    using Type = SGMLApplication::ErrorEvent::Type;
    struct Case {
        const wchar_t* message;
        const char* rule;
    };
    // Three message numbers share the entity rule and the fourth has one of its own. Names such as
    // bogus or NOPE are quoted in the messages but must not show up in the rule id.
    const Case cases[] = {
        {L"p:2:3:1.25:E: general entity \"bogus\" not defined and no default entity", "W3cHtmlValEntity"},
        {L"p:2:3:1.325:E: reference not terminated by REFC delimiter", "W3cHtmlValEntity"},
        {L"p:2:3:1.338:W: cannot generate system identifier for general entity \"bogus\"", "W3cHtmlValEntity"},
        {L"p:2:3:1.183:E: reference to non-existent ID \"NOPE\"", "W3cHtmlRefNonExistentId"},
    };
    CPage* page = Page("fixed.html", "<p>x</p>");
    for (const Case& c : cases) {
        // Each message gets its own owner, so the table holds the outcome of that message alone.
        CValidator owner;
        owner.SetPage(page);
        CHtmlValidator validator(&owner);
        validator.error(SyntheticError(c.message, Type::otherError).m_event);
        EXPECT_EQ(IssuesOf(owner), (IssueTable{{c.rule, {{2, 4}}}})) << c.rule;
    }

    // The parser itself numbers a dangling IDREF 183.
    const std::string markup = std::string(kStrict) +
                               "<html><head><title>t</title></head><body>\n"
                               "<form action=\"x\"><p><label for=\"nope\">n</label><input id=\"here\" name=\"q\"></p></form>\n"
                               "</body></html>\n";
    auto owner = Load(Page("idref.html", markup));
    // The parser places it at the reference's value.
    EXPECT_EQ(IssuesOf(*owner), (IssueTable{{"W3cHtmlRefNonExistentId", {{3, 33}}}}));
}

// A page parsed as XML with no document type declaration, or one without a
// DTD, is parsed without validation: the rule once, then nothing; no fallback
// DTD adds attributes.
TEST_F(HtmlValidatorTest, AnXmlPageWithoutDtdRaisesItsRuleOnceWithoutHtml5) {
    const std::string body = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                             "<body><p foo=\"1\">x</p></body></html>\n";
    struct Case {
        std::string markup;
        Places places;
    };
    // Without a document type declaration the place is 1:1, with or without an XML declaration in
    // front. With the short document type it is the closing bracket, the 15th character of the
    // line.
    const Case cases[] = {
        {body, {{1, 1}}},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + body, {{1, 1}}},
        {"<!DOCTYPE html>\n" + body, {{1, 15}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Set anew for each case, because the case before ended with HTML5 parsing switched on.
        CPrefs::Global().m_parseHtml5.m_value = 0;
        const std::string name = "xml" + std::to_string(n++);
        auto owner = Load(Page(name + "a.html", c.markup, "application/xhtml+xml"));
        EXPECT_EQ(IssuesOf(*owner), (IssueTable{{"W3cHtmlDocTypeHtml5", c.places}})) << c.markup;
        // The attribute is declared nowhere, yet it must stay in the DOM and raise no issue.
        EXPECT_EQ(Text(*owner, L"string(//p/@foo)"), "1") << c.markup;
        // A default value supplied by a DTD would show up here.
        EXPECT_EQ(Text(*owner, L"string(//html/@version)"), "") << c.markup;
        EXPECT_EQ(Text(*owner, L"string(//title)"), "t") << c.markup;

        CPrefs::Global().m_parseHtml5.m_value = 1;
        auto quiet = Load(Page(name + "b.html", c.markup, "application/xhtml+xml"));
        // With HTML5 parsing on, even the rule about the missing document type is silent.
        EXPECT_TRUE(IssuesOf(*quiet).empty()) << c.markup;
    }
    CPrefs::Global().m_parseHtml5.m_value = 0;
}

// The parser finding no usable document type: a declared name it cannot
// validate against is reported whatever the HTML5 setting; the HTML5 doctype
// and a missing declaration are reported only while HTML5 parsing is off.
TEST_F(HtmlValidatorTest, ADoctypeWithoutDtdIsReportedByItsDeclaredName) {
    using Type = SGMLApplication::ErrorEvent::Type;
    struct Case {
        const char* doctype;
        std::int64_t parseHtml5;
        const char* rule;  // null: no issue
    };
    // The html5 name and an unknown name are reported under either setting; the plain HTML5
    // declaration and a missing one depend on it. The third row shows that neither letter case nor
    // a line break inside the declaration changes how the name is read.
    const Case cases[] = {
        {"<!DOCTYPE html5>", 1, "W3cHtmlDocTypeHtml5"},
        {"<!DOCTYPE html5>", 0, "W3cHtmlDocTypeHtml5"},
        {"<!doctype\nHTML5 >", 1, "W3cHtmlDocTypeHtml5"},
        {"<!DOCTYPE foo>", 1, "W3cHtmlBadDocType"},
        {"<!DOCTYPE foo>", 0, "W3cHtmlBadDocType"},
        {"<!DOCTYPE html>", 0, "W3cHtmlDocTypeHtml5"},
        {"<!DOCTYPE html>", 1, nullptr},
        {"", 0, "W3cHtmlDocTypeHtml5"},
        {"", 1, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        CPrefs::Global().m_parseHtml5.m_value = c.parseHtml5;
        // The markup has no declaration of its own; the handler learns the declared name from the
        // text set on the page below.
        CPage* page = Page("dtd" + std::to_string(n++) + ".html", "<p>x</p>");
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetDoctypeText(c.doctype);
        }
        CValidator owner;
        owner.SetPage(page);
        CHtmlValidator validator(&owner);
        validator.error(SyntheticError(L"p:1:16:1.188:E: no internal or external document type declaration subset; "
                                       L"will parse without validation",
                                       Type::otherError)
                            .m_event);
        // Nothing after it is recorded.
        validator.error(SyntheticError(L"p:2:3:1.2:E: an error \"E\"", Type::otherError).m_event);
        const IssueTable issues = IssuesOf(owner);
        // Fatal, because the first entry is read next. In the rows without a rule a count of 0
        // also shows that the later error was dropped, though nothing was reported before it.
        ASSERT_EQ(issues.size(), c.rule ? 1u : 0u) << c.doctype << " " << c.parseHtml5;
        if (c.rule) {
            EXPECT_EQ(issues.begin()->first, c.rule) << c.doctype << " " << c.parseHtml5;
        }
    }
}

TEST_F(HtmlValidatorTest, OmittedEndTagsAreMarkedAndFeedsRaiseNothing) {
    const std::string xhtml = std::string(kXhtml) +
                              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>\n"
                              "<body><div><p>open\n</div></body></html>\n";
    // The paragraph is closed by the end tag of its div. XML mode still builds it and marks the
    // element as one whose end tag was left out.
    CPage* omitted = XhtmlPage("omitted.html", xhtml);
    auto owner = Load(omitted);
    EXPECT_EQ(Text(*owner, L"string(//p/@qvx-end-tag-omitted)"), "1");

    auto feed = Load(Page("feed.html", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><bogus/></channel></rss>\n",
                          "application/xml+rss+html"));
    (void)feed;
    // A feed sent with an XHTML type is parsed as XML. It must be recognised by its root element:
    // unknown elements raise no issue, yet they stand in the DOM like any others.
    CPage* rssPage = Page("rss.html", "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><bogus/></channel></rss>\n",
                          "application/xhtml+xml");
    CValidator rssOwner;
    rssOwner.LoadDom(rssPage, kLoadDomSource);
    EXPECT_TRUE(IssuesOf(rssOwner).empty());
    EXPECT_STREQ(rssOwner.GetKindName(), "rss");
    EXPECT_EQ(Count(rssOwner, L"/doc/rss/channel/bogus"), 1);
}

TEST_F(HtmlValidatorTest, DomAndPageFacts) {
    const std::string markup = std::string(kStrict) +
                               "<html><head><title>First</title><title>Second</title>\n"
                               "<meta name=\"Description\" content=\"About\"><meta http-equiv=\"Refresh\" content=\"5\">\n"
                               "</head><body><div class=\"a  b\" id=\"Top\"><p class=\" x \">\n"
                               "<input type=\"TEXT\" name=\"q\"><a type=\"Text/HTML\" href=\"next.html\">n</a>\n"
                               "<img align=\"Left\" src=\"i.png\" alt=\"i\"><o:p>q</o:p></p></div>\n"
                               "<p>\n\nafter</p><?xml version=\"1.0\"?><?php echo 1; ?><!-- a comment -->\n"
                               "</body></html>\n";
    CPage* page = Page("facts.html", markup);
    auto owner = Load(page);
    CValidator& dom = *owner;
    EXPECT_EQ(Text(dom, L"name(*[1])"), "qvx-window");
    EXPECT_EQ(Count(dom, L"/doc/qvx-window/qvx-screen[not(node())]"), 1);
    EXPECT_EQ(Text(dom, L"name(*[2])"), "qvx-doctype");
    EXPECT_EQ(Text(dom, L"string(qvx-doctype/@name)"), "HTML");
    EXPECT_EQ(Text(dom, L"string(qvx-doctype/@publicid)"), "-//W3C//DTD HTML 4.01//EN");
    EXPECT_EQ(Text(dom, L"string(qvx-doctype/@systemid)"), "http://www.w3.org/TR/html4/strict.dtd");
    // A class list of several names gets a space at each end and keeps its inner spacing, so a
    // search for a name with a space on either side also finds the first and the last. A single
    // name is trimmed instead, as the paragraph's class shows below.
    EXPECT_EQ(Text(dom, L"string(//div/@class)"), " a  b ");
    // SGML mode puts ids in lower case; the XHTML test further down expects the spelling to be
    // kept.
    EXPECT_EQ(Text(dom, L"string(//div/@id)"), "top");
    EXPECT_EQ(Text(dom, L"string(//div/p/@class)"), "x");
    EXPECT_EQ(Text(dom, L"string(//input/@type)"), "text");
    // Which attributes are put in lower case depends on the element: the type of an input is, the
    // type of an anchor is not.
    EXPECT_EQ(Text(dom, L"string(//a/@type)"), "Text/HTML");
    EXPECT_EQ(Text(dom, L"string(//meta[@content='About']/@name)"), "description");
    EXPECT_EQ(Text(dom, L"string(//img/@align)"), "left");
    // The colon is dropped from a prefixed element name, so the element is found as op.
    EXPECT_EQ(Count(dom, L"//op"), 1);
    EXPECT_EQ(Text(dom, L"string(/doc/@qvx-meta-refresh)"), "5");
    // An XML declaration in the middle of the page is kept under another name. The PHP instruction
    // leaves no node, which is why the total on the next line is also 1.
    EXPECT_EQ(Count(dom, L"//processing-instruction('qvx-xml')"), 1);
    EXPECT_EQ(Count(dom, L"//processing-instruction()"), 1);
    EXPECT_EQ(Text(dom, L"string(//comment())"), " a comment ");
    // "after" stands two lines below the p's start.
    EXPECT_EQ(Text(dom, L"string(//body/p[1])"), "\r\n\r\nafter");
    // The page takes its title from the first title element, although the markup has two.
    EXPECT_EQ(std::string(page->GetTitle().c_str()), "First");
    // The anchor is a kind-1 link at its start tag.
    bool linked = false;
    for (const CLink* link : page->GetLinksOut()) {
        if (!link || std::string(link->GetUrlText()) != "http://site.test/next.html") continue;
        linked = true;
        EXPECT_EQ(link->GetKind(), 1);
        EXPECT_EQ(GetLocationLine(link->m_location), 5u);
        // The input tag before the anchor is 28 characters long, so the anchor starts at column
        // 29.
        EXPECT_EQ(GetLocationColumn(link->m_location), 29u);
    }
    EXPECT_TRUE(linked);
}

// Text after skipped line breaks starts with one CR LF per line it moved down.
TEST_F(HtmlValidatorTest, TextBelowTheLastEventGetsItsLineBreaksBack) {
    const std::string markup = std::string(kStrict) +
                               "<html><head><title>t</title></head>\n"
                               "<body>\n"
                               "<p>\n"
                               "\n"
                               "\n"
                               "after</p>\n"
                               "</body></html>\n";
    auto owner = Load(Page("breaks.html", markup));
    EXPECT_EQ(Text(*owner, L"string(//body/p)"), "\r\n\r\n\r\nafter");
}

TEST_F(HtmlValidatorTest, XhtmlKeepsSpellingsAndScriptText) {
    const std::string markup = std::string(kXhtml) +
                               "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:foo=\"x\"><head><title>t</title>\n"
                               "<script type=\"text/javascript\">var s = \"<p>\";</script></head>\n"
                               "<body><p id=\"Top\">a<br/>\n</span>b</p></body></html>\n";
    CPage* page = XhtmlPage("x.html", markup);
    auto owner = Load(page);
    EXPECT_EQ(Text(*owner, L"string(//body/p/@id)"), "Top");
    // The tag inside the script's string must not become an element of the DOM.
    EXPECT_EQ(Count(*owner, L"//script/p"), 0);
    // The namespace declaration is kept as an ordinary attribute under another name.
    EXPECT_EQ(Text(*owner, L"string(/doc/html/@qvx-xmlns)"), "http://www.w3.org/1999/xhtml");
    // The script's "<p>" is markup in XML mode: its messages come, its element does not.
    const IssueTable issues = IssuesOf(*owner);
    EXPECT_EQ(issues.at("W3cHtml79-span"), (Places{{5, 7}}));
    // A namespace prefix declared on the html element must not be reported as an undeclared
    // attribute.
    for (const auto& [id, places] : issues) EXPECT_EQ(id.find("W3cHtml108"), std::string::npos) << id;
}

TEST_F(HtmlValidatorTest, EmbeddedTextsAndLinkedSheetsGoTheirWays) {
    // Every element of the tree then carries its role, which tells the annotation ran.
    testsupport::RegisterAnnotationReader();
    const std::string markup = std::string(kStrict) +
                               "<html><head><title>t</title>\n"
                               "<style type=\"text/less\">a { b: c }</style><style>p { color: red }</style>\n"
                               "<link rel=\"StyleSheet\" href=\"one.css\" media=\"screen\">\n"
                               "<link rel=\"stylesheet\" href=\"\">\n"
                               "</head><body><p>x</p></body></html>\n";
    // The cache is shared by the whole process, so it is emptied first; the keys read later then
    // come from this page alone.
    CCssEngine::ClearStyleSheetCache();
    CPage* page = Page("embedded.html", markup);
    auto owner = std::make_unique<CValidator>();
    // Must come before LoadDom, since the cascade runs during the load.
    owner->GetCssEngine()->SetEnabled(true);
    std::vector<std::string> cascaded;
    bool cascadeFirst = false;
    {
        // The watch lives only in this block, so the load of the foreign page below is not
        // observed. The names and the order check are copied out before the block ends.
        CascadeWatch watch(&owner->GetDocument());
        owner->LoadDom(page, kLoadDomSource);
        cascaded = watch.elements;
        cascadeFirst = watch.RanBeforeAnnotation(owner->GetDocument());
    }
    // The screen sheet is imported (fetched as CSS); the empty href is no sheet.
    EXPECT_EQ(StyleSheetLinks(page), std::vector<std::string>{"http://site.test/one.css"});
    CPage* sheet = nullptr;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkStyleSheet) sheet = link->GetTargetPage();
    }
    ASSERT_TRUE(sheet);
    EXPECT_EQ(std::string(sheet->GetExpectedMimeType().c_str()), "text/css");
    // Only the untyped sheet goes to the CSS validator.
    ASSERT_EQ(owner->GetCssEngine()->GetStyleSheets().size(), 1u);
    std::vector<std::string> keys;
    {
        // The cache has a lock of its own, apart from the crawl's mutex.
        CThreadLock guard(g_cssStyleSheetCacheLock);
        for (const auto& entry : g_cssStyleSheetCache.Entries()) keys.push_back(entry.first);
    }
    CCssEngine::ClearStyleSheetCache();

    // A page of another site imports nothing here.
    CSite* other = m_builder.AddSite("http://other.test/");
    // The page and its file are set up by hand here, because the Page helper names everything
    // under site.test.
    CPage* foreign = m_builder.AddPageOnSite(other, m_start, "http://other.test/x.html");
    {
        const std::string path = m_folder.File("foreign.html");
        std::ofstream(path, std::ios::binary) << markup;
        CThreadLock guard(g_theWeb.GetMutex());
        foreign->SetLocalFileName(Utf8ToWide(path));
        foreign->Headers().SetStatus(200, "OK");
        foreign->Headers().SetMimeType("text/html");
    }
    testhost::Reset();
    auto foreignOwner = Load(foreign);
    EXPECT_EQ(StyleSheetLinks(foreign), std::vector<std::string>{});
    // The cascade wrote the page's elements before the accessibility marks.
    EXPECT_EQ(cascaded, (std::vector<std::string>{"p", "body", "html"}));
    EXPECT_TRUE(cascadeFirst);

    // It is cached by its text: a document's style element has no owner node.
    ASSERT_TRUE(owner->GetCssEngine()->GetStyleSheets()[0].m_owner.IsNull());
    // A single key shows that neither the typed style element nor the linked sheet went into the
    // cache.
    ASSERT_EQ(keys.size(), 1u);
    // Tests that the key starts with the expected text, as rfind with position 0 looks at the
    // beginning only. The 16 is the length of the sheet's text; whatever follows in the key is
    // left open.
    EXPECT_EQ(keys[0].rfind(CCssValidator::CacheKey("p { color: red }", 16), 0), 0u) << keys[0];
}

TEST_F(HtmlValidatorTest, AnHtml5DoctypeStillGetsTheCascadeUnlessTheOwnerWasMuted) {
    // Every element of the tree then carries its role, which tells the annotation ran.
    testsupport::RegisterAnnotationReader();
    const std::string markup = "<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>x</p></body></html>\n";
    auto owner = std::make_unique<CValidator>();
    owner->GetCssEngine()->SetEnabled(true);
    {
        CascadeWatch watch(&owner->GetDocument());
        owner->LoadDom(Page("five.html", markup), kLoadDomSource);
        EXPECT_EQ(watch.elements, (std::vector<std::string>{"p", "body", "html"}));
        EXPECT_TRUE(watch.RanBeforeAnnotation(owner->GetDocument()));
    }
    // The document type is reported once, and this must not keep the cascade from running.
    EXPECT_EQ(IssuesOf(*owner).count("W3cHtmlDocTypeHtml5"), 1u);

    testhost::Reset();
    CValidator muted;
    muted.SetPage(Page("five-muted.html", markup));
    // Set before the parse, and the reason for the different outcome: the markup is the same as
    // above and the engine is enabled here too.
    muted.SetIssueMode(kIssueModeSuppressed);
    CXmlDoc& document = muted.GetDocument();
    document.Create();
    // The tree is started by hand because LoadDom is not called: the document is created, its own
    // node is made current, and the doc element opened under it takes what the parser builds.
    muted.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())));
    muted.NewElement(L"doc", 1, 1, kTextKindRoot, 0);
    muted.GetCssEngine()->SetEnabled(true);
    // No document is given, so the watch only collects names; the marks are counted directly at
    // the end.
    CascadeWatch watch;
    CHtmlValidator validator(&muted);
    validator.ParseMimeType(muted.GetPage()->GetLocalFileName(), "text/html");
    EXPECT_EQ(watch.elements, std::vector<std::string>{});
    // The annotation reader is registered, so a count of 0 means that the annotation did not run,
    // not that nobody asked for it.
    EXPECT_EQ(AccessibilityMarks(document), 0);
}

TEST_F(HtmlValidatorTest, HashOnlyBuildsTheSameDomAndNothingElse) {
    // Every annotation is written: the two DOMs are compared whole.
    testsupport::RegisterAnnotationReader();
    const std::string markup = ReadFile(Fixture("html401.html"));
    // The reference: the same bytes through the full check, under another page name.
    auto full = Load(Page("full.html", markup));

    CPage* page = Page("hash.html", markup);
    CValidator owner;
    owner.SetPage(page);
    CXmlDoc& document = owner.GetDocument();
    document.Create();
    owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(document.GetDoc())));
    owner.NewElement(L"doc", 1, 1, kTextKindRoot, 0);
    // Adding the page may already have created links, so the count is compared with this value and
    // not with zero.
    const std::size_t linksBefore = page->GetLinksOut().size();
    CHtmlValidator validator(&owner);
    validator.HashMimeType(page->GetLocalFileName(), "text/html");
    // Closes the doc element opened by hand above, so that the tree is complete when it is written
    // out.
    owner.EndElement(0, 0, 0);

    // The four checks are the run's side effects: no issues, no new links and no title, but a text
    // hash.
    EXPECT_TRUE(owner.GetIssueMap().empty());
    EXPECT_EQ(page->GetLinksOut().size(), linksBefore);
    EXPECT_STREQ(page->GetTitle().c_str(), "");
    EXPECT_FALSE(page->GetTextHash().empty());
    UtfString fullXml;
    UtfString hashXml;
    full->GetDocument().GetXml(fullXml);
    document.GetXml(hashXml);
    // The full check adds the page's facts to doc; the parsed markup below it
    // must be the same.
    const auto markupPart = [](const std::string& xml) {
        // Cuts out the part from the qvx-window element up to the closing html tag. If either end
        // is missing the result is empty.
        const std::size_t from = xml.find("<qvx-window");
        const std::size_t to = xml.find("</html>");
        return from == std::string::npos || to == std::string::npos ? std::string() : xml.substr(from, to - from);
    };
    // Without this check two documents lacking the markers would both give an empty string and
    // pass as equal.
    EXPECT_FALSE(markupPart(Narrow(hashXml)).empty());
    EXPECT_EQ(markupPart(Narrow(hashXml)), markupPart(Narrow(fullXml)));
}

// Nine nested entities, each ten of the one before: a billion "lol"s if the
// parser were left to expand them, in content or in an attribute value (which
// the parser expands whole before handing anything over). The reproducers of
// the fuzz target, whose first byte picks XML mode (odd) and the character set.
TEST_F(HtmlValidatorTest, EntityExpansionStopsAtTheBudgetWithOneIssue) {
    struct Case {
        const char* reproducer;
        const char* type;
        bool xhtml;
    } cases[] = {
        {"billion-laughs-xhtml", "application/xhtml+xml", true},
        {"billion-laughs-html4", "text/html", false},
        {"billion-laughs-attribute-xhtml", "application/xhtml+xml", true},
        {"billion-laughs-attribute-html4", "text/html", false},
        // Found by the fuzz target: references to names never declared (a
        // message each), and declarations after a damaged one.
        {"billion-laughs-undefined-entities", "text/html", false},
        {"billion-laughs-undeclared-names", "text/html", false},
        {"billion-laughs-damaged-declaration", "text/html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reproducer);
        const std::string bytes =
            ReadFile((fs::path(ZEN_SOURCE_DIR) / "tests/fuzz/regress/sgml" / c.reproducer).string());
        // The first byte is cut off below, so there has to be something after it.
        ASSERT_GT(bytes.size(), 1u);
        // The mode byte is dropped. The MIME type, together with the page flag set for the XHTML
        // cases, chooses the mode instead.
        CPage* page = Page(std::string(c.reproducer) + ".html", bytes.substr(1), c.type);
        if (c.xhtml) {
            CThreadLock guard(g_theWeb.GetMutex());
            page->SetFlags(CPage::kFlagXml, true);
        }
        // Reset right before the load, so the difference measures the load and not what earlier
        // tests used.
        const long before = testsupport::ResetPeakRssKiB();
        auto owner = Load(page);
        // Both values are in KiB, so the limit is 256 MiB.
        EXPECT_LT(testsupport::PeakRssKiB() - before, 256 * 1024);
        const IssueTable issues = IssuesOf(*owner);
        ASSERT_EQ(issues.count("W3cHtmlNotFullyValidated"), 1u);
        // The place is 1:1 wherever the budget ran out, and comparing the whole list shows that
        // the issue was raised at a single place.
        EXPECT_EQ(issues.at("W3cHtmlNotFullyValidated"), (Places{{1, 1}}));
        // What was handed over stays within the budget: 16 MiB of text.
        UtfString xml;
        owner->GetDocument().GetXml(xml);
        // 20 MiB: the 16 MiB of text plus room for the markup around it.
        EXPECT_LT(xml.size(), 20u << 20);
    }
}

// A tag of more attributes than the parser is let read, and more different
// names on one element than it is let learn, are cut with one issue: the
// parser's own look-ups made such pages cost time with the square of the
// attributes. What follows stays where it is.
TEST_F(HtmlValidatorTest, AttributesPastTheBoundsAreCutWithOneIssue) {
    // Two ways to reach a bound: 5000 attributes on one tag, and 2000 paragraphs that bring one
    // new name each. The third case stays far below both and must not be cut.
    std::string oneTag = "<p";
    for (int i = 0; i < 5000; ++i) oneTag += " a" + std::to_string(i) + "=\"x\"";
    std::string manyTags;
    for (int i = 0; i < 2000; ++i) manyTags += "<p n" + std::to_string(i) + "=\"x\">t</p>\n";
    struct Case {
        const char* name;
        std::string body;
        bool cut;
    } cases[] = {
        {"one tag", oneTag + ">t</p>\n", true},
        {"many names", manyTags, true},
        {"few", "<p a=\"x\" b=\"y\">t</p>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = std::string(kStrict) + "<title>t</title>\n";
        auto owner = Load(Page(std::string(c.name) + ".html", head + c.body + "<div id=\"after\">d</div>\n"));
        const IssueTable issues = IssuesOf(*owner);
        EXPECT_EQ(issues.count("W3cHtmlNotFullyValidated"), c.cut ? 1u : 0u);
        // Leaves out the attributes the DOM adds itself, whose names start with qvx-, and counts
        // what is left of the page's own.
        EXPECT_LE(Count(*owner, L"//p[1]/@*[not(starts-with(name(), 'qvx-'))]"), 256);
        const auto lines = std::count(c.body.begin(), c.body.end(), '\n');
        const CXmlNode after = owner->GetDocument().SelectSingleNode(L"//div[@id='after']");
        ASSERT_FALSE(after.IsNull());
        EXPECT_EQ(GetLocationLine(owner->GetElementLocation(after, nullptr, false)), 3u + lines);
        // Learnt names past the bound are not on any paragraph.
        EXPECT_EQ(Count(*owner, L"//p[@n300]"), 0);
    }
}

// Entities of the internal subset that expand to little are the page's own
// text, in content and in attribute values alike.
TEST_F(HtmlValidatorTest, SmallInternalEntitiesExpandInFull) {
    std::string entities = " [\n<!ENTITY co \"Zeta &amp; Sons\">\n<!ENTITY both \"&co;, &co;\">\n]>\n";
    // Cuts the closing bracket and the line break off the document type and puts the internal
    // subset in their place.
    const std::string doctype = std::string(kStrict).substr(0, std::string(kStrict).size() - 2) + entities;
    std::string body;
    // Each paragraph uses the outer entity twice, once in an attribute and once in its content,
    // and each use expands the inner entity twice. That is 800 inner expansions, which must stay
    // within the budget.
    for (int i = 0; i < 200; ++i) body += "<p title=\"&both;\">&both;</p>\n";
    CPage* page =
        Page("entities.html", doctype + "<html><head><title>&co;</title></head><body>\n" + body + "</body></html>\n");
    auto owner = Load(page);
    const IssueTable issues = IssuesOf(*owner);
    EXPECT_EQ(issues.count("W3cHtmlNotFullyValidated"), 0u);
    UtfString xml;
    owner->GetDocument().GetXml(xml);
    const std::string text = Narrow(xml);
    const auto count = [&](const std::string& what) {
        std::size_t found = 0;
        // Moves on by one character after each hit, so every place where the text starts is
        // counted.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
        return found;
    };
    // The entity's ampersand is a plain character in the DOM and is escaped again when the
    // document is written out, so the search text has it in escaped form.
    EXPECT_EQ(count("title=\"Zeta &amp; Sons, Zeta &amp; Sons\""), 200u);
    EXPECT_EQ(count(">Zeta &amp; Sons, Zeta &amp; Sons</p>"), 200u);
}

// The parser may open the catalog's files and the page only: whatever the
// prolog names, no file in a folder of the test's own is opened (the kernel
// reports every open there).
TEST_F(HtmlValidatorTest, NoFileOutsideTheCatalogIsOpened) {
    const fs::path outside = m_folder.Path() / "outside";
    fs::create_directories(outside);
    const std::string dtd = (outside / "outside.dtd").string();
    // A real copy inside the watched folder, so the parser would succeed in opening it if it
    // tried.
    fs::copy_file(Fixture("outside.dtd"), dtd);
    std::ofstream(outside / "text.txt") << "secret";
    const std::string text = (outside / "text.txt").string();
    // Five routes to the folder: a DTD by path, the same DTD as a file URL, a parameter entity,
    // and a general entity used in the text of an HTML page and of an XML page.
    const std::string pages[] = {
        "<!DOCTYPE html SYSTEM \"" + dtd + "\">\n<html><p>x</p></html>\n",
        "<!DOCTYPE html SYSTEM \"file://" + dtd + "\">\n<html><p>x</p></html>\n",
        "<!DOCTYPE html [<!ENTITY % e SYSTEM \"" + dtd + "\"> %e;]>\n<html><p>x</p></html>\n",
        std::string(kStrict).substr(0, std::string(kStrict).size() - 2) + " [<!ENTITY t SYSTEM \"" + text +
            "\">]>\n<html><head><title>t</title></head><body><p>&t;</p></body></html>\n",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE html [<!ENTITY t SYSTEM \"" + text +
            "\">]>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>&t;</p></html>\n",
    };
    int n = 0;
    for (const std::string& markup : pages) {
        SCOPED_TRACE(markup);
        CPage* page = Page("opened" + std::to_string(n++) + ".html", markup);
        // Non-blocking, so the read below returns at once when there are no events instead of
        // waiting for one.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Added after the files were written and before the load, so the test's own accesses are
        // not reported. A watch on a folder also covers the files directly in it.
        ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
        auto owner = Load(page);
        alignas(inotify_event) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        ::close(watch);
        // With no event queued, read fails and returns -1; a positive length would mean that a
        // file was opened or read.
        EXPECT_LE(length, 0) << "a file of the page's prolog was opened";
        // Keeping the parser out must not cost the page its own content.
        EXPECT_EQ(Count(*owner, L"/doc/html//p"), 1);
    }
}
