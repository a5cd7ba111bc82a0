// The text analyser inside engine start-up, on the build's staged resources:
// the shipped stop list and the built-in word kinds are loaded, the spelling
// languages always, the custom dictionary only where the host keeps a
// preferences store.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/RazIzazuza.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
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

}  // namespace

TEST(TextAnalysisStartup, LoadsTheShippedStopListAndTheWordKinds) {
    g_stopWords.clear();
    g_wordKinds.clear();
    StartAndStop(false);
    EXPECT_EQ(g_stopWords.size(), 174u);
    EXPECT_EQ(g_stopWords.count(L"the"), 1u);
    EXPECT_EQ(g_stopWords.count(L"The"), 0u);
    EXPECT_EQ(g_wordKinds.size(), 141u);
    EXPECT_EQ(g_wordKinds.at(L"to-do"), kWordPlaceholder);
    // The shipped catalogue, in document order.
    std::vector<WideString> tags;
    for (const SpellingLanguage& language : CTextAnalysis::GetSpellingLanguages()) tags.push_back(language.m_tag);
    EXPECT_EQ(tags, (std::vector<WideString>{L"en-us", L"en-gb", L"en-ca", L"en-au", L"fr"}));
}

// The user's words are read at start-up only where the host keeps a
// preferences store (not under the command-line program).
TEST(TextAnalysisStartup, TheCustomDictionaryOnlyWhereThePrefsStoreIsReadable) {
    GetRuleGlobalPrefs();
    {
        std::ofstream out(WideToUtf8(GetRuleGlobalPrefs().GetDictionaryDir(2)) + "custom.dict", std::ios::binary);
        out << "qvxstartupword\n";
    }
    StartAndStop(false);
    EXPECT_FALSE(CTextAnalysis::IsCustomWord(L"qvxstartupword"));
    StartAndStop(true);
    EXPECT_TRUE(CTextAnalysis::IsCustomWord(L"qvxstartupword"));
}
