// Classification of found addresses into links: cleaning, resolution, scheme,
// locality and flags, local files, and the small accessors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Prefs/Prefs.h"
#include "LinkTestSupport.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// The global preferences make folders under HOME and TMPDIR: keep them in a
// private folder that goes away with the process.
const fs::path& Env() {
    // Evaluated as the argument of the fixture's base constructor, so the folder is in place
    // before SetUp changes the global preferences.
    return testsupport::UsePrivateEnvironment("link-test", {}, testsupport::Resources::Shipped);
}

std::string Str(const CPooledString& text) {
    return std::string(text.View());
}
// The second overload lets the expectations treat parsed URL parts and pooled strings alike.
std::string Str(const UtfString& text) {
    return UtfAsString(text);
}

// A site started at http://h.test/ holding the page http://h.test/d/p.html,
// "sid" an ignored parameter, traverse mode 0.
class LinkTest : public testsupport::CLinkSiteTest {
protected:
    LinkTest() : CLinkSiteTest(Env()) {}

    // Preferences, web, traverse mode and crawl kind are global, so they are put into a known
    // state before the site is made. The ignored list is emptied first, which leaves "sid" as its
    // one entry.
    void SetUp() override {
        testhost::Reset();
        CPrefs::Global().m_ignoredParams.Clear();
        CPrefs::Global().m_ignoredParams.Add("sid");
        g_theWeb.Clear();
        g_theWeb.SetTraverseMode(kTraverseNone);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        MakeSite();
    }
    // The ignored parameter is removed again so that it doesn't alter the URLs of tests outside
    // this fixture.
    void TearDown() override {
        DropSite();
        CPrefs::Global().m_ignoredParams.Clear();
        StopLog();
    }
};

TEST_F(LinkTest, FoundAddressesAreCleanedAndResolvedAgainstThePage) {
    // Leading white space goes from both results, while a leading quote goes from the URL but
    // stays in the stored text. A query is rebuilt only if something must go, and rebuilding sorts
    // it: "z=1&sid=9&b=2" becomes "b=2&z=1", but "z=1&b=2" keeps its order. Of a repeated name the
    // first value stays. A "#!" with nothing after it is cut like any plain fragment, and "data:"
    // text keeps its spaces.
    struct Case {
        const char* text;
        const char* url;
        const char* storedText;
    } cases[] = {
        {"  \"./a b.html\"", "http://h.test/d/a%20b.html", "\"./a b.html\""},
        {"\t\r\n.\\x.html", "http://h.test/d/x.html", ".\\x.html"},
        {"q?z=1&sid=9&b=2", "http://h.test/d/q?b=2&z=1", "q?z=1&sid=9&b=2"},
        {"q?z=1&b=2", "http://h.test/d/q?z=1&b=2", "q?z=1&b=2"},
        {"q?x=1&x=2", "http://h.test/d/q?x=1", "q?x=1&x=2"},
        // A parameter without "=" goes only when the query is rebuilt.
        {"q?a&z=1", "http://h.test/d/q?a&z=1", "q?a&z=1"},
        {"q?a&z=1&sid=2", "http://h.test/d/q?z=1", "q?a&z=1&sid=2"},
        {"#top", "http://h.test/d/p.html", "#top"},
        {"#!", "http://h.test/d/p.html", "#!"},
        {"#!/r", "http://h.test/d/p.html#!/r", "#!/r"},
        {"r.html#a/b", "http://h.test/d/r.html#a/b", "r.html#a/b"},
        {"data:text/plain,x", "data:text/plain,x", "data:text/plain,x"},
        {"  data:a b", "data:a b", "data:a b"},
        {"mailto:a@h.test", "mailto:a@h.test", "mailto:a@h.test"},
    };
    for (const Case& c : cases) {
        CLink link(m_page.get(), c.text, kLinkHyperlink);
        EXPECT_EQ(Str(link.GetUrl()), c.url) << c.text;
        EXPECT_EQ(Str(link.GetText()), c.storedText) << c.text;
        EXPECT_EQ(link.GetDepth(), 1) << c.text;
        EXPECT_EQ(link.GetFromPage(), m_page.get());
        EXPECT_EQ(link.GetTargetPage(), nullptr);
    }
}

TEST_F(LinkTest, SchemeFlagsAndLocalityFollowTheTable) {
    struct Case {
        int kind;
        const char* text;
        bool fromPage;
        int scheme;
        int locality;
        int flags;
        bool followable;
    } cases[] = {
        {kLinkHyperlink, "#top", true, kSchemeHttp, kLocalitySamePage, 0x81, true},
        {kLinkHyperlink, "#!", true, kSchemeHttp, kLocalitySamePage, 0x81, true},
        {kLinkHyperlink, "p.html", true, kSchemeHttp, kLocalitySamePage, 0x81, true},
        {kLinkHyperlink, "#!/r", true, kSchemeHttp, kLocalityOnSite, 0x81, true},
        {kLinkHyperlink, "/", true, kSchemeHttp, kLocalityStart, 0x81, true},
        {kLinkHyperlink, "http://h.test/x", true, kSchemeHttp, kLocalityOnSite, 0x81, true},
        {kLinkHyperlink, "https://H.TEST/x", true, kSchemeHttp, kLocalityOnSite, 0x01, true},
        {kLinkHyperlink, "http://o.test/x", true, kSchemeHttp, kLocalityOffSite, 0x81, true},
        {kLinkHyperlink, "data:text/plain,x", true, kSchemeData, kLocalityNone, 0x01, false},
        {kLinkHyperlink, "DATA:text/plain,x", true, kSchemeData, kLocalityNone, 0x01, false},
        {kLinkHyperlink, "mailto:a@h.test", true, kSchemeMailto, kLocalityNone, 0x81, false},
        {kLinkHyperlink, "javascript:go()", true, kSchemeJavaScript, kLocalityNone, 0x81, false},
        {kLinkHyperlink, "ftp://h.test/f", true, kSchemeFtp, kLocalityNone, 0x81, false},
        {kLinkImage, "i.png", true, kSchemeHttp, kLocalityOnSite, 0x81, true},
        {kLinkPattern, "*.exe", true, kSchemeNone, kLocalityNone, 0x01, false},
        {kLinkRobotsTxt, "http://h.test/", false, kSchemeHttp, kLocalityOnSite, 0x81, true},
        {kLinkHyperlink, "http://h.test/", false, kSchemeHttp, kLocalityStart, 0x81, true},
        {kLinkUserPage, "x", true, kSchemeNone, kLocalityOnSite, 0x01, true},
    };
    for (const Case& c : cases) {
        // Two rows have no from page, so their locality is settled without a site to compare with.
        CLink link(c.fromPage ? m_page.get() : nullptr, c.text, c.kind);
        EXPECT_EQ(link.GetScheme(), c.scheme) << c.text;
        EXPECT_EQ(link.GetLocality(), c.locality) << c.text;
        EXPECT_EQ(link.GetFlags(), c.flags) << c.text;
        EXPECT_EQ(link.IsFollowable(), c.followable) << c.text;
    }
}

TEST_F(LinkTest, DataInCapitalsIsParsedLikeAnyAddress) {
    // The parser drops the tab; only lower-case "data:" skips it.
    CLink lower(m_page.get(), "data:a\tb", kLinkHyperlink);
    // Parsing lowers the scheme and drops the tab in the URL, but the stored text keeps both as
    // found.
    CLink upper(m_page.get(), "DATA:a\tb", kLinkHyperlink);
    EXPECT_EQ(Str(lower.GetUrl()), "data:a\tb");
    EXPECT_EQ(Str(upper.GetUrl()), "data:ab");
    EXPECT_EQ(Str(upper.GetText()), "DATA:a\tb");
    EXPECT_EQ(upper.GetScheme(), kSchemeData);
}

TEST_F(LinkTest, PatternsAndUserPagesAreNotParsed) {
    CLink pattern(m_page.get(), "*.exe", kLinkPattern);
    EXPECT_EQ(Str(pattern.GetUrl()), "*.exe");
    EXPECT_EQ(Str(pattern.GetText()), "*.exe");
    CLink user(m_page.get(), "x", kLinkUserPage);
    // This kind discards the text it is given; its address stays empty until something assigns
    // one.
    EXPECT_TRUE(user.GetUrl().IsEmpty());
    EXPECT_TRUE(user.GetText().IsEmpty());
    // The cast gives the null the type of a text argument. The result is an empty link without
    // locality, but its exists flag is set all the same.
    CLink none(m_page.get(), static_cast<const char*>(nullptr), kLinkHyperlink);
    EXPECT_TRUE(none.GetUrl().IsEmpty());
    EXPECT_EQ(none.GetLocality(), kLocalityNone);
    EXPECT_EQ(none.GetFlags(), kLinkFlagExists);
}

TEST_F(LinkTest, OffSiteLinksAreLogged) {
    // The log has to be open before the link is built, because the constructor writes the line.
    StartLog();
    CLink link(m_page.get(), "http://o.test/x", kLinkHyperlink);
    EXPECT_EQ(link.GetLocality(), kLocalityOffSite);
    EXPECT_NE(LogText().find("CLink::InitLink http://o.test/x destOffSite site=http://h.test/\n"), std::string::npos)
        << LogText();
}

TEST_F(LinkTest, AnOffSiteStartMakesEveryLinkOffSite) {
    // "/a" is on the site's own host and would be on-site otherwise. The start link's locality is
    // consulted first and carries over to links found later.
    m_site->GetStartLink()->m_locality = kLocalityOffSite;
    CLink link(m_page.get(), "/a", kLinkHyperlink);
    EXPECT_EQ(link.GetLocality(), kLocalityOffSite);
}

TEST_F(LinkTest, APageWithoutASiteMakesLinksOffSite) {
    CLink pageLink(nullptr, "http://h.test/q.html", kLinkHyperlink);
    CPage lonely(nullptr, pageLink);
    CLink link(&lonely, "r.html", kLinkHyperlink);
    // The page's address is enough to resolve "r.html", but locality needs a site, so even the
    // same host counts as off-site.
    EXPECT_EQ(Str(link.GetUrl()), "http://h.test/r.html");
    EXPECT_EQ(link.GetLocality(), kLocalityOffSite);
}

TEST_F(LinkTest, LongTextsAreCutBeforeCleaning) {
    const std::string path(8200 - 14, 'a');
    const std::string text = "http://h.test/" + path;
    ASSERT_EQ(text.size(), 8200u);
    CLink link(nullptr, text.c_str(), kLinkHyperlink);
    EXPECT_EQ(link.GetUrl().Length(), 8191u);
    EXPECT_EQ(Str(link.GetUrl()), text.substr(0, 8191));
    EXPECT_EQ(link.GetText().Length(), 8191u);

    // Characters, not bytes: the cut never splits a character.
    const std::string head = "http://h.test/" + std::string(8176, 'b');
    CLink cut(nullptr, (head + "\xC3\xA9\xC3\xA9zzz").c_str(), kLinkHyperlink);
    EXPECT_EQ(Str(cut.GetText()), head + "\xC3\xA9");
}

TEST_F(LinkTest, LocalFilesResolveToTheirCanonicalPath) {
    // "sub" must exist, or a lookup through "sub/.." fails before it reaches the file.
    const fs::path dir = Env() / "files";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "f.txt") << "x";
    fs::create_symlink(dir / "f.txt", dir / "alias.txt");
    const std::string canonical = fs::canonical(dir / "f.txt").string();

    // The path holds both a ".." and a symbolic link, and the URL shows both resolved, ending in
    // f.txt. The stored text stays as given. Because the file exists, the automatic kind turns
    // into a local file.
    CLink automatic(nullptr, (dir / "sub/../alias.txt").c_str(), kLinkAutomatic);
    EXPECT_EQ(automatic.GetKind(), kLinkLocalFile);
    EXPECT_EQ(Str(automatic.GetUrl()), "file://" + canonical);
    EXPECT_EQ(Str(automatic.GetText()), (dir / "sub/../alias.txt").string());
    EXPECT_EQ(automatic.GetScheme(), kSchemeFile);
    EXPECT_TRUE(automatic.TestFlags(kLinkFlagExists));
    EXPECT_FALSE(automatic.IsFollowable());
    EXPECT_EQ(automatic.GetLocality(), kLocalityNone);
    EXPECT_EQ(Str(automatic.GetLocalPath()), canonical);

    CLink folder(nullptr, (dir.string() + "/sub/").c_str(), kLinkLocalFile);
    // The canonical path has no closing slash; the one in the given text is put back to mark a
    // folder.
    EXPECT_EQ(Str(folder.GetUrl()), "file://" + fs::canonical(dir / "sub").string() + "/");

    CLink missing(nullptr, (dir / "missing.txt").c_str(), kLinkAutomatic);
    // With no such file, the automatic kind falls back to a hyperlink.
    EXPECT_EQ(missing.GetKind(), kLinkHyperlink);

    CLink unresolved(nullptr, (dir / "missing.txt").c_str(), kLinkLocalFile);
    // Asking for a local file outright rules out that fallback: the kind's file scheme stays, but
    // the URL is empty and the exists flag is off.
    EXPECT_TRUE(unresolved.GetUrl().IsEmpty());
    EXPECT_FALSE(unresolved.TestFlags(kLinkFlagExists));
    EXPECT_EQ(unresolved.GetScheme(), kSchemeFile);
    CLink empty(nullptr, "", kLinkLocalFile);
    EXPECT_TRUE(empty.GetUrl().IsEmpty());
    EXPECT_FALSE(empty.TestFlags(kLinkFlagExists));
    // Creating the symbolic link throws if its name is already taken, so a repeated run in the
    // same process needs the folder gone.
    fs::remove_all(dir);
}

TEST_F(LinkTest, AccessorsReadTheParsedUrl) {
    // The root keeps the port and the host doesn't. The extension comes without its dot and in its
    // own letter case, and a web address has no local path.
    CLink link(nullptr, "http://h.test:8080/a/b.TXT", kLinkHyperlink);
    EXPECT_EQ(Str(link.GetRootUrl()), "http://h.test:8080");
    EXPECT_EQ(Str(link.GetUrlComponent()), "h.test");
    EXPECT_EQ(Str(link.GetParsedUrlPart()), "/a/b.TXT");
    EXPECT_EQ(Str(link.GetFileName()), "b.TXT");
    EXPECT_EQ(Str(link.GetFileExtension()), "TXT");
    EXPECT_TRUE(link.GetLocalPath().empty());

    CLink folderDot(nullptr, "http://h.test/a.b/c", kLinkHyperlink);
    // The dot belongs to the folder "a.b". Only the last part, "c", is searched for an extension.
    EXPECT_EQ(Str(folderDot.GetFileExtension()), "");
    EXPECT_EQ(Str(folderDot.GetFileName()), "c");

    CLink fragment(m_page.get(), "p.html#S%C3%A9", kLinkHyperlink);
    // A plain fragment is cut from the URL, so it has to come from the text as written. Its
    // escapes are decoded into the two UTF-8 bytes.
    EXPECT_EQ(Str(fragment.GetFragment()), "S\xC3\xA9");
    CLink plain(m_page.get(), "p.html", kLinkHyperlink);
    EXPECT_EQ(Str(plain.GetFragment()), "");

    // The bracket is not closed, so the address can't be parsed. The accessors then return empty
    // text instead of failing.
    CLink broken(nullptr, "http://[bad/", kLinkHyperlink);
    EXPECT_EQ(Str(broken.GetRootUrl()), "");
    EXPECT_EQ(Str(broken.GetParsedUrlPart()), "");
}

TEST_F(LinkTest, FollowableAndSiteTreeByKind) {
    // kind, scheme, followable, in the site tree outside crawl kind 4
    struct Case {
        int kind;
        int scheme;
        bool followable;
        bool inTree;
    } cases[] = {
        {0, 1, false, false},  {1, 1, true, true},   {1, 2, true, true},    {1, 7, true, true},
        {1, 14, true, true},   {1, 3, false, false}, {2, 1, true, true},    {2, 12, false, false},
        {3, 0, true, true},    {4, 1, false, false}, {5, 1, false, false},  {6, 2, false, false},
        {7, 0, false, false},  {8, 0, true, true},   {9, 0, true, true},    {10, 0, true, false},
        {11, 0, true, true},   {12, 0, true, true},  {13, 0, true, true},   {14, 0, true, true},
        {15, 1, false, false}, {16, 0, true, false}, {17, 0, true, true},   {18, 1, false, false},
    };
    // An empty link whose fields are set by hand: no classification interferes, so any pair of
    // kind and scheme can be tried.
    CLink link;
    for (const Case& c : cases) {
        link.m_kind = static_cast<std::uint8_t>(c.kind);
        link.m_scheme = static_cast<std::uint8_t>(c.scheme);
        // Has to be set again for each row, because the end of the loop body leaves the link
        // blocked.
        link.m_locality = kLocalityOnSite;
        EXPECT_EQ(link.IsFollowable(), c.followable) << c.kind << "/" << c.scheme;
        g_theWeb.SetCrawlKind(kCrawlNormal);
        // In a normal crawl the tree takes exactly the links that can be followed.
        EXPECT_EQ(link.IsInSiteTree(), c.followable) << c.kind;
        g_theWeb.SetCrawlKind(kCrawlSingleJob);
        // In this crawl kind, 10 and 16 leave the tree although they can be followed. Kind 3
        // stays, so being a resource link is not what decides it.
        EXPECT_EQ(link.IsInSiteTree(), c.inTree) << c.kind;
        link.m_locality = kLocalityPrefsBlocked;
        // A blocked locality overrides the kind, even for links that were in the tree a moment
        // before.
        EXPECT_FALSE(link.IsInSiteTree()) << c.kind;
        EXPECT_EQ(link.IsResourceLink(), c.kind == 3 || c.kind == 10 || c.kind == 16);
    }
}

TEST_F(LinkTest, CopyTakesANewKindWithoutClassifying) {
    CLink link(m_page.get(), "http://o.test/x", kLinkHyperlink);
    link.m_alias.Assign("http://o.test/x/");
    link.m_label.Assign("Label");
    link.m_labelHash = 7;
    // The value needs more than 32 bits, so a copy through a narrower type would lose its upper
    // part.
    link.m_location = 0x500000003;
    CLink copy(link, kLinkBase);
    EXPECT_EQ(copy.GetKind(), kLinkBase);
    EXPECT_EQ(Str(copy.GetUrl()), "http://o.test/x");
    EXPECT_EQ(Str(copy.GetAlias()), "http://o.test/x/");
    // The locality is taken over from the source and not worked out again for the new kind.
    EXPECT_EQ(copy.GetLocality(), kLocalityOffSite);
    EXPECT_EQ(copy.m_labelHash, 7);
    EXPECT_EQ(copy.m_location, 0x500000003);
    // The label's text stays behind, although its hash and the location are copied.
    EXPECT_TRUE(copy.GetLabel().IsEmpty());
    EXPECT_EQ(copy.GetFromPage(), m_page.get());
}

TEST_F(LinkTest, PagesCopyTheirLinkAndCountDepth) {
    CLink frame(m_page.get(), "f.html", kLinkFrame);
    CPage framePage(m_site.get(), frame);
    // A frame's page has the depth of its link, 1, because it is shown as part of the page around
    // it. A hyperlink's page is one deeper, as the 2 below shows.
    EXPECT_EQ(framePage.GetDepth(), 1);
    EXPECT_EQ(framePage.GetOwnLink()->GetKind(), kLinkFrame);
    // The page holds its own copy of the link, aimed at itself; the link passed in is not the one
    // returned.
    EXPECT_EQ(framePage.GetOwnLink()->GetTargetPage(), &framePage);
    EXPECT_EQ(framePage.GetBaseLink()->GetKind(), kLinkBase);

    CLink anchor(m_page.get(), "a.html", kLinkHyperlink);
    CPage anchorPage(m_site.get(), anchor);
    EXPECT_EQ(anchorPage.GetDepth(), 2);
    // A hyperlink changes its kind when it becomes a page's own link, while frames and style
    // sheets keep theirs.
    EXPECT_EQ(anchorPage.GetOwnLink()->GetKind(), kLinkPage);
    CLink sheet(m_page.get(), "s.css", kLinkStyleSheet);
    // The temporary page lives to the end of this statement, which is as long as its own link is
    // needed.
    EXPECT_EQ(CPage(m_site.get(), sheet).GetOwnLink()->GetKind(), kLinkStyleSheet);
}

TEST(LinkRouting, RoutingAndTemplateAddresses) {
    // A fragment routes if it has a slash, or a "!" with something after it. In "/a/b#c" the
    // slashes come before the "#" and don't count; in "x#y#/" the slash after a second "#" does.
    struct Case {
        const char* text;
        bool routing;
    } cases[] = {
        {"a.html", false}, {"#top", false}, {"#!", false},     {"#!x", true},
        {"#a/b", true},    {"x#y#/", true}, {"/a/b#c", false}, {"#", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsJavaScriptRoutingUrl(c.text), c.routing) << c.text;
    EXPECT_TRUE(IsJavaScriptTemplateUrl("/a/{{id}}"));
    // Both pairs of braces have to occur, but their order is not checked.
    EXPECT_TRUE(IsJavaScriptTemplateUrl("}} and {{"));
    EXPECT_FALSE(IsJavaScriptTemplateUrl("/a/{{id"));
    // Pins the size, so a change to the link's layout that alters it has to be made knowingly here
    // too.
    EXPECT_EQ(CLink::Sizeof(), 88);
}

}  // namespace
