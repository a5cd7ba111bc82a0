// The outputs of a run are the user's ordinary files (0755 folders, 0644
// files under umask 022); only the run's temporary folder is private while
// the run lasts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "CmdTestEnv.h"
#include "LoopbackServer.h"

namespace fs = std::filesystem;
using cmdtest::CCmdEnv;
using testsupport::ProgramLine;
using testsupport::ProgramResult;

namespace {

// Runs the program on a fixture site served from this process and checks the permission bits of
// what it writes. A callback on the program's output samples the temporary folder while the run
// lasts; the finished output tree is walked afterwards.
const std::string kProgram = ZEN_CMD_PROGRAM;

// Uses lstat, so a symbolic link gives its own mode and not its target's. A failed call gives 0,
// which matches none of the expected modes.
unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(OutputModesTest, OutputsFollowTheUmaskAndTheTemporaryFolderIsPrivate) {
    // A child process inherits the umask, so it is set before the run: 0777 becomes 0755 and 0666
    // becomes 0644.
    const mode_t previous = umask(022);
    CCmdEnv env;
    loopback::CLoopbackServer server;
    cmdtest::ServeFixtureSite(server);
    const std::string out = env.File("out/");
    std::set<unsigned> tempModes;
    const ProgramResult run = env.Run(
        {kProgram, env.WriteConfig("<Site><ProcessURL>" + server.HttpUrl("/index.html") + "</ProcessURL><ReportOutputPath>" +
                                   out + "</ReportOutputPath><StatsOutputFile>stats.xml</StatsOutputFile></Site>")},
        std::chrono::seconds(120), [&](pid_t, const ProgramLine& line) {
            if (line.text.find("url='http") == std::string::npos || !fs::is_directory(out + "temp")) return;
            for (const fs::directory_entry& entry : fs::directory_iterator(out + "temp")) tempModes.insert(ModeOf(entry.path()));
        });
    umask(previous);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // An empty set fails too, so the run must have been sampled at least once.
    EXPECT_EQ(tempModes, std::set<unsigned>{0700});

    ASSERT_TRUE(fs::is_directory(out + "report/res"));
    ASSERT_TRUE(fs::exists(out + "report.qzrk"));
    long files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_symlink()) continue;
        const unsigned expected = entry.is_directory() ? 0755 : 0644;
        EXPECT_EQ(ModeOf(entry.path()), expected) << entry.path();
        files += entry.is_regular_file() ? 1 : 0;
    }
    // Keeps the walk from passing on a nearly empty folder.
    EXPECT_GT(files, 5);
    EXPECT_EQ(ModeOf(out + "report/res"), 0755u);
}

}  // namespace
