// The page text analyser: which text is collected, where blocks end, the
// text hash, the page totals, readability and the most frequent words. A
// small scanner stands in for the word scanning: words are runs between
// blanks, sentences end at '.'.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Foundation/StringPool.h"
#include "Html/HtmlValidator.h"
#include "Prefs/Prefs.h"
#include "TestFolders.h"

namespace {

const bool g_environment = !testsupport::UsePrivateEnvironment("zen-text-analysis").empty();

struct ScannedBlock {
    std::wstring text;
    std::int32_t kind;
};
std::vector<ScannedBlock> g_scanned;

void CountingScanner(CTextAnalysis& page, CTextAnalysis& block, const WideString& text, std::int32_t kind) {
    g_scanned.push_back({text, kind});
    std::wstring word;
    auto endWord = [&] {
        if (word.empty()) return;
        ++block.m_wordCount;
        ++block.m_rawWordCount;
        block.m_characterCount += static_cast<std::int32_t>(word.size());
        ++page.m_wordCounts[MakeLower(word)];
        word.clear();
    };
    for (wchar_t c : text) {
        if (c == L' ' || c == L'.') endWord();
        if (c == L'.') ++block.m_sentenceCount;
        if (c != L' ' && c != L'.') word += c;
    }
    endWord();
    block.m_longestParagraph = block.m_sentenceCount;
}

class TextAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_environment);
        g_scanned.clear();
        CTextAnalysis::SetBlockScanner(&CountingScanner);
    }
    void TearDown() override { CTextAnalysis::SetBlockScanner(nullptr); }

    // A page analyser under "en-us" with the root open.
    static CTextAnalysis Page() {
        CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
        page.StartElement(0, kTextKindRoot);
        return page;
    }
    static void Start(CTextAnalysis& page, const char* name) {
        page.StartElement(0, CHtmlValidator::GetElementFlags(name));
    }
    static std::uint64_t HashOf(const std::wstring& text, std::uint64_t from = HashInit()) {
        return HashBytes(from, text.data(), text.size() * sizeof(wchar_t), true);
    }
};

TEST_F(TextAnalysisTest, NonTextElementsHideTheirTextWithoutSplittingTheBlock) {
    for (const char* hidden : {"script", "style", "textarea"}) {
        g_scanned.clear();
        CTextAnalysis page = Page();
        Start(page, "p");
        page.AddText(L"before ");
        Start(page, hidden);
        page.AddText(L"secret");
        const CTextAnalysis inner = page.EndElement();
        EXPECT_TRUE(inner.m_hasText) << hidden;
        page.AddText(L"after");
        page.EndElement();
        ASSERT_EQ(g_scanned.size(), 1u) << hidden;
        EXPECT_EQ(g_scanned[0].text, L"before after") << hidden;
        EXPECT_EQ(g_scanned[0].kind, kTextKindBlock) << hidden;
        EXPECT_EQ(page.m_wordCount, 2) << hidden;
    }
}

TEST_F(TextAnalysisTest, InlineTextJoinsItsBlock) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"one");
    Start(page, "b");
    page.AddText(L"two");
    const CTextAnalysis bold = page.EndElement();
    EXPECT_TRUE(g_scanned.empty());
    EXPECT_EQ(bold.GetElementKind(), kTextKindInline);
    const CTextAnalysis paragraph = page.EndElement();
    ASSERT_EQ(g_scanned.size(), 1u);
    EXPECT_EQ(g_scanned[0].text, L"onetwo");
    EXPECT_EQ(g_scanned[0].kind, kTextKindBlock);
    EXPECT_EQ(paragraph.GetElementKind(), kTextKindBlock);
    EXPECT_TRUE(paragraph.m_hasText);
    EXPECT_EQ(paragraph.m_wordCount, 1);
    EXPECT_EQ(page.m_textHash, HashOf(L"onetwo"));
    EXPECT_EQ(page.GetElementKind(), kTextKindRoot);
}

TEST_F(TextAnalysisTest, NavigationIsAnalysedButNeverHashed) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"hashed");
    page.EndElement();
    const std::uint64_t hash = page.m_textHash;
    ASSERT_EQ(hash, HashOf(L"hashed"));
    Start(page, "nav");
    Start(page, "p");
    page.AddText(L"menu entry");
    const CTextAnalysis paragraph = page.EndElement();
    page.EndElement();
    ASSERT_EQ(g_scanned.size(), 2u);
    EXPECT_EQ(g_scanned[1].text, L"menu entry");
    EXPECT_EQ(g_scanned[1].kind, kTextKindNavigation);
    EXPECT_EQ(paragraph.m_wordCount, 2);
    EXPECT_EQ(page.m_textHash, hash);
}

TEST_F(TextAnalysisTest, BlockBreakersFlushThePendingText) {
    CTextAnalysis page = Page();
    Start(page, "div");
    page.AddText(L"intro");
    Start(page, "h1");  // a heading starts a block of its own
    page.AddText(L"title");
    page.EndElement();
    page.AddText(L"rest");
    page.EndElement();
    ASSERT_EQ(g_scanned.size(), 3u);
    EXPECT_EQ(g_scanned[0].text, L"intro");
    EXPECT_EQ(g_scanned[0].kind, kTextKindBlock);
    EXPECT_EQ(g_scanned[1].text, L"title");
    EXPECT_EQ(g_scanned[1].kind, kTextKindHeading);
    EXPECT_EQ(g_scanned[2].text, L"rest");
    EXPECT_EQ(page.m_textHash, HashOf(L"rest", HashOf(L"title", HashOf(L"intro"))));
}

TEST_F(TextAnalysisTest, AnEmptyLanguageCountsNothing) {
    CTextAnalysis page = Page();
    Start(page, "div");
    page.SetLanguage("");
    EXPECT_EQ(page.GetElementKind(), kTextKindNoLanguage);
    page.AddText(L"ignored words here");
    Start(page, "p");
    page.AddText(L"nested words");
    page.EndElement();
    page.EndElement();
    EXPECT_TRUE(g_scanned.empty());
    EXPECT_EQ(page.m_wordCount, 0);
    EXPECT_EQ(page.m_textHash, HashInit());
    // The language in force before the element comes back.
    ASSERT_NE(page.m_language, nullptr);
    EXPECT_EQ(page.m_language->m_xmlLang, L"en-us");
}

TEST_F(TextAnalysisTest, LanguageChangeInsideInlineTextSplitsTheBlock) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"hello ");
    Start(page, "span");
    page.SetLanguage("DE");
    ASSERT_NE(page.m_language, nullptr);
    EXPECT_EQ(page.m_language->m_xmlLang, L"de");
    page.AddText(L"welt");
    page.EndElement();
    ASSERT_EQ(g_scanned.size(), 2u);
    EXPECT_EQ(g_scanned[0].text, L"hello ");
    EXPECT_EQ(g_scanned[1].text, L"welt");
    EXPECT_EQ(page.m_language->m_xmlLang, L"en-us");
}

TEST_F(TextAnalysisTest, PageTotalsMergeBlocks) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"One. Two. Three.");
    page.EndElement();
    Start(page, "p");
    page.AddText(L"A. B. C. D. E.");
    const CTextAnalysis second = page.EndElement();
    EXPECT_EQ(second.m_sentenceCount, 5);
    EXPECT_EQ(page.m_sentenceCount, 8);
    EXPECT_EQ(page.m_longestParagraph, 5);
    EXPECT_EQ(page.m_wordCount, 8);
    // Frequencies live only in the page analyser.
    EXPECT_TRUE(second.m_wordCounts.empty());
    EXPECT_EQ(page.m_wordCounts.at(L"one"), 1);
}

TEST_F(TextAnalysisTest, AttributeTextIsItsOwnBlockAtItsOwnPlace) {
    CTextAnalysis page = Page();
    page.m_position = 7;
    const CTextAnalysis title = page.AnalyseAttributeText(L"alt words", 42, kTextKindAltText);
    EXPECT_EQ(title.m_wordCount, 2);
    EXPECT_EQ(page.m_wordCount, 2);
    EXPECT_EQ(page.m_position, 7u);
    ASSERT_EQ(g_scanned.size(), 1u);
    EXPECT_EQ(g_scanned[0].kind, kTextKindAltText);
    EXPECT_EQ(page.AnalyseAttributeText(L"x", 42, kTextKindBlock).m_wordCount, 0);
    EXPECT_EQ(page.m_wordCount, 2);
}

TEST_F(TextAnalysisTest, ReadabilityOnlyForEnglishText) {
    CTextAnalysis page = Page();
    page.m_wordCount = 100;
    page.m_sentenceCount = 5;
    page.m_syllableCount = 150;
    page.m_complexWordCount = 10;
    EXPECT_NEAR(page.GetFleschReadingEase(), 59.635, 1e-9);
    EXPECT_NEAR(page.GetGunningFog().first, 12.0, 1e-9);
    EXPECT_NEAR(page.GetGunningFog().second, 10.0, 1e-9);

    CTextAnalysis german(CTextAnalysis::LoadSpellingLanguage(L"de-de"));
    german.StartElement(0, kTextKindRoot);
    german.m_wordCount = 100;
    german.m_sentenceCount = 5;
    german.m_syllableCount = 150;
    EXPECT_EQ(german.GetFleschReadingEase(), 100.0);

    page.m_wordCount = 9;
    EXPECT_EQ(page.GetFleschReadingEase(), 100.0);
    EXPECT_EQ(page.GetGunningFog(), std::make_pair(0.0, 0.0));

    // Clamped to 0..100.
    page.m_wordCount = 10;
    page.m_sentenceCount = 1;
    page.m_syllableCount = 40;
    EXPECT_EQ(page.GetFleschReadingEase(), 0.0);
}

TEST_F(TextAnalysisTest, MostFrequentWordsGreaterWordFirstOnTies) {
    CTextAnalysis page = Page();
    page.m_wordCounts = {{L"apple", 3}, {L"zebra", 3}, {L"mango", 5}, {L"app", 3}, {L"kiwi", 1}};
    CTextAnalysis::WordEntry top[6];
    top[5].m_word = L"stale";
    page.GetMostFrequentWords(top, 6);
    const std::vector<std::wstring> expected{L"mango", L"zebra", L"apple", L"app", L"kiwi", L""};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(top[i].m_word, expected[i]) << i;
    EXPECT_EQ(top[0].m_count, 5);
    EXPECT_EQ(top[5].m_count, 0);
}

TEST_F(TextAnalysisTest, EndElementOnAnEmptyStack) {
    CTextAnalysis page(nullptr);
    page.AddText(L"loose");
    const CTextAnalysis result = page.EndElement();
    EXPECT_FALSE(result.m_hasText);
    EXPECT_EQ(result.GetElementKind(), 0);
    EXPECT_EQ(page.m_pendingText, L"loose");
    EXPECT_TRUE(g_scanned.empty());
}

TEST_F(TextAnalysisTest, MoveLeavesTheSourceEmpty) {
    CTextAnalysis page = Page();
    page.AddText(L"pending");
    page.m_wordCounts[L"w"] = 1;
    CTextAnalysis taken(nullptr);
    taken = std::move(page);
    EXPECT_EQ(taken.m_pendingText, L"pending");
    EXPECT_EQ(taken.GetElementKind(), kTextKindRoot);
    EXPECT_TRUE(page.m_pendingText.empty());
    EXPECT_TRUE(page.m_elementStack.empty());
    EXPECT_TRUE(page.m_wordCounts.empty());
}

TEST_F(TextAnalysisTest, DefaultLanguageComesFromThePreference) {
    CPrefs& prefs = CPrefs::Global();
    const WideString saved = prefs.m_spellingLanguage.m_value;
    prefs.m_spellingLanguage.m_value = L"en-gb";
    const CTextAnalysis page;
    ASSERT_NE(page.m_language, nullptr);
    EXPECT_EQ(page.m_language->m_xmlLang, L"en-gb");
    EXPECT_EQ(page.m_language->m_primaryTag, L"en");
    prefs.m_spellingLanguage.m_value = L"";
    EXPECT_EQ(CTextAnalysis().m_language, nullptr);
    prefs.m_spellingLanguage.m_value = saved;
}

TEST(MakeLowerTest, OnlyAsciiLetters) {
    EXPECT_EQ(MakeLower(L"AbC-\u00c9Z"), L"abc-\u00c9z");
}

}  // namespace
