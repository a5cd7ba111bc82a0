/*
 * Checks the test host's versions of the Host calls: loading strings, reporting messages, showing
 * progress and keeping the crawler's state word. Each test drives the Host functions and then
 * reads the outcome back, partly through testhost. That recorded state is shared by the whole
 * process, so the fixture resets it before each test.
 */
#include <gtest/gtest.h>

#include "Foundation/HostInterface.h"
#include "TestHost.h"

namespace {

class TestHostTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
};

// The capacity counts the terminator: 4 leaves room for "Not", and 1 gives an empty string. The
// returned length is that of the cut text, not of the full one.
TEST_F(TestHostTest, LoadStringCopiesBoundedAndFallsBackToTodo) {
    struct Case {
        unsigned id;
        long capacity;
        const wchar_t* text;
        long length;
    } cases[] = {
        {50040, 256, L"Not Found", 9},
        {50044, 256, L"TODO", 4},
        {50040, 4, L"Not", 3},
        {50071, 256, L"HTTP Error", 10},
        {50072, 256, L"Too many redirects", 18},
        {50073, 256, L"Response too large", 18},
        {50074, 256, L"Incomplete or damaged response", 30},
        {50040, 1, L"", 0},
    };
    for (const Case& c : cases) {
        wchar_t buffer[256];
        // Filled so that a missing terminator can't pass by finding a zero already there.
        std::fill(std::begin(buffer), std::end(buffer), L'x');
        EXPECT_EQ(HostLoadString(c.id, buffer, c.capacity), c.length) << c.id;
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
}

TEST_F(TestHostTest, MessagesPrintAsLinesAndSetExitCodeOnProblems) {
    HostReportMessage(L"hello", 0x40);
    EXPECT_EQ(testhost::ExitCode(), 0);
    HostReportMessage(L"careful", 0x30);
    EXPECT_EQ(testhost::ExitCode(), 3);
    HostReportMessage(L"caf\u00e9", 0x10);
    std::vector<std::string> expected = {
        "<message type='info'>hello</message>\n",
        "<message type='warning'>careful</message>\n",
        "<message type='error'>caf\xC3\xA9</message>\n",
    };
    EXPECT_EQ(testhost::MessageLines(), expected);

    // After the reset the 3 can only come from the error; above, the warning had already set it.
    testhost::Reset();
    HostReportMessage(L"only an error", 0x10);
    EXPECT_EQ(testhost::ExitCode(), 3);
}

TEST_F(TestHostTest, SubProgressNeverGoesDown) {
    // The last 5 lies below the 50 already shown, so 50 is shown again.
    for (long p : {0L, 10L, 50L, 5L}) HostSetSubProgress(p);
    EXPECT_EQ(testhost::ProgressShown(), (std::vector<long>{0, 10, 50, 50}));
}

TEST_F(TestHostTest, ProgressRangeFillsWhatIsLeft) {
    HostSetProgress(90);
    HostSetProgressRange(90, 100);
    HostSetSubProgress(0);
    HostSetSubProgress(100);
    EXPECT_EQ(testhost::ProgressShown(), (std::vector<long>{90, 99, 100}));
    EXPECT_EQ(HostGetProgress(), 100);
}

TEST_F(TestHostTest, StateWordIsSettable) {
    EXPECT_EQ(HostGetCrawlerState(), 0);
    testhost::SetCrawlerState(kCrawlerPaused);
    EXPECT_EQ(HostGetCrawlerState(), 6);
}

}  // namespace
