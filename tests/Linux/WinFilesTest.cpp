/*
 * Exercises Windows-style file calls, such as wfopen_s, MoveFileEx and GetTempFileName, on a real
 * Linux file system. The fixture tests build wide paths inside a fresh temporary folder, make the
 * call, and then mostly check the outcome through plain stat and stream reads, so that the calls
 * do not vouch for themselves. Failure reasons come from GetLastError, which holds errno values
 * here. Environment and working directory belong to the whole process, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Linux/WinCompat.h"
#include "TestFolders.h"

namespace {

// A fresh folder, removed with everything in it.
class WinFilesTest : public ::testing::Test {
protected:
    std::string Native(const std::string& name) const { return m_folder.File(name); }
    std::wstring Wide(const std::string& name) const { return FromNativePath(Native(name)); }
    void Write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the next call opens it.
        std::ofstream(Native(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    testsupport::CTempFolder m_folder{"winfiles"};
};

std::string ReadAll(FILE* f) {
    std::string out;
    // An int, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
    return out;
}

TEST_F(WinFilesTest, ByteOrderMarkIsSkippedOnlyForTheUtf8Mode) {
    Write("bom", "\xEF\xBB\xBFhello");
    // Two of the three mark bytes: a partial mark is content and has to come back whole, even in
    // the UTF-8 mode.
    Write("short", "\xEF\xBB");
    Write("plain", "hello");
    struct Case {
        const char* file;
        const wchar_t* mode;
        const char* read;
    } cases[] = {
        {"bom", L"rt, ccs=UTF-8", "hello"},
        {"bom", L"rt", "\xEF\xBB\xBFhello"},
        {"bom", L"rb", "\xEF\xBB\xBFhello"},
        {"short", L"rt, ccs=UTF-8", "\xEF\xBB"},
        {"plain", L"rt, ccs=UTF-8", "hello"},
    };
    for (const Case& c : cases) {
        FILE* f = nullptr;
        ASSERT_EQ(wfopen_s(&f, Wide(c.file).c_str(), c.mode), 0) << c.file;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ReadAll(f), c.read) << c.file << " in mode " << ToNativePath(c.mode);
        std::fclose(f);
    }
}

TEST_F(WinFilesTest, Utf8WriteModeWritesNoByteOrderMarkAndNoTranslation) {
    FILE* f = nullptr;
    ASSERT_EQ(wfopen_s(&f, Wide("out").c_str(), L"wt, ccs=UTF-8"), 0);
    std::fputs("a\nb", f);
    std::fclose(f);
    EXPECT_EQ(Read("out"), "a\nb");
}

TEST_F(WinFilesTest, MissingFileAnswersErrnoAndANullHandle) {
    // Starts as a non-null value, so the null check below proves that the failing call stored the
    // null itself.
    FILE* f = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(wfopen_s(&f, Wide("missing").c_str(), L"rb"), 2);
    EXPECT_EQ(f, nullptr);
}

TEST_F(WinFilesTest, PathThatIsNotUnicodeThrowsAndTouchesNothing) {
    std::wstring bad = Wide("x");
    // A lone surrogate has no UTF-8 form, so no native path can be made from this string.
    bad += static_cast<wchar_t>(0xD800);
    FILE* f = nullptr;
    EXPECT_THROW(wfopen_s(&f, bad.c_str(), L"wb"), std::range_error);
    EXPECT_THROW(CreateDirectory(bad.c_str()), std::range_error);
    EXPECT_THROW(DeleteFile(bad.c_str()), std::range_error);
}

TEST_F(WinFilesTest, FolderAndFileCalls) {
    std::wstring folder = Wide("d\u00e9");
    EXPECT_TRUE(CreateDirectory(folder.c_str(), nullptr));
    struct stat st;
    ASSERT_EQ(stat(Native("d\xC3\xA9").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(CreateDirectory(folder.c_str()));
    EXPECT_EQ(GetLastError(), EEXIST);
    EXPECT_EQ(wmkdir(folder.c_str()), -1);
    EXPECT_TRUE(RemoveDirectory(folder.c_str()));
    EXPECT_EQ(wmkdir(folder.c_str()), 0);

    Write("f", "12345");
    // Besides testing the move, this puts a file into the folder, which the next removal needs in
    // order to fail with ENOTEMPTY.
    EXPECT_TRUE(MoveFileEx(Wide("f").c_str(), (folder + L"/g").c_str(), 0));
    EXPECT_FALSE(Exists(Native("f")));
    EXPECT_FALSE(RemoveDirectory(folder.c_str()));
    EXPECT_EQ(GetLastError(), ENOTEMPTY);

    FILE* f = nullptr;
    ASSERT_EQ(wfopen_s(&f, (folder + L"/g").c_str(), L"rb"), 0);
    EXPECT_EQ(filelength(fileno(f)), 5);
    std::fclose(f);
    EXPECT_EQ(filelength(-1), -1);

    EXPECT_TRUE(DeleteFile((folder + L"/g").c_str()));
    EXPECT_FALSE(DeleteFile((folder + L"/g").c_str()));
    EXPECT_EQ(GetLastError(), ENOENT);
}

TEST_F(WinFilesTest, ReplacingMoveKeepsTheTargetWhenTheMoveFails) {
    Write("target", "keep");
    Write("source", "new");
    // The failing move runs first: had the target been deleted before the source was looked up,
    // "keep" would be gone.
    EXPECT_FALSE(MoveFileEx(Wide("absent").c_str(), Wide("target").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("target"), "keep");
    EXPECT_TRUE(MoveFileEx(Wide("source").c_str(), Wide("target").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("target"), "new");
    EXPECT_FALSE(Exists(Native("source")));
}

TEST_F(WinFilesTest, CurrentFolderChanges) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_TRUE(SetCurrentDirectory(FromNativePath(m_folder.Path().string()).c_str()));
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    // getcwd answers with symbolic links resolved, so this equality needs a folder path that
    // contains none.
    EXPECT_EQ(std::string(now), m_folder.Path().string());
    EXPECT_FALSE(SetCurrentDirectory(Wide("missing").c_str()));
    // Goes back before the fixture removes the folder, which would otherwise still be the working
    // directory.
    ASSERT_EQ(chdir(before), 0);
}

// Sets TMPDIR for one test, restoring it afterwards.
class TmpDirSetting {
public:
    explicit TmpDirSetting(const char* value) {
        const char* old = getenv("TMPDIR");
        m_had = old != nullptr;
        // Copied, because the setenv below may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        if (value) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~TmpDirSetting() {
        if (m_had) {
            setenv("TMPDIR", m_old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    // Tells an unset variable from one set to an empty string, which m_old alone cannot do.
    bool m_had = false;
    std::string m_old;
};

TEST(TempPathTest, TmpDirElseTheSystemFolderAlwaysEndingInSlash) {
    // With P_tmpdir as "/tmp" this gives "/tmp/"; a slash that is already there is not doubled.
    const std::wstring system = FromNativePath(P_tmpdir) + (std::string(P_tmpdir).back() == '/' ? L"" : L"/");
    struct Case {
        const char* value;
        std::wstring expected;
    } cases[] = {
        {"/var/tmp/x", L"/var/tmp/x/"},
        {"/var/tmp/\xC3\xA9/", L"/var/tmp/\u00e9/"},
        {nullptr, system},
        {"", system},
        {"/bad\xFF", system},
    };
    for (const Case& c : cases) {
        TmpDirSetting setting(c.value);
        wchar_t buffer[64];
        // The returned length leaves out the terminator: "/var/tmp/x/" counts as 11.
        EXPECT_EQ(GetTempPath(64, buffer), c.expected.size());
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
    // Fourteen characters plus the added slash make 15. The buffer of five keeps the first four,
    // "/a/l", and the terminator.
    TmpDirSetting setting("/a/long/folder");
    wchar_t small[5];
    EXPECT_EQ(GetTempPath(5, small), 15u);  // the whole length, even when cut
    EXPECT_STREQ(small, L"/a/l");
}

TEST_F(WinFilesTest, TempFileNameWithANumberOnlyFormats) {
    wchar_t buffer[512];
    // A non-zero number is returned as given and written into the name in decimal. Nothing is
    // created, so the folder "/f/" need not exist.
    EXPECT_EQ(GetTempFileName(L"/f/", L"SIT", 7, buffer), 7u);
    EXPECT_STREQ(buffer, L"/f/SIT7.tmp");
    EXPECT_FALSE(Exists("/f/SIT7.tmp"));
    EXPECT_EQ(GetTempFileName(Wide("").c_str(), L"XSL", 12, buffer), 12u);
    EXPECT_EQ(std::wstring(buffer), Wide("XSL12.tmp"));
    EXPECT_FALSE(Exists(Native("XSL12.tmp")));
}

TEST_F(WinFilesTest, TempFileNameWithZeroCreatesAPrivateFile) {
    wchar_t first[512];
    wchar_t second[512];
    // Zero asks the call to pick the number and create the file, so a result of zero is free to
    // mean failure.
    unsigned a = GetTempFileName(Wide("").c_str(), L"SIT", 0, first);
    unsigned b = GetTempFileName(Wide("").c_str(), L"SIT", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_STRNE(first, second);
    for (const wchar_t* name : {first, second}) {
        struct stat st;
        ASSERT_EQ(stat(ToNativePath(name).c_str(), &st), 0) << ToNativePath(name);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask drops the file type bits; what remains must grant access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(std::wstring(first), Wide("SIT" + std::to_string(a) + ".tmp"));
}

TEST_F(WinFilesTest, TempFileNamesStayDistinctAcrossThreads) {
    std::mutex mutex;
    std::set<std::wstring> names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                wchar_t buffer[512];
                // A failed ASSERT leaves only this thread's lambda; the names it did not add then
                // show in the count below.
                ASSERT_NE(GetTempFileName(Wide("").c_str(), L"T", 0, buffer), 0u);
                // Guards the insertion only, so the calls under test really overlap.
                std::lock_guard<std::mutex> lock(mutex);
                names.insert(buffer);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with 50 names each; the set drops duplicates, so a single repeated name would
    // lower the count.
    EXPECT_EQ(names.size(), 200u);
}

TEST_F(WinFilesTest, TempFileNameFailsInAMissingFolderOrWhenTooLong) {
    wchar_t buffer[512];
    EXPECT_EQ(GetTempFileName(Wide("missing/").c_str(), L"SIT", 0, buffer), 0u);
    EXPECT_EQ(GetLastError(), ENOENT);
    EXPECT_STREQ(buffer, L"");
    // 600 characters cannot fit the 512-element buffer. The number 3 asks for formatting only, so
    // creating a file plays no part in this failure, and the buffer must end up empty instead of
    // holding a cut name.
    std::wstring longFolder(600, L'a');
    EXPECT_EQ(GetTempFileName(longFolder.c_str(), L"SIT", 3, buffer), 0u);
    EXPECT_STREQ(buffer, L"");
}

}  // namespace
