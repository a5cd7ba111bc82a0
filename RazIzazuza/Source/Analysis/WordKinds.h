// Word-kind flags and the process-wide word tables of the text analyser: the
// stop words and the word kinds (filled by CTextAnalysis::Init) and the name
// suffixes that mark domain and file names (fixed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "Analysis/WordHash.h"
#include "Foundation/EngineTypes.h"

// What a word or special token consists of. Bit 7 is unused.
enum WordKindFlag : std::int32_t {
    kWordPlaceholder = 1 << 0,
    kWordAltPlaceholder = 1 << 1,
    kWordTitlePlaceholder = 1 << 2,
    kWordLinkPlaceholder = 1 << 3,
    kWordControlPlaceholder = 1 << 4,
    kWordHeadingPlaceholder = 1 << 5,
    kWordMediaPlaceholder = 1 << 6,
    kWordFileName = 1 << 8,
    kWordUrl = 1 << 9,
    kWordEmail = 1 << 10,
    kWordHandle = 1 << 11,
    kWordIdentifier = 1 << 12,
    kWordShorthand = 1 << 13,
    kWordTrademark = 1 << 14,
    kWordLoremIpsum = 1 << 15,
    kWordNumber = 1 << 16,
    kWordFormattedNumber = 1 << 17,
    kWordGenericControl = 1 << 18,
    kWordGenericLink = 1 << 19,
    kWordGenericAlt = 1 << 20,
    kWordGenericHeader = 1 << 21,
    kWordDomain = 1 << 22,
    kWordForeign = 1 << 23,
    kWordAmbiguousLink = 1 << 24,
    kWordNewWindow = 1 << 25,
    kWordPlain = 1 << 26,
};

// Lower-case stop words, as the stop list's lines stand.
extern WordSet g_stopWords;
// Lower-case word -> its word-kind flags.
extern WordMap<std::int32_t> g_wordKinds;
// Lower-case suffix with its '.' -> kWordDomain or kWordFileName.
extern const std::map<WideString, std::int32_t, std::less<>> g_suffixKinds;

// Stop word -> its language code ("en", "de", "fr", "es"), for the foreign-word
// test. Filled once, on first use (StopWordLanguages()).
extern WordMap<const wchar_t*> g_stopWordLanguages;
const WordMap<const wchar_t*>& StopWordLanguages();

// Assigns the built-in words their flags in g_wordKinds.
void FillWordKinds();

// NormalizeWord into a buffer the caller reuses: no allocation for a word
// without quotes, zero-width spaces and apostrophes once the buffer is grown.
struct CSpellLanguage;
void NormalizeWordInto(const CSpellLanguage* language, const wchar_t* word, std::size_t length, WideString& out);
// True when NormalizeWordInto would copy the word unchanged.
bool IsNormalForm(const wchar_t* word, std::size_t length);
// RecordWordKind for a word already normalised and lower-cased; `lowerLetters`
// counts its characters that were 'a' to 'z' before lowering.
class CTextAnalysis;
void RecordLowerWordKind(CTextAnalysis& block, const CSpellLanguage* language, const WideString& w,
                         int lowerLetters, bool properNoun, std::int32_t kind);
// The same with the word's g_wordKinds flags (0 when none) and stop-word
// language (null when none) looked up already.
void RecordKnownWordKind(CTextAnalysis& block, const CSpellLanguage* language, const WideString& w,
                         int lowerLetters, bool properNoun, std::int32_t knownFlags, const wchar_t* stopLanguage);
