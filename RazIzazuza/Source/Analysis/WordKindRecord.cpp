// Word normalising and the word kind of every word and token of a block.
#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"

// Turns a raw word into a lookup key and counts that key in a block's table together with flags
// for its kind. RecordWordKind normalises and lowercases the word, RecordLowerWordKind finds its
// flags in the known kinds or its language in the stop-word map, and RecordKnownWordKind settles
// the flags and updates the entry. The stop-word map stays empty until StopWordLanguages is first
// called, so lookups go through that function.
WordMap<const wchar_t*> g_stopWordLanguages;

namespace {

constexpr wchar_t kLeftSingleQuote = 0x2018;
constexpr wchar_t kRightSingleQuote = 0x2019;
constexpr wchar_t kLeftDoubleQuote = 0x201C;
constexpr wchar_t kRightDoubleQuote = 0x201D;
constexpr wchar_t kZeroWidthSpace = 0x200B;
// "plaisante": longer words are no stop word of any language.
constexpr std::size_t kLongestStopWord = 9;

// Keeps the bare language pointer as the map value, which works because the callers pass string
// literals that live as long as the program.
void Assign(const wchar_t* language, std::initializer_list<const wchar_t*> words) {
    for (const wchar_t* word : words) g_stopWordLanguages[word] = language;
}

void FillStopWordLanguages() {
    // In this order: a word listed twice keeps its later language ("des").
    Assign(L"en", {L"you", L"i", L"to", L"the", L"and", L"that", L"it", L"of", L"me", L"what", L"is", L"in",
                   L"this", L"know", L"for", L"no", L"have", L"my", L"just", L"not"});
    Assign(L"de", {L"und", L"ist", L"von", L"des", L"eine", L"im", L"ein", L"mit", L"das", L"zu", L"f\u00fcr",
                   L"und", L"sich", L"auf", L"als", L"auch", L"wird", L"oder", L"aus", L"wo", L"wer", L"bitte"});
    Assign(L"fr", {L"le", L"et", L"les", L"des", L"une", L"est", L"qui", L"dans", L"au", L"sur", L"ne", L"ce",
                   L"il", L"sont", L"ou", L"avec", L"\u00eatre", L"avoir", L"vous", L"quoi", L"allons",
                   L"plaisante"});
    Assign(L"es", {L"es", L"lo", L"por", L"qu\u00e9", L"los", L"mi", L"est\u00e1", L"yo", L"eso", L"s\u00ed",
                   L"como", L"pero"});
}

struct Contraction {
    std::wstring_view pattern;
    enum Action { kTruncate, kClear, kDropPrefix } action;
};

// Order matters, since the first matching row wins: "can't" and "won't" must stand before "n't",
// which would otherwise leave "ca" and "wo".
constexpr Contraction kEnglish[] = {
    {L"'ll", Contraction::kTruncate}, {L"'ve", Contraction::kTruncate}, {L"'re", Contraction::kTruncate},
    {L"'d", Contraction::kTruncate},  {L"'s", Contraction::kTruncate},  {L"can't", Contraction::kClear},
    {L"won't", Contraction::kClear},  {L"n't", Contraction::kTruncate},
};
constexpr Contraction kFrench[] = {
    {L"C'", Contraction::kDropPrefix}, {L"D'", Contraction::kDropPrefix}, {L"J'", Contraction::kDropPrefix},
    {L"L'", Contraction::kDropPrefix}, {L"N'", Contraction::kDropPrefix}, {L"S'", Contraction::kDropPrefix},
    {L"T'", Contraction::kDropPrefix},
};

// Applies at most one row. "don't" is cut to "do", and "he'd've" becomes "he'd" because the "'ve"
// row comes before "'d" and ends the search.
template <std::size_t N>
void ApplyContractions(const Contraction (&table)[N], WideString& word) {
    for (const Contraction& contraction : table) {
        const std::size_t at = word.find(contraction.pattern);
        if (at == WideString::npos) continue;
        switch (contraction.action) {
            case Contraction::kTruncate: word.resize(at); break;
            case Contraction::kClear: word.clear(); break;
            case Contraction::kDropPrefix: word.erase(0, contraction.pattern.size()); break;
        }
        return;
    }
}

}  // namespace

const WordMap<const wchar_t*>& StopWordLanguages() {
    // Callers that arrive together wait here until one of them has filled the map.
    static std::once_flag once;
    std::call_once(once, FillStopWordLanguages);
    return g_stopWordLanguages;
}

void NormalizeWordInto(const CSpellLanguage* language, const wchar_t* word, std::size_t length, WideString& out) {
    out.clear();
    bool apostrophe = false;
    for (std::size_t i = 0; i < length; ++i) {
        wchar_t c = word[i];
        if (c == kZeroWidthSpace) continue;
        if (c == kLeftSingleQuote || c == kRightSingleQuote) c = L'\'';
        else if (c == kLeftDoubleQuote || c == kRightDoubleQuote) c = L'"';
        apostrophe = apostrophe || c == L'\'';
        out.push_back(c);
    }
    if (!apostrophe || !language) return;
    if (language->m_primaryTag == L"en")
        ApplyContractions(kEnglish, out);
    else if (language->m_primaryTag == L"fr")
        ApplyContractions(kFrench, out);
}

WideString CTextAnalysis::NormalizeWord(const CSpellLanguage* language, const wchar_t* word, std::int32_t length) {
    WideString out;
    if (word && length > 0) NormalizeWordInto(language, word, static_cast<std::size_t>(length), out);
    return out;
}

// Zero width space has the lowest code of the replaced characters, so one comparison covers them
// and the curly quotes. Other characters above it also give false, which costs a slower copy but
// changes no result.
bool IsNormalForm(const wchar_t* word, std::size_t length) {
    return std::find_if(word, word + length, [](wchar_t c) { return c >= kZeroWidthSpace || c == L'\''; }) ==
           word + length;
}

void RecordKnownWordKind(CTextAnalysis& block, const CSpellLanguage* language, const WideString& w,
                         int lowerLetters, bool properNoun, std::int32_t knownFlags, const wchar_t* stopLanguage) {
    std::int32_t flags = knownFlags;
    if (flags == 0) {
        // Words without an ASCII letter that was lowercase in the text, such as "EST", are never
        // marked foreign. "und" in an English block has three and belongs to "de", so it becomes
        // kWordForeign; in a German block it stays plain.
        const bool maybeForeign = !properNoun && lowerLetters != 0 && language && !language->m_primaryTag.empty() &&
                                  w.size() <= kLongestStopWord;
        flags = maybeForeign && stopLanguage && language->m_primaryTag != stopLanguage ? kWordForeign : kWordPlain;
    }
    // The count adds up over repeats, while the flags are those of the latest occurrence. A word
    // cleared by its contraction, such as "can't", is counted under the empty key.
    CTextAnalysis::WordKind& entry = block.m_wordKinds.try_emplace(w).first->second;
    ++entry.m_count;
    entry.m_flags = flags;
}

void RecordLowerWordKind(CTextAnalysis& block, const CSpellLanguage* language, const WideString& w,
                         int lowerLetters, bool properNoun, std::int32_t kind) {
    // A kind given by the caller overrides both lookups; the null stop language is never read,
    // because the flags are already nonzero.
    if (kind != 0) {
        RecordKnownWordKind(block, language, w, lowerLetters, properNoun, kind, nullptr);
        return;
    }
    const auto known = g_wordKinds.find(w);
    const std::int32_t knownFlags = known != g_wordKinds.end() ? known->second : 0;
    const wchar_t* stopLanguage = nullptr;
    if (knownFlags == 0 && w.size() <= kLongestStopWord) {
        const auto& stopWords = StopWordLanguages();
        const auto stop = stopWords.find(w);
        if (stop != stopWords.end()) stopLanguage = stop->second;
    }
    RecordKnownWordKind(block, language, w, lowerLetters, properNoun, knownFlags, stopLanguage);
}

void CTextAnalysis::RecordWordKind(CTextAnalysis& block, const CSpellLanguage* language, const wchar_t* word,
                                   std::int32_t length, bool properNoun, std::int32_t kind) {
    if (length <= 0 || !word) return;
    // Reuses its buffer between calls on a thread; both branches below replace the old contents,
    // and the block's table stores its own copy of the characters.
    thread_local WideString w;
    // Most words hold nothing that normalising changes: copy them whole.
    if (IsNormalForm(word, static_cast<std::size_t>(length)))
        w.assign(word, word + length);
    else
        NormalizeWordInto(language, word, static_cast<std::size_t>(length), w);
    // Counts before folding, so capitals don't add to the total: "Est" gives 2. Letters outside
    // ASCII are neither counted nor folded.
    int lowerLetters = 0;
    for (wchar_t& c : w) {
        if (c >= L'a' && c <= L'z')
            ++lowerLetters;
        else if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    RecordLowerWordKind(block, language, w, lowerLetters, properNoun, kind);
}
