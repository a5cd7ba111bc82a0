// The command-line host's arithmetic and lines, with a string sink and a
// clock the test sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CmdHost.h"
#include "CrawlerApp.h"
#include "Foundation/HostInterface.h"

namespace {

// Checks how the host functions turn progress, status and message calls into console lines, inside
// the test process and without a crawl. The fixture points the host's sink at g_lines and its
// clock at g_now; a test then calls host functions and compares the collected strings whole, line
// end included. The host's state and the application's exit code are global, so they are put back
// before a test starts.
std::vector<std::string> g_lines;
// Milliseconds. SetUp does not reset it, so a test that depends on time sets it before its first
// call.
std::int64_t g_now = 0;

std::int64_t FakeClock() { return g_now; }

class ConsoleHostTest : public ::testing::Test {
protected:
    // ResetConsoleHost leaves the sink connected: the progress test calls it between its cases and
    // still collects lines.
    void SetUp() override {
        g_lines.clear();
        ResetConsoleHost();
        SetConsoleSink([](const std::string& line) { g_lines.push_back(line); });
        SetConsoleClock(&FakeClock);
        g_theApp.SetExitCode(0);
    }
    void TearDown() override {
        SetConsoleSink(nullptr);
        SetConsoleClock(nullptr);
        ResetConsoleHost();
    }

    // Gives an empty string when nothing was printed, so a comparison fails normally where back()
    // on an empty vector would be undefined.
    static std::string Last() { return g_lines.empty() ? std::string() : g_lines.back(); }
};

std::string Status(long percent, const std::string& text = "") {
    return "<status percent='" + std::to_string(percent) + "' url=''>" + text + "</status>\n";
}

TEST_F(ConsoleHostTest, ProgressMapsCrawlToNinetyAndTheRestToTen) {
    const struct {
        long given;
        long shown;
    } cases[] = {{100, 90}, {-100, 100}, {-50, 95}};
    // A positive value is scaled to the first ninety, 100 * 90 / 100 = 90. A negative one fills
    // the last ten: -50 gives 90 + 5 = 95. The reset between cases is needed because 95 comes
    // after 100 and a lower percent is not printed.
    for (const auto& c : cases) {
        ResetConsoleHost();
        g_lines.clear();
        HostSetProgress(c.given);
        EXPECT_EQ(g_lines, std::vector<std::string>{Status(c.shown)}) << c.given;
        EXPECT_EQ(HostGetProgress(), c.shown);
    }
}

// 56 * 90 / 100 is 50.4, cut to 50. 20 maps to 18, which is lower, so no line appears. 0 is
// different: it prints a line again, with the percent already reached.
TEST_F(ConsoleHostTest, ProgressNeverGoesDown) {
    HostSetProgress(56);  // 50 shown
    ASSERT_EQ(Last(), Status(50));
    HostSetProgress(20);
    EXPECT_EQ(g_lines.size(), 1u);
    HostSetProgress(0);
    EXPECT_EQ(g_lines, (std::vector<std::string>{Status(50), Status(50)}));
}

TEST_F(ConsoleHostTest, RangeAtNinetyKeepsThePercent) {
    HostSetProgress(100);  // 90
    g_lines.clear();
    HostSetProgressRange(90, 100);
    EXPECT_EQ(HostGetProgress(), 90);
    // 99 of the range, mapped a second time: 89, below 90, so not shown.
    HostSetSubProgress(0);
    // The list was cleared before the range was set, so this also shows that setting the range
    // prints nothing.
    EXPECT_TRUE(g_lines.empty());
    HostSetSubProgress(100);  // 100 -> 90: shown, not lower
    EXPECT_EQ(g_lines, std::vector<std::string>{Status(90)});
    EXPECT_EQ(HostGetProgress(), 90);
}

TEST_F(ConsoleHostTest, LoadStringUnknownIdIsTodo) {
    wchar_t buffer[256];
    EXPECT_EQ(HostLoadString(50044, buffer, 256), 4);
    EXPECT_EQ(std::wstring(buffer), L"TODO");
}

TEST_F(ConsoleHostTest, SavingStatusHasItsText) {
    HostShowStatusById(50063, L"map.htm");
    EXPECT_EQ(g_lines, std::vector<std::string>{Status(0, "Saving results...")});
}

TEST_F(ConsoleHostTest, PagesProgressLine) {
    HostSetPagesProgress(5, 8, 2);
    EXPECT_EQ(g_lines, std::vector<std::string>{Status(0, "Links Found: 8  Checked: 5   (about 10 seconds remaining)")});
}

TEST_F(ConsoleHostTest, FormatTimeSpanForms) {
    // The largest unit picks the form, and from one day on the seconds are dropped: 90061 is 86400
    // + 3600 + 60 + 1, shown as 1 day 1 hours 1 mins. The leading unit has a singular form; the
    // ones after it keep their plural.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {7, "7 seconds"},
        {65, "1 minute 5 secs"},
        {600, "10 minutes 0 secs"},
        {3725, "1 hour 2 mins 5 secs"},
        {7322, "2 hours 2 mins 2 secs"},
        {90061, "1 day 1 hours 1 mins"},
        {8640000, "100 days 0 hours 0 mins"},
        {34560000, "400 days 0 hours 0 mins"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatTimeSpan(c.seconds), c.text) << c.seconds;
}

TEST_F(ConsoleHostTest, StatusByIdAtMostOncePerSecond) {
    const std::int64_t t = 1765000000000;
    g_now = t;
    HostSetStatusById(50007);
    g_now = t + 500;
    HostSetStatusById(50007);
    // 1001 ms after the printed line but 501 ms after the suppressed one. The line is expected, so
    // a suppressed call must not restart the interval.
    g_now = t + 1001;
    HostSetStatusById(50007);
    EXPECT_EQ(g_lines, (std::vector<std::string>{Status(0, "Looking for robots.txt..."),
                                                 Status(0, "Looking for robots.txt...")}));
}

TEST_F(ConsoleHostTest, MessageKeepsBreaksAndEscapes) {
    // A line break survives in a message, while the angle brackets become numeric character
    // references. In status text, tested further down, breaks turn into spaces.
    HostReportMessage(L"first <line>\nsecond", kHostMessageWarning);
    EXPECT_EQ(g_lines, std::vector<std::string>{"<message type='warning'>first &#60;line&#62;\nsecond</message>\n"});
    EXPECT_EQ(g_theApp.GetExitCode(), 3);
}

TEST_F(ConsoleHostTest, InformationLeavesTheExitCode) {
    HostReportMessage(L"note", kHostMessageInfo);
    EXPECT_EQ(Last(), "<message type='info'>note</message>\n");
    EXPECT_EQ(g_theApp.GetExitCode(), 0);
    HostReportMessage(L"bad", 0x10);
    EXPECT_EQ(Last(), "<message type='error'>bad</message>\n");
    EXPECT_EQ(g_theApp.GetExitCode(), 3);
}

// The carriage return and the line feed are replaced one by one, so the pair leaves two spaces.
TEST_F(ConsoleHostTest, StatusTextLineBreaksBecomeSpaces) {
    HostShowStatusText(L"a\r\nb");
    EXPECT_EQ(g_lines, std::vector<std::string>{Status(0, "a  b")});
}

TEST_F(ConsoleHostTest, SystemFolders) {
    const struct {
        const wchar_t* path;
        bool system;
    } cases[] = {{L"", false},       {L"/", true},          {L"/tmp", true},       {L"/tmp/", false},
                 {L"/var/tmp/x/", true}, {L"/usrx/a", true}, {L"/home/u/", false}, {L"/srv/scan/", false}};
    // A narrow stream cannot print wide text, so the failure message gives the path's length,
    // which differs for every row.
    for (const auto& c : cases) EXPECT_EQ(IsSystemFolder(c.path), c.system) << std::wstring(c.path).size();
}

}  // namespace
