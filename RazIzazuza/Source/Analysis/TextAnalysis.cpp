/*
 * Follows elements and text as a stream of events and turns them into text statistics, a text hash
 * and a result for each block. StartElement and EndElement keep a stack of kinds and languages;
 * AddText gathers text until a block boundary or a change of language calls Flush, which hashes it
 * and passes it to Analyse. Analyse fills a separate result for the block and adds its figures to
 * this object's running totals. SetLanguage must follow the StartElement it belongs to.
 * Readability and the most frequent words are worked out from the counts on request.
 */
#include "Analysis/TextAnalysis.h"

#include <algorithm>
#include <bit>

#include "Analysis/WordKinds.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

namespace {

bool IsWhiteSpace(wchar_t c) {
    return c == L'\t' || c == L'\n' || c == L'\f' || c == L'\r' || c == L' ';
}

bool HasNonWhiteSpace(const WideString& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return !IsWhiteSpace(c); });
}

// HashBytes over the text's bytes with white space skipped, a character at a
// time: an ASCII character's three zero bytes fold into one multiply. Pages
// store this value, so it must stay equal to the byte-wise hash.
std::uint64_t HashWideText(std::uint64_t hash, const WideString& text) {
    // The shortcut needs an ASCII character to lie in memory as its code followed by three zero
    // bytes.
    static_assert(sizeof(wchar_t) == 4 && std::endian::native == std::endian::little);
    // Unsigned arithmetic wraps modulo 2^64, so the regrouped product is exact even after
    // overflow. From hash 0, "A" gives 65 * 35937 = 2335905, the same as 65 multiplied by 33 three
    // times.
    constexpr std::uint64_t k33Cubed = 33ull * 33 * 33;
    constexpr std::uint64_t k33Fourth = k33Cubed * 33;
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            // Skipped white space still leaves its zero bytes. (h * 33 + c) * 33^3
            // is written h * 33^4 + c * 33^3: one multiply on the chain, not two.
            if (c == L'\t' || c == L'\n' || c == L'\r' || c == L' ')
                hash *= k33Cubed;
            else
                hash = hash * k33Fourth + code * k33Cubed;
        } else {
            hash = HashBytes(hash, &c, sizeof c, true);
        }
    }
    return hash;
}

}  // namespace

WideString MakeLower(const WideString& text) {
    WideString lower(text);
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return lower;
}

// The program's own preference, not the crawl's per-site copy: the
// command-line program clears it there to check no spelling and measure no
// readability, while a site copy built afresh holds the default again.
CTextAnalysis::CTextAnalysis()
    : CTextAnalysis(LoadSpellingLanguage(GetRuleGlobalPrefs().m_spellingLanguage.m_value)) {}

CTextAnalysis::CTextAnalysis(const CSpellLanguage* language) : m_textHash(HashInit()), m_language(language) {}

CTextAnalysis::CTextAnalysis(CTextAnalysis&& other) noexcept : m_textHash(HashInit()) {
    TakeOver(other);
}

CTextAnalysis& CTextAnalysis::operator=(CTextAnalysis&& other) noexcept {
    if (this != &other) TakeOver(other);
    return *this;
}

CTextAnalysis::~CTextAnalysis() = default;

// Members are moved by hand, so a new one must be added here or both kinds of move lose it.
void CTextAnalysis::TakeOver(CTextAnalysis& other) noexcept {
    m_hasText = other.m_hasText;
    m_characterCount = other.m_characterCount;
    m_rawWordCount = other.m_rawWordCount;
    m_syllableCount = other.m_syllableCount;
    m_wordCount = other.m_wordCount;
    m_stopWordCount = other.m_stopWordCount;
    m_complexWordCount = other.m_complexWordCount;
    m_properNounCount = other.m_properNounCount;
    m_sentenceCount = other.m_sentenceCount;
    m_longestWord = other.m_longestWord;
    m_longestSentence = other.m_longestSentence;
    m_longestParagraph = other.m_longestParagraph;
    m_textHash = other.m_textHash;
    m_classification = std::move(other.m_classification);
    m_wordCounts = std::move(other.m_wordCounts);
    m_pendingText = std::move(other.m_pendingText);
    m_elementStack = std::move(other.m_elementStack);
    m_spellingErrors = std::move(other.m_spellingErrors);
    m_misspeltWords = std::move(other.m_misspeltWords);
    m_wordKinds = std::move(other.m_wordKinds);
    // The facts hold pointers to counts inside m_wordCounts, so the two and m_countedWords must
    // move together.
    m_wordFacts = std::move(other.m_wordFacts);
    m_factsStopWords = other.m_factsStopWords;
    m_factsWordKinds = other.m_factsWordKinds;
    m_countedWords = other.m_countedWords;
    other.m_countedWords = 0;
    m_hashOnly = other.m_hashOnly;
    m_language = other.m_language;
    m_position = other.m_position;
    other.m_classification.clear();
    other.m_wordCounts.clear();
    other.m_pendingText.clear();
    other.m_elementStack.clear();
    other.m_spellingErrors.clear();
    other.m_misspeltWords.clear();
    other.m_wordKinds.clear();
}

bool CTextAnalysis::BreaksBlock(std::int32_t kind) {
    return (kind >= kTextKindNavigation && kind <= kTextKindEmbedded && kind != kTextKindInline) ||
           (kind >= kTextKindDocumentTitle && kind <= kTextKindRoot);
}

bool CTextAnalysis::HoldsBackText(std::int32_t kind) {
    return kind >= kTextKindNone && kind <= kTextKindNoLanguage;
}

// ---- Element and text events --------------------------------------------------------

void CTextAnalysis::StartElement(std::uint64_t position, std::int32_t kind) {
    // Flushed while the stack still describes the text before this element, and before m_position
    // moves on. The block result is dropped here, but Analyse has by then added its figures to the
    // totals.
    if (BreaksBlock(kind)) Flush();
    m_elementStack.push_back(ElementEntry{kind, m_language, false});
    m_position = position;
}

void CTextAnalysis::AddText(const WideString& text) {
    if (!m_elementStack.empty() && !m_elementStack.back().m_hasText && HasNonWhiteSpace(text))
        m_elementStack.back().m_hasText = true;
    for (const ElementEntry& entry : m_elementStack)
        if (HoldsBackText(entry.m_kind)) return;
    m_pendingText += text;
}

void CTextAnalysis::SetLanguage(const NarrowString& tag) {
    const CSpellLanguage* found = LoadSpellingLanguage(MakeLower(Utf8ToWide(tag)));
    // Text gathered so far belongs to the old language.
    if (!m_elementStack.empty() && m_elementStack.back().m_kind == kTextKindInline && found != m_language)
        Flush();
    // An unknown or empty language makes the element hold back its text until it ends. A known
    // language set on a child does not lift this, as AddText looks at the whole stack.
    if ((tag.empty() || !found) && !m_elementStack.empty()) m_elementStack.back().m_kind = kTextKindNoLanguage;
    m_language = found;
}

CTextAnalysis CTextAnalysis::Flush() {
    std::int32_t blockKind = 0;
    bool hashed = true;
    for (const ElementEntry& entry : m_elementStack) {
        // This return leaves m_pendingText alone, so text from before a held-back element joins
        // with the text after it.
        if (HoldsBackText(entry.m_kind)) return CTextAnalysis(nullptr);
        // One element that is not hashed keeps all the text inside it out of the hash.
        if (!IsHashed(entry.m_kind)) hashed = false;
        if (entry.m_kind == kTextKindRoot) continue;
        // The outermost specific kind names the block: for root, block, navigation, block the
        // result is navigation. Plain block and inline kinds hold only until another kind follows.
        if (blockKind == 0 || blockKind == kTextKindBlock || blockKind == kTextKindInline) blockKind = entry.m_kind;
    }
    if (!m_pendingText.empty() && hashed)
        m_textHash = HashWideText(m_textHash, m_pendingText);
    // Cleared once the result is made, not moved out: the next block reuses
    // the buffer, and the result is made in place, not moved.
    struct ClearAfter {
        WideString& text;
        ~ClearAfter() { text.clear(); }
    } clear{m_pendingText};
    if (m_hashOnly) return CTextAnalysis(nullptr);
    return Analyse(m_pendingText, blockKind);
}

CTextAnalysis CTextAnalysis::EndElement() {
    // One result on every path, made in place: a block result is large to move.
    const bool open = !m_elementStack.empty();
    const ElementEntry top = open ? m_elementStack.back() : ElementEntry{};
    // Flushed before the pop, so the block is judged with the closing element still on the stack.
    // A change of language ends a block too, or text in two languages would run together.
    CTextAnalysis result = open && (BreaksBlock(top.m_kind) || top.m_language != m_language)
                               ? Flush()
                               : CTextAnalysis(nullptr);
    if (!open) return result;
    m_elementStack.pop_back();
    // The result carries only the closed element, which GetElementKind then reports.
    result.m_elementStack.push_back(top);
    result.m_hasText = top.m_hasText;
    m_language = top.m_language;
    if (!m_elementStack.empty() && top.m_hasText) m_elementStack.back().m_hasText = true;
    return result;
}

// Handles text from outside the element flow: m_pendingText and the hash are not touched, but the
// figures count in the totals. A kind outside the title to root range gives an empty result.
CTextAnalysis CTextAnalysis::AnalyseAttributeText(const WideString& text, std::uint64_t position,
                                                  std::int32_t kind) {
    if (kind < kTextKindDocumentTitle || kind > kTextKindRoot) return CTextAnalysis(nullptr);
    struct RestorePosition {
        std::uint64_t& target;
        std::uint64_t saved;
        ~RestorePosition() { target = saved; }
    } restore{m_position, m_position};
    m_position = position;
    return Analyse(text, kind);
}

CTextAnalysis CTextAnalysis::Analyse(const WideString& text, std::int32_t blockKind) {
    CTextAnalysis block(nullptr);
    if (text.empty()) return block;
    // Flush has already turned such text away; the test is for attribute text, which does not pass
    // through it.
    for (const ElementEntry& entry : m_elementStack)
        if (entry.m_kind == kTextKindNoLanguage) return block;

    ScanBlock(block, text, blockKind);
    ClassifyText(block, blockKind);

    // The longest values take the maximum and the counts are summed: blocks with longest sentences
    // of 12 and 20 leave 20 here.
    m_longestWord = std::max(m_longestWord, block.m_longestWord);
    m_longestSentence = std::max(m_longestSentence, block.m_longestSentence);
    m_longestParagraph = std::max(m_longestParagraph, block.m_longestParagraph);
    m_characterCount += block.m_characterCount;
    m_rawWordCount += block.m_rawWordCount;
    m_syllableCount += block.m_syllableCount;
    m_wordCount += block.m_wordCount;
    m_stopWordCount += block.m_stopWordCount;
    m_complexWordCount += block.m_complexWordCount;
    m_properNounCount += block.m_properNounCount;
    m_sentenceCount += block.m_sentenceCount;
    return block;
}

// Looks a word up in the global tables once and keeps the answer. A change in the size of
// g_stopWords or g_wordKinds drops all facts, with their pointers to counts; the counts stay in
// m_wordCounts, and CountWordFrequency finds them again.
CTextAnalysis::WordFacts& CTextAnalysis::GetWordFacts(const WideString& lowerWord) {
    if (g_stopWords.size() != m_factsStopWords || g_wordKinds.size() != m_factsWordKinds) {
        m_wordFacts.clear();
        m_countedWords = 0;
        m_factsStopWords = g_stopWords.size();
        m_factsWordKinds = g_wordKinds.size();
    }
    auto [entry, added] = m_wordFacts.try_emplace(lowerWord);
    WordFacts& facts = entry->second;
    if (added) {
        const auto known = g_wordKinds.find(lowerWord);
        facts.m_knownFlags = known != g_wordKinds.end() ? known->second : 0;
        facts.m_stopWord = g_stopWords.count(lowerWord) != 0;
        const auto& languages = StopWordLanguages();
        const auto stop = languages.find(lowerWord);
        facts.m_stopLanguage = stop != languages.end() ? stop->second : nullptr;
    }
    return facts;
}

// The facts passed in must belong to lowerWord: their m_count points at the word's entry in
// m_wordCounts, so later sightings need no lookup there.
void CTextAnalysis::CountWordFrequency(WordFacts& facts, const WideString& lowerWord) {
    // Entries taken out of m_wordCounts by other code: find every count anew.
    if (m_countedWords > m_wordCounts.size()) {
        for (auto& [word, known] : m_wordFacts) known.m_count = nullptr;
        m_countedWords = 0;
    }
    // A word put in m_wordCounts by other means: emplace finds its entry.
    if (!facts.m_count) {
        facts.m_count = &m_wordCounts.emplace(lowerWord, 0).first->second;
        // Tracks how many facts hold a pointer. Each points at an entry of its own, so more
        // pointers than entries means that some entry is gone.
        ++m_countedWords;
    }
    ++*facts.m_count;
}

// ---- Results ------------------------------------------------------------------------

std::int32_t CTextAnalysis::GetElementKind() const {
    return m_elementStack.empty() ? 0 : m_elementStack.back().m_kind;
}

namespace {

// Readability formulas hold for English text of some length only.
bool IsReadabilityMeasurable(const CTextAnalysis& analysis) {
    // The test for no sentences also protects the divisions in both formulas.
    if (analysis.m_wordCount < 10 || analysis.m_sentenceCount == 0) return false;
    for (const CTextAnalysis::ElementEntry& entry : analysis.m_elementStack)
        if (!entry.m_language || entry.m_language->m_primaryTag != L"en") return false;
    return true;
}

}  // namespace

double CTextAnalysis::GetFleschReadingEase() const {
    // 100 is the easiest score, so text that is not measured never reads as hard.
    if (!IsReadabilityMeasurable(*this)) return 100.0;
    const double words = m_wordCount;
    // 100 words, 5 sentences and 150 syllables give 206.835 - 20.3 - 126.9 = 59.635.
    const double ease = 206.835 - 1.015 * words / m_sentenceCount - 84.6 * m_syllableCount / words;
    return std::clamp(ease, 0.0, 100.0);
}

std::pair<double, double> CTextAnalysis::GetGunningFog() const {
    if (!IsReadabilityMeasurable(*this)) return {0.0, 0.0};
    const double words = m_wordCount;
    // With 10 complex words in 100, and 5 sentences, the share is 10 and the index 0.4 * (20 + 10)
    // = 12.
    const double complex = 100.0 * m_complexWordCount / words;
    return {0.4 * (words / m_sentenceCount + complex), complex};
}

// Writes all n places of out, which must have room for them; places beyond the last word are
// emptied. Pointers to the entries are sorted, not the entries, and only as far as needed.
void CTextAnalysis::GetMostFrequentWords(WordEntry* out, std::int32_t n) const {
    if (!out || n <= 0) return;
    std::vector<const std::pair<const WideString, std::int32_t>*> entries;
    entries.reserve(m_wordCounts.size());
    for (const auto& entry : m_wordCounts) entries.push_back(&entry);
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(n), entries.size());
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(wanted), entries.end(),
                      [](const auto* a, const auto* b) {
                          if (a->second != b->second) return a->second > b->second;
                          // Equal counts are settled by the word, the greater one first, so the
                          // order does not depend on how the map is laid out.
                          return a->first > b->first;
                      });
    for (std::int32_t i = 0; i < n; ++i) {
        if (static_cast<std::size_t>(i) < wanted) {
            out[i].m_word = entries[i]->first;
            out[i].m_count = entries[i]->second;
        } else {
            out[i].m_word.clear();
            out[i].m_count = 0;
        }
    }
}
