/*
 * Checks that a style sheet whose result is a ZipPackage element is written as a zip archive, and
 * that refused or failed packages leave no file. Tests transform a tiny document with a sheet that
 * describes the entries, then inspect the archive in two ways: through the unzip command and
 * through CentralDirectory, which decodes the bytes itself. The ZipPackage fixture points the
 * global root folder at the fixture resources, from which copied entries are taken, and puts it
 * back afterwards.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/Error.h"
#include "Linux/NativePath.h"
#include "Linux/XslDoc.h"
#include "Linux/ZipPackage.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

using testsupport::CatchError;
using testsupport::CTempFolder;
using testsupport::ErrorPtr;

[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

const std::string kFixtures = ZEN_FIXTURES_DIR "/xml/";

// An unreadable file gives an empty string, for which CentralDirectory returns no entries.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

struct CommandResult {
    int status;
    std::string output;
};

// Status is -1 when the command could not be started or did not exit normally, so 0 means a real
// exit code of 0. Error output is merged in, which puts it into failure messages and also into
// exact comparisons of the output.
CommandResult RunCommand(const std::string& command) {
    CommandResult result{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) result.output.append(block, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Entry names as `unzip -l` lists them (the last column of each entry line).
std::vector<std::string> ListedNames(const std::string& zip) {
    const CommandResult listing = RunCommand("unzip -l '" + zip + "'");
    std::vector<std::string> names;
    std::istringstream lines(listing.output);
    std::string line;
    // The listing has one dashed line above the entries and one below, so lines count as entries
    // only while this is 1.
    int dashes = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("---------", 0) == 0) {
            ++dashes;
            continue;
        }
        // Entry comments (" ") get lines of their own.
        if (dashes != 1 || line.find_first_not_of(' ') == std::string::npos) continue;
        std::istringstream fields(line);
        std::string length, date, time, name;
        // Three fields are read off and the rest of the line is the name, which keeps names with
        // spaces whole.
        fields >> length >> date >> time;
        std::getline(fields, name);
        const std::size_t start = name.find_first_not_of(' ');
        // A line without a name is returned as a marked entry, so the comparison fails visibly
        // instead of losing it.
        names.push_back(start == std::string::npos ? "<unparsed: " + line + ">" : name.substr(start));
    }
    return names;
}

struct CentralEntry {
    std::string name;
    int method;
    std::string comment;
    std::uint32_t dosTime;
};

// Reads a little-endian number of up to 4 bytes by starting at the last one: 50 4B 01 02 becomes
// 0x02014b50. The cast stops bytes above 7F from being sign-extended. The caller must make sure
// that at + size lies within the string.
std::uint32_t Le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Reads the central directory straight from the bytes, independent of minizip.
std::vector<CentralEntry> CentralDirectory(const std::string& bytes, std::string* archiveComment) {
    std::vector<CentralEntry> entries;
    // Searches backwards, since the end record closes the archive. Its fixed part is 22 bytes,
    // followed by the archive comment.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) return entries;
    const std::uint32_t count = Le(bytes, end + 10, 2);
    std::size_t at = Le(bytes, end + 16, 4);
    *archiveComment = bytes.substr(end + 22, Le(bytes, end + 20, 2));
    // A header has 46 fixed bytes. A short or wrongly signed one ends the loop, so damage shows up
    // as too few entries.
    for (std::uint32_t i = 0; i < count && at + 46 <= bytes.size(); ++i) {
        if (Le(bytes, at, 4) != 0x02014b50) break;
        const std::uint32_t nameLength = Le(bytes, at + 28, 2);
        const std::uint32_t extraLength = Le(bytes, at + 30, 2);
        const std::uint32_t commentLength = Le(bytes, at + 32, 2);
        CentralEntry entry;
        entry.method = static_cast<int>(Le(bytes, at + 10, 2));
        entry.dosTime = Le(bytes, at + 12, 4);
        entry.name = bytes.substr(at + 46, nameLength);
        entry.comment = bytes.substr(at + 46 + nameLength + extraLength, commentLength);
        entries.push_back(entry);
        // Name, extra field and comment follow the fixed part: a.txt with no extra field and a
        // one-space comment takes 46 + 5 + 0 + 1 = 52 bytes.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

class ZipPackage : public ::testing::Test {
protected:
    void SetUp() override {
        // The root folder is global state, so it is saved here and restored in TearDown; otherwise
        // later tests in the process would look in the fixtures.
        m_savedRoot = CPrefs::Global().m_rootDir;
        CPrefs::Global().m_rootDir = FromNativePath(kFixtures + "resources");
    }
    void TearDown() override { CPrefs::Global().m_rootDir = m_savedRoot; }

    WideString m_savedRoot;

    // With a null copy the parameter stays unset and the sheet uses its default.
    static void LoadPackageStyle(CXslDoc& style, const char* copy = nullptr) {
        style.LoadDoc(FromNativePath(kFixtures + "zip-package.xsl"));
        style.RegisterNamespaces();
        if (copy) style.SetUtfParam(L"copy", MakeUtf(copy));
    }

    static CXmlDoc& Data() {
        static CXmlDoc* doc = [] {
            auto* d = new CXmlDoc;
            d->LoadXML("<data/>");
            return d;
        }();
        return *doc;
    }
};

// ---- End to end ----------------------------------------------------------------------

TEST_F(ZipPackage, StyleSheetResultBecomesAZipFile) {
    CTempFolder folder("zippackagetest");
    CXslDoc style;
    LoadPackageStyle(style);
    const std::string zip = folder.File("out.docx");
    // The same Transform call serves ordinary output; the root element of the result decides that
    // an archive is written.
    Data().Transform(style, FromNativePath(zip));

    const CommandResult test = RunCommand("unzip -t '" + zip + "'");
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;

    EXPECT_EQ(ListedNames(zip), (std::vector<std::string>{"word/document.xml", "a.txt"}));
    EXPECT_EQ(RunCommand("unzip -p '" + zip + "' word/document.xml").output,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<doc/>");
    // A copied entry has to match its source byte for byte, while the generated XML entry above
    // gets a declaration in front.
    EXPECT_EQ(RunCommand("unzip -p '" + zip + "' a.txt").output, ReadFile(kFixtures + "resources/a.txt"));
    // The declaration is 55 characters plus a newline. sizeof also counts the closing NUL, hence
    // the minus 1.
    EXPECT_EQ(sizeof kZipEntryXmlDeclaration - 1, 56u);

    // Starts with a value that no archive here has, so the last check proves that the end record
    // was found and read.
    std::string archiveComment = "unset";
    const std::vector<CentralEntry> entries = CentralDirectory(ReadFile(zip), &archiveComment);
    ASSERT_EQ(entries.size(), 2u);
    for (const CentralEntry& entry : entries) {
        // Method 8 is deflate.
        EXPECT_EQ(entry.method, 8) << entry.name;
        EXPECT_EQ(entry.comment, " ") << entry.name;
    }
    EXPECT_EQ(archiveComment, "");
}

// An element called ZipPackage in a namespace is not a package, so its result is written as plain
// XML.
TEST_F(ZipPackage, NamespacedRootIsOrdinaryOutput) {
    CTempFolder folder("zippackagetest");
    CXslDoc style;
    style.LoadDoc(FromNativePath(kFixtures + "zip-namespaced.xsl"));
    style.RegisterNamespaces();
    Data().Transform(style, folder.WideFile("out.xml"));
    EXPECT_EQ(ReadFile(folder.File("out.xml")),
              "<ZipPackage xmlns=\"urn:example:other\"><File name=\"x.xml\"><doc/></File></ZipPackage>\n");
}

// ---- Refused copies and unwritable outputs -----------------------------------------

TEST_F(ZipPackage, CopyOutsideTheResourceFolderIsRefused) {
    CTempFolder folder("zippackagetest");
    const std::string outside = kFixtures + "secret.txt";
    // These climb out of the root, name an absolute path, a missing file or the folder itself, or
    // lack the leading "./": a.txt exists in the root and is still refused. The last one climbs
    // midway: resources/.. returns to the root and the next .. leaves it.
    const std::string copies[] = {"../secret.txt", "./../secret.txt", outside, "./missing.txt",
                                  "./", "a.txt", "./resources/../../secret.txt"};
    for (const std::string& copy : copies) {
        CXslDoc style;
        LoadPackageStyle(style, copy.c_str());
        ErrorPtr error = CatchError([&] { Data().Transform(style, folder.WideFile("out.zip")); });
        ASSERT_TRUE(error) << copy;
        EXPECT_TRUE(dynamic_cast<CXslTransformError*>(error.get())) << copy;
        EXPECT_EQ(error->GetLine(), 676) << copy;
        EXPECT_NE(error->GetCode(), 0) << copy;
        EXPECT_TRUE(folder.Names().empty()) << copy;
    }
}

TEST_F(ZipPackage, UnwritableOutputRaisesWriteError) {
    CTempFolder folder("zippackagetest");
    CXslDoc style;
    LoadPackageStyle(style);

    ErrorPtr error = CatchError([&] { Data().Transform(style, folder.WideFile("missing/out.zip")); });
    ASSERT_TRUE(dynamic_cast<CWriteError*>(error.get()));
    EXPECT_EQ(error->GetCode(), 2);
    EXPECT_EQ(static_cast<CWriteError*>(error.get())->GetPath(), folder.WideFile("missing/out.zip"));

    // Root writes anywhere: the attempt runs in a child without privileges.
    const std::string locked = folder.File("locked");
    // Mode 0555 denies writing to the folder, while the parent folder is opened to 0755 so that
    // the unprivileged child can still reach it.
    mkdir(locked.c_str(), 0555);
    chmod(folder.Path().c_str(), 0755);
    // Gets the compiled sheet ready in the parent, because the child may no longer have the rights
    // to read what it needs.
    style.GetStylesheet();
    // Empties the stdio buffers before the fork, so the child does not inherit pending output and
    // print it a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group. Exit code 100 reports that this step failed.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        ErrorPtr failure = CatchError([&] { Data().Transform(style, FromNativePath(locked + "/out.zip")); });
        auto* write = dynamic_cast<CWriteError*>(failure.get());
        // An exit status carries only 8 bits, hence the mask; 101 means there was no write error.
        // _exit skips destructors and exit handlers, so the child does not tear down what the
        // parent still uses.
        _exit(write ? static_cast<int>(write->GetCode() & 0xFF) : 101);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 13 is EACCES, and the child's own codes 100 and 101 would show up here as a mismatch.
    EXPECT_EQ(WEXITSTATUS(status), 13);
    DIR* dir = opendir(locked.c_str());
    ASSERT_TRUE(dir);
    // Counts names that do not begin with a dot, which leaves out the "." and ".." entries.
    int entries = 0;
    while (dirent* entry = readdir(dir)) entries += entry->d_name[0] != '.';
    closedir(dir);
    EXPECT_EQ(entries, 0);
}

TEST_F(ZipPackage, AbandonedWriterLeavesNoFile) {
    CTempFolder folder("zippackagetest");
    {
        // The inner block destroys the writer while its entry is still open. The file exists until
        // then and has to be gone afterwards.
        CZipPackageWriter writer;
        writer.Create(folder.WideFile("partial.zip"));
        ASSERT_TRUE(writer.OpenEntry("x.txt"));
        ASSERT_TRUE(writer.Write("abc", 3));
        EXPECT_EQ(folder.Names(), (std::set<std::string>{"partial.zip"}));
    }
    EXPECT_TRUE(folder.Names().empty());
}

// ---- Entry names ---------------------------------------------------------------------

TEST(ZipPackagePath, NamesWalkUpToTheFirstUnnamedElement) {
    CXmlDoc doc;
    doc.LoadXML(
        "<ZipPackage name='pkg'><d name='word'><File name='document.xml' id='1'/></d>"
        "<File id='2'/><u><d name='x'><File name='f' id='3'/></d></u>"
        "<d name='outer'><File id='4'/></d><File name='' id='5'/></ZipPackage>");
    struct Case {
        const char* id;
        const char* path;
    };
    // The path is built from the element upwards and stops at the first one without a name
    // attribute. 3 stops at u and gives x/f; 2 and 4 have no name themselves, so nothing is left,
    // even below the named outer. An empty name, as in 5, does not stop the walk and adds no
    // slash: pkg.
    const Case cases[] = {
        {"1", "pkg/word/document.xml"}, {"2", ""}, {"3", "x/f"}, {"4", ""}, {"5", "pkg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtfAsString(CXmlElement(doc, c.id).GetPackagePath()), c.path) << c.id;
    EXPECT_TRUE(g_nullXmlNode.GetPackagePath().empty());
}

TEST_F(ZipPackage, ContentWinsOverCopyAndEmptyFilesAreSkipped) {
    CTempFolder folder("zippackagetest");
    const std::string sheet = folder.File("both.xsl");
    std::ofstream(sheet)
        << "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:template match='/'><ZipPackage>"
           "<File name='both.xml' copy='./a.txt'><first>1</first><second/></File>"
           "<File name='neither'/><File name='t.txt'>plain text</File>"
           "</ZipPackage></xsl:template></xsl:stylesheet>";
    CXslDoc style;
    style.LoadDoc(FromNativePath(sheet));
    const std::string zip = folder.File("out.zip");
    Data().Transform(style, FromNativePath(zip));
    EXPECT_EQ(RunCommand("unzip -t '" + zip + "'").status, 0);
    // "neither" has no content and no copy, so it gets no entry.
    EXPECT_EQ(ListedNames(zip), (std::vector<std::string>{"both.xml", "t.txt"}));
    // The element content is used and the copy of a.txt ignored. Just the first child element is
    // written, so second does not appear.
    EXPECT_EQ(RunCommand("unzip -p '" + zip + "' both.xml").output,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<first>1</first>");
    EXPECT_EQ(RunCommand("unzip -p '" + zip + "' t.txt").output,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\nplain text");
}

}  // namespace
