// A whole crawl run over a fake web: the run's log and timings, pages fetched
// and collected once, ordinary page failures that do not end the run, the
// scope table, the failure paths, the statistics and the rule timings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "FakeWebControl.h"
#include "Foundation/DebugLog.h"
#include "Foundation/HostInterface.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "IssueTestSupport.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("crawler-test", {}, testsupport::Resources::Shipped);
}
// The comma expression runs Env() for its effect during static initialisation, ahead of the test
// bodies.
[[maybe_unused]] const bool g_envReady = (Env(), true);

constexpr const char* kHtml = "text/html";
const char* const kBadSchemeText =
    "The address specified was invalid. You can only scan HTTP and HTTPS addresses.";

std::string Link(const std::string& href) { return "<a href=\"" + href + "\">" + href + "</a>\n"; }
using crawltest::Html;

// The crawl left an error map of its results as the current map.
bool HasResultMap() { return dynamic_cast<CErrMap*>(CSiteMap::GetCurrentMap()) != nullptr; }

// Results documents generated into this process's temporary area.
int GeneratedMaps() {
    // Counts result documents by name: it must start with "Map" and must not end in ".htm". The
    // tests compare the count before and after a run, so documents of earlier tests do no harm.
    const fs::path folder = fs::path(CPrefs::Global().m_tmpDir) / "Quorvane";
    std::error_code error;
    int count = 0;
    // The overload with an error code does not throw when the folder does not exist yet; the loop
    // is then empty and the count is 0.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind("Map", 0) == 0 && entry.path().extension() != ".htm") ++count;
    }
    return count;
}

// Records what the web looked like while pages were fetched.
class CObservingWeb : public CFakeWebControl {
public:
    // Samples the state of the web at the moment of the fetch, which can differ from what is left
    // when the crawl has ended. The crawl thread and the workers both come through here, so the
    // three lists are filled together under the lock and keep matching positions.
    CPageHeaders DownloadPage(CPage* page) override {
        {
            std::lock_guard guard(m_seenLock);
            m_kinds.push_back(g_theWeb.GetCrawlKind());
            m_scopes.push_back(g_theWeb.GetTraverseScope());
            m_modes.push_back(g_theWeb.GetTraverseMode());
        }
        // Called after the lock is released, so a callback or a slow fetch does not hold up other
        // fetching threads. It runs before the answer is produced, which lets a test cancel the
        // crawl or fail the memory check while the page is still being fetched.
        if (m_onFetch) m_onFetch(page);
        return CFakeWebControl::DownloadPage(page);
    }
    // Runs on the fetching thread before each page fetch; set before the crawl.
    std::function<void(CPage*)> m_onFetch;
    // Returns a copy made under the lock, so the caller can read it without holding anything; the
    // two getters below do the same.
    std::vector<int> Kinds() {
        std::lock_guard guard(m_seenLock);
        return m_kinds;
    }
    std::vector<int> Scopes() {
        std::lock_guard guard(m_seenLock);
        return m_scopes;
    }
    std::vector<int> Modes() {
        std::lock_guard guard(m_seenLock);
        return m_modes;
    }
    // Also clears the calls recorded by the base class, so page counts start again at zero for the
    // next run within one test.
    void ClearSeen() {
        std::lock_guard guard(m_seenLock);
        m_kinds.clear();
        m_scopes.clear();
        m_modes.clear();
        ClearCalls();
    }

private:
    std::mutex m_seenLock;
    std::vector<int> m_kinds;
    std::vector<int> m_scopes;
    std::vector<int> m_modes;
};

class CrawlerTest : public ::testing::Test {
protected:
    // Runs the same preparation before each test. The probe has to be armed every time because
    // some tests clear the global rule set.
    void SetUp() override {
        testsupport::RegisterCrawlTestRules();
        ArmAfterCrawlProbe();
        // Connects the fake web to the crawler and sends the log of the run to a file in the
        // test's own folder, which LogText() reads back. TearDown stops it while both are still
        // alive.
        m_env.Start(&m_web, m_folder.Path() / "run.log");
        CPrefs::Global().m_ignoreCGI.m_value = 0;
    }
    void TearDown() override { m_env.Stop(); }

    std::string LogText() const { return m_env.LogText(); }
    static std::size_t Occurrences(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        // The search goes on one character after each match, so overlapping matches count too:
        // "aa" occurs twice in "aaa".
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
    // A rule whose stored count only a reset of the rule states clears.
    static CRule* ResetProbe() {
        // The rule set is global and outlives a single test, so the probe is looked up first and
        // added only when it is absent, for example after a test has cleared the set.
        CRule* rule = g_theRuleSet.FindRule("ZzResetProbe");
        if (!rule) {
            auto* probe = new CRule();
            probe->m_ruleId = "ZzResetProbe";
            rule = g_theRuleSet.AddRule(probe);
        }
        return rule;
    }
    // The value only has to differ from zero: the count still being 7 after a crawl means the rule
    // states were left alone. Call this before each run that is to be judged.
    static void ArmResetProbe() { ResetProbe()->SetCount(7); }
    // Gives 1 or 0, not a number of resets; two resets in one run look the same as one.
    static long ResetsSeen() { return ResetProbe()->GetCount() == 0 ? 1 : 0; }
    // An any-page rule no page satisfies: the start page gets its issue only
    // when the site-wide rules ran after the crawl.
    static void ArmAfterCrawlProbe() {
        CRule* rule = testsupport::RegisterTestRule("ZzAfterCrawlProbe", kRuleQuery);
        rule->m_kind = kRuleQuery;
        rule->m_want = kRuleWantAnyPage;
        // The query names an element that none of the served pages contains, so the rule fails for
        // the site as a whole and its issue goes to the start page.
        rule->m_predicate = L"/zz-no-such-element";
    }
    // Counts the probe's issue on the start page: 0 when the rules after the crawl did not run, 1
    // when they ran once, and more if they ran again on the same results.
    long AfterCrawlRulesRan() const {
        // A run that ended before a start site existed leaves a null page here, for which the
        // invalid scheme test expects a count of 0.
        CPage* start = g_theWeb.GetStartSite() ? g_theWeb.GetStartSite()->GetStartPage() : nullptr;
        const std::vector<std::string> ids = testsupport::GetIssueRuleIds(start);
        return std::count(ids.begin(), ids.end(), "ZzAfterCrawlProbe");
    }
    int PageFetches(const std::string& url) const {
        int count = 0;
        for (const CFakeWebControl::Call& call : m_web.GetCalls())
            if (call.kind == CFakeWebControl::CallKind::Page && call.url == url) ++count;
        return count;
    }
    // Sorted because the crawl thread and the workers fetch in an order that changes from run to
    // run. Duplicates are kept, so a page fetched twice makes the comparison fail.
    std::vector<std::string> FetchedUrls() const {
        std::vector<std::string> urls;
        for (const CFakeWebControl::Call& call : m_web.GetCalls())
            if (call.kind == CFakeWebControl::CallKind::Page) urls.push_back(call.url);
        std::sort(urls.begin(), urls.end());
        return urls;
    }
    static CPage* FindPage(const std::string& url) { return crawltest::FindPage(url); }
    bool Reported(const std::string& text) const {
        // Widens character by character, which is right for ASCII text such as the messages looked
        // for here, but not for UTF-8 beyond it.
        const std::wstring wide(text.begin(), text.end());
        for (const testhost::Message& message : testhost::Messages())
            if (message.text.find(wide) != std::wstring::npos) return true;
        return false;
    }

    // index → p0..p9, each pN → deepN.
    void ServeTenLinks(const std::string& root) {
        // Builds 21 pages in three levels: the index, ten pages it links to and one deeper page
        // behind each of them. How many levels were fetched shows how far a scope reaches: 1 page
        // for the current page alone, 11 for the page and its links.
        std::string body;
        for (int i = 0; i < 10; ++i) {
            const std::string name = "p" + std::to_string(i) + ".html";
            body += Link(name);
            m_web.SetPage(root + name, 200, kHtml, Html(Link("deep" + std::to_string(i) + ".html")));
            m_web.SetPage(root + "deep" + std::to_string(i) + ".html", 200, kHtml, Html(""));
        }
        m_web.SetPage(root + "index.html", 200, kHtml, Html(body));
    }

    // Members are destroyed in reverse order, so the environment, which was given a pointer to the
    // web and a path in the folder, goes first and the folder last.
    testsupport::CTempFolder m_folder{"zen-crawler"};
    CObservingWeb m_web;
    crawltest::CCrawlTestEnv m_env;
};

// ---- One whole run ----------------------------------------------------------------

TEST_F(CrawlerTest, SixPageSiteIsFetchedAndCollectedOnceAndTheRunLogsItsTimings) {
    ASSERT_EQ(CPrefs::Global().GetOsFlags(), 4);
    const std::string root = "http://site.test/";
    m_web.SetPage(root, 200, kHtml,
                  Html(Link("a.html") + Link("b.html") + Link("missing.html") + Link("old.html")));
    m_web.SetPage(root + "a.html", 200, kHtml, Html(Link("c.html")));
    m_web.SetPage(root + "b.html", 200, kHtml, Html(""));
    m_web.SetPage(root + "c.html", 200, kHtml, Html(""));
    m_web.SetRedirect(root + "old.html", root + "b.html");
    // missing.html has no answer: 404.

    const int generatedBefore = GeneratedMaps();
    // What the crawl had when its result map was made.
    std::vector<int> statesSeen;
    std::vector<bool> mapsSeen;
    // The observer captures local variables by reference, so it is removed as soon as the crawl
    // has returned, before they go out of scope.
    testhost::SetAfterResultMapObserver([&] {
        statesSeen.push_back(m_web.GetCrawlState());
        mapsSeen.push_back(CSiteMap::GetCurrentMap() != nullptr);
    });
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);

    CCrawler(root.c_str()).Crawl(kCrawlEntireSite, false);
    testhost::SetAfterResultMapObserver({});
    EXPECT_EQ(g_theLog.GetStartUrl(), root);

    // Written in sorted order, as FetchedUrls() returns its addresses sorted.
    const std::vector<std::string> expected = {root,           root + "a.html", root + "b.html",
                                               root + "c.html", root + "missing.html", root + "old.html"};
    // b.html, the redirect's target, is fetched once: by itself, or by the
    // walk of old.html when a worker reaches that first, which hands its
    // answer over.
    std::vector<std::string> fetched = FetchedUrls();
    EXPECT_LE(PageFetches(root + "b.html"), 1);
    // When the walk of old.html delivered b.html, the fetched list is root, a, c, missing, old.
    // Inserting at position 2, behind root and a.html, gives the same list as a direct fetch
    // would.
    if (PageFetches(root + "b.html") == 0) fetched.insert(fetched.begin() + 2, root + "b.html");
    EXPECT_EQ(fetched, expected);
    const std::string log = LogText();
    for (const std::string& url : expected) {
        if (url != root + "b.html") {
            EXPECT_EQ(PageFetches(url), 1) << url;
        }
        // Collecting is checked for b.html too: however its answer arrived, the page must be
        // collected exactly once.
        EXPECT_EQ(Occurrences(log, ">>> Collecting: '" + url + "'"), 1u) << url;
    }
    ASSERT_NE(FindPage(root + "b.html"), nullptr);
    EXPECT_EQ(FindPage(root + "b.html")->GetStatus(), 200);
    ASSERT_NE(FindPage(root + "c.html"), nullptr);
    EXPECT_EQ(FindPage(root + "c.html")->GetStatus(), 200);
    ASSERT_NE(FindPage(root + "missing.html"), nullptr);
    EXPECT_EQ(FindPage(root + "missing.html")->GetStatus(), 404);
    EXPECT_TRUE(testhost::Messages().empty());

    // The searches from here on start where an earlier one matched, so they check the order of the
    // log sections as well as their presence.
    const std::size_t start = log.find("***** Start of Crawl *****");
    const std::size_t end = log.find("***** End of Crawl (");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(start, end);
    EXPECT_NE(log.find(" secs) *****", end), std::string::npos);
    std::size_t at = log.find("Performance Timings\n", end);
    ASSERT_NE(at, std::string::npos);
    at = log.find("Pages:\t6 onsite\t6 total\n", at);
    EXPECT_NE(at, std::string::npos);
    // The list stands in the order of the log, and each label is searched behind the one before
    // it; a swapped line fails like an absent one.
    for (const char* label :
         {"Crawl:", "Traverse:", "Collect:", "Check:", "Wait:", "Parse Tag Soup:", "Parse Validator:", "Parse CSS:",
          "Apply CSS:", "Parse JS:", "Apply JS:", "Check Rules:", "Thumb:", "Stats:", "Scripted Changes:",
          "Script Ready:", "Acc Name:", "View Page:", "PDF Validator:", "Image Validator:", "Download:"}) {
        // The bracket before the label and the tab after it make it match as a whole, so a search
        // for "Check:" cannot stop at a longer label that merely ends with it.
        const std::size_t next = log.find(std::string("] ") + label + "\t", at);
        ASSERT_NE(next, std::string::npos) << label;
        at = next + 1;
    }
    EXPECT_NE(log.find("RuleId\tMillisecs\n", at), std::string::npos);

    EXPECT_EQ(AfterCrawlRulesRan(), 1);
    EXPECT_TRUE(HasResultMap());
    // The crawl was started with false as its second argument: the result map exists in memory,
    // but no document is generated for it.
    EXPECT_EQ(GeneratedMaps(), generatedBefore);
    // The CSS statistics close the timings, once.
    const std::size_t cssTotals = log.find("] CSS Selectors: ", at);
    EXPECT_NE(cssTotals, std::string::npos);
    EXPECT_EQ(Occurrences(log, "] CSS Selectors: "), 1u);
    EXPECT_NE(log.find(" millisecs ran ", cssTotals), std::string::npos);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
    // The observer ran exactly once, and the control was still in a crawl state at that time; it
    // goes back to no crawl only after the map has been made.
    ASSERT_EQ(statesSeen.size(), 1u);
    EXPECT_NE(statesSeen[0], kBrowserNoCrawl);
    EXPECT_EQ(mapsSeen, std::vector<bool>{true});
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
}

TEST_F(CrawlerTest, StatisticsGrowForHttpButNotForFileAddresses) {
    CPrefs& prefs = CPrefs::Global();
    m_web.SetPage("http://site.test/", 200, kHtml, Html(Link("a.html")));
    m_web.SetPage("http://site.test/a.html", 200, kHtml, Html(""));
    const std::int64_t sites = prefs.m_sitesMapped.m_value;
    const std::int64_t pages = prefs.m_pagesMapped.m_value;
    const int generatedBefore = GeneratedMaps();

    // Two pages are served, so the statistics must grow by one site and two pages. The true asks
    // for a results document, which is why one more generated file is expected below.
    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, true);
    EXPECT_EQ(prefs.m_sitesMapped.m_value, sites + 1);
    EXPECT_EQ(prefs.m_pagesMapped.m_value, pages + 2);
    // Only "not less" can be required of the time, because a crawl of two fake pages may be too
    // short to add anything measurable.
    EXPECT_GE(prefs.m_mappingTime.m_value, m_env.Saved().mappingTime);
    EXPECT_EQ(GeneratedMaps(), generatedBefore + 1);
    ASSERT_FALSE(prefs.m_recentScans.m_value.empty());

    testsupport::CTempFolder files("zen-crawl-files");
    {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // completely written before the crawl opens them.
        std::ofstream(files.File("index.html")) << Html(Link("a.html"));
        std::ofstream(files.File("a.html")) << Html("");
    }
    // Taken after the first crawl, so what that run added is already in it and any difference
    // later comes from the file crawl alone.
    const std::array<std::int64_t, 3> before = {prefs.m_sitesMapped.m_value, prefs.m_pagesMapped.m_value,
                                                prefs.m_mappingTime.m_value};
    CCrawler(("file://" + files.File("index.html")).c_str()).Crawl(kCrawlEntireSite, false);
    // Shows that the file crawl really ran to its end; without this, unchanged statistics would
    // also be the result of a run that failed at once.
    EXPECT_NE(g_theWeb.GetStartSite(), nullptr);
    EXPECT_NE(LogText().find("***** End of Crawl ("), std::string::npos);
    const std::array<std::int64_t, 3> after = {prefs.m_sitesMapped.m_value, prefs.m_pagesMapped.m_value,
                                               prefs.m_mappingTime.m_value};
    EXPECT_EQ(after, before);
}

TEST_F(CrawlerTest, AdditionalAddressesAreCrawledFromTheStartPage) {
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));
    m_web.SetPage("http://site.test/extra.html", 200, kHtml, Html(Link("deep.html")));
    m_web.SetPage("http://site.test/deep.html", 200, kHtml, Html(""));
    m_web.SetPage("http://site.test/second.html", 200, kHtml, Html(""));

    // The additional addresses are treated as if the start page linked to them: deep.html is
    // reached through extra.html, and the outgoing links of the otherwise empty start page are
    // these two, in the order given.
    CCrawler("http://site.test/", {"http://site.test/extra.html", "http://site.test/second.html"})
        .Crawl(kCrawlEntireSite, false);

    EXPECT_EQ(FetchedUrls(), (std::vector<std::string>{"http://site.test/", "http://site.test/deep.html",
                                                       "http://site.test/extra.html", "http://site.test/second.html"}));
    CPage* start = FindPage("http://site.test/");
    ASSERT_NE(start, nullptr);
    std::vector<std::string> out;
    for (const CLink* link : start->GetLinksOut()) out.push_back(link->GetUrlText());
    EXPECT_EQ(out, (std::vector<std::string>{"http://site.test/extra.html", "http://site.test/second.html"}));
}

// ---- Scopes -----------------------------------------------------------------------------

TEST_F(CrawlerTest, ScopeTableDecidesKindTraverseScopeModeAndRuleReset) {
    // One row is one run: the scope passed to Crawl, then the kind and traverse scope it must lead
    // to, and whether the rule states are reset, with 1 for yes as ResetsSeen() returns it.
    struct Case {
        int scope;
        int kind;
        int traverseScope;
        long resets;
    };
    // The rows depend on their order. The row with kCrawlNewFromStart expects kScopePageAndLinks
    // only because the row before it left that scope behind; moving or removing a row changes what
    // it should expect.
    const std::string root = "http://site.test/";
    m_web.SetPage(root + "index.html", 200, kHtml, Html(""));
    // Scope 6 takes the traverse scope the run before it stored.
    for (const Case& c : {Case{kCrawlEntireSite, kCrawlNormal, kScopeEntireSite, 1},
                          Case{kCrawlCurrentFolder, kCrawlNormal, kScopeFolder, 1},
                          Case{kCrawlCurrentPage, kCrawlNormal, kScopeSinglePage, 1},
                          Case{kCrawlPageAndLinks, kCrawlNormal, kScopePageAndLinks, 1},
                          Case{kCrawlNewFromStart, kCrawlNormal, kScopePageAndLinks, 1},
                          Case{5, kCrawlSingleJob, kScopeEntireSite, 0}}) {
        SCOPED_TRACE(c.scope);
        // Each row starts with a cleared host, an empty record and an armed probe. The scanning
        // state is set after Reset() so that the reset cannot undo it.
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        m_web.ClearSeen();
        ArmResetProbe();

        CCrawler((root + "index.html").c_str()).Crawl(c.scope, false);

        // The values are checked twice: here as the run left them, and below as they were while
        // the page was being fetched.
        EXPECT_EQ(g_theWeb.GetCrawlKind(), c.kind);
        EXPECT_EQ(g_theWeb.GetTraverseScope(), c.traverseScope);
        EXPECT_EQ(ResetsSeen(), c.resets);
        // The site has one page, so one entry is expected in each list. This must be asserted
        // before front(), which is undefined on an empty vector; the three lists are always filled
        // together.
        ASSERT_EQ(m_web.Modes().size(), 1u);
        EXPECT_EQ(m_web.Modes().front(), kTraverseFresh);
        EXPECT_EQ(m_web.Kinds().front(), c.kind);
        EXPECT_EQ(m_web.Scopes().front(), c.traverseScope);
    }
}

TEST_F(CrawlerTest, CurrentPageScopeVisitsOnlyTheStartPage) {
    const std::string root = "http://site.test/";
    ServeTenLinks(root);

    // The index links to ten pages that are all served, so a single fetch can only come from the
    // scope and not from a lack of links.
    CCrawler((root + "index.html").c_str()).Crawl(kCrawlCurrentPage, false);

    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlNormal);
    EXPECT_EQ(g_theWeb.GetTraverseScope(), kScopeSinglePage);
    EXPECT_EQ(FetchedUrls(), std::vector<std::string>{root + "index.html"});
}

TEST_F(CrawlerTest, PageAndLinksScopeStopsOneLevelDown) {
    const std::string root = "http://site.test/";
    ServeTenLinks(root);

    CCrawler((root + "index.html").c_str()).Crawl(kCrawlPageAndLinks, false);

    EXPECT_EQ(g_theWeb.GetTraverseScope(), kScopePageAndLinks);
    // Expects the index and p0 to p9, eleven addresses; none of the deep pages, which lie two
    // links away, may be among them.
    std::vector<std::string> expected = {root + "index.html"};
    for (int i = 0; i < 10; ++i) expected.push_back(root + "p" + std::to_string(i) + ".html");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FetchedUrls(), expected);
}

TEST_F(CrawlerTest, AgainAfterFolderScopeReusesKindAndScopeAndKeepsPages) {
    const std::string root = "http://site.test/dir/";
    m_web.SetPage(root + "index.html", 200, kHtml, Html(Link("a.html") + Link("../outside.html")));
    m_web.SetPage(root + "a.html", 200, kHtml, Html(""));
    // Outside the folder: checked as a linked page, its own links not followed.
    m_web.SetPage("http://site.test/outside.html", 200, kHtml, Html(Link("deeper.html")));
    m_web.SetPage("http://site.test/deeper.html", 200, kHtml, Html(""));

    // Armed before both runs: the first, with its fresh traverse, must clear the count to 0, and
    // the second must leave the 7 in place.
    ArmResetProbe();
    CCrawler((root + "index.html").c_str()).Crawl(kCrawlCurrentFolder, false);
    ASSERT_EQ(g_theWeb.GetTraverseScope(), kScopeFolder);
    // These pointers are kept for comparison after the second run, where finding the same objects
    // proves that the pages were reused and not created anew.
    CPage* index = FindPage(root + "index.html");
    CPage* a = FindPage(root + "a.html");
    ASSERT_NE(index, nullptr);
    ASSERT_NE(a, nullptr);
    // Being outside the folder does not stop the page from being fetched, but it ends there:
    // deeper.html, which only this page links to, stays at 0 in both runs.
    EXPECT_EQ(PageFetches("http://site.test/outside.html"), 1);
    EXPECT_EQ(PageFetches("http://site.test/deeper.html"), 0);
    const long pages = g_theWeb.GetPageCount(-1);
    EXPECT_EQ(ResetsSeen(), 1);

    ArmResetProbe();
    // Uses the kind and scope that the folder crawl stored, so the address is the same but no
    // scope is named here.
    CCrawler((root + "index.html").c_str()).Crawl(kCrawlAgain, false);

    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlNormal);
    EXPECT_EQ(g_theWeb.GetTraverseScope(), kScopeFolder);
    EXPECT_EQ(FindPage(root + "index.html"), index);
    EXPECT_EQ(FindPage(root + "a.html"), a);
    EXPECT_EQ(g_theWeb.GetPageCount(-1), pages);
    // The record is not cleared between the runs, so 2 means one fetch in each. Keeping the pages
    // therefore does not mean keeping their old answers.
    EXPECT_EQ(PageFetches(root + "index.html"), 2);
    EXPECT_EQ(PageFetches(root + "a.html"), 2);
    EXPECT_EQ(PageFetches("http://site.test/outside.html"), 2);
    EXPECT_EQ(PageFetches("http://site.test/deeper.html"), 0);
    EXPECT_EQ(m_web.Modes().back(), kTraverseKeep);
    EXPECT_EQ(ResetsSeen(), 0);
}

TEST_F(CrawlerTest, ScopeSevenWithoutCurrentMapIsAPlainJobWithoutMap) {
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));
    // The crawl makes no result map: none is current when it would be.
    std::vector<bool> mapsSeen;
    // Called at the point where a result map would be ready, even if none was made; the single
    // false expected below proves both that the call came and that no map was current.
    testhost::SetAfterResultMapObserver([&] { mapsSeen.push_back(CSiteMap::GetCurrentMap() != nullptr); });
    ArmResetProbe();

    // Results are asked for with true, but with no current map to take a style from there is no
    // map to show, and this is not treated as an error.
    CCrawler("http://site.test/").Crawl(7, true);

    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlSingleJob);
    EXPECT_EQ(g_theWeb.GetTraverseScope(), kScopeEntireSite);
    ASSERT_FALSE(m_web.Modes().empty());
    EXPECT_EQ(m_web.Modes().front(), kTraverseFresh);
    EXPECT_EQ(ResetsSeen(), 0);
    EXPECT_FALSE(HasResultMap());
    testhost::SetAfterResultMapObserver({});
    EXPECT_EQ(mapsSeen, std::vector<bool>{false});
    EXPECT_EQ(CSiteMap::GetCurrentMap(), nullptr);
    EXPECT_TRUE(testhost::Messages().empty());
    EXPECT_NE(LogText().find("***** End of Crawl ("), std::string::npos);
}

TEST_F(CrawlerTest, ScopeSevenWithCurrentMapCopiesItsStyle) {
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));
    // This map must be current before the crawl starts, since scope 7 takes its style from it;
    // that is the one difference from the test above.
    CSiteMap::SetCurrentMap(CSiteMap::NewForStyle(CErrMapStyle::Create(-1, nullptr)));
    CSiteMap* previous = CSiteMap::GetCurrentMap();
    testhost::Reset();
    testhost::SetCrawlerState(kCrawlerScanning);

    CCrawler("http://site.test/").Crawl(7, false);

    EXPECT_TRUE(HasResultMap());
    ASSERT_NE(CSiteMap::GetCurrentMap(), nullptr);
    // The crawl makes a map of its own with the same kind of style instead of reusing the old one.
    // The old pointer is only compared here, never followed.
    EXPECT_NE(CSiteMap::GetCurrentMap(), previous);
    ASSERT_NE(CSiteMap::GetCurrentMap()->GetStyle(), nullptr);
    EXPECT_EQ(CSiteMap::GetCurrentMap()->GetStyle()->GetMapKind(), -1);
}

// ---- Failures -----------------------------------------------------------------------------

TEST_F(CrawlerTest, InvalidSchemesAreReportedBeforeAnythingIsTraversed) {
    // Neither address is HTTP or HTTPS. Both are refused inside Crawl(), after the start line has
    // been logged but before a link is registered.
    for (const char* start : {"mailto:x@y.test", "ftp://files.test/"}) {
        SCOPED_TRACE(start);
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        m_web.ClearCalls();
        // Each address gets an empty log, otherwise the lines of the first run would satisfy the
        // searches for the second.
        m_env.RestartLog();

        CCrawler(start).Crawl(kCrawlEntireSite, true);

        ASSERT_EQ(testhost::Messages().size(), 1u);
        EXPECT_TRUE(Reported(kBadSchemeText));
        EXPECT_EQ(testhost::Messages()[0].flags & kHostMessageKindMask, kHostMessageError);
        const std::string log = LogText();
        EXPECT_NE(log.find("***** Start of Crawl *****"), std::string::npos);
        // The closing line belongs to a run that got through, so it must be absent. The error is
        // caught within Crawl(), and the timings are still written on this path.
        EXPECT_EQ(log.find("***** End of Crawl"), std::string::npos);
        EXPECT_NE(log.find("CCrawler:Crawl caught CError"), std::string::npos);
        EXPECT_NE(log.find("Performance Timings"), std::string::npos);
        EXPECT_NE(log.find("Download:\t"), std::string::npos);
        EXPECT_FALSE(HasResultMap());
        EXPECT_EQ(AfterCrawlRulesRan(), 0);
        EXPECT_EQ(m_web.CountPageCalls(), 0);
        // Nothing was registered in the link hash, so a refused address leaves no trace for the
        // next crawl to find.
        EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
        EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
    }
}

TEST_F(CrawlerTest, BlockedStartPageEndsWithNothingFetched) {
    // The block has to be in the preferences before the run. The page is served all the same, so
    // that a fetch would succeed and be noticed.
    CPrefs::Global().m_blockedURLs.Add("http://site.test/");
    m_web.SetPage("http://site.test/", 200, kHtml, Html(Link("a.html")));

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    const std::string log = LogText();
    EXPECT_NE(log.find("CWeb::Traverse: start page blocked"), std::string::npos);
    EXPECT_NE(log.find("] 0 pages crawled"), std::string::npos);
    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlStartBlocked);
    EXPECT_EQ(m_web.CountPageCalls(), 0);
    // The start page exists and carries the issue although it was never fetched, so the user has a
    // page on which to see why the crawl is empty.
    CPage* start = FindPage("http://site.test/");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetStatus(), 1004);
    const std::vector<std::string> rules = testsupport::GetIssueRuleIds(start);
    EXPECT_NE(std::find(rules.begin(), rules.end(), "ErrCrawlAllBlocked"), rules.end());
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
}

TEST_F(CrawlerTest, ARefusedStartLinkLeavesNothingBehindInTheLinkHash) {
    // With no room for pages the start link is refused but registered; the
    // run frees it, and no lookup may still find it afterwards.
    CPrefs::Global().m_maxPageCount.m_value = 0;
    m_web.SetPage("http://site.test/", 200, kHtml, Html(Link("a.html")));

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    EXPECT_EQ(m_web.CountPageCalls(), 0);
    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlStartBlocked);
    EXPECT_EQ(g_theWeb.GetLinkHashCount(), 0u);
    // A separate link with the same address and kind serves as the search key. A lookup that still
    // returned a link would be returning one the run has freed.
    CLink probe(nullptr, "http://site.test/", kLinkHyperlink);
    EXPECT_EQ(g_theWeb.FindKnownLink(&probe), nullptr);
}

TEST_F(CrawlerTest, MemoryCheckFailureIsReportedAndTheRunStillCloses) {
    // Set before the run, so the check fails before the first page is fetched. This takes the
    // error path: one message, timings, but no closing line and no map, in contrast to the next
    // test.
    testhost::SetMemoryCheckResult(12);
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    EXPECT_EQ(testhost::Messages().size(), 1u);
    EXPECT_EQ(m_web.CountPageCalls(), 0);
    const std::string log = LogText();
    EXPECT_EQ(log.find("***** End of Crawl"), std::string::npos);
    EXPECT_NE(log.find("CCrawler:Crawl caught CError"), std::string::npos);
    EXPECT_NE(log.find("Performance Timings"), std::string::npos);
    EXPECT_FALSE(HasResultMap());
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
}

TEST_F(CrawlerTest, MemoryFailureDuringTheTraverseIsShownOnceAfterTheResultsAreMapped) {
    CPrefs& prefs = CPrefs::Global();
    m_web.SetPage("http://site.test/", 200, kHtml, Html(Link("a.html") + Link("b.html")));
    m_web.SetPage("http://site.test/a.html", 200, kHtml, Html(""));
    m_web.SetPage("http://site.test/b.html", 200, kHtml, Html(""));
    // Memory runs short once the start page is being fetched: the next page
    // handed out fails the check.
    m_web.m_onFetch = [](CPage*) { testhost::SetMemoryCheckResult(12); };
    const std::int64_t sites = prefs.m_sitesMapped.m_value;

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    // One message is expected, however many threads find the memory short.
    ASSERT_EQ(testhost::Messages().size(), 1u);
    EXPECT_EQ(testhost::Messages()[0].flags & kHostMessageKindMask, kHostMessageError);
    const std::string log = LogText();
    EXPECT_NE(log.find("***** End of Crawl ("), std::string::npos);
    // The failure does not leave Crawl() as an error: it ends the traverse, and the rules after
    // the crawl, the map and the statistics still follow.
    EXPECT_EQ(log.find("CCrawler:Crawl caught CError"), std::string::npos);
    EXPECT_EQ(AfterCrawlRulesRan(), 1);
    EXPECT_TRUE(HasResultMap());
    EXPECT_EQ(prefs.m_sitesMapped.m_value, sites + 1);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
}

TEST_F(CrawlerTest, CancelStopsVisitingButTheRunStillMapsAndLogs) {
    std::string body;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "p" + std::to_string(i) + ".html";
        body += Link(name);
        m_web.SetPage("http://site.test/" + name, 200, kHtml, Html(""));
    }
    m_web.SetPage("http://site.test/", 200, kHtml, Html(body));
    // The first of the thirty pages fetched, by the crawl thread or a worker
    // (which take from opposite ends), cancels.
    m_web.m_onFetch = [](CPage* page) {
        // The start page is left out, because cancelling during its fetch would stop the crawl
        // before the thirty links were known.
        if (std::string(page->GetOwnLink()->GetUrlText()) != "http://site.test/")
            testhost::SetCrawlerState(kCrawlerCancelRequested);
    };
    // The delay keeps fetches from being finished in an instant, which gives the cancel time to
    // take effect while pages are still waiting.
    m_web.SetLatency(5, 5);

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    // A full crawl makes 31 page calls, the start page and thirty more. How many are already under
    // way at the cancel depends on the threads, so only a smaller number can be required.
    EXPECT_LT(m_web.CountPageCalls(), 31);
    EXPECT_TRUE(testhost::Messages().empty());
    EXPECT_NE(LogText().find("***** End of Crawl ("), std::string::npos);
    EXPECT_EQ(AfterCrawlRulesRan(), 1);
    EXPECT_TRUE(HasResultMap());
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

TEST_F(CrawlerTest, ShutdownSkipsMapAndStatisticsSilently) {
    CPrefs& prefs = CPrefs::Global();
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));
    const std::int64_t sites = prefs.m_sitesMapped.m_value;
    // The state is set before the crawl begins. Unlike a cancel, it leaves out the map, the
    // statistics and the closing line, but the rules after the crawl still run and the control
    // still returns to no crawl.
    testhost::SetCrawlerState(kCrawlerShuttingDown);

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    EXPECT_TRUE(testhost::Messages().empty());
    EXPECT_EQ(AfterCrawlRulesRan(), 1);
    EXPECT_FALSE(HasResultMap());
    EXPECT_EQ(prefs.m_sitesMapped.m_value, sites);
    EXPECT_EQ(LogText().find("***** End of Crawl"), std::string::npos);
    EXPECT_EQ(m_web.GetCrawlState(), kBrowserNoCrawl);
}

TEST_F(CrawlerTest, FailedPagesAreToldToTheHostOnceOutsideKindFourAndNeverWhenCancelled) {
    struct Case {
        const char* name;
        int scope;
        int kind;
        bool cancel;
        long calls;
    };
    std::string body = Link("missing.html");
    for (int i = 0; i < 10; ++i) {
        const std::string name = "p" + std::to_string(i) + ".html";
        body += Link(name);
        m_web.SetPage("http://site.test/" + name, 200, kHtml, Html(""));
    }
    m_web.SetPage("http://site.test/", 200, kHtml, Html(body));
    // missing.html has no answer: 404.
    m_web.SetLatency(5, 5);
    // The first and the third row differ only in the cancel, the first and the second only in the
    // scope, so each difference in the expected calls has one cause.
    for (const Case& c : {Case{"single job", 7, kCrawlSingleJob, false, 1},
                          Case{"normal crawl", kCrawlEntireSite, kCrawlNormal, false, 0},
                          Case{"cancelled single job", 7, kCrawlSingleJob, true, 0}}) {
        SCOPED_TRACE(c.name);
        testhost::Reset();
        testhost::SetCrawlerState(kCrawlerScanning);
        m_web.ClearSeen();
        m_env.RestartLog();
        // The callback holds a reference to the current row, so it is taken away after the crawl,
        // before the loop moves on.
        m_web.m_onFetch = [&c](CPage* page) {
            if (c.cancel && std::string(page->GetOwnLink()->GetUrlText()) == "http://site.test/p0.html")
                testhost::SetCrawlerState(kCrawlerCancelRequested);
        };

        CCrawler("http://site.test/").Crawl(c.scope, false);
        m_web.m_onFetch = {};

        EXPECT_EQ(g_theWeb.GetCrawlKind(), c.kind);
        // Every run leaves a page that is not fine: only kind and cancel decide.
        EXPECT_LT(g_theWeb.CountPagesWithStatus(200) + g_theWeb.CountPagesWithStatus(1003),
                  g_theWeb.GetPageCount(-1));
        // The host is told once for the whole run, not once for each failed page, and Reset() at
        // the start of the row has set the counter back.
        EXPECT_EQ(testhost::CrawlHadFailuresCount(), c.calls);
        EXPECT_NE(LogText().find("***** End of Crawl ("), std::string::npos);
    }
}

// ---- Rule timings --------------------------------------------------------------------------

TEST_F(CrawlerTest, RuleTimingsListOnlyRulesAboveAHundredthOfCheckRules) {
    // Builds a rule with its timing and counts already filled in. The total is in nanoseconds, so
    // 10 ms become 10,000,000, and one filter code other than zero is enough to make the rule
    // count as filtered.
    auto addRule = [](const char* id, std::int64_t ms, std::int32_t kind, bool filter, std::int64_t tested,
                      std::int64_t skipped) {
        CRule* rule = new CRule(kind);
        rule->m_ruleId = id;
        rule->m_timer.m_total = static_cast<std::uint64_t>(ms) * 1000000u;
        if (filter) rule->m_filterCodes[0] = 7;
        rule->m_evaluations = tested;
        rule->m_filterSkips = skipped;
        g_theRuleSet.AddRule(rule);
    };
    // Removes the rules that SetUp registered, so that the percentages below are worked out over
    // exactly the four rules added here.
    g_theRuleSet.Clear();
    // The limit is a hundredth of the 1000 ms set for Check Rules, so 10 ms. This rule stands on
    // it and is not listed, the next one with 11 ms is, and the rule with 2 ms stays below it.
    addRule("AtTheLimit", 10, kRuleQuery, false, 100, 10);
    addRule("AboveTheLimit", 11, kRuleQuery, true, 100, 40);
    addRule("ParserRule", 0, kRuleParser, false, 0, 0);
    addRule("Quiet", 2, kRuleQuery, false, 0, 0);
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));
    // The check-rules phase is timed during the traverse; fixed here, after
    // it, so the threshold is exactly 10 ms.
    testhost::SetAfterResultMapObserver([] { g_theWeb.GetTimer(kTimerCheckRules) = CPerfTimer{0, 1000u * 1000000u}; });

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);
    testhost::SetAfterResultMapObserver({});
    // Cleared again so that these four rules do not stay in the global set for later tests.
    g_theRuleSet.Clear();

    const std::string log = LogText();
    const std::size_t at = log.find("RuleId\tMillisecs\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("] Check Rules:\t1000\tmillisecs\n"), std::string::npos);
    EXPECT_NE(log.find("] AboveTheLimit\t11\n", at), std::string::npos);
    EXPECT_EQ(log.find("AtTheLimit\t", at), std::string::npos);
    EXPECT_EQ(log.find("Quiet\t", at), std::string::npos);
    // The sum takes in all four rules, listed or not: 10 + 11 + 0 + 2 = 23.
    EXPECT_NE(log.find("] Rules: 23 millisecs\n", at), std::string::npos);
    // AboveTheLimit has a filter and ParserRule is of kind 1: 2 of 4.
    EXPECT_NE(log.find("] Rules: 50% rules have filters\n", at), std::string::npos);
    // Skips are set against evaluations over all rules: 10 + 40 = 50 skipped of 100 + 100 = 200
    // makes 25%.
    EXPECT_NE(log.find("] Rules: 25% rules filtered\n", at), std::string::npos);
}

TEST_F(CrawlerTest, NoRulesMeansNoRuleRatios) {
    // Has to come after SetUp, which adds rules of its own. With an empty set both ratios would
    // divide by zero, so their lines are left out while the sum is still logged as 0.
    g_theRuleSet.Clear();
    m_web.SetPage("http://site.test/", 200, kHtml, Html(""));

    CCrawler("http://site.test/").Crawl(kCrawlEntireSite, false);

    const std::string log = LogText();
    EXPECT_NE(log.find("] Rules: 0 millisecs\n"), std::string::npos);
    EXPECT_EQ(log.find("rules have filters"), std::string::npos);
    EXPECT_EQ(log.find("rules filtered"), std::string::npos);
}

}  // namespace
