// The link extractor over a page's local copy: what one parse leaves on the
// page (title, base, canonical, refresh and parameter links, redirect,
// robots meta, charset, the expected-markup issue) and in the check's anchor
// table; and that anchors, images, frames and areas make no links here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/HtmlCompiler.h"
#include "Crawl/Link.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/PageHeaders.h"
#include "Crawl/PageLinkSeams.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "TestFolders.h"
#include "IssueTestSupport.h"
#include "TestHost.h"

namespace {

// The path comes back by reference from the test-support library, and the constant below calls
// this function during static initialisation. The private environment is therefore in place before
// a fixture or test body touches preferences, logs or resources.
const std::filesystem::path& PrivateEnvironment() {
    return testsupport::UsePrivateEnvironment("parse-file", {}, testsupport::Resources::Shipped);
}
// This constant exists for the side effect of its initialiser. It turns a setup call into
// something that runs at load time, without a custom main.
const bool g_environment = !PrivateEnvironment().empty();

std::string Text(const CPooledString& text) { return text.c_str(); }

// A comparable copy of the parts of a CLink that the tests check. The expected lists fill it by
// position, so the order kind, address, line, column must not change.
struct SLinkSeen {
    int kind;
    std::string url;
    std::uint32_t line;
    std::uint32_t column;
    // Comparing whole vectors relies on this. All four members count, so a link with the right
    // address but the wrong column still fails its case.
    bool operator==(const SLinkSeen&) const = default;
};

void PrintTo(const SLinkSeen& link, std::ostream* out) {
    *out << "{" << link.kind << ", " << link.url << ", " << link.line << ":" << link.column << "}";
}

class ParseFileTest : public ::testing::Test {
protected:
    // Runs before each test. The crawl settings and preferences are global objects that outlive a
    // test, so everything the tests depend on is set here again.
    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        m_env.Start(nullptr, m_folder.Path() / "run.log", 0xFF, crawltest::PrefValues::Keep);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseMode(kTraverseNone);
        // Issues are kept only within the crawl depth.
        g_theWeb.SetDepthLimit(100);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
        m_page = m_builder.AddPage(m_start, "http://site.test/dir/page.html");
        m_known = m_builder.AddPage(m_start, "http://site.test/dir/known.html");
        // Some tests switch these two off and don't restore them. Setting both to 1 here keeps
        // such a change from leaking into the next test.
        CPrefs::Global().m_useREP.m_value = 1;
        CPrefs::Global().m_useParamTags.m_value = 1;
    }
    // Logging stops first, then the built pages go while the environment is still running, and the
    // environment stops last.
    void TearDown() override {
        g_theLog.StopLogging();
        m_builder.Clear();
        m_env.Stop();
    }

    // Writes the bytes as a local copy and parses it for the page.
    void Parse(CPage* page, const std::string& bytes, std::int32_t fixedLine = 0, std::int32_t fixedColumn = 0) {
        // The counter gives each parse its own file, copy1.html, copy2.html and so on, so a test
        // can parse several times without overwriting an earlier copy.
        const std::string name = "copy" + std::to_string(++m_files) + ".html";
        {
            // Binary mode keeps each "\n" a single byte and leaves byte-order marks and Latin-1
            // bytes untouched. The inner scope closes the stream, which flushes the bytes to disk
            // before ParseFile opens the file.
            std::ofstream out(m_folder.File(name), std::ios::binary);
            out << bytes;
        }
        // With both fixed values left at 0, links carry the position of their tag. Other values
        // replace that position, as with 7 and 9 in the fixed-location test.
        page->ParseFile(m_folder.WideFile(name).c_str(), &m_check, fixedLine, fixedColumn);
    }
    // Logging must stop before the read so that the file is complete. It resumes in run2.log, so
    // messages written after the first call don't appear in the text of a later one.
    std::string LogText() {
        g_theLog.StopLogging();
        std::ifstream in(m_folder.File("run.log"));
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        g_theLog.StartLogging(0xFF, m_folder.WideFile("run2.log").c_str());
        return text;
    }
    // Keeps the order of the page's own list, so expected lists must name links in that order.
    // Each packed location key is split into its line and column.
    static std::vector<SLinkSeen> LinksOut(const CPage* page) {
        std::vector<SLinkSeen> seen;
        for (const CLink* link : page->GetLinksOut())
            if (link)
                seen.push_back({link->GetKind(), link->GetUrlText(), GetLocationLine(link->m_location),
                                GetLocationColumn(link->m_location)});
        return seen;
    }
    static std::string Meta(const CPage* page, const char* name) {
        const auto found = page->GetMeta().Find(MakeUtf(name));
        return found == page->GetMeta().end() ? std::string("<none>") : std::string(found->second.c_str());
    }
    // A fresh page at dir/<name> linked from the start page.
    CPage* NewPage(const std::string& name) {
        return m_builder.AddPage(m_start, ("http://site.test/dir/" + name).c_str());
    }
    // The comparison is between std::string and const char*, so it matches the text of the rule id
    // and not the pointer.
    static bool HasIssue(const CPage* page, const char* rule) {
        const std::vector<std::string> rules = testsupport::GetIssueRuleIds(page);
        return std::find(rules.begin(), rules.end(), rule) != rules.end();
    }

    // Members are destroyed in reverse order of declaration. The folder comes first so that it
    // outlives the environment, whose log file lies inside it.
    testsupport::CTempFolder m_folder{"zen-parse-file"};
    CCrawlBuilder m_builder{g_theWeb};
    CValidator m_check;
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    CPage* m_page = nullptr;
    CPage* m_known = nullptr;
    int m_files = 0;
    crawltest::CCrawlTestEnv m_env;
};

// ---- Links: base, canonical, refresh, parameters, and none for a/img ---------

struct SLinkCase {
    const char* name;
    // May contain the placeholder SELF, which the test replaces with the file name of the page
    // being parsed.
    std::string markup;
    std::vector<SLinkSeen> linksOut;
};

TEST_F(ParseFileTest, LinksMadeByOnePass) {
    // Positions count from 1 and point at the opening bracket of the tag. In the first canonical
    // case the tag follows a newline and two spaces, giving 2:3; straight after "<html>", which is
    // six characters long, it is 1:7. For a movie parameter the cut is at the last bar, so
    // "clip.swf|title|x" becomes "clip.swf|title".
    const SLinkCase cases[] = {
        {"anchors, images, frames and areas make no link",
         "<html><a href=\"a.html\">x</a><img src=\"i.png\"><frame src=f.html><map><area href=m.html></map>",
         {}},
        {"canonical to another address", "<html><head>\n  <link rel=\"canonical\" href=\"other.html\">",
         {{kLinkCanonical, "http://site.test/dir/other.html", 2, 3}}},
        {"canonical in any case of rel", "<html><link rel=\"Start CANONICAL\" href=\"known.html\">",
         {{kLinkCanonical, "http://site.test/dir/known.html", 1, 7}}},
        {"canonical to the page itself", "<html><link rel=canonical href=SELF>", {}},
        {"stylesheet link", "<html><link rel=\"stylesheet\" href=\"s.css\">", {}},
        {"icon link", "<html><link rel=\"icon\" href=\"i.png\">", {}},
        {"canonical that is also a stylesheet", "<html><link rel=\"canonical stylesheet\" href=\"o.html\">", {}},
        {"refresh with a delay", "<html>\n<meta http-equiv=\"refresh\" content=\"5;url=b.html\">",
         {{kLinkHyperlink, "http://site.test/dir/b.html", 2, 1}}},
        {"refresh without a URL", "<html><meta http-equiv=\"refresh\" content=\"5\">", {}},
        {"refresh that does not parse", "<html><meta http-equiv=\"refresh\" content=\"x\">", {}},
        {"refresh to the page itself", "<html><meta http-equiv=Refresh content=\"3; url=SELF\">", {}},
        {"movie parameter up to its last bar",
         "<html><object>\n<param name=\"movieURL\" value=\"clip.swf|title|x\"></object>",
         {{kLinkHyperlink, "http://site.test/dir/clip.swf|title", 2, 1}}},
        {"parameter without a bar", "<html><param name=\"HREF\" value=\"clip.swf\">",
         {{kLinkHyperlink, "http://site.test/dir/clip.swf", 1, 7}}},
        {"parameter whose name names no address", "<html><param name=\"movie\" value=\"clip.swf\">", {}},
    };
    int index = 0;
    for (const SLinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own page, case1.html onwards, because links from an earlier case
        // would otherwise remain in the list being compared.
        const std::string self = "case" + std::to_string(++index) + ".html";
        CPage* page = NewPage(self);
        std::string markup = c.markup;
        // Only the first SELF is replaced, and 4 is its length. In the second refresh-to-itself
        // form, "url=SELF" becomes an address such as "url=case11.html", which resolves to the
        // page's own address and must make no link.
        if (const std::size_t at = markup.find("SELF"); at != std::string::npos) markup.replace(at, 4, self);
        Parse(page, markup);
        EXPECT_EQ(LinksOut(page), c.linksOut);
    }
}

// With a single bar the last bar is also the first, so only "clip.swf" is left. The second half
// repeats the same markup with the preference off.
TEST_F(ParseFileTest, MovieParameterWithBarKeepsThePartBeforeIt) {
    Parse(m_page, "<html><param name=\"movieURL\" value=\"clip.swf|title\">");
    // An assertion and not an expectation, since the lines below index element 0.
    ASSERT_EQ(LinksOut(m_page).size(), 1u);
    EXPECT_EQ(LinksOut(m_page)[0].url, "http://site.test/dir/clip.swf");
    EXPECT_EQ(LinksOut(m_page)[0].kind, kLinkHyperlink);

    CPrefs::Global().m_useParamTags.m_value = 0;
    // A new page is needed here because m_page already holds the link from the first parse.
    CPage* other = NewPage("p2.html");
    Parse(other, "<html><param name=\"movieURL\" value=\"clip.swf|title\">");
    EXPECT_TRUE(LinksOut(other).empty()) << "UseParamTags off";
}

TEST_F(ParseFileTest, CountsAnchorAndImageAddressesWithoutLinkingThem) {
    Parse(m_page, "<html><a href=\"a.html\">x</a><img src=\"i.png\">");
    EXPECT_TRUE(m_page->GetLinksOut().empty());
    const std::string log = LogText();
    // The count of 2 is one anchor plus one image. The space after the digit is part of the
    // search, so a count such as 20 would not match.
    EXPECT_NE(log.find("CHtmlCompiler::AddUnusedLink m_item 2 "), std::string::npos) << log;
    EXPECT_NE(log.find("AttrURL a.html\n"), std::string::npos);
    // Not classified: the address as written.
    EXPECT_NE(log.find("AddURL: adding link i.png\n"), std::string::npos);
}

TEST_F(ParseFileTest, BaseElementSetsTheBaseLinkAtItsTag) {
    Parse(m_page, "<html>\n <head><base href=\"/x/\"></head><body><param name=url value=r.html>");
    ASSERT_NE(m_page->GetBaseLink(), nullptr);
    EXPECT_EQ(m_page->GetBaseLink()->GetKind(), kLinkBase);
    EXPECT_EQ(Text(m_page->GetBaseLink()->GetUrl()), "http://site.test/x/");
    EXPECT_EQ(GetLocationLine(m_page->GetBaseLink()->m_location), 2u);
    EXPECT_EQ(GetLocationColumn(m_page->GetBaseLink()->m_location), 8u);
    // Later relative links resolve against the new base.
    ASSERT_EQ(LinksOut(m_page).size(), 1u);
    EXPECT_EQ(LinksOut(m_page)[0].url, "http://site.test/x/r.html");
}

TEST_F(ParseFileTest, FixedLocationGoesToEveryLinkMade) {
    // The refresh tag really stands at 2:1, so finding 7:9 on the link shows that the fixed
    // position took precedence.
    Parse(m_page, "<html>\n<meta http-equiv=refresh content=\"9;url=r.html\">", 7, 9);
    const std::vector<SLinkSeen> expected = {{kLinkHyperlink, "http://site.test/dir/r.html", 7, 9}};
    EXPECT_EQ(LinksOut(m_page), expected);
}

// ---- Refresh with no delay: the client-side redirect -------------------------

TEST_F(ParseFileTest, ImmediateRefreshRedirectsThePage) {
    // A delay of 0 changes the page's own link instead of adding an outgoing one. The single
    // quotes around the target are not part of the address.
    Parse(m_page, "<html><meta http-equiv=\"refresh\" content=\"0; URL='b.html'\">");
    EXPECT_EQ(Text(m_page->GetOwnLink()->GetUrl()), "http://site.test/dir/b.html");
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagRecollect)) << "no page was known for the target";
    EXPECT_TRUE(LinksOut(m_page).empty());
}

TEST_F(ParseFileTest, ImmediateRefreshToAKnownPageMakesAnAlias) {
    // The same redirect as in the test before, except that known.html was added in SetUp. The page
    // becomes an alias of it and needs no recollecting.
    Parse(m_page, "<html><meta http-equiv=\"refresh\" content=\"0;url=known.html\">");
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagRedirectAlias));
    EXPECT_FALSE(m_page->TestFlags(CPage::kFlagRecollect));
}

// ---- Robots meta --------------------------------------------------------------

TEST_F(ParseFileTest, RobotsNofollowOnTheStartPageBlocksTheSite) {
    Parse(m_start,
          "<html>\n  <meta name=\"robots\" content=\"noindex,nofollow\">\n"
          "<meta http-equiv=refresh content=\"5;url=later.html\">");
    EXPECT_FALSE(m_start->TestFlags(CPage::kFlagFollowLinks));
    EXPECT_TRUE(m_site->IsBlocked());
    // Looks for one address instead of expecting an empty list, because the fixture's pages are
    // linked from the start page.
    for (const SLinkSeen& link : LinksOut(m_start))
        EXPECT_NE(link.url, "http://site.test/later.html") << "links after the directive are not followed";
    ASSERT_TRUE(HasIssue(m_start, "ErrCrawlBlockedByRobotsMeta"));
    bool located = false;
    for (const CIssue& issue : m_start->GetIssues())
        for (LocationKey key : issue.GetLocations())
            located = located || (GetLocationLine(key) == 2 && GetLocationColumn(key) == 3);
    EXPECT_TRUE(located) << "issue at the meta tag, 2:3";
    EXPECT_EQ(Meta(m_start, "robots"), "noindex,nofollow");
}

TEST_F(ParseFileTest, RobotsMetaVerdicts) {
    struct SCase {
        const char* name;
        const char* content;
        bool useRep;
        bool followed;
    };
    // Matching ignores case, and "none" has the effect of nofollow. A lone noindex leaves link
    // following on. With the preference off, even "noindex,nofollow" has no effect on following.
    const SCase cases[] = {
        {"none", "NONE", true, false},
        {"nofollow alone", "NoFollow", true, false},
        {"noindex only", "noindex", true, true},
        {"preference off", "noindex,nofollow", false, true},
    };
    int index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the parse, and in each round, because the last case turns it off.
        CPrefs::Global().m_useREP.m_value = c.useRep ? 1 : 0;
        CPage* page = NewPage("robots" + std::to_string(++index) + ".html");
        Parse(page, std::string("<html><meta name=robots content=\"") + c.content +
                        "\"><meta http-equiv=refresh content=\"5;url=later.html\">");
        EXPECT_EQ(page->TestFlags(CPage::kFlagFollowLinks), c.followed);
        // The refresh after the robots tag acts as a probe: it yields one link when the page is
        // followed and none otherwise.
        EXPECT_EQ(LinksOut(page).size(), c.followed ? 1u : 0u);
        EXPECT_FALSE(HasIssue(page, "ErrCrawlBlockedByRobotsMeta")) << "not the start page";
        // The value is recorded as written, "NONE" included, whether or not the directive was
        // obeyed.
        EXPECT_EQ(Meta(page, "robots"), c.content);
    }
    // Checked after all the cases: nofollow on pages other than the start page must not block the
    // site.
    EXPECT_FALSE(m_site->IsBlocked());
}

// ---- Charset --------------------------------------------------------------------

TEST_F(ParseFileTest, CharsetPriorities) {
    struct SCase {
        const char* name;
        const char* httpCharset;  // offered with priority 4 before the parse, or null
        std::string bytes;
        const char* label;        // the label the page ends with, "" for none
        int priority;
    };
    // The higher priority wins: 3 for a charset from the markup, 4 for one from HTTP, 5 for a
    // byte-order mark. In the third case the mark replaces iso-8859-2, offered at 4, and the meta
    // charset at 3 can't displace it. A page without an accepted charset stays at 0.
    const SCase cases[] = {
        {"meta charset alone", nullptr, "<html><meta charset=\"iso-8859-1\">", "iso-8859-1", 3},
        {"HTTP charset stays", "utf-8", "<html><meta charset=\"iso-8859-1\">", "utf-8", 4},
        {"byte-order mark wins", "iso-8859-2", "\xEF\xBB\xBF<html><meta charset=\"iso-8859-1\">", "utf-8", 5},
        {"http-equiv Content-Type", nullptr,
         "<html><meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">", "iso-8859-1", 3},
        {"http-equiv naming utf-16 is ignored", nullptr,
         "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">", "", 0},
    };
    int index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage* page = NewPage("charset" + std::to_string(++index) + ".html");
        // Offered before the parse, in the order a fetch would supply it, so the parse has to
        // weigh its own findings against it.
        if (c.httpCharset) page->Headers().SetCharset(MakeUtf(c.httpCharset), kCharsetPriorityHttp);
        CPageHeaders expected;
        // The expected label goes through SetCharset as well, so both sides are compared in the
        // form that method stores. An empty label leaves the headers at their default.
        if (*c.label) expected.SetCharset(MakeUtf(c.label), kCharsetPriorityBom);
        Parse(page, c.bytes);
        EXPECT_EQ(Text(page->Headers().GetCharset()), Text(expected.GetCharset()));
        EXPECT_EQ(page->Headers().GetCharsetPriority(), c.priority);
    }
}

TEST_F(ParseFileTest, Utf16ContentTypeIsOnlyAMetaValue) {
    // The utf-16 charset makes the parser pass over the whole directive: the MIME type stays empty
    // too, and the text survives only in the meta table.
    Parse(m_page, "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">");
    EXPECT_TRUE(m_page->Headers().GetMimeType().IsEmpty());
    EXPECT_EQ(Meta(m_page, "Content-Type"), "text/html; charset=utf-16");
}

TEST_F(ParseFileTest, HttpEquivContentTypeFillsAMissingMimeType) {
    // Only the part before the semicolon becomes the MIME type.
    Parse(m_page, "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">");
    EXPECT_EQ(Text(m_page->Headers().GetMimeType()), "text/html");

    CPage* served = NewPage("served.html");
    // A type from the response must be in place before the parse; the markup then fills a gap but
    // doesn't replace it.
    served->Headers().SetContentType(MakeUtf("application/xhtml+xml"), kContentTypeFromResponse);
    Parse(served, "<html><meta http-equiv=\"Content-Type\" content=\"text/html\">");
    EXPECT_EQ(Text(served->Headers().GetMimeType()), "application/xhtml+xml") << "the response's type stays";
}

TEST_F(ParseFileTest, XmlMarkupSetsThePageFlag) {
    // Cleared first so that a set flag can only come from the parse. The plain page gets the same
    // treatment, so its result doesn't depend on the flag's initial value.
    m_page->SetFlags(CPage::kFlagXml, false);
    Parse(m_page, "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">");
    EXPECT_TRUE(m_page->TestFlags(CPage::kFlagXml));
    CPage* plain = NewPage("plain.html");
    plain->SetFlags(CPage::kFlagXml, false);
    Parse(plain, "<html><p>");
    EXPECT_FALSE(plain->TestFlags(CPage::kFlagXml));
}

TEST_F(ParseFileTest, ContentLanguageGoesToTheHeaders) {
    Parse(m_page, "<html><meta http-equiv=\"Content-Language\" content=\"de-CH\">");
    // The name is looked up in lower case although the markup writes it with capitals.
    EXPECT_EQ(Text(m_page->Headers().GetHeader(MakeUtf("content-language"))), "de-CH");
}

TEST_F(ParseFileTest, DocumentTypeGoesToThePage) {
    Parse(m_page, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">\n<html><p>");
    EXPECT_NE(Text(m_page->GetDoctype()).find("XHTML 1.0 Strict"), std::string::npos) << Text(m_page->GetDoctype());
    CPage* plain = NewPage("nodoctype.html");
    Parse(plain, "<html><p>");
    EXPECT_TRUE(plain->GetDoctype().IsEmpty());
}

// ---- Title ---------------------------------------------------------------------

TEST_F(ParseFileTest, Titles) {
    struct SCase {
        const char* name;
        std::string markup;
        std::string title;
    };
    // "URL" stands for the page's full address, which becomes the title when the markup offers
    // none. A title of only white space counts as empty, so the search moves on to the next title
    // element.
    const SCase cases[] = {
        {"no title element", "<html><body>x", "URL"},
        {"two titles", "<html><title>First</title><title>Second</title>", "First"},
        {"first non-empty", "<html><title> </title><title>Second</title>", "Second"},
        {"not markup at all", "Just some text", "URL"},
        {"entities decoded", "<html><title>A&amp;B</title>", "A&B"},
    };
    int index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "title" + std::to_string(++index) + ".html";
        CPage* page = NewPage(name);
        Parse(page, c.markup);
        // The fall-back address differs per case, title1.html, title2.html and so on, so it is put
        // together here and not in the table.
        EXPECT_EQ(Text(page->GetTitle()), c.title == "URL" ? "http://site.test/dir/" + name : c.title);
    }
}

TEST_F(ParseFileTest, TitleInThePageCharset) {
    // The charset has to be known before the parse, because it decides how the title's bytes are
    // read. Byte E9 is é in iso-8859-1 and becomes C3 A9 in UTF-8.
    m_page->Headers().SetCharset(MakeUtf("iso-8859-1"), kCharsetPriorityHttp);
    Parse(m_page, "<html><title>Caf\xE9</title>");
    EXPECT_EQ(Text(m_page->GetTitle()), "Caf\xC3\xA9");
}

// ---- Expected markup --------------------------------------------------------------

TEST_F(ParseFileTest, NonMarkupServedAsHtmlGetsAnIssue) {
    struct SCase {
        const char* mimeType;
        const char* bytes;
        bool issue;
    };
    // The issue needs both conditions: the page is served as text/html and its content holds no
    // markup. The other two rows each remove one of them.
    const SCase cases[] = {
        {"text/html", "Just some text, not markup", true},
        {"text/plain", "Just some text, not markup", false},
        {"text/html", "<html><p>markup", false},
    };
    int index = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.mimeType) + " " + c.bytes);
        CPage* page = NewPage("typed" + std::to_string(++index) + ".html");
        page->Headers().SetMimeType(c.mimeType);
        Parse(page, c.bytes);
        EXPECT_EQ(HasIssue(page, "ErrCrawlExpectedHtml"), c.issue);
        // Without an issue there is no location to check.
        if (!c.issue) continue;
        bool atStart = false;
        for (const CIssue& issue : page->GetIssues())
            for (LocationKey key : issue.GetLocations())
                atStart = atStart || key == kLocationLine1Column1;
        EXPECT_TRUE(atStart) << "at 1:1";
    }
}

// ---- Anchors -------------------------------------------------------------------------

TEST_F(ParseFileTest, AnchorNamesGoToTheCheck) {
    // The key is the name in lower case with its white space removed, so "Top  Section" is stored
    // under "topsection", while the value keeps the original spelling. An id and a label's "for"
    // add entries as well.
    Parse(m_page, "<html><a name=\"Top  Section\">x</a><div id=\"d1\"><label for=\"f\">");
    const std::map<WideString, WideString>& anchors = m_check.GetAnchors();
    ASSERT_EQ(anchors.count(L"topsection"), 1u);
    EXPECT_EQ(anchors.at(L"topsection"), L"Top  Section");
    EXPECT_EQ(anchors.count(L"d1"), 1u);
    EXPECT_EQ(anchors.count(L"f"), 1u);
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(ParseFileTest, MissingFileIsLoggedAndChangesNothing) {
    // A title is set beforehand so that the test can tell an untouched page from one that got the
    // address as its fall-back title.
    m_page->SetTitle("Kept");
    m_page->ParseFile(m_folder.WideFile("absent.html").c_str(), &m_check);
    EXPECT_EQ(Text(m_page->GetTitle()), "Kept");
    const std::string log = LogText();
    EXPECT_NE(log.find("caught error: couldn't open file"), std::string::npos) << log;
}

TEST_F(ParseFileTest, UnreadableInputIsCaughtAndLogged) {
    // A folder opens but cannot be read: the scanner's fatal error ends the parse.
    std::filesystem::create_directory(m_folder.Path() / "folder.html");
    m_page->ParseFile(m_folder.WideFile("folder.html").c_str(), &m_check);
    EXPECT_TRUE(m_page->GetTitle().IsEmpty()) << "no title fall-back after an error";
    const std::string log = LogText();
    EXPECT_NE(log.find("CPage:Parse "), std::string::npos) << log;
    EXPECT_NE(log.find("caught error: "), std::string::npos) << log;
}

// The counterpart with no title set: the fall-back to the address belongs to a completed parse, so
// a file that can't be opened leaves the title empty.
TEST_F(ParseFileTest, MissingFileLeavesAnUntitledPageUntitled) {
    m_page->ParseFile(m_folder.WideFile("absent.html").c_str(), &m_check);
    EXPECT_TRUE(m_page->GetTitle().IsEmpty());
}

// Writes its file by hand because Parse always passes m_check. The named anchor makes the parser
// meet a name it would otherwise record in the check, and the title after it shows that parsing
// went on.
TEST_F(ParseFileTest, ParsesWithoutACheck) {
    CPage* page = NewPage("nocheck.html");
    const std::string name = "nocheck.html";
    {
        std::ofstream out(m_folder.File(name), std::ios::binary);
        out << "<html><a name=x><title>T</title>";
    }
    page->ParseFile(m_folder.WideFile(name).c_str(), nullptr);
    EXPECT_EQ(Text(page->GetTitle()), "T");
}

}  // namespace
