/*
 * Tests path handling and file operations, the latter on real files in a temporary folder. The
 * path functions work on wide strings and report a short buffer through their return value. The
 * tree tests lay out files with the fixture's helpers, call one operation with wide paths, and
 * then compare folder listings, contents, modes and times through std::filesystem and lstat.
 * Symbolic links to an outside folder show whether an operation strays from the tree it was given.
 * The rename tests add a log file inside the same temporary folder and check what a failure writes
 * to it.
 */
#include "Foundation/FileUtil.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/NetUtil.h"
#include "Linux/NativePath.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// ---- Paths ---------------------------------------------------------------------------

struct PathCase {
    const wchar_t* path;
    const wchar_t* extension;
    const wchar_t* expected;
};

// The extension may be given with or without its dot. A path without a dot in its last component
// is returned unchanged, even when a folder such as "/a.b" has one. The existing dot is kept, so a
// trailing dot counts as an empty extension to fill in, and an empty new extension turns
// "report.xml" into "report.".
TEST(ReplaceFileExtension, ReplacesOnlyTheLastComponentsExtension) {
    const PathCase cases[] = {
        {L"map.htm", L"TPL", L"map.TPL"},
        {L"map.htm", L".png", L"map.png"},
        {L"a.b.c", L"d", L"a.b.d"},
        {L"a.b.c", L".d", L"a.b.d"},
        {L"noextension", L"png", L"noextension"},
        {L"/a.b/c", L"png", L"/a.b/c"},
        {L"/a.b/c.htm", L".png", L"/a.b/c.png"},
        {L"/home/u/.local/share/zentrope/log", L"bak", L"/home/u/.local/share/zentrope/log"},
        {L"/x/trailing.", L"txt", L"/x/trailing.txt"},
        {L"/x/report.xml", L"", L"/x/report."},
    };
    for (const PathCase& c : cases) {
        wchar_t output[260];
        EXPECT_EQ(ReplaceFileExtension(c.path, c.extension, output, 260), 0) << c.path;
        EXPECT_STREQ(output, c.expected) << c.path << " + " << c.extension;
    }
}

TEST(ReplaceFileExtension, ShortBufferIsCutAndTerminated) {
    wchar_t output[6];
    std::wmemset(output, L'#', 6);
    // The full result "map.png" needs eight elements with its terminator. Six hold "map.p" and the
    // terminator, and the answer is 34, which is ERANGE on Linux.
    EXPECT_EQ(ReplaceFileExtension(L"map.htm", L"png", output, 6), 34);
    EXPECT_STREQ(output, L"map.p");
}

// The directory part keeps its final slash, and a bare name without any slash comes back whole as
// its own directory. For "/x/folder/" the file name is "folder" while the base name is empty, so
// the two functions treat a trailing slash differently. The base name loses just the last
// extension, as "report.tar.gz" shows.
TEST(FileUtilPaths, DirectoryFileNameAndBaseName) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* fileName;
        const wchar_t* baseName;
    };
    const Case cases[] = {
        {L"/x/y.htm", L"/x/", L"y.htm", L"y"},
        {L"y.htm", L"y.htm", L"y.htm", L"y"},
        {L"/a/b/report.tar.gz", L"/a/b/", L"report.tar.gz", L"report.tar"},
        {L"/x/folder/", L"/x/folder/", L"folder", L""},
        {L"/", L"/", L"/", L""},
    };
    for (const Case& c : cases) {
        wchar_t output[260];
        PathGetDirectory(c.path, output, 260);
        EXPECT_STREQ(output, c.directory) << c.path;
        PathGetFileName(c.path, output, 260);
        EXPECT_STREQ(output, c.fileName) << c.path;
        PathGetBaseName(c.path, output, 260);
        EXPECT_STREQ(output, c.baseName) << c.path;
    }
    wchar_t output[260];
    // An empty path has no name to give, and the answer is "." rather than an empty string.
    PathGetFileName(L"", output, 260);
    EXPECT_STREQ(output, L".");
    wchar_t small[4];
    // A short buffer gets the start of the directory, three characters and the terminator, along
    // with the same 34 as above.
    EXPECT_EQ(PathGetDirectory(L"/long/folder/file", small, 4), 34);
    EXPECT_STREQ(small, L"/lo");
}

// ---- Files on a real temporary tree --------------------------------------------------

class FileUtilTree : public ::testing::Test {
protected:
    fs::path Path(const std::string& relative) const { return m_folder.Path() / relative; }
    // The functions under test take wide paths, while std::filesystem on Linux works with bytes.
    // Both helpers start from the same relative name, so they refer to the same file.
    std::wstring Wide(const std::string& relative) const { return FromNativePath(Path(relative).string()); }

    void Write(const std::string& relative, const std::string& content) const {
        // Creates missing parent folders, so that a test can write a nested file in one call.
        fs::create_directories(Path(relative).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the content is on
        // file before the next step runs.
        std::ofstream(Path(relative), std::ios::binary) << content;
    }
    // A file that can't be opened reads as an empty string, so where that matters a test has to
    // check existence separately.
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Lists files, folders and links at all depths by their relative names, hidden ones included.
    // The iterator does not enter linked folders, so what lies behind a link stays out. The set
    // makes the comparison independent of directory order.
    std::set<std::string> Listing(const std::string& relative) const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(Path(relative)))
            names.insert(entry.path().lexically_relative(Path(relative)).string());
        return names;
    }

    testsupport::CTempFolder m_folder{"zen-fileutil"};
};

// A folder counts as existing too. A missing file has size -1, which keeps it apart from an empty
// file.
TEST_F(FileUtilTree, ExistenceAndSize) {
    Write("file.txt", "12345");
    fs::create_directory(Path("folder"));
    EXPECT_TRUE(FileExists(Wide("file.txt").c_str()));
    EXPECT_TRUE(FileExists(Wide("folder").c_str()));
    EXPECT_FALSE(FileExists(Wide("missing").c_str()));
    EXPECT_EQ(GetFileSize(Wide("file.txt").c_str()), 5);
    EXPECT_EQ(GetFileSize(Wide("missing").c_str()), -1);
    // A lone surrogate names no file; it must not be turned into another name.
    const std::wstring bad = Wide("file") + L'\xD800' + L".txt";
    EXPECT_FALSE(FileExists(bad.c_str()));
    EXPECT_EQ(GetFileSize(bad.c_str()), -1);
}

// Both links are removed as entries of the folder, while the file and folder they point to stay.
// Entries whose name starts with a dot are kept, and so is the emptied folder itself.
TEST_F(FileUtilTree, EmptyFolderKeepsHiddenEntriesAndNeverFollowsLinks) {
    Write("target/file.txt", "x");
    Write("target/sub/inner.txt", "y");
    Write("target/.keep", "k");
    Write("outside/precious.txt", "p");
    fs::create_directory_symlink(Path("outside"), Path("target/link-to-outside"));
    fs::create_symlink(Path("outside/precious.txt"), Path("target/link-to-file"));

    EmptyFolder(Wide("target").c_str());

    EXPECT_EQ(Listing("target"), (std::set<std::string>{".keep"}));
    EXPECT_EQ(Listing("outside"), (std::set<std::string>{"precious.txt"}));
    EXPECT_EQ(Read("outside/precious.txt"), "p");
}

// inner.txt goes, but "sub" still holds a hidden file and so cannot be removed. The trailing slash
// on the path makes no difference.
TEST_F(FileUtilTree, EmptyFolderLeavesASubFolderHoldingHiddenEntries) {
    Write("target/sub/inner.txt", "y");
    Write("target/sub/.hidden", "h");
    EmptyFolder((Wide("target") + L"/").c_str());
    EXPECT_EQ(Listing("target"), (std::set<std::string>{"sub", "sub/.hidden"}));
}

// As a wildcard pattern "x[1]" would match the folder "x1" and not itself, so the contents of "x1"
// would be lost. Just the folder with exactly this name may be emptied.
TEST_F(FileUtilTree, EmptyFolderTakesPatternCharactersLiterally) {
    Write("x[1]/a.txt", "a");
    Write("x1/b.txt", "b");
    Write("x*/c.txt", "c");
    EmptyFolder(Wide("x[1]").c_str());
    EXPECT_TRUE(Listing("x[1]").empty());
    EXPECT_EQ(Read("x1/b.txt"), "b");
    EXPECT_EQ(Read("x*/c.txt"), "c");
    EmptyFolder(Wide("missing").c_str());  // nothing to do, nothing reported
}

// Returns false where the file system does not take user attributes, so that the caller can leave
// out the matching check.
bool SetUserAttribute(const fs::path& path, const std::string& value) {
    return setxattr(path.c_str(), "user.zen.origin", value.data(), value.size(), 0) == 0;
}

std::string UserAttribute(const fs::path& path) {
    char buffer[256];
    const ssize_t length = getxattr(path.c_str(), "user.zen.origin", buffer, sizeof buffer);
    return length < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(length));
}

// Uses lstat, so for a link this is the link's own time and not that of its target. The struct
// starts zeroed, so a missing path gives 0, far below the times the tests expect of a copy.
time_t ModificationTime(const fs::path& path) {
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info.st_mtime;
}

time_t AccessTime(const fs::path& path) {
    struct stat info = {};
    lstat(path.c_str(), &info);
    return info.st_atime;
}

// The tree has a file with tight permissions, an executable, a hidden file in its own folder and a
// relative link, so that each property a copy must carry over occurs at least once.
TEST_F(FileUtilTree, CopyFilesCopiesContentsModesAttributesAndLinks) {
    Write("src/top.txt", "top");
    // The length is given because the content starts with a zero byte, where a plain C string
    // would end.
    Write("src/sub/deep.bin", std::string("\0\x01\xff", 3));
    Write("src/sub/empty/.keep", "");
    fs::create_symlink("sub/deep.bin", Path("src/relative-link"));
    chmod(Path("src/top.txt").c_str(), 0640);
    chmod(Path("src/sub/deep.bin").c_str(), 0755);
    chmod(Path("src/sub").c_str(), 0750);
    const bool attributes = SetUserAttribute(Path("src/top.txt"), "crawl 42");

    // A copy gets the time of copying plus 2592000 seconds, which is 30 days of 86400. The exact
    // moment is unknown, so it is bracketed by one clock reading before and one after the call.
    const time_t before = time(nullptr);
    ASSERT_EQ(CopyFiles(Wide("src").c_str(), Wide("dst").c_str()), 0);
    const time_t after = time(nullptr);

    // Times first: reading a copy may move its access time.
    for (const char* copy : {"dst/top.txt", "dst/sub/deep.bin", "dst/sub/empty/.keep"}) {
        EXPECT_GE(ModificationTime(Path(copy)), before + 2592000) << copy;
        EXPECT_LE(ModificationTime(Path(copy)), after + 2592000) << copy;
        EXPECT_GE(AccessTime(Path(copy)), before + 2592000) << copy;
    }
    EXPECT_EQ(Listing("dst"), Listing("src"));
    EXPECT_EQ(Read("dst/top.txt"), "top");
    EXPECT_EQ(Read("dst/sub/deep.bin"), std::string("\0\x01\xff", 3));
    EXPECT_EQ(fs::status(Path("dst/top.txt")).permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_EQ(fs::status(Path("dst/sub/deep.bin")).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(fs::status(Path("dst/sub")).permissions() & fs::perms::mask, fs::perms(0750));
    // An ASSERT, because read_symlink throws if the path is no link.
    ASSERT_TRUE(fs::is_symlink(Path("dst/relative-link")));
    // The link's text is copied as it stands, so the relative link now leads to the copied file
    // and not back into the source.
    EXPECT_EQ(fs::read_symlink(Path("dst/relative-link")), "sub/deep.bin");
    if (attributes)
        EXPECT_EQ(UserAttribute(Path("dst/top.txt")), "crawl 42");
    else
        std::cout << "[ NOTE ] this file system refuses user. attributes; that part was not checked\n";

    // The sources keep their own times.
    EXPECT_LE(ModificationTime(Path("src/top.txt")), after);
    EXPECT_EQ(Read("src/top.txt"), "top");
}

TEST_F(FileUtilTree, CopyFilesOfOneFileAndFailures) {
    Write("one.txt", "1");
    EXPECT_EQ(CopyFiles(Wide("one.txt").c_str(), Wide("two.txt").c_str()), 0);
    EXPECT_EQ(Read("two.txt"), "1");
    // The clock is read after the copy here, so five seconds of slack allow for the time in
    // between.
    EXPECT_GE(ModificationTime(Path("two.txt")), time(nullptr) + 2592000 - 5);

    EXPECT_EQ(CopyFiles(Wide("missing").c_str(), Wide("any").c_str()), -1);
    // A failed copy must not leave an empty destination behind.
    EXPECT_FALSE(fs::exists(Path("any")));
    EXPECT_TRUE(CopyFolder(Wide("missing").c_str(), Wide("any").c_str()));

    // Into its own sub-folder: refused instead of copying without end.
    Write("tree/a.txt", "a");
    EXPECT_EQ(CopyFiles(Wide("tree").c_str(), Wide("tree/inner").c_str()), -1);
    // Looks for a second level of nesting, the sign of a copy that walks into its own output.
    // Whether "tree/inner" itself was created is not checked.
    EXPECT_FALSE(fs::exists(Path("tree/inner/inner")));
}

// Opening the destination for writing would follow the link and overwrite the file outside. The
// link has to be replaced by a new regular file instead, which leaves its old target untouched.
TEST_F(FileUtilTree, CopyFilesNeverWritesThroughALinkAtTheDestination) {
    Write("src/page.htm", "new");
    Write("outside/victim.txt", "keep me");
    fs::create_directory(Path("dst"));
    fs::create_symlink(Path("outside/victim.txt"), Path("dst/page.htm"));
    EXPECT_EQ(CopyFiles(Wide("src").c_str(), Wide("dst").c_str()), 0);
    EXPECT_FALSE(fs::is_symlink(Path("dst/page.htm")));
    EXPECT_EQ(Read("dst/page.htm"), "new");
    EXPECT_EQ(Read("outside/victim.txt"), "keep me");
}

// Files and links leave the source, but its folders stay behind empty: "src/sub" is still there
// after the move.
TEST_F(FileUtilTree, MoveFilesLeavesEmptySourceFolders) {
    Write("src/a.txt", "a");
    Write("src/sub/b.txt", "b");
    fs::create_symlink("a.txt", Path("src/link"));
    // A fixed time far in the past, for both access and modification. If the move stamped files
    // with the current time, or with the 30-day shift that copies get, the check at the end would
    // fail.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, Path("src/sub/b.txt").c_str(), old, 0);

    ASSERT_EQ(MoveFiles(Wide("src").c_str(), Wide("dst").c_str()), 0);

    EXPECT_EQ(Listing("src"), (std::set<std::string>{"sub"}));
    EXPECT_EQ(Listing("dst"), (std::set<std::string>{"a.txt", "link", "sub", "sub/b.txt"}));
    EXPECT_EQ(Read("dst/a.txt"), "a");
    EXPECT_EQ(Read("dst/sub/b.txt"), "b");
    EXPECT_EQ(ModificationTime(Path("dst/sub/b.txt")), 1000000000) << "a move keeps the times";
    EXPECT_TRUE(fs::is_symlink(Path("dst/link")));
}

// A folder named "a.txt" blocks the file at the destination. The source file may be removed only
// after it has safely arrived, so it must still be there along with the result of -1.
TEST_F(FileUtilTree, MoveFilesKeepsTheSourceOfAFileThatFailedToCopy) {
    Write("src/a.txt", "a");
    fs::create_directory(Path("dst"));
    fs::create_directory(Path("dst/a.txt"));  // a folder where the file must go
    EXPECT_EQ(MoveFiles(Wide("src").c_str(), Wide("dst").c_str()), -1);
    EXPECT_EQ(Read("src/a.txt"), "a");
}

// ---- Renaming a finished temporary file ----------------------------------------------

class NetUtilRename : public FileUtilTree {
protected:
    void SetUp() override {
        FileUtilTree::SetUp();
        // The log lies inside the test's own temporary folder, so each test starts with a new one.
        m_log = Path("rename.log");
        g_theLog.StartLogging(kLogError, FromNativePath(m_log.string()).c_str());
    }
    void TearDown() override {
        // Closes the log before the base class and the temporary folder are taken down.
        g_theLog.StopLogging();
        FileUtilTree::TearDown();
    }
    std::vector<std::string> LogLines() {
        // Stops logging first so that the file is complete. Nothing after this call is logged, so
        // it belongs after the operation under test.
        g_theLog.StopLogging();
        std::vector<std::string> lines;
        std::istringstream in(Read("rename.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path m_log;
};

// The target already exists and must be replaced in one call. Success writes no line to the log.
TEST_F(NetUtilRename, ReplacesAnExistingTarget) {
    Write("results.tmp", "new results");
    Write("results.zen", "old results");
    EXPECT_TRUE(CNetUtil::RenameTempFile(Wide("results.tmp").c_str(), Wide("results.zen").c_str()));
    EXPECT_EQ(Read("results.zen"), "new results");
    EXPECT_FALSE(fs::exists(Path("results.tmp")));
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(NetUtilRename, MissingTemporaryFileLogsOneLineAndKeepsTheTarget) {
    Write("results.zen", "old results");
    EXPECT_FALSE(CNetUtil::RenameTempFile(Wide("missing.tmp").c_str(), Wide("results.zen").c_str()));
    EXPECT_EQ(Read("results.zen"), "old results");
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The line names both paths and ends with the error number; 2 is ENOENT, for the missing
    // temporary file.
    const std::string expected = "CNetUtil::RenameTempFile " + Path("missing.tmp").string() + " to " +
                                 Path("results.zen").string() + " failed 2";
    EXPECT_NE(lines[0].find("************ERROR************" + expected), std::string::npos) << lines[0];
    // Comparing the end of the line as well shows that nothing follows the error number.
    EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected);
}

}  // namespace
