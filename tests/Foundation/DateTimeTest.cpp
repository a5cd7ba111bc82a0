#include "Foundation/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

namespace {

TEST(DateConversion, TicksAndUnixSeconds) {
    EXPECT_EQ(TimeToFileTime(0), 116444736000000000);
    EXPECT_EQ(FileTimeToTime(116444736000000000), 0);
    EXPECT_EQ(FileTimeToTime(0), -11644473600);
    EXPECT_EQ(FileTimeToTime(116444736000000000 - 10000000), -1);
    EXPECT_EQ(FileTimeToTime(TimeToFileTime(784111777)), 784111777);
    EXPECT_EQ(TimeToFileTime(-1), 116444736000000000 - 10000000);
    EXPECT_EQ(SecondsToTicks(3), 30000000);
    // The tick count is divided as unsigned: a negative count lands far ahead.
    EXPECT_EQ(FileTimeToTime(-1), 1833029933770);
    // Seconds the ticks cannot count stay at the end of the range.
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(TimeToFileTime(910692730085), 9223372036850000000);
    EXPECT_EQ(TimeToFileTime(910692730086), kLargest);
    // Year 199449, as libcurl reads it from an Expires header.
    EXPECT_EQ(TimeToFileTime(6231862082977), kLargest);
    EXPECT_EQ(TimeToFileTime(kLargest), kLargest);
    EXPECT_EQ(TimeToFileTime(-6231862082977), std::numeric_limits<std::int64_t>::min());
}

TEST(DateConversion, CurrentTimeIsWholeSecondsOfNow) {
    const std::int64_t before = time(nullptr);
    const EngineTimestamp now = GetCurrentFileTime();
    const std::int64_t after = time(nullptr);
    EXPECT_EQ(now % 10000000, 0);
    EXPECT_GE(FileTimeToTime(now), before);
    EXPECT_LE(FileTimeToTime(now), after);
    const std::int64_t ms = GetTimeMs();
    EXPECT_GE(ms, before * 1000);
    // time() reads a coarse clock that may still show the last second; the
    // bound above comes from the fine one.
    const auto fine = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(fine).count());
}

struct FormatCase {
    std::int64_t unixSeconds;
    const char* http;
    const char* iso;
    const char* longDate;
};

const FormatCase kFormats[] = {
    {0, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00+00:00", "January  1, 1970"},
    {784111777, "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37+00:00", "November  6, 1994"},
    {1709647629, "Tue, 05 Mar 2024 14:07:09 GMT", "2024-03-05T14:07:09+00:00", "March  5, 2024"},
    {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT", "2038-01-19T03:14:08+00:00", "January 19, 2038"},
    {-1, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59+00:00", "December 31, 1969"},
};

void ExpectFormats() {
    for (const FormatCase& c : kFormats) {
        const EngineTimestamp ticks = TimeToFileTime(c.unixSeconds);
        EXPECT_EQ(UtfAsString(FormatHttpDate(ticks)), c.http) << c.unixSeconds;
        EXPECT_EQ(UtfAsString(FormatIsoDate(ticks)), c.iso) << c.unixSeconds;
        EXPECT_EQ(UtfAsString(FormatLongDate(ticks)), c.longDate) << c.unixSeconds;
    }
}

TEST(DateFormats, FixedFormatsInUtc) {
    ExpectFormats();
}

TEST(DateFormats, SameOnANewThreadUnderTheCLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // A local time zone far from UTC must not leak into the formats.
    setenv("TZ", "America/Los_Angeles", 1);
    tzset();
    std::thread worker(ExpectFormats);
    worker.join();
    unsetenv("TZ");
    tzset();
}

TEST(DateFormats, NowIsTheCurrentSecond) {
    const std::string before = UtfAsString(FormatHttpDate(GetCurrentFileTime()));
    const std::string now = UtfAsString(FormatHttpDateNow());
    const std::string after = UtfAsString(FormatHttpDate(GetCurrentFileTime()));
    EXPECT_TRUE(now == before || now == after) << now;
    EXPECT_EQ(now.size(), 29u);
}

}  // namespace
