// The text analyser inside engine start-up, on the build's staged resources:
// the shipped stop list and the built-in word kinds are loaded, the spelling
// languages always, the custom dictionary only where the host keeps a
// preferences store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/RazIzazuza.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"
#include "TestHost.h"

namespace {

[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("text-analysis-startup", {}, testsupport::Resources::Shipped), true);

// The journal of one start-up and shut-down with the given store access.
std::vector<std::string> StartAndStop(bool prefsStore) {
    GetRuleGlobalPrefs();
    testhost::SetPrefsStoreAccess(prefsStore);
    testhost::Reset();
    CRazIzazuza::Init(false);
    std::vector<std::string> journal = testhost::Journal();
    CRazIzazuza::Term();
    testhost::SetPrefsStoreAccess(false);
    return journal;
}

std::size_t Count(const std::vector<std::string>& journal, const char* entry) {
    return static_cast<std::size_t>(std::count(journal.begin(), journal.end(), entry));
}

}  // namespace

TEST(TextAnalysisStartup, LoadsTheShippedStopListAndTheWordKinds) {
    g_stopWords.clear();
    g_wordKinds.clear();
    const std::vector<std::string> journal = StartAndStop(false);
    EXPECT_EQ(g_stopWords.size(), 174u);
    EXPECT_EQ(g_stopWords.count(L"the"), 1u);
    EXPECT_EQ(g_stopWords.count(L"The"), 0u);
    EXPECT_EQ(g_wordKinds.size(), 141u);
    EXPECT_EQ(g_wordKinds.at(L"to-do"), kWordPlaceholder);
    // Under the command-line program's host: languages, no custom dictionary.
    EXPECT_EQ(Count(journal, "CTextAnalysis::LoadLanguages"), 1u);
    EXPECT_EQ(Count(journal, "CTextAnalysis::LoadCustomDictionary"), 0u);
}

TEST(TextAnalysisStartup, TheCustomDictionaryOnlyWhereThePrefsStoreIsReadable) {
    const std::vector<std::string> journal = StartAndStop(true);
    const auto languages = std::find(journal.begin(), journal.end(), "CTextAnalysis::LoadLanguages");
    const auto custom = std::find(journal.begin(), journal.end(), "CTextAnalysis::LoadCustomDictionary");
    ASSERT_NE(languages, journal.end());
    ASSERT_NE(custom, journal.end());
    EXPECT_LT(languages, custom);
    EXPECT_EQ(Count(journal, "CTextAnalysis::LoadCustomDictionary"), 1u);
}
