// Scan settings: the writer against a golden text, and the reader over the
// cases where it differs from a plain inverse of the writer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <locale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "CommaLocale.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Env() {
    return testsupport::UsePrivateEnvironment("scansettings-test", {}, testsupport::Resources::Private);
}

// Evaluated for its side effect before main; nothing reads the flag, so the attribute keeps the
// compiler from warning about it.
[[maybe_unused]] const bool g_envReady = (Env(), true);

fs::path Fixture(const char* name) {
    return fs::path(ZEN_FIXTURES_DIR) / "rules" / name;
}

// Binary mode keeps the line ends as they are, since the golden text is compared byte for byte. A
// file that cannot be opened gives an empty string, which then shows up as a mismatch.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Entries(const CPrefsUtfStrList& list) {
    std::vector<std::string> entries;
    for (const UtfString& entry : list.m_value) entries.push_back(UtfAsString(entry));
    return entries;
}

// Global preferences with their defaults and the settings rule set, fresh
// for every case.
class ScanSettings : public ::testing::Test {
public:
    // The order matters: the preferences exist before the rule set is loaded, and the dictionary
    // folder is set before LoadLanguages().
    void SetUp() override {
        testhost::Reset();
        m_prefs = std::make_unique<CPrefs>("", false, kPrefsGlobalRole);
        m_set = std::make_unique<CRuleSet>();
        m_set->LoadRuleFile(Utf8ToWide(Fixture("settings/settings.rules.xml").string()).c_str());
        // The spelling languages come from a catalogue of two.
        m_prefs->m_appDictionaryDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/settings/");
        CTextAnalysis::LoadLanguages();
    }
    // Taken down in the reverse order of SetUp, so the preferences are still there while the rule
    // set is destroyed.
    void TearDown() override {
        m_set.reset();
        m_prefs.reset();
    }

    // The accessors are public because the lambdas in the case table are not members and reach the
    // fixture only through a reference.
    CPrefs& Prefs() { return *m_prefs; }
    CRuleSet& Set() { return *m_set; }

    // Gives each table row the state of a new test. Category, class and rule pointers obtained
    // before this call are no longer valid.
    void Reset() {
        TearDown();
        SetUp();
    }

private:
    std::unique_ptr<CPrefs> m_prefs;
    std::unique_ptr<CRuleSet> m_set;
};

bool UseCommaLocale() { return testsupport::UseCommaLocale(Env() / "locales"); }

// The C++ global locale's numbers with a decimal comma. Built from a facet
// rather than by name: glibc's newlocale keeps the LOCPATH search list the
// private locale folder needs.
class CDecimalComma : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    // The inherited grouping is empty, so this separator is not inserted into written numbers; the
    // decimal comma is what makes the difference.
    char do_thousands_sep() const override { return '.'; }
};

// One row runs as prepare, then import, then check. With an empty text it becomes a round trip
// through the writer, otherwise only the reader is tested.
struct ImportCase {
    const char* m_what;
    // May be null when the defaults will do; the loop tests it before calling.
    std::function<void(ScanSettings&)> m_prepare;
    // The settings text; empty: the set's own export after m_prepare.
    std::string m_text;
    std::function<void(ScanSettings&)> m_check;
};

}  // namespace

// The preferences are filled with values that need care in XML, such as "<b>" and an ampersand, so
// that the golden text covers escaping as well as layout.
TEST_F(ScanSettings, TheWriterMatchesTheGoldenText) {
    Prefs().AddSeoKeyword("<b>");
    Prefs().AddSeoKeyword("plain");
    Prefs().AddBlockedUrl("http://a.example/");
    Prefs().AddBlockedUrl("http://b.example/");
    // Bit 4 is the option for capitalized words: an import with ignoreCapitalized='0' clears it
    // further down.
    Prefs().m_spellingOptions.m_value = 4;
    Prefs().m_userAgentString.m_value = L"Custom & Agent";
    // Kind 2 is the one whose text the reader takes over, so the custom string above goes with it.
    Prefs().m_userAgent.m_value = 2;
    const std::string text = Set().SaveSettings();
    EXPECT_EQ(text, ReadFile(Fixture("settings/golden.xml")));

    // Without presets or ignored rules the four rules are still there.
    for (const char* id : {"ErrKeyword", "ErrRequired", "ErrPageWeight", "ErrSpellingError"}) {
        // The id is added to the message because the same check runs for four rules.
        EXPECT_NE(text.find(std::string("<rule ruleid='") + id + "' state='0' >"), std::string::npos) << id;
    }
    // An untouched category is written out in full with its defaults, the open upper version
    // appearing as 100000.
    EXPECT_NE(text.find("<category name='AccWcag2' state='0' maxpriority='6' version-from='0' version-to='100000' />"),
              std::string::npos);
}

TEST_F(ScanSettings, NumbersAreWrittenAsTheClassicStreamDoes) {
    CRuleCategory* category = Set().FindCategory("ACC", "AccWcag2");
    ASSERT_NE(category, nullptr);
    category->m_versionFrom = 2.5;
    // One digit more than the default stream precision of six, so it is written as 1e+06, while
    // 100000 still appears in full.
    category->m_versionTo = 1000000.0;
    EXPECT_NE(Set().SaveSettings().find("version-from='2.5' version-to='1e+06' />"), std::string::npos);
}

TEST_F(ScanSettings, TheReaderTakesWhatItShould) {
    const std::vector<ImportCase> cases = {
        {"keywords split at line ends and trimmed", nullptr,
         "<prefs><classes><class name='SEO'><keywords> one \r\n\r\n two </keywords></class></classes></prefs>",
         [](ScanSettings& t) {
             // The blank line between the two words must not become an empty keyword, and the
             // spaces around them are dropped.
             EXPECT_EQ(Entries(t.Prefs().m_seoKeywords), (std::vector<std::string>{"one", "two"}));
         }},
        {"a keyword with < reads back as <",
         [](ScanSettings& t) { t.Prefs().AddSeoKeyword("a<b"); }, "",
         [](ScanSettings& t) { EXPECT_EQ(Entries(t.Prefs().m_seoKeywords), std::vector<std::string>{"a<b"}); }},
        {"user agent 1 is the only one selected and reads back without its text",
         [](ScanSettings& t) {
             t.Prefs().m_userAgent.m_value = 1;
             t.Prefs().m_userAgentString.m_value = L"Mine";
             // This extra export is only for looking at the text; the loop makes its own
             // afterwards for the import.
             const std::string text = t.Set().SaveSettings();
             std::size_t count = 0;
             // Each search starts one character past the last hit, so every marker is counted
             // once. More than one would leave the reader a choice.
             for (std::size_t at = text.find("selected=''"); at != std::string::npos;
                  at = text.find("selected=''", at + 1)) {
                 ++count;
             }
             EXPECT_EQ(count, 1u);
             EXPECT_NE(text.find("<userAgent ua='1' selected=''>"), std::string::npos);
         },
         "",
         [](ScanSettings& t) {
             // The loop sets the kind to 0 after exporting, so the 1 must come from the text. The
             // string is not cleared there, and finding it unchanged agrees with kind 1 being read
             // without its text.
             EXPECT_EQ(t.Prefs().m_userAgent.m_value, 1);
             EXPECT_EQ(t.Prefs().m_userAgentString.m_value, L"Mine");
         }},
        {"a selected user agent 2 takes its text, a TAB becomes a space", nullptr,
         "<prefs><userAgents><userAgent ua='0'>zero</userAgent><userAgent ua='2' selected=''>My\tAgent</userAgent>"
         "</userAgents></prefs>",
         [](ScanSettings& t) {
             // An empty selected attribute is enough to choose an agent, so its presence counts
             // and not its value.
             EXPECT_EQ(t.Prefs().m_userAgent.m_value, 2);
             EXPECT_EQ(t.Prefs().m_userAgentString.m_value, L"My Agent");
         }},
        {"a selected user agent 7 is kind 2 with its text", nullptr,
         "<prefs><userAgents><userAgent ua='7' selected=''>Seven</userAgent></userAgents></prefs>",
         [](ScanSettings& t) {
             // A number above 2 is not kept as such but treated as the custom kind, otherwise the
             // text would have no kind that uses it.
             EXPECT_EQ(t.Prefs().m_userAgent.m_value, 2);
             EXPECT_EQ(t.Prefs().m_userAgentString.m_value, L"Seven");
         }},
        {"no additionalDomains keeps the list, no blocks empties it",
         [](ScanSettings& t) {
             t.Prefs().AddAdditionalDomain("sub.example");
             t.Prefs().AddBlockedUrl("http://blocked.example/");
         },
         "<prefs></prefs>",
         [](ScanSettings& t) {
             // The two lists are filled alike and the same empty settings are read, yet they end
             // differently: a missing block list means that there are none, while missing domains
             // mean no change.
             EXPECT_EQ(Entries(t.Prefs().m_additionalDomains), std::vector<std::string>{"sub.example"});
             EXPECT_TRUE(t.Prefs().m_blockedURLs.m_value.empty());
         }},
        {"an empty @maxpriority keeps the priority, no @version-from gives 0",
         [](ScanSettings& t) {
             CRuleCategory* category = t.Set().FindCategory("ACC", "AccWcag2");
             // Neither 3 nor 7.0 is the default, so a value that was kept can be told from one
             // that was reset.
             category->m_maxPriority = 3;
             category->m_versionFrom = 7.0;
         },
         "<prefs><classes><class name='ACC' state='0'><category name='AccWcag2' state='0' maxpriority='' />"
         "</class></classes></prefs>",
         [](ScanSettings& t) {
             const CRuleCategory* category = t.Set().FindCategory("ACC", "AccWcag2");
             // The two attributes fail differently: an empty maximum leaves the 3 alone, but a
             // missing lower version overwrites the 7.0 with 0.
             EXPECT_EQ(category->m_maxPriority, 3);
             EXPECT_EQ(category->m_versionFrom, 0.0);
         }},
        {"a class in state 5 stays 5",
         [](ScanSettings& t) { t.Set().FindClass("BUG")->m_state = 5; },
         "<prefs><classes><class name='BUG' state='0'><category name='BugFixed' state='0'/></class></classes></prefs>",
         [](ScanSettings& t) {
             // The text asks for state 0 in both places. The class keeps its 5 nevertheless, and
             // the category ends up with 5 too.
             EXPECT_EQ(t.Set().FindClass("BUG")->m_state, 5);
             EXPECT_EQ(t.Set().FindCategory("BUG", "BugFixed")->m_state, 5);
         }},
        {"the own export of a rule in state 2 stays in the global ignored list",
         [](ScanSettings& t) { t.Set().FindRule("Plain")->SetState(2); }, "",
         [](ScanSettings& t) {
             // The rule is already in the list when its state 2 is read again, because the loop
             // does not empty this list. Exactly one entry must remain.
             EXPECT_EQ(Entries(t.Prefs().m_ignoredRules), std::vector<std::string>{"Plain"});
             EXPECT_EQ(t.Set().FindRule("Plain")->GetUserState(), 2);
         }},
        {"ids with an apostrophe are found", nullptr,
         "<prefs><classes><class name='USE' state='0'><category name=\"O'Neil\" state='7'/></class></classes>"
         "</prefs>",
         [](ScanSettings& t) { EXPECT_EQ(t.Set().FindCategory("USE", "O'Neil")->m_state, 2); }},
        {"words go one by one to the custom dictionary", nullptr,
         "<prefs><rules><rule ruleid='ErrSpellingError'><words>alpha\r\n beta \n\ngamma</words></rule></rules>"
         "</prefs>",
         [](ScanSettings& t) {
             // The three words are separated by different line ends and a blank line, and each
             // must arrive trimmed and on its own.
             for (const wchar_t* word : {L"alpha", L"beta", L"gamma"})
                 EXPECT_TRUE(CTextAnalysis::IsCustomWord(word)) << WideToUtf8(word);
             // Neither the untrimmed form nor the empty line may have become a word.
             EXPECT_FALSE(CTextAnalysis::IsCustomWord(L" beta "));
             EXPECT_FALSE(CTextAnalysis::IsCustomWord(L""));
         }},
        {"switches and limits, the selected language and the capitals option", nullptr,
         "<prefs><rules><rule ruleid='ErrSpellingError'><options ignoreCapitalized='0'/>"
         "<language lang='en-us' selected='false'>E</language><language lang='de' selected='true'>D</language>"
         "</rule></rules><maxIssueCount>7</maxIssueCount><useRobotsProtocol>5</useRobotsProtocol>"
         "<parseJavaScript>0</parseJavaScript><profiles><profile width='800' height='600'/></profiles></prefs>",
         [](ScanSettings& t) {
             // Here the value of the attribute decides: en-us carries selected='false' and is
             // passed over, unlike the user agents, where an empty attribute selects.
             EXPECT_EQ(t.Prefs().m_spellingLanguage.m_value, L"de");
             EXPECT_EQ(t.Prefs().m_spellingOptions.m_value & 4, 0);
             EXPECT_EQ(t.Prefs().m_maxIssueCount.m_value, 7);
             // A switch is reduced to 0 or 1, so the 5 in the text becomes 1, whereas the issue
             // count above is taken as a number.
             EXPECT_EQ(t.Prefs().m_useREP.m_value, 1);
             // The single parseJavaScript element sets both this switch and the one for running
             // scripts.
             EXPECT_EQ(t.Prefs().m_useJavaScript.m_value, 0);
             EXPECT_EQ(t.Prefs().m_runJavaScript.m_value, 0);
             EXPECT_EQ(t.Prefs().m_canvasWidth.m_value, 800);
             EXPECT_EQ(t.Prefs().m_canvasHeight.m_value, 600);
             // Absent limits keep their values.
             EXPECT_EQ(t.Prefs().m_maxLocationCount.m_value, 5);
         }},
    };
    // All rows share one test body, so Reset() has to separate them; SCOPED_TRACE names the row in
    // a failure.
    for (const ImportCase& row : cases) {
        SCOPED_TRACE(row.m_what);
        Reset();
        if (row.m_prepare) row.m_prepare(*this);
        // The export is made after the preparation and before the values below are cleared, so the
        // text still holds what the row has set.
        const std::string text = row.m_text.empty() ? Set().SaveSettings() : row.m_text;
        if (row.m_text.empty()) {
            // Read back into a fresh state as another program would.
            Prefs().m_seoKeywords.Clear();
            Prefs().m_userAgent.m_value = 0;
        }
        testhost::Reset();
        // Imports into the same rule set and preferences that the row prepared, which is how the
        // rows see what the reader keeps and what it replaces.
        Set().LoadSettings(text);
        row.m_check(*this);
    }
}

TEST_F(ScanSettings, MalformedTextChangesNothing) {
    // Settings without a block list empty this list, so the entry would vanish if the reader
    // applied anything before finding the text malformed.
    Prefs().AddBlockedUrl("http://kept.example/");
    Set().FindClass("ACC")->m_state = 0;
    try {
        // The class element is not closed before its parent, and the root is not closed either.
        // The state 2 would switch the class off if it were applied.
        Set().LoadSettings("<prefs><classes><class name='ACC' state='2'></classes>");
        FAIL() << "no error";
    } catch (CError* error) {
        EXPECT_EQ(error->GetCode(), 0xE0006);
        // The error is thrown as a pointer, so whoever catches it has to release it through
        // CError::Delete.
        CError::Delete(error);
    }
    EXPECT_EQ(Entries(Prefs().m_blockedURLs), std::vector<std::string>{"http://kept.example/"});
    EXPECT_EQ(Set().FindClass("ACC")->m_state, 0);
}

TEST_F(ScanSettings, NumbersIgnoreTheProcessLocale) {
    if (!UseCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
    // The locale takes over the facet and deletes it, so the bare new needs no counterpart. A
    // locale built this way has no name, and making it global leaves the C library's locale alone.
    std::locale::global(std::locale(std::locale::classic(), new CDecimalComma));
    // The C functions and the C++ streams each have their own locale, so both are checked for the
    // comma before anything is read or written.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    // A second set reads a rule file while the commas are in force, so that parsing of rule files
    // is covered as well as settings in both directions.
    CRuleSet rules;
    rules.LoadRuleFile(Utf8ToWide(Fixture("plain/fields.rules.xml").string()).c_str());
    CRuleCategory* category = Set().FindCategory("ACC", "AccWcag2");
    category->m_versionFrom = 2.5;
    const std::string text = Set().SaveSettings();
    // Set back to 0 after the export, so the 3.75 checked at the end can come only from the
    // import.
    category->m_versionFrom = 0.0;
    Set().LoadSettings("<prefs><classes><class name='ACC' state='0'><category name='AccWcag2' state='0' "
                       "version-from='3.75'/></class></classes></prefs>");

    // Both locales are restored before the results are checked, because a failing ASSERT leaves
    // the test at once and would hand the comma on to later tests.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    ASSERT_NE(rules.FindCategory("ACC", "AccWcag2"), nullptr);
    // Reading these with a decimal comma would stop at the point and give 1 and 2 instead of 1.5
    // and 2.25.
    EXPECT_EQ(rules.FindCategory("ACC", "AccWcag2")->m_earliestVersion, 1.5);
    EXPECT_EQ(rules.FindCategory("ACC", "AccWcag2")->m_latestVersion, 2.25);
    EXPECT_NE(text.find("version-from='2.5' version-to='100000' />"), std::string::npos);
    // The pointer was fetched before the import and still shows the new value, so LoadSettings
    // changes the existing category in place.
    EXPECT_EQ(category->m_versionFrom, 3.75);
}
