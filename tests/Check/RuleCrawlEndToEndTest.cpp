// Rules over page DOMs in a whole crawl on 127.0.0.1: links followed only
// through a parse-link rule, and broken links reported on the referring page.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Check/Validator.h"
#include "Crawl/Crawler.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "IssueTestSupport.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "MinimalBrowserControl.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::LoggedRequest;
using loopback::Reply;
using namespace std::chrono_literals;

namespace {

// Crawls a site of three small XML pages and compares both the server's request log and the issues
// left on the pages. SetUp serves the pages, but the rules are loaded by the test that wants them,
// so the same site can be crawled with and without them. Crawl runs to the end or to its time
// limit, after which the tests look the pages up by address. TearDown removes the rules because
// the rule set is global. This constant's initialiser prepares the private environment before the
// fixture runs.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("rule-crawl", {}, testsupport::Resources::Shipped), true);

class RuleCrawlEndToEndTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure()) return;
        m_server.Serve("/index.xml", Reply::Text("application/xml",
                                                 "<site><b/><a href=\"b.xml\"/><a href=\"missing.xml\"/></site>"));
        m_server.Serve("/b.xml", Reply::Text("application/xml", "<site>\n<b/>\n<b/>\n</site>"));
        m_server.Serve("/missing.xml", Reply::Text("application/xml", "<gone/>", 404));
    }

    void TearDown() override {
        CCrawlFixture::TearDown();
        for (const char* id : {"TestB", "TestBroken"}) testsupport::DropTestRule(id);
        // The parse-link rules are kept in a list of their own; left in place, they would make the
        // crawl without rules follow links.
        g_theRuleSet.m_parseLinkRules.clear();
    }

    static void LoadRules() {
        const std::string path = std::string(ZEN_FIXTURES_DIR) + "/rules/check/brokenlinks.rules.xml";
        g_theRuleSet.LoadRuleFile(Utf8ToWide(path).c_str());
    }

    // Returns void because ASSERT_TRUE needs it. A failure leaves only this method, and the
    // calling test goes on to its own checks.
    void Crawl() {
        const std::string start = m_server.HttpUrl("/index.xml");
        ASSERT_TRUE(crawltest::CrawlWithin(start));
    }

    std::map<std::string, int> Requests() const {
        std::map<std::string, int> counts;
        for (const LoggedRequest& request : m_server.Requests()) ++counts[request.m_path];
        // The crawler's request for robots.txt is not part of the expectation; erasing a key that
        // is absent does nothing.
        counts.erase("/robots.txt");
        return counts;
    }

    CLoopbackServer m_server;
};

// Returns the first match as a pointer into the page's own list, so the caller should hold the
// web's mutex for as long as it uses the result.
const CIssue* IssueOf(const CPage* page, const char* ruleId) {
    for (const CIssue& issue : page->GetIssues())
        if (issue.GetRule() && issue.GetRule()->m_ruleId == ruleId) return &issue;
    return nullptr;
}

TEST_F(RuleCrawlEndToEndTest, BrokenLinkBecomesAnIssueOnTheReferringPage) {
    LoadRules();
    CRule* broken = g_theRuleSet.FindRule("TestBroken");
    ASSERT_NE(broken, nullptr);
    Crawl();

    // Counts, not just names, are compared: a page fetched twice would show 2 and fail.
    EXPECT_EQ(Requests(), (std::map<std::string, int>{{"/index.xml", 1}, {"/b.xml", 1}, {"/missing.xml", 1}}));
    CPage* index = crawltest::FindPage(m_server.HttpUrl("/index.xml"));
    CPage* b = crawltest::FindPage(m_server.HttpUrl("/b.xml"));
    CPage* missing = crawltest::FindPage(m_server.HttpUrl("/missing.xml"));
    ASSERT_TRUE(index && b && missing);
    // Held to the end of the test because the issue pointers below refer into the pages' lists.
    CThreadLock guard(g_theWeb.GetMutex());

    EXPECT_EQ(index->GetStatus(), 1002);
    const CIssue* testB = IssueOf(index, "TestB");
    ASSERT_NE(testB, nullptr);
    ASSERT_EQ(testB->GetLocationCount(), 1u);
    EXPECT_EQ(testB->GetReferrer(), nullptr);

    const CIssue* brokenIssue = IssueOf(index, "TestBroken");
    ASSERT_NE(brokenIssue, nullptr);
    // The issue lies on index.xml but carries the own link of missing.xml as referrer, which ties
    // it to the page that failed.
    EXPECT_EQ(brokenIssue->GetReferrer(), missing->GetOwnLink());
    ASSERT_EQ(brokenIssue->GetLocationCount(), 1u);
    // At the second a of index.xml, where the link was found.
    CLink* toMissing = nullptr;
    for (CLink* link : index->GetLinksOut())
        if (link->GetTargetPage() == missing) toMissing = link;
    ASSERT_NE(toMissing, nullptr);
    // Line and column are taken out of the packed location and compared singly, so its other parts
    // do not matter here.
    EXPECT_EQ(GetLocationLine(brokenIssue->GetLocations().front()), GetLocationLine(toMissing->m_location));
    EXPECT_EQ(GetLocationColumn(brokenIssue->GetLocations().front()), GetLocationColumn(toMissing->m_location));
    EXPECT_NE(brokenIssue->GetLocations().front(), testB->GetLocations().front());
    CLocData data;
    ASSERT_GT(brokenIssue->GetLocation(brokenIssue->GetLocations().front(), data), 0);
    // The markup says only "missing.xml"; the text kept with the location is the full address.
    EXPECT_EQ(UtfAsString(data.GetText()), m_server.HttpUrl("/missing.xml"));

    const CIssue* bIssue = IssueOf(b, "TestB");
    ASSERT_NE(bIssue, nullptr);
    EXPECT_EQ(bIssue->GetLocationCount(), 2u);
    EXPECT_EQ(IssueOf(b, "TestBroken"), nullptr);
    // The failed page stays free of issues, since the report belongs to the page that links to it.
    EXPECT_TRUE(missing->GetIssues().empty());
    EXPECT_EQ(broken->GetCount(), 1);
}

TEST_F(RuleCrawlEndToEndTest, WithoutTheRulesNothingIsFollowedOrReported) {
    Crawl();
    // An a element in this XML is not followed by itself, so the start page is the only request.
    EXPECT_EQ(Requests(), (std::map<std::string, int>{{"/index.xml", 1}}));
    CPage* index = crawltest::FindPage(m_server.HttpUrl("/index.xml"));
    ASSERT_NE(index, nullptr);
    CThreadLock guard(g_theWeb.GetMutex());
    EXPECT_TRUE(index->GetIssues().empty());
}

}  // namespace
