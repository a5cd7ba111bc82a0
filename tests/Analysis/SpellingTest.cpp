// Spelling against a tiny checked-in Hunspell dictionary: which language a
// tag picks, which words are checked, what counts as misspelt and where it is
// recorded, the delta list, unreadable dictionaries, the custom dictionary
// and its file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

const bool g_environment = !testsupport::UsePrivateEnvironment("zen-spelling").empty();

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SpellingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_environment);
        FillWordKinds();
        CPrefs& prefs = GetRuleGlobalPrefs();
        m_saved = {prefs.m_spellingLanguage.m_value, prefs.m_spellingOptions.m_value};
        prefs.m_spellingLanguage.m_value = L"en-us";
        prefs.m_spellingOptions.m_value = 31;
        UseCatalogue("");
    }
    void TearDown() override {
        CPrefs& prefs = GetRuleGlobalPrefs();
        prefs.m_spellingLanguage.m_value = m_saved.first;
        prefs.m_spellingOptions.m_value = m_saved.second;
    }

    static void UseCatalogue(const char* folder) {
        GetRuleGlobalPrefs().m_appDictionaryDir =
            Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/" + folder);
        CTextAnalysis::LoadLanguages();
    }

    // The words recorded as misspelt in one paragraph of an "en-us" page.
    static std::set<std::wstring> Misspelt(const std::wstring& text) {
        CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
        page.StartElement(0, kTextKindRoot);
        page.Analyse(text, kTextKindBlock);
        std::set<std::wstring> words;
        for (const auto& [word, position] : page.m_spellingErrors) words.insert(word);
        return words;
    }

    std::pair<WideString, std::int64_t> m_saved;
};

TEST_F(SpellingTest, ATagPicksItsLanguage) {
    struct Row {
        const wchar_t* preference;
        const wchar_t* tag;
        const wchar_t* picked;  // null: none
    };
    const std::vector<Row> rows = {
        {L"en-gb", L"en", L"en-gb"}, {L"en-gb", L"en-us", L"en-us"}, {L"fr", L"en", L"en-us"},
        {L"en-us", L"EN-US", nullptr}, {L"en-us", L"xx", nullptr},   {L"en-gb", L"fr", L"fr"},
    };
    for (const Row& row : rows) {
        GetRuleGlobalPrefs().m_spellingLanguage.m_value = row.preference;
        const CSpellLanguage* language = CTextAnalysis::LoadSpellingLanguage(row.tag);
        if (!row.picked) {
            EXPECT_EQ(language, nullptr) << WideToUtf8(row.tag);
            continue;
        }
        ASSERT_NE(language, nullptr) << WideToUtf8(row.tag);
        EXPECT_EQ(language->m_xmlLang, row.picked) << WideToUtf8(row.preference) << " " << WideToUtf8(row.tag);
        EXPECT_NE(language->m_hunspell.load(), nullptr);
    }
    // A language without a dictionary is found but never gets a checker.
    const CSpellLanguage* german = CTextAnalysis::LoadSpellingLanguage(L"de");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->m_hunspell.load(), nullptr);
}

// Keys are exact; a later language takes an earlier one's tag.
TEST_F(SpellingTest, ALaterLanguageWinsItsTag) {
    testsupport::CTempFolder folder("zen-catalogue");
    std::ofstream(folder.File("languages.xml"))
        << "<languages><language xml:lang='en-us' primary='true'><name>First</name></language>"
           "<language xml:lang='en-us'><name>Second</name></language>"
           "<language xml:lang='fr' primary='false'><name>Fr</name></language></languages>";
    GetRuleGlobalPrefs().m_appDictionaryDir = Utf8ToWide(folder.Dir());
    CTextAnalysis::LoadLanguages();
    const CSpellLanguage* language = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->m_name, L"Second");
    // Only a primary="true" language is entered under its bare tag; under
    // another preference the bare tag keeps it.
    GetRuleGlobalPrefs().m_spellingLanguage.m_value = L"fr";
    ASSERT_NE(CTextAnalysis::LoadSpellingLanguage(L"en"), nullptr);
    EXPECT_EQ(CTextAnalysis::LoadSpellingLanguage(L"en")->m_name, L"First");
    EXPECT_EQ(CTextAnalysis::LoadSpellingLanguage(L"fr")->m_name, L"Fr");
    EXPECT_EQ(CTextAnalysis::LoadSpellingLanguage(L"fr-ca"), nullptr);
    // A catalogue that does not parse leaves no language.
    std::ofstream(folder.File("languages.xml")) << "<languages><language";
    CTextAnalysis::LoadLanguages();
    EXPECT_EQ(CTextAnalysis::LoadSpellingLanguage(L"en-us"), nullptr);
    EXPECT_TRUE(CTextAnalysis::GetSpellingLanguages().empty());
}

TEST_F(SpellingTest, WhichWordsAreCheckedAndWhichAreMisspelt) {
    struct Row {
        const wchar_t* text;
        std::set<std::wstring> misspelt;
    };
    const std::vector<Row> rows = {
        // Acronyms, their plurals, capitalised words, digits, HTML tokens: skipped.
        {L"HTML HTMLs Capital abc1 div", {}},
        // A token of two bytes is checked all the same.
        {L"br", {L"br"}},
        {L"the teh sky", {L"teh"}},
        {L"the sky is blue", {}},
        // Hyphenated: every part of two or more letters is checked.
        {L"well-knwon", {L"well-knwon"}},
        {L"well-known e-mail", {}},
        // The delta list's words (byte-order mark and CRLF read away).
        {L"zentrope qvxword", {}},
        // Non-ASCII letters only: no ASCII lower-case letter, skipped.
        {L"\u00e9\u00e9\u00e9", {}},
        // Typographic apostrophes normalised first: "the" remains.
        {L"the\u2019s", {}},
    };
    for (const Row& row : rows) EXPECT_EQ(Misspelt(row.text), row.misspelt) << WideToUtf8(row.text);

    // Without options every word is checked.
    GetRuleGlobalPrefs().m_spellingOptions.m_value = 0;
    EXPECT_EQ(Misspelt(L"HTML Capital div"), (std::set<std::wstring>{L"HTML", L"div", L"Capital"}));
    // A word with a digit never comes from the scanner as a word: by hand.
    for (const std::int64_t options : {0, 8}) {
        GetRuleGlobalPrefs().m_spellingOptions.m_value = options;
        CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
        page.CheckSpelling(page.m_language, L"abc1", 4, 0);
        EXPECT_EQ(page.m_spellingErrors.count(L"abc1"), options == 0 ? 1u : 0u) << options;
    }
    // No spelling language preferred: nothing is checked.
    GetRuleGlobalPrefs().m_spellingLanguage.m_value = L"";
    EXPECT_TRUE(Misspelt(L"teh").empty());
}

TEST_F(SpellingTest, AMisspeltWordIsRecordedOncePerPageAtItsFirstPlace) {
    CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    page.StartElement(0, kTextKindRoot);
    // Line 3, column 5, a location flag in the top bit of the column half.
    page.StartElement(3u | (static_cast<std::uint64_t>(5u | 0x80000000u) << 32), kTextKindBlock);
    page.Analyse(L"the teh sky teh", kTextKindBlock);
    ASSERT_EQ(page.m_spellingErrors.count(L"teh"), 1u);
    EXPECT_EQ(page.m_spellingErrors.at(L"teh"), 3u | (static_cast<std::uint64_t>(9u | 0x80000000u) << 32));
    // Written out after the element; a later block does not record it again.
    page.m_spellingErrors.clear();
    page.StartElement(8u, kTextKindBlock);
    page.Analyse(L"teh blorf", kTextKindBlock);
    EXPECT_EQ(page.m_spellingErrors.count(L"teh"), 0u);
    EXPECT_EQ(page.m_spellingErrors.count(L"blorf"), 1u);

    // A column near the limit stops below the flag bits.
    page.StartElement(1u | (static_cast<std::uint64_t>(0x0FFFFFF0u | 0x40000000u) << 32), kTextKindBlock);
    page.Analyse(std::wstring(100, L' ') + L"zzxq", kTextKindBlock);
    EXPECT_EQ(page.m_spellingErrors.at(L"zzxq"), 1u | (static_cast<std::uint64_t>(0x0FFFFFFFu | 0x40000000u) << 32));
}

TEST_F(SpellingTest, TheCustomDictionaryAcceptsRejectedWordsCaseSensitively) {
    EXPECT_EQ(Misspelt(L"qvxcustom"), (std::set<std::wstring>{L"qvxcustom"}));
    CTextAnalysis::AddCustomWord(L"qvxcustom");
    EXPECT_TRUE(Misspelt(L"qvxcustom").empty());
    CTextAnalysis::AddCustomWord(L"Tehh");
    EXPECT_EQ(Misspelt(L"tehh"), (std::set<std::wstring>{L"tehh"}));
}

TEST_F(SpellingTest, AnUnreadableDictionaryGivesNoChecker) {
    UseCatalogue("missing/");
    const CSpellLanguage* language = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->m_hunspell.load(), nullptr);
    EXPECT_TRUE(language->m_reportedUnreadable);
    EXPECT_TRUE(Misspelt(L"the teh sky").empty());
    // Tried again on the next load, still without a checker.
    EXPECT_EQ(CTextAnalysis::LoadSpellingLanguage(L"en-us")->m_hunspell.load(), nullptr);
}

class CustomDictionaryFileTest : public SpellingTest {
protected:
    void SetUp() override {
        SpellingTest::SetUp();
        m_oldData = GetRuleGlobalPrefs().m_dataDir;
        GetRuleGlobalPrefs().m_dataDir = Utf8ToWide(m_folder.Path().string() + "/");
    }
    void TearDown() override {
        GetRuleGlobalPrefs().m_dataDir = m_oldData;
        SpellingTest::TearDown();
    }
    fs::path File() const { return m_folder.Path() / "custom.dict"; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder.Path())) names.push_back(entry.path().filename());
        return names;
    }

    testsupport::CTempFolder m_folder{"zen-custom-dict"};
    WideString m_oldData;
};

TEST_F(CustomDictionaryFileTest, SavedInCodePointOrderOnlyWhenChanged) {
    for (const wchar_t* word : {L"zeta", L"\u00e9t\u00e9", L"Alpha", L"beta", L"beta"})
        CTextAnalysis::AddCustomWord(word);
    ASSERT_TRUE(CTextAnalysis::SaveCustomDictionary());
    const std::string saved = ReadFile(File());
    // Earlier tests' words are in it too; these keep code-point order.
    const std::string lines = "\n" + saved;
    const auto at = [&](const char* line) { return lines.find(std::string("\n") + line + "\n"); };
    EXPECT_NE(at("zeta"), std::string::npos);
    EXPECT_LT(at("Alpha"), at("beta"));
    EXPECT_LT(at("beta"), at("zeta"));
    EXPECT_LT(at("zeta"), at("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_EQ(Names(), std::vector<std::string>{"custom.dict"});

    // Unchanged: nothing written.
    fs::remove(File());
    ASSERT_TRUE(CTextAnalysis::SaveCustomDictionary());
    EXPECT_FALSE(fs::exists(File()));
    // A word already there still marks it changed.
    CTextAnalysis::AddCustomWord(L"beta");
    ASSERT_TRUE(CTextAnalysis::SaveCustomDictionary());
    EXPECT_EQ(ReadFile(File()), saved);

    // And it reads back, CRLF and byte-order mark allowed.
    std::ofstream(File(), std::ios::binary) << "\xEF\xBB\xBFqvxreadback\r\nother\n";
    CTextAnalysis::LoadCustomDictionary();
    EXPECT_TRUE(CTextAnalysis::IsCustomWord(L"qvxreadback"));
    EXPECT_FALSE(CTextAnalysis::IsCustomWord(L"qvxreadback\r"));
}

TEST_F(CustomDictionaryFileTest, AFailedWriteKeepsTheOldFile) {
    std::ofstream(File(), std::ios::binary) << "old\n";
    CTextAnalysis::AddCustomWord(L"qvxnew");
    // Files may grow to 4 bytes: the write of the word list fails part-way.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool saved = CTextAnalysis::SaveCustomDictionary();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(File()), "old\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"custom.dict"});
    // Still changed: the next save writes it.
    ASSERT_TRUE(CTextAnalysis::SaveCustomDictionary());
    EXPECT_NE(("\n" + ReadFile(File())).find("\nqvxnew\n"), std::string::npos);
}

}  // namespace
