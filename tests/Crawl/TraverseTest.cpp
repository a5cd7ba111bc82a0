// The traverse over a fake web: who fetches and visits what, cancelling, the
// crawl kinds and modes, the failure path, the wait between requests to one
// server and the progress estimate.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/SiteTree.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FakeWebControl.h"
#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/StandInJournal.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("traverse-test", {}, testsupport::Resources::Shipped);
}
// Set during static initialisation, before main runs the tests, so the private environment is in
// place when the fixtures start. The comma expression drops the returned path and stores true.
[[maybe_unused]] const bool g_envReady = (Env(), true);

constexpr const char* kHtml = "text/html";

// The href serves as both address and visible text and goes in unescaped, so pass only names
// without quotes or markup characters.
std::string Anchor(const std::string& href) { return "<a href=\"" + href + "\">" + href + "</a>\n"; }
using crawltest::AllPages;
using crawltest::Html;
using crawltest::IsAdoptedByWeb;

// The result is cut to whole milliseconds, so 899.9 ms reads as 899. Lower bounds checked against
// it need a little slack.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every test works on the one global g_theWeb, so state can carry over from one test to the next.
// Tests that count requests or slots therefore clear the calls or note the earlier count first.
class TraverseFixture : public ::testing::Test {
protected:
    // The log has to be on, because PagesCrawled reads its number from the log text.
    void SetUp() override { m_env.Start(&m_web, m_folder.Path() / "run.log", kLogInfo | kLogError); }
    void TearDown() override { m_env.Stop(); }

    // index -> a, b, a 404 address and an address redirected to a; a -> c.
    void SmallSite() {
        // c.html is left out of this index on purpose: it can be found only by reading a.html.
        // missing.html gets no page below, which is what makes it the 404 address.
        m_web.SetPage("http://site.test/index.html", 200, kHtml,
                      Html(Anchor("a.html") + Anchor("b.html") + Anchor("missing.html") + Anchor("moved.html")));
        m_web.SetPage("http://site.test/a.html", 200, kHtml, Html(Anchor("c.html")));
        m_web.SetPage("http://site.test/b.html", 200, kHtml, Html("<p>b</p>"));
        m_web.SetPage("http://site.test/c.html", 200, kHtml, Html("<p>c</p>"));
        // The target is also linked directly from the index, so a.html can be reached in two ways
        // and a double fetch would show up in its call count.
        m_web.SetRedirect("http://site.test/moved.html", "http://site.test/a.html");
    }
    // index -> p0 ... p(count-1).
    void WideSite(int count) {
        std::string links;
        for (int i = 0; i < count; ++i) {
            const std::string name = "p" + std::to_string(i) + ".html";
            links += Anchor(name);
            m_web.SetPage("http://wide.test/" + name, 200, kHtml, Html("<p>" + name + "</p>"));
        }
        // Set last because the loop collects the links for its body. WideSite(40) therefore serves
        // 41 pages, the index included, and the bounds of 41 in the cancel test come from that.
        m_web.SetPage("http://wide.test/index.html", 200, kHtml, Html(links));
    }

    // Runs the traverse; answers the error it threw (null when none).
    testsupport::ErrorPtr Traverse(const std::string& url, int kind = kCrawlNormal, int scope = kScopeEntireSite,
                                   int mode = kTraverseFresh) {
        // Ownership of the start link depends on how far the traverse got. Once the web has
        // adopted it, deleting it here would free it twice; if not, nobody else frees it.
        // CatchError turns a throw into a return value, so this check runs on the failure path
        // too.
        CLink* start = new CLink(nullptr, url.c_str(), 1);
        testsupport::ErrorPtr error =
            testsupport::CatchError([&] { g_theWeb.Traverse(start, {}, kind, scope, mode); });
        if (!IsAdoptedByWeb(start)) delete start;
        return error;
    }

    // The count of the last "N pages crawled" line, -1 when there is none.
    long PagesCrawled() {
        // The last match counts because one test can run several traverses into the same log.
        const std::string text = m_env.LogText();
        const auto at = text.rfind(" pages crawled");
        if (at == std::string::npos) return -1;
        // Walks back over the digits before the phrase. For "12 pages crawled" the match is at 2,
        // begin moves to 0 and the two characters "12" are converted. With no digit there the
        // substring is empty and std::stol throws.
        auto begin = at;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
        return std::stol(text.substr(begin, at - begin));
    }

    // Members are destroyed in reverse order, so m_env goes first, while the folder and the web
    // control handed to its Start still exist. Keep m_env below them.
    testsupport::CTempFolder m_folder{"traverse"};
    CFakeWebControl m_web;
    crawltest::CCrawlTestEnv m_env;
};

// ---- Who fetches and visits ------------------------------------------------------------

TEST_F(TraverseFixture, VisitsEveryPageOnceWithAndWithoutWorkers) {
    // With 0 workers the crawl thread has to fetch everything itself; with 4 the fetches are
    // shared. Both rounds use the same site and the same global web, the second starting fresh
    // over the first.
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        CPrefs::Global().m_downloadWorkers = workers;
        SmallSite();
        // Calls are counted per round. Without this the second round would find 2 calls where 1 is
        // expected.
        m_web.ClearCalls();
        ASSERT_EQ(Traverse("http://site.test/index.html"), nullptr);

        // The 404 and the redirect alias end only their own visits: c is
        // reached through a.
        for (const char* name : {"index", "b", "c", "missing", "moved"}) {
            EXPECT_EQ(m_web.CountCalls(std::string("http://site.test/") + name + ".html"), 1) << name;
        }
        // a, the redirect's target, is fetched once: by itself, or (with
        // workers, when the walk of moved.html ends there first) by that walk,
        // which hands its answer over.
        const int aCalls = m_web.CountCalls("http://site.test/a.html");
        if (workers == 0) {
            EXPECT_EQ(aCalls, 1);
        } else {
            EXPECT_LE(aCalls, 1);
        }
        CPage* a = crawltest::FindPage("http://site.test/a.html");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetStatus(), 200);
        EXPECT_GE(PagesCrawled(), 5);
        // Traverse runs on the test's own thread, so this id is the crawl thread's. Without
        // workers every call must carry it; with workers only the fetch of the start page must.
        const auto self = std::this_thread::get_id();
        for (const auto& call : m_web.GetCalls()) {
            if (workers == 0 || call.url == "http://site.test/index.html") {
                EXPECT_EQ(call.thread, self) << call.url;
            }
        }
        EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
        // No download is left half done for the next traverse.
        for (CPage* page : AllPages()) EXPECT_EQ(page->GetDownloadState(), CPage::kDownloadNone);
        EXPECT_NE(g_theWeb.GetSiteTree(), nullptr);
        EXPECT_EQ(g_theWeb.GetTraverseMode(), kTraverseNone);
    }
}

// The crawl thread fetches b itself and the control throws there; c, which
// is visited after b, shows that the pass went on.
TEST_F(TraverseFixture, AFailedVisitEndsOnlyThatPage) {
    CPrefs::Global().m_downloadWorkers = 0;
    SmallSite();
    // Content type and body are those of a good page, so the throw is the only thing that can make
    // this visit fail.
    CFakeWebControl::Answer failing;
    failing.contentType = kHtml;
    failing.body = Html("<p>b</p>");
    failing.throwError = true;
    // Has to follow SmallSite, which sets an ordinary page for the same address.
    m_web.SetAnswer("http://site.test/b.html", failing);
    testsupport::ErrorPtr error = Traverse("http://site.test/index.html");
    EXPECT_EQ(error, nullptr);
    for (const char* name : {"index", "a", "b", "c", "missing", "moved"}) {
        EXPECT_EQ(m_web.CountCalls(std::string("http://site.test/") + name + ".html"), 1) << name;
    }
    CPage* b = crawltest::FindPage("http://site.test/b.html");
    ASSERT_NE(b, nullptr);
    // The address was still requested once, as the loop above checks, but the thrown error must
    // not leave the page looking like a successful fetch.
    EXPECT_NE(b->GetStatus(), 200);
    CPage* c = crawltest::FindPage("http://site.test/c.html");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetStatus(), 200);
    EXPECT_GE(PagesCrawled(), 5);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

TEST_F(TraverseFixture, CancelEndsVisitingAndStopsTheWorkers) {
    WideSite(40);
    m_web.SetLatency(30, 30);
    std::atomic<bool> cancelled{false};
    // A plain variable is enough: the canceller writes it and this thread reads it only after
    // join, which orders the two accesses.
    Clock::time_point cancelAt;
    std::thread canceller([&] {
        // Bounds the polling, so the thread ends and join returns even if the traverse never makes
        // six calls.
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (m_web.CountPageCalls() < 6 && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cancelAt = Clock::now();
        cancelled = true;
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    ASSERT_EQ(Traverse("http://wide.test/index.html"), nullptr);
    // Taken before join, so the time the canceller needs to finish is not charged to the traverse.
    const auto returnedAt = Clock::now();
    canceller.join();
    ASSERT_TRUE(cancelled);
    // Allows 30 ms for a fetch already under way plus 200 ms of slack. A traverse that ended
    // before the cancel would give a negative difference and pass here, so the call count below 41
    // is needed to show that pages were left.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - cancelAt).count(), 30 + 200);
    EXPECT_LT(m_web.CountPageCalls(), 41);
    const long crawled = PagesCrawled();
    EXPECT_GE(crawled, 0);
    EXPECT_LT(crawled, 41);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

TEST_F(TraverseFixture, StartPageOnlyKindVisitsNothing) {
    SmallSite();
    ASSERT_EQ(Traverse("http://site.test/index.html", kCrawlStartPageOnly, kScopeSinglePage), nullptr);
    EXPECT_EQ(m_web.CountPageCalls(), 0);
    // The start page exists as an object although nothing was requested for it.
    EXPECT_EQ(AllPages().size(), 1u);
    EXPECT_EQ(g_theWeb.GetCrawlKind(), kCrawlStartPageOnly);
    EXPECT_EQ(g_theWeb.GetTraverseMode(), kTraverseNone);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
}

TEST_F(TraverseFixture, KeepModeVisitsTheSamePagesAgain) {
    SmallSite();
    ASSERT_EQ(Traverse("http://site.test/index.html"), nullptr);
    // These are pointers, so the comparison after the second traverse demands the same CPage
    // objects in the same order, not merely equal addresses.
    const std::vector<CPage*> before = AllPages();
    CTreeWebStruct* tree = g_theWeb.GetSiteTree();
    ASSERT_NE(tree, nullptr);
    m_web.ClearCalls();

    ASSERT_EQ(Traverse("http://site.test/index.html", kCrawlNormal, kScopeEntireSite, kTraverseKeep), nullptr);
    EXPECT_EQ(AllPages(), before);
    EXPECT_EQ(g_theWeb.GetSiteTree(), tree);
    for (const char* name : {"index", "a", "b", "c"}) {
        EXPECT_EQ(m_web.CountCalls(std::string("http://site.test/") + name + ".html"), 1) << name;
    }
    // The rebuilt link hash finds every page by its own address (an alias
    // page's address leads to the page it redirects to).
    for (CPage* page : before) {
        if (page->TestFlags(CPage::kFlagRedirectAlias)) continue;
        // The probe has no parent page and is built from the address text alone, so the lookup can
        // succeed only through the address.
        CLink probe(nullptr, page->GetOwnLink()->GetUrlText(), 1);
        EXPECT_EQ(g_theWeb.FindPageByLink(&probe), page) << page->GetOwnLink()->GetUrlText();
    }
}

TEST_F(TraverseFixture, MemoryCheckFailureEndsTheTraverseWithSeverityOne) {
    WideSite(10);
    testhost::SetMemoryCheckResult(0xE0003);
    testsupport::ErrorPtr error = Traverse("http://wide.test/index.html");
    // Put back before the first ASSERT, which leaves the test function at once on failure and
    // would let the forced result reach later tests.
    testhost::SetMemoryCheckResult(0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetCode(), 0xE0003);
    EXPECT_EQ(error->GetSeverity(), 1);
    // No page was taken as if it had been fetched.
    EXPECT_EQ(m_web.CountCalls("http://wide.test/index.html"), 0);
    // 0 and not -1: the summary line must be logged even when the traverse ends with an error.
    EXPECT_EQ(PagesCrawled(), 0);
    EXPECT_EQ(CAsyncThread::GetLiveCount(), 0);
    EXPECT_EQ(g_theWeb.GetTraverseMode(), kTraverseNone);
}

// ---- Rechecking one page ---------------------------------------------------------------

std::vector<std::string> LinkTargets(const CPage* page) {
    // Sorted so that two lists compare equal whatever order the page holds its links in. Empty
    // entries are skipped and duplicates are kept.
    std::vector<std::string> urls;
    for (const CLink* link : page->GetLinksOut())
        if (link) urls.push_back(link->GetUrlText());
    std::sort(urls.begin(), urls.end());
    return urls;
}

TEST_F(TraverseFixture, RecheckVisitsOnlyThatPageAgainAndRefreshesItsLinks) {
    SmallSite();
    ASSERT_EQ(Traverse("http://site.test/index.html"), nullptr);
    CPage* b = crawltest::FindPage("http://site.test/b.html");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(LinkTargets(b).empty());
    // Status and link targets of every page except b, taken before the recheck, so that a change
    // to a neighbour is noticed.
    std::map<CPage*, std::pair<int, std::vector<std::string>>> before;
    for (CPage* page : AllPages())
        if (page != b) before[page] = {page->GetStatus(), LinkTargets(page)};

    // The page's copy on the server changed.
    m_web.SetPage("http://site.test/b.html", 200, kHtml, Html(Anchor("c.html") + Anchor("d.html")));
    m_web.SetPage("http://site.test/d.html", 200, kHtml, Html("<p>d</p>"));
    m_web.ClearCalls();
    testhost::SetCrawlerState(kCrawlerScanning);
    g_theWeb.RecheckPage(b);

    EXPECT_EQ(m_web.CountCalls("http://site.test/b.html"), 1);
    // The total is 1, so the newly linked d.html was not fetched, although the fake web has a page
    // ready for it. A recheck records new links without following them.
    EXPECT_EQ(m_web.GetCalls().size(), 1u);
    EXPECT_EQ(LinkTargets(b), (std::vector<std::string>{"http://site.test/c.html", "http://site.test/d.html"}));
    EXPECT_EQ(b->GetStatus(), 200);
    for (const auto& [page, state] : before) {
        EXPECT_EQ(page->GetStatus(), state.first) << page->GetOwnLink()->GetUrlText();
        EXPECT_EQ(LinkTargets(page), state.second) << page->GetOwnLink()->GetUrlText();
    }
    EXPECT_EQ(g_theWeb.GetTraverseMode(), kTraverseNone);
    // Every page is still found by its own address.
    for (CPage* page : AllPages()) {
        if (page->TestFlags(CPage::kFlagRedirectAlias)) continue;
        CLink probe(nullptr, page->GetOwnLink()->GetUrlText(), 1);
        EXPECT_EQ(g_theWeb.FindPageByLink(&probe), page) << page->GetOwnLink()->GetUrlText();
    }
}

// ---- The wait between requests ----------------------------------------------------------

class WaitFixture : public TraverseFixture {
protected:
    // A null url passes a null link, which the case without a link needs. The link belongs to this
    // function and is freed when the wait returns.
    void Wait(const char* url, bool countdown = false) {
        std::unique_ptr<CLink> link(url ? new CLink(nullptr, url, 1) : nullptr);
        g_theWeb.WaitBetweenPages(link.get(), countdown);
    }
    // Counts the processor time of the calling thread only, so sleeping adds next to nothing. 1 s
    // and 500,000,000 ns give 1500.
    static double ThreadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    }
};

TEST_F(WaitFixture, WaitingSleepsInsteadOfSpinning) {
    CPrefs::Global().m_pageDelay.m_value = 1000;
    const auto first = Clock::now();
    Wait("http://cpu.test/a.html");
    const auto firstDone = Clock::now();
    // The first request of a server is released at once (the engine's own
    // record of the slot, against the delay of 1000 it would otherwise keep).
    const std::vector<std::int64_t> slots = g_theWeb.GetRequestSchedule("http://cpu.test/");
    ASSERT_EQ(slots.size(), 1u);
    // Brings steady clock times into the unit of the schedule, whole milliseconds since the
    // clock's epoch, so that they compare directly with a slot.
    const auto ms = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(slots[0], ms(first));
    EXPECT_LE(slots[0], ms(firstDone));
    // Half the delay separates the two outcomes: a slot at once is near 0, one that had kept the
    // delay would be near 1000.
    EXPECT_LT(slots[0] - ms(first), 500);

    const double cpu = ThreadCpuMs();
    const auto second = Clock::now();
    Wait("http://cpu.test/b.html");
    // The delay runs from the first slot, which lies slightly before this measurement starts, so a
    // little less than 1000 ms may be left.
    EXPECT_GE(MsSince(second), 900);
    // A loop polling the clock would use about as much processor time as the 900 ms or more it
    // waits.
    EXPECT_LT(ThreadCpuMs() - cpu, 50.0);
}

TEST_F(WaitFixture, CountdownShowsEachWholeSecondOnce) {
    CPrefs::Global().m_pageDelay.m_value = 2500;
    // The first request is released at once and shows nothing; it only takes the slot that makes
    // the second one wait.
    Wait("http://countdown.test/a.html", true);
    Wait("http://countdown.test/b.html", true);
    std::vector<std::wstring> shown;
    for (const std::wstring& text : testhost::StatusTexts()) {
        if (text.find(L"Server load delay") != std::wstring::npos) shown.push_back(text);
    }
    // The time left is rounded down: 2500 ms shows 2, the text changes to 1 below 2000 ms, and the
    // last part second shows no text.
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Server load delay (2 seconds remaining)",
                                                L"Server load delay (1 seconds remaining)"}));
}

TEST_F(WaitFixture, CasesWithoutAnyWait) {
    struct Case {
        const char* name;
        std::int64_t delay;
        const char* first;
        const char* second;
        int state;
    };
    // Each row sends two requests in turn, and with a delay of 5000 the second would wait if the
    // row's condition did not prevent it. The last two rows show that host and port together make
    // a server.
    const Case cases[] = {
        {"PageDelay 0", 0, "http://none.test/a", "http://none.test/b", kCrawlerScanning},
        {"file links", 5000, "file:///tmp/a.html", "file:///tmp/b.html", kCrawlerScanning},
        {"no link", 5000, nullptr, nullptr, kCrawlerScanning},
        {"not scanning", 5000, "http://idle.test/a", "http://idle.test/b", kCrawlerIdle},
        {"another port", 5000, "http://ports.test:8080/a", "http://ports.test:8081/a", kCrawlerScanning},
        {"another host", 5000, "http://one.test/a", "http://two.test/a", kCrawlerScanning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPrefs::Global().m_pageDelay.m_value = c.delay;
        testhost::SetCrawlerState(c.state);
        const auto start = Clock::now();
        Wait(c.first);
        Wait(c.second);
        // Half the delay a wait would keep: a loaded machine cannot blur it.
        EXPECT_LT(MsSince(start), 2500);
    }
}

TEST_F(WaitFixture, RequestsAskingTogetherAreSpacedFromTheirStarts) {
    CPrefs::Global().m_pageDelay.m_value = 100;
    const auto start = Clock::now();
    // Sized before the threads start, so each one writes its own element without a lock and
    // nothing is reallocated.
    std::vector<long long> done(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            Wait(("http://spaced.test/p" + std::to_string(i)).c_str());
            done[static_cast<std::size_t>(i)] = MsSince(start);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::sort(done.begin(), done.end());
    // Starts are due at 0, 100, 200 and 300 ms, so after sorting, entry k must be at least k *
    // 100. The 2 ms allow for times cut to whole milliseconds.
    for (std::size_t k = 0; k < done.size(); ++k) EXPECT_GE(done[k], static_cast<long long>(k) * 100 - 2) << k;
    // The last start is due at 300 ms, with 150 ms of slack. Delays that added up beyond the three
    // gaps would exceed this.
    EXPECT_LT(done.back(), 300 + 150);
}

// The engine's own schedule: no two starts to one server closer than
// PageDelay, and every caller goes only at or after its start.
TEST_F(WaitFixture, ScheduleKeepsStartsToOneServerPageDelayApart) {
    constexpr std::int64_t kDelay = 20;
    CPrefs::Global().m_pageDelay.m_value = kDelay;
    const char* url = "http://schedule.test/p";
    // The schedule lives in the global web and may already hold slots for this server, for
    // instance when the test is repeated. They are cut off below so that only this run's slots are
    // judged.
    const std::size_t before = g_theWeb.GetRequestSchedule(url).size();
    std::mutex lock;
    std::vector<std::int64_t> gone;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 6; ++k) {
                Wait(url);
                // Read before taking the lock; time spent waiting for the lock would make a caller
                // look later than it was and hide an early release.
                const std::int64_t now = GetMonotonicMs();
                std::lock_guard<std::mutex> guard(lock);
                gone.push_back(now);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::vector<std::int64_t> slots = g_theWeb.GetRequestSchedule(url);
    slots.erase(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(before));
    // Four threads with six requests each. Stopping here on a mismatch also keeps the index into
    // gone below within its 24 entries.
    ASSERT_EQ(slots.size(), 24u);
    ASSERT_TRUE(std::is_sorted(slots.begin(), slots.end()));
    for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_GE(slots[i] - slots[i - 1], kDelay) << i;
    std::sort(gone.begin(), gone.end());
    // Threads do not record which slot they got, so the sorted lists are compared. If each caller
    // left at or after its own slot, the i-th departure cannot precede the i-th slot: with slots
    // 0, 20 and 40, a second departure at 15 fails.
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_GE(gone[i], slots[i]) << i;
}

std::atomic<std::int64_t> g_wallClockStep{0};
std::int64_t SteppedWallClock() {
    // Takes itself out as the source while it reads the real time; otherwise GetTimeMs would call
    // back into this function without end. The previous source is restored before the step is
    // added.
    const WallClockSource previous = SetWallClockSource(nullptr);
    const std::int64_t now = GetTimeMs();
    SetWallClockSource(previous);
    return now + g_wallClockStep.load();
}

TEST_F(WaitFixture, ScheduleHoldsAcrossAWallClockStep) {
    constexpr std::int64_t kDelay = 150;
    CPrefs::Global().m_pageDelay.m_value = kDelay;
    const char* url = "http://clockstep.test/p";
    const std::size_t before = g_theWeb.GetRequestSchedule(url).size();
    g_wallClockStep = 0;
    const WallClockSource previous = SetWallClockSource(&SteppedWallClock);
    Wait(url);
    // A schedule based on the wall clock would now believe the delay long over and release the
    // second request at once.
    g_wallClockStep = 3600 * 1000;  // the clock is set an hour ahead
    Wait(url);
    const std::int64_t second = GetMonotonicMs();
    // Restored before the assertions, since a failing ASSERT returns early and would leave the
    // stepped clock installed.
    SetWallClockSource(previous);
    const std::vector<std::int64_t> slots = g_theWeb.GetRequestSchedule(url);
    ASSERT_EQ(slots.size(), before + 2);
    EXPECT_GE(slots[before + 1] - slots[before], kDelay);
    // The upper bound catches a slot written from the stepped clock, which would lie about
    // 3,600,000 ms after the first.
    EXPECT_LT(slots[before + 1] - slots[before], kDelay + 1000);
    EXPECT_GE(second, slots[before + 1]);
}

TEST_F(WaitFixture, LeavingTheScanningStateEndsTheWait) {
    CPrefs::Global().m_pageDelay.m_value = 5000;
    Wait("http://cancel.test/a");
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        testhost::SetCrawlerState(kCrawlerCancelRequested);
    });
    const auto start = Clock::now();
    // Almost the whole 5000 ms is still to run here, so returning within 300 ms is possible only
    // if the state change interrupts the wait.
    Wait("http://cancel.test/b");
    canceller.join();
    EXPECT_LT(MsSince(start), 150 + 150);
}

// ---- Progress ----------------------------------------------------------------------------

TEST_F(TraverseFixture, ProgressEstimate) {
    CCrawlBuilder builder(g_theWeb);
    // One page is added by hand and no crawl runs, so the number of pages found stays at 1 for all
    // rows.
    CPage* page = builder.AddStartPage(builder.AddSite("http://progress.test/"));
    struct Row {
        long visited;
        std::int64_t limit;
        long percent;
    };
    // The ratio counts against the pages found (one here) or the page limit
    // when that is smaller; never above 100.
    const Row rows[] = {
        {10, 16072, 52}, {50, 16072, 66}, {100, 16072, 70}, {20000, 16072, 93}, {5, 0, 50}, {5, -3, 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.visited);
        testhost::Reset();
        CPrefs::Global().m_maxPageCount.m_value = row.limit;
        g_theWeb.UpdateProgress(page, row.visited);
        // Must be an ASSERT: back() on an empty list in the next line would be undefined
        // behaviour.
        ASSERT_EQ(testhost::ProgressShown().size(), 1u);
        EXPECT_EQ(testhost::ProgressShown().back(), row.percent);
    }
    // Nothing to show before the first visit or without a page.
    testhost::Reset();
    g_theWeb.UpdateProgress(page, 0);
    g_theWeb.UpdateProgress(nullptr, 10);
    EXPECT_TRUE(testhost::ProgressShown().empty());
}

}  // namespace
