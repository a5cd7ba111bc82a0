// A site's private temporary folder: what a run killed before its clean-up
// left is removed by the next run into the same folder, and nothing else is;
// a folder that cannot be made says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "SiteTempFolder.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// The pid of a process that has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string OwnStartTime() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    std::string field;
    std::size_t at = stat.rfind(')') + 2;
    for (int i = 3; i <= 22; ++i) {
        const std::size_t end = stat.find(' ', at);
        field = stat.substr(at, end - at);
        at = end + 1;
    }
    return field;
}

TEST(SiteTempFolder, ARunRemovesTheFoldersOfRunsThatAreGoneAndNothingElse) {
    testsupport::CTempFolder outside("zen-site-temp-outside");
    Write(outside.Path() / "keep.txt", "outside");
    fs::create_directory(outside.Path() / "folder");
    Write(outside.Path() / "folder" / "inner.txt", "outside");

    testsupport::CTempFolder parent("zen-site-temp");
    const fs::path& p = parent.Path();
    const std::string gone = std::to_string(EndedProcess()) + " 1\n";
    // Killed: its owner is gone. Page copies and links to what is not its own.
    fs::create_directories(p / "ZentropeCmd-AAAAAA" / "res");
    Write(p / "ZentropeCmd-AAAAAA" / "owner", gone);
    Write(p / "ZentropeCmd-AAAAAA" / "res" / "1.htm", std::string(1 << 20, 'x'));
    fs::create_symlink(outside.Path() / "keep.txt", p / "ZentropeCmd-AAAAAA" / "file-link");
    fs::create_directory_symlink(outside.Path() / "folder", p / "ZentropeCmd-AAAAAA" / "res" / "folder-link");
    // Not made by this program: no owner record.
    fs::create_directory(p / "ZentropeCmd-BBBBBB");
    // Still running: this process.
    fs::create_directory(p / "ZentropeCmd-CCCCCC");
    Write(p / "ZentropeCmd-CCCCCC" / "owner", std::to_string(::getpid()) + " " + OwnStartTime() + "\n");
    // The same pid, but another process had it: the start time differs.
    fs::create_directory(p / "ZentropeCmd-DDDDDD");
    Write(p / "ZentropeCmd-DDDDDD" / "owner", std::to_string(::getpid()) + " 1\n");
    // A link named like one, to a folder with a stale record: never followed.
    fs::create_directory(outside.Path() / "stale");
    Write(outside.Path() / "stale" / "owner", gone);
    fs::create_directory_symlink(outside.Path() / "stale", p / "ZentropeCmd-EEEEEE");
    // Other names.
    fs::create_directory(p / "ZentropeCmd-FFFFFFF");
    Write(p / "ZentropeCmd-FFFFFFF" / "owner", gone);
    fs::create_directory(p / "pages");

    std::set<std::string> made;
    {
        CSiteTempFolder folder;
        ASSERT_TRUE(folder.Create(Utf8ToWide(parent.Dir())));
        const fs::path own = WideToUtf8(CPrefs::Global().m_tmpDir);
        made = parent.Names();
        // Its own record names this process.
        std::ifstream record(own / "owner");
        std::string line;
        std::getline(record, line);
        EXPECT_EQ(line, std::to_string(::getpid()) + " " + OwnStartTime());
    }
    const std::set<std::string> expectedBefore = {"ZentropeCmd-BBBBBB", "ZentropeCmd-CCCCCC", "ZentropeCmd-EEEEEE",
                                                  "ZentropeCmd-FFFFFFF", "pages"};
    std::set<std::string> others = made;
    for (auto it = others.begin(); it != others.end();) {
        if (expectedBefore.count(*it)) it = others.erase(it);
        else ++it;
    }
    // Besides what must stay, only its own folder was there.
    EXPECT_EQ(others.size(), 1u);
    EXPECT_EQ(parent.Names(), expectedBefore);
    EXPECT_TRUE(fs::exists(outside.Path() / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside.Path() / "folder" / "inner.txt"));
    EXPECT_TRUE(fs::exists(outside.Path() / "stale" / "owner"));
}

// The cause of the first step that failed, not that of the step after it.
TEST(SiteTempFolder, AParentThatCannotBeMadeGivesItsOwnCause) {
    errno = 0;
    ASSERT_NE(::mkdir("/sys/zen-nowhere", 0700), 0);
    const int cause = errno;
    CSiteTempFolder folder;
    errno = 0;
    EXPECT_FALSE(folder.Create(L"/sys/zen-nowhere/temp/"));
    EXPECT_EQ(errno, cause);
    EXPECT_NE(errno, ENOENT);
}

}  // namespace
