// Rendered DOM snapshots over a web view without a display: which pages get
// one, what the .dom file holds, the settle wait and the script-heavy test.
#include <filesystem>
#include <fstream>

#include "../Check/CheckTestSupport.h"
#include "FakeOffscreenView.h"
#include "Fetch/HtmlSnapshot.h"
#include "Fetch/Thumbnail.h"
#include "Foundation/HostInterface.h"
#include "Linux/BrowserControl.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"

namespace {

using namespace checktest;
namespace fs = std::filesystem;

// Any page given this doctype is not HTML5, which sends its snapshot through Tidy and not the
// reindenter.
constexpr const char* kHtml401 = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">";
// Has no doctype of its own; the snapshot code puts the page's doctype in front of it.
constexpr const char* kRendered =
    "<html><head><title>T</title></head><body><div><p>one<br>two</p><p onclick=\"f()\">x</p></div></body></html>";

// Replaces the web view with a fake that answers from a table of pages and records loads and
// scripts. Waiting is replaced as well, so the tests need neither a display nor real time.
class DomSnapshotTest : public CheckFixture {
protected:
    void SetUp() override {
        CheckFixture::SetUp();
        auto view = std::make_unique<CFakeOffscreenView>();
        // Taken before the view is moved into the renderer; afterwards this shared record is the
        // fixture's only way to the view.
        m_record = view->GetRecord();
        m_renderer = std::make_shared<CThumbnail>(std::move(view));
        // Notes the requested milliseconds and returns at once, so tests can compare the waits
        // exactly.
        m_renderer->SetSleeper([this](std::int64_t ms) { m_sleeps.push_back(ms); });
        m_control.SetRenderer(m_renderer);
        testhost::SetBrowserControl(&m_control);
        // Snapshots are taken only while the crawler scans.
        testhost::SetCrawlerState(kCrawlerScanning);
        // With 0 the wait depends on the page: script-heavy pages get the default wait, others
        // none.
        CPrefs::Global().m_domReadyDelay.m_value = 0;
        CPrefs::Global().m_pageTimeout.m_value = 1500;
    }
    void TearDown() override {
        testhost::SetBrowserControl(nullptr);
        testhost::SetCrawlerState(kCrawlerScanning);
        CheckFixture::TearDown();
    }

    // A checked page of that source whose rendering gives scriptResult.
    CPage* Page(const std::string& name, const std::string& source, const std::string& scriptResult,
                const char* doctype = "") {
        CPage* page = PageWithCopy(name, source);
        page->SetDoctypeText(doctype);
        // Every call replaces the validator, so m_validator always belongs to the page made last.
        m_validator = std::make_unique<CValidator>();
        m_validator->LoadDom(page, kLoadDomSource);
        FakeViewPage rendered;
        rendered.m_scriptResult = scriptResult;
        // The view is asked for the address without its fragment, so "route.html#!/a" has to be
        // filed without "#!/a".
        m_record->m_pages[UtfAsString(page->GetUrlWithoutFragment())] = rendered;
        return page;
    }
    fs::path DomPath(CPage* page) { return fs::path(m_control.GetLocalFile(page, kLocalFileDom)); }

    CMinimalBrowserControl m_control;
    std::shared_ptr<CFakeOffscreenView::Record> m_record;
    std::shared_ptr<CThumbnail> m_renderer;
    std::unique_ptr<CValidator> m_validator;
    std::vector<std::int64_t> m_sleeps;
};

TEST_F(DomSnapshotTest, APageWithoutScriptsGetsNoSnapshotAlthoughTheScriptRan) {
    CPage* page = Page("plain.html", "<html><body><p>x</p></body></html>", kRendered, kHtml401);
    // The rendered markup has an onclick but the source has no script at all, so the decision
    // rests on the source.
    EXPECT_FALSE(m_control.GetDomSnapshot(page, m_validator.get()));
    EXPECT_FALSE(fs::exists(DomPath(page)));
    // The page was still loaded and the script run once; only the result was dropped.
    ASSERT_EQ(m_record->m_scripts.size(), 1u);
    EXPECT_EQ(m_record->m_scripts[0], CHtmlSnapshot::GetShadowDomScript());
}

TEST_F(DomSnapshotTest, AnOnclickPageIsWrittenThroughTidy) {
    CPage* page = Page("click.html", "<html><body><p onclick=\"f()\">x</p></body></html>", kRendered, kHtml401);
    ASSERT_TRUE(m_control.GetDomSnapshot(page, m_validator.get()));
    const std::string written = ReadText(DomPath(page));
    std::string tidied;
    // Builds the expected text by the same route: doctype, CRLF, rendered markup, then Tidy.
    ASSERT_TRUE(TidySnapshotText(std::string(kHtml401) + "\r\n" + kRendered, tidied));
    EXPECT_EQ(written, tidied);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(written.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"", 0), 0u);
    EXPECT_NE(written.find("\n <head>"), std::string::npos);    // one-space indents
    EXPECT_NE(written.find("one\n"), std::string::npos);        // a break before <br>
    // Tidy can add a generator meta tag naming itself; it must not get into the snapshot.
    EXPECT_EQ(written.find("generator"), std::string::npos);
}

TEST_F(DomSnapshotTest, AnHtml5PageIsWrittenThroughTheReindenter) {
    CPage* page = Page("five.html", "<html><body><script>f()</script></body></html>", kRendered, "<!DOCTYPE html>");
    // The taker is given the rendered markup directly, so this test does not go through the view.
    std::unique_ptr<CWebViewHtmlSnapshot> taker(CWebViewHtmlSnapshot::Create({true, nullptr, kRendered}, m_validator.get()));
    ASSERT_TRUE(taker->GetDomSnapshot(true));
    std::string expected;
    ReindentSnapshot(std::string("<!DOCTYPE html>\r\n") + kRendered, expected);
    EXPECT_EQ(ReadText(DomPath(page)), expected);
}

TEST_F(DomSnapshotTest, NoMarkupFromTheViewIsNoSnapshot) {
    // An empty script result stands for a view that delivered no document.
    CPage* page = Page("empty.html", "<html><body><script>f()</script></body></html>", "");
    EXPECT_FALSE(m_control.GetDomSnapshot(page, m_validator.get()));
    EXPECT_FALSE(fs::exists(DomPath(page)));
    const std::string log = ReadText(m_folder.Path() / "run.log");
    // The failure is logged with the page's address, which tells it apart from a page that simply
    // needs no snapshot.
    EXPECT_NE(log.find("CThumbnail::GetDomSnapshot http://site.test/empty.html mainFrameDocument=nil"),
              std::string::npos);
}

TEST_F(DomSnapshotTest, TextTidyCannotReadIsWrittenUnchanged) {
    const std::string broken = "<html><body><x:y>z</x:y></body></html>";
    // Tidy reads only pages that are not HTML5; it is given the doctype first.
    const std::string given = std::string(kHtml401) + "\r\n" + broken;
    unsigned errors = 0;
    std::string ignored;
    TidySnapshotText(given, ignored, &errors);
    // Confirms first that Tidy really reports errors for this markup; otherwise the test would not
    // reach the unchanged path.
    ASSERT_GT(errors, 0u);
    CPage* page = Page("broken.html", "<html><body><script>f()</script></body></html>", broken, kHtml401);
    ASSERT_TRUE(m_control.GetDomSnapshot(page, m_validator.get()));
    // Unchanged means as handed to Tidy, so the doctype and its CRLF are still in front.
    EXPECT_EQ(ReadText(DomPath(page)), given);
}

TEST_F(DomSnapshotTest, AnUnwritableSnapshotFileIsNoSnapshot) {
    CPage* page = Page("locked.html", "<html><body><script>f()</script></body></html>", kRendered);
    // A folder with content where the file should go: it can be neither
    // removed nor opened for writing.
    fs::create_directories(DomPath(page) / "inside");
    EXPECT_FALSE(m_control.GetDomSnapshot(page, m_validator.get()));
}

TEST_F(DomSnapshotTest, AnEarlierSnapshotIsReplaced) {
    CPage* page = Page("again.html", "<html><body><script>f()</script></body></html>", kRendered);
    // Much longer than the new snapshot, so a file overwritten without being cut would keep a tail
    // of x characters.
    std::ofstream(DomPath(page), std::ios::binary) << std::string(100000, 'x');
    ASSERT_TRUE(m_control.GetDomSnapshot(page, m_validator.get()));
    // Looks for 51 x characters in a row; the rendered markup has only single ones.
    EXPECT_EQ(ReadText(DomPath(page)).find('x' + std::string(50, 'x')), std::string::npos);
}

TEST_F(DomSnapshotTest, OutsideAScanNothingIsLoaded) {
    CPage* page = Page("busy.html", "<html><body><script>f()</script></body></html>", kRendered);
    testhost::SetCrawlerState(5);
    EXPECT_FALSE(m_control.GetDomSnapshot(page, m_validator.get()));
    // The refusal comes before the view is asked for anything, so not even a load is recorded.
    EXPECT_TRUE(m_record->m_loads.empty());
}

TEST_F(DomSnapshotTest, ScriptHeavyPages) {
    struct Case {
        const char* name;
        const char* source;
        bool heavy;
    };
    // The first six rows each show one sign of a script-built page: a "#!" fragment, an empty
    // body, a known container with nothing in it, a data-bind attribute, an async script, a timer
    // call. The last two are the counterexamples: the same container beside a real paragraph, and
    // an ordinary jQuery include.
    const Case cases[] = {
        {"route.html#!/a", "<html><body><p>x</p></body></html>", true},
        {"empty-body.html", "<html><body></body></html>", true},
        {"container.html", "<html><body><div id=\"SITE_CONTAINER\"></div></body></html>", true},
        {"bind.html", "<html><body><p><span data-bind=\"text: x\">y</span></p></body></html>", true},
        {"async.html", "<html><body><p>x</p><script async src=\"/app.js\"></script></body></html>", true},
        {"timer.html", "<html><body><p>x</p><script>SetTimeout(f, 1)</script></body></html>", true},
        {"container-p.html", "<html><body><div id=\"SITE_CONTAINER\"></div><p>x</p></body></html>", false},
        {"jquery.html", "<html><body><p>x</p><script src=\"/js/jquery.min.js\"></script></body></html>", false},
    };
    for (const Case& test : cases) {
        // Called for its effect on m_validator, which the next line judges.
        Page(test.name, test.source, kRendered);
        EXPECT_EQ(IsScriptHeavyPage(m_validator.get()), test.heavy) << test.name;
    }
    // Without a validator there is no source to judge and the answer is no.
    EXPECT_FALSE(IsScriptHeavyPage(nullptr));
}

TEST_F(DomSnapshotTest, TheSettleWaitFollowsDomReadyDelay) {
    CPage* heavy = Page("heavy.html", "<html><body></body></html>", kRendered);
    m_control.GetDomSnapshot(heavy, m_validator.get());
    CPage* light = Page("light.html", "<html><body><p>x</p></body></html>", kRendered);
    m_control.GetDomSnapshot(light, m_validator.get());
    // One entry for two snapshots: the empty body counts as script-heavy and waits 2000 ms, the
    // page with a paragraph does not wait.
    EXPECT_EQ(m_sleeps, (std::vector<std::int64_t>{2000}));

    m_sleeps.clear();
    CPrefs::Global().m_domReadyDelay.m_value = 500;
    m_control.GetDomSnapshot(heavy, m_validator.get());
    m_control.GetDomSnapshot(light, m_validator.get());
    // A delay set by the user is taken as it is, so the light page, which had no wait before, now
    // waits 500 ms too.
    EXPECT_EQ(m_sleeps, (std::vector<std::int64_t>{500, 500}));
}

}  // namespace
