// Word kinds (normalising, the foreign-word test) and the classes of a block,
// through the real scanner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/TextConvert.h"
#include "TestFolders.h"

namespace {

// Runs short texts through CTextAnalysis and checks two results of a block: the m_wordKinds map,
// keyed by normalised word, and the m_classification string. The private environment is made while
// statics are initialised, before a test starts, and SetUp stops the test if that returned
// something empty. SetUp also fills the word kinds, which has to happen before a text is analysed.
// The expected flags and classes depend on the language tag and the text kind passed in.
const bool g_environment = !testsupport::UsePrivateEnvironment("zen-word-kinds").empty();

// A catalogue record without a dictionary: no spelling, only its tag counts.
struct Language {
    explicit Language(const wchar_t* tag) {
        record.m_xmlLang = tag;
        // Keeps the part before the first hyphen: "en-us" gives "en". For "de", find returns npos
        // and substr keeps the whole tag.
        record.m_primaryTag = record.m_xmlLang.substr(0, record.m_xmlLang.find(L'-'));
    }
    CSpellLanguage record;
};

class WordKindClassifyTest : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE returns before FillWordKinds, and googletest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(g_environment);
        FillWordKinds();
    }
    // Opens a root element first, then analyses the text as a block of the given kind. The page
    // object ends with this call, so tests look only at the members of the returned block.
    static CTextAnalysis Analyse(const CSpellLanguage* language, const std::wstring& text, std::int32_t kind) {
        CTextAnalysis page(language);
        page.StartElement(0, kTextKindRoot);
        return page.Analyse(text, kind);
    }
};

struct KindRow {
    const wchar_t* tag;
    const wchar_t* text;
    // Only the listed words are looked up; others in the block are ignored. Flags are compared for
    // equality, so one extra flag fails the row.
    std::vector<std::pair<std::wstring, std::int32_t>> recorded;  // word -> flags
};

TEST_F(WordKindClassifyTest, WordsAreNormalisedAndForeignStopWordsMarked) {
    const std::vector<KindRow> rows = {
        {L"en-us", L"and so und and des", {{L"und", kWordForeign}, {L"and", kWordPlain}, {L"des", kWordForeign}}},
        // French wins "des"; "the" keeps its built-in flags under another language.
        {L"de", L"ja des", {{L"des", kWordForeign}}},
        {L"de", L"ja the", {{L"the", kWordTitlePlaceholder}}},
        {L"en", L"I\u2019ll say we can\u2019t", {{L"i", kWordPlain}, {L"", kWordPlain}}},
        {L"fr", L"L\u2019homme", {{L"homme", kWordPlain}}},
        {L"fr", L"oui l\u2019homme", {{L"l'homme", kWordPlain}}},
    };
    for (const KindRow& row : rows) {
        const Language language(row.tag);
        const CTextAnalysis block = Analyse(&language.record, row.text, kTextKindBlock);
        for (const auto& [word, flags] : row.recorded) {
            const auto found = block.m_wordKinds.find(word);
            // Has to be an ASSERT, because the next line dereferences the iterator.
            ASSERT_NE(found, block.m_wordKinds.end()) << WideToUtf8(row.text) << " / " << WideToUtf8(word);
            EXPECT_EQ(found->second.m_flags, flags) << WideToUtf8(row.text) << " / " << WideToUtf8(word);
        }
    }
}

TEST_F(WordKindClassifyTest, TheStopWordTableKeepsTheLaterLanguage) {
    const auto& table = StopWordLanguages();
    // An exact count: adding or removing a stop word changes it, but a word shared by two
    // languages, such as "des", has a single entry.
    EXPECT_EQ(table.size(), 74u);
    EXPECT_EQ(std::wstring(table.at(L"des")), L"fr");
    EXPECT_EQ(std::wstring(table.at(L"und")), L"de");
    EXPECT_EQ(std::wstring(table.at(L"\u00eatre")), L"fr");
}

TEST_F(WordKindClassifyTest, AProperNounIsPlainButTheLastOccurrenceDecides) {
    const Language english(L"en-us");
    const CTextAnalysis block = Analyse(&english.record, L"We met Und and und.", kTextKindBlock);
    const auto found = block.m_wordKinds.find(L"und");
    ASSERT_NE(found, block.m_wordKinds.end());
    // "Und" and "und" share the key "und", hence the count of 2. The first would leave it plain,
    // as the shorter sentence below shows; the second sets it to foreign.
    EXPECT_EQ(found->second.m_count, 2);
    EXPECT_EQ(found->second.m_flags, kWordForeign);
    // A proper noun alone stays plain.
    const CTextAnalysis alone = Analyse(&english.record, L"We met Und.", kTextKindBlock);
    EXPECT_EQ(alone.m_wordKinds.at(L"und").m_flags, kWordPlain);
}

TEST_F(WordKindClassifyTest, NormaliseWordDirectly) {
    const Language english(L"en"), french(L"fr");
    struct Row {
        const CSpellLanguage* language;
        const wchar_t* word;
        const wchar_t* normal;
    };
    // The zero-width space goes with or without a language, but contractions are cut only under
    // one: "isn't" becomes "is" in English and stays whole with a null language. In French only
    // the capital "L'" is removed.
    const std::vector<Row> rows = {
        {&english.record, L"ab\u200Bc", L"abc"},
        {nullptr, L"ab\u200Bc", L"abc"},
        {&english.record, L"\u201Cwon\u2019t\u201D", L""},
        {&english.record, L"they\u2019ve", L"they"},
        {&english.record, L"isn't", L"is"},
        {nullptr, L"isn't", L"isn't"},
        {&french.record, L"L'homme", L"homme"},
        {&french.record, L"l'homme", L"l'homme"},
        {&french.record, L"aujourd'hui", L"aujourd'hui"},
    };
    for (const Row& row : rows) {
        const std::wstring word = row.word;
        EXPECT_EQ(CTextAnalysis::NormalizeWord(row.language, word.data(), static_cast<std::int32_t>(word.size())),
                  row.normal)
            << WideToUtf8(word);
    }
    // Recorded under its normal form.
    CTextAnalysis block(nullptr);
    const std::wstring zwsp = L"ab\u200Bc";
    // The length 4 counts a, b, the zero-width space and c, and must follow the literal. The
    // language comes from the argument, as the block itself was made with none.
    CTextAnalysis::RecordWordKind(block, &english.record, zwsp.data(), 4, false, 0);
    EXPECT_EQ(block.m_wordKinds.count(L"abc"), 1u);
}

struct ClassRow {
    std::int32_t kind;
    std::wstring text;
    // Each class name is followed by a space, and the string is compared whole, so the order of
    // the classes matters too.
    const char* classification;
};

std::wstring Repeat(const wchar_t* word, int n) {
    std::wstring text;
    // The space after each word keeps two joined results apart: 11 of one and 19 of another make
    // 30 tokens.
    for (int i = 0; i < n; ++i) text += std::wstring(word) + L" ";
    return text;
}

TEST_F(WordKindClassifyTest, BlocksAreClassifiedByTheirKind) {
    // Several rows sit just beside a limit. Three lorem words of 7 tokens are neither more than
    // ten nor half, so only "word " remains; one "und" in two words is not enough for "foreign",
    // two in four are.
    const std::vector<ClassRow> rows = {
        {kTextKindLink, L"click here", "ambiguous "},
        {kTextKindLink, L"download pdf", "generic "},
        {kTextKindAltText, L"image", "placeholder "},
        {kTextKindAltText, L"photo of the team", "word "},
        {kTextKindAltText, L"IMG_1234.jpg", "filename placeholder "},
        {kTextKindDocumentTitle, L"Untitled Document", "placeholder "},
        {kTextKindDocumentTitle, L"Page 1 of 2", ""},
        // 30 tokens, 11 lorem words: more than ten.
        {kTextKindBlock, Repeat(L"lorem", 11) + Repeat(L"word", 19), "lorem-ipsum word "},
        // 8 tokens, 4 lorem words: half.
        {kTextKindBlock, Repeat(L"ipsum", 4) + Repeat(L"word", 4), "lorem-ipsum word "},
        {kTextKindBlock, Repeat(L"lorem", 3) + Repeat(L"word", 4), "word "},
        {kTextKindBlock, L"we und", "word "},
        {kTextKindBlock, L"we und and und", "foreign word "},
        {kTextKindBlock, L"2024", ""},
        {kTextKindBlock, L"example.com", ""},
        {kTextKindBlock, L"see www.example.org now", "url word "},
        {kTextKindBlock, L"todo", "placeholder "},
        {kTextKindBlock, L"todo later now", "word "},
        {kTextKindControlLabel, L"button", "generic "},
    };
    const Language english(L"en-us");
    for (const ClassRow& row : rows) {
        const CTextAnalysis block = Analyse(&english.record, row.text, row.kind);
        EXPECT_EQ(block.m_classification, row.classification) << row.kind << " " << WideToUtf8(row.text);
    }
    // No tokens, no classes.
    EXPECT_EQ(Analyse(&english.record, L" ... ", kTextKindBlock).m_classification, "");
}

}  // namespace
