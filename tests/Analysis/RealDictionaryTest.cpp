// The shipped spelling catalogue over Debian's Hunspell dictionaries, as the
// build stages them: every file it names exists, the languages come in
// document order into the scan settings, and the dictionaries tell the
// American from the British spelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace fs = std::filesystem;

namespace {

// Runs the shipped spelling catalogue and its dictionaries through the text analyser. The suite
// loads the word kinds and the language list once, and the tests then check the catalogue's files,
// the order of the languages and the words reported as misspelt. The chosen language lives in the
// global preferences, which the tests change and TearDown puts back. This variable and the next
// are initialised in the order written, so the private environment exists before the XML library
// is set up.
const bool g_environment =
    !testsupport::UsePrivateEnvironment("zen-real-dictionary", {}, testsupport::Resources::Shipped).empty();
const bool g_xml = testsupport::UseXmlLibrary();

class RealDictionaryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FillWordKinds();
        CTextAnalysis::LoadLanguages();
    }
    void SetUp() override {
        // Reports a failed set-up in each test and keeps its body from running without
        // dictionaries.
        ASSERT_TRUE(g_environment && g_xml);
        m_saved = GetRuleGlobalPrefs().m_spellingLanguage.m_value;
    }
    void TearDown() override { GetRuleGlobalPrefs().m_spellingLanguage.m_value = m_saved; }

    // Returns the distinct words reported for the text; a set drops repeats and positions. The
    // preference is changed to the same tag as the loaded language and is not restored here, which
    // is left to TearDown.
    static std::set<std::wstring> Misspelt(const wchar_t* tag, const std::wstring& text) {
        GetRuleGlobalPrefs().m_spellingLanguage.m_value = tag;
        CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(tag));
        // The root element is opened first, so that the block of text is analysed inside it.
        page.StartElement(0, kTextKindRoot);
        page.Analyse(text, kTextKindBlock);
        std::set<std::wstring> words;
        for (const auto& [word, position] : page.m_spellingErrors) words.insert(word);
        return words;
    }

    WideString m_saved;
};

TEST_F(RealDictionaryTest, EveryFileTheCatalogueNamesExists) {
    // The folder is joined directly to file names below, so it has to end with a separator.
    const std::string folder = WideToUtf8(GetRuleGlobalPrefs().GetDictionaryDir(0));
    CXmlDoc doc;
    doc.LoadDoc(Utf8ToWide(folder + "languages.xml"));
    const CXmlNodeList files(doc, L"/languages/language/*[self::affix or self::dict or self::app or self::names "
                                  L"or self::delta]");
    // A catalogue that failed to load would select nothing, and the loop would pass without
    // checking a file.
    ASSERT_GE(files.GetCount(), 10);
    for (long i = 0; i < files.GetCount(); ++i) {
        const std::string name = UtfAsString(files.GetItem(i).GetContent());
        EXPECT_TRUE(fs::is_regular_file(folder + name)) << name;
    }
}

TEST_F(RealDictionaryTest, LanguagesInDocumentOrderAndInTheScanSettings) {
    std::vector<std::pair<WideString, WideString>> languages;
    for (const SpellingLanguage& language : CTextAnalysis::GetSpellingLanguages())
        languages.emplace_back(language.m_tag, language.m_name);
    // Comparing whole vectors fixes the order and the number of languages as well as their names.
    EXPECT_EQ(languages, (std::vector<std::pair<WideString, WideString>>{{L"en-us", L"English (US)"},
                                                                         {L"en-gb", L"English (UK)"},
                                                                         {L"en-ca", L"English (Canada)"},
                                                                         {L"en-au", L"English (Australia)"},
                                                                         {L"fr", L"Fran\u00e7ais"}}));
    // This choice is what marks en-us, and no other language, as selected in the saved settings.
    GetRuleGlobalPrefs().m_spellingLanguage.m_value = L"en-us";
    CRuleSet set;
    set.LoadRuleFile(Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/rules/settings/settings.rules.xml").c_str());
    const std::string settings = set.SaveSettings();
    std::vector<std::size_t> at;
    // The last name is spelt in UTF-8 bytes. Its literal is split after \xA7 because the hex
    // escape would otherwise take the following "a" as another digit.
    for (const char* language :
         {"<language lang='en-us' selected='true' >English (US)</language>",
          "<language lang='en-gb' selected='false' >English (UK)</language>",
          "<language lang='en-ca' selected='false' >English (Canada)</language>",
          "<language lang='en-au' selected='false' >English (Australia)</language>",
          "<language lang='fr' selected='false' >Fran\xC3\xA7" "ais</language>"}) {
        at.push_back(settings.find(language));
        // Needed beside the order check: npos is the largest value, so a missing last entry would
        // still look sorted.
        EXPECT_NE(at.back(), std::string::npos) << language;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

TEST_F(RealDictionaryTest, AmericanAndBritishSpelling) {
    // "color" and "colour" stand in one text, so the result shows that one is accepted and the
    // other reported.
    EXPECT_EQ(Misspelt(L"en-us", L"The color of the colour."), (std::set<std::wstring>{L"colour"}));
    EXPECT_EQ(Misspelt(L"en-gb", L"The colour of the sky."), (std::set<std::wstring>{}));
    EXPECT_EQ(Misspelt(L"en-us", L"The colour of teh sky."), (std::set<std::wstring>{L"colour", L"teh"}));
    EXPECT_EQ(Misspelt(L"fr", L"une maison bleue et une maisson"), (std::set<std::wstring>{L"maisson"}));
}

}  // namespace
