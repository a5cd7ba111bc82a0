// The page text analyser: which text is collected, where blocks end, the
// text hash, the page totals, readability and the most frequent words, all
// on real text through the real scanner.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlValidator.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"
#include "TestFolders.h"

namespace {

// Runs during static initialisation, before any test body. An empty folder name means the private
// environment could not be set up, and SetUp turns that into a fatal failure instead of letting
// tests run on the user's own data.
const bool g_environment = !testsupport::UsePrivateEnvironment("zen-text-analysis").empty();

// There is no TearDown, so the fixture's dictionary folder and catalogue stay in force after a
// test. A test that replaces g_stopWords or the preferred spelling language therefore saves the
// old value and puts it back itself.
class TextAnalysisTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_environment);
        FillWordKinds();
        // The fixture catalogue: "en-us" and "de" among others.
        GetRuleGlobalPrefs().m_appDictionaryDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/");
        // Must come after the folder is set, because the catalogue is read from m_appDictionaryDir
        // at this call. Changing the folder later has no effect until the languages are loaded
        // again.
        CTextAnalysis::LoadLanguages();
    }

    // A page analyser under "en-us" with the root open.
    static CTextAnalysis Page() {
        CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
        // With the root on the element stack, closing a top-level element returns to kTextKindRoot
        // and its text is merged into the page. Without an open element EndElement analyses
        // nothing, as EndElementOnAnEmptyStack shows.
        page.StartElement(0, kTextKindRoot);
        return page;
    }
    // The kind comes from the validator's own element flags, so these tests also depend on how it
    // classes "p", "nav", "script" and the rest. The position is 0 because places do not matter
    // here.
    static void Start(CTextAnalysis& page, const char* name) {
        page.StartElement(0, CHtmlValidator::GetElementFlags(name));
    }
    // Hashes the raw storage of the characters, so the length is given in bytes: "onetwo" is 6 *
    // sizeof(wchar_t). Passing an earlier result as the second argument continues that hash, which
    // is how several blocks add up to one page hash.
    static std::uint64_t HashOf(const std::wstring& text, std::uint64_t from = HashInit()) {
        return HashBytes(from, text.data(), text.size() * sizeof(wchar_t), true);
    }
    // Looks up the exact key, and the analyser stores its keys in lower case. Ask the page
    // analyser, not the result of a closed element, whose m_wordCounts is empty.
    static bool Counted(const CTextAnalysis& page, const wchar_t* word) {
        return page.m_wordCounts.count(word) != 0;
    }
};

// If the hidden element ended the block, there would be two sentences of one word each; as it does
// not, there is one sentence of two words.
TEST_F(TextAnalysisTest, NonTextElementsHideTheirTextWithoutSplittingTheBlock) {
    for (const char* hidden : {"script", "style", "textarea"}) {
        CTextAnalysis page = Page();
        Start(page, "p");
        page.AddText(L"before ");
        Start(page, hidden);
        page.AddText(L"secret");
        const CTextAnalysis inner = page.EndElement();
        // The hidden element still reports that it holds text, although none of that text reaches
        // the counts or the hash.
        EXPECT_TRUE(inner.m_hasText) << hidden;
        page.AddText(L"after.");
        const CTextAnalysis paragraph = page.EndElement();
        // One block, one sentence: "before after."
        EXPECT_EQ(paragraph.m_sentenceCount, 1) << hidden;
        EXPECT_EQ(paragraph.m_longestSentence, 2) << hidden;
        EXPECT_EQ(page.m_wordCount, 2) << hidden;
        EXPECT_FALSE(Counted(page, L"secret")) << hidden;
        // The blank that ends "before " is part of the hashed text, and it also keeps the two
        // words apart once the hidden element is gone.
        EXPECT_EQ(page.m_textHash, HashOf(L"before after.")) << hidden;
    }
}

TEST_F(TextAnalysisTest, InlineTextJoinsItsBlock) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"one");
    Start(page, "b");
    page.AddText(L"two");
    const CTextAnalysis bold = page.EndElement();
    // Closing an inline element analyses nothing: "one" and "two" are still pending, so both its
    // own counts and the page's are zero. Only the end of the paragraph turns them into the single
    // word "onetwo" with 6 characters.
    EXPECT_EQ(bold.m_characterCount, 0);
    EXPECT_EQ(page.m_wordCount, 0);
    EXPECT_EQ(bold.GetElementKind(), kTextKindInline);
    const CTextAnalysis paragraph = page.EndElement();
    EXPECT_TRUE(Counted(page, L"onetwo"));
    EXPECT_EQ(paragraph.m_characterCount, 6);
    EXPECT_EQ(paragraph.GetElementKind(), kTextKindBlock);
    EXPECT_TRUE(paragraph.m_hasText);
    EXPECT_EQ(paragraph.m_wordCount, 1);
    EXPECT_EQ(page.m_textHash, HashOf(L"onetwo"));
    EXPECT_EQ(page.GetElementKind(), kTextKindRoot);
}

// Pages store this hash: it stays the byte-wise one whatever the characters,
// such as those whose low byte alone is white space.
TEST_F(TextAnalysisTest, TheTextHashIsTheByteHashOfTheText) {
    // The second row holds U+0A20, U+0920, U+0D0A and U+0A0D, whose low bytes are 0x20, 0x20, 0x0A
    // and 0x0D. The last row puts U+2020 and U+102020 next to a real blank, so a shortcut that
    // looks at one byte per character would show up as a different hash.
    const std::wstring texts[] = {
        L"a b\tc\r\nd\f\v\x7f",
        L"\u0a20\u0920\u0d0a\u0a0d \u2009x",
        L"\u00e9\u00ff\u0080\u0100\u20ac",
        L"\U0001F600 \u2028\u00a0\ufeff",
        L"\u0020\u2020\U00102020!",
    };
    for (const std::wstring& text : texts) {
        CTextAnalysis page = Page();
        Start(page, "p");
        page.AddText(text);
        page.EndElement();
        EXPECT_EQ(page.m_textHash, HashOf(text)) << WideToUtf8(text);
    }
}

TEST_F(TextAnalysisTest, NavigationIsAnalysedButNeverHashed) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"hashed");
    page.EndElement();
    const std::uint64_t hash = page.m_textHash;
    ASSERT_EQ(hash, HashOf(L"hashed"));
    Start(page, "nav");
    // The paragraph is an ordinary block by its own flags, so the exclusion from the hash must
    // come from the enclosing nav. Its words still count towards the paragraph and the page.
    Start(page, "p");
    page.AddText(L"menu entry");
    const CTextAnalysis paragraph = page.EndElement();
    page.EndElement();
    EXPECT_EQ(paragraph.m_wordCount, 2);
    EXPECT_TRUE(Counted(page, L"menu"));
    EXPECT_EQ(page.m_textHash, hash);
}

TEST_F(TextAnalysisTest, BlockBreakersFlushThePendingText) {
    CTextAnalysis page = Page();
    Start(page, "div");
    page.AddText(L"intro");
    // Opening the heading analyses "intro" at once, and closing it analyses "title". The later
    // "rest" is then a third block, although it belongs to the same div as "intro".
    Start(page, "h1");  // a heading starts a block of its own
    page.AddText(L"title");
    page.EndElement();
    page.AddText(L"rest");
    page.EndElement();
    // Three blocks: three words and three one-sentence paragraphs, not "introtitlerest".
    for (const wchar_t* word : {L"intro", L"title", L"rest"}) EXPECT_TRUE(Counted(page, word)) << word;
    // Sentences add up over blocks, 1 + 1 + 1 = 3, while the longest paragraph is a maximum,
    // measured in sentences, and stays 1.
    EXPECT_EQ(page.m_sentenceCount, 3);
    EXPECT_EQ(page.m_longestParagraph, 1);
    // Read from the inside out: each block continues the hash of the one before it, so the order
    // of the blocks matters and the result is fixed by document order.
    EXPECT_EQ(page.m_textHash, HashOf(L"rest", HashOf(L"title", HashOf(L"intro"))));
}

TEST_F(TextAnalysisTest, AnEmptyLanguageCountsNothing) {
    CTextAnalysis page = Page();
    Start(page, "div");
    // The language is set after the element is opened and changes the kind of that open element.
    // The nested paragraph takes over the exclusion, so its words are dropped too, and the hash
    // keeps its starting value.
    page.SetLanguage("");
    EXPECT_EQ(page.GetElementKind(), kTextKindNoLanguage);
    page.AddText(L"ignored words here");
    Start(page, "p");
    page.AddText(L"nested words");
    page.EndElement();
    page.EndElement();
    EXPECT_EQ(page.m_wordCount, 0);
    EXPECT_EQ(page.m_characterCount, 0);
    EXPECT_TRUE(page.m_wordCounts.empty());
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
    // The tag is matched without regard to case here: "DE" finds "de". The pending "hello " has to
    // be analysed before the switch, or it would be counted and checked under the wrong language.
    page.SetLanguage("DE");
    ASSERT_NE(page.m_language, nullptr);
    EXPECT_EQ(page.m_language->m_xmlLang, L"de");
    // Still under "en-us" when flushed: "hello" is checked against it.
    EXPECT_TRUE(Counted(page, L"hello"));
    EXPECT_EQ(page.m_wordCount, 1);
    page.AddText(L"welt");
    const CTextAnalysis span = page.EndElement();
    // A plain inline element would return zero words, as in InlineTextJoinsItsBlock. The language
    // change makes the span end its own block, so "welt" is analysed on closing, and the page has
    // two sentences.
    EXPECT_EQ(span.m_wordCount, 1);
    EXPECT_EQ(page.m_sentenceCount, 2);
    EXPECT_EQ(page.m_language->m_xmlLang, L"en-us");
}

TEST_F(TextAnalysisTest, PageTotalsMergeBlocks) {
    CTextAnalysis page = Page();
    Start(page, "p");
    page.AddText(L"One. Two. Three.");
    page.EndElement();
    Start(page, "p");
    page.AddText(L"A. B. C. D. E.");
    // The second block has 5 sentences against 3 in the first. The page adds sentences and words
    // to 8 each, but takes the larger of 3 and 5 as its longest paragraph.
    const CTextAnalysis second = page.EndElement();
    EXPECT_EQ(second.m_sentenceCount, 5);
    EXPECT_EQ(page.m_sentenceCount, 8);
    EXPECT_EQ(page.m_longestParagraph, 5);
    EXPECT_EQ(page.m_wordCount, 8);
    // Frequencies live only in the page analyser.
    EXPECT_TRUE(second.m_wordCounts.empty());
    EXPECT_EQ(page.m_wordCounts.at(L"one"), 1);
}

// Frequencies add up over blocks, many distinct words, a page analyser that
// was moved, and a reader that emptied the counts in between.
TEST_F(TextAnalysisTest, WordFrequenciesAddUpOverBlocksAndMoves) {
    std::wstring many;
    std::map<WideString, std::int32_t> expected;
    // Builds 300 distinct words by writing i in base 26, lowest digit first: 0 gives "zq", 1 gives
    // "zqb" and 26 gives "zqab". Each is expected twice because the same text is analysed once
    // before the move and once after it.
    for (int i = 0; i < 300; ++i) {
        std::wstring word = L"zq";
        for (int n = i; n > 0; n /= 26) word += static_cast<wchar_t>(L'a' + n % 26);
        many += word + L" ";
        expected[word] += 2;
    }
    CTextAnalysis first = Page();
    first.Analyse(many + L"cat dog.", kTextKindBlock);
    // The counts gathered so far must travel with the move. "dog" shows it: one occurrence comes
    // from each analyser, the second written "Dog", and both end up under one lower-case key.
    CTextAnalysis page(std::move(first));
    page.Analyse(L"Dog " + many, kTextKindBlock);
    expected[L"cat"] = 1;
    expected[L"dog"] = 2;
    EXPECT_EQ(page.m_wordCounts, expected);

    // Emptying the public map has to reset the frequencies completely. If the analyser kept the
    // old totals elsewhere, "dog" would come back as 4 and not 2.
    page.m_wordCounts.clear();
    page.Analyse(L"dog bird dog", kTextKindBlock);
    EXPECT_EQ(page.m_wordCounts, (std::map<WideString, std::int32_t>{{L"bird", 1}, {L"dog", 2}}));

    // A stop list loaded while the page is analysed counts from then on.
    const WordSet saved = g_stopWords;
    g_stopWords = {L"dog"};
    // With "dog" now a stop word, "bird" rises from 1 to 2 while "dog" stays at 2. What was
    // counted before the list changed is left alone.
    const CTextAnalysis block = page.Analyse(L"dog bird", kTextKindBlock);
    g_stopWords = saved;
    EXPECT_EQ(block.m_stopWordCount, 1);
    EXPECT_EQ(page.m_wordCounts, (std::map<WideString, std::int32_t>{{L"bird", 2}, {L"dog", 2}}));
}

TEST_F(TextAnalysisTest, AttributeTextIsItsOwnBlockAtItsOwnPlace) {
    CTextAnalysis page = Page();
    page.m_position = 7;
    // The position 42 applies to this text only. The page's own position must be 7 again
    // afterwards, or the places of the text that follows would be wrong.
    const CTextAnalysis title = page.AnalyseAttributeText(L"alt words", 42, kTextKindAltText);
    EXPECT_EQ(title.m_wordCount, 2);
    EXPECT_EQ(page.m_wordCount, 2);
    EXPECT_EQ(page.m_position, 7u);
    EXPECT_TRUE(Counted(page, L"alt"));
    EXPECT_EQ(page.AnalyseAttributeText(L"x", 42, kTextKindBlock).m_wordCount, 0);
    EXPECT_EQ(page.m_wordCount, 2);
}

TEST_F(TextAnalysisTest, ReadabilityOnlyForEnglishText) {
    CTextAnalysis page = Page();
    page.m_wordCount = 100;
    page.m_sentenceCount = 5;
    page.m_syllableCount = 150;
    page.m_complexWordCount = 10;
    // Flesch: 206.835 - 1.015 * (100 / 5) - 84.6 * (150 / 100) = 206.835 - 20.3 - 126.9 = 59.635.
    // Gunning fog: 0.4 * (20 words per sentence + 10 percent complex words) = 12.
    EXPECT_NEAR(page.GetFleschReadingEase(), 59.635, 1e-9);
    EXPECT_NEAR(page.GetGunningFog().first, 12.0, 1e-9);
    EXPECT_NEAR(page.GetGunningFog().second, 10.0, 1e-9);

    CTextAnalysis german(CTextAnalysis::LoadSpellingLanguage(L"de"));
    german.StartElement(0, kTextKindRoot);
    german.m_wordCount = 100;
    german.m_sentenceCount = 5;
    german.m_syllableCount = 150;
    // The same numbers as above give 100 under German, which stands for "no score" and not for
    // very easy text. A caller can't tell the two apart from the value alone.
    EXPECT_EQ(german.GetFleschReadingEase(), 100.0);

    // Nine words are too few for a score and give the neutral values, 100 and a pair of zeros.
    // With ten words, as below, the formula is used.
    page.m_wordCount = 9;
    EXPECT_EQ(page.GetFleschReadingEase(), 100.0);
    EXPECT_EQ(page.GetGunningFog(), std::make_pair(0.0, 0.0));

    // Clamped to 0..100.
    page.m_wordCount = 10;
    page.m_sentenceCount = 1;
    page.m_syllableCount = 40;
    // Ten words in one sentence with 40 syllables come to 206.835 - 10.15 - 338.4 = -141.715,
    // which is raised to 0.
    EXPECT_EQ(page.GetFleschReadingEase(), 0.0);
}

TEST_F(TextAnalysisTest, MostFrequentWordsGreaterWordFirstOnTies) {
    CTextAnalysis page = Page();
    page.m_wordCounts = {{L"apple", 3}, {L"zebra", 3}, {L"mango", 5}, {L"app", 3}, {L"kiwi", 1}};
    CTextAnalysis::WordEntry top[6];
    // There are five words for six slots. The last slot is filled beforehand to prove that an
    // unused entry is reset to an empty word with count 0, so callers may reuse the array.
    top[5].m_word = L"stale";
    page.GetMostFrequentWords(top, 6);
    // "mango" leads with 5. The three words with 3 follow in descending order, where "apple" comes
    // before "app" because a prefix sorts lower.
    const std::vector<std::wstring> expected{L"mango", L"zebra", L"apple", L"app", L"kiwi", L""};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(top[i].m_word, expected[i]) << i;
    EXPECT_EQ(top[0].m_count, 5);
    EXPECT_EQ(top[5].m_count, 0);
}

TEST_F(TextAnalysisTest, EndElementOnAnEmptyStack) {
    CTextAnalysis page(nullptr);
    page.AddText(L"loose");
    // No element was opened, so there is no block to close. The call returns an empty result and
    // leaves the text pending; it is neither lost nor counted.
    const CTextAnalysis result = page.EndElement();
    EXPECT_FALSE(result.m_hasText);
    EXPECT_EQ(result.GetElementKind(), 0);
    EXPECT_EQ(page.m_pendingText, L"loose");
    EXPECT_EQ(page.m_wordCount, 0);
}

TEST_F(TextAnalysisTest, MoveLeavesTheSourceEmpty) {
    CTextAnalysis page = Page();
    page.AddText(L"pending");
    page.m_wordCounts[L"w"] = 1;
    CTextAnalysis taken(nullptr);
    taken = std::move(page);
    EXPECT_EQ(taken.m_pendingText, L"pending");
    EXPECT_EQ(taken.GetElementKind(), kTextKindRoot);
    // Moved-from standard containers may hold anything, so the analyser has to empty the source
    // explicitly for these checks to hold.
    EXPECT_TRUE(page.m_pendingText.empty());
    EXPECT_TRUE(page.m_elementStack.empty());
    EXPECT_TRUE(page.m_wordCounts.empty());
}

TEST_F(TextAnalysisTest, DefaultLanguageComesFromThePreference) {
    CPrefs& prefs = CPrefs::Global();
    const WideString saved = prefs.m_spellingLanguage.m_value;
    prefs.m_spellingLanguage.m_value = L"en-gb";
    // The default constructor reads the preference at this moment, so the preference must be set
    // first. An empty preference gives an analyser without a language, which callers must expect
    // as a null m_language.
    const CTextAnalysis page;
    ASSERT_NE(page.m_language, nullptr);
    EXPECT_EQ(page.m_language->m_xmlLang, L"en-gb");
    EXPECT_EQ(page.m_language->m_primaryTag, L"en");
    prefs.m_spellingLanguage.m_value = L"";
    EXPECT_EQ(CTextAnalysis().m_language, nullptr);
    prefs.m_spellingLanguage.m_value = saved;
}

TEST(MakeLowerTest, OnlyAsciiLetters) {
    // The accented capital U+00C9 stays as it is, while the Z after it is still lowered, so a
    // character outside ASCII does not stop the conversion.
    EXPECT_EQ(MakeLower(L"AbC-\u00c9Z"), L"abc-\u00c9z");
}


// ---- Sentences, tokens and words ------------------------------------------------------------

// One block of the given kind under "en-us".
CTextAnalysis Block(CTextAnalysis& page, const std::wstring& text, std::int32_t kind = kTextKindBlock) {
    return page.Analyse(text, kind);
}

// Gives tests the same page as the fixture's Page(). It relies on the catalogue loaded by SetUp,
// so call it only from tests that use the fixture.
CTextAnalysis EnglishPage() {
    CTextAnalysis page(CTextAnalysis::LoadSpellingLanguage(L"en-us"));
    page.StartElement(0, kTextKindRoot);
    return page;
}

// A doubled mark does not end a sentence: "Wait!! Really?" is one sentence of two words, whereas
// "Wait! Really?" is two sentences of one word each.
TEST_F(TextAnalysisTest, SentencesAndWords) {
    struct Case {
        std::wstring text;
        // Characters leave out blanks and sentence punctuation: the first row has 5 + 5 + 4 + 2 +
        // 1 + 4 = 21. A number token keeps its signs, so "Price: $1,200.50." has 5 + 10 = 15. Raw
        // words include tokens that are not words: "2024" is one raw word and no word.
        int sentences, words, longestWord, longestSentence, properNouns, characters, rawWords;
    };
    // No count can be negative, so -1 is free to mean "not checked". It works only for the longest
    // word, the characters and the raw words; the other columns are compared in every row.
    constexpr int any = -1;
    // Inside one sentence a capital word is a proper noun: "Really", "No" below.
    const std::vector<Case> cases = {
        {L"Hello world. This is a test.", 2, 6, 5, 4, 0, 21, 6},
        {L"Wait!! Really?", 1, 2, any, 2, 1, any, any},
        {L"Wait! Really?", 2, 2, any, 1, 0, any, any},
        // The number token "5?" takes the question mark; "2024." is no number.
        {L"It costs 5? No.", 1, 3, any, 3, 1, 11, 4},
        {L"It costs 2024. No.", 2, 3, any, 2, 0, any, 3},
        // "\u00c9lan" is not counted, its characters are.
        {L"\u00c9lan vital.", 1, 1, 5, 1, 0, 9, 1},
        {L"We met Anna in Paris.", 1, 5, 5, 5, 2, any, any},
        {L"2024", 1, 0, 0, 0, 0, 4, 1},
        // Classes above ASCII: quotes and the em dash are punctuation, U+3000 white space.
        {L"\u201cHello world.\u201d", 1, 2, 5, 2, 0, any, any},
        {L"well\u2014known", 1, 2, 5, 2, 0, 9, 2},
        {L"a\u3000b", 1, 2, 1, 2, 0, 2, 2},
        // The sentence-start skip stops at a number's sign or currency.
        {L"Price: $1,200.50.", 1, 1, 5, 1, 0, 15, 2},
        {L"\"Anna\" and 'Bob' met Carl", 1, 5, 4, 5, 1, any, any},
    };
    for (const Case& c : cases) {
        CTextAnalysis page = EnglishPage();
        const CTextAnalysis block = Block(page, c.text);
        const std::string name = WideToUtf8(c.text);
        EXPECT_EQ(block.m_sentenceCount, c.sentences) << name;
        EXPECT_EQ(block.m_wordCount, c.words) << name;
        EXPECT_EQ(block.m_longestSentence, c.longestSentence) << name;
        EXPECT_EQ(block.m_properNounCount, c.properNouns) << name;
        if (c.longestWord != any) {
            EXPECT_EQ(block.m_longestWord, c.longestWord) << name;
        }
        if (c.characters != any) {
            EXPECT_EQ(block.m_characterCount, c.characters) << name;
        }
        if (c.rawWords != any) {
            EXPECT_EQ(block.m_rawWordCount, c.rawWords) << name;
        }
        // The longest paragraph is measured in sentences, so for a single block it equals the
        // sentence count. The page total on the next line matches as well because the page is new
        // for each row.
        EXPECT_EQ(block.m_longestParagraph, c.sentences) << name;
        EXPECT_EQ(page.m_sentenceCount, c.sentences) << name;
    }
}

// The counts come from the spelling, not the pronunciation: "created" is expected to have 1 and
// "analysis" 4. No word goes below 1, not even "the", and case makes no difference.
TEST_F(TextAnalysisTest, SyllablesByTheVowelRule) {
    const std::vector<std::pair<std::wstring, int>> cases = {
        {L"table", 1}, {L"the", 1},      {L"created", 1}, {L"reading", 2},
        {L"analysis", 4}, {L"bed", 1},   {L"CREATED", 1}, {L"m\u00fcde", 1},
    };
    for (const auto& [word, syllables] : cases) {
        CTextAnalysis page = EnglishPage();
        const CTextAnalysis block = Block(page, word);
        EXPECT_EQ(block.m_syllableCount, syllables) << WideToUtf8(word);
        // Three syllables make a complex word (not for a proper noun).
        EXPECT_EQ(block.m_complexWordCount, syllables >= 3 ? 1 : 0) << WideToUtf8(word);
    }
}

TEST_F(TextAnalysisTest, TokensAndTheirWordKinds) {
    struct Case {
        std::wstring text;
        std::int32_t kind;
        // Keys are in lower case, and flags are bits that may be combined, as in readFlags.
        std::vector<std::pair<std::wstring, std::int32_t>> recorded;  // key, flags
        int words;                                                      // counted words
    };
    const std::int32_t readFlags = kWordGenericAlt | kWordAmbiguousLink;
    // Small changes decide the token: "@name" at the end of the text is an e-mail address, but
    // before a comma a handle. The kind of block matters too: a backquoted "x y`" is one uncounted
    // token in a meta description, but two counted words in an ordinary block.
    const std::vector<Case> cases = {
        {L"1,000", kTextKindBlock, {{L"1,000", kWordNumber}}, 0},
        {L"$5", kTextKindBlock, {{L"$5", kWordFormattedNumber}}, 0},
        {L"-3", kTextKindBlock, {{L"-3", kWordFormattedNumber}}, 0},
        {L"1.5", kTextKindBlock, {{L"1.5", kWordFormattedNumber}}, 0},
        {L"50%", kTextKindBlock, {{L"50%", kWordFormattedNumber}}, 0},
        {L"3rd", kTextKindBlock, {{L"3rd", kWordFormattedNumber}}, 0},
        {L"2e10", kTextKindBlock, {{L"2e10", kWordFormattedNumber}}, 0},
        {L"+\u20ac7 \u00a3 8", kTextKindBlock, {{L"+\u20ac7 ", kWordFormattedNumber}, {L"8", kWordNumber}}, 0},
        {L"Price: $1,200.50.", kTextKindBlock, {{L"price", kWordPlain}, {L"$1,200.50.", kWordFormattedNumber}}, 1},
        {L"10px2", kTextKindBlock, {{L"10px2", kWordIdentifier}}, 0},
        {L"www.example.org", kTextKindBlock, {{L"www.example.org", kWordUrl}}, 0},
        {L"me@example.org", kTextKindBlock, {{L"me@example.org", kWordEmail}}, 0},
        {L"@name", kTextKindBlock, {{L"@name", kWordEmail}}, 0},
        {L"@name,", kTextKindBlock, {{L"@name", kWordHandle}}, 0},
        {L"#tag", kTextKindBlock, {{L"#tag", kWordHandle}}, 0},
        {L"report.pdf", kTextKindBlock, {{L"report.pdf", kWordFileName}}, 0},
        {L"See example.com, then Report.PDF.", kTextKindBlock,
         {{L"see", kWordPlain}, {L"example.com", kWordDomain}, {L"then", kWordPlain},
          {L"report.pdf", kWordFileName}}, 2},
        {L"eBook", kTextKindBlock, {{L"ebook", kWordIdentifier}}, 0},
        {L"HTML5", kTextKindBlock, {{L"html5", kWordIdentifier}}, 0},
        {L"snake_case", kTextKindBlock, {{L"snake_case", kWordIdentifier}}, 0},
        {L"f(x)", kTextKindBlock, {{L"f(x)", kWordIdentifier}}, 0},
        {L"(see below)", kTextKindBlock, {{L"see", kWordPlain}, {L"below)", kWordIdentifier}}, 1},
        // Recorded under the English normal form "do" (a title placeholder word).
        {L"don't", kTextKindBlock, {{L"do", kWordIdentifier}}, 0},
        {L"don\u2019t", kTextKindBlock, {{L"do", kWordTitlePlaceholder}}, 1},
        {L"Acme\u2122", kTextKindBlock, {{L"acme\u2122", kWordTrademark}}, 0},
        {L"Read more\u2026", kTextKindLink, {{L"read", readFlags}, {L"more\u2026", kWordShorthand}}, 1},
        {L"W3C", kTextKindBlock, {{L"w3c", kWordShorthand}}, 0},
        {L"a11y", kTextKindBlock, {{L"a11y", kWordShorthand}}, 0},
        {L"see `x y` now", kTextKindMetaDescription,
         {{L"see", kWordPlain}, {L"x y`", kWordPlain}, {L"now", kWordTitlePlaceholder | kWordGenericLink | kWordGenericAlt}},
         2},
        {L"see `x y` now", kTextKindBlock,
         {{L"see", kWordPlain}, {L"x", kWordPlain}, {L"y", kWordPlain},
          {L"now", kWordTitlePlaceholder | kWordGenericLink | kWordGenericAlt}},
         4},
        {L"to-do", kTextKindBlock, {{L"to-do", kWordPlaceholder}}, 1},
    };
    for (const Case& c : cases) {
        CTextAnalysis page = EnglishPage();
        const CTextAnalysis block = Block(page, c.text, c.kind);
        // The kind is part of the message because the backquote text appears twice, under two
        // kinds.
        const std::string name = WideToUtf8(c.text) + " at " + std::to_string(c.kind);
        std::map<std::wstring, std::int32_t> recorded;
        for (const auto& [key, kind] : block.m_wordKinds) recorded[std::wstring(key)] = kind.m_flags;
        const std::map<std::wstring, std::int32_t> expected(c.recorded.begin(), c.recorded.end());
        EXPECT_EQ(recorded, expected) << name;
        EXPECT_EQ(block.m_wordCount, c.words) << name;
        // This holds only while no row repeats a word, since m_wordKinds keeps one entry per key
        // with a count. A new row with a repeated word would need its own raw count.
        EXPECT_EQ(block.m_rawWordCount, static_cast<int>(c.recorded.size())) << name;
    }
}

TEST_F(TextAnalysisTest, EachOccurrenceCountsAndFrequenciesSkipStopWords) {
    const WordSet saved = g_stopWords;
    g_stopWords = {L"the"};
    CTextAnalysis page = EnglishPage();
    const CTextAnalysis block = Block(page, L"The cat saw the other cat.");
    // The list is needed only during the analysis, so it is restored before the checks.
    g_stopWords = saved;
    EXPECT_EQ(block.m_stopWordCount, 2);
    EXPECT_EQ(block.m_wordKinds.at(L"cat").m_count, 2);
    // The word kinds of the block include stop words with their occurrences, "The" and "the"
    // together making 2. Only the page's frequencies leave them out.
    EXPECT_EQ(block.m_wordKinds.at(L"the").m_count, 2);
    EXPECT_EQ(page.m_wordCounts, (std::map<WideString, std::int32_t>{{L"cat", 2}, {L"saw", 1}, {L"other", 1}}));
}

// Runs that no token takes are still scanned in linear time (the test's
// time-out catches a quadratic scan) and counted plausibly.
TEST_F(TextAnalysisTest, HostileRunsFinish) {
    const std::size_t size = 1u << 20;
    // Appends whole units until the size is reached. All units here have one or two characters and
    // the size is even, so each text has exactly 1048576 characters, on which the expected counts
    // are based.
    const auto repeat = [&](const std::wstring& unit) {
        std::wstring text;
        text.reserve(size + unit.size());
        while (text.size() < size) text += unit;
        return text;
    };
    std::wstring commas = repeat(L"1,");
    // Turns the final comma into a colon, so that the long run of digits and commas breaks only at
    // its very last character. A scanner that started over from each digit would read the rest of
    // the text every time.
    commas.back() = L':';
    struct Case {
        const char* name;
        std::wstring text;
        int sentences, words;
        std::int64_t characters;
    };
    const std::vector<Case> cases = {
        {"1:", repeat(L"1:"), 1, 0, static_cast<std::int64_t>(size / 2)},
        {"1, ending in :", commas, 1, 0, static_cast<std::int64_t>(size / 2)},
        {"a", repeat(L"a"), 1, 1, static_cast<std::int64_t>(size)},
        {".", repeat(L"."), 0, 0, 0},
        {"a.", repeat(L"a."), 1, static_cast<int>(size / 2), static_cast<std::int64_t>(size / 2)},
        // Every "a`" after the first backquote is a token; the last "a" a word.
        {"`a", repeat(L"`a"), 1, 1, static_cast<std::int64_t>(size - 1)},
    };
    for (const Case& c : cases) {
        CTextAnalysis page = EnglishPage();
        // The meta description kind is needed for the backquote case, because an ordinary block
        // splits such text into separate words.
        const CTextAnalysis block = page.Analyse(c.text, kTextKindMetaDescription);
        EXPECT_EQ(block.m_sentenceCount, c.sentences) << c.name;
        EXPECT_EQ(block.m_wordCount, c.words) << c.name;
        EXPECT_EQ(block.m_characterCount, c.characters) << c.name;
    }
}

// ---- Word lists -----------------------------------------------------------------------------

TEST_F(TextAnalysisTest, BuiltInWordKinds) {
    // Adding or removing a built-in word changes this number, and the start-up test expects the
    // same 141.
    EXPECT_EQ(g_wordKinds.size(), 141u);
    EXPECT_EQ(g_wordKinds.at(L"here"), kWordTitlePlaceholder | kWordGenericAlt | kWordAmbiguousLink);
    EXPECT_EQ(g_wordKinds.at(L"name"), kWordTitlePlaceholder | kWordGenericAlt | kWordGenericHeader);
    EXPECT_EQ(g_wordKinds.at(L"magnaelit"), kWordLoremIpsum);
    EXPECT_EQ(g_wordKinds.at(L"at&t"), kWordShorthand);
    EXPECT_EQ(g_wordKinds.at(L"fen\u00eatre"), kWordNewWindow);
    EXPECT_EQ(g_suffixKinds.size(), 22u + 79u);
    EXPECT_EQ(g_suffixKinds.at(L".qzrkd"), kWordFileName);
    EXPECT_EQ(g_suffixKinds.at(L".io"), kWordDomain);
}

TEST_F(TextAnalysisTest, StopListLinesStandAsTheyAre) {
    const testsupport::CTempFolder folder;
    // Covers a CRLF line, a capitalised word, an empty line and a last line without a line feed.
    // The carriage return stays in the entry, the empty line is dropped and the unfinished last
    // line is kept.
    std::ofstream(folder.File("stoplist.txt"), std::ios::binary) << "the\r\nThe\n\nand\nfor";
    const WordSet saved = g_stopWords;
    g_stopWords.clear();
    CTextAnalysis::LoadStopList(folder.File("stoplist.txt"));
    const WordSet loaded = g_stopWords;
    CTextAnalysis page = EnglishPage();
    // Words are looked up in lower case, so neither "the\r" nor "The" matches. Only "and" and
    // "for" count as stop words, and "the" gets a frequency of 2.
    const CTextAnalysis block = Block(page, L"The and the for");
    // Emptied first, so that the set staying empty shows that a missing file adds no words.
    g_stopWords.clear();
    CTextAnalysis::LoadStopList(folder.File("missing.txt"));
    const bool emptyAfterMissing = g_stopWords.empty();
    g_stopWords = saved;

    EXPECT_EQ(loaded, (WordSet{L"the\r", L"The", L"and", L"for"}));
    EXPECT_EQ(block.m_stopWordCount, 2);
    EXPECT_EQ(page.m_wordCounts, (std::map<WideString, std::int32_t>{{L"the", 2}}));
    EXPECT_TRUE(emptyAfterMissing);
}

// The shipped list: one lower-case word per line, LF only, no BOM, no repeats.
// (Entries with an ASCII apostrophe are data: such text scans as identifiers.)
TEST(ShippedStopList, PassesTheLint) {
    // Reads the list from the source tree, not from the fixtures or a staged copy, so the shipped
    // data itself is checked.
    std::ifstream in(std::string(ZEN_SOURCE_DIR) + "/resources/Rules/stoplist.txt", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.compare(0, 3, "\xef\xbb\xbf"), 0);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    std::set<std::string> words;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty());
        // Rejects blanks, control characters and capitals. Where plain char is signed, as on x86
        // Linux, bytes from 0x80 up are negative and fail as well, which limits the list to ASCII.
        for (char c : line) EXPECT_TRUE(c > ' ' && !(c >= 'A' && c <= 'Z')) << line;
        EXPECT_TRUE(words.insert(line).second) << "repeated: " << line;
    }
    // The start-up test expects the same 174 words in g_stopWords, so a change to the list means
    // changing both numbers.
    EXPECT_EQ(words.size(), 174u);
    EXPECT_EQ(words.count("the"), 1u);
}

}  // namespace
