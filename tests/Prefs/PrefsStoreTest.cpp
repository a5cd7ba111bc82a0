// The per-user store file: where it lives, what it looks like on disk, which
// kinds each reader accepts, and what happens to files it cannot use.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Linux/PrefsStore.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// HOME, the XDG folders and TMPDIR point into a private folder before
// anything reads them; the resources are the build's own.
const fs::path& g_root =
    testsupport::UsePrivateEnvironment("prefsstore-tmp", {}, testsupport::Resources::Shipped);

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // Missing parent folders are created because SetUp leaves only the empty config folder.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The file without the indentation between elements.
std::string Compact(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '>') {
            // White space is dropped only when the next character opens a tag. A line break and
            // indentation before <integer> go, while the blank in "> -17 apples" stays because it
            // is part of the value.
            std::size_t next = text.find_first_not_of(" \n", i + 1);
            if (next != std::string::npos && text[next] == '<') {
                out += '>';
                // The loop adds one to i, so stepping back by one here makes it continue at the
                // '<' itself.
                i = next - 1;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

unsigned ModeOf(const fs::path& path) {
    struct stat info{};
    // lstat looks at the entry itself and does not follow a symbolic link. A path that does not
    // exist answers 0, which matches none of the expected modes.
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Each test starts with an empty config folder and no store folder inside it. Closing the store in
// TearDown ends a session that a failed ASSERT left open.
class PrefsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again for every test, because the folder test changes this variable and removes it.
        setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
        std::error_code ignored;
        fs::remove_all(g_root / "config", ignored);
        // This is where the store goes when XDG_CONFIG_HOME is not usable, so it is emptied too.
        fs::remove_all(g_root / "home/.config", ignored);
        fs::create_directories(g_root / "config");
    }
    void TearDown() override { PrefsStoreClose(); }

    static fs::path File() { return g_root / "config/zentrope/preferences.xml"; }

    // Opens, lets `write` fill the store, closes; answers the file's text.
    template <typename Write>
    static std::string StoreAndRead(Write write) {
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns a string.
        EXPECT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
        write();
        // Closing is what writes the file, so it has to come before the read.
        PrefsStoreClose();
        return ReadFile(File());
    }
};

// ---- Where the file lives ------------------------------------------------------------------

TEST_F(PrefsStoreTest, FolderFollowsXdgConfigHomeOnlyWhenAbsolute) {
    const std::string home = (g_root / "home").string();
    const std::string absolute = (g_root / "config").string();
    struct Case {
        const char* value;  // null: unset
        std::string folder;
    };
    const std::vector<Case> cases = {
        {absolute.c_str(), absolute + "/zentrope"},
        {nullptr, home + "/.config/zentrope"},
        {"", home + "/.config/zentrope"},
        {"relative/config", home + "/.config/zentrope"},
    };
    for (const Case& c : cases) {
        if (c.value) {
            setenv("XDG_CONFIG_HOME", c.value, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        // The trace text needs a real string, so the unset case is named here instead of passing a
        // null pointer.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(PrefsStoreFolder(), c.folder);
        EXPECT_EQ(PrefsStoreFile(), c.folder + "/preferences.xml");
    }
}

TEST_F(PrefsStoreTest, FolderIsPrivateAndFileIsWrittenOnlyAfterAWrite) {
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    // Opening creates the folder, with access for the owner only, even if nothing is ever stored
    // in it.
    EXPECT_EQ(ModeOf(File().parent_path()), 0700u);
    std::int64_t value = 0;
    // A read that finds nothing must not mark the store as changed, or closing it would create the
    // file.
    EXPECT_FALSE(PrefsStoreReadInteger("PageDelay", value));
    PrefsStoreClose();
    EXPECT_FALSE(fs::exists(File())) << "nothing was written, so nothing is stored";

    StoreAndRead([] { PrefsStoreWriteInteger("PageDelay", 500); });
    EXPECT_EQ(ModeOf(File()), 0600u);
    // Only the file remains: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(File().parent_path()), fs::directory_iterator()), 1);
}

// ---- The file format ---------------------------------------------------------------------------

TEST_F(PrefsStoreTest, FileHoldsTypedEntriesInKeyByteOrder) {
    // The entries are written in an order that differs from the expected one, so the order in the
    // file must come from sorting and not from insertion.
    const std::string text = Compact(StoreAndRead([] {
        PrefsStoreWriteText("b", "text");
        PrefsStoreWriteInteger("a", -7);
        PrefsStoreWriteTextArray("Z", {"x", "y"});
        PrefsStoreWritePairArray("RecentScans", {{"http://a/", 2}});
        PrefsStoreWriteDict("Rule States", {{"W3cHtml", "1"}, {"ACC", "2"}});
        PrefsStoreWriteText("\xc3\xa9", "last by bytes");
    }));
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << text;
    xmlFreeDoc(doc);

    EXPECT_NE(text.find("<preferences format=\"1\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<integer key=\"a\">-7</integer>"), std::string::npos) << text;
    EXPECT_NE(text.find("<string key=\"b\">text</string>"), std::string::npos) << text;
    EXPECT_NE(text.find("<array><string>http://a/</string><integer>2</integer></array>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<string key=\"ACC\">2</string>"), std::string::npos) << text;
    // Byte order: upper case before lower case, bytes above 0x7F last.
    std::vector<std::string> keys = {"key=\"RecentScans\"", "key=\"Rule States\"", "key=\"Z\"", "key=\"a\"",
                                     "key=\"b\"", "key=\"\xc3\xa9\""};
    // Starting at 0 is enough, because the root element comes before the first key, so even that
    // key is found at a position above 0.
    std::size_t previous = 0;
    for (const std::string& key : keys) {
        std::size_t at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    // Dictionary entries are sorted as well: W3cHtml was written first but comes after ACC.
    EXPECT_LT(text.find("key=\"ACC\""), text.find("key=\"W3cHtml\""));
}

TEST_F(PrefsStoreTest, TextsComeBackUnchanged) {
    // The position in this list forms the key, so t2 is the text with control characters and t4
    // the one that is not UTF-8. Adding a text in the middle would shift the keys checked below.
    const std::vector<std::string> texts = {
        "plain",
        "tab\there, line\nfeed, carriage\rreturn",
        "form\ffeed and \x01 bell",
        "\xf0\x9d\x84\x9e clef and \xc3\xa9",
        "not UTF-8: \xff\xfe",
        "<markup> & \"quotes\" 'apostrophes'",
        "  leading and trailing blanks  ",
        "",
    };
    std::string file = StoreAndRead([&] {
        for (std::size_t i = 0; i < texts.size(); ++i) PrefsStoreWriteText("t" + std::to_string(i), texts[i]);
        PrefsStoreWriteTextArray("list", texts);
    });
    // Only texts XML cannot carry are hidden in base64.
    EXPECT_NE(file.find("<string key=\"t2\" encoding=\"base64\">"), std::string::npos) << file;
    EXPECT_NE(file.find("<string key=\"t4\" encoding=\"base64\">"), std::string::npos) << file;
    // Tab, line feed and carriage return are allowed in XML, so t1 stays readable. The carriage
    // return still needs care, because an XML parser turns a raw one into a line feed.
    EXPECT_EQ(file.find("<string key=\"t1\" encoding=\"base64\">"), std::string::npos) << file;

    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The starting text matters for the empty entry: a read that reports success must replace
        // it with an empty string.
        std::string value = "untouched";
        EXPECT_TRUE(PrefsStoreReadText("t" + std::to_string(i), value));
        EXPECT_EQ(value, texts[i]) << i;
    }
    std::vector<std::string> list;
    EXPECT_TRUE(PrefsStoreReadTextArray("list", list));
    EXPECT_EQ(list, texts);
}

TEST_F(PrefsStoreTest, KeysAndDictionaryIdsKeepEveryCharacter) {
    // The id mixes a two-byte and a four-byte UTF-8 character and is used both inside a key and as
    // a dictionary id.
    const std::string id = "R\xc3\xa9\xf0\x9d\x84\x9e";
    StoreAndRead([&] {
        PrefsStoreWriteInteger(id + "-Priority", 3);
        PrefsStoreWriteDict("Rule States", {{id, "4"}});
    });
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    std::int64_t value = 0;
    EXPECT_TRUE(PrefsStoreReadInteger(id + "-Priority", value));
    EXPECT_EQ(value, 3);
    std::vector<std::pair<std::string, std::string>> dict;
    EXPECT_TRUE(PrefsStoreReadDict("Rule States", dict));
    EXPECT_EQ(dict, (std::vector<std::pair<std::string, std::string>>{{id, "4"}}));
}

// ---- What each reader accepts --------------------------------------------------------------

TEST_F(PrefsStoreTest, ReadersAcceptOnlyTheirKinds) {
    // The file is written by hand, because it needs forms that the store's own writer would not
    // produce, such as wrapped base64 and an unknown encoding.
    WriteFile(File(),
              "<?xml version=\"1.0\"?>\n<preferences format=\"1\">"
              "<integer key=\"int\">42</integer>"
              "<string key=\"leading\"> -17 apples</string>"
              "<string key=\"word\">apples</string>"
              "<array key=\"numbers\"><integer>1</integer><integer>2</integer></array>"
              "<array key=\"mixed\"><string>a</string><integer>2</integer></array>"
              "<array key=\"strings\"><string>a</string><string/></array>"
              "<dict key=\"dict\"><string key=\"x\">1</string><integer key=\"y\">2</integer></dict>"
              "<string key=\"wrapped\" encoding=\"base64\">aGVs\n  bG8g\td29y bGQ=</string>"
              "<string key=\"notbase64\" encoding=\"base64\">aGVs*G8=</string>"
              "<string key=\"unpadded\" encoding=\"base64\">aGk</string>"
              "<string key=\"foreign\" encoding=\"hex\">6869</string>"
              "</preferences>");
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);

    struct IntegerCase {
        const char* key;
        bool found;
        std::int64_t value;
    };
    // A string is read for its leading number: " -17 apples" gives -17, and "apples" gives 0 but
    // still counts as found. The 99 shows that a refused read leaves the caller's variable alone.
    for (const IntegerCase& c : std::vector<IntegerCase>{{"int", true, 42},
                                                         {"leading", true, -17},
                                                         {"word", true, 0},
                                                         {"strings", false, 99},
                                                         {"dict", false, 99},
                                                         {"missing", false, 99}}) {
        std::int64_t value = 99;
        EXPECT_EQ(PrefsStoreReadInteger(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }

    struct TextCase {
        const char* key;
        bool found;
        const char* value;
    };
    // An integer can be read as text, and blanks or line breaks inside base64 are skipped. A
    // character outside the base64 alphabet or an unknown encoding makes the read fail and leaves
    // "kept" in place.
    for (const TextCase& c : std::vector<TextCase>{{"int", true, "42"},
                                                   {"word", true, "apples"},
                                                   {"wrapped", true, "hello world"},
                                                   {"notbase64", false, "kept"},
                                                   {"foreign", false, "kept"},
                                                   {"numbers", false, "kept"},
                                                   {"dict", false, "kept"}}) {
        std::string value = "kept";
        EXPECT_EQ(PrefsStoreReadText(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }

    // A single integer makes the whole array unreadable as a text list. For "mixed" the leading
    // "a" is not handed over either, so callers never get half a list.
    for (const char* key : {"numbers", "mixed", "word", "dict"}) {
        std::vector<std::string> list = {"kept"};
        EXPECT_FALSE(PrefsStoreReadTextArray(key, list)) << key;
        EXPECT_EQ(list, std::vector<std::string>{"kept"}) << key;
    }
    std::vector<std::string> list;
    EXPECT_TRUE(PrefsStoreReadTextArray("strings", list));
    // The empty element <string/> counts as an entry with empty text and is not skipped.
    EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));

    std::vector<std::pair<std::string, std::string>> dict;
    EXPECT_TRUE(PrefsStoreReadDict("dict", dict));
    // An integer inside a dictionary is accepted and handed over as its text, so y comes back as
    // "2".
    EXPECT_EQ(dict, (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}));
    EXPECT_FALSE(PrefsStoreReadDict("strings", dict));
}

TEST_F(PrefsStoreTest, ClosedStoreAnswersNotFoundAndKeepsNothing) {
    StoreAndRead([] { PrefsStoreWriteInteger("PageDelay", 500); });
    std::int64_t value = 7;
    EXPECT_FALSE(PrefsStoreReadInteger("PageDelay", value));
    EXPECT_EQ(value, 7);
    // A write to a closed store is dropped without an error and is not kept for the next session,
    // so 500 is still there below.
    PrefsStoreWriteInteger("PageDelay", 600);
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    EXPECT_TRUE(PrefsStoreReadInteger("PageDelay", value));
    EXPECT_EQ(value, 500);
}

TEST_F(PrefsStoreTest, OpeningAnOpenStoreKeepsWhatWasWritten) {
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    PrefsStoreWriteInteger("PageDelay", 500);
    // Opening a store that is already open succeeds without reading the file again, so the value
    // not yet on disk is still available.
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    std::int64_t value = 0;
    EXPECT_TRUE(PrefsStoreReadInteger("PageDelay", value));
    EXPECT_EQ(value, 500);
}

// ---- Files the store cannot use ------------------------------------------------------------

TEST_F(PrefsStoreTest, UnparsableFileIsMovedAsideWithOneErrorLine) {
    const fs::path log = g_root / "store.log";
    // Damaged XML, a different root element and an unknown format number are handled alike: the
    // file is set aside and the store opens empty.
    const std::vector<std::string> bad = {
        "<preferences format=\"1\"><integer key=\"a\">1</integer>",  // cut short
        "<settings format=\"1\"/>",                                  // another document
        "<preferences format=\"2\"/>",                               // a later format
    };
    for (const std::string& content : bad) {
        SCOPED_TRACE(content);
        // SetUp is called again so that each document starts in a clean folder, without the .bad
        // file of the round before.
        SetUp();
        WriteFile(File(), content);
        g_theLog.StartLogging(-1, log.wstring().c_str());
        // The answer is still "opened": a file that cannot be parsed costs the stored values but
        // does not stop the program from using the store.
        EXPECT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
        // Logging stops before the log is read, so that its content is complete.
        g_theLog.StopLogging();
        std::int64_t value = 0;
        EXPECT_FALSE(PrefsStoreReadInteger("a", value));
        EXPECT_FALSE(fs::exists(File()));
        EXPECT_EQ(ReadFile(File().string() + ".bad"), content);

        const std::string text = ReadFile(log);
        std::size_t errors = 0;
        for (std::size_t at = text.find("************ERROR************"); at != std::string::npos;
             at = text.find("************ERROR************", at + 1)) {
            ++errors;
        }
        // The same log path serves every round, so a count of one also depends on StartLogging
        // beginning the file afresh.
        EXPECT_EQ(errors, 1u) << text;
        EXPECT_NE(text.find("preferences.xml.bad"), std::string::npos) << text;

        // The next write starts a fresh file and leaves the bad one alone.
        PrefsStoreWriteInteger("b", 2);
        PrefsStoreClose();
        EXPECT_TRUE(fs::exists(File()));
        EXPECT_EQ(ReadFile(File().string() + ".bad"), content);
    }
}

TEST_F(PrefsStoreTest, UnusableFolderOrFileAnswers2) {
    // The folder's place is taken by a file.
    WriteFile(g_root / "config/zentrope", "not a folder");
    EXPECT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreUnusable);
    EXPECT_FALSE(PrefsStoreIsOpen());
    // After a failed open the store counts as closed, so this write and the close do nothing, and
    // the file in the folder's place keeps its content.
    PrefsStoreWriteInteger("a", 1);
    PrefsStoreClose();
    EXPECT_EQ(ReadFile(g_root / "config/zentrope"), "not a folder");

    // The file's place is taken by a folder.
    SetUp();
    // A folder at the path of the file is refused, unlike an unparsable file, which is moved aside
    // and replaced.
    fs::create_directories(File());
    EXPECT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreUnusable);
    EXPECT_FALSE(PrefsStoreIsOpen());
}

// ---- Typed values ----------------------------------------------------------------------------

TEST_F(PrefsStoreTest, TypedValuesRoundTrip) {
    // These values cover the typed layer above the plain readers and writers. The second set of
    // objects below starts from defaults, so matching values must have come from the file.
    CPrefsLong number(L"Number", 12);
    CPrefsOsStr wide(L"Wide");
    // The text combines a character beyond 16 bits, a form feed that XML cannot carry and an
    // accented letter, so it tests both the conversion to UTF-8 and the encoding.
    wide.m_value = L"\U0001D11E\x0C\u00e9";
    CPrefsVector scans(L"RecentScans", L"Url%d");
    scans.Append({"http://a/", 2});
    scans.Append({"http://b/", 3});
    CPrefsLongMap states(L"Rule States");
    states.Set(MakeUtf("ACC"), 2);
    CPrefsColors colors(L"CustomColors", L"Color%d-%d");
    colors.At(3, 1) = 0xABCDEF;

    StoreAndRead([&] {
        PrefsStoreWrite(number, number.GetData(), number.GetSize(), kPrefsTypeInteger);
        wide.Save();
        PrefsStoreWriteRecentScans(scans);
        PrefsStoreWriteLongMap(states);
        PrefsStoreWriteColors(colors);
    });
    // The two arguments of At become the two numbers of the key, so At(3, 1) is stored as
    // Color3-Part1. Colours are written as decimal text: 0xABCDEF is 11259375.
    EXPECT_NE(ReadFile(File()).find("<string key=\"Color3-Part1\">11259375</string>"), std::string::npos);

    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    CPrefsLong number2(L"Number");
    EXPECT_TRUE(PrefsStoreRead(number2, &number2.m_value, sizeof number2.m_value, kPrefsTypeInteger));
    EXPECT_EQ(number2.m_value, 12);
    CPrefsOsStr wide2(L"Wide");
    EXPECT_TRUE(PrefsStoreReadOsStr(wide2));
    EXPECT_EQ(wide2.m_value, wide.m_value);
    CPrefsVector scans2(L"RecentScans", L"Url%d");
    EXPECT_TRUE(PrefsStoreReadRecentScans(scans2));
    EXPECT_EQ(scans2.m_value, scans.m_value);
    CPrefsLongMap states2(L"Rule States");
    EXPECT_TRUE(PrefsStoreReadLongMap(states2));
    EXPECT_EQ(states2.m_value, states.m_value);
    CPrefsColors colors2(L"CustomColors", L"Color%d-%d");
    EXPECT_TRUE(PrefsStoreReadColors(colors2));
    EXPECT_EQ(colors2.m_value, colors.m_value);
}

TEST_F(PrefsStoreTest, WideTextStopsAtItsFirstZeroCharacter) {
    CPrefsOsStr wide(L"Wide");
    // The length is given because a constructor without it would stop at the zero. Six characters,
    // the zero and five more make 12.
    wide.m_value = std::wstring(L"before\0after", 12);
    StoreAndRead([&] { wide.Save(); });
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    CPrefsOsStr read(L"Wide");
    EXPECT_TRUE(PrefsStoreReadOsStr(read));
    // The text is cut at the zero when it is saved and the read still succeeds, so a wide text
    // must not carry data after such a character.
    EXPECT_EQ(read.m_value, L"before");
}

TEST_F(PrefsStoreTest, BenchmarksAreWrittenButNeverReadBack) {
    CPrefsUtfStr benchmarks(L"Benchmarks");
    benchmarks.m_value = MakeUtf("<benchmarks/>");
    StoreAndRead([&] { benchmarks.Save(); });
    EXPECT_NE(ReadFile(File()).find("key=\"Benchmarks\""), std::string::npos);
    ASSERT_EQ(PrefsStoreOpen(nullptr), kPrefsStoreOpened);
    CPrefsUtfStr read(L"Benchmarks");
    // The entry is in the file, yet the read reports it as not found and leaves the value empty.
    // Code that needs the benchmarks cannot get them back through this call.
    EXPECT_FALSE(PrefsStoreReadUtfStr(read));
    EXPECT_TRUE(read.m_value.empty());
}

}  // namespace
