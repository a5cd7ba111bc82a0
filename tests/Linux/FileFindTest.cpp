/*
 * Checks the CFileFind search against real files and folders: which names a pattern yields, in
 * what order, and what the calls answer at the end. Each test fills the fixture's temporary
 * folder, then drives a search with FindFile and FindNextFile. FindNextFile makes a match current
 * and answers whether another follows, so the last match comes together with false. A caller must
 * therefore use the match before acting on the answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Linux/WinCompat.h"
#include "TestFolders.h"

namespace {

class FileFindTest : public ::testing::Test {
protected:
    void File(const std::string& name) const { std::ofstream(m_folder.File(name)) << "x"; }
    // ASSERT_EQ returns from this helper alone, so the calling test goes on after a failed mkdir.
    void Folder(const std::string& name) const { ASSERT_EQ(mkdir(m_folder.File(name).c_str(), 0755), 0); }
    std::wstring Wide(const std::string& name) const { return m_folder.WideFile(name); }

    // The engine's loop: each match used once, the last after the false answer.
    static std::vector<std::wstring> Names(CFileFind& find, const std::wstring& pattern) {
        std::vector<std::wstring> out;
        // The loop below reads a name before it tests for more, so a search without a match has to
        // leave here.
        if (!find.FindFile(pattern.c_str())) return out;
        bool more;
        do {
            more = find.FindNextFile();
            out.push_back(find.GetFileName());
        } while (more);
        return out;
    }

    testsupport::CTempFolder m_folder{"filefind"};
};

TEST_F(FileFindTest, YieldsFilesAndFoldersOnceEach) {
    File("b");
    Folder("c");
    File("a");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(Wide("*").c_str()));
    // FindFile already makes the first match current. The first FindNextFile then delivers the
    // same "a" instead of moving on to "b".
    EXPECT_EQ(find.GetFilePath(), Wide("a"));

    struct Step {
        const char* name;
        bool directory;
        bool more;
    } steps[] = {{"a", false, true}, {"b", false, true}, {"c", true, false}};
    for (const Step& s : steps) {
        EXPECT_EQ(find.FindNextFile(), s.more) << s.name;
        EXPECT_EQ(find.GetFilePath(), Wide(s.name));
        EXPECT_EQ(find.GetFileName(), FromNativePath(s.name));
        EXPECT_EQ(find.IsDirectory(), s.directory) << s.name;
        EXPECT_FALSE(find.IsDots());
    }
    EXPECT_FALSE(find.FindNextFile());
    find.Close();
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFilePath(), Wide("c"));  // the current path stays
}

TEST_F(FileFindTest, FirstMatchOfAFolderKeepsItsMark) {
    Folder("only");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(Wide("*").c_str()));
    // Until the first FindNextFile the path of a folder still ends in a slash: "only/" turns into
    // "only" with that call.
    EXPECT_EQ(find.GetFilePath(), Wide("only/"));
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_EQ(find.GetFilePath(), Wide("only"));
    EXPECT_TRUE(find.IsDirectory());
}

TEST_F(FileFindTest, MatchesComeInByteOrderWhateverTheLocale) {
    // The files are made out of order. Bytes sort digits first, then capitals, the underscore
    // (0x5F), small letters and last the name that starts with 0xC3; a language's collation would
    // put "a" next to "A".
    for (const char* name : {"b.xml", "B.xml", "_x.xml", "a.xml", "\xC3\xA9.xml", "A.xml", "10.xml", "9.xml"}) File(name);
    GetUtf8Locale();  // the thread now collates as UTF-8 text
    CFileFind find;
    std::vector<std::wstring> expected;
    for (const char* name : {"10.xml", "9.xml", "A.xml", "B.xml", "_x.xml", "a.xml", "b.xml", "\xC3\xA9.xml"})
        expected.push_back(FromNativePath(name));
    EXPECT_EQ(Names(find, Wide("*.xml")), expected);
}

TEST_F(FileFindTest, NoMatchAnswersFalse) {
    CFileFind find;
    EXPECT_FALSE(find.FindFile(Wide("*.none").c_str()));
    EXPECT_FALSE(find.FindNextFile());
    EXPECT_FALSE(find.FindFile(Wide("missing/*").c_str()));
    EXPECT_TRUE(Names(find, Wide("*")).empty());
}

TEST_F(FileFindTest, NewSearchReplacesTheOldOne) {
    File("one.txt");
    File("two.log");
    CFileFind find;
    EXPECT_EQ(Names(find, Wide("*.txt")), std::vector<std::wstring>{L"one.txt"});
    find.Close();
    EXPECT_EQ(Names(find, Wide("*.log")), std::vector<std::wstring>{L"two.log"});
}

TEST_F(FileFindTest, DotsAndNamesThatAreNotUtf8) {
    // The pattern * passes over names with a leading dot, so this one shows up under .* alone.
    File(".hidden");
    File("ok");
    // The byte 0xFF occurs in no UTF-8 sequence, so this name cannot be converted.
    File("bad\xFF");
    CFileFind find;
    // A name without a wide form is left out rather than ending the search.
    EXPECT_EQ(Names(find, Wide("*")), std::vector<std::wstring>{L"ok"});
    find.Close();
    std::vector<std::wstring> dots = Names(find, Wide(".*"));
    // The folder's own . and .. entries match .* too and sort before .hidden, which makes three.
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_EQ(dots[0], L".");
    EXPECT_EQ(dots[1], L"..");
    ASSERT_TRUE(find.FindFile(Wide(".*").c_str()));
    find.FindNextFile();
    EXPECT_TRUE(find.IsDots());
}

}  // namespace
