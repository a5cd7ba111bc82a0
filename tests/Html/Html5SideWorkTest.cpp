// What the HTML5 validator does for particular elements and attributes:
// foreign namespaces, roles, aria-checked, xmlns, ids, embed attribute names,
// script texts, autocomplete, meta refresh, style sheets, styles and titles.
#include "Html5TestSupport.h"

#include <algorithm>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"

using namespace html5test;

namespace {

// Loads pages built around one element or attribute and checks what the validator leaves behind
// besides schema steps: DOM attributes, issues with their texts, anchors, style-sheet links,
// cached sheets and page titles. LoadBody starts a new recording and resets the host for each
// page, so Attributes tells of the latest load alone. LoadEnabled is the variant that turns on the
// CSS engine before the load. The autocomplete tables are filled once for the suite and released
// after it, while links and cached sheets are read under their own locks.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("html5-side-work-test", {}, testsupport::Resources::Shipped), true);

class Html5SideWorkTest : public Html5Fixture {
protected:
    // The autocomplete tables as engine start fills them.
    static void SetUpTestSuite() { CHtml5Validator::Init(); }
    static void TearDownTestSuite() { CHtml5Validator::Term(); }

    // Puts the markup into a fixed page on one line. 56 characters come before it, so the markup
    // starts at column 57, which the location checks below rely on.
    std::unique_ptr<CValidator> LoadBody(const std::string& body, const char* name = nullptr, CSite* site = nullptr) {
        static int n = 0;
        CHtml5SchemaRecorder::Start();
        testhost::Reset();
        // The counter gives each unnamed page its own file and URL. A test passes a name when it
        // has to find the page again by its URL.
        const std::string file = name ? name : "side" + std::to_string(n++) + ".html";
        return Load(Page(file, "<!DOCTYPE html><html><head><title>t</title></head><body>" + body + "</body></html>",
                         "text/html", "utf-8", site));
    }

    // Reads the steps of the whole document, so attributes on html and head elements would show up
    // too.
    static std::vector<std::string> Attributes() {
        std::vector<std::string> out;
        for (const Html5SchemaStep& step : CHtml5SchemaRecorder::Steps())
            if (step.kind == "attribute") out.push_back(step.name + "=" + step.value);
        return out;
    }

    // The page check's load with the CSS engine collecting, as the crawl sets it.
    std::unique_ptr<CValidator> LoadEnabled(CPage* page) {
        testhost::Reset();
        auto owner = std::make_unique<CValidator>();
        // Has to come before LoadDom, since the sheets are collected while the page is parsed.
        owner->GetCssEngine()->SetEnabled(true);
        owner->LoadDom(page, kLoadDomSource);
        return owner;
    }

    // The page's style-sheet links: target URL and location key.
    static std::vector<std::string> StyleSheetLinks(const std::string& url) {
        std::vector<std::string> out;
        CPage* page = nullptr;
        // Held to the end of the function: the page found and its outgoing links are both read
        // under it.
        CThreadLock guard(g_theWeb.GetMutex());
        g_theWeb.ForEachPage([&](CPage* each) {
            if (each->GetOwnLink() && url == each->GetOwnLink()->GetUrlText()) page = each;
        });
        // Returned as a line so that a wrong URL cannot pass for a page without style sheets.
        if (!page) return {"no page " + url};
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkStyleSheet)
                out.push_back(std::string(link->GetUrlText()) + " " + std::to_string(link->m_location));
        return out;
    }

    // Copies the keys under the cache's lock, so the list stays usable after the cache is cleared.
    static std::vector<std::string> CachedKeys() {
        std::vector<std::string> keys;
        CThreadLock guard(g_cssStyleSheetCacheLock);
        for (const auto& entry : g_cssStyleSheetCache.Entries()) keys.push_back(entry.first);
        return keys;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

// Each attribute is normalised by its own element's name, whichever element
// came or ended just before it.
TEST_F(Html5SideWorkTest, AttributesNormaliseByTheirOwnElement) {
    auto owner = LoadBody("<input type=TEXT name=Q><a type=TEXT name=Q>x</a><meta name=Description>"
                          "<p><input type=RADIO></p><a type=Radio>y</a>");
    // In XPath this index counts within a parent, so both inputs match, and string() takes the
    // first of them in document order.
    EXPECT_EQ(Text(*owner, L"string(//input[1]/@type)"), "text");
    EXPECT_EQ(Text(*owner, L"string(//input[1]/@name)"), "Q");
    // The same attribute stays as written on a link: type is lowered for input, and name is
    // lowered for meta but not for input.
    EXPECT_EQ(Text(*owner, L"string(//a[1]/@type)"), "TEXT");
    EXPECT_EQ(Text(*owner, L"string(//a[1]/@name)"), "Q");
    EXPECT_EQ(Text(*owner, L"string(//meta[@name]/@name)"), "description");
    EXPECT_EQ(Text(*owner, L"string(//p/input/@type)"), "radio");
    EXPECT_EQ(Text(*owner, L"string(//a[2]/@type)"), "Radio");
}

TEST_F(Html5SideWorkTest, NamespacesRolesAndAttributesThatStayAway) {
    auto owner = LoadBody("<svg></svg><math></math><div></div>");
    // The DOM element records its namespace as a number, 2 for SVG and 3 for MathML. An HTML
    // element gets no such attribute.
    EXPECT_EQ(Text(*owner, L"string(//svg/@qvx-ns)"), "2");
    EXPECT_EQ(Text(*owner, L"string(//math/@qvx-ns)"), "3");
    EXPECT_EQ(Count(*owner, L"//div/@qvx-ns"), 0);

    // Of several role tokens the first known one is both stored and passed: foo button gives
    // button, and so does button link. When none is known, as in foo bar, the value goes through
    // whole.
    struct Case {
        std::string value;
        std::string stored;
        Lines passed;
    } roles[] = {
        {"foo button", "button", {"role=button"}},
        {"button link", "button", {"role=button"}},
        {"foo bar", "foo bar", {"role=foo bar"}},
        {"", "", {}},
    };
    for (const Case& c : roles) {
        owner = LoadBody("<span role=\"" + c.value + "\">x</span>");
        // XPath's string() of a missing attribute is empty as well, so the attribute's presence is
        // checked apart from its value.
        EXPECT_EQ(Count(*owner, L"//span[@role]"), 1) << c.value;
        EXPECT_EQ(Text(*owner, L"string(//span/@role)"), c.stored) << c.value;
        EXPECT_EQ(Attributes(), c.passed) << c.value;
    }

    owner = LoadBody("<input type=checkbox aria-checked=\"\"><input type=checkbox aria-checked=true>");
    // The markup has four attributes and the schema sees three: the first aria-checked is kept in
    // the DOM but not passed.
    EXPECT_EQ(Attributes(), (Lines{"type=checkbox", "type=checkbox", "aria-checked=true"}));
    EXPECT_EQ(Count(*owner, L"//input[@aria-checked='']"), 1);

    CHtml5SchemaRecorder::Start();
    // LoadBody has no way to put an attribute on html, so the page is written out in full.
    const std::string page = "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><body></body></html>";
    owner = Load(Page("xmlns.html", page));
    EXPECT_EQ(Attributes(), Lines{});
    // The path is relative because Text evaluates it from the doc element, whose child is html.
    EXPECT_EQ(Text(*owner, L"string(html/@qvx-xmlns)"), "http://www.w3.org/1999/xhtml");
    EXPECT_EQ(Count(*owner, L"html/@xmlns"), 0);

    // The hash-only parse keeps the name.
    CPage* hashed = Page("xmlns-hash.html", page);
    CValidator hashOwner;
    OpenDoc(hashOwner, hashed);
    // This parse stores the attribute as xmlns, where the full load above renames it to qvx-xmlns.
    CHtml5Validator(&hashOwner).HashMimeType(hashed->GetLocalFileName(), "text/html");
    EXPECT_EQ(Count(hashOwner, L"/doc/html/@xmlns"), 1);
}

TEST_F(Html5SideWorkTest, IdsOutsideShadowRootsWithTheLastSpellingWinning) {
    auto owner = LoadBody("<p id=\"Top\">a</p><p id=\"top \">b</p><qvx-shadow-root><p id=\"inner\">c</p>"
                          "</qvx-shadow-root><p id=\"after\">d</p>");
    const auto& anchors = owner->GetAnchors();
    ASSERT_EQ(anchors.count(L"top"), 1u);
    // Anchors are keyed by the id trimmed and in lower case, while the value keeps the spelling.
    // Top and "top " share the key top, and the later one replaces the earlier.
    EXPECT_EQ(anchors.at(L"top"), L"top ");
    EXPECT_EQ(anchors.count(L"inner"), 0u);
    // The exclusion ends with the shadow root's end tag, so the following paragraph counts again.
    EXPECT_EQ(anchors.count(L"after"), 1u);
}

TEST_F(Html5SideWorkTest, EmbedNamesScriptTextsAndAutocomplete) {
    // The name 1x starts with a digit, which XML forbids. The second name is made of letters
    // outside ASCII, which XML allows, so one issue with one text is expected.
    auto owner = LoadBody("<embed src=a.swf 1x=a \xE4\xB8\xAD\xE6\x96\x87=b>");
    IssueTable issues = IssuesOf(*owner);
    ASSERT_EQ(issues.count("W3cHtml5Error-InvalidEmbedAttribute"), 1u);
    EXPECT_EQ(issues["W3cHtml5Error-InvalidEmbedAttribute"].size(), 1u);
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-InvalidEmbedAttribute")->m_description),
              "Attribute names for the 'embed' element must be XML-compatible.");
    const CIssue& embed = owner->GetIssueMap().at("W3cHtml5Error-InvalidEmbedAttribute");
    ASSERT_EQ(embed.GetTexts().size(), 1u);
    EXPECT_EQ(Narrow(embed.GetTexts()[0]), "Not a valid XML 1.0 name: 1x");

    // Script text under a source may hold only comments; a time's text is
    // any text.
    owner = LoadBody("<script src=a.js>x</script>\n<time>soon</time>");
    issues = IssuesOf(*owner);
    // The place is that of the end tag: the script starts at column 57, its start tag takes 17
    // characters, x is at 74 and the end tag at 75.
    EXPECT_EQ(issues["W3cHtml5Error-InvalidTextContent-script"], (Places{{1, 75}}));
    EXPECT_EQ(issues.count("W3cHtml5Error-InvalidTextContent-time"), 0u);
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-InvalidTextContent-script")->m_description),
              "The text content of element 'script' was not in the required format.");
    const CIssue& script = owner->GetIssueMap().at("W3cHtml5Error-InvalidTextContent-script");
    ASSERT_EQ(script.GetTexts().size(), 1u);
    EXPECT_EQ(Narrow(script.GetTexts()[0]), "Expected space, tab, newline, or slash but found &#39;x&#39; instead.");
    // A comment is accepted under a source, and a script without a source may hold any text.
    owner = LoadBody("<script src=a.js>/* a */</script><script>x</script>");
    EXPECT_EQ(IssuesOf(*owner).count("W3cHtml5Error-InvalidTextContent-script"), 0u);

    // Each field name against the kind of its input's type; other types are not checked.
    owner = LoadBody("<input autocomplete=name><input type=email autocomplete=username>"
                     "<input type=search autocomplete=email><input type=color autocomplete=frob>");
    // Comparing with an empty table rules out every issue, not just the autocomplete one. The
    // color input passes with a made-up token because its type is not checked.
    EXPECT_EQ(IssuesOf(*owner), IssueTable{});
    // email is a known token, but it does not fit an input of type url. The same rule reports this
    // and the unknown token below.
    owner = LoadBody("<input type=url autocomplete=email>");
    EXPECT_EQ(IssuesOf(*owner).count("W3cHtml5Error-RnvErAval-autocomplete"), 1u);

    owner = LoadBody("<input autocomplete=frobnicate>");
    issues = IssuesOf(*owner);
    ASSERT_EQ(issues.count("W3cHtml5Error-RnvErAval-autocomplete"), 1u);
    EXPECT_EQ(Narrow(g_theRuleSet.FindRule("W3cHtml5Error-RnvErAval-autocomplete")->m_description),
              "Bad value for attribute `autocomplete`.");
    const CIssue& autocomplete = owner->GetIssueMap().at("W3cHtml5Error-RnvErAval-autocomplete");
    ASSERT_EQ(autocomplete.GetTexts().size(), 1u);
    EXPECT_EQ(Narrow(autocomplete.GetTexts()[0]), "&#39;frobnicate&#39; is not an autocomplete token.");
    // The offending element is marked in the DOM with an id that tells this cause apart from
    // others under the same rule.
    EXPECT_EQ(Text(*owner, L"string(//*[@qvx-html-error-detail-id]/@qvx-html-error-detail-id)"),
              "autocomplete-not-token");
}

TEST_F(Html5SideWorkTest, MetaRefreshStyleSheetsAndStyles) {
    auto owner = LoadBody("<meta http-equiv=\"Refresh\" content=\"5\">");
    // The value is stored on the doc element itself, so the path is a bare attribute. The name
    // Refresh matches in spite of its capital.
    EXPECT_EQ(Text(*owner, L"string(@qvx-meta-refresh)"), "5");

    // The four links differ in one respect each: an ordinary sheet, an alternate one, a disabled
    // one and one without a target. The first starts at column 57, right after the 56 characters
    // that LoadBody puts in front, and this is the location expected for its link.
    owner = LoadBody("<link rel=\"Stylesheet\" href=\"a.css\" media=\"print\">\n"
                     "<link rel=\"alternate stylesheet\" href=\"b.css\">"
                     "<link rel=stylesheet href=\"c.css\" disabled>"
                     "<link rel=stylesheet href=\"\">",
                     "sheets.html");
    // Only the first is a style sheet of the page; print media keep its
    // rules out but the link is recorded. A void element ends where it starts.
    EXPECT_EQ(StyleSheetLinks("http://site.test/sheets.html"),
              Lines{"http://site.test/a.css " + std::to_string(MakeLocationKey(1, 57))});

    CSite* other = m_builder.AddSite("http://other.test/");
    owner = LoadBody("<link rel=stylesheet href=\"a.css\">", "far.html", other);
    // The same kind of link on a page of another site leaves nothing. A page that was not found
    // would give a line of text here, so the empty list is meaningful.
    EXPECT_EQ(StyleSheetLinks("http://other.test/far.html"), Lines{});

    // A style element of the page is parsed; one of an off-site page is not.
    CCssEngine::ClearStyleSheetCache();
    CPage* far = Page("offsite.html", "<!DOCTYPE html><style>p { color: red }</style>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // Set before the load, because the parse is where the page's locality decides whether the
        // style text is taken.
        far->GetOwnLink()->m_locality = kLocalityOffSite;
    }
    auto farOwner = LoadEnabled(far);
    // Meaningful because the cache was cleared just before. The near page below has the same style
    // text, so the locality accounts for the different result.
    EXPECT_EQ(CachedKeys(), Lines{});
    EXPECT_TRUE(farOwner->GetCssEngine()->GetStyleSheets().empty());
    owner = LoadEnabled(Page("near.html", "<!DOCTYPE html><style>p { color: red }</style>"));
    ASSERT_EQ(owner->GetCssEngine()->GetStyleSheets().size(), 1u);
    // Read before the cache is cleared on the next line.
    const Lines cached = CachedKeys();
    CCssEngine::ClearStyleSheetCache();

    // It is cached by its text: a document's style element has no owner node.
    ASSERT_TRUE(owner->GetCssEngine()->GetStyleSheets()[0].m_owner.IsNull());
    ASSERT_EQ(cached.size(), 1u);
    // rfind with position 0 tests for a prefix: the key begins with this marker and not with a
    // URL.
    EXPECT_EQ(cached[0].rfind("qvx-cache-hash:", 0), 0u) << cached[0];
}

TEST_F(Html5SideWorkTest, OnlyTheFirstHtmlTitleCounts) {
    CPage* page = Page("titles.html", "<!DOCTYPE html><title>One</title><title>Two</title>");
    // The returned owner is dropped at once; the title was stored on the page, which outlives it.
    Load(page);
    EXPECT_EQ(std::string(page->GetTitle().c_str()), "One");

    // The only title here belongs to the SVG image, so the page keeps none.
    page = Page("svg.html", "<!DOCTYPE html><body><svg><title>Picture</title></svg>");
    Load(page);
    EXPECT_EQ(std::string(page->GetTitle().c_str()), "");

    // The XHTML case goes through a different parser, where SVG is told apart by its namespace
    // declaration.
    page = Page("x.xhtml",
                "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Kept</title>"
                "</head><body><svg xmlns=\"http://www.w3.org/2000/svg\"><title>No</title></svg></body></html>",
                "application/xhtml+xml");
    Load(page);
    EXPECT_EQ(std::string(page->GetTitle().c_str()), "Kept");
}
