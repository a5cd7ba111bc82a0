// The page text analyser: collects the character data of a page while its DOM
// is built, cuts it into text blocks at block-breaking elements and analyses
// each block, keeping page-level totals, word frequencies and a hash of the
// page's text. Block results are analysers of their own, returned by value.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Analysis/WordHash.h"
#include "Foundation/EngineTypes.h"

// Text kinds of elements and attribute texts.
enum TextKind : std::int32_t {
    kTextKindNone = 0,            // text inside is dropped
    kTextKindNoLanguage = 257,    // language without a spelling language
    kTextKindNavigation = 512,    // analysed, never hashed
    kTextKindBlock = 513,
    kTextKindInline = 769,
    kTextKindLink = 1025,
    kTextKindHeading = 1281,
    kTextKindTableHeader = 1537,
    kTextKindControlLabel = 1793,
    kTextKindEmbedded = 2049,
    kTextKindTitleAttribute = 2560,
    kTextKindDocumentTitle = 2305,
    kTextKindAltText = 2816,
    kTextKindAccessibleName = 3072,
    kTextKindMetaDescription = 3328,
    kTextKindRoot = 3585,
};

class CSpellChecker;

// One spelling language of the catalogue. Records live until engine shut-down.
struct CSpellLanguage {
    WideString m_name;
    WideString m_xmlLang;     // language tag, such as "en-us"
    WideString m_primaryTag;  // m_xmlLang up to its first "-"
    // File names relative to the dictionary folder; any may be empty.
    NarrowString m_affixFile;
    NarrowString m_dictFile;
    NarrowString m_appFile;
    NarrowString m_namesFile;
    WideString m_deltaFile;
    // Null until the language is first loaded (and while its files cannot be
    // read). Set once, read by every check thread.
    std::atomic<CSpellChecker*> m_hunspell{nullptr};
    bool m_reportedUnreadable = false;
};

// An entry of the list of spelling languages offered in the scan settings.
struct SpellingLanguage {
    WideString m_name;  // display name
    WideString m_tag;   // language tag, such as "en-us"
};

class CTextAnalysis {
public:
    struct ElementEntry {
        std::int32_t m_kind = 0;
        // The language in force when the element started (its parent's).
        const CSpellLanguage* m_language = nullptr;
        // The element or a child received text that is not white space.
        bool m_hasText = false;
    };
    struct WordKind {
        std::int32_t m_flags = 0;
        std::int32_t m_count = 0;
    };
    struct WordEntry {
        WideString m_word;  // empty when the place holds no word
        std::int32_t m_count = 0;
    };

    // The page-level analyser, under the spelling language of the preference
    // "SpellingLanguage".
    CTextAnalysis();
    // An analyser under the given language (may be null).
    explicit CTextAnalysis(const CSpellLanguage* language);
    CTextAnalysis(CTextAnalysis&& other) noexcept;
    CTextAnalysis& operator=(CTextAnalysis&& other) noexcept;
    CTextAnalysis(const CTextAnalysis&) = delete;
    CTextAnalysis& operator=(const CTextAnalysis&) = delete;
    ~CTextAnalysis();

    // ---- Element and text events ----------------------------------------------------

    // `position`: line in the low 32 bits, column and location flags above.
    void StartElement(std::uint64_t position, std::int32_t kind);
    void AddText(const WideString& text);
    // `tag` is UTF-8.
    void SetLanguage(const NarrowString& tag);
    // The block result of the element that ends; an empty result when no
    // element is open.
    CTextAnalysis EndElement();
    // Kinds in 2305..3585 are analysed as a block of their own, located at
    // `position`; any other kind gives an empty result.
    CTextAnalysis AnalyseAttributeText(const WideString& text, std::uint64_t position, std::int32_t kind);
    // Analyses one block, adds its counts to this analyser, returns the block.
    CTextAnalysis Analyse(const WideString& text, std::int32_t blockKind);
    // With nothing to read the counts, element text only feeds the page's
    // text hash: blocks come back empty, AnalyseAttributeText still analyses.
    void SetHashOnly(bool hashOnly) { m_hashOnly = hashOnly; }

    // ---- Results --------------------------------------------------------------------

    // The kind of the innermost open element, 0 when none; on a block result
    // the kind of the element that closed the block.
    std::int32_t GetElementKind() const;
    // The hash of the hashed block texts so far.
    std::uint64_t GetTextHash() const { return m_textHash; }
    double GetFleschReadingEase() const;
    // (fog index, percentage of complex words).
    std::pair<double, double> GetGunningFog() const;
    // Fills the n places with the most frequent words, highest count first,
    // equal counts the greater word first.
    void GetMostFrequentWords(WordEntry* out, std::int32_t n) const;

    // ---- Kinds ----------------------------------------------------------------------

    static bool BreaksBlock(std::int32_t kind);
    static bool HoldsBackText(std::int32_t kind);
    static bool IsHashed(std::int32_t kind) { return (kind & 1) != 0; }

    // ---- Spelling, classification and scanning --------------------------------------

    // The spelling language for a tag (exact, lower-case keys), null when none;
    // a bare primary tag prefers the variant of the preference
    // "SpellingLanguage". Creates the language's checker on first use.
    static const CSpellLanguage* LoadSpellingLanguage(const WideString& tag);
    // Adds the words of the language's delta list to its checker.
    static void AddDeltaWords(CSpellLanguage& language);
    // Checks one word of the analysed text, `offset` characters into it; a
    // misspelt word goes into `m_spellingErrors` once per page, at its first
    // location.
    void CheckSpelling(const CSpellLanguage* language, const wchar_t* word, std::int32_t length,
                       std::int32_t offset);
    // False when CheckSpelling would check no word under the language now.
    static bool ChecksSpelling(const CSpellLanguage* language);
    // Typographic quotes made ASCII, zero-width spaces removed, English
    // contractions and French elisions stripped under those languages.
    static WideString NormalizeWord(const CSpellLanguage* language, const wchar_t* word, std::int32_t length);
    // Records a word or special token, normalised and lower-cased, in the
    // block's `m_wordKinds`: a non-zero `kind` is taken as given, otherwise the
    // word's built-in flags, a foreign stop word or a plain word.
    static void RecordWordKind(CTextAnalysis& block, const CSpellLanguage* language, const wchar_t* word,
                               std::int32_t length, bool properNoun, std::int32_t kind);
    // Fills the block's classification from its word kinds and block kind.
    static void ClassifyText(CTextAnalysis& block, std::int32_t blockKind);

    // ---- Start-up, word lists, the catalogue and the custom dictionary --------------

    // Loads the stop list and the word kinds, then the spelling languages and,
    // where the host keeps a preferences store, the custom dictionary.
    static void Init();
    // Saves the custom dictionary where the host keeps a preferences store and
    // destroys every checker.
    static void Term();
    // Adds every non-empty line of a UTF-8 file, unchanged, to the stop words;
    // a file that cannot be read adds nothing.
    static void LoadStopList(const NarrowString& path);
    // Reads "languages.xml" of the dictionary folder; replaces the catalogue.
    static void LoadLanguages();
    static void LoadCustomDictionary();
    // Writes "custom.dict" when a word was added since it was last read or
    // written; true when nothing had to be written or the file was replaced.
    static bool SaveCustomDictionary();
    // Adds the word to the custom dictionary and marks it changed, even when
    // it was there already.
    static void AddCustomWord(const wchar_t* word);
    static bool IsCustomWord(const WideString& word);
    // The catalogue's languages in document order.
    static std::vector<SpellingLanguage> GetSpellingLanguages();

    // ---- Fields ---------------------------------------------------------------------

    bool m_hasText = false;
    std::int32_t m_characterCount = 0;
    std::int32_t m_rawWordCount = 0;
    std::int32_t m_syllableCount = 0;
    std::int32_t m_wordCount = 0;
    std::int32_t m_stopWordCount = 0;
    std::int32_t m_complexWordCount = 0;
    std::int32_t m_properNounCount = 0;
    std::int32_t m_sentenceCount = 0;
    std::int32_t m_longestWord = 0;
    std::int32_t m_longestSentence = 0;
    std::int32_t m_longestParagraph = 0;
    std::uint64_t m_textHash;
    NarrowString m_classification;
    std::map<WideString, std::int32_t> m_wordCounts;
    WideString m_pendingText;
    std::vector<ElementEntry> m_elementStack;
    std::map<WideString, std::uint64_t> m_spellingErrors;
    // Every word recorded as misspelt on this page; writing the errors out
    // empties m_spellingErrors, not this.
    std::set<WideString> m_misspeltWords;
    // Unordered: nothing reads it in key order.
    CWordTable<WordKind> m_wordKinds;
    const CSpellLanguage* m_language = nullptr;
    std::uint64_t m_position = 0;

    // What the word tables say of one lower-case word, looked up once per
    // page analyser; the word's count once it was counted.
    struct WordFacts {
        std::int32_t m_knownFlags = 0;             // its g_wordKinds flags, 0 when none
        bool m_stopWord = false;                   // in g_stopWords
        const wchar_t* m_stopLanguage = nullptr;   // its language in StopWordLanguages()
        std::int32_t* m_count = nullptr;           // its m_wordCounts entry
    };
    // The word tables are filled at start-up: facts of words seen earlier on
    // the page are reused unless a table's size changed since.
    WordFacts& GetWordFacts(const WideString& lowerWord);
    // Counts the word in m_wordCounts; `facts` are the word's.
    void CountWordFrequency(WordFacts& facts, const WideString& lowerWord);

private:
    // Counts one block's sentences, tokens and words into `block`; word
    // frequencies and spelling errors go into this analyser.
    void ScanBlock(CTextAnalysis& block, const WideString& text, std::int32_t blockKind);
    // Analyses the pending text over the whole stack into a block result;
    // leaves everything alone when a text-holding-back element is open.
    CTextAnalysis Flush();
    void TakeOver(CTextAnalysis& other) noexcept;

    // Facts of the words seen so far, with their m_wordCounts entries found
    // without a walk down the tree's string comparisons.
    CWordTable<WordFacts> m_wordFacts;
    std::size_t m_factsStopWords = 0;  // g_stopWords' size when m_wordFacts started
    std::size_t m_factsWordKinds = 0;  // g_wordKinds' size then
    std::size_t m_countedWords = 0;    // facts with an m_count
    bool m_hashOnly = false;
};

// A copy with only 'A' to 'Z' lowered.
WideString MakeLower(const WideString& text);
