// Linked and imported style sheets fetched from a site on 127.0.0.1 through
// the engine's own browser control: what reaches the server, which records
// the page's engine gets, what the cache keeps, and the bounds that stop
// loops, diamonds and huge files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Check/CssValidator.h"
#include "Check/Validator.h"
#include "CrawlBuilder.h"
#include "CrawlFixture.h"
#include "Crawl/Issue.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssParse/CssParserDriver.h"
#include "CssSelect/CssRule.h"
#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

using Sheet = CCssEngineTypes::CssStyleSheet;

// Each test gets its own server, site and start page. The style-sheet cache is shared by the whole
// process, so it is emptied on the way in and on the way out; otherwise the request and entry
// counts would depend on the tests that ran before.
class CssImportTest : public crawltest::CCrawlFixture<> {
protected:
    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        CCrawlFixture::SetUp();
        // A fatal failure inside the base set-up returns only from that function, so it has to be
        // checked here before the server and the crawl are used.
        if (HasFatalFailure()) return;
        CCssEngine::ClearStyleSheetCache();
        for (const char* name : {"a.css", "self.css", "loop-a.css", "loop-b.css"})
            m_server.ServeFixture(std::string("/") + name, std::string("css/import/") + name, "text/css");
        // This matters to the test that asks for private/x.css, which also switches the robots
        // rules on.
        m_server.Serve("/robots.txt", Reply::Text("text/plain", "User-agent: *\nDisallow: /private/\n"));
        m_builder = std::make_unique<CCrawlBuilder>(g_theWeb);
        m_site = m_builder->AddSite(m_server.HttpUrl("/").c_str());
        m_start = m_builder->AddStartPage(m_site);
    }
    void TearDown() override {
        CCssEngine::ClearStyleSheetCache();
        {
            // The builder is released under the web's mutex. The inner block ends the lock before
            // the base class tears the rest down.
            CThreadLock guard(g_theWeb.GetMutex());
            m_builder.reset();
        }
        CCrawlFixture::TearDown();
    }

    // An HTML page of the site, linked from the start page.
    CPage* Page(const std::string& path) { return m_builder->AddPage(m_start, m_server.HttpUrl(path).c_str()); }

    // A style-sheet page the crawl knows, linked from the page.
    void Known(CPage* from, const std::string& path) {
        // The link kind makes the target a style sheet. Tests with many levels call this up front,
        // so that an import finds a page the crawl has already accepted.
        m_builder->AddPage(from, m_server.HttpUrl(path).c_str(), kLinkStyleSheet);
    }

    // A new engine is disabled and would collect nothing, so each one is enabled before it is
    // handed out.
    std::unique_ptr<CCssEngine> Engine() {
        auto engine = std::make_unique<CCssEngine>();
        engine->SetEnabled(true);
        return engine;
    }

    static void Link(CCssEngine& engine, CPage* page, const std::string& href, const char* media = "",
                     std::int32_t charset = kCharsetUtf8) {
        // The last argument is the place of the link in its page. It ends up in m_location of the
        // recorded link, where the first test reads it back.
        CCssEngine::ImportStyleSheetForMedia(&engine, page, href.c_str(), media, charset, 0x0000000300000007ULL);
    }

    // The class names of the record's rules, in order.
    static std::vector<std::string> Classes(const Sheet& sheet) {
        // The names follow the order of the rules in the record, which lets tests see where
        // imported rules were placed. Element selectors such as "p" are listed too.
        std::vector<std::string> names;
        for (const auto& rule : sheet.Read().m_rules) {
            if (rule->m_type != 1) continue;
            const auto& style = static_cast<const CCssEngineTypes::CssStyleRule&>(*rule);
            for (const auto& selector : style.m_selectors) names.push_back(selector->ToText());
        }
        return names;
    }

    // The cache has its own lock, separate from the web's mutex, and the count is read while
    // holding it.
    static std::size_t CacheCount() {
        CThreadLock guard(g_cssStyleSheetCacheLock);
        return g_cssStyleSheetCache.GetCount();
    }

    std::size_t Requests(const std::string& path) const { return m_server.RequestsFor(path).size(); }

    // The link of that kind from the page to the URL, or null.
    static const CLink* LinkOut(const CPage* page, const std::string& url) {
        CThreadLock guard(g_theWeb.GetMutex());
        // Entries of the list can be null and are skipped. The kind is compared as well, so an
        // ordinary link to the same URL does not count.
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkStyleSheet && url == link->GetUrlText()) return link;
        return nullptr;
    }

    ::testing::AssertionResult Logged(const std::string& text) const {
        // On failure the whole log is printed, because the line that was really written is usually
        // what explains it.
        const std::string log = m_env.LogText();
        if (log.find(text) != std::string::npos) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not in the log:\n" << log;
    }

    CLoopbackServer m_server;
    std::unique_ptr<CCrawlBuilder> m_builder;
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
};

TEST_F(CssImportTest, ASheetLinkedFromTwoPagesIsFetchedAndParsedOnce) {
    auto first = Engine();
    auto second = Engine();
    Link(*first, Page("/one.html"), "a.css");
    // The href is written differently but resolves to the same URL, so the second page must find
    // the first page's entry.
    Link(*second, Page("/two.html"), "/a.css");
    EXPECT_EQ(Requests("/a.css"), 1u);
    ASSERT_EQ(first->GetStyleSheets().size(), 1u);
    ASSERT_EQ(second->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Classes(first->GetStyleSheets()[0]), (std::vector<std::string>{".a", "p"}));
    // The copy shares the first page's parse.
    EXPECT_EQ(second->GetStyleSheets()[0].m_contents.get(), first->GetStyleSheets()[0].m_contents.get());
    EXPECT_EQ(CacheCount(), 1u);
    CPage* sheet = crawltest::FindPage(m_server.HttpUrl("/a.css"));
    ASSERT_TRUE(sheet);
    // The record points at the sheet's own page, not at the HTML page that links to it.
    EXPECT_EQ(first->GetStyleSheets()[0].m_page, sheet);
    const CLink* link = LinkOut(crawltest::FindPage(m_server.HttpUrl("/one.html")), m_server.HttpUrl("/a.css"));
    ASSERT_TRUE(link);
    // This is the location the helper passes in, carried over unchanged.
    EXPECT_EQ(link->m_location, 0x0000000300000007LL);

    // Another fallback encoding is another entry and another parse.
    auto third = Engine();
    // The fallback encoding is part of the cache key, because the same bytes can decode to
    // different text. The third engine therefore cannot share the contents of the first.
    Link(*third, Page("/three.html"), "a.css", "", kCharsetWindows1252);
    EXPECT_EQ(CacheCount(), 2u);
    ASSERT_EQ(third->GetStyleSheets().size(), 1u);
    EXPECT_NE(third->GetStyleSheets()[0].m_contents.get(), first->GetStyleSheets()[0].m_contents.get());
}

TEST_F(CssImportTest, MediaDecideWhetherRulesArrive) {
    auto print = Engine();
    CPage* page = Page("/print.html");
    Link(*print, page, "a.css", "print");
    EXPECT_TRUE(print->GetStyleSheets().empty());
    // The medium is decided before any request. The link and the sheet's page are still recorded,
    // although nothing is fetched and no rules arrive.
    EXPECT_TRUE(LinkOut(page, m_server.HttpUrl("/a.css")));
    EXPECT_TRUE(crawltest::FindPage(m_server.HttpUrl("/a.css")));
    EXPECT_EQ(Requests("/a.css"), 0u);

    auto both = Engine();
    // One matching medium in the list is enough: screen lets the sheet in although print alone did
    // not.
    Link(*both, Page("/both.html"), "a.css", "screen, print");
    ASSERT_EQ(both->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Classes(both->GetStyleSheets()[0]).size(), 2u);
}

TEST_F(CssImportTest, AnswersThatAreNotStyleSheets) {
    m_server.Serve("/plain.css", Reply::Text("text/plain", ".p { color: red }"));
    m_server.Serve("/page.css", Reply::Text("text/html", "<html><link rel=stylesheet href=a.css></html>"));
    // With the robots rules on, the Disallow line for /private/ takes effect and the fourth
    // address must never be requested.
    CPrefs::Global().m_useREP.m_value = 1;
    auto engine = Engine();
    CPage* page = Page("/page.html");
    // The four cases are a missing file, a wrong MIME type, an HTML answer and a blocked path.
    // None of them may leave a record in the engine.
    for (const char* href : {"missing.css", "plain.css", "page.css", "private/x.css"}) Link(*engine, page, href);
    EXPECT_TRUE(engine->GetStyleSheets().empty());
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet " + m_server.HttpUrl("/missing.css") + " failed HTTP status=404"));
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet " + m_server.HttpUrl("/plain.css") +
                       " failed HTTP status=200 mime=text/plain"));
    EXPECT_EQ(Requests("/private/x.css"), 0u);
    // Refused answers are not cached either, so a later page cannot pick one up as a sheet.
    EXPECT_EQ(CacheCount(), 0u);

    // Only the sheet blocked by robots.txt carries the issue, at 1:1.
    const auto issues = [](const std::string& url) {
        // Returns the blocked-sheet issues of a page together with their locations. A URL without
        // a page gives an empty list.
        std::vector<std::pair<std::string, std::vector<LocationKey>>> found;
        CPage* sheet = crawltest::FindPage(url);
        if (!sheet) return found;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CIssue& issue : sheet->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == "AccCrawlCssBlocked")
                found.emplace_back(issue.GetRule()->m_ruleId, issue.GetLocations());
        return found;
    };
    EXPECT_TRUE(issues(m_server.HttpUrl("/missing.css")).empty());
    const auto blocked = issues(m_server.HttpUrl("/private/x.css"));
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].second, std::vector<LocationKey>{MakeLocationKey(1, 1)});

    // A "sheet" that answered with a page is an error page: it imports nothing.
    CPage* soft = crawltest::FindPage(m_server.HttpUrl("/page.css"));
    ASSERT_TRUE(soft);
    auto other = Engine();
    // The HTML answer from above now acts as the linking page. The log line shows that links may
    // be followed but the page counts as a soft 404, and that alone stops the import before a
    // request.
    Link(*other, soft, "a.css");
    EXPECT_TRUE(other->GetStyleSheets().empty());
    EXPECT_EQ(Requests("/a.css"), 0u);
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet ignored a.css ignored followLinks=1 soft404=1"));
}

TEST_F(CssImportTest, MixedContentAndLinksTheCrawlRefuses) {
    // An https page may not take its style from plain http on another host.
    auto secure = Engine();
    CPage* page = m_builder->AddPage(m_start, m_server.HttpsUrl("/s.html").c_str());
    const std::string insecure = "http://127.0.0.2:" + std::to_string(m_server.HttpPort()) + "/a.css";
    // The second address is accepted as an additional domain, so that the refusal comes from the
    // mixed content and not from the host lying outside the crawl.
    CPrefs::Global().m_additionalDomains.m_value = {MakeUtf("127.0.0.2")};
    Link(*secure, page, insecure);
    EXPECT_TRUE(secure->GetStyleSheets().empty());
    // A blocked sheet is only left out: the engine stays enabled, unlike in the refused case
    // below.
    EXPECT_TRUE(secure->IsEnabled());
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet blocked mixed content " + insecure));

    // A link the crawl will not take, to no page it knows, ends the collection.
    auto refused = Engine();
    Link(*refused, Page("/data.html"), "data:text/css,p{color:red}");
    // Once a link cannot be added the engine is disabled, so later sheets of the page are ignored
    // as well.
    EXPECT_FALSE(refused->IsEnabled());
    EXPECT_TRUE(Logged("couldn't add CSS link - disabling CSS data:text/css"));
}

TEST_F(CssImportTest, AChainStopsAtTwentyOpenImports) {
    // File n imports n + 1 and then adds the rule .cn. There are two files more than the limit, so
    // the chain ends at the limit and not for want of a file.
    for (int i = 1; i <= 22; ++i)
        m_server.Serve("/chain/" + std::to_string(i) + ".css",
                       Reply::Text("text/css", "@import '" + std::to_string(i + 1) + ".css';\n.c" +
                                                   std::to_string(i) + " { color: red }\n"));
    // Known to the crawl already, from a page near the start: the crawl's own
    // depth limits do not come into it.
    CPage* page = Page("/chain.html");
    for (int i = 1; i <= 22; ++i) Known(page, "/chain/" + std::to_string(i) + ".css");
    auto engine = Engine();
    Link(*engine, page, "chain/1.css");
    // Nested imports write into the record of the file that was linked, so twenty files still make
    // one sheet.
    ASSERT_EQ(engine->GetStyleSheets().size(), 1u);
    std::vector<std::string> expected;
    // Each import stands above its file's own rule, so the innermost rules arrive first: .c20 down
    // to .c1.
    for (int i = 20; i >= 1; --i) expected.push_back(".c" + std::to_string(i));
    EXPECT_EQ(Classes(engine->GetStyleSheets()[0]), expected);
    EXPECT_EQ(Requests("/chain/20.css"), 1u);
    // File 20 is parsed and its import is refused before a request. The message gives the href as
    // it was written, without the folder.
    EXPECT_EQ(Requests("/chain/21.css"), 0u);
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet @import nested too deep 21.css"));
    // Each level that was opened has been closed again, including the one whose own import was
    // refused.
    EXPECT_EQ(engine->GetDepth(), 0);
}

// The file's record is pushed while the element is parsed: the element's
// rules after the import join it, and the cached file stays the file alone.
TEST_F(CssImportTest, AStyleElementsRulesAfterAnImportJoinTheFilesRecord) {
    CPage* page = Page("/styled.html");
    CValidator owner;
    owner.SetPage(page);
    owner.GetDocument().Create();
    // The document node is made the current node so that the element created next becomes the
    // root.
    owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
    owner.NewElement(L"doc", 1, 1, 3585, 0);
    owner.GetCssEngine()->SetEnabled(true);
    CCssValidator css(&owner);
    const std::string block = "@import 'a.css';\n.after { color: red }\n";
    css.ParseMimeType(block.data(), block.size(), "text/css");
    const auto& sheets = owner.GetCssEngine()->GetStyleSheets();
    // The first record is the element's own and stays empty; the second was pushed by the import.
    // See RulesGoToTheLastRecordOnTheStack in CssEngineTest for the same thing without a server.
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_TRUE(Classes(sheets[0]).empty());
    EXPECT_EQ(Classes(sheets[1]), (std::vector<std::string>{".a", "p", ".after"}));

    auto other = Engine();
    Link(*other, Page("/plain.html"), "a.css", "", 0);
    ASSERT_EQ(other->GetStyleSheets().size(), 1u);
    // The missing .after shows that adding a rule to the first engine's record did not reach the
    // cached contents.
    EXPECT_EQ(Classes(other->GetStyleSheets()[0]), (std::vector<std::string>{".a", "p"}));
    EXPECT_EQ(Requests("/a.css"), 1u);
}

// A style attribute's text is parsed by an engine that refuses imports: an
// attribute that closes its rule and imports must not cost a request.
TEST_F(CssImportTest, AnEngineRefusingImportsNeitherFetchesNorLinks) {
    CPage* page = Page("/refusing.html");
    auto engine = Engine();
    engine->SetImportsRefused(true);
    // Together with the next two calls this tries each way into an import: a media text, a parsed
    // media list and a direct import. All must heed the flag.
    Link(*engine, page, "a.css");
    engine->ImportStyleSheetForMediaList(page, "a.css", nullptr, kCharsetUtf8, 0);
    engine->ImportStyleSheet(page, "a.css", true, kCharsetUtf8, 0);
    {
        const std::string text = "@import 'a.css';\n.after { color: red }\n";
        CCssScanner scanner(text, nullptr);
        CCssParserDriver driver(scanner, engine.get(), page);
        // The parser's own @import goes the same way. It is dropped, and the rule after it still
        // arrives.
        ParseCssStyleSheet(driver);
    }
    // The leading brace closes the rule that wraps the attribute text, which puts the @import at
    // the top level of the sheet. The call still succeeds; only the import is left out.
    for (const char* attribute : {"} @import 'a.css'; a {", "color: red} @import \"a.css\"; p {color: blue"})
        EXPECT_TRUE(engine->ParseStyleAttribute(attribute, page)) << attribute;
    EXPECT_EQ(Requests("/a.css"), 0u);
    EXPECT_FALSE(LinkOut(page, m_server.HttpUrl("/a.css")));
    // The one record comes from the driver's parse. The attribute texts leave none behind in the
    // engine.
    ASSERT_EQ(engine->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Classes(engine->GetStyleSheets()[0]), (std::vector<std::string>{".after"}));

    // The same engine accepting them again imports.
    engine->SetImportsRefused(false);
    // The call, the page and the engine are the same as before, so the flag is the only
    // difference.
    Link(*engine, page, "a.css");
    EXPECT_EQ(Requests("/a.css"), 1u);
    EXPECT_TRUE(LinkOut(page, m_server.HttpUrl("/a.css")));
}

// Loading a page's own sheets is rendering it, not following its links.
TEST_F(CssImportTest, ANofollowPageKeepsItsStyleSheets) {
    CPage* page = Page("/nofollow.html");
    {
        // The flag is changed under the web's mutex, and the block ends the lock before the import
        // starts its fetch.
        CThreadLock guard(g_theWeb.GetMutex());
        page->SetFlags(CPage::kFlagFollowLinks, false);
    }
    auto engine = Engine();
    Link(*engine, page, "a.css");
    ASSERT_EQ(engine->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Classes(engine->GetStyleSheets()[0]).size(), 2u);
}

TEST_F(CssImportTest, LoopsAreRefusedAndParsedOnce) {
    auto self = Engine();
    Link(*self, Page("/self.html"), "self.css");
    EXPECT_EQ(Requests("/self.css"), 1u);
    ASSERT_EQ(self->GetStyleSheets().size(), 1u);
    // The rule appears once: the inner import of the same file is refused while the outer one is
    // still open.
    EXPECT_EQ(Classes(self->GetStyleSheets()[0]), std::vector<std::string>{".self"});
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet @import loop self.css"));

    auto loop = Engine();
    Link(*loop, Page("/loop.html"), "loop-a.css");
    EXPECT_EQ(Requests("/loop-a.css"), 1u);
    EXPECT_EQ(Requests("/loop-b.css"), 1u);
    ASSERT_EQ(loop->GetStyleSheets().size(), 1u);
    // loop-a.css imports loop-b.css, whose import of loop-a.css is refused. The rules of b come
    // first because the import precedes a's own rule.
    EXPECT_EQ(Classes(loop->GetStyleSheets()[0]), (std::vector<std::string>{".lb", ".la"}));
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet @import loop loop-a.css"));

    // Each cached record is the whole file it names.
    auto again = Engine();
    Link(*again, Page("/again.html"), "self.css");
    ASSERT_EQ(again->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Classes(again->GetStyleSheets()[0]), std::vector<std::string>{".self"});
    // Still one request although another engine has linked the file again.
    EXPECT_EQ(Requests("/self.css"), 1u);
}

// Twenty levels of two sheets, each importing both of the next level: 40
// files, 2^20 paths, at most 64 parses.
TEST_F(CssImportTest, ADiamondStopsAtSixtyFourParses) {
    for (int level = 1; level <= 20; ++level)
        for (const char* side : {"a", "b"}) {
            std::string css;
            // The last level imports nothing, so no path is deeper than twenty files. That stays
            // within the limit on open imports, and only the limit on parses can end the test.
            if (level < 20)
                css = "@import 'd" + std::to_string(level + 1) + "a.css';\n@import 'd" + std::to_string(level + 1) +
                      "b.css';\n";
            // Each file adds exactly one rule, so the number of rules in the record equals the
            // number of parses.
            css += ".d" + std::to_string(level) + side + " { color: red }\n";
            m_server.Serve("/d" + std::to_string(level) + side + ".css", Reply::Text("text/css", css));
        }
    CPage* page = Page("/diamond.html");
    for (int level = 1; level <= 20; ++level)
        for (const char* side : {"a", "b"}) Known(page, "/d" + std::to_string(level) + side + ".css");
    auto engine = Engine();
    // Imports are followed depth first. The first 20 parses run from d1a down to d20a, d20b is the
    // 21st, and the walk back up the levels uses the rest.
    Link(*engine, page, "d1a.css");
    EXPECT_EQ(engine->GetImportParseCount(), 64);
    ASSERT_EQ(engine->GetStyleSheets().size(), 1u);
    // A file whose imports are refused still contributes its own rule, so 64 parses give 64 rules,
    // some of them repeated.
    EXPECT_EQ(Classes(engine->GetStyleSheets()[0]).size(), 64u);
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet too many imports "));
    EXPECT_EQ(Requests("/d2a.css"), 1u);
    // Further links of the page are recorded but not parsed.
    Link(*engine, Page("/diamond2.html"), "a.css");
    // The count belongs to the engine and is not reset by another link or another page, so a.css
    // is not even requested.
    EXPECT_EQ(engine->GetStyleSheets().size(), 1u);
    EXPECT_EQ(Requests("/a.css"), 0u);
}

TEST_F(CssImportTest, AHugeSheetIsNotParsed) {
    std::string huge(9 * 1024 * 1024, ' ');
    // The rule is exactly 17 characters long and replaces as many spaces, so the text stays at 9 *
    // 1024 * 1024 = 9437184 bytes. With a valid rule at the front, only the size can keep the
    // sheet out.
    huge.replace(0, 17, ".h { color: red }");
    m_server.Serve("/huge.css", Reply::Text("text/css", huge));
    auto engine = Engine();
    CPage* page = Page("/huge.html");
    Link(*engine, page, "huge.css");
    EXPECT_TRUE(engine->GetStyleSheets().empty());
    // The size is known only after the fetch, so the link is recorded. The sheet is neither parsed
    // nor cached.
    EXPECT_TRUE(LinkOut(page, m_server.HttpUrl("/huge.css")));
    // The expected text stops one digit short of 9437184, so the last digit is left open.
    EXPECT_TRUE(Logged("CCssEngine::ImportStyleSheet too large huge.css size=943718"));
    EXPECT_EQ(CacheCount(), 0u);
}

}  // namespace

namespace {

// The same through a whole crawl: every page checked imports its sheets.
class CssImportCrawlTest : public crawltest::CCrawlFixture<> {
protected:
    // The server belongs to the fixture and so keeps running for the whole crawl of a test.
    CLoopbackServer m_server;
};

TEST_F(CssImportCrawlTest, PagesOfACrawlShareOneFetchAndANofollowPageKeepsItsSheets) {
    const std::string head = "<link rel=stylesheet href=\"a.css\">";
    // The start page links to both other pages and names the sheet itself, so three pages ask for
    // the same file.
    m_server.Serve("/", Reply::Text("text/html; charset=utf-8",
                                    crawltest::Html("<a href=\"b.html\">b</a> <a href=\"c.html\">c</a>\n", head)));
    m_server.Serve("/b.html", Reply::Text("text/html; charset=utf-8", crawltest::Html("<p>b</p>\n", head)));
    m_server.Serve("/c.html",
                   Reply::Text("text/html; charset=utf-8",
                               crawltest::Html("<p>c</p>\n", "<meta name=\"robots\" content=\"nofollow\">" + head)));
    m_server.ServeFixture("/a.css", "css/import/a.css", "text/css");
    // The robots meta is read only while robots rules are honoured.
    CPrefs::Global().m_useREP.m_value = 1;
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/")));
    {
        CPage* nofollow = crawltest::FindPage(m_server.HttpUrl("/c.html"));
        ASSERT_TRUE(nofollow);
        CThreadLock guard(g_theWeb.GetMutex());
        // Confirms that the robots meta took effect. Without it the page would be an ordinary one
        // and the checks below would show nothing about nofollow.
        EXPECT_FALSE(nofollow->TestFlags(CPage::kFlagFollowLinks));
    }

    EXPECT_EQ(m_server.RequestsFor("/a.css").size(), 1u);
    const std::string sheet = m_server.HttpUrl("/a.css");
    for (const char* path : {"/", "/b.html", "/c.html"}) {
        CPage* page = crawltest::FindPage(m_server.HttpUrl(path));
        ASSERT_TRUE(page) << path;
        // The lock is taken afresh for each page and held while its links are walked.
        CThreadLock guard(g_theWeb.GetMutex());
        std::size_t links = 0;
        for (const CLink* link : page->GetLinksOut())
            if (link && link->GetKind() == kLinkStyleSheet && sheet == link->GetUrlText()) ++links;
        // Exactly one link is expected: none would mean the sheet was not recorded for the page,
        // and two that it was recorded again when its rules were taken over.
        EXPECT_EQ(links, 1u) << path;
    }
    // The nofollow page took its rules from the cache like the others.
    CThreadLock guard(g_cssStyleSheetCacheLock);
    // The entries are read under the cache's own lock, which stays held to the end of the test.
    const auto entries = g_cssStyleSheetCache.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // The key is the URL with the fallback encoding appended. One entry means that all three pages
    // used the same encoding.
    EXPECT_EQ(entries[0].first, sheet + "UTF-8");
    EXPECT_EQ(entries[0].second.Read().m_rules.size(), 2u);
}

}  // namespace
