// A page's visit over the fake web: who fetches (reservation, waiting,
// non-waiting callers), the status rules, what the collect half parses,
// keeps and deletes, and the thumbnail step without a renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Check/Validator.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/ParseThread.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "CrawlBuilder.h"
#include "CrawlTestEnv.h"
#include "FakeWebControl.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "ViewSourcePages.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A named private environment with the shipped resources, as the visit reads preferences and
// writes into the temporary folder, which one test creates and inspects.
const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("page-visit-test", {}, testsupport::Resources::Shipped);
}
// Runs during static initialisation, ahead of the tests. Only the side effect of the call matters.
[[maybe_unused]] const bool g_envReady = (Env(), true);

constexpr const char* kHtml = "text/html";

// Gives one title and one outgoing link, so a test can tell a parsed page from an unparsed one by
// looking at the title and the link list. The arguments are inserted as they are, without
// escaping.
std::string PageWithLink(const std::string& title, const std::string& href) {
    return "<!DOCTYPE html>\n<html><head><title>" + title + "</title></head><body>\n<a href=\"" + href +
           "\">next</a>\n</body></html>\n";
}

std::string Text(const CPooledString& text) { return text.c_str(); }

// The state is read under the web's mutex because another thread may be changing it while a
// download runs.
std::uint8_t StateOf(const CPage* page) {
    CThreadLock guard(g_theWeb.GetMutex());
    return page->GetDownloadState();
}

// Lets a test put a page into a state directly, for example in progress, which is how a page looks
// once it has been reserved for a worker.
void SetState(CPage* page, std::uint8_t state) {
    CThreadLock guard(g_theWeb.GetMutex());
    page->SetDownloadState(state);
}

// Counts occurrences that do not overlap, as the search resumes after the end of each match. The
// needle must not be empty, or the position would not advance.
long CountOf(const std::string& text, const std::string& needle) {
    long count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// Waits (bounded) until the fake has a fetch in flight.
bool WaitForFetchStart(const CFakeWebControl& fake) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Polls once a millisecond and gives up after five seconds. A fetch that starts and ends
    // between two polls would be missed, so callers give the fake a latency of several hundred
    // milliseconds.
    while (fake.InFlight() == 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the call and answers the CError it threw (deleted), or null.
template <typename F>
std::int64_t ThrownCode(F&& call, bool* thrown) {
    *thrown = false;
    // CError is thrown by pointer. Other exception types pass through to the test framework.
    try {
        call();
    } catch (CError* error) {
        *thrown = true;
        // The code is read before the error is deleted, since the object is gone afterwards.
        const std::int64_t code = error->GetCode();
        CError::Delete(error);
        return code;
    }
    // Code 0 is a genuine result of a thrown error, so "nothing thrown" is told apart by the flag
    // and by -1.
    return -1;
}

class PageVisitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts its own log where it wants one.
        m_env.Start(&m_fake, {}, 0xFF, crawltest::PrefValues::Keep);
        // The delay is zero so the waits between pages cost no time. They are still written to the
        // log, where one test counts them.
        CPrefs::Global().m_pageDelay.m_value = 0;
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetTraverseMode(kTraverseFresh);
        m_site = m_builder.AddSite("http://site.test/");
        m_start = m_builder.AddStartPage(m_site);
    }
    void TearDown() override {
        // Stops a log that a test may have left open by returning early from a failed assertion.
        g_theLog.StopLogging();
        m_builder.Clear();
        m_env.Stop();
    }

    // The file lies in the test's own folder. StopLog must be given the same name to read it back.
    void StartLog(const char* name) { g_theLog.StartLogging(0xFF, m_folder.WideFile(name).c_str()); }
    // Logging ends before the file is opened, so that the text read is complete.
    std::string StopLog(const char* name) {
        g_theLog.StopLogging();
        std::ifstream in(m_folder.File(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Registers the answer with the fake and adds the page, but fetches nothing yet. The request
    // happens in a later Download or Collect, which is why call counts start at zero.
    CPage* AddFetchedPage(const std::string& url, const std::string& type, const std::string& body,
                          int kind = kLinkHyperlink, int status = 200) {
        m_fake.SetPage(url, status, type, body);
        return m_builder.AddPage(m_start, url.c_str(), kind);
    }

    // Declared first and so destroyed last: the folder outlives the other members, which may still
    // have files in it.
    testsupport::CTempFolder m_folder{"zen-visit"};
    CFakeWebControl m_fake;
    CCrawlBuilder m_builder{g_theWeb};
    CValidator m_validator;
    CSite* m_site = nullptr;
    CPage* m_start = nullptr;
    // Declared after the fake web control it is started with, so it is destroyed before it.
    crawltest::CCrawlTestEnv m_env;
};

// ---- Who fetches ------------------------------------------------------------------------

TEST_F(PageVisitTest, WorkerFetchedPageIsNotFetchedAgainAndSkipsTheSecondWait) {
    g_theWeb.SetCrawlKind(kCrawlSingleJob);  // the thumbnail step runs outside kind 4
    const std::string url = "http://site.test/a.html";
    CPage* page = AddFetchedPage(url, kHtml, PageWithLink("A", "b.html"));

    StartLog("worker.log");
    SetState(page, CPage::kDownloadInProgress);  // the worker's selection reserved it
    std::thread::id workerId;
    // The thread notes its id before it downloads. The test reads it after the join, so no lock is
    // needed, and compares it with the thread that the fake recorded.
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        page->Download(false);
    });
    worker.join();
    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);
    // The page is already in the done state, so Collect goes on with the worker's copy and sends
    // no second request.
    page->Collect(&m_validator);
    const std::string log = StopLog("worker.log");

    ASSERT_EQ(m_fake.CountCalls(url), 1);
    EXPECT_EQ(m_fake.GetCalls().at(0).thread, workerId);
    // The worker's wait before its request, and none in the collect half.
    EXPECT_EQ(CountOf(log, "CWeb::WaitBetweenPages: IN"), 1);
    EXPECT_NE(log.find("CPage::Download: already downloaded " + url), std::string::npos);

    // The same page fetched by the collect half waits twice: before the
    // request and again before the thumbnail.
    const std::string other = "http://site.test/c.html";
    CPage* fresh = AddFetchedPage(other, kHtml, PageWithLink("C", "a.html"));
    StartLog("crawl.log");
    // Here the page was neither reserved nor downloaded, so Collect has to fetch it on this
    // thread.
    fresh->Collect(&m_validator);
    const std::string crawlLog = StopLog("crawl.log");
    EXPECT_EQ(m_fake.CountCalls(other), 1);
    EXPECT_EQ(CountOf(crawlLog, "CWeb::WaitBetweenPages: IN"), 2);
}

TEST_F(PageVisitTest, NonWaitingCallerMeetingAFetchInProgressLeavesIt) {
    const std::string url = "http://site.test/slow.html";
    CPage* page = AddFetchedPage(url, kHtml, PageWithLink("Slow", "x.html"));
    // 600 ms leaves room on both sides: the second caller must be back within 400 ms, and the
    // first fetch should then still be running.
    m_fake.SetLatency(600, 600);

    std::thread crawl([&] { page->Download(true); });
    // The second call is made only when a request is known to be in flight. Earlier, it might find
    // the page untouched.
    ASSERT_TRUE(WaitForFetchStart(m_fake));
    const auto before = Clock::now();
    page->Download(false);
    const auto took = Clock::now() - before;

    EXPECT_LT(took, std::chrono::milliseconds(400)) << "a non-waiting caller must not wait";
    // Still one request, so the second caller neither waited for the first nor started its own.
    EXPECT_EQ(m_fake.InFlight(), 1);
    EXPECT_EQ(StateOf(page), CPage::kDownloadInProgress);
    crawl.join();
    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);
    EXPECT_EQ(m_fake.CountCalls(url), 1);
}

TEST_F(PageVisitTest, WaitingCrawlThreadWaitsForTheWorkersFetchToEnd) {
    const std::string url = "http://site.test/worker.html";
    CPage* page = AddFetchedPage(url, kHtml, PageWithLink("Worker", "x.html"));
    m_fake.SetLatency(300, 300);
    // The reservation is made before the thread starts, because a worker's Download(false) fetches
    // a page that is reserved for it and leaves others alone.
    SetState(page, CPage::kDownloadInProgress);

    std::thread worker([&] { page->Download(false); });
    // The crawl thread must meet a running fetch. A reservation not yet started would be taken
    // over by it, which the next test covers.
    ASSERT_TRUE(WaitForFetchStart(m_fake));
    page->Download(true);
    // The time is taken before the join, since the join itself waits for the worker and would hide
    // a return that came too early.
    const auto returned = Clock::now();
    worker.join();

    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);
    ASSERT_EQ(m_fake.CountCalls(url), 1);
    // The fake's recorded end of the request must not lie after the moment when the waiting call
    // came back.
    EXPECT_LE(m_fake.GetCalls().at(0).end, returned) << "returned before the fetch ended";
    EXPECT_EQ(page->GetHeaders().GetStatus(), 200);
}

TEST_F(PageVisitTest, UnstartedReservationIsTakenUpOnceAndALateWorkerLeavesThePage) {
    const std::string url = "http://site.test/late.html";
    CPage* page = AddFetchedPage(url, kHtml, PageWithLink("Late", "x.html"));
    SetState(page, CPage::kDownloadInProgress);  // reserved; the worker is not there yet

    // The waiting caller finds a reservation that no thread has begun to serve. It does the fetch
    // itself, as the recorded thread id shows.
    page->Download(true);
    ASSERT_EQ(m_fake.CountCalls(url), 1);
    EXPECT_EQ(m_fake.GetCalls().at(0).thread, std::this_thread::get_id());
    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);

    // The worker arrives after the fetch, and after the copy was cleaned up.
    page->Download(false);
    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);
    // Imitates the state after the local copy has been deleted. The late worker must not take this
    // for a page to fetch: without a reservation it leaves the state and the call count as they
    // are.
    SetState(page, CPage::kDownloadNone);
    page->Download(false);
    EXPECT_EQ(StateOf(page), CPage::kDownloadNone);
    EXPECT_EQ(m_fake.CountCalls(url), 1);
}

TEST_F(PageVisitTest, AFailedFetchStillEndsInStateTwo) {
    const std::string url = "http://site.test/broken.html";
    CFakeWebControl::Answer answer;
    // The fake throws instead of answering, which takes the download out through its error path.
    answer.throwError = true;
    m_fake.SetAnswer(url, answer);
    CPage* page = m_builder.AddPage(m_start, url.c_str());

    bool thrown = false;
    ThrownCode([&] { page->Download(true); }, &thrown);
    EXPECT_TRUE(thrown);
    // The state must reach done even though the call threw. Left in progress, the page would look
    // to a waiting caller like a fetch still running.
    EXPECT_EQ(StateOf(page), CPage::kDownloadDone);

    // Nobody is left waiting on it, and it is not fetched again.
    page->Download(true);
    EXPECT_EQ(m_fake.CountCalls(url), 1);
}

TEST_F(PageVisitTest, NothingIsFetchedWhileTheHostDoesNotScan) {
    const std::string url = "http://site.test/idle.html";
    CPage* page = AddFetchedPage(url, kHtml, PageWithLink("Idle", "x.html"));
    // The host has asked for cancellation, so even a waiting caller must leave the page unfetched
    // and in its first state.
    testhost::SetCrawlerState(kCrawlerCancelRequested);
    page->Download(true);
    EXPECT_EQ(m_fake.CountPageCalls(), 0);
    EXPECT_EQ(StateOf(page), CPage::kDownloadNone);

    // A reservation its worker never started is not waited on, and stays.
    SetState(page, CPage::kDownloadInProgress);
    // One second is a generous bound for a call that should return at once. It would be exceeded
    // if the caller waited for a worker that is not coming.
    const auto before = Clock::now();
    page->Download(true);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(StateOf(page), CPage::kDownloadInProgress);
    EXPECT_EQ(m_fake.CountPageCalls(), 0);
}

// ---- Status -------------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    bool onStartSite;
    int crawlKind;
    // The status and text that the headers hold before SetStatus is called with the code below.
    int status;
    const char* text;
    int code;
    int expectedStatus;
    const char* expectedText;
    const char* expectedTitle;
};

TEST_F(PageVisitTest, SetStatusAppliesCodesAndDefaultTexts) {
    // Code 1002 takes effect just on the start site, in a normal crawl and over status 200: there
    // it gives 1002 with "HTML Error" as text and title, while 404 stays 404. Codes 900 and 1000
    // replace a text already present. 404, 415 and 500 fill in an empty one and keep "Gone
    // Fishing". Code 200 leaves the old text and sets no title.
    const StatusCase cases[] = {
        {"1002 off site", false, kCrawlNormal, 200, "OK", 1002, 200, "OK", ""},
        {"1002 outside kind 4", true, kCrawlSingleJob, 200, "OK", 1002, 200, "OK", ""},
        {"1002 over 200", true, kCrawlNormal, 200, "", 1002, 1002, "HTML Error", "HTML Error"},
        {"1002 over 404", true, kCrawlNormal, 404, "Not Found", 1002, 404, "Not Found", "Not Found"},
        {"900 replaces a text", true, kCrawlNormal, 900, "Gateway Timeout", 900, 900, "Timed Out", "Timed Out"},
        {"1000 replaces a text", true, kCrawlNormal, 1000, "Whatever", 1000, 1000, "Unvisited", "Unvisited"},
        {"404 empty text", true, kCrawlNormal, 404, "", 404, 404, "Not Found", "Not Found"},
        {"404 own text kept", true, kCrawlNormal, 404, "Gone Fishing", 404, 404, "Gone Fishing", "Gone Fishing"},
        {"415 empty text", true, kCrawlNormal, 415, "", 415, 415, "Unknown File Type", "Unknown File Type"},
        {"500 empty text", true, kCrawlNormal, 500, "", 500, 500, "Server Error", "Server Error"},
        {"200 leaves titles", true, kCrawlNormal, 1000, "Unvisited", 200, 200, "Unvisited", ""},
    };
    CSite* other = m_builder.AddSite("http://other.test/");
    int n = 0;
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The running number gives each case an address of its own, so none is handed the page of
        // an earlier case.
        const std::string url = std::string(c.onStartSite ? "http://site.test/s" : "http://other.test/s") +
                                std::to_string(n++) + ".html";
        CPage* page = c.onStartSite ? m_builder.AddPage(m_start, url.c_str())
                                    : m_builder.AddPageOnSite(other, m_start, url.c_str());
        g_theWeb.SetCrawlKind(c.crawlKind);
        {
            // The block ends the lock before SetStatus is called on the page, so the tested call
            // does not run with the mutex already held here.
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetStatus(c.status, nullptr);
            page->Headers().SetStatusText(c.text);
        }
        page->SetStatus(c.code);
        EXPECT_EQ(page->GetStatus(), c.expectedStatus);
        EXPECT_EQ(Text(page->Headers().GetStatusText()), c.expectedText);
        EXPECT_EQ(Text(page->GetTitle()), c.expectedTitle);
        // Where a status supplies a title, a short title has to follow from it.
        if (*c.expectedTitle) {
            EXPECT_FALSE(page->GetShortTitle().IsEmpty());
        }
    }
}

// ---- Collect ------------------------------------------------------------------------------

TEST_F(PageVisitTest, StyleSheetAnsweredWithHtmlIsNotParsed) {
    // The page is added through a style sheet link but answered as HTML. The kind of link and the
    // answered type disagree, and the markup must not be read as a page.
    CPage* sheet = AddFetchedPage("http://site.test/style.css", kHtml, PageWithLink("Oops", "z1.html"),
                                  kLinkStyleSheet);
    CPage* page = AddFetchedPage("http://site.test/page.html", kHtml, PageWithLink("Page", "z2.html"));

    sheet->Collect(&m_validator);
    page->Collect(&m_validator);

    EXPECT_TRUE(sheet->GetLinksOut().empty());
    EXPECT_TRUE(sheet->GetTitle().IsEmpty());
    // The mismatch is not turned into an error status.
    EXPECT_EQ(sheet->GetStatus(), 200);
    // Only its source view is written: the source, escaped, not the parsed page.
    EXPECT_TRUE(sheet->TestFlags(CPage::kFlagViewSource));
    // The view file is read back to show that the sheet's own text is in it, with its angle
    // brackets escaped.
    const std::string view = viewsource::ReadPage(sheet);
    EXPECT_NE(view.find("&lt;title&gt;Oops&lt;/title&gt;"), std::string::npos) << view;
    // The ordinary page with the same body is read and checked.
    EXPECT_FALSE(page->GetLinksOut().empty());
}

// The visit enables the CSS engine only for the pages it checks: the page's
// style element reaches it as a record; a page of another site adds none.
TEST_F(PageVisitTest, CheckedPagesCollectTheirStyleRules) {
    // One style element with one rule, so the engine should end with one sheet holding one rule.
    const std::string body = "<!DOCTYPE html>\n<html><head><title>S</title><style>p{color:red}</style></head>"
                             "<body><p>x</p></body></html>\n";
    CPage* page = AddFetchedPage("http://site.test/styled.html", kHtml, body);
    page->Collect(&m_validator);
    const CCssEngine& engine = *m_validator.GetCssEngine();
    EXPECT_TRUE(engine.IsEnabled());
    ASSERT_EQ(engine.GetStyleSheets().size(), 1u);
    EXPECT_EQ(engine.GetStyleSheets()[0].Read().m_rules.size(), 1u);

    // A new validator is needed, because the engine of the fixture's one has been enabled by the
    // first page and would stay so.
    CValidator offSite;
    m_fake.SetPage("http://other.test/styled.html", 200, kHtml, body);
    CPage* other = m_builder.AddPage(page, "http://other.test/styled.html", kLinkHyperlink);
    ASSERT_NE(other, nullptr);
    // Guards the premise. If the page counted as part of the start site, the checks below would
    // test the wrong case.
    ASSERT_FALSE(other->IsOnStartSite());
    other->Collect(&offSite);
    EXPECT_FALSE(offSite.GetCssEngine()->IsEnabled());
    EXPECT_TRUE(offSite.GetCssEngine()->GetStyleSheets().empty());
}

TEST_F(PageVisitTest, NotModifiedInKindFourEndsAsTwoHundredUnparsed) {
    CPage* page = AddFetchedPage("http://site.test/same.html", kHtml, PageWithLink("Same", "z.html"),
                                 kLinkHyperlink, 304);
    bool thrown = false;
    // Collect leaves through a thrown CError with code 0, which ends the visit without naming a
    // failure. The status 304 has by then become 200, and the link and title in the body go
    // unread.
    const std::int64_t code = ThrownCode([&] { page->Collect(&m_validator); }, &thrown);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(page->GetStatus(), 200);
    EXPECT_TRUE(page->GetLinksOut().empty());
    EXPECT_TRUE(page->GetTitle().IsEmpty());
}

// One row describes the conditions set before Collect and what must come out of it.
struct CollectOutcome {
    const char* name;
    int hostState;
    bool addressExists;
    bool alias;
    int status;
    int crawlKind;
    bool throws;
    // Holds -1 in a row that throws nothing, matching what ThrownCode answers then.
    std::int64_t code;
    int expectedStatus;
};

TEST_F(PageVisitTest, CollectEndsEarlyForOrdinaryOutcomes) {
    // A host that does not scan leaves the page at status 1000. A missing address gives 404 and
    // code 2 although the fake would answer 200. An alias keeps its 200 but ends early with code
    // 0. The 404 row is the one that returns normally, and like the others it records no links.
    const CollectOutcome cases[] = {
        {"host not scanning", kCrawlerBusy, true, false, 200, kCrawlNormal, true, 0, 1000},
        {"address does not exist", kCrawlerScanning, false, false, 200, kCrawlNormal, true, 2, 404},
        {"redirect alias", kCrawlerScanning, true, true, 200, kCrawlNormal, true, 0, 200},
        {"415 in a single job", kCrawlerScanning, true, false, 415, kCrawlSingleJob, true, 0, 415},
        {"404 is collected", kCrawlerScanning, true, false, 404, kCrawlNormal, false, -1, 404},
    };
    int n = 0;
    for (const CollectOutcome& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = "http://site.test/o" + std::to_string(n++) + ".html";
        CPage* page = AddFetchedPage(url, kHtml, PageWithLink("O", "z.html"), kLinkHyperlink, c.status);
        // The existence mark sits on the page's own link, while the alias mark sits on the page.
        // Both are set by hand, since no earlier visit has decided them.
        page->GetOwnLink()->SetFlags(kLinkFlagExists, c.addressExists);
        page->SetFlags(CPage::kFlagRedirectAlias, c.alias);
        g_theWeb.SetCrawlKind(c.crawlKind);
        testhost::SetCrawlerState(c.hostState);

        bool thrown = false;
        const std::int64_t code = ThrownCode([&] { page->Collect(&m_validator); }, &thrown);
        // The host goes back to scanning before the checks, so neither they nor the next page are
        // affected by this row's state.
        testhost::SetCrawlerState(kCrawlerScanning);

        EXPECT_EQ(thrown, c.throws);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(page->GetStatus(), c.expectedStatus);
        // A single job also hides a page of unknown type, beyond ending its visit early.
        if (c.status == 415) {
            EXPECT_FALSE(page->TestFlags(CPage::kFlagVisible));
        }
        EXPECT_TRUE(page->GetLinksOut().empty());
    }
}

TEST_F(PageVisitTest, LocalCopyInsideTempIsDeletedAndOutsideKept) {
    const std::string tmpDir = WideToUtf8(CPrefs::Global().m_tmpDir);
    ASSERT_FALSE(tmpDir.empty());
    fs::create_directories(tmpDir);

    // The fake now writes its copies into the program's temporary folder, which is what makes them
    // eligible for deletion.
    m_fake.SetCopyFolder(tmpDir);
    CPage* inside = AddFetchedPage("http://site.test/in.html", kHtml, PageWithLink("In", "z.html"));
    // Downloaded in a separate step so that the name of the copy can be noted. Collect clears it
    // from the page afterwards.
    inside->Download(true);
    const std::string insideCopy = WideToUtf8(inside->GetLocalFileName());
    // Searching backwards from position 0 can match just at the start, so this tests that the path
    // begins with the temporary folder.
    ASSERT_EQ(insideCopy.rfind(tmpDir, 0), 0u);
    ASSERT_TRUE(fs::exists(insideCopy));
    inside->Collect(&m_validator);
    m_fake.SetCopyFolder("");
    CPage* outside = AddFetchedPage("http://site.test/out.html", kHtml, PageWithLink("Out", "z.html"));
    outside->Collect(&m_validator);

    EXPECT_EQ(m_fake.CountCalls("http://site.test/in.html"), 1);
    // File, file name and state go together. A page still marked done without its copy would claim
    // a file that is no longer there.
    EXPECT_EQ(StateOf(inside), CPage::kDownloadNone);
    EXPECT_TRUE(inside->GetLocalFileName().empty());
    EXPECT_FALSE(fs::exists(insideCopy));

    // For a copy outside the temporary folder the page keeps the done state, the name and the
    // file.
    EXPECT_EQ(StateOf(outside), CPage::kDownloadDone);
    ASSERT_FALSE(outside->GetLocalFileName().empty());
    EXPECT_TRUE(fs::exists(WideToUtf8(outside->GetLocalFileName())));
}

// ---- Thumbnails without a renderer --------------------------------------------------------

TEST_F(PageVisitTest, MissingThumbnailIsNoMemoryError) {
    // A single job is chosen because the thumbnail step does not run in a normal crawl.
    g_theWeb.SetCrawlKind(kCrawlSingleJob);
    CPage* page = AddFetchedPage("http://site.test/t.html", kHtml, PageWithLink("T", "z.html"));
    CPage* image = AddFetchedPage("http://site.test/t.png", "image/png", "\x89PNG\r\n", kLinkImage);

    StartLog("thumb.log");
    bool thrown = false;
    // ThrownCode resets the flag at its start, so one variable can serve both calls.
    ThrownCode([&] { page->Collect(&m_validator); }, &thrown);
    EXPECT_FALSE(thrown);
    ThrownCode([&] { image->Collect(&m_validator); }, &thrown);
    EXPECT_FALSE(thrown);
    const std::string log = StopLog("thumb.log");

    EXPECT_EQ(page->GetStatus(), 200);
    // A missing picture leaves the page at its "none" marker and with status 200.
    EXPECT_EQ(page->GetThumbnailImage(), CPage::kNoThumbnail);
    EXPECT_EQ(log.find("CMemFullError"), std::string::npos);
    // The log must name the page that got no thumbnail, so the absence is reported without being
    // treated as an error.
    EXPECT_NE(log.find("no thumbnail for http://site.test/t.html"), std::string::npos);
}

TEST_F(PageVisitTest, ScopeSevenCrawlUnderTheNullRendererReportsNoMemoryError) {
    // The fixture's site is removed first, so the crawler builds its web from the address given to
    // it.
    m_builder.Clear();
    m_fake.SetPage("http://crawl.test/", 200, kHtml, PageWithLink("Home", "a.html"));
    m_fake.SetPage("http://crawl.test/a.html", 200, kHtml, PageWithLink("A", "/"));
    StartLog("scope7.log");
    CCrawler("http://crawl.test/").Crawl(7, false);
    const std::string log = StopLog("scope7.log");

    EXPECT_EQ(log.find("CMemFullError"), std::string::npos);
    // Messages shown by the host are searched as well as the log, since an error could reach the
    // user without being logged under that class name.
    for (const std::string& line : testhost::MessageLines())
        EXPECT_EQ(line.find("memory"), std::string::npos) << line;
    // Makes sure that something was crawled. An empty run would pass the two checks above.
    EXPECT_GE(m_fake.CountCalls("http://crawl.test/"), 1);
}

// ---- Parse thread and scripted changes ----------------------------------------------------

TEST_F(PageVisitTest, ParseThreadTitlesNonMarkupByItsAddress) {
    const std::string url = "http://site.test/notes.txt";
    CPage* page = AddFetchedPage(url, "text/plain", "just text");
    // The steps that Collect would normally cover are done by hand here, so that the parse
    // thread's work can be called alone.
    page->Download(true);
    page->SetStatus(200);
    EXPECT_FALSE(CParseThread::IsMarkup(page));
    page->RunParseThread(&m_validator);
    // Plain text offers no title element, so the full address takes its place.
    EXPECT_EQ(Text(page->GetTitle()), url);
}

struct ScriptCase {
    const char* name;
    // Goes into m_runJavaScript, and the next field into m_useJavaScript, which the case names
    // call the mode.
    std::int64_t run;
    std::int64_t parse;
    int depth;
    const char* url;
    int status;
    bool expected;
};

TEST_F(PageVisitTest, CheckScriptedChangesFollowsThePreferences) {
    // Mode 2 accepts a page at depth 5. Mode 1 accepts depth 1 and refuses depth 3, unless the
    // address carries a route after "#", as in "app#/view/1". With running switched off, with mode
    // 0 or with status 404 the answer is false whatever the depth.
    const ScriptCase cases[] = {
        {"mode 2", 1, 2, 5, "http://site.test/deep.html", 200, true},
        {"mode 1 shallow", 1, 1, 1, "http://site.test/shallow.html", 200, true},
        {"mode 1 deep", 1, 1, 3, "http://site.test/deeper.html", 200, false},
        {"mode 1 deep routing", 1, 1, 3, "http://site.test/app#/view/1", 200, true},
        {"not run", 0, 2, 0, "http://site.test/off.html", 200, false},
        {"failed page", 1, 2, 0, "http://site.test/gone.html", 404, false},
        {"mode 0", 1, 0, 0, "http://site.test/zero.html", 200, false},
    };
    CPrefs& prefs = CPrefs::Global();
    // The preferences are global, so the old values are kept and put back after the loop. The
    // checks inside it do not end the test on failure, so the restoring lines are reached.
    const std::int64_t run = prefs.m_runJavaScript.m_value;
    const std::int64_t parse = prefs.m_useJavaScript.m_value;
    // Only a validator that took an HTML page is a candidate; no page, nothing parsed.
    m_validator.ParseMimeType(WideString(), "text/html");
    ASSERT_STREQ(m_validator.GetKindName(), "html");
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage* page = m_builder.AddPage(m_start, c.url);
        // The depth is set directly, as the builder links these pages straight from the start
        // page.
        page->SetDepth(c.depth);
        {
            CThreadLock guard(g_theWeb.GetMutex());
            page->Headers().SetStatus(c.status, nullptr);
        }
        prefs.m_runJavaScript.m_value = c.run;
        prefs.m_useJavaScript.m_value = c.parse;
        EXPECT_EQ(page->GetCheckScriptedChanges(&m_validator), c.expected);
    }
    prefs.m_runJavaScript.m_value = run;
    prefs.m_useJavaScript.m_value = parse;
}

}  // namespace
