// Scripts in a whole crawl on 127.0.0.1: a page's script file is fetched
// once and checked as a script page, and a rule over the script tree fires
// on the file and on the page's inline script at their lines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/TextConvert.h"
#include "CrawlTestEnv.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/Prefs.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;

namespace {

// Crawls a small site on a loopback server and checks both the requests made and the issues that a
// rule over the script tree leaves. The private environment must stand before any test runs, so it
// is set up while this constant is initialised; the comma operator turns the call into true. For
// each test the fixture starts the crawl environment, switches scripts on and serves the two texts
// below. The test adds two rules to the process-wide rule set, crawls, and reads the result back
// from the global web, so TearDown has to undo those changes.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("jscript-crawl", {}, testsupport::Resources::Shipped), true);

const char kPage[] =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>Scripts</title>\n"
    "<script src=\"app.js\"></script>\n"
    "</head>\n"
    "<body><p>Text</p>\n"
    "<script>eval('1 + 1');</script>\n"
    "</body>\n"
    "</html>\n";

const char kScript[] =
    "// The application.\n"
    "function run(code) {\n"
    "  return eval(code);\n"
    "}\n";

class JScriptCrawlEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fetchtest::PrepareProcess(); }

    void SetUp() override {
        ASSERT_TRUE(m_control.Init());
        m_env.Start(&m_control, m_folder.Path() / "run.log");
        m_saved = CPrefs::Global().m_useJavaScript.m_value;
        CPrefs::Global().m_useJavaScript.m_value = 1;
        m_server.Serve("/index.html", Reply::Text("text/html", kPage));
        m_server.Serve("/app.js", Reply::Text("text/javascript", kScript));
    }

    void TearDown() override {
        CPrefs::Global().m_useJavaScript.m_value = m_saved;
        m_env.Stop();
        m_control.Term();
        testsupport::DropTestRule("TstEval");
        g_theRuleSet.m_parseLinkRules.clear();
    }

    // Script files are fetched through a parse-link rule, as the shipped
    // rule set does.
    void LoadScriptLinkRule() {
        const std::string path = m_folder.File("scripts.rules.xml");
        // The unnamed stream is destroyed at the end of its statement, which flushes and closes
        // the file before LoadRuleFile opens it.
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rules>\n"
                               "  <parselink ruleid=\"TstScripts\" link-type=\"10\" expected-mime-type=\"text/javascript\">"
                               "<node-path>//script[@src]</node-path><value-expr>@src</value-expr></parselink>\n"
                               "</rules>\n";
        g_theRuleSet.LoadRuleFile(Utf8ToWide(path).c_str());
    }

    // Repeated requests add up under one path, so a second fetch of app.js would give 2 and fail
    // the comparison.
    std::map<std::string, int> Requests() const {
        std::map<std::string, int> counts;
        for (const LoggedRequest& request : m_server.Requests()) ++counts[request.m_path];
        counts.erase("/robots.txt");
        return counts;
    }

    static std::vector<std::uint32_t> IssueLines(const CPage* page, const char* ruleId) {
        std::vector<std::uint32_t> lines;
        CThreadLock guard(g_theWeb.GetMutex());
        for (const CIssue& issue : page->GetIssues())
            if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId)
                for (LocationKey key : issue.GetLocations()) lines.push_back(GetLocationLine(key));
        return lines;
    }

    testsupport::CTempFolder m_folder{"zen-jscript-crawl"};
    CLoopbackServer m_server;
    crawltest::CTransferStartControl m_control;
    crawltest::CCrawlTestEnv m_env;
    std::int64_t m_saved = 0;
};

TEST_F(JScriptCrawlEndToEndTest, ARuleOverTheScriptTreeFindsEvalInTheFileAndInThePage) {
    LoadScriptLinkRule();
    CRule* rule = testsupport::RegisterTestRule("TstEval", kRuleQuery);
    rule->m_kind = kRuleQuery;
    rule->m_predicate = L"//qvx-script//qvx-id[.='eval']";
    ASSERT_TRUE(crawltest::CrawlWithin(m_server.HttpUrl("/index.html")));

    EXPECT_EQ(Requests(), (std::map<std::string, int>{{"/index.html", 1}, {"/app.js", 1}}));
    CPage* index = crawltest::FindPage(m_server.HttpUrl("/index.html"));
    CPage* app = crawltest::FindPage(m_server.HttpUrl("/app.js"));
    ASSERT_TRUE(index && app);
    EXPECT_EQ(IssueLines(app, "TstEval"), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(IssueLines(index, "TstEval"), (std::vector<std::uint32_t>{7}));
    // Taken after the IssueLines calls, which lock the same mutex themselves.
    CThreadLock guard(g_theWeb.GetMutex());
    EXPECT_EQ(std::string(app->GetOwnLink()->GetUrlText()), m_server.HttpUrl("/app.js"));
}

}  // namespace
