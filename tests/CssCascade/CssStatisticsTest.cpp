// The end-of-crawl CSS statistics, read back from the debug log they are
// written to: crowded index entries, slow selectors and XPath runs, shared
// styles and unused rules of the sheets in the style-sheet cache.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssSelect/CssRule.h"
#include "CssSelect/CssSelector.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "MinimalBrowserControl.h"
#include "TestFolders.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture for tests that compare whole log outputs. The sheet cache and the two style counters
// belong to CCssEngine itself, not to an engine object, so sheets or counts left by another test
// would change the lines; each test starts with an empty cache and zero counts.
class CssStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        CCssEngine::ClearStyleSheetCache();
        m_shared = CCssEngine::s_stylesShared;
        m_computed = CCssEngine::s_stylesComputed;
        CCssEngine::s_stylesShared = 0;
        CCssEngine::s_stylesComputed = 0;
    }
    void TearDown() override {
        // Closes a log that a test left open by leaving Log early. The cache is emptied here too,
        // while the pages its sheets were parsed for still exist, as the members are destroyed
        // only after TearDown.
        g_theLog.StopLogging();
        CCssEngine::ClearStyleSheetCache();
        CCssEngine::s_stylesShared = m_shared;
        CCssEngine::s_stylesComputed = m_computed;
    }

    // Parses the text as the file at the URL and caches its record; the
    // record as cached.
    const CCssEngineTypes::CssStyleSheet& CacheSheet(const std::string& css, const std::string& url) {
        // The fixture owns the page, so it outlives the parser, the engine and the sheet cached
        // below.
        m_pages.push_back(std::make_unique<CTestPage>(url));
        CCssEngine engine;
        engine.SetEnabled(true);
        CCssScanner scanner(css, nullptr);
        CCssParserDriver driver(scanner, &engine, m_pages.back()->Get());
        ParseCssStyleSheet(driver);
        EXPECT_EQ(engine.GetStyleSheets().size(), 1u);
        CCssEngine::CacheStyleSheet(&engine, url, kCharsetUtf8);
        // A second engine fetches the record through the cache. The tests later write timers and
        // use counts through it and expect the log to show them, so the rules must be the ones the
        // cache holds, not copies.
        CCssEngine copy;
        copy.SetEnabled(true);
        EXPECT_TRUE(CCssEngine::FindCachedStyleSheet(&copy, url, kCharsetUtf8));
        m_sheets.push_back(copy.GetStyleSheets().at(0));
        return m_sheets.back();
    }

    // The style rules in sheet order, so that an index matches the rule's place in the CSS text
    // when the sheet has no other kinds. The type check makes the cast valid; the pointers stay
    // owned by the sheet.
    static std::vector<CCssEngineTypes::CssStyleRule*> StyleRules(const CCssEngineTypes::CssStyleSheet& sheet) {
        std::vector<CCssEngineTypes::CssStyleRule*> rules;
        for (const auto& rule : sheet.Read().m_rules)
            if (rule->m_type == 1) rules.push_back(static_cast<CCssEngineTypes::CssStyleRule*>(rule.get()));
        return rules;
    }

    // The messages the calls wrote at the levels of the mask.
    Lines Log(int mask, void (*write)()) {
        const std::string path = m_folder.File("css.log");
        // Each call writes to the same css.log, and the tests compare the full list of messages,
        // so they count on StartLogging to begin the file anew.
        g_theLog.StopLogging();
        g_theLog.StartLogging(mask, m_folder.WideFile("css.log").c_str());
        write();
        g_theLog.StopLogging();
        std::ifstream in(path);
        Lines lines;
        for (std::string line; std::getline(in, line);) {
            // A message starts after the first "] ", which ends the prefix of the log line. Lines
            // without that mark and the opening banner are dropped, so an empty result means that
            // nothing was logged at the mask's levels.
            const std::size_t end = line.find("] ");
            if (end == std::string::npos || line.find("Start logging") != std::string::npos) continue;
            lines.push_back(line.substr(end + 2));
        }
        return lines;
    }

    // Static, because Log takes a plain function pointer. The order of the two calls is the order
    // the expected lines follow.
    static void Both() {
        CCssEngine::LogSelectorStats();
        CCssEngine::LogUnusedRules();
    }

    // Repeats one rule so that a single index entry grows by one selector per copy: 60 copies of
    // .nav make an entry of 60.
    static std::string Rules(int count, const std::string& rule) {
        std::string css;
        for (int i = 0; i < count; ++i) css += rule + "\n";
        return css;
    }

    testsupport::CTempFolder m_folder{"zen-css-stats"};
    std::vector<std::unique_ptr<CTestPage>> m_pages;
    std::deque<CCssEngineTypes::CssStyleSheet> m_sheets;  // references stay valid
    std::uint32_t m_shared = 0;
    std::uint32_t m_computed = 0;
};

TEST_F(CssStatisticsTest, TheTotalsAloneForAnEmptyCacheAndSharedStylesOnceCounted) {
    // The XPath counters are not reset by SetUp and keep what earlier tests added, so the expected
    // line is built from their present values. The time is 0 because an empty cache has no
    // selector timers to add up.
    const std::string totals = "CSS Selectors: 0 millisecs ran " +
                               std::to_string(CCssEngine::CssComplexSelector::s_xpathEvaluations) + " xpaths, " +
                               std::to_string(CCssEngine::CssComplexSelector::s_xpathMatches) + " matched, " +
                               std::to_string(CCssEngine::CssComplexSelector::s_xpathEvaluations -
                                              CCssEngine::CssComplexSelector::s_xpathMatches) +
                               " didn't match";
    EXPECT_EQ(Log(0xFF, &Both), Lines{totals});
    CCssEngine::s_stylesShared = 1;
    CCssEngine::s_stylesComputed = 2;
    // One shared style beside two computed ones is 1 of 3, hence 33%. With both counts at zero, as
    // above, the line is left out altogether.
    EXPECT_EQ(Log(0xFF, &Both), (Lines{totals, "CSS Styles: 33% styles shared"}));
    // Level 16 only.
    EXPECT_EQ(Log(kLogDetail, &Both), Lines{});
}

TEST_F(CssStatisticsTest, AnIndexEntryOfMoreThanFiftySelectorsIsNamed) {
    // The 60 .nav rules pass the limit and the 3 #main rules do not. In the next sheet 50 .menu
    // rules are still not enough, while 51 of [href], which has no id, class or element name,
    // appear under "other".
    CacheSheet(Rules(60, ".nav { color: red }") + Rules(3, "#main { color: red }"), "http://h.test/nav.css");
    CacheSheet(Rules(50, ".menu { color: red }") + Rules(51, "[href] { color: red }"), "http://h.test/menu.css");
    // Both selectors are indexed by their last part: p gets 51 entries and a gets 52. Both exceed
    // fifty, but only the largest entry of a map is named, and #top brings no line for ids.
    CacheSheet(Rules(51, "#top > p { color: red }") + Rules(52, "li a { color: red }"), "http://h.test/ids.css");
    const Lines lines = Log(kLogDetail, &CCssEngine::LogSelectorStats);
    EXPECT_EQ(lines, (Lines{"classes largest map entry nav = 60 rules in http://h.test/nav.css",
                            "other rules=51 rules in http://h.test/menu.css",
                            "elements largest map entry a = 52 rules in http://h.test/ids.css"}));
}

TEST_F(CssStatisticsTest, SlowSelectorsAndTheirXPathRuns) {
    const auto& sheet = CacheSheet("ul > li.x { color: red } p { color: blue } em { color: green }", "http://h.test/s.css");
    const auto rules = StyleRules(sheet);
    ASSERT_EQ(rules.size(), 3u);
    auto& slow = *rules[0]->m_selectors.at(0);
    // Timers count nanoseconds: 50,000,000 is logged as 50 msecs. The values are set by hand so
    // that the result does not depend on the speed of the machine.
    slow.m_matchTimer.m_total = 50'000'000;
    slow.m_matches = 4;
    slow.m_calls = 9;
    slow.m_xpathRuns = 2;
    slow.m_xpath = L"self::li";
    // 5 ms of 55 is above the hundredth; 0 is not.
    rules[1]->m_selectors.at(0)->m_matchTimer.m_total = 5'000'000;
    const Lines lines = Log(kLogTimings, &CCssEngine::LogSelectorStats);
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "CSS Selectors: slow ul > li.x\t50 msecs\t4 matches\t9 calls\t2 xpaths");
    EXPECT_EQ(lines[1], "CSS Selectors: 2 xpaths\tself::li");
    EXPECT_EQ(lines[2], "CSS Selectors: slow p\t5 msecs\t0 matches\t0 calls\t0 xpaths");
    // The sum is 50 + 5 + 0 = 55. Only the start is compared, because the XPath totals that follow
    // depend on the tests run before.
    EXPECT_EQ(lines[3].rfind("CSS Selectors: 55 millisecs ran ", 0), 0u) << lines[3];
}

TEST_F(CssStatisticsTest, UnusedRulesFromThreeOnAndOnlyWithDeclarations) {
    const auto& three = CacheSheet("a { color: red } b { } i { color: blue }", "http://h.test/three.css");
    const auto& two = CacheSheet("a { color: red } i { color: blue }", "http://h.test/two.css");
    // A rule with a nonzero m_value counts as used. That leaves i as the one unused rule: b has no
    // declarations, so it is not reported but still counts in the total, giving 1 of 3.
    StyleRules(three)[0]->m_value = 1;
    ASSERT_EQ(StyleRules(three).size(), 3u);
    ASSERT_EQ(StyleRules(two).size(), 2u);
    const Lines lines = Log(0xFF, &CCssEngine::LogUnusedRules);
    // Both rules of two.css are unused, yet it gets only its heading line, since two rules are
    // below the minimum of three.
    EXPECT_EQ(lines, (Lines{"LogUnusedRules: http://h.test/three.cssUTF-8",
                            "CSS 33% rules unused (1 of 3) http://h.test/three.css",
                            "LogUnusedRules: http://h.test/two.cssUTF-8"}));
    // Now a and i are both used and only the empty b is left, so no percentage is logged. The
    // heading lines are missing as well, so they are written at another level than kLogDetail.
    StyleRules(three)[2]->m_value = 7;
    EXPECT_EQ(Log(kLogDetail, &CCssEngine::LogUnusedRules), Lines{});
}

}  // namespace
