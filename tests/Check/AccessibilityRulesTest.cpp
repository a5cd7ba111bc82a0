// The bundled rules on the accessibility facts: each fixture page of
// tests/fixtures/rules/pages/ breaks one rule once, on line 10, and keeps the
// same fault just within bounds on line 11. Checked as a page check of the
// site does (cascade on), and through a crawl on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "BundledRules.h"
#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CrawlFixture.h"
#include "CrawlTestEnv.h"
#include "CssCascade/CssEngine.h"
#include "Linux/Thread.h"
#include "LoopbackServer.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

using loopback::CLoopbackServer;
using loopback::Reply;

namespace {

// Checks the same fixture pages in two ways: directly with a CValidator on pages added to the
// global g_theWeb, and by a crawl from an index page on a loopback server. Both end in
// ExpectOnlyTheRule, which compares a copy of the page's issues with one rule and one line. Rules,
// word kinds, languages and the CSS engine must be loaded before a check; the first fixture does
// so once per suite, the second for each test. The comma expression drops the environment call's
// result, so this flag is true whatever it returned.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("accessibility-rules", {}, testsupport::Resources::Shipped), true);

constexpr const char* kXhtml = "application/xhtml+xml";

struct Case {
    const char* m_fixture;
    const char* m_ruleId;
};
// Each row serves both tests. The fixture name is at once the file name, the URL path and the link
// target in the crawl's index.
constexpr Case kCases[] = {
    {"acc-text-contrast.xhtml", "AccTextContrast"},       {"acc-control-contrast.xhtml", "AccControlContrast"},
    {"acc-aria-context-role.xhtml", "AccAriaContextRole"}, {"acc-aria-owned-roles.xhtml", "AccAriaOwnedRoles"},
    {"acc-label-in-name.xhtml", "AccLabelInName"},         {"acc-widget-name.xhtml", "AccWidgetName"},
    {"acc-idref-dangling.xhtml", "AccIdRefDangling"},      {"acc-alt-placeholder.xhtml", "AccAltPlaceholder"},
};
constexpr std::uint32_t kFaultLine = 10;

// A file that cannot be opened gives an empty string here, not a failure.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(ZEN_FIXTURES_DIR) + "/rules/pages/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rule id and lines of every issue of the page.
std::vector<std::pair<std::string, std::vector<std::uint32_t>>> IssuesOf(const CPage* page) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> found;
    // Held while the issues are walked. Ids and lines are copied out, so the caller compares them
    // after the lock is released.
    CThreadLock guard(g_theWeb.GetMutex());
    for (const CIssue& issue : page->GetIssues()) {
        std::vector<std::uint32_t> lines;
        for (LocationKey key : issue.GetLocations()) lines.push_back(GetLocationLine(key));
        // An issue without a rule still counts, under an empty id, and so fails the size check.
        found.emplace_back(issue.GetRule() ? issue.GetRule()->m_ruleId : "", lines);
    }
    return found;
}

void ExpectOnlyTheRule(const CPage* page, const Case& row) {
    SCOPED_TRACE(row.m_fixture);
    ASSERT_NE(page, nullptr);
    const auto found = IssuesOf(page);
    // A second issue fails the row, even one of the same rule. The assertion returns from this
    // helper only, so the caller's loop goes on to the next fixture.
    ASSERT_EQ(found.size(), 1u) << (found.empty() ? "" : found[0].first + (found.size() > 1 ? " " + found[1].first : ""));
    EXPECT_EQ(found[0].first, row.m_ruleId);
    EXPECT_EQ(found[0].second, std::vector<std::uint32_t>{kFaultLine});
}

class AccessibilityRulesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        FillWordKinds();
        CTextAnalysis::LoadLanguages();
        CCssEngine::Init();
    }
    // Undoes Init and the rule load, so that later suites in the process do not inherit these
    // rules.
    static void TearDownTestSuite() {
        CCssEngine::Term();
        g_theRuleSet.Clear();
    }
    // g_theWeb is shared by the whole process, so kind, scope and depth are set again for each
    // test before the start page is added.
    void SetUp() override {
        testhost::Reset();
        testhost::SetBrowserControl(nullptr);
        g_theWeb.SetCrawlKind(kCrawlNormal);
        g_theWeb.SetTraverseScope(kScopeEntireSite);
        g_theWeb.SetDepthLimit(100);
        m_start = m_builder.AddStartPage(m_builder.AddSite("http://site.test/"));
    }
    void TearDown() override { m_builder.Clear(); }

    CPage* CheckWithStyles(const std::string& fixture) {
        CPage* page = bundledrules::AddCheckedPage(m_builder, m_start, "http://site.test/" + fixture,
                                                   std::string(ZEN_FIXTURES_DIR) + "/rules/pages/" + fixture, kXhtml);
        CValidator validator;
        // The engine belongs to this validator, and each page gets a new one, so the cascade has
        // to be switched on here before every Check.
        validator.GetCssEngine()->SetEnabled(true);
        validator.Check(page);
        return page;
    }

    CCrawlBuilder m_builder{g_theWeb};
    CPage* m_start = nullptr;
};

class AccessibilityRulesCrawlTest : public crawltest::CCrawlFixture<crawltest::CTransferStartControl> {
protected:
    void SetUp() override {
        CCrawlFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function; without this test the
        // loading below would still run.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(bundledrules::LoadIntoRuleSet());
        // The word kinds classify texts such as "photo" as placeholders.
        FillWordKinds();
        CTextAnalysis::LoadLanguages();
        CCssEngine::Init();
    }
    void TearDown() override {
        // The crawl is taken down first, while the rules its issues point to and the CSS engine
        // still exist.
        CCrawlFixture::TearDown();
        CCssEngine::Term();
        g_theRuleSet.Clear();
    }
    CLoopbackServer m_server;
};

}  // namespace

TEST_F(AccessibilityRulesTest, EachFixtureRaisesExactlyItsRuleOnItsFaultLine) {
    // The page without faults shows that the loaded rules stay silent by themselves, so an issue
    // in the loop comes from the fixture.
    EXPECT_TRUE(IssuesOf(CheckWithStyles("clean.xhtml")).empty());
    for (const Case& row : kCases) ExpectOnlyTheRule(CheckWithStyles(row.m_fixture), row);
}

TEST_F(AccessibilityRulesCrawlTest, ACrawlReportsEachFaultOnce) {
    std::string index;
    for (const Case& row : kCases) {
        // The relative link resolves against /index.xhtml to "/" plus the fixture name, the same
        // path that Serve registers below.
        index += std::string("<p><a href=\"") + row.m_fixture + "\">" + row.m_ruleId + "</a></p>\n";
        m_server.Serve(std::string("/") + row.m_fixture, Reply::Text(kXhtml, Fixture(row.m_fixture)));
    }
    m_server.Serve("/harbour.png", Reply::Text("image/png", bundledrules::PngBytes()));
    m_server.Serve("/index.xhtml",
                   Reply::Text("application/xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\""
                               " lang=\"en\">\n<head><title>Index</title></head>\n<body>\n" +
                                   index + "</body>\n</html>\n"));
    ASSERT_TRUE(bundledrules::CrawlFrom(m_server.HttpUrl("/index.xhtml")));
    // Pages are looked up by the URL they were served under; a null page fails its own row and the
    // loop continues.
    for (const Case& row : kCases)
        ExpectOnlyTheRule(crawltest::FindPage(m_server.HttpUrl(std::string("/") + row.m_fixture)), row);
}

