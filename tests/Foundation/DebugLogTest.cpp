/*
 * These tests run the global logger g_theLog against real files and check what lands in them: line
 * format, level mask, file handling, text encoding, threads and default paths, plus the URL notes
 * and timers that hang on it. A typical test starts the log with a mask, writes, stops it and then
 * reads the file back through ReadBytes, SplitLines and Parse. The logger is shared by the whole
 * process, so the fixture stops it after each test and gives each one its own folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Linux/WinCompat.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string. A test that expects an empty log
// therefore checks separately that the file exists.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final line end does not start another line: "a\n" gives one entry, and so does "a". Text after
// the last line end is kept, so the counts in the tests include an unfinished line.
std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(bytes.substr(start, at - start));
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// "[HH:MM:SS tid] " then the rest.
const std::regex kLinePattern(R"(^\[([0-2][0-9]):([0-5][0-9]):([0-6][0-9]) ([0-9]+)\] (.*)$)");

struct ParsedLine {
    unsigned long thread = 0;
    std::string rest;
};

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. A line that does not match gives thread 0 and empty text, so the
// caller's own comparison fails as well.
ParsedLine Parse(const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLinePattern)) << line;
    if (m.empty()) return {};
    return {std::stoul(m[4].str()), m[5].str()};
}

// TearDown also runs after a failed ASSERT, so an aborted test does not leave the log open for the
// next one. It runs before the members are destroyed, while the folder object still exists.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { testhost::Reset(); }
    void TearDown() override { g_theLog.StopLogging(); }
    void Start(int mask) { g_theLog.StartLogging(mask, m_log.wstring().c_str()); }

    // The order of these three matters: members are initialised as declared, and each path is
    // built from the one above it.
    testsupport::CTempFolder m_folder{"zen-log"};
    const fs::path m_dir = m_folder.Path();
    const fs::path m_log = m_dir / "test.log";
};

TEST_F(DebugLogTest, LinesCarryTimeThreadAndErrorMarker) {
    Start(-1);
    g_theLog.Log(kLogInfo, "plain %ld\n", 42L);
    g_theLog.Log(kLogError, "broken %hs\n", "thing");
    g_theLog.Log(kLogDetail, "no line end");
    g_theLog.Log(kLogTrace, "next\n");
    g_theLog.StopLogging();

    std::vector<std::string> lines = SplitLines(ReadBytes(m_log));
    // Five messages, counting the start line, make four lines because the one without a line end
    // is joined by the next.
    ASSERT_EQ(lines.size(), 4u);
    const unsigned long self = GetCurrentThreadId();
    // The number in the log is the kernel's thread id, the same one that system tools show, and
    // not a pthread handle.
    EXPECT_EQ(self, static_cast<unsigned long>(gettid()));
    for (const std::string& line : lines) EXPECT_EQ(Parse(line).thread, self) << line;
    EXPECT_EQ(Parse(lines[0]).rest, "Start logging 6.51.1980 webview=2");
    EXPECT_EQ(Parse(lines[1]).rest, "plain 42");
    EXPECT_EQ(Parse(lines[2]).rest, "************ERROR************broken thing");
    // A message without its own line end runs on into the next prefix.
    ParsedLine joined = Parse(lines[3]);
    EXPECT_EQ(joined.rest.substr(0, 12), "no line end[");
    EXPECT_NE(joined.rest.find("] next"), std::string::npos);
}

// Bit 2 covers info messages and the start line, 4 errors and 16 timings; -1 sets all bits. Log
// returns a positive value only when the message passed the mask and was written.
TEST_F(DebugLogTest, MaskSelectsWhatIsWritten) {
    struct Case {
        int mask;
        bool startLine, info, error, timing;
    } cases[] = {
        {2, true, true, false, false},
        {4, false, false, true, false},
        {16, false, false, false, true},
        {-1, true, true, true, true},
    };
    for (const Case& c : cases) {
        // All cases use the same path, so each start has to empty the file; otherwise text from
        // the case before would be found.
        Start(c.mask);
        EXPECT_EQ(g_theLog.GetLevelMask(), c.mask);
        long info = g_theLog.Log(kLogInfo, "info\n");
        long error = g_theLog.Log(kLogError, "error\n");
        long timing = g_theLog.Log(kLogTimings, "timing\n");
        g_theLog.StopLogging();
        // Stopping clears the mask as well as closing the log, which is how other code can tell
        // that logging is off.
        EXPECT_EQ(g_theLog.GetLevelMask(), 0);

        std::string bytes = ReadBytes(m_log);
        EXPECT_EQ(bytes.find("Start logging") != std::string::npos, c.startLine) << c.mask;
        EXPECT_EQ(bytes.find("] info\n") != std::string::npos, c.info) << c.mask;
        EXPECT_EQ(bytes.find("************ERROR************error\n") != std::string::npos, c.error) << c.mask;
        EXPECT_EQ(bytes.find("] timing\n") != std::string::npos, c.timing) << c.mask;
        EXPECT_EQ(info > 0, c.info);
        EXPECT_EQ(error > 0, c.error);
        EXPECT_EQ(timing > 0, c.timing);
    }
}

TEST_F(DebugLogTest, StartWithoutInfoBitMakesAnEmptyFileAndEmptiesAnOldLog) {
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the log starts.
    std::ofstream(m_log) << "old contents\n";
    Start(16);
    EXPECT_TRUE(fs::exists(m_log));
    EXPECT_EQ(ReadBytes(m_log), "");

    // A second start while the file is open only changes the mask.
    Start(2);
    g_theLog.StopLogging();
    std::vector<std::string> lines = SplitLines(ReadBytes(m_log));
    // This line comes from the second start: mask 16 lacked the info bit, so the first one wrote
    // nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).rest, "Start logging 6.51.1980 webview=2");
}

TEST_F(DebugLogTest, PathSurvivesStopAndNothingIsWrittenAfterIt) {
    Start(-1);
    g_theLog.StopLogging();
    EXPECT_EQ(g_theLog.GetLogPath(), m_log.wstring());
    EXPECT_EQ(g_theLog.Log(kLogInfo, "after stop\n"), 0);
    EXPECT_EQ(ReadBytes(m_log).find("after stop"), std::string::npos);
}

TEST_F(DebugLogTest, UnopenableFileKeepsMaskAndWritesNothing) {
    // The parent folder does not exist, and the logger does not create it for a path given by the
    // caller. For the default path it does create folders.
    fs::path bad = m_dir / "missing-folder" / "x.log";
    g_theLog.StartLogging(-1, bad.wstring().c_str());
    // A mask that is not zero is thus no proof of an open file; only the return value of Log shows
    // that something was written.
    EXPECT_EQ(g_theLog.GetLevelMask(), -1);
    EXPECT_EQ(g_theLog.Log(kLogInfo, "lost\n"), 0);
    EXPECT_FALSE(fs::exists(bad));
    // A later start with a good path opens a file.
    Start(-1);
    EXPECT_GT(g_theLog.Log(kLogInfo, "kept\n"), 0);
    g_theLog.StopLogging();
    EXPECT_NE(ReadBytes(m_log).find("] kept\n"), std::string::npos);
}

TEST_F(DebugLogTest, NonAsciiTextArrivesAsUtf8UnderTheCLocale) {
    // The C locale is a precondition: plain printf cannot convert non-ASCII wide text there, so
    // the logger has to manage without help from the process locale.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    Start(-1);
    // The last call checks that logging still works after the non-ASCII messages.
    auto write = [] {
        g_theLog.Log(kLogInfo, "narrow=%hs wide=%ls\n", "\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", L"\u00E9 \u65E5\u672C");
        g_theLog.Log(kLogInfo, "format \xC3\xA9\n");
        g_theLog.Log(kLogInfo, "still writing\n");
    };
    write();
    std::thread(write).join();  // a thread that never formatted before
    g_theLog.StopLogging();
    // The logger must not change the locale of the process to get its conversion done.
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");

    std::string bytes = ReadBytes(m_log);
    const std::string expected = "] narrow=\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC wide=\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n";
    std::size_t first = bytes.find(expected);
    ASSERT_NE(first, std::string::npos) << bytes;
    // Both runs write the same text, so the second search starts one byte past the first hit to
    // find the other thread's line.
    EXPECT_NE(bytes.find(expected, first + 1), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("] format \xC3\xA9\n"), std::string::npos);
    // One start line plus three messages from each of the two runs.
    EXPECT_EQ(SplitLines(bytes).size(), 7u);
}

TEST_F(DebugLogTest, ConcurrentCallsGiveWholeLines) {
    Start(-1);
    constexpr int kThreads = 8;
    constexpr int kCalls = 1000;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and needs no
    // lock. The values are read after the joins.
    std::vector<unsigned long> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &ids] {
            ids[t] = GetCurrentThreadId();
            for (int i = 0; i < kCalls; ++i) g_theLog.Log(kLogDetail, "thread %d call %d\n", t, i);
        });
    }
    for (std::thread& th : threads) th.join();
    g_theLog.StopLogging();

    std::vector<std::string> lines = SplitLines(ReadBytes(m_log));
    // 8 threads times 1000 calls plus the start line gives 8001. Torn or merged lines would change
    // this count or fail to parse below.
    ASSERT_EQ(lines.size(), 1u + kThreads * kCalls);
    std::set<std::string> seen;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ParsedLine p = Parse(lines[i]);
        int t = -1, call = -1;
        ASSERT_EQ(std::sscanf(p.rest.c_str(), "thread %d call %d", &t, &call), 2) << lines[i];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(p.thread, ids[t]);
        // sscanf ignores whatever follows the second number, so the text is rebuilt and compared
        // whole to catch a line with a foreign tail.
        EXPECT_EQ(p.rest, "thread " + std::to_string(t) + " call " + std::to_string(call));
        seen.insert(p.rest);
    }
    // Together with the line count this shows that no message was lost or written twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST_F(DebugLogTest, DefaultPathIsInTheUserDataFolder) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied at once because setenv may invalidate the pointers from getenv. Afterwards the
    // pointers serve only to tell whether a variable was set.
    std::string savedXdg = oldXdg ? oldXdg : "", savedHome = oldHome ? oldHome : "";

    setenv("XDG_DATA_HOME", (m_dir / "xdg").c_str(), 1);
    g_theLog.StartLogging(2, nullptr);
    g_theLog.StopLogging();
    EXPECT_EQ(g_theLog.GetLogPath(), (m_dir / "xdg" / "zentrope" / "Brisken.log").wstring());
    EXPECT_NE(ReadBytes(m_dir / "xdg" / "zentrope" / "Brisken.log").find("Start logging"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((m_dir / "xdg" / "zentrope").c_str(), &info), 0);
    // The mask strips the file type bits. The folder made for the log must be open to its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Without XDG_DATA_HOME the path falls back to .local/share under HOME.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (m_dir / "home").c_str(), 1);
    g_theLog.StartLogging(2, nullptr);
    g_theLog.StopLogging();
    EXPECT_EQ(g_theLog.GetLogPath(), (m_dir / "home" / ".local/share/zentrope/Brisken.log").wstring());
    EXPECT_TRUE(fs::exists(m_dir / "home" / ".local/share/zentrope/Brisken.log"));

    // A variable that was unset at the start needs no step here, as it was already removed above.
    if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    if (oldHome) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
}

// A null note clears the stored text instead of leaving the old one.
TEST_F(DebugLogTest, NotesAreCutAt4096Bytes) {
    g_theLog.SetStartUrl("http://example.test/");
    EXPECT_EQ(g_theLog.GetStartUrl(), "http://example.test/");
    g_theLog.SetCurrentUrl(std::string(5000, 'a').c_str());
    EXPECT_EQ(g_theLog.GetCurrentUrl(), std::string(4096, 'a'));
    g_theLog.SetCurrentUrl(nullptr);
    EXPECT_EQ(g_theLog.GetCurrentUrl(), "");
}

TEST_F(DebugLogTest, TimersCountOnlyWhileLogging) {
    CPerfTimer timer;
    EXPECT_EQ(timer.GetMillisecs(), 0);
    ASSERT_EQ(g_theLog.GetLevelMask(), 0);
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.Stop();
    // With the mask at 0 neither Start nor Stop touches the fields, so time spent while logging is
    // off never enters a total.
    EXPECT_EQ(timer.m_start, 0u);
    EXPECT_EQ(timer.m_total, 0u);

    Start(16);
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.Stop();
    g_theLog.StopLogging();
    // The total can be read after logging has stopped. Only a lower bound is checked, since a
    // sleep may last longer than asked.
    EXPECT_GE(timer.GetMillisecs(), 20);
    std::uint64_t total = timer.m_total;

    // Stopped again with logging off: nothing changes.
    timer.Stop();
    EXPECT_EQ(timer.m_total, total);

    CPerfTimer sum;
    sum.Add(timer);
    sum.Add(timer);
    EXPECT_EQ(sum.m_total, 2 * total);
    // Add sums the start field as well as the total, so both double when the same timer is added
    // twice.
    EXPECT_EQ(sum.m_start, 2 * timer.m_start);
    CPerfTimer exact;
    // Totals are in nanoseconds and are cut, not rounded: 2999999 is one short of 3 ms and reads
    // as 2.
    exact.m_total = 2999999;
    EXPECT_EQ(exact.GetMillisecs(), 2);
}

}  // namespace
