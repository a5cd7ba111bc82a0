// Loading and saving preferences through a real store file with the desktop
// program's answers, the upgrade of old stores, the per-class entries and the
// factory reset.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Crawl/Page.h"
#include "Crawl/Site.h"
#include "Crawl/Web.h"
#include "Linux/PrefsStore.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetHooks.h"
#include "Reports/ErrMap.h"
#include "Reports/MapStyle.h"
#include "Reports/SiteMap.h"
#include "CrawlBuilder.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

// HOME, the XDG folders, TMPDIR and the resources point into a private folder
// before the first preferences object exists. The resources hold two map
// templates, so map styles 100 and 101 are valid.
const fs::path& MakeEnvironment() {
    // The listed folder has to exist before the two streams below run, because an ofstream creates
    // a file but not the folders above it.
    const fs::path& root = testsupport::UsePrivateEnvironment("prefsload-tmp", {"res/Templates/Maps"});
    std::ofstream(root / "res/Templates/Maps/a.xsl") << "<a/>";
    std::ofstream(root / "res/Templates/Maps/b.xslt") << "<b/>";
    return root;
}

// Initialising this reference runs MakeEnvironment during static initialisation, before the first
// test body, so no CPrefs built in a test can pick up the user's own folders.
const fs::path& g_root = MakeEnvironment();

fs::path StoreFile() {
    return g_root / "config/zentrope/preferences.xml";
}

// A missing file reads as an empty string, so a search in the result simply finds nothing and the
// test reports that instead of throwing.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A store file holding these entries.
void WriteStore(const std::string& entries) {
    // SetUp removes this folder together with the file, so it is created again before writing.
    fs::create_directories(StoreFile().parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the next CPrefs opens the file. An earlier store file is replaced as a whole.
    std::ofstream(StoreFile(), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences format=\"1\">" << entries << "</preferences>\n";
}

// This searches the raw text, not the parsed document, so a key inside a dictionary or array would
// match as well as one at the top level.
bool StoreHasKey(const std::string& key) {
    return ReadFile(StoreFile()).find("key=\"" + key + "\"") != std::string::npos;
}

// What the store holds under an integer key, read the way the store reads it.
std::optional<std::int64_t> StoredInteger(const std::string& key) {
    // The helper opens and closes the store itself, so a test closes its own session before
    // calling it. An empty optional stands both for a store that does not open and for a key that
    // is not found.
    if (PrefsStoreOpen(nullptr) != kPrefsStoreOpened) return std::nullopt;
    std::int64_t value = 0;
    const bool found = PrefsStoreReadInteger(key, value);
    PrefsStoreClose();
    return found ? std::optional<std::int64_t>(value) : std::nullopt;
}

// An entry that exists but holds no text answers an empty string, not an empty optional. The
// factory reset test relies on that difference for PresetsAccCompat.
std::optional<std::string> StoredText(const std::string& key) {
    if (PrefsStoreOpen(nullptr) != kPrefsStoreOpened) return std::nullopt;
    std::string value;
    const bool found = PrefsStoreReadText(key, value);
    PrefsStoreClose();
    return found ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> Entries(const CPrefsUtfStrList& list) {
    std::vector<std::string> out;
    for (const UtfString& entry : list.m_value) out.push_back(UtfAsString(entry));
    return out;
}

// Each test starts without a store folder and with store access granted, and ends with the store
// closed, access withdrawn and both rule hooks cleared. These settings are global to the process,
// so a leftover would change the tests that follow.
class PrefsLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an error code remove_all reports a failure instead of throwing, so a problem while
        // cleaning up does not abort the test.
        std::error_code ignored;
        fs::remove_all(StoreFile().parent_path(), ignored);
        // With access on, a CPrefs reads and writes the file. With it off, it keeps its defaults
        // and Save writes nothing, which is how the command-line program behaves.
        testhost::SetPrefsStoreAccess(true);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early, possibly with the store still open. Closing
        // here keeps that session from reaching the next test.
        PrefsStoreClose();
        testhost::SetPrefsStoreAccess(false);
        SetRuleCategoryLookup(nullptr);
        // The reloader of the factory reset test captures local variables by reference, so it must
        // not stay installed once that test has returned.
        SetRuleSetReloader(nullptr);
    }
};

// A current map that says when it is dropped.
class CDropRecordingMap : public CErrMap {
public:
    explicit CDropRecordingMap(std::function<void()> onDrop) : m_onDrop(std::move(onDrop)) {}
    // The callback runs in the destructor body, while m_onDrop is still alive, since members are
    // destroyed only after the body ends.
    ~CDropRecordingMap() override { m_onDrop(); }

private:
    std::function<void()> m_onDrop;
};

// ---- The store end to end --------------------------------------------------------------------

const char kRuleId[] = "R\xc3\xa9\xf0\x9d\x84\x9e";  // "é" and U+1D11E

TEST_F(PrefsLoadTest, SavedValuesLoadUnchanged) {
    {
        // The inner scope destroys this object before the second one is built, so the values
        // checked afterwards can only have travelled through the file.
        CPrefs saved("", true, kPrefsGlobalRole);
        saved.m_pageDelay.m_value = 500;
        // Cleared first so that the list holds exactly a and b, whatever the constructor put
        // there.
        saved.m_blockedURLs.Clear();
        saved.AddBlockedUrl("a");
        saved.AddBlockedUrl("b");
        saved.AddRecentScan("http://a/", 2);
        saved.SetRuleStateEntry(kRuleId, 3);
        saved.m_mapFontName.m_value = L"\U0001D11E";
        // XML 1.0 does not allow a form feed, not even as a character reference, so this text
        // survives only if the store encodes it.
        saved.m_userAgentString.m_value = L"agent\fwith a form feed";
        // Building a global object with store access counts one more run, so the 41 saved here is
        // expected as 42 in the second object.
        saved.m_timesRun.m_value = 41;
        saved.Save();

        // Save sets the build number and the time of writing on the object itself as well as in
        // the file, so both can be checked before anything is loaded.
        EXPECT_EQ(saved.m_prefsBuild.m_value, 1980);
        // Only the shape of the date is checked, because its value depends on when the test runs.
        const std::regex httpDate(
            "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
        EXPECT_TRUE(std::regex_match(UtfAsString(saved.m_lastWrite.m_value), httpDate))
            << UtfAsString(saved.m_lastWrite.m_value);
    }

    const std::string file = ReadFile(StoreFile());
    // Parsing with libxml2 directly shows that the file is well-formed XML without relying on the
    // store's own reader.
    xmlDocPtr doc = xmlReadMemory(file.data(), static_cast<int>(file.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(doc, nullptr) << file;
    // xmlFreeDoc accepts null, so the failed parse above need not end the test.
    xmlFreeDoc(doc);
    struct stat info{};
    ASSERT_EQ(stat(StoreFile().c_str(), &info), 0);
    // The mask keeps the nine permission bits. 0600 means that the owner can read and write and
    // nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CPrefs loaded("", true, kPrefsGlobalRole);
    EXPECT_EQ(loaded.m_pageDelay.m_value, 500);
    EXPECT_EQ(Entries(loaded.m_blockedURLs), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loaded.m_recentScans.m_value, (std::vector<RecentScanEntry>{{"http://a/", 2}}));
    // The fallback of -1 differs from the saved 3, so a lost entry cannot pass as a match.
    EXPECT_EQ(loaded.GetRuleStateEntry(kRuleId, -1), 3);
    EXPECT_EQ(loaded.m_mapFontName.m_value, L"\U0001D11E");
    EXPECT_EQ(loaded.m_userAgentString.m_value, L"agent\fwith a form feed");
    EXPECT_EQ(loaded.m_timesRun.m_value, 42);
    EXPECT_EQ(loaded.m_prefsBuild.m_value, 1980);
    EXPECT_EQ(StoredInteger("PrefsBuild"), 1980);
}

TEST_F(PrefsLoadTest, CommandLineAnswersNeitherReadNorWriteTheStore) {
    testhost::SetPrefsStoreAccess(false);
    {
        CPrefs prefs("", true, kPrefsGlobalRole);
        prefs.m_pageDelay.m_value = 500;
        prefs.Save();
        // Without access Save leaves even the object's own stamps alone: the time stays empty and
        // the build number stays 0.
        EXPECT_TRUE(prefs.m_lastWrite.m_value.empty());
        EXPECT_EQ(prefs.m_prefsBuild.m_value, 0);
        EXPECT_FALSE(fs::exists(StoreFile()));
    }

    WriteStore("<integer key=\"PageDelay\">777</integer><integer key=\"TimesRun\">9</integer>");
    const std::string before = ReadFile(StoreFile());
    CPrefs prefs("", true, kPrefsGlobalRole);
    // Had the file been read, these would be 777 and, after counting this run, 10. The defaults
    // 100 and 1 show that it was ignored.
    EXPECT_EQ(prefs.m_pageDelay.m_value, 100);
    EXPECT_EQ(prefs.m_timesRun.m_value, 1);
    prefs.Save();
    EXPECT_EQ(ReadFile(StoreFile()), before);
}

// Saving and loading work from different key lists. DefaultDir is written but not read back, while
// keys such as MaxPageCount are read when present but not written. Changing either list changes
// which settings survive a restart.
TEST_F(PrefsLoadTest, SaveAndLoadKeepTheirDifferentKeyLists) {
    {
        CPrefs saved("", true, kPrefsGlobalRole);
        saved.m_defaultDir.m_value = L"/some/folder";
        saved.Save();
    }
    for (const char* key : {"DefaultDir", "Benchmarks", "Accept Types", "TimesRun", "SpellingOptions", "LastWrite"}) {
        EXPECT_TRUE(StoreHasKey(key)) << key;
    }
    for (const char* key : {"MaxPageCount", "MaxLinkCount", "LimitLinksOut2", "ParseHtml5", "DeleteMapXml",
                            "CanvasWidth", "CanvasHeight", "HomePage", "XSL Templates", "XSL Export Templates"}) {
        EXPECT_FALSE(StoreHasKey(key)) << key;
    }

    WriteStore(
        "<string key=\"DefaultDir\">/stored</string><integer key=\"MaxPageCount\">5</integer>"
        "<integer key=\"MaxLinkCount\">6</integer><integer key=\"LimitLinksOut2\">7</integer>"
        "<integer key=\"ParseHtml5\">0</integer><integer key=\"DeleteMapXml\">0</integer>"
        "<integer key=\"CanvasWidth\">800</integer><integer key=\"CanvasHeight\">600</integer>"
        "<string key=\"SpellingLanguage\">de-de</string>");
    CPrefs loaded("", true, kPrefsGlobalRole);
    EXPECT_EQ(loaded.m_spellingLanguage.m_value, L"de-de") << "the stored language wins over the load's default";
    // The file holds /stored under DefaultDir, so an empty value here shows that Load passes over
    // the key, not that the entry was missing.
    EXPECT_TRUE(loaded.m_defaultDir.m_value.empty());
    EXPECT_EQ(loaded.m_maxPageCount.m_value, 5);
    EXPECT_EQ(loaded.m_maxLinkCount.m_value, 6);
    // The key carries a 2 that the member name does not, so the stored LimitLinksOut2 is what
    // fills m_limitLinksOut.
    EXPECT_EQ(loaded.m_limitLinksOut.m_value, 7);
    EXPECT_EQ(loaded.m_parseHtml5.m_value, 0);
    EXPECT_EQ(loaded.m_deleteMapXml.m_value, 0);
    EXPECT_EQ(loaded.m_canvasWidth.m_value, 800);
    EXPECT_EQ(loaded.m_canvasHeight.m_value, 600);
}

TEST_F(PrefsLoadTest, SitePreferencesShareTheOneStore) {
    {
        CPrefs site("http://site.example/", true);
        EXPECT_EQ(site.m_siteStorePath, L"/Sites/http___site.example_");
        site.m_pageDelay.m_value = 321;
        site.Save();
    }
    CPrefs global("", true, kPrefsGlobalRole);
    // The site object has a store path of its own, yet its delay and its address both turn up in
    // the global object, because both objects use the same file.
    EXPECT_EQ(global.m_pageDelay.m_value, 321);
    EXPECT_EQ(UtfAsString(global.m_prefsSiteUrl.m_value), "http://site.example/");
}

// ---- Loading -----------------------------------------------------------------------------------

const char* const kMigratedIds[] = {
    "ERR", "ACC", "BUG", "LEG", "SEO", "W3C", "USE",
    "AccWcag1", "AccWcag2", "AccSection508", "AccSection508-2017", "AccMatterhorn",
    "BugMicrosoft", "BugEdge", "BugChrome", "BugMozilla", "BugSafari", "BugOpera",
    "BugSafariMobile", "BugAndroidMobile", "BugBlackBerry",
    "SeoGoogle", "SeoYahoo", "SeoMsn", "SeoRobotsTxt", "SeoOther",
    "W3cHtml", "W3cHtml5", "W3cDepr",
};

TEST_F(PrefsLoadTest, StoresOfOldBuildsMoveIgnoredClassesIntoRuleStates) {
    const std::string ignored =
        "<array key=\"Ignored Rule List\"><string>ACC</string><string>SeoMsn</string><string>R1</string>"
        "<string>ACC</string></array>";
    // 1792 is the highest build number that still triggers the move; the loop below shows that
    // 1793 does not.
    WriteStore("<integer key=\"PrefsBuild\">1792</integer>" + ignored);
    CPrefs old("", true, kPrefsGlobalRole);
    EXPECT_EQ(Entries(old.m_ignoredRules), std::vector<std::string>{"R1"});
    // Each of the 29 ids in kMigratedIds gets a state, not just the ignored ones. R1 is not among
    // them, so it adds no state and stays in the ignored list.
    EXPECT_EQ(old.m_ruleStates.GetCount(), 29u);
    for (const char* id : kMigratedIds) {
        // An ignored class becomes state 2 and the others become 0. ACC is listed twice but still
        // ends as one entry, and both copies leave the list.
        const std::int64_t expected = (std::string(id) == "ACC" || std::string(id) == "SeoMsn") ? 2 : 0;
        EXPECT_EQ(old.GetRuleStateEntry(id, -1), expected) << id;
    }

    // A build of 0 is below 1793 but is not upgraded either, so the check needs more than an upper
    // limit. The list then stays as stored, with its order and the repeated ACC.
    for (const char* build : {"1793", "0"}) {
        WriteStore(std::string("<integer key=\"PrefsBuild\">") + build + "</integer>" + ignored);
        CPrefs recent("", true, kPrefsGlobalRole);
        EXPECT_EQ(recent.m_ruleStates.GetCount(), 0u) << build;
        EXPECT_EQ(Entries(recent.m_ignoredRules), (std::vector<std::string>{"ACC", "SeoMsn", "R1", "ACC"})) << build;
    }
}

TEST_F(PrefsLoadTest, LoadCorrectsSpellingOptionsAndMapStyle) {
    struct Case {
        const char* stored;
        std::int64_t spelling;
        std::int64_t style;
    };
    // The load keeps the bit worth 16 set in the spelling options: 0 becomes 16, 1 becomes 17, and
    // an absent entry gives 31, which already contains it. Styles -1, 7 and 102 fall back to 2,
    // while 6 and 101 are kept.
    for (const Case& c : std::vector<Case>{
             {"<integer key=\"SpellingOptions\">0</integer><integer key=\"DefaultStyle\">-1</integer>", 16, 2},
             {"<integer key=\"SpellingOptions\">1</integer><integer key=\"DefaultStyle\">7</integer>", 17, 2},
             {"<integer key=\"DefaultStyle\">6</integer>", 31, 6},
             {"<integer key=\"DefaultStyle\">101</integer>", 31, 101},
             {"<integer key=\"DefaultStyle\">102</integer>", 31, 2},
         }) {
        WriteStore(c.stored);
        CPrefs prefs("", true, kPrefsGlobalRole);
        // Template styles count up from 100, so two templates make 101 the last valid style and
        // 102 the first invalid one.
        EXPECT_EQ(prefs.m_xslTemplates.GetCount(), 2u);
        EXPECT_EQ(prefs.m_spellingOptions.m_value, c.spelling) << c.stored;
        EXPECT_EQ(prefs.m_style.m_value, c.style) << c.stored;
        EXPECT_NE(prefs.m_mapStyle, nullptr);
    }
}

TEST_F(PrefsLoadTest, RecentScansKeepOnlyWellFormedEntries) {
    WriteStore(
        "<array key=\"RecentScans\">"
        "<array><string>A</string><integer>2</integer></array>"
        "<array><string>B</string></array>"
        "<array><integer>5</integer><integer>1</integer></array>"
        "<array><string>C</string><integer>9</integer></array>"
        "</array>");
    CPrefs prefs("", true, kPrefsGlobalRole);
    // B has no number and the third entry starts with an integer, so both are dropped. C is kept,
    // but its 9 is not accepted and becomes 0.
    EXPECT_EQ(prefs.m_recentScans.m_value, (std::vector<RecentScanEntry>{{"A", 2}, {"C", 0}}));
}

TEST_F(PrefsLoadTest, CollectionsMergeOrStayAsTheStoreDecides) {
    WriteStore(
        "<dict key=\"Rule States\"><string key=\"SeoGoogle\">2</string></dict>"
        "<dict key=\"CustomColors\"><string key=\"Color1-Part2\">4660</string></dict>"
        "<array key=\"Recent URL List\"><integer>1</integer><integer>2</integer></array>");
    // Passing false leaves the loading to the explicit call below, so the object can hold values
    // beforehand and the test can see which of them survive.
    CPrefs prefs("", false);
    prefs.SetRuleStateEntry("W3cHtml", 1);
    prefs.m_recentURLs.Add(L"kept");
    const auto colours = prefs.m_customColors.m_value;
    prefs.Load();

    EXPECT_EQ(prefs.GetRuleStateEntry("W3cHtml", -1), 1);
    EXPECT_EQ(prefs.GetRuleStateEntry("SeoGoogle", -1), 2);
    // The stored dictionary is merged into the map: W3cHtml, absent from the file, stays beside
    // the newly read SeoGoogle.
    EXPECT_EQ(prefs.m_ruleStates.GetCount(), 2u);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        // Color1-Part2 lands at index 6 of the flat array. Colours without an entry keep the value
        // they had before the load.
        EXPECT_EQ(prefs.m_customColors.m_value[i], i == 6 ? 4660u : colours[i]) << i;
    }
    // An array of integers is not accepted as a list of texts, so the read fails as a whole and
    // the list in memory is left untouched.
    EXPECT_EQ(prefs.m_recentURLs.m_value, std::vector<std::wstring>{L"kept"});
}

TEST_F(PrefsLoadTest, CrashReportingDefaultsToCollecting) {
    EXPECT_EQ(GetCrashReportingPref(), 1);
    WriteStore("<integer key=\"CrashReporting\">0</integer>");
    EXPECT_EQ(GetCrashReportingPref(), 0);
    // No CPrefs object and no open store are needed here: the setting is in the file as soon as
    // the call returns.
    SetCrashReportingPref(2);
    EXPECT_EQ(GetCrashReportingPref(), 2);
    EXPECT_EQ(StoredInteger("CrashReporting"), 2);
}

TEST_F(PrefsLoadTest, UnparsableStoreIsMovedAsideAndDefaultsApply) {
    fs::create_directories(StoreFile().parent_path());
    // The closing tag of the root element is left out on purpose, so the whole file fails to parse
    // and even its complete PageDelay entry is not used.
    std::ofstream(StoreFile()) << "<preferences format=\"1\"><integer key=\"PageDelay\">500</integer>";
    CPrefs prefs("", true, kPrefsGlobalRole);
    EXPECT_EQ(prefs.m_pageDelay.m_value, 100);
    EXPECT_EQ(prefs.m_timesRun.m_value, 1);
    EXPECT_TRUE(fs::exists(StoreFile().string() + ".bad"));
}

// ---- Per-class entries -------------------------------------------------------------------------

void UseCategories(std::map<std::string, RuleCategoryBounds> categories) {
    // The map is captured by value because the lookup stays installed after this function returns,
    // when its parameter no longer exists.
    SetRuleCategoryLookup([categories](const char* id) -> std::optional<RuleCategoryBounds> {
        auto found = categories.find(id);
        if (found == categories.end()) return std::nullopt;
        return found->second;
    });
}

TEST_F(PrefsLoadTest, VersionFromDefaultsToTheCategoryBoundsUnlessStored) {
    // The first bound, cut to a whole number, is the default: 9.7 gives 9. Where the first bound
    // exceeds the second, as in 5 and 3, the answer is 100000 instead.
    UseCategories({{"Five", {5, 3}}, {"Nine", {9.7, 100000}}, {"Stored", {9.7, 100000}}});
    WriteStore("<integer key=\"Stored-VersionFrom\">12</integer>");
    ASSERT_TRUE(CPrefs::OpenStore());
    EXPECT_EQ(CPrefs::GetClassVersionFrom("Unknown"), 0.0);
    EXPECT_EQ(CPrefs::GetClassVersionFrom("Five"), 100000.0);
    EXPECT_EQ(CPrefs::GetClassVersionFrom("Nine"), 9.0);
    EXPECT_EQ(CPrefs::GetClassVersionFrom("Stored"), 12.0);

    // Only a value that truncates to something new is written.
    CPrefs::SetClassVersionFrom("Nine", 9.9);
    // 9.9 truncates to 9, which Nine already answers, so nothing is written for it. 11.5 truncates
    // to 11, which differs from Five's 100000 and is stored.
    CPrefs::SetClassVersionFrom("Five", 11.5);
    CPrefs::CloseStore();
    EXPECT_FALSE(StoredInteger("Nine-VersionFrom"));
    EXPECT_EQ(StoredInteger("Five-VersionFrom"), 11);

    testhost::SetPrefsStoreAccess(false);
    // Without store access the stored 12 is passed over and the bounds decide, so 9.7 gives 9.
    EXPECT_EQ(CPrefs::GetClassVersionFrom("Stored"), 9.0);
}

TEST_F(PrefsLoadTest, PriorityIsWrittenOnlyWhenItDiffers) {
    ASSERT_TRUE(CPrefs::OpenStore());
    // 6 is what a missing priority reads as, so setting it is no change, and closing the store
    // then creates no file.
    CPrefs::SetClassPriority("X", 6);
    CPrefs::CloseStore();
    EXPECT_FALSE(fs::exists(StoreFile())) << "nothing to write";

    ASSERT_TRUE(CPrefs::OpenStore());
    CPrefs::SetClassPriority("X", 3);
    CPrefs::CloseStore();
    EXPECT_EQ(StoredInteger("X-Priority"), 3);

    WriteStore("<integer key=\"X-Priority\">3</integer><integer key=\"Big-Priority\">70000</integer>");
    ASSERT_TRUE(CPrefs::OpenStore());
    EXPECT_EQ(CPrefs::GetClassPriority("X"), 3);
    // The stored number is cut to its low 16 bits: 70000 minus 65536 leaves 4464.
    EXPECT_EQ(CPrefs::GetClassPriority("Big"), static_cast<std::int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(CPrefs::GetClassPriority("Missing"), 6);
    CPrefs::CloseStore();

    testhost::SetPrefsStoreAccess(false);
    EXPECT_TRUE(CPrefs::OpenStore()) << "nothing to open for the command-line program";
    // OpenStore answers true although no store is open, so callers can go on, and the getters fall
    // back to their defaults.
    EXPECT_FALSE(PrefsStoreIsOpen());
    EXPECT_EQ(CPrefs::GetClassPriority("X"), 6);
}

TEST_F(PrefsLoadTest, PresetChoicesAndRuleStates) {
    ASSERT_TRUE(CPrefs::OpenStore());
    CPrefs::SetPresetChoice("Group", "Strict");
    EXPECT_EQ(UtfAsString(CPrefs::GetPresetChoice("Group")), "Strict");
    EXPECT_EQ(UtfAsString(CPrefs::GetPresetChoice("Missing")), "");
    CPrefs::CloseStore();

    CPrefs prefs("", false);
    // 0 and 5 come back as set. 6 and -1 lie outside the accepted states, so the getter answers
    // the caller's fallback of 9 although an entry exists.
    for (auto [stored, answer] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {5, 5}, {6, 9}, {-1, 9}}) {
        prefs.SetRuleStateEntry("ACC", stored);
        EXPECT_EQ(prefs.GetRuleStateEntry("ACC", 9), answer) << stored;
    }
    EXPECT_EQ(prefs.GetRuleStateEntry("Absent", 4), 4);
}

// ---- Factory reset -------------------------------------------------------------------------------

TEST_F(PrefsLoadTest, FactoryResetRestoresDefaultsAndKeepsHistory) {
    UseCategories({{"BugEdge", {3, 10}}, {"BugSafari", {8, 2}}});
    WriteStore(
        "<integer key=\"PageDelay\">999</integer><integer key=\"SitesMapped\">5</integer>"
        "<integer key=\"BugEdge-VersionFrom\">7</integer><integer key=\"BugSafari-VersionFrom\">4</integer>"
        "<integer key=\"AccWcag2-Priority\">2</integer>"
        "<string key=\"PresetsAccCompat\">strict</string>"
        "<array key=\"Blocked URL List\"><string>x</string></array>"
        "<array key=\"Accept Types\"><string>a/b</string></array>"
        "<array key=\"RecentScans\"><array><string>http://r/</string><integer>1</integer></array></array>");
    CPrefs prefs("", true, kPrefsGlobalRole);
    ASSERT_EQ(prefs.m_pageDelay.m_value, 999);
    prefs.SetRuleStateEntry("ACC", 2);

    // A crawl's web, which the reset empties after the map is dropped and
    // before the rules are reloaded.
    CCrawlBuilder web(g_theWeb);
    CPage* start = web.AddStartPage(web.AddSite("http://h.test/"));
    CPage* page = web.AddPage(start, "http://h.test/a.html");
    // The id is taken while the page certainly exists. After the reset, page is only compared as
    // an address and is not dereferenced.
    const long pageId = page->GetPageId();

    std::vector<std::string> events;
    std::string fileAtMapDrop;
    std::string fileAtReload;
    auto webState = [&] { return g_theWeb.FindPageById(pageId) == page ? "web" : "empty web"; };
    CSiteMap::SetCurrentMap(new CDropRecordingMap([&] {
        // By the time the map's destructor runs, the current map must already be cleared, so that
        // code called from there cannot reach a half-destroyed object. The expected entry is
        // therefore "no map".
        events.push_back(CSiteMap::GetCurrentMap() ? "map" : "no map");
        events.push_back(webState());
        fileAtMapDrop = ReadFile(StoreFile());
    }));
    SetRuleSetReloader([&] {
        events.push_back("reload");
        events.push_back(webState());
        // This adds an event only if sites or link hashes remain, which then breaks the exact
        // comparison of the event list below.
        if (!g_theWeb.GetSites().empty() || g_theWeb.GetLinkHashCount() != 0) events.push_back("web left over");
        fileAtReload = ReadFile(StoreFile());
    });

    prefs.FactoryReset();
    // Dropped here only when the reset kept it, while what it records lives.
    CSiteMap::SetCurrentMap(nullptr);

    // The list fixes the order of the reset: the map goes while the web is still filled, the web
    // is emptied next, and only then are the rules reloaded.
    EXPECT_EQ(events, (std::vector<std::string>{"no map", "web", "reload", "empty web"}));
    EXPECT_NE(fileAtMapDrop.find(">999<"), std::string::npos) << "the store is rewritten only after the reset";
    // The reloader must find the new defaults in the file, so the store is written before the
    // reload and not after it.
    EXPECT_NE(fileAtReload.find("<integer key=\"PageDelay\">100</integer>"), std::string::npos) << fileAtReload;

    EXPECT_EQ(prefs.m_pageDelay.m_value, 100);
    // Counters and recent scans are history rather than settings, so they survive, while the
    // delay, the lists and the rule states go back to their defaults.
    EXPECT_EQ(prefs.m_sitesMapped.m_value, 5);
    EXPECT_EQ(prefs.m_recentScans.m_value, (std::vector<RecentScanEntry>{{"http://r/", 1}}));
    EXPECT_TRUE(prefs.m_blockedURLs.m_value.empty());
    EXPECT_EQ(Entries(prefs.m_acceptTypes), (std::vector<std::string>{"text/*", "image/*", "application/pdf"}));
    EXPECT_EQ(prefs.m_ruleStates.GetCount(), 0u);
    EXPECT_NE(prefs.m_mapStyle, nullptr);

    // The preset entry stays in the file with an empty text instead of being removed.
    EXPECT_EQ(StoredText("PresetsAccCompat"), "");
    EXPECT_EQ(StoredInteger("BugEdge-VersionFrom"), 3);
    // BugSafari has the bounds 8 and 2, and a first bound above the second gives 100000. BugEdge,
    // with 3 and 10, gets 3.
    EXPECT_EQ(StoredInteger("BugSafari-VersionFrom"), 100000);
    EXPECT_FALSE(StoredInteger("BugChrome-VersionFrom")) << "0 is already the default";
    EXPECT_EQ(StoredInteger("AccWcag2-Priority"), 6);
    EXPECT_EQ(StoredInteger("SitesMapped"), 5);
}

}  // namespace
