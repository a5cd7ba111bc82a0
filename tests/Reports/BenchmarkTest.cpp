// Benchmarks: the bounded history of checks by day, week and month, counting
// pages into a check's benchmark, the XML forms, and reading stored text that
// is odd or broken.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Linux/PrefsStore.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Reports/Benchmark.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("benchmark-test", {}, testsupport::Resources::Private);
}
// The comma operator drops the path and yields true, so the environment is set up during static
// initialisation, before a test body runs.
[[maybe_unused]] const bool g_envReady = (Env(), true);
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

// Seconds since 1970 of a UTC calendar day.
EngineTimestamp Day(int year, int month, int day, int hour = 12) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    // timegm reads the parts as UTC; a local-time conversion could move the checks at hour 1 or 23
    // into a neighbouring day. The result is a file time, not seconds: 1704067200 becomes
    // 133485408000000000.
    return TimeToFileTime(timegm(&parts));
}

// The page count doubles as a label: tests give their checks different counts and read them back
// to see which ones a list kept.
CBenchmark At(EngineTimestamp time, std::int64_t pages = 1) {
    CBenchmark benchmark;
    benchmark.m_time = time;
    benchmark.m_pageCount = pages;
    return benchmark;
}

std::string Xml(const CBenchmarkSet& set, int form) {
    UtfString text;
    set.ToXml(text, form);
    return UtfAsString(text);
}

TEST(BenchmarkSet, ChecksFoldIntoDaysWeeksAndMonths) {
    CBenchmarkSet sameDay;
    // Pages equal the hour, so the 23 expected below shows that the last check of a day replaces
    // the earlier ones in the day list, while the recent and current lists keep three entries.
    for (int hour : {1, 9, 23}) sameDay.AddBenchmark(At(Day(2024, 3, 5, hour), hour));
    EXPECT_EQ(sameDay.m_recent.size(), 3u);
    ASSERT_EQ(sameDay.m_day.size(), 1u);
    EXPECT_EQ(sameDay.m_day.back().m_pageCount, 23);
    EXPECT_EQ(sameDay.m_current.size(), 3u);

    struct WeekCase {
        EngineTimestamp first;
        EngineTimestamp second;
        std::size_t weeks;
    };
    // Weeks run from Monday to Sunday. 1 January 2024 is a Monday and the 7th a Sunday, so they
    // share a week; the 8th starts the next one, and Sunday 31 December 2023 belongs to the week
    // before.
    for (const WeekCase& c : {WeekCase{Day(2024, 1, 1), Day(2024, 1, 7), 1}, WeekCase{Day(2024, 1, 7), Day(2024, 1, 8), 2},
                              WeekCase{Day(2023, 12, 31), Day(2024, 1, 1), 2}}) {
        CBenchmarkSet set;
        set.AddBenchmark(At(c.first));
        set.AddBenchmark(At(c.second));
        EXPECT_EQ(set.m_week.size(), c.weeks) << FileTimeToTime(c.first);
    }

    CBenchmarkSet many;
    // Nine days in a row, labelled 0 to 8. The recent list holds eight, so label 0 drops out and 1
    // moves to the front; the day list stops at seven, and 1 to 9 January touch two weeks.
    for (int i = 0; i < 9; ++i) many.AddBenchmark(At(Day(2024, 1, 1 + i), i));
    ASSERT_EQ(many.m_recent.size(), 8u);
    EXPECT_EQ(many.m_recent.front().m_pageCount, 1);
    EXPECT_EQ(many.m_day.size(), 7u);
    EXPECT_EQ(many.m_week.size(), 2u);

    CBenchmarkSet months;
    // For i = 12 the division and remainder give 15 January 2024, the thirteenth month. It pushes
    // out January 2023 (label 0) and leaves February (label 1) at the front; thirteen different
    // weeks are cut to four.
    for (int i = 0; i < 13; ++i) months.AddBenchmark(At(Day(2023 + i / 12, 1 + i % 12, 15), i));
    ASSERT_EQ(months.m_month.size(), 12u);
    EXPECT_EQ(months.m_month.front().m_pageCount, 1);
    EXPECT_EQ(months.m_week.size(), 4u);
}

TEST(BenchmarkSet, APageIsCountedByItsWorstPriorityPerClass) {
    g_theRuleSet.Clear();
    // Classes have to be known to the rule set to be carried over by AddPage. "Unknown" is not
    // registered, so its count must be missing from the result.
    g_theRuleSet.FindOrAddClass("A", 0);
    g_theRuleSet.FindOrAddClass("B", 0);
    CBenchmark tally;
    const std::int32_t two[2] = {0, 2};
    const std::int32_t one[2] = {0, 1};
    tally.AddClassCount(2, "A", two);
    tally.AddPriorityCount(2, two);
    tally.AddClassCount(4, "A", one);
    tally.AddPriorityCount(4, one);
    tally.AddClassCount(1, "B", one);
    tally.AddPriorityCount(1, one);
    tally.AddClassCount(1, "Unknown", one);
    tally.AddClassCount(6, "A", one);
    tally.AddPriorityCount(0, one);

    CBenchmark check;
    check.AddPage(&tally);
    check.AddPage(nullptr);
    // The rule set is global; emptying it keeps A and B out of later tests.
    g_theRuleSet.Clear();

    // A null page still counts as a page, though it brings no issues.
    EXPECT_EQ(check.m_pageCount, 2);
    using Counts = CBenchmark::Counts;
    // Index is priority minus 1, and a lower priority is worse. The first number counts pages
    // whose worst priority is this one, the second pages with an issue at it. A's two priority 2
    // issues lie on one page and give {1, 1}; its priority 4 issue gives {0, 1}, because 2 is
    // worse.
    EXPECT_EQ(check.m_classCounts[1].at("A"), (Counts{1, 1}));
    EXPECT_EQ(check.m_classCounts[3].at("A"), (Counts{0, 1}));
    EXPECT_EQ(check.m_classCounts[0].at("B"), (Counts{1, 1}));
    EXPECT_EQ(check.m_classCounts[0].count("Unknown"), 0u);
    EXPECT_EQ(check.m_priorityTotals[0], (Counts{1, 1}));
    EXPECT_EQ(check.m_priorityTotals[1], (Counts{0, 1}));
    EXPECT_EQ(check.m_priorityTotals[2], (Counts{0, 0}));
    EXPECT_EQ(check.m_priorityTotals[3], (Counts{0, 1}));
    EXPECT_EQ(check.m_priorityTotals[5], (Counts{0, 0}));
}

TEST(BenchmarkSet, TheXmlFormsAndReadingThemBack) {
    CBenchmarkSet set;
    CBenchmark kept = At(TimeToFileTime(1704067200), 12);
    kept.m_scope = 3;
    const std::int32_t counts[2] = {3, 5};
    kept.AddPriorityCount(1, counts);
    kept.AddClassCount(1, "A&B", counts);
    set.AddBenchmark(kept);
    // An hour after the first check, with one page and m_scopeFlag 0. The history form leaves it
    // out, the report form writes it.
    CBenchmark single = At(TimeToFileTime(1704070800), 1);
    single.m_scopeFlag = 0;
    set.AddBenchmark(single);

    const std::string history = Xml(set, CBenchmarkSet::kHistoryForm);
    EXPECT_EQ(history.find("<benchmarks><recent><benchmark timestamp='133485408000000000' scope='3' "
                           "label='2024-01-01T00:00:00+00:00' pages='12' ><issues maxpriority='1' pages='3' "
                           "pagestotal='5' />"),
              0u)
        << history;
    // The ampersand in the class name is written as a character reference, and reading it back
    // must give "A&B" again.
    EXPECT_NE(history.find("<classes><issues maxpriority='1' classid='A&#38;B' pages='3' pagestotal='5' />"
                           "</classes></benchmark></recent><day>"),
              std::string::npos);
    EXPECT_EQ(history.find("maxpriority='6'"), std::string::npos);
    EXPECT_EQ(history.find("pages='1' "), std::string::npos) << "the single-page check stays out of the history";
    const std::string report = Xml(set, CBenchmarkSet::kReportForm);
    EXPECT_NE(report.find("pages='1' "), std::string::npos);
    EXPECT_EQ(report.find("<day>"), std::string::npos);

    CBenchmarkSet back;
    back.ParseXml(MakeUtf(history), CBenchmarkSet::kHistoryForm);
    ASSERT_EQ(back.m_recent.size(), 1u);
    EXPECT_EQ(back.m_recent[0].m_time, kept.m_time);
    EXPECT_EQ(back.m_recent[0].m_classCounts[0].at("A&B"), (CBenchmark::Counts{3, 5}));
    EXPECT_EQ(back.m_current.size(), 1u);

    CBenchmarkSet byClass;
    // An empty classid falls back to the class attribute, so the first entry lands under "OLD" at
    // index 1. Priorities 0, 7, 1000000 and -3 have no slot and must be dropped, not used as an
    // index.
    byClass.ParseXml(MakeUtf("<benchmarks><recent><benchmark pages='2'><classes>"
                             "<issues maxpriority='2' classid='' class='OLD' pages='1' pagestotal='2'/>"
                             "<issues maxpriority='0' classid='X' pages='1' pagestotal='1'/>"
                             "<issues maxpriority='7' classid='X' pages='1' pagestotal='1'/>"
                             "<issues maxpriority='1000000' classid='X' pages='1' pagestotal='1'/>"
                             "</classes><issues maxpriority='1000000' pages='9' pagestotal='9'/>"
                             "<issues maxpriority='-3' pages='9' pagestotal='9'/></benchmark></recent></benchmarks>"),
                     CBenchmarkSet::kHistoryForm);
    ASSERT_EQ(byClass.m_recent.size(), 1u);
    const CBenchmark& read = byClass.m_recent[0];
    EXPECT_EQ(read.m_classCounts[1].at("OLD"), (CBenchmark::Counts{1, 2}));
    for (const auto& counts : read.m_classCounts) EXPECT_EQ(counts.count("X"), 0u);
    for (const auto& total : read.m_priorityTotals) EXPECT_EQ(total, (CBenchmark::Counts{0, 0}));
}

TEST(BenchmarkSet, AMalformedStoredHistoryIsLoggedAndLeftEmpty) {
    CPrefs::Global();
    const UtfString malformed = MakeUtf("<benchmarks><recent><benchmark pages='1'>");
    const fs::path log = Env() / "benchmark.log";
    g_theLog.StartLogging(kLogError, log.wstring().c_str());
    // The store keeps the value it holds: what the set was given is parsed.
    CBenchmarkSet set;
    set.m_benchmarks.m_value = malformed;
    ASSERT_EQ(PrefsStoreOpen(nullptr), 0);
    EXPECT_NO_THROW(set.LoadFromPrefs());
    PrefsStoreClose();
    // Logging ends before the file is opened for reading below.
    g_theLog.StopLogging();
    EXPECT_TRUE(set.m_recent.empty());
    EXPECT_TRUE(set.m_current.empty());
    EXPECT_TRUE(set.m_day.empty());
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("unreadable \"Benchmarks\""), std::string::npos) << text;

    // The same text inside a results document fails the read.
    CBenchmarkSet other;
    bool failed = false;
    try {
        other.ParseXml(malformed, CBenchmarkSet::kHistoryForm);
    } catch (CError* error) {
        // The error is thrown as a pointer that the handler has to free, so its code is read
        // before the delete. LoadFromPrefs logs the same broken text instead of throwing.
        failed = error->GetCode() == 0xE0006;
        CError::Delete(error);
    }
    EXPECT_TRUE(failed);
}

}  // namespace
