// A crawl on 127.0.0.1 checks a script-built page in its rendered form: a
// rule finds the image the page's script inserted, and the rendered DOM's
// view file is written; with scripts off the rule finds nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlTestEnv.h"
#include "DisplayTestSupport.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "Reports/SiteMap.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::Reply;

namespace {

// Crawls a loopback page with a real renderer attached and compares what one rule reports with
// scripts on and off. SetUp connects the renderer, the crawl environment, the preferences, the
// server and the rule; Crawl runs the crawler and returns the page, whose issues and view file the
// tests then read. TearDown takes the same parts down again, since the preferences and the rule
// set are global. The private environment is set up by this constant's initialiser, ahead of the
// fixture; the comma expression only supplies a value to store.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("rendered-dom-crawl", {}, testsupport::Resources::Shipped), true);

constexpr const char* kCard = displaytest::kScriptBuiltCard;
// A 1 × 1 PNG.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
    0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

class RenderedDomCrawlDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ZEN_REQUIRE_DISPLAY();
        CThumbnail* renderer = displaytest::Renderer();
        ASSERT_NE(renderer, nullptr);
        ASSERT_TRUE(m_control.Init());
        // The deleter does nothing because the renderer is only borrowed from
        // displaytest::Renderer(); the control must not destroy it when it lets go of the pointer.
        m_control.SetRenderer(std::shared_ptr<IPageRenderer>(renderer, [](IPageRenderer*) {}));
        m_env.Start(&m_control, m_folder.Path() / "run.log");
        CPrefs& prefs = CPrefs::Global();
        prefs.m_pageTimeout.m_value = 5000;
        prefs.m_domReadyDelay.m_value = 300;
        prefs.m_useJavaScript.m_value = 1;
        prefs.m_runJavaScript.m_value = 1;
        // From here on there is something to undo. GoogleTest calls TearDown even when SetUp left
        // early, and this flag tells it whether the environment was started.
        m_started = true;
        m_server.Serve("/card.html", Reply::Text("text/html", kCard));
        // The length is passed because the image holds zero bytes: read as a C string it would end
        // after the first 8.
        m_server.Serve("/p.png", Reply::Text("image/png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng)));
        const std::string rules = std::string(ZEN_FIXTURES_DIR) + "/rules/check/imgalt.rules.xml";
        g_theRuleSet.LoadRuleFile(Utf8ToWide(rules).c_str());
        // Without this stop, a rule file that failed to load would let the test that expects 0
        // issues pass.
        ASSERT_NE(g_theRuleSet.FindRule("TestImgAlt"), nullptr);
    }

    void TearDown() override {
        if (!m_started) return;
        // The environment stops first, while the control and its renderer are still in place; only
        // then is the renderer detached and the control ended.
        m_env.Stop();
        m_control.ApplyPrefs();
        m_control.SetRenderer(nullptr);
        m_control.Term();
        // The rule set owns its rules.
        const auto rule = g_theRuleSet.m_rules.find("TestImgAlt");
        // The rule is absent if loading failed. Erasing the entry frees only the map's pointer,
        // hence the delete, and an entry left behind would dangle when the next test looks the
        // rule up.
        if (rule != g_theRuleSet.m_rules.end()) {
            delete rule->second;
            g_theRuleSet.m_rules.erase(rule);
        }
    }

    // The crawl of the card page, on this thread: the view lives on the main
    // thread, so the check renders without a hand-over.
    CPage* Crawl() {
        // View files of an earlier crawl in this process may have the same names.
        const std::filesystem::path temp(WideToUtf8(CPrefs::Global().m_tmpResourceDir));
        std::error_code ignored;
        // With the error code, a missing folder gives an empty loop instead of an exception. A
        // leftover view file would make the test without scripts see a file its own crawl never
        // wrote.
        for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
            if (entry.path().string().ends_with(".dom.htm")) std::filesystem::remove(entry.path(), ignored);
        }
        // Done here and not in SetUp, so that a preference a test changes before calling Crawl
        // reaches the control.
        m_control.ApplyPrefs();
        const std::string start = m_server.HttpUrl("/card.html");
        CCrawler(start.c_str()).Crawl(kCrawlEntireSite, false);
        return crawltest::FindPage(start);
    }

    static int IssuesOf(const CPage* page, const char* ruleId) {
        // The issue list is read under the web's mutex. Issues without a rule are passed over, so
        // the count covers the named rule only.
        CThreadLock guard(g_theWeb.GetMutex());
        int count = 0;
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId) ++count;
        return count;
    }

    // Gives the name the view would have; the file itself need not exist, and the test without
    // scripts relies on that.
    static std::filesystem::path DomView(const CPage* page) {
        return std::filesystem::path(WideToUtf8(page->GetViewSourceFileNames(CSiteMap::GetCurrentMap(), 2)));
    }

    // Members are destroyed in reverse order, so the folder that holds run.log goes last, after
    // the environment that was given its path.
    testsupport::CTempFolder m_folder{"zen-rendered-crawl"};
    loopback::CLoopbackServer m_server;
    CMinimalBrowserControl m_control;
    crawltest::CCrawlTestEnv m_env;
    bool m_started = false;
};

TEST_F(RenderedDomCrawlDisplayTest, TheRuleSeesTheScriptInsertedImage) {
    CPage* page = Crawl();
    ASSERT_NE(page, nullptr);
    // The served markup alone gives 0 issues, as the next test shows, so this hit can only come
    // from the script's image.
    EXPECT_EQ(IssuesOf(page, "TestImgAlt"), 1);
    const std::filesystem::path view = DomView(page);
    EXPECT_EQ(view.filename().string(), std::to_string(page->GetPageId()) + ".dom.htm");
    ASSERT_TRUE(std::filesystem::exists(view)) << view;
    // The view of the rendered DOM, which holds what the script inserted.
    std::ifstream in(view, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("p.png"), std::string::npos) << text;
}

TEST_F(RenderedDomCrawlDisplayTest, WithoutScriptsTheServedMarkupIsChecked) {
    // Must come before Crawl, which applies the preferences. SetUp puts the value back to 1 for
    // each test of the fixture.
    CPrefs::Global().m_runJavaScript.m_value = 0;
    CPage* page = Crawl();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(IssuesOf(page, "TestImgAlt"), 0);
    EXPECT_FALSE(std::filesystem::exists(DomView(page)));
}

}  // namespace
