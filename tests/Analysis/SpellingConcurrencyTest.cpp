// Custom words added on another thread while pages are checked, and two
// threads loading the same language at once: run under ThreadSanitizer
// (tests/tsan-targets.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace {

// Has one thread check fifty pages while another adds custom words, with both loading the same
// language at the start. The preferences and the language list are set up before the threads
// begin, and shared results are read after both have been joined. The test then expects a single
// language object and checks that an added word is accepted on a new page.
const bool g_environment = !testsupport::UsePrivateEnvironment("zen-spelling-threads").empty();

TEST(SpellingConcurrency, CustomWordsArriveWhilePagesAreChecked) {
    ASSERT_TRUE(g_environment);
    FillWordKinds();
    CPrefs& prefs = GetRuleGlobalPrefs();
    prefs.m_spellingLanguage.m_value = L"en-us";
    prefs.m_spellingOptions.m_value = 31;
    prefs.m_appDictionaryDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/");
    CTextAnalysis::LoadLanguages();

    constexpr int kWords = 200;
    std::atomic<bool> done{false};
    // Each thread writes its own slot, so the vector needs no lock.
    std::vector<const CSpellLanguage*> loaded(2, nullptr);
    std::thread checker([&] {
        loaded[0] = CTextAnalysis::LoadSpellingLanguage(L"en-us");
        for (int page = 0; page < 50; ++page) {
            CTextAnalysis analyser(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
            analyser.StartElement(0, kTextKindRoot);
            // The page also holds "qvxa", but no result is expected for it here, because the other
            // thread may or may not have added it yet.
            analyser.Analyse(L"the qvxa qvxb qvxc sky is blue and teh word", kTextKindBlock);
            // "teh" is never added: always misspelt.
            EXPECT_EQ(analyser.m_spellingErrors.count(L"teh"), 1u);
        }
        done = true;
    });
    std::thread adder([&] {
        loaded[1] = CTextAnalysis::LoadSpellingLanguage(L"en-us");
        // Adds the 200 words at least once and goes on, repeating them, until the checker is done.
        // The break at i = 2000 ends the loop even if the checker is slow.
        for (int i = 0; i < kWords || !done; ++i) {
            CTextAnalysis::AddCustomWord((L"qvx" + std::to_wstring(i % kWords)).c_str());
            if (i >= 10 * kWords) break;
        }
        CTextAnalysis::AddCustomWord(L"qvxa");
    });
    checker.join();
    adder.join();
    ASSERT_NE(loaded[0], nullptr);
    // Equal pointers show that both threads were given the same language object.
    EXPECT_EQ(loaded[0], loaded[1]);
    EXPECT_NE(loaded[0]->m_hunspell.load(), nullptr);
    EXPECT_TRUE(CTextAnalysis::IsCustomWord(L"qvx199"));

    // Added before this page: accepted now.
    CTextAnalysis analyser(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    analyser.StartElement(0, kTextKindRoot);
    analyser.Analyse(L"qvxa teh", kTextKindBlock);
    EXPECT_EQ(analyser.m_spellingErrors.count(L"qvxa"), 0u);
    EXPECT_EQ(analyser.m_spellingErrors.count(L"teh"), 1u);
}

}  // namespace
