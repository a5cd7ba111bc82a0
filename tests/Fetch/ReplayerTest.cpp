// The replay file: recording, saving and loading replays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

#include "Fetch/Replayer.h"
#include "Foundation/FormValue.h"
#include "Linux/FormKeyStore.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"
#include "TestHost.h"
#include "Unprivileged.h"

namespace {

[[maybe_unused]] const bool g_envReady = (testsupport::UsePrivateEnvironment("replayer"), true);
// Initialisers in one file run in order of definition, so the XML library is set up after the
// private environment and before a test parses anything.
[[maybe_unused]] const bool g_xml = testsupport::UseXmlLibrary();

using testsupport::CTempFolder;

// Reads the bytes unchanged, so two files can be compared exactly. A file that cannot be opened
// gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content, and the temporary stream closes it before the function returns, so
// a replayer can load it at once.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The attribute of every element matched, in document order.
std::vector<std::string> Attributes(const std::string& xml, const wchar_t* xpath, const wchar_t* name) {
    CXmlDoc doc;
    doc.LoadXML(xml.c_str());
    CXmlNodeList nodes(doc, xpath);
    std::vector<std::string> values;
    for (long i = 0; i < nodes.GetCount(); ++i) {
        // The string is new for each element, so an element without the attribute yields an empty
        // entry instead of its predecessor's value. The result thus has one entry per matched
        // element.
        UtfString value;
        CXmlElement(nodes.GetItem(i)).GetAttribute(name, value);
        values.push_back(UtfAsString(value));
    }
    return values;
}

// The tests work on CReplayer objects of their own, not on the global one, and send nothing over a
// network. They look at a replayer through its saved file or through the XML text of one entry,
// both read back with Attributes.
class ReplayerTest : public ::testing::Test {
protected:
    void SetUp() override { SetFormKeyStore(std::make_shared<CFileFormKeyStore>(m_folder.Dir() + "keys")); }
    void TearDown() override { SetFormKeyStore(nullptr); }

    // An address without a replay gives an empty string. The text is a bare replay element, so
    // callers wrap it in a root element before querying it by path.
    std::string Entry(CReplayer& replayer, const char* url) {
        const auto text = replayer.GetEntryText(MakeUtf(url));
        return text ? UtfAsString(*text) : std::string();
    }

    CTempFolder m_folder{"zen-replayer"};
};

TEST_F(ReplayerTest, RecordSaveLoadRoundTrip) {
    CReplayer recorder;
    recorder.RecordPost(L"http://h/form", L"http://h/login", "user=ann&pass=p%C3%A4ss&token=t1");
    recorder.RecordGet(L"http://h/search", L"http://h/find?q=a+b&lang=de");
    EXPECT_TRUE(recorder.IsModified());
    const std::string path = m_folder.File("replay.xml");
    ASSERT_TRUE(recorder.Save(std::wstring(path.begin(), path.end()), 1));

    const std::string file = ReadText(path);
    // The recorded value must not be readable in the file, not even in its percent-encoded form.
    EXPECT_EQ(file.find("p%C3%A4ss"), std::string::npos) << "a value stands in clear";
    // A search from the end limited to position 0 is a test for a prefix: the file starts with the
    // root element.
    EXPECT_EQ(file.rfind("<replays>\n", 0), 0u);
    EXPECT_EQ(Attributes(file, L"/replays/replay", L"url"), (std::vector<std::string>{"http://h/form", "http://h/search"}));
    EXPECT_EQ(Attributes(file, L"/replays/replay/form", L"method"), (std::vector<std::string>{"POST", "GET"}));
    EXPECT_EQ(Attributes(file, L"/replays/replay/form", L"action"),
              (std::vector<std::string>{"http://h/login", "http://h/find?q=a+b&lang=de"}));
    // The inputs come out in name order, although they were recorded as user, pass, token.
    EXPECT_EQ(Attributes(file, L"/replays/replay[1]/form/input", L"name"),
              (std::vector<std::string>{"pass", "token", "user"}));
    // Five inputs: three from the posted body and two, q and lang, from the query of the GET
    // address.
    EXPECT_EQ(Attributes(file, L"/replays/replay/form/input", L"encrypt"),
              (std::vector<std::string>(5, "1")));
    const auto values = Attributes(file, L"/replays/replay[1]/form/input", L"value");
    ASSERT_EQ(values.size(), 3u);
    // Index 0 is pass, the first in name order. Decrypting gives the value as it was sent, still
    // percent-encoded.
    EXPECT_EQ(DecryptFormValue(MakeUtf(values[0]), 1), MakeUtf("p%C3%A4ss"));
    EXPECT_TRUE(std::regex_search(file, std::regex("date='\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00'")));

    CReplayer loaded;
    loaded.Load(std::wstring(path.begin(), path.end()));
    EXPECT_FALSE(loaded.IsModified());
    EXPECT_TRUE(loaded.IsEnabled(L"http://h/form"));
    // The two recordings took the ids 0 and 1.
    EXPECT_EQ(loaded.GetNextId(), 2);
    const std::string again = m_folder.File("again.xml");
    ASSERT_TRUE(loaded.Save(std::wstring(again.begin(), again.end()), 1));
    const std::string reread = ReadText(again);
    for (const wchar_t* attribute : {L"url", L"id", L"date"}) {
        EXPECT_EQ(Attributes(reread, L"/replays/replay", attribute), Attributes(file, L"/replays/replay", attribute));
    }
    // Even the encrypted text is the same after loading and saving, so a round trip leaves an
    // unchanged replay's values untouched.
    EXPECT_EQ(Attributes(reread, L"//input", L"value"), Attributes(file, L"//input", L"value"));
}

TEST_F(ReplayerTest, NextIdFollowsTheFile) {
    const std::string path = m_folder.File("ids.xml");
    const std::wstring widePath(path.begin(), path.end());
    CReplayer none;
    none.RecordPost(L"http://h/a", L"http://h/x", "a=1");
    // A replayer that has loaded nothing starts counting at 0.
    EXPECT_EQ(Attributes("<r>" + Entry(none, "http://h/a") + "</r>", L"/r/replay", L"id"),
              std::vector<std::string>{"0"});

    WriteText(path,
              "<replays>\n<replay enabled='1' url='http://h/3' id='3' date=''><form method='GET' action=''/></replay>\n"
              "<replay enabled='1' url='http://h/7' id='7' date=''><form method='GET' action=''>"
              "<postdata>x=1</postdata></form></replay>\n</replays>\n");
    CReplayer two;
    two.Load(widePath);
    // The next id is one above the largest in the file, 7 + 1, and the gap between 3 and 7 is not
    // filled.
    EXPECT_EQ(two.GetNextId(), 8);
    // A postdata element in the file is dropped on loading.
    EXPECT_EQ(Entry(two, "http://h/7").find("postdata"), std::string::npos);
    two.RecordPost(L"http://h/b", L"http://h/x", "a=1");
    EXPECT_NE(Entry(two, "http://h/b").find("id='8'"), std::string::npos);

    WriteText(path, "<replays><replay enabled='1' url='http://h/0' id='0'><form/></replay></replays>");
    CReplayer zero;
    zero.Load(widePath);
    // An id of 0 counts as used, so the next is 1 and not 0 again.
    EXPECT_EQ(zero.GetNextId(), 1);

    // The largest id a file can hold: the next one stays there instead of
    // wrapping round to 1 and giving an id again.
    WriteText(path, "<replays><replay enabled='1' url='http://h/m' id='9223372036854775807'><form/></replay>"
                    "<replay enabled='1' url='http://h/1' id='1'><form/></replay></replays>");
    CReplayer largest;
    largest.Load(widePath);
    EXPECT_EQ(largest.GetNextId(), std::numeric_limits<std::int64_t>::max());
    largest.RecordPost(L"http://h/c", L"http://h/x", "a=1");
    // At the upper limit the new replay shares its id with the loaded one, so ids are unique only
    // below that limit. The address, not the id, tells the entries apart.
    EXPECT_NE(Entry(largest, "http://h/c").find("id='9223372036854775807'"), std::string::npos);
    EXPECT_EQ(largest.GetNextId(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ReplayerTest, RecordingTwiceKeepsTheSecondWithANewId) {
    CReplayer replayer;
    replayer.RecordPost(L"http://h/p", L"http://h/one", "a=1");
    replayer.RecordGet(L"http://h/p", L"http://h/two?b=2");
    const std::string text = Entry(replayer, "http://h/p");
    // The first recording took id 0 and is replaced, since an address holds one replay. Its id is
    // not reused.
    EXPECT_NE(text.find("id='1'"), std::string::npos);
    EXPECT_NE(text.find("action='http://h/two?b=2'"), std::string::npos);
    EXPECT_EQ(text.find("one"), std::string::npos);
}

TEST_F(ReplayerTest, FieldNamesSurviveAsSent) {
    CReplayer replayer;
    // The names contain what could upset a parser: a colon, an encoded &, quotes and a <. The last
    // part, bare, has no equals sign and leaves no input, so five names remain of six parts.
    replayer.RecordPost(L"http://h/p?x='1'", L"http://h/x", "https:x=1&a%26b=2&plain=3&http:=4&q'<\"=5&bare");
    const std::string xml = "<r>" + Entry(replayer, "http://h/p?x='1'") + "</r>";
    EXPECT_EQ(Attributes(xml, L"//input", L"name"),
              (std::vector<std::string>{"a%26b", "http:", "https:x", "plain", "q'<\""}));
    // The apostrophes in the address must be escaped, since the entry's attributes are written in
    // single quotes.
    EXPECT_EQ(Attributes(xml, L"/r/replay", L"url"), std::vector<std::string>{"http://h/p?x='1'"});

    // A name holding '&' (only a file can) survives saving and loading.
    const std::string path = m_folder.File("names.xml");
    WriteText(path, "<replays><replay enabled='1' url='http://h/n' id='0'><form method='POST' action=''>"
                    "<input name='a&amp;b' value='1'/></form></replay></replays>");
    CReplayer loaded;
    loaded.Load(std::wstring(path.begin(), path.end()));
    const std::string saved = m_folder.File("names2.xml");
    ASSERT_TRUE(loaded.Save(std::wstring(saved.begin(), saved.end()), 2));
    // The name comes back with a real &, so it was escaped again on saving. It is not turned into
    // the %26 that a recorded name would carry.
    EXPECT_EQ(Attributes(ReadText(saved), L"//input", L"name"), std::vector<std::string>{"a&b"});
}

TEST_F(ReplayerTest, SaveModeTwoReprotectsScopeOneInputs) {
    const std::string path = m_folder.File("plain.xml");
    const std::wstring widePath(path.begin(), path.end());
    const std::string protectedOne = UtfAsString(EncryptFormValue(MakeUtf("secret"), 1));
    // One input for each state a file can hold: protected in scope 1, marked as unprotected, and
    // with no encrypt attribute.
    WriteText(path, "<replays><replay enabled='1' url='http://h/p' id='0'><form method='POST' action=''>"
                    "<input name='a' value='" + protectedOne + "' encrypt='1'/>"
                    "<input name='b' value='plain' encrypt='0'/><input name='c' value='bare'/>"
                    "</form></replay></replays>");
    CReplayer replayer;
    replayer.Load(widePath);
    const std::string exported = m_folder.File("export.xml");
    ASSERT_TRUE(replayer.Save(std::wstring(exported.begin(), exported.end()), 2));
    const std::string file = ReadText(exported);
    // Only the scope 1 input changes to scope 2. The empty third entry shows that no attribute was
    // added where there was none.
    EXPECT_EQ(Attributes(file, L"//input", L"encrypt"), (std::vector<std::string>{"2", "0", ""}));
    const auto values = Attributes(file, L"//input", L"value");
    ASSERT_EQ(values.size(), 3u);
    // The value was decrypted and encrypted anew: it opens in scope 2, so more than the label
    // changed.
    EXPECT_EQ(DecryptFormValue(MakeUtf(values[0]), 2), MakeUtf("secret"));
    EXPECT_EQ(values[1], "plain");
    EXPECT_EQ(values[2], "bare");
    // The map itself keeps scope 1.
    EXPECT_NE(Entry(replayer, "http://h/p").find("encrypt=\"1\""), std::string::npos);
}

TEST_F(ReplayerTest, SavedFileIsPrivateAndAFailedSaveKeepsTheOld) {
    CReplayer replayer;
    replayer.RecordPost(L"http://h/p", L"http://h/x", "a=1");
    const std::string folder = m_folder.Dir() + "ro/";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "replay.xml";
    const std::wstring widePath(path.begin(), path.end());
    ASSERT_TRUE(replayer.Save(widePath, 1));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, and only the owner may
    // read or write. The file holds logins and form values.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const std::string before = ReadText(path);
    // A further recording makes the unsaved state differ from the file, so a save that got through
    // would change its content.
    replayer.RecordPost(L"http://h/q", L"http://h/y", "b=2");
    ::chmod(m_folder.Dir().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(path.c_str(), 0666);
    // Root would ignore the folder's mode, so the save runs without privileges. The folder is
    // read-only but the file itself is writable by everyone, so overwriting it in place would
    // succeed. The expected failure shows that Save does not do that.
    const int saved = testsupport::RunUnprivileged([&] { return replayer.Save(widePath, 1) ? 1 : 0; });
    // Shut-down tells the user.
    const int reported = testsupport::RunUnprivileged([&] {
        testhost::Reset();
        // Term takes the path to save to from this preference.
        CPrefs::Global().m_replayFile = widePath;
        replayer.Term();
        // Zero stands for the expected outcome: exactly one message shown, and the replayer no
        // longer modified although the save failed.
        return testhost::Messages().size() == 1 && !replayer.IsModified() ? 0 : 1;
    });
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(ReadText(path), before);
    // The one entry is the old replay file, so the failed save left no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(ReplayerTest, EnableDisableAndDelete) {
    CReplayer replayer;
    replayer.RecordPost(L"http://h/p", L"http://h/x", "a=1");
    EXPECT_TRUE(replayer.IsEnabled(L"http://h/p"));
    replayer.SetEnabled(L"http://h/p", false);
    EXPECT_FALSE(replayer.IsEnabled(L"http://h/p"));
    // Disabling keeps the entry and its inputs, so it can be switched on again.
    EXPECT_EQ(Attributes("<r>" + Entry(replayer, "http://h/p") + "</r>", L"//input", L"name"),
              std::vector<std::string>{"a"});
    // An unknown address also reads as not enabled, so IsEnabled alone cannot tell a disabled
    // replay from a missing one.
    EXPECT_FALSE(replayer.IsEnabled(L"http://h/none"));
    replayer.Delete(L"http://h/p");
    // The optional is checked directly because Entry would turn a missing replay into an empty
    // string.
    EXPECT_FALSE(replayer.GetEntryText(MakeUtf("http://h/p")).has_value());
}

}  // namespace
