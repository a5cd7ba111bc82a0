// When two links name one address, link-hash keys, "*" patterns, and alias
// probes against a browser control that answers from a table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "FakeBrowserControl.h"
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
    // The fixture passes Env() to its base constructor, so the private folder is chosen before the
    // base class or SetUp can touch the preferences.
    return testsupport::UsePrivateEnvironment("link-equivalence", {}, testsupport::Resources::Shipped);
}

// Copies the bytes into a string of its own, so a comparison doesn't depend on the pooled text and
// a mismatch prints readably.
std::string Str(const CPooledString& text) {
    return std::string(text.View());
}

// A site started at http://h.test/ with the page http://h.test/d/p.html.
class EquivalenceTest : public testsupport::CLinkSiteTest {
protected:
    EquivalenceTest() : CLinkSiteTest(Env()) {}

    // The web is emptied and traversal switched off before MakeSite, so the links built for the
    // site and its page send no alias probes.
    void SetUp() override {
        testhost::Reset();
        g_theWeb.Clear();
        g_theWeb.SetTraverseMode(kTraverseNone);
        MakeSite();
        // The site of a server that folds case; tests turn it off.
        m_site->SetIgnoresUrlCase(true);
    }
    // AliasTest hands the host a pointer to its own m_browser, which dies with the fixture. The
    // pointer has to be withdrawn here, and traversal stopped, before the site's links and pages
    // go.
    void TearDown() override {
        g_theWeb.SetTraverseMode(kTraverseNone);
        testhost::SetBrowserControl(nullptr);
        DropSite();
        StopLog();
    }

    std::unique_ptr<CLink> OnPage(const char* text, int kind = kLinkHyperlink) {
        return std::make_unique<CLink>(m_page.get(), text, kind);
    }
    // Without a from page there is nothing to resolve relative text against.
    static std::unique_ptr<CLink> Alone(const char* text, int kind = kLinkHyperlink) {
        return std::make_unique<CLink>(nullptr, text, kind);
    }
};

// ---- Equivalence and keys ---------------------------------------------------------------

TEST_F(EquivalenceTest, ATrailingSlashOrAFragmentMakesNoDifference) {
    // The slash is tried on the left and then on the right, since the comparison has to give the
    // same answer from both sides.
    EXPECT_TRUE(OnPage("http://h.test/a/")->IsSameUrl(*OnPage("http://h.test/a")));
    EXPECT_TRUE(OnPage("http://h.test/a")->IsSameUrl(*OnPage("http://h.test/a/")));
    EXPECT_FALSE(OnPage("http://h.test/a")->IsSameUrl(*OnPage("http://h.test/b")));
    // At most one closing slash is disregarded: "a//" would still leave "a/", which is not "a".
    EXPECT_FALSE(OnPage("http://h.test/a//")->IsSameUrl(*OnPage("http://h.test/a")));
    // Fragments are cut from URLs when links are built, so put them back.
    auto left = OnPage("http://h.test/a");
    auto right = OnPage("http://h.test/a");
    // The fragment has to go before the slash is looked at: "/a/#two" becomes "/a/" and then "/a",
    // which equals "/a#one" without its fragment. The other order would find no slash at the end.
    left->m_url.Assign("http://h.test/a#one");
    right->m_url.Assign("http://h.test/a/#two");
    EXPECT_TRUE(left->IsSameUrl(*right));
}

TEST_F(EquivalenceTest, OnlyTheLeftLinksSiteDecidesLetterCase) {
    auto upper = OnPage("http://h.test/A");
    auto lower = OnPage("http://h.test/a");
    EXPECT_TRUE(upper->IsSameUrl(*lower));
    // The same two link objects stop matching once the site changes, so the setting is read at the
    // time of the comparison and not fixed when a link is built.
    m_site->SetIgnoresUrlCase(false);
    EXPECT_FALSE(upper->IsSameUrl(*lower));
    // A left link without a from page compares case, as most servers do.
    EXPECT_FALSE(Alone("http://h.test/A")->IsSameUrl(*lower));
    // With identical letters, the missing from page is no obstacle to a match.
    EXPECT_TRUE(Alone("http://h.test/a")->IsSameUrl(*lower));
    // The right link's site plays no part.
    CLink otherStart(nullptr, "http://h.test/", kLinkHyperlink);
    CSite caseless(otherStart);
    CLink pageLink(nullptr, "http://h.test/z.html", kLinkHyperlink);
    CPage other(&caseless, pageLink);
    // Locals are destroyed in reverse order, so this link goes before the page it points to, and
    // the page before its site.
    CLink right(&other, "http://h.test/a", kLinkHyperlink);
    EXPECT_FALSE(upper->IsSameUrl(right));
}

TEST_F(EquivalenceTest, AliasesAndTheTextAsWrittenCount) {
    auto aliased = OnPage("http://h.test/dir/index.html");
    aliased->m_alias.Assign("http://h.test/dir/");
    auto folder = OnPage("http://h.test/dir/");
    // The match comes from one link's alias against the other's URL, "/dir/" on both sides, and
    // works whichever link is on the left.
    EXPECT_TRUE(aliased->IsSameUrl(*folder));
    EXPECT_TRUE(folder->IsSameUrl(*aliased));
    auto otherAlias = OnPage("http://h.test/x");
    otherAlias->m_alias.Assign("http://h.test/dir");
    // Neither URL helps here, "/dir/index.html" against "/x". The two aliases match, "/dir/"
    // against "/dir", with the closing slash disregarded as it is for URLs.
    EXPECT_TRUE(aliased->IsSameUrl(*otherAlias));
    // The text as written, against the right URL.
    auto relative = OnPage("x.html");
    auto written = OnPage("http://h.test/d/y.html");
    written->m_text.Assign("x.html");
    auto unresolved = Alone("x.html");
    // Nothing gave this relative text a scheme. Without the same scheme code as the left link the
    // comparison would fail before its texts counted.
    unresolved->m_scheme = kSchemeHttp;
    // The left URL ends in y.html, so only its text "x.html" can equal the right link's unresolved
    // address.
    EXPECT_TRUE(written->IsSameUrl(*unresolved));
    // The reverse case: neither the text "x.html" nor its resolved URL "/d/x.html" equals
    // "/d/y.html".
    EXPECT_FALSE(relative->IsSameUrl(*OnPage("http://h.test/d/y.html")));
}

TEST_F(EquivalenceTest, FragmentsCountForRoutingAndReplayedForms) {
    auto one = OnPage("http://h.test/p#!replay(1)", kLinkReplayedForm);
    auto two = OnPage("http://h.test/p#!replay(2)", kLinkReplayedForm);
    // An ordinary fragment would be cut here. If this one were, both links would shrink to "/p"
    // and the two replays would count as one address.
    EXPECT_EQ(Str(one->GetUrl()), "http://h.test/p#!replay(1)");
    EXPECT_FALSE(one->IsSameUrl(*two));
    EXPECT_TRUE(one->IsSameUrl(*OnPage("http://h.test/p#!replay(1)", kLinkReplayedForm)));
    // Routing URLs keep their fragment on either side.
    auto routeA = OnPage("http://h.test/p#/a");
    auto routeB = OnPage("http://h.test/p#/b");
    EXPECT_FALSE(routeA->IsSameUrl(*routeB));
    // Only the right link has a fragment, and that is enough to keep them apart.
    EXPECT_FALSE(OnPage("http://h.test/p")->IsSameUrl(*routeA));
}

TEST_F(EquivalenceTest, DifferentSchemeCodesNeverMatch) {
    auto http = OnPage("http://h.test/a");
    auto mail = OnPage("http://h.test/a");
    // Both URLs are the same string, so the scheme code alone has to prevent the match, in either
    // direction.
    mail->m_scheme = kSchemeMailto;
    EXPECT_FALSE(http->IsSameUrl(*mail));
    EXPECT_FALSE(mail->IsSameUrl(*http));
    EXPECT_FALSE(OnPage("https://h.test/a")->IsSameUrl(*OnPage("http://h.test/a")));
}

TEST_F(EquivalenceTest, HashKeysAreLoweredAndReparsed) {
    auto link = Alone("http://h.test/x");
    // This link has no from page, yet the path is folded too, because the site known for h.test
    // ignores case at this point. The checks after the setting is turned off show the difference.
    EXPECT_EQ(link->GetHashKey(MakeUtf("HTTP://H.TEST/A")), MakeUtf("http://h.test/a"));
    EXPECT_EQ(link->GetHashKey(MakeUtf("http://h.test/a b")), MakeUtf("http://h.test/a%20b"));
    // The two UTF-8 bytes become two escapes with lower-case hex digits, so the key has one
    // spelling however the address was written.
    EXPECT_EQ(link->GetHashKey(MakeUtf("http://h.test/\xC3\xA9")), MakeUtf("http://h.test/%c3%a9"));
    // Only the site of a case-sensitive server keeps the letters.
    m_site->SetIgnoresUrlCase(false);
    auto onSite = OnPage("http://h.test/x");
    // The same address gave "/a" further up; with the setting off, the path's capital survives.
    EXPECT_EQ(onSite->GetHashKey(MakeUtf("http://h.test/A")), MakeUtf("http://h.test/A"));
    EXPECT_EQ(Alone("http://h.test/x")->GetHashKey(MakeUtf("http://h.test/A")), MakeUtf("http://h.test/A"));
    // A link of no known site keeps its letters too.
    EXPECT_EQ(Alone("http://o.test/x")->GetHashKey(MakeUtf("http://o.test/A")), MakeUtf("http://o.test/A"));
    EXPECT_FALSE(Alone("http://h.test/x")->IgnoresUrlCase());
    EXPECT_FALSE(Alone("http://o.test/x")->IgnoresUrlCase());
}

// ---- Patterns ---------------------------------------------------------------------------

TEST_F(EquivalenceTest, PatternsMatchTheirStarredLiterals) {
    // A pattern must cover the whole subject. Text between stars has to be found in order and
    // without overlap: "*ab*ab" fails on "xaby", where one "ab" can't serve twice. Text after the
    // last star must sit at the very end, so "*.exe" has to look past the first ".exe" in
    // "a.exe/b.exe". The "$" is an ordinary character, and an empty pattern matches nothing here.
    struct Case {
        const char* pattern;
        const char* subject;
        bool match;
    } cases[] = {
        {"*", "http://h.test/anything", true},
        {"***", "http://h.test/anything", true},
        {"", "http://h.test/a", false},
        {"http://h.test/a", "http://h.test/a", true},
        {"http://h.test/a", "http://h.test/A", false},
        {"http://h.test/a", "http://h.test/ab", false},
        {"http://h.test/private*", "http://h.test/private/x", true},
        {"http://h.test/private*", "http://h.test/pub", false},
        {"*.exe", "http://h.test/a.exe", true},
        {"*.exe", "http://h.test/a.exe/b.exe", true},
        {"*.exe", "http://h.test/a.exe?x", false},
        {"*ab*ab", "http://h.test/xaby", false},
        {"*ab*ab", "http://h.test/abab", true},
        {"*ab*ab*", "http://h.test/xaby", false},
        {"*ab*ab*", "http://h.test/xabyab/", true},
        {"http://h.test/*.php", "http://h.test/x.php", true},
        {"http://h.test/*.php", "http://h.test/x.php?a=1", false},
        {"http://h.test/*/*.php", "http://h.test/a/b/c.php", true},
        {"http://h.test/*b*", "http://h.test/", false},
        {"*/cgi-bin/*", "http://h.test/cgi-bin/run", true},
        {"http://h.test/a$", "http://h.test/a$", true},
        {"http://h.test/a$", "http://h.test/a", false},
    };
    for (const Case& c : cases) {
        // A link of the pattern kind keeps its text unparsed, so the stars reach the matcher as
        // written. Letter case counts in the match even though the fixture's site folds it: "/a"
        // doesn't match "/A".
        auto pattern = Alone(c.pattern, kLinkPattern);
        auto subject = Alone(c.subject);
        EXPECT_EQ(subject->MatchesPattern(*pattern), c.match) << c.pattern << " / " << c.subject;
    }
}

TEST_F(EquivalenceTest, PatternsWithFragmentsMatchTheTextAsWritten) {
    // The leading star may stand for nothing, which it must here, because the subject's text
    // begins with the "#".
    auto pattern = Alone("*#/admin*", kLinkPattern);
    auto routed = OnPage("#/admin/users");
    EXPECT_TRUE(routed->MatchesPattern(*pattern));
    // Without "#" in the subject's text the URL is the subject.
    auto plain = OnPage("http://h.test/admin");
    // The URL does contain "/admin", but the pattern's literal is "#/admin", and no "#" is there
    // to match it.
    EXPECT_FALSE(plain->MatchesPattern(*pattern));
}

// ---- Aliases ----------------------------------------------------------------------------

class AliasTest : public EquivalenceTest {
protected:
    // The base SetUp runs first, with traversal off, so making the site asks the browser nothing.
    // Only links built by the test itself are probed and counted.
    void SetUp() override {
        EquivalenceTest::SetUp();
        testhost::SetBrowserControl(&m_browser);
        g_theWeb.SetTraverseMode(kTraverseFresh);
    }
    // Must be called before the link is built, because the constructor does the probing. Status,
    // length, ETag and the header flags all take part in deciding whether two addresses are one.
    void Answer(const char* url, int status, std::int32_t length, const char* etag,
                std::uint8_t flags = kHeaderFlagCaseInsensitive) {
        m_browser.SetAnswer(url, status, length, etag, flags);
    }

    CFakeBrowserControl m_browser;
};

TEST_F(AliasTest, AFolderAnsweringLikeItsDefaultDocumentIsItsAlias) {
    Answer("http://h.test/dir/", 200, 10, "\"e1\"");
    Answer("http://h.test/dir/index.html", 200, 10, "\"e1\"");
    StartLog();
    auto link = OnPage("http://h.test/dir/index.html");
    EXPECT_EQ(Str(link->GetAlias()), "http://h.test/dir/");
    // The alias is kept beside the URL and doesn't replace it.
    EXPECT_EQ(Str(link->GetUrl()), "http://h.test/dir/index.html");
    EXPECT_EQ(m_site->GetAliasMode(), kAliasConfirmed);
    // The candidate folder is asked first, then the link's own address.
    EXPECT_EQ(m_browser.GetRequests(),
              (std::vector<std::string>{"http://h.test/dir/", "http://h.test/dir/index.html"}));
    const std::string log = LogText();
    const std::size_t asking = log.find("****resolving alias http://h.test/dir/ and http://h.test/dir/index.html\n");
    const std::size_t resolved = log.find("****resolved alias http://h.test/dir/ and http://h.test/dir/index.html\n");
    ASSERT_NE(asking, std::string::npos) << log;
    ASSERT_NE(resolved, std::string::npos) << log;
    EXPECT_LT(asking, resolved);

    // Confirmed on this site: later candidates cost nothing.
    auto next = OnPage("http://h.test/e/index.html");
    // No answer was set for "/e/" or its index.html, so this alias can only rest on the mode the
    // first probe left on the site.
    EXPECT_EQ(Str(next->GetAlias()), "http://h.test/e/");
    EXPECT_EQ(m_browser.GetCallCount(), 2);
}

TEST_F(AliasTest, DifferentAnswersRefuseAliasesForTheSite) {
    Answer("http://h.test/dir/", 200, 10, "\"e1\"");
    Answer("http://h.test/dir/index.html", 200, 10, "\"e2\"");
    StartLog();
    auto link = OnPage("http://h.test/dir/index.html");
    // Only the ETags differ. Status and length agree, which is why the log line shows the same
    // values for both addresses.
    EXPECT_TRUE(link->GetAlias().IsEmpty());
    EXPECT_EQ(m_site->GetAliasMode(), kAliasRefused);
    EXPECT_NE(LogText().find("didn't alias http://h.test/dir/ status=200,len=10 and "
                             "http://h.test/dir/index.html status=200,len=10\n"),
              std::string::npos)
        << LogText();
    // Empties the request list so that the count below covers the next link alone.
    m_browser.ClearRequests();
    auto next = OnPage("http://h.test/e/index.html");
    EXPECT_TRUE(next->GetAlias().IsEmpty());
    // One refusal holds for the whole site: "/e/" is a fresh candidate, but it is not asked.
    EXPECT_EQ(m_browser.GetCallCount(), 0);
}

// A last part without an extension gets a slash, and a default document is cut back to its folder,
// in capitals or with a closing slash as well. "main/home.aspx" loses both parts. The document's
// name has to match whole, so "xindex.html" yields no candidate.
TEST_F(AliasTest, CandidatesFollowTheDefaultDocumentsAndFolders) {
    struct Case {
        const char* url;
        const char* candidate;  // empty: no request at all
    } cases[] = {
        {"http://h.test/page", "http://h.test/page/"},
        {"http://h.test/a/INDEX.HTM", "http://h.test/a/"},
        {"http://h.test/a/default.aspx/", "http://h.test/a/"},
        {"http://h.test/a/main/home.aspx", "http://h.test/a/"},
        {"http://h.test/a/xindex.html", ""},
        {"http://h.test/a/b.html", ""},
        {"http://h.test/a/", ""},
    };
    for (const Case& c : cases) {
        // A finished probe leaves the site confirmed or refused, and either would suppress the
        // requests of the next row.
        m_site->SetAliasMode(kAliasUntested);
        m_browser.ClearRequests();
        auto link = OnPage(c.url);
        if (*c.candidate) {
            // Stops the test on a wrong count, since the next lines index the first two requests.
            ASSERT_EQ(m_browser.GetCallCount(), 2) << c.url;
            EXPECT_EQ(m_browser.GetRequests()[0], c.candidate) << c.url;
            EXPECT_EQ(m_browser.GetRequests()[1], Str(link->GetUrl())) << c.url;
        } else {
            EXPECT_EQ(m_browser.GetCallCount(), 0) << c.url;
        }
    }
}

TEST_F(AliasTest, RedirectsAndIbmServersGiveNoAlias) {
    Answer("http://h.test/page/", 200, 0, "");
    Answer("http://h.test/page", 301, 0, "");
    auto redirected = OnPage("http://h.test/page");
    // Length and ETag are equal, so the 301 against the 200 causes the refusal.
    EXPECT_TRUE(redirected->GetAlias().IsEmpty());
    EXPECT_EQ(m_site->GetAliasMode(), kAliasRefused);

    m_site->SetAliasMode(kAliasUntested);
    // Both answers have equal status, length and ETag. The extra flag on the folder's answer is
    // what turns the alias down.
    Answer("http://h.test/ibm/", 200, 5, "\"x\"", kHeaderFlagCaseInsensitive | kHeaderFlagIbmServer);
    Answer("http://h.test/ibm", 200, 5, "\"x\"");
    auto ibm = OnPage("http://h.test/ibm");
    EXPECT_TRUE(ibm->GetAlias().IsEmpty());
    EXPECT_EQ(m_site->GetAliasMode(), kAliasRefused);

    // Two empty ETags are equal.
    m_site->SetAliasMode(kAliasUntested);
    // An absent ETag doesn't block an alias as long as status and length agree.
    Answer("http://h.test/same/", 200, 7, "");
    Answer("http://h.test/same", 200, 7, "");
    EXPECT_EQ(Str(OnPage("http://h.test/same")->GetAlias()), "http://h.test/same/");
}

TEST_F(AliasTest, SomeAddressesNeverCostARequest) {
    // These two answers would confirm an alias if they were asked for, so the untested mode
    // further down shows that no probe was made.
    Answer("http://h.test/dir/", 200, 10, "\"e1\"");
    Answer("http://h.test/dir/index.html", 200, 10, "\"e1\"");
    // The returned links are dropped at once; building them is enough to trigger a probe. The five
    // lines cover a query, an image, another host, and two schemes that aren't HTTP.
    OnPage("http://h.test/dir/index.html?x=1");
    OnPage("http://h.test/dir/index.html", kLinkImage);
    OnPage("http://o.test/dir/index.html");
    OnPage("mailto:a@h.test");
    OnPage("ftp://h.test/dir/index.html");
    EXPECT_EQ(m_browser.GetCallCount(), 0);
    EXPECT_EQ(m_site->GetAliasMode(), kAliasUntested);

    // Traversal stopped: no resolution at all.
    g_theWeb.SetTraverseMode(kTraverseNone);
    EXPECT_TRUE(OnPage("http://h.test/dir/index.html")->GetAlias().IsEmpty());
    EXPECT_EQ(m_browser.GetCallCount(), 0);
}

TEST_F(AliasTest, AKnownAddressLendsItsAliasAndUrl) {
    auto known = Alone("http://h.test/known");
    known->m_url.Assign("http://h.test/Known");
    known->m_alias.Assign("http://h.test/Known/");
    // Registering enters the link under its URL and its alias as they are now, so both have to be
    // assigned first.
    g_theWeb.RegisterLink(known.get());
    m_browser.ClearRequests();
    auto link = OnPage("http://h.test/known");
    // The site folds case, so "/known" finds the entry for "/Known". The new link takes over that
    // entry's spelling and alias instead of probing.
    EXPECT_EQ(Str(link->GetUrl()), "http://h.test/Known");
    EXPECT_EQ(Str(link->GetAlias()), "http://h.test/Known/");
    EXPECT_EQ(m_browser.GetCallCount(), 0);
}

TEST_F(AliasTest, NoBrowserControlMeansNoProbe) {
    testhost::SetBrowserControl(nullptr);
    auto link = OnPage("http://h.test/dir/index.html");
    EXPECT_TRUE(link->GetAlias().IsEmpty());
    // A missing control is not a negative answer: the site stays untested, not refused.
    EXPECT_EQ(m_site->GetAliasMode(), kAliasUntested);
}

}  // namespace
