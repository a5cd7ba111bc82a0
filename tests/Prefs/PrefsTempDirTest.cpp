// The process's temporary folder: made once with a name no one can plant,
// shared by every preferences object, and gone for good after shut-down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "Foundation/DebugLog.h"
#include "Linux/NativePath.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// Every test process builds preferences, so HOME, the XDG folders, TMPDIR and
// the resources point into a private folder of the build tree before the
// first object exists. A "Zentrope<pid>" folder is planted there first.
const fs::path& g_root = testsupport::UsePrivateEnvironment("prefs-tmp");

fs::path PlantFolder() {
    const fs::path planted = g_root / "tmp" / ("Zentrope" + std::to_string(getpid()));
    fs::create_directories(planted / "res");
    std::ofstream(planted / "res/theirs.txt") << "not ours";
    return planted;
}

const fs::path g_planted = PlantFolder();

fs::path Native(const std::wstring& path) {
    return fs::path(ToNativePath(path));
}

unsigned ModeOf(const fs::path& path) {
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

void ExpectPlantedFolderUntouched() {
    EXPECT_TRUE(fs::is_regular_file(g_planted / "res/theirs.txt"));
    EXPECT_EQ(fs::directory_iterator(g_planted) == fs::directory_iterator(), false);
}

// The tests run in this order; the last one removes the folder for good.

TEST(PrefsTempDirTest, OneFreshPrivateFolderWithItsResourceFolder) {
    const CPrefs& prefs = CPrefs::Global();
    const std::string tmpDir = ToNativePath(prefs.m_tmpDir);
    const std::regex pattern((g_root / "tmp").string() + "/Zentrope" + std::to_string(getpid()) +
                             "-[A-Za-z0-9]{6}/");
    EXPECT_TRUE(std::regex_match(tmpDir, pattern)) << tmpDir;
    EXPECT_EQ(prefs.m_tmpResourceDir, prefs.m_tmpDir + L"res/");
    EXPECT_TRUE(fs::is_directory(Native(prefs.m_tmpDir)));
    EXPECT_EQ(ModeOf(Native(prefs.m_tmpDir)), 0700u);
    EXPECT_TRUE(fs::is_directory(Native(prefs.m_tmpResourceDir)));
    ExpectPlantedFolderUntouched();
}

TEST(PrefsTempDirTest, EveryObjectSharesTheFolder) {
    const CPrefs& global = CPrefs::Global();
    const CPrefs site("http://example.com/", true);
    const CPrefs quiet("http://example.com/", false);
    EXPECT_EQ(site.m_tmpDir, global.m_tmpDir);
    EXPECT_EQ(quiet.m_tmpDir, global.m_tmpDir);
    EXPECT_EQ(quiet.m_tmpResourceDir, global.m_tmpResourceDir);

    std::size_t ours = 0;
    for (const auto& entry : fs::directory_iterator(g_root / "tmp")) {
        ours += entry.path().filename().string().rfind("Zentrope" + std::to_string(getpid()) + "-", 0) == 0;
    }
    EXPECT_EQ(ours, 1u);
}

TEST(PrefsTempDirTest, ALoadClearObjectCreatesNothing) {
    const CPrefs& global = CPrefs::Global();
    const fs::path res = Native(global.m_tmpResourceDir);
    fs::remove(res);
    const fs::path freshData = g_root / "fresh-data";
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", freshData.c_str(), 1);
    {
        const CPrefs quiet("", false);
        EXPECT_EQ(quiet.m_tmpDir, global.m_tmpDir);
        EXPECT_EQ(quiet.m_dataDir, FromNativePath(freshData.string()) + L"/zentrope/");
    }
    EXPECT_FALSE(fs::exists(res));
    EXPECT_FALSE(fs::exists(freshData));

    // A loading object puts back what is missing, in the same folder.
    {
        const CPrefs site("http://example.com/", true);
        EXPECT_EQ(site.m_tmpDir, global.m_tmpDir);
    }
    EXPECT_TRUE(fs::is_directory(res));
    EXPECT_TRUE(fs::is_directory(freshData / "zentrope/Rules"));
    setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

TEST(PrefsTempDirTest, ShutdownRemovesTheFolderForGood) {
    CPrefs& global = CPrefs::Global();
    const fs::path folder = Native(global.m_tmpDir);
    std::ofstream(folder / "res/left-over.png") << "png";
    std::ofstream(folder / "res/.hidden") << "x";
    fs::create_directories(folder / "res/nested/deeper");
    std::ofstream(folder / "res/nested/deeper/file") << "x";
    // A link out of the folder is removed, never followed.
    fs::create_directory_symlink(g_planted, folder / "res/link");

    global.m_restartUrl.m_value = L"http://restart/";
    global.m_restartSiteFile.m_value = L"/a.qzrk";
    global.m_restartStateFile.m_value = L"/a.state";
    global.Shutdown();
    EXPECT_TRUE(global.m_restartUrl.m_value.empty());
    EXPECT_TRUE(global.m_restartSiteFile.m_value.empty());
    EXPECT_TRUE(global.m_restartStateFile.m_value.empty());
    EXPECT_FALSE(fs::exists(folder));
    ExpectPlantedFolderUntouched();

    // The log's closing dump builds a default object; it must not bring the folder back.
    const fs::path log = g_root / "home/after.log";
    g_theLog.StartLogging(-1, log.wstring().c_str());
    g_theLog.StopLogging();
    std::ifstream logFile(log);
    const std::string logText((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(logText.find("#########Dumping CPrefs##########"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder));
    {
        const CPrefs site("http://example.com/", true);
        EXPECT_EQ(site.m_tmpDir, global.m_tmpDir);
    }
    EXPECT_FALSE(fs::exists(folder));
    ExpectPlantedFolderUntouched();
}

// Folders of runs that were killed go at the next start-up; nothing else does.
TEST(PrefsTempDirTest, StaleFoldersOfEndedProcessesAreRemoved) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(getppid());

    testsupport::CTempFolder temp("zen-stale");
    const fs::path dir = temp.Path();
    auto make = [&dir](const std::string& name, fs::perms mode) {
        fs::create_directories(dir / name / "res");
        std::ofstream(dir / name / "res/left.txt") << "left";
        fs::permissions(dir / name, mode);
    };
    const fs::perms privateMode = fs::perms::owner_all;
    make("Zentrope" + dead + "-a1B2c3", privateMode);                            // stale: goes
    make("Zentrope" + live + "-d4E5f6", privateMode);                            // running: stays
    make("Zentrope" + dead + "-open77", privateMode | fs::perms::group_read);    // not 0700: stays
    make("Zentrope" + dead + "-toolong", privateMode);                           // not mkdtemp's name
    make("Other" + dead + "-a1B2c3", privateMode);
    make("target", privateMode);
    fs::create_directory_symlink(dir / "target", dir / ("Zentrope" + dead + "-link99"));

    RemoveStaleTempFolders(temp.Dir());
    EXPECT_EQ(temp.Names(), (std::set<std::string>{"Zentrope" + live + "-d4E5f6", "Zentrope" + dead + "-open77",
                                                   "Zentrope" + dead + "-toolong", "Other" + dead + "-a1B2c3",
                                                   "target", "Zentrope" + dead + "-link99"}));
    EXPECT_TRUE(fs::exists(dir / "target/res/left.txt"));
}

}  // namespace
