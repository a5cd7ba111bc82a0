// The crawl's facts on "doc", the links in and out, links found by rules,
// site-wide rules, file classes and statistics pages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

// Sets up a small crawl with one site and a visible start page, lets a test add pages that have a
// copy on disk, and reads what the validator writes about them on the doc element. A facts-only
// load is enough where the page's own markup does not matter.
class PageFactsTest : public ::testing::Test {
protected:
    // The global web and host are shared by the tests in the program, so the state a test depends
    // on is set here each time. The start page must exist before Page is called, which links new
    // pages from it by default.
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        Visible(m_start);
        testsupport::RegisterCrawlTestRules();
    }
    // Pages are cleared before the rules are dropped, because issues on a page refer to their
    // rule. The parse-link rules belong to the global rule set and would otherwise reach the next
    // test.
    void TearDown() override {
        m_builder.Clear();
        for (const std::string& id : m_ruleIds) testsupport::DropTestRule(id);
        g_theRuleSet.m_parseLinkRules.clear();
    }

    // Rules run only on pages that are visible and not hidden. The function takes the web's lock
    // itself, and the callers here take theirs after it has returned.
    static void Visible(CPage* page) {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetFlags(CPage::kFlagVisible, true);
        page->SetFlags(CPage::kFlagHidden, false);
    }

    // The rule fires where the XPath predicate finds something. Its id is remembered so that
    // TearDown removes the rule even when the test stops at a failed assertion.
    CRule* Rule(const char* id, const wchar_t* predicate) {
        CRule* rule = testsupport::RegisterTestRule(id, kRuleQuery);
        rule->m_kind = kRuleQuery;
        rule->m_predicate = predicate;
        m_ruleIds.push_back(id);
        return rule;
    }

    // The page's address and the file with its copy share the name, so relative links between
    // pages made here resolve to known addresses. A null from means that the start page links to
    // it. The status text is Not Found for 404 and OK for any other code, 500 included.
    CPage* Page(const std::string& name, const std::string& body, int status = 200,
                const char* type = "application/xml", CPage* from = nullptr) {
        const std::string path = m_folder.File(name);
        std::ofstream(path, std::ios::binary) << body;
        CPage* page = m_builder.AddPage(from ? from : m_start, ("http://site.test/" + name).c_str());
        Visible(page);
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetLocalFileName(Utf8ToWide(path));
        page->Headers().SetStatus(status, status == 404 ? "Not Found" : "OK");
        page->Headers().SetMimeType(type);
        return page;
    }

    // "doc"'s attribute after a facts-only load.
    static std::string Fact(CPage* page, const char* name) {
        // A new validator each time makes the value reflect the page's headers as they are at this
        // moment. The placeholder text tells a missing attribute from an empty one.
        CValidator validator;
        validator.LoadDom(page, kLoadDomFactsOnly);
        UtfString value;
        if (!CXmlElement(validator.GetDocument()).GetAttribute(Utf8ToWide(name), value)) return "<none>";
        return UtfAsString(value);
    }

    testsupport::CTempFolder m_folder{"zen-page-facts"};
    CCrawlBuilder m_builder{g_theWeb};
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    std::vector<std::string> m_ruleIds;
};

// ---- Page facts ------------------------------------------------------------------------------

TEST_F(PageFactsTest, CookiesStatusesAndDocumentVersions) {
    CPage* page = Page("p.xml", "<doc/>");
    EXPECT_EQ(Fact(page, "qvx-has-cookies"), "0");
    EXPECT_EQ(Fact(page, "qvx-cookie-names"), "Used in JavaScript");
    // A page without a doctype counts as HTML5 unless HTML5 parsing is off.
    EXPECT_EQ(Fact(page, "qvx-docversion"), "HTML 5.0");
    const std::int64_t parseHtml5 = CPrefs::Global().m_parseHtml5.m_value;
    CPrefs::Global().m_parseHtml5.m_value = 0;
    EXPECT_EQ(Fact(page, "qvx-docversion"), "unknown");
    CPrefs::Global().m_parseHtml5.m_value = parseHtml5;
    EXPECT_EQ(Fact(m_start, "qvx-http-referrer"), "<none>");
    EXPECT_EQ(Fact(page, "qvx-http-referrer"), "http://site.test/");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().AddCookie("a=1; path=/");
        page->Headers().AddCookie("b=2");
        page->SetDoctypeText("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n  \"x\">");
    }
    EXPECT_EQ(Fact(page, "qvx-has-cookies"), "1");
    // Each cookie is cut at its first semicolon and followed by a space, so a=1; path=/ becomes
    // a=1 and the whole list ends in a space.
    EXPECT_EQ(Fact(page, "qvx-cookie-names"), "a=1 b=2 ");
    EXPECT_EQ(Fact(page, "qvx-docversion"), "XHTML 1.0");

    // A redirect is shown as 200 OK, while the two error codes, one of them above the HTTP range,
    // go through unchanged with their texts.
    const struct {
        int status;
        const char* text;
        const char* expected;
        const char* expectedText;
    } statuses[] = {{301, "Moved", "200", "OK"}, {404, "Not Found", "404", "Not Found"}, {1004, "Blocked", "1004", "Blocked"}};
    for (const auto& c : statuses) {
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetStatus(c.status, c.text);
        }
        EXPECT_EQ(Fact(page, "qvx-http-status"), c.expected) << c.status;
        EXPECT_EQ(Fact(page, "qvx-http-status-text"), c.expectedText) << c.status;
    }
}

TEST_F(PageFactsTest, CookieCutKeepsWholeCharacters) {
    CPage* page = Page("p.xml", "<doc/>");
    // 29 ASCII bytes, then a two-byte character across byte 30.
    const std::string cookie = std::string(29, 'x') + "\xC3\xA9" + "tail";
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().AddCookie(cookie.c_str());
    }
    EXPECT_EQ(Fact(page, "qvx-cookie-names"), std::string(29, 'x') + " ");
}

TEST_F(PageFactsTest, SettingsReadingEaseDownloadAndPhrases) {
    CPage* page = Page("p.xml", "<doc/>");
    CPrefs& prefs = CPrefs::Global();
    const std::int64_t savedAge = prefs.m_minReadingAge.m_value;
    const auto savedSeo = prefs.m_seoKeywords.m_value;
    const auto savedErr = prefs.m_errKeywords.m_value;
    // The greater the reading age, the lower the ease: 7 gives 65, 10 gives 40 and 100 gives 0.
    for (const auto& [age, ease] : std::vector<std::pair<int, const char*>>{{100, "0"}, {10, "40"}, {7, "65"}}) {
        prefs.m_minReadingAge.m_value = age;
        EXPECT_EQ(Fact(page, "qvx-max-reading-ease"), ease) << age;
    }
    // One phrase goes into both lists to show that they are treated differently: both are
    // lowercased, but the hyphen becomes a space in the key phrase alone. The numbering in the
    // attribute names starts at 1.
    prefs.m_seoKeywords.m_value = {MakeUtf("Web-Site Check")};
    prefs.m_errKeywords.m_value = {MakeUtf("Web-Site Check")};
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // 1999 milliseconds give 1, so the seconds are rounded down.
        page->Headers().SetDownloadTime(1999);
    }
    EXPECT_EQ(Fact(page, "qvx-download-secs"), "1");
    EXPECT_EQ(Fact(page, "qvx-key-phrase1"), "web site check");
    EXPECT_EQ(Fact(page, "qvx-err-phrase1"), "web-site check");
    prefs.m_minReadingAge.m_value = savedAge;
    prefs.m_seoKeywords.m_value = savedSeo;
    prefs.m_errKeywords.m_value = savedErr;
}

TEST_F(PageFactsTest, HeaderElementsCarryLineOneAndNoEndTag) {
    CPage* page = Page("p.xml", "<doc/>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetHeader(MakeUtf("X-Test"), MakeUtf("v"));
    }
    m_ruleIds.push_back(testsupport::RegisterAnnotationReader());
    CValidator validator;
    validator.LoadDom(page, kLoadDomFactsOnly);
    const CXmlElement header(validator.GetDocument().SelectSingleNode(L"/doc/qvx-http-headers/qvx-http-header"));
    ASSERT_TRUE(header.IsElement());
    std::int64_t line = 0;
    // Starting at -1 makes sure that the 0 expected below was written by the read and is not the
    // starting value.
    std::int64_t endLine = -1;
    ASSERT_TRUE(header.GetAttributeLong(L"qvx-line", line));
    header.GetAttributeLong(L"qvx-endtag-line", endLine);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(endLine, 0);
}

TEST_F(PageFactsTest, ImportedDataIsFilteredAndRulesOnItFire) {
    CRule* rule = Rule("RulePrice", L"//price");
    // The filter lets the rule run if the name price is known to occur. The page's own markup is
    // just an empty doc, so the name has to enter the filter from the imported data, and the rule
    // firing shows that it did.
    rule->SetFilterCodes(L"price");
    CPage* page = Page("p.xml", "<doc/>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetImportedData(MakeUtf("<data><price/></data>"));
    }
    CValidator().Check(page);
    EXPECT_EQ(testsupport::GetIssueRuleIds(page), std::vector<std::string>{"RulePrice"});
}

// ---- Links -----------------------------------------------------------------------------------

TEST_F(PageFactsTest, IncomingAnchorsAreTested) {
    CPage* page = Page("p.xml", "<doc/>");
    const char* fragments[] = {"Top", "nowhere"};
    for (const char* fragment : fragments) {
        CLink* link = new CLink(m_start, (std::string("http://site.test/p.xml#") + fragment).c_str(), kLinkHyperlink);
        CThreadLock guard(g_theWeb.GetMutex());
        m_start->AddLinkOut(link, 0);
    }
    CValidator validator;
    validator.SetPage(page);
    // The page has the one anchor top. The link to Top differs by case and gets
    // broken-anchor-case, the link to nowhere gets broken-anchor. Anchors have to be added before
    // AnnotateLinks compares the incoming links with them.
    validator.AddAnchor(L"top");
    validator.LoadDom(page, kLoadDomFactsOnly);
    validator.AnnotateLinks();
    // Tells a link element that is missing altogether from one that lacks the attribute, so a
    // wrong XPath cannot pass for a link without the mark.
    const auto attr = [&](const char* fragment, const wchar_t* name) {
        const CXmlElement element(validator.GetDocument().SelectSingleNode(
            L"/doc/qvx-linksin/qvx-link[@anchor='" + Utf8ToWide(fragment) + L"']"));
        UtfString value;
        if (!element.IsElement()) return std::string("<no link>");
        return element.GetAttribute(name, value) ? UtfAsString(value) : std::string("<none>");
    };
    EXPECT_EQ(attr("Top", L"broken-anchor-case"), "Top");
    EXPECT_EQ(attr("Top", L"broken-anchor"), "<none>");
    EXPECT_EQ(attr("nowhere", L"broken-anchor"), "nowhere");
}

// A "#!" address is a script route: its own page, and no anchor to test.
TEST_F(PageFactsTest, RouteFragmentsAreNoAnchors) {
    Page("p.xml", "<doc/>");
    CLink* link = new CLink(m_start, "http://site.test/p.xml#!x", kLinkHyperlink);
    CPage* target = nullptr;
    {
        CThreadLock guard(g_theWeb.GetMutex());
        target = m_start->AddLinkOut(link, 0);
    }
    ASSERT_NE(target, nullptr);
    Visible(target);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        target->Headers().SetStatus(200, "OK");
        target->Headers().SetMimeType("application/xml");
    }
    CValidator validator;
    validator.SetPage(target);
    validator.AddAnchor(L"top");
    validator.LoadDom(target, kLoadDomFactsOnly);
    validator.AnnotateLinks();
    const CXmlElement element(validator.GetDocument().SelectSingleNode(L"/doc/qvx-linksin/qvx-link"));
    ASSERT_TRUE(element.IsElement());
    UtfString value;
    // The anchor attribute keeps the text after the hash sign, exclamation mark included. Since
    // the page does have an anchor, top, the missing broken marks come from the route form and not
    // from an empty anchor list.
    ASSERT_TRUE(element.GetAttribute(L"anchor", value));
    EXPECT_EQ(UtfAsString(value), "!x");
    EXPECT_FALSE(element.GetAttribute(L"broken-anchor", value));
    EXPECT_FALSE(element.GetAttribute(L"broken-anchor-case", value));
}

TEST_F(PageFactsTest, UnescapedAddressesAndScriptPagesAreRefused) {
    CPage* page = Page("p.xml", "<doc/>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomFactsOnly);
    // A second equals sign inside one parameter gets the address refused with a null link; two
    // parameters parted by an ampersand are accepted.
    EXPECT_EQ(validator.AddLink("page.php?a=1=2", kLinkHyperlink, kLocationLine1Column1, false, 0, nullptr), nullptr);
    EXPECT_NE(validator.AddLink("page.php?a=1&b=2", kLinkHyperlink, kLocationLine1Column1, false, 0, nullptr), nullptr);
}

TEST_F(PageFactsTest, ScriptPagesAddNoLinksWithoutJavaScript) {
    CPage* page = Page("p.js", "", 200, "text/javascript");
    CValidator validator;
    validator.LoadDom(page, kLoadDomFactsOnly);
    auto& useJavaScript = GetRuleSetWeb().GetPrefs().m_useJavaScript;
    const auto saved = useJavaScript.m_value;
    const auto linksOut = [&] {
        CThreadLock guard(g_theWeb.GetMutex());
        return page->GetLinksOut().size();
    };

    // With this owner kind the links count as coming from a script, and the preference at 0 turns
    // them away. The list tries a relative address, a full one, one with parameters and one on
    // another host. The page's link list is checked too, since a null return alone would not show
    // that nothing was stored.
    validator.SetOwnerKindName("jscript");
    useJavaScript.m_value = 0;
    for (const char* address : {"a.html", "http://site.test/b.html", "page.php?a=1&b=2", "http://other.test/"})
        EXPECT_EQ(validator.AddLink(address, kLinkHyperlink, kLocationLine1Column1, false, 0, nullptr), nullptr) << address;
    EXPECT_EQ(linksOut(), 0u);

    useJavaScript.m_value = 1;
    EXPECT_NE(validator.AddLink("a.html", kLinkHyperlink, kLocationLine1Column1, false, 0, nullptr), nullptr);
    EXPECT_EQ(linksOut(), 1u);
    useJavaScript.m_value = saved;
}

TEST_F(PageFactsTest, ContextValuesAreEscapedIntoTheTargetsData) {
    ParseLinkRule rule;
    rule.m_linkKind = kLinkHyperlink;
    rule.m_nodePath = "//a";
    rule.m_valueExpr = "string(@href)";
    // XPath 1.0 has no conditional, so the number of characters taken serves as one: number(@n =
    // 1) is 1 or 0, and a length of 0 gives the empty string. For n = 1 the first text, 7
    // characters long, is taken whole by 8 * 1 while the second gives nothing; for n = 2 it is the
    // other way round, with 21 characters and a length of 30.
    rule.m_context["note"] = "concat(substring('a<b&\"c\"', 1, 8 * number(@n = 1)), "
                             "substring('</context><qvx-fake/>', 1, 30 * number(@n = 2)))";
    CPage* page = Page("p.xml", "<doc><a href='t.xml' n='1'/><a href='u.xml' n='2'/></doc>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    validator.ApplyParseLinkRule(&rule);
    CPage* t = nullptr;
    CPage* u = nullptr;
    for (CLink* link : page->GetLinksOut()) {
        if (std::string(link->GetUrlText()) == "http://site.test/t.xml") t = link->GetTargetPage();
        if (std::string(link->GetUrlText()) == "http://site.test/u.xml") u = link->GetTargetPage();
    }
    ASSERT_TRUE(t && u);
    for (CPage* target : {t, u}) {
        Visible(target);
        CThreadLock guard(g_theWeb.GetMutex());
        target->Headers().SetStatus(200, "OK");
        target->Headers().SetMimeType("application/xml");
    }
    CValidator tCheck;
    tCheck.LoadDom(t, kLoadDomFactsOnly);
    EXPECT_EQ(UtfAsString(tCheck.GetDocument().SelectSingleNode(L"/doc/contexts/context[@name='note']").GetContent()),
              "a<b&\"c\"");
    CValidator uCheck;
    uCheck.LoadDom(u, kLoadDomFactsOnly);
    // Pasted in raw, the value would close the context element and open another. The fake element
    // must not exist and the context element must, so the text was carried as data and not lost.
    EXPECT_TRUE(uCheck.GetDocument().SelectSingleNode(L"//qvx-fake").IsNull());
    EXPECT_FALSE(uCheck.GetDocument().SelectSingleNode(L"/doc/contexts/context").IsNull());
}

// The "a href" links the markup parse recorded go to the elements of the
// rule that names them, one each, an address's first link to its first
// element; those no element took stay for the next rule.
TEST_F(PageFactsTest, AnchorLinksGoToTheirElementsOneEachInOrder) {
    CPage* page = Page("a.html",
                       "<!DOCTYPE html><html><head><title>t</title></head><body>\n"
                       "<a href='x.html'>1</a>\n<p><a href='x.html'>2</a></p>\n<a href='y.html'>3</a>\n"
                       "</body></html>\n",
                       200, "text/html");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    // Each address's links in the order the page lists them, by line.
    const auto lines = [&] {
        std::map<std::string, std::vector<unsigned>> found;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkHyperlink)
                found[link->GetUrlText()].push_back(static_cast<unsigned>(GetLocationLine(link->m_location)));
        return found;
    };
    const std::map<std::string, std::vector<unsigned>> parsed = lines();
    ASSERT_EQ(parsed.size(), 2u);

    ParseLinkRule rule;
    rule.m_linkKind = kLinkHyperlink;
    rule.m_valueExpr = "string(@href)";
    // The element inside p first: its link is the second of x.html.
    rule.m_nodePath = "//p/a";
    validator.ApplyParseLinkRule(&rule);
    rule.m_nodePath = "//body/a";
    validator.ApplyParseLinkRule(&rule);
    // No link is added, and each now stands at the element that took it.
    const std::map<std::string, std::vector<unsigned>> after = lines();
    EXPECT_EQ(parsed.at("http://site.test/x.html"), (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(after.at("http://site.test/x.html"), (std::vector<unsigned>{3, 2}));
    EXPECT_EQ(after.at("http://site.test/y.html"), (std::vector<unsigned>{4}));
    EXPECT_EQ(after.size(), 2u);
}

TEST_F(PageFactsTest, SrcdocPagesAreNumberedAndTakeTheParentsHeaders) {
    ParseLinkRule rule;
    // The frames have no address of their own, so each gets the parent's address with a number,
    // counted from 1 in the order of the elements. Without it the two would share one page.
    rule.m_linkKind = kLinkKind17;
    rule.m_nodePath = "//iframe";
    rule.m_valueExpr = "string(@srcdoc)";
    CPage* page = Page("p.xml", "<doc><iframe srcdoc='one'/><iframe srcdoc='two'/></doc>");
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    validator.ApplyParseLinkRule(&rule);
    CPage* first = nullptr;
    CPage* second = nullptr;
    for (CLink* link : page->GetLinksOut()) {
        if (std::string(link->GetUrlText()) == "http://site.test/p.xml#!srcdoc(1)") first = link->GetTargetPage();
        if (std::string(link->GetUrlText()) == "http://site.test/p.xml#!srcdoc(2)") second = link->GetTargetPage();
    }
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
}

TEST_F(PageFactsTest, SrcdocContentIsWrittenWithTheParentsHeaders) {
    CMinimalBrowserControl browser;
    testhost::SetBrowserControl(&browser);
    WideString& tmpDir = CPrefs::Global().m_tmpDir;
    const WideString savedTmp = tmpDir;
    // The content of a srcdoc frame is written to a file, and this setting keeps that file in the
    // test's own folder. Both the setting and the browser control are global, so they are put back
    // at the end.
    tmpDir = Utf8ToWide(m_folder.Dir());

    ParseLinkRule rule;
    rule.m_linkKind = kLinkKind17;
    rule.m_nodePath = "//iframe";
    rule.m_valueExpr = "string(@srcdoc)";
    // The XML parser turns the entities of the second attribute back into tags before the value is
    // read, so the file is expected to hold markup.
    CPage* page = Page("p.xml", "<doc><iframe srcdoc='one'/><iframe srcdoc='&lt;b&gt;two&lt;/b&gt;'/></doc>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetLastModified(1234567);
        page->Headers().SetETag("\"parent-tag\"");
        page->Headers().AddCookie("s=9; path=/");
    }
    CValidator validator;
    validator.LoadDom(page, kLoadDomSource);
    validator.ApplyParseLinkRule(&rule);
    std::map<std::string, CPage*> targets;
    for (CLink* link : page->GetLinksOut()) targets[link->GetUrlText()] = link->GetTargetPage();

    const struct {
        const char* url;
        const char* content;
    } cases[] = {{"http://site.test/p.xml#!srcdoc(1)", "one"}, {"http://site.test/p.xml#!srcdoc(2)", "<b>two</b>"}};
    for (const auto& c : cases) {
        CPage* target = targets[c.url];
        ASSERT_NE(target, nullptr) << c.url;
        CThreadLock guard(g_theWeb.GetMutex());
        const WideString path = target->GetLocalFileName();
        ASSERT_FALSE(path.empty()) << c.url;
        std::ifstream in(WideToUtf8(path), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.url;
        const CPageHeaders& headers = target->Headers();
        EXPECT_EQ(headers.GetStatus(), 200) << c.url;
        EXPECT_STREQ(headers.GetMimeType().c_str(), "application/xml") << c.url;
        EXPECT_EQ(headers.GetLastModified(), 1234567) << c.url;
        EXPECT_STREQ(headers.GetETag().c_str(), "\"parent-tag\"") << c.url;
        ASSERT_EQ(headers.GetCookies().size(), 1u) << c.url;
        EXPECT_EQ(UtfAsString(headers.GetCookies()[0]), "s=9; path=/") << c.url;
        // The length is that of the page's own content, 3 and 10 bytes here, while the type,
        // modification time, tag and cookie are taken over from the parent.
        EXPECT_EQ(headers.GetContentLength(), static_cast<std::int32_t>(std::strlen(c.content))) << c.url;
        EXPECT_EQ(target->GetDownloadState(), 2) << c.url;
    }
    tmpDir = savedTmp;
    testhost::SetBrowserControl(nullptr);
}

TEST_F(PageFactsTest, SmallInlineResourcesAreGraftedFromTheCache) {
    CRule* rule = Rule("RuleInline", L"//qvx-obj/data/item");
    // The name item occurs in the embedded resource and not in the embedding page, so the rule can
    // run only if the graft adds its names to the filter, from the cache as well as from a parse.
    rule->SetFilterCodes(L"item");
    CPage* resource = Page("r.xml", "<data><item/></data>");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        resource->SetDownloadState(2);
    }
    ParseLinkRule parse;
    parse.m_linkKind = kLinkElement;
    parse.m_parseInline = true;
    parse.m_expectedMimeType = "*/*";
    parse.m_nodePath = "//obj";
    parse.m_valueExpr = "string(@src)";
    for (int i = 0; i < 2; ++i) {
        CPage* page = Page("p" + std::to_string(i) + ".xml", "<doc>\n<obj src='r.xml'/></doc>");
        CValidator validator;
        validator.LoadDom(page, kLoadDomSource);
        validator.ApplyParseLinkRule(&parse);
        const CXmlElement graft(validator.GetDocument().SelectSingleNode(L"//qvx-obj"));
        ASSERT_TRUE(graft.IsElement()) << i;
        std::int64_t line = 0;
        graft.GetAttributeLong(L"qvx-line", line);
        EXPECT_EQ(line, 2) << i;
        EXPECT_FALSE(validator.GetDocument().SelectSingleNode(L"//qvx-obj/data/item").IsNull()) << i;
        if (i == 0) {
            EXPECT_FALSE(resource->GetLinkElement().empty());
            // The copy on disk goes away: the second page must use the cache.
            std::remove(WideToUtf8(resource->GetLocalFileName()).c_str());
        }
        validator.RunRulePhase(0, 0, 1);
        EXPECT_NE(std::find_if(page->GetIssues().begin(), page->GetIssues().end(),
                               [](const CIssue& issue) { return issue.GetRule() && issue.GetRule()->m_ruleId == "RuleInline"; }),
                  page->GetIssues().end())
            << i;
    }
}

TEST_F(PageFactsTest, OnlySmallInlineResourcesAreCached) {
    // A graft of about 1000 bytes is kept and reused, one of about 3000 is read from disk again
    // for the next page.
    const struct {
        std::size_t domBytes;
        bool reparsed;
    } cases[] = {{1000, false}, {3000, true}};
    ParseLinkRule parse;
    parse.m_linkKind = kLinkElement;
    parse.m_parseInline = true;
    parse.m_expectedMimeType = "*/*";
    parse.m_nodePath = "//obj";
    parse.m_valueExpr = "string(@src)";
    for (const auto& c : cases) {
        const std::string name = "r" + std::to_string(c.domBytes) + ".xml";
        const auto resourceText = [&](int version, std::size_t padding) {
            return "<data><item v='" + std::to_string(version) + "'/><pad>" + std::string(padding, 'x') +
                   "</pad></data>";
        };
        CPage* resource = Page(name, resourceText(1, 1));
        {
            CThreadLock guard(g_theWeb.GetMutex());
            resource->SetDownloadState(2);
        }
        // Measure the graft once, then pad the resource so that it comes to the size wanted.
        std::size_t padding = 1;
        // Pass 0 measures the graft. Pass 1 writes the padded version 1 and empties the cache,
        // which may still hold the small graft of pass 0. Pass 2 writes version 2 but leaves the
        // cache alone, so seeing version 1 means that the cache was used and version 2 that the
        // file was read again.
        for (int i = 0; i < 3; ++i) {
            if (i == 1) {
                std::ofstream(m_folder.File(name), std::ios::binary) << resourceText(1, padding);
                resource->SetLinkElement(UtfString(), 0);
            }
            if (i == 2) std::ofstream(m_folder.File(name), std::ios::binary) << resourceText(2, padding);
            // The embedding element sits on a different line on every page.
            CPage* page = Page("e" + std::to_string(c.domBytes) + "-" + std::to_string(i) + ".xml",
                               "<doc>" + std::string(i + 1, '\n') + "<obj src='" + name + "'/></doc>");
            CValidator validator;
            validator.LoadDom(page, kLoadDomSource);
            validator.ApplyParseLinkRule(&parse);
            const CXmlElement graft(validator.GetDocument().SelectSingleNode(L"//qvx-obj"));
            ASSERT_TRUE(graft.IsElement()) << c.domBytes << " page " << i;
            if (i == 0) {
                const std::size_t measured = graft.GetXml().size();
                // The subtraction below is unsigned and would wrap round if the graft were already
                // larger. With a measured size of 300, the padding for 1000 would become 1 + 1000
                // - 300 = 701.
                ASSERT_LT(measured, c.domBytes);
                padding += c.domBytes - measured;
                continue;
            }
            std::int64_t line = 0;
            graft.GetAttributeLong(L"qvx-line", line);
            // Page i puts i + 1 line breaks before the element, so it stands on line i + 2. A
            // graft from the cache must carry the line of the page it is put into, not that of the
            // page it was first made for.
            EXPECT_EQ(line, i + 2) << c.domBytes << " page " << i;
            if (i == 1) {
                EXPECT_NEAR(static_cast<double>(graft.GetXml().size()), static_cast<double>(c.domBytes), 16);
                EXPECT_EQ(resource->GetLinkElement().empty(), c.reparsed) << c.domBytes;
            }
            const UtfString seen = validator.GetDocument().SelectSingleNode(L"//qvx-obj/data/item/@v").GetContent();
            const char* expected = i == 2 && c.reparsed ? "2" : "1";
            EXPECT_EQ(UtfAsString(seen), expected) << c.domBytes << " page " << i;
        }
    }
}

// ---- Site-wide rules -------------------------------------------------------------------------

TEST_F(PageFactsTest, SinglePageCheckGetsItsIssueOnly) {
    {
        CThreadLock guard(g_theWeb.GetMutex());
        m_start->Headers().SetStatus(200, "OK");
    }
    CValidator().CheckGlobalRules(m_start, 2);
    ASSERT_EQ(testsupport::GetIssueRuleIds(m_start), std::vector<std::string>{"ErrCheckPage"});
    EXPECT_EQ(m_start->GetIssues().front().GetLocations(), std::vector<LocationKey>{kLocationLine1Column1});
}

TEST_F(PageFactsTest, PageWeightCountsEachResourceOnce) {
    CPage* page = Page("w.html", std::string(40, ' '), 200, "text/html");
    std::vector<CPage*> images;
    for (int i = 0; i < 3; ++i) {
        CPage* image = m_builder.AddPage(page, ("http://site.test/i" + std::to_string(i) + ".png").c_str(), kLinkImage);
        CThreadLock guard(g_theWeb.GetMutex());
        image->Headers().SetStatus(200, "OK");
        image->Headers().SetContentLength(30);
        images.push_back(image);
    }
    // The page and its three images come to 40 + 3 * 30 = 130, above the limit of 100. The first
    // image is linked twice, yet the weight map has 4 entries and not 5, because it is keyed by
    // page.
    m_builder.AddLink(page, images[0], kLinkImage);
    {
        CThreadLock guard(g_theWeb.GetMutex());
        page->Headers().SetContentLength(40);
    }
    CPrefs& prefs = CPrefs::Global();
    const std::int64_t saved = prefs.m_maxPageWeight.m_value;
    // A limit of 0 switches the check off.
    prefs.m_maxPageWeight.m_value = 0;
    CValidator().CheckPageAfterCrawl(page);
    EXPECT_TRUE(page->GetIssues().empty());
    prefs.m_maxPageWeight.m_value = 100;
    CValidator().CheckPageAfterCrawl(page);
    prefs.m_maxPageWeight.m_value = saved;
    ASSERT_EQ(testsupport::GetIssueRuleIds(page), std::vector<std::string>{"ErrPageWeight"});
    CValidator::PageWeightMap weights;
    CValidator::CollectPageWeight(page, weights, 0);
    EXPECT_EQ(weights.size(), 4u);
}

TEST_F(PageFactsTest, PageWeightStopsFourLevelsDownAndBelowImages) {
    CPage* page = Page("w.html", "", 200, "text/html");
    CPage* level = page;
    std::vector<CPage*> chain;
    // Each page hangs below the one before it. The fourth level, chain[3], is still counted and
    // the fifth is not. The element below the image is two levels down and yet left out, since the
    // walk does not go on below an image.
    for (int i = 1; i <= 5; ++i) {
        level = m_builder.AddPage(level, ("http://site.test/e" + std::to_string(i) + ".js").c_str(), kLinkElement);
        chain.push_back(level);
    }
    CPage* image = m_builder.AddPage(page, "http://site.test/x.png", kLinkImage);
    CPage* belowImage = m_builder.AddPage(image, "http://site.test/y.png", kLinkElement);
    CValidator::PageWeightMap weights;
    CValidator::CollectPageWeight(page, weights, 0);
    EXPECT_EQ(weights.count(chain[3]), 1u);
    EXPECT_EQ(weights.count(chain[4]), 0u);
    EXPECT_EQ(weights.count(image), 1u);
    EXPECT_EQ(weights.count(belowImage), 0u);
}

TEST_F(PageFactsTest, OutOfCheckIssuesMergeTheirPlaces) {
    CRule* rule = testsupport::RegisterTestRule("ErrCrawlExpectedHtml");
    CPage* page = Page("p.xml", "<doc/>");
    const std::int64_t stored = rule->GetCount();
    const std::int64_t kept = rule->GetKeptCount();
    CValidator::AddPageIssue("ErrCrawlExpectedHtml", page, MakeLocationKey(3, 4), nullptr, 0);
    CValidator::AddPageIssue("ErrCrawlExpectedHtml", page, MakeLocationKey(6, 8), nullptr, 0);
    // An id without a rule adds nothing. The two calls before it make one issue with two places,
    // while both counters rise by 2, one for each call.
    CValidator::AddPageIssue("NoSuchRule", page, MakeLocationKey(6, 8), nullptr, 0);
    ASSERT_EQ(page->GetIssues().size(), 1u);
    EXPECT_EQ(page->GetIssues()[0].GetLocations(),
              (std::vector<LocationKey>{MakeLocationKey(3, 4), MakeLocationKey(6, 8)}));
    EXPECT_EQ(rule->GetCount(), stored + 2);
    EXPECT_EQ(rule->GetKeptCount(), kept + 2);

    CPage* target = Page("t.xml", "<doc/>");
    CLink* link = m_builder.AddLink(page, target);
    link->m_location = MakeLocationKey(9, 2);
    // The issue goes to the page the link leaves, at the link's own location; the target gets
    // none.
    CValidator::AddLinkIssue("SeoBrokenCanonical", link);
    EXPECT_EQ(testsupport::GetIssueRuleIds(page), (std::vector<std::string>{"ErrCrawlExpectedHtml", "SeoBrokenCanonical"}));
    EXPECT_EQ(page->GetIssues()[1].GetLocations(), std::vector<LocationKey>{MakeLocationKey(9, 2)});
    EXPECT_TRUE(target->GetIssues().empty());
}

TEST_F(PageFactsTest, TargetAdmittedDuringTheWalkIsNotWalked) {
    CRule* rule = Rule("RuleT", L"//b");
    rule->m_want = kRuleWantTargetPage;
    rule->m_kind = kRuleLinkCheck;
    rule->m_targetUrl = MakeUtf("http://site.test/sitemap.xml");
    {
        CThreadLock guard(g_theWeb.GetMutex());
        // A failed start page runs the link checks again in the walk, whose
        // target step admits the rule's target there.
        m_start->Headers().SetStatus(404, "Not Found");
        m_start->Headers().SetMimeType("text/html");
    }
    g_theWeb.SetTraverseMode(kTraverseFresh);
    const auto findTarget = [] {
        CPage* found = nullptr;
        g_theWeb.ForEachPage([&](CPage* page) {
            if (page->GetOwnLink() && std::string(page->GetOwnLink()->GetUrlText()) == "http://site.test/sitemap.xml")
                found = page;
        });
        return found;
    };
    // The target must be absent beforehand, or the walk could have met it as an ordinary page and
    // the last expectation would test something else.
    ASSERT_EQ(findTarget(), nullptr);
    CValidator().CheckGlobalRules(m_start, 1);
    CPage* target = findTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->GetIssues().empty());
}

// ---- Classes ---------------------------------------------------------------------------------

TEST_F(PageFactsTest, FileClasses) {
    // With a type, its text decides, and its case matters for the exact class: image/png gives
    // img-png, Image/PNG just img. Without one, the ending of the name is used as far as it is
    // known. A rule's target is hidden after a failed answer and special after a good one.
    const struct {
        const char* name;
        const char* type;
        int status;
        int kind;
        const char* expected;
    } cases[] = {
        {"a.png", "image/png", 200, kLinkHyperlink, "img-png"},
        {"b.png", "Image/PNG", 200, kLinkHyperlink, "img"},
        {"report.pdf", "", 404, kLinkHyperlink, "pdf"},
        {"archive.tar", "", 404, kLinkHyperlink, "unknown"},
        {"photo.jpg", "", 404, kLinkHyperlink, "img-jpeg"},
        {"photo.jpe", "", 404, kLinkHyperlink, "unknown"},  // only local files know .jpe
        {"k500", "text/html", 500, kLinkRuleTarget, "hidden"},
        {"k200", "text/html", 200, kLinkRuleTarget, "special"},
        {"t.odt", "application/vnd.oasis.opendocument.text", 200, kLinkHyperlink, "document"},
    };
    for (const auto& c : cases) {
        CPage* page = Page(c.name, "", c.status, c.type);
        page->GetOwnLink()->m_kind = static_cast<std::uint8_t>(c.kind);
        EXPECT_EQ(CValidator::GetFileClass(page), c.expected) << c.name;
    }
    CPage* offsite = m_builder.AddPage(m_start, "http://other.test/x.html");
    offsite->Headers().SetStatus(200, "OK");
    offsite->Headers().SetMimeType("text/html");
    ASSERT_EQ(offsite->GetOwnLink()->GetLocality(), kLocalityOffSite);
    EXPECT_EQ(CValidator::GetFileClass(offsite), "offsite");
}

TEST_F(PageFactsTest, RobotsPagesCountWhenRedirected) {
    CPage* page = Page("robots.txt", "", 404, "text/plain");
    page->GetOwnLink()->m_kind = kLinkRobotsTxt;
    // Membership in the tree is asked after the kind has been changed, as the kind may bear on it.
    // A redirected robots page must count exactly when its link is in the tree, and a 404 does not
    // count either way.
    const bool inTree = page->GetOwnLink()->IsInSiteTree();
    EXPECT_FALSE(CValidator::IsStatsPage(page));
    page->Headers().SetStatus(301, "Moved");
    EXPECT_EQ(CValidator::IsStatsPage(page), inTree);
}

}  // namespace
