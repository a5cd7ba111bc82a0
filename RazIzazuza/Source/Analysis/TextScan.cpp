// The block scan: sentences, special tokens (numbers, web and e-mail
// addresses, handles, domain and file names, identifiers, trademarks,
// ellipses) and counted words with their syllables.
//
// Every token scan that may fail looks at most kLookAhead characters ahead
// and the far ends it needs (next white space, next backquote...) are kept
// in forward-only cursors, so a block costs time linear in its length even
// when no token takes a long run and the scan moves one character at a time.
#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <string_view>

#include "Analysis/CharClass.h"
#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"

using namespace charclass;

namespace {

constexpr std::size_t kLookAhead = 256;
constexpr wchar_t kNoBreakSpace = 0x00A0;
constexpr wchar_t kPound = 0x00A3;
constexpr wchar_t kEuro = 0x20AC;
constexpr wchar_t kRegistered = 0x00AE;
constexpr wchar_t kTradeMark = 0x2122;
constexpr wchar_t kEllipsis = 0x2026;
constexpr wchar_t kRightQuote = 0x2019;
constexpr wchar_t kBackquote = L'`';

bool IsCurrency(wchar_t c) {
    return c == L'$' || c == kPound || c == kEuro;
}

bool IsBracket(wchar_t c) {
    return c == L'(' || c == L')' || c == L'[' || c == L']' || c == L'{' || c == L'}';
}

constexpr bool IsWordMark(wchar_t c) {
    return c == L'#' || c == L'-' || c == L'@';
}

// EndsWord for ASCII other than the apostrophe, which looks at its neighbour.
inline constexpr auto kAsciiEndsWord = [] {
    struct Table {
        bool ends[0x80];
    } table{};
    for (int c = 0; c < 0x80; ++c) {
        const std::uint8_t bits = kAsciiClasses.bits[c];
        const bool sentenceMark = c == '.' || c == '!' || c == '?';
        table.ends[c] = !IsWordMark(static_cast<wchar_t>(c)) && (sentenceMark || (bits & (kSpace | kPunct)) != 0);
    }
    return table;
}();

// A E I O U Y, either case, and the umlauts Ä Ö Ü ä ö ü; every letter of
// every counted word is asked, so Latin-1 comes from a table.
inline constexpr auto kVowels = [] {
    struct Table {
        bool is[0x100];
    } table{};
    for (const char c : std::string_view("aeiouyAEIOUY")) table.is[static_cast<unsigned char>(c)] = true;
    for (const int c : {0xC4, 0xD6, 0xDC, 0xE4, 0xF6, 0xFC}) table.is[c] = true;
    return table;
}();

inline bool IsVowel(wchar_t c) {
    return c >= 0 && c < 0x100 && kVowels.is[c];
}

std::int32_t Syllables(const wchar_t* word, std::size_t length) {
    if (length >= 2 && (word[length - 2] == L'e' || word[length - 2] == L'E') &&
        (word[length - 1] == L'd' || word[length - 1] == L'D'))
        length -= 2;
    std::int32_t count = 0;
    bool vowel = length > 0 && IsVowel(word[0]);
    for (std::size_t i = 0; i + 1 < length; ++i) {
        const bool nextVowel = IsVowel(word[i + 1]);
        if (vowel && !nextVowel) ++count;
        vowel = nextVowel;
    }
    return std::max(count, 1);
}

// The first index at or after `from` where a condition holds (or the text's
// end). Calls must come with non-decreasing `from`; each character is then
// tested once over the whole block.
class CForwardCursor {
public:
    template <class Condition>
    std::size_t Next(std::size_t from, std::size_t end, Condition condition) {
        if (m_valid && m_found >= from) return m_found;
        std::size_t i = from;
        while (i < end && !condition(i)) ++i;
        m_found = i;
        m_valid = true;
        return i;
    }

    // Next() for the condition text[i] == c, with the library's search.
    std::size_t NextChar(const wchar_t* text, std::size_t from, std::size_t end, wchar_t c) {
        if (m_valid && m_found >= from) return m_found;
        const wchar_t* hit = from < end ? std::wmemchr(text + from, c, end - from) : nullptr;
        m_found = hit ? static_cast<std::size_t>(hit - text) : std::max(from, end);
        m_valid = true;
        return m_found;
    }

    // Whether Next(from, ...) would answer from what it found before.
    bool Holds(std::size_t from) const { return m_valid && m_found >= from; }
    std::size_t Found() const { return m_found; }

private:
    std::size_t m_found = 0;
    bool m_valid = false;
};

struct SentenceCounts {
    std::int32_t characters = 0;
    std::int32_t rawWords = 0;
    std::int32_t syllables = 0;
    std::int32_t words = 0;
    std::int32_t stopWords = 0;
    std::int32_t complexWords = 0;
    std::int32_t properNouns = 0;
    std::int32_t longestWord = 0;
};

class CBlockScan {
public:
    CBlockScan(CTextAnalysis& page, CTextAnalysis& block, const WideString& text, std::int32_t blockKind)
        : m_page(page),
          m_block(block),
          m_text(text.data()),
          m_size(text.size()),
          m_blockKind(blockKind),
          m_checksSpelling(CTextAnalysis::ChecksSpelling(page.m_language)) {}

    void Run() {
        std::size_t p = 0;
        for (;;) {
            SentenceCounts sentence;
            p = SkipSeparators(p);
            const std::size_t start = p;
            while (!EndsSentence(p)) {
                const std::size_t before = p;
                p = Step(p, start, sentence);
                // Nothing took the character: never stand still.
                if (p == before && !EndsSentence(p)) ++p;
            }
            m_block.m_characterCount += sentence.characters;
            m_block.m_rawWordCount += sentence.rawWords;
            if (p > start) {
                m_block.m_syllableCount += sentence.syllables;
                m_block.m_wordCount += sentence.words;
                m_block.m_stopWordCount += sentence.stopWords;
                m_block.m_complexWordCount += sentence.complexWords;
                m_block.m_properNounCount += sentence.properNouns;
                ++m_block.m_sentenceCount;
                m_block.m_longestWord = std::max(m_block.m_longestWord, sentence.longestWord);
                m_block.m_longestSentence = std::max(m_block.m_longestSentence, sentence.words);
                m_block.m_longestParagraph = std::max(m_block.m_longestParagraph, m_block.m_sentenceCount);
            }
            if (p >= m_size) break;
        }
    }

private:
    wchar_t At(std::size_t i) const { return i < m_size ? m_text[i] : 0; }

    // '.' before the end, U+00A0 or white space; '!' or '?' not doubled; the end.
    bool EndsSentence(std::size_t i) const {
        if (i >= m_size) return true;
        const wchar_t c = m_text[i];
        if (c == L'.') return i + 1 >= m_size || m_text[i + 1] == kNoBreakSpace || IsSpace(m_text[i + 1]);
        if (c == L'!' || c == L'?') return i + 1 >= m_size || m_text[i + 1] != c;
        return false;
    }

    // Passes punctuation and white space, but not '#', '-', '@', nor a sign
    // or currency symbol that starts a number.
    std::size_t SkipSeparators(std::size_t i) {
        for (; i < m_size; ++i) {
            const wchar_t c = m_text[i];
            if (IsWordMark(c) || !(Of(c) & (kPunct | kSpace))) break;
            bool formatted;
            if ((c == L'+' || IsCurrency(c)) && ScanNumber(i, formatted) > 0) break;
        }
        return i;
    }

    // One token or word at p; returns the position after it.
    std::size_t Step(std::size_t p, std::size_t sentenceStart, SentenceCounts& sentence) {
        std::int32_t kind = 0;
        bool fromBackquote = false;
        const std::size_t q = ScanWord(p);
        const bool plain = IsPlainWord(p, q);
        const std::size_t n = plain ? 0 : ScanSpecialToken(p, q, kind, fromBackquote);
        if (n > 0) {
            if (!fromBackquote && IsKnownWord(p, n)) kind = 0;
            CTextAnalysis::RecordWordKind(m_block, m_page.m_language, m_text + p, static_cast<std::int32_t>(n),
                                          false, kind);
            sentence.characters += static_cast<std::int32_t>(n);
            ++sentence.rawWords;
            return p + n;
        }
        sentence.characters += static_cast<std::int32_t>(q - p);
        if (q > p && IsAsciiLetter(m_text[p])) CountWord(p, q - p, sentenceStart, sentence, plain);
        return EndsSentence(q) ? q : SkipSeparators(q);
    }

    // `plain`: IsPlainWord holds for the word.
    void CountWord(std::size_t p, std::size_t length, std::size_t sentenceStart, SentenceCounts& sentence,
                   bool plain) {
        const wchar_t* word = m_text + p;
        const std::int32_t wordLength = static_cast<std::int32_t>(length);
        const std::int32_t syllables = Syllables(word, length);
        if (m_checksSpelling)
            m_page.CheckSpelling(m_page.m_language, word, wordLength, static_cast<std::int32_t>(p));
        ++sentence.words;
        ++sentence.rawWords;
        sentence.syllables += syllables;
        sentence.longestWord = std::max(sentence.longestWord, wordLength);
        const wchar_t before = p > 0 ? m_text[p - 1] : 0;
        const bool properNoun =
            p != sentenceStart && word[0] >= L'A' && word[0] <= L'Z' && before != L'"' && before != L'\'';
        if (properNoun)
            ++sentence.properNouns;
        else if (syllables >= 3)
            ++sentence.complexWords;
        const WideString& lower = plain ? LowerPlain(p, length) : Lower(p, length);
        CTextAnalysis::WordFacts& facts = m_page.GetWordFacts(lower);
        // The lower-case copy serves as the word-kind key too unless normalising changes the word.
        if (m_lowerIsNormal)
            RecordKnownWordKind(m_block, m_page.m_language, lower, m_lowerLetters, properNoun, facts.m_knownFlags,
                                facts.m_stopLanguage);
        else
            CTextAnalysis::RecordWordKind(m_block, m_page.m_language, word, wordLength, properNoun, 0);
        if (facts.m_stopWord) {
            ++sentence.stopWords;
            return;
        }
        m_page.CountWordFrequency(facts, lower);
    }

    // The end of the word at p: white space, '.', '!', '?' or punctuation
    // other than '#', '-', '@' and an apostrophe that joins two word characters.
    // A letter and the lower-case letters after it never end a word: most of a
    // word is passed in a tight loop, which also tells IsPlainWord its answer.
    std::size_t ScanWord(std::size_t p) {
        if (m_wordEnd.Holds(p)) return m_wordEnd.Found();
        std::size_t i = p;
        if (i < m_size && IsAsciiLetter(m_text[i])) ++i;
        while (i < m_size && static_cast<std::uint32_t>(m_text[i] - L'a') < 26u) ++i;
        m_lowerRunStart = p;
        m_lowerRunEnd = i;
        return m_wordEnd.Next(i, m_size, [this](std::size_t at) { return EndsWord(at); });
    }

    bool EndsWord(std::size_t i) const {
        const wchar_t c = m_text[i];
        if (c >= 0 && c < 0x80 && c != L'\'') return kAsciiEndsWord.ends[c];
        if (IsWordMark(c)) return false;
        if (c == L'.' || c == L'!' || c == L'?') return true;
        const std::uint8_t bits = Of(c);
        if (bits & kSpace) return true;
        if (!(bits & kPunct)) return false;
        if (c != L'\'' && c != kRightQuote) return true;
        if (i + 1 >= m_size) return true;
        const wchar_t next = m_text[i + 1];
        return !(IsWordMark(next) || !(Of(next) & (kPunct | kSpace)));
    }

    // The MakeLower form of text[p, p+n) in a buffer reused for every word.
    const WideString& Lower(std::size_t p, std::size_t n) {
        m_lower.resize(n);
        m_lowerLetters = 0;
        bool normal = true;
        wchar_t* to = m_lower.data();
        for (const wchar_t* from = m_text + p; from != m_text + p + n; ++from, ++to) {
            const wchar_t c = *from;
            if (c >= L'a' && c <= L'z') ++m_lowerLetters;
            // What IsNormalForm looks for.
            normal = normal && c < 0x200B && c != L'\'';
            *to = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        }
        m_lowerIsNormal = normal;
        return m_lower;
    }

    // Lower() for a plain word: only its first letter may be upper case.
    const WideString& LowerPlain(std::size_t p, std::size_t n) {
        m_lower.assign(m_text + p, n);
        const bool upperFirst = m_lower[0] <= L'Z';
        if (upperFirst) m_lower[0] = static_cast<wchar_t>(m_lower[0] - L'A' + L'a');
        m_lowerLetters = static_cast<int>(n) - (upperFirst ? 1 : 0);
        m_lowerIsNormal = true;
        return m_lower;
    }

    bool IsKnownWord(std::size_t p, std::size_t n) { return g_wordKinds.count(Lower(p, n)) != 0; }

    // ---- Special tokens ---------------------------------------------------------------------

    // Most words: ASCII letters, lower case after the first, closed by white
    // space or the text's end, and not after a backquote that starts a token.
    // Every token below needs a mark, a digit, a second capital or a run
    // going on past such a word, so none starts at one.
    bool IsPlainWord(std::size_t p, std::size_t wordEnd) const {
        if (wordEnd == p || (wordEnd < m_size && !IsSpace(m_text[wordEnd])) || !IsAsciiLetter(m_text[p]))
            return false;
        if (m_lowerRunStart != p || m_lowerRunEnd != wordEnd) {
            for (std::size_t i = p + 1; i < wordEnd; ++i)
                if (m_text[i] < L'a' || m_text[i] > L'z') return false;
        }
        const bool backquotes = m_blockKind == kTextKindMetaDescription || m_blockKind == kTextKindDocumentTitle;
        return !backquotes || p == 0 || m_text[p - 1] != kBackquote;
    }

    // `wordEnd`: where the word at p ends.
    std::size_t ScanSpecialToken(std::size_t p, std::size_t wordEnd, std::int32_t& kind, bool& fromBackquote) {
        std::size_t n;
        bool formatted = false;
        if ((n = ScanBackquoted(p)) > 0) {
            fromBackquote = true;
            kind = kWordPlain;
        } else if ((n = ScanNumber(p, formatted)) > 0) {
            kind = formatted ? kWordFormattedNumber : kWordNumber;
        } else if ((n = ScanWebAddress(p)) > 0) {
            kind = kWordUrl;
        } else if ((n = ScanEmail(p)) > 0) {
            kind = kWordEmail;
        } else if ((n = ScanHandle(p)) > 0) {
            kind = kWordHandle;
        } else if ((n = ScanNameWithSuffix(p, kind)) > 0) {
        } else if ((n = ScanIdentifier(p)) > 0) {
            kind = kWordIdentifier;
        } else if ((n = ScanTrademark(p, wordEnd)) > 0) {
            kind = kWordTrademark;
        } else if ((n = ScanEllipsis(p)) > 0) {
            kind = kWordShorthand;
        }
        return n;
    }

    // Text after a backquote up to and including the next backquote, in meta
    // descriptions and document titles only.
    std::size_t ScanBackquoted(std::size_t p) {
        if (m_blockKind != kTextKindMetaDescription && m_blockKind != kTextKindDocumentTitle) return 0;
        if (p == 0 || m_text[p - 1] != kBackquote) return 0;
        const std::size_t close =
            m_nextBackquote.NextChar(m_text, p, m_size, kBackquote);
        return close < m_size ? close + 1 - p : 0;
    }

    // The number state machine; 0 when p starts no number.
    std::size_t ScanNumber(std::size_t p, bool& formatted) {
        enum State { kStart, kSign, kCurrency, kInteger, kPoint, kFraction, kExponent, kSuffix };
        State state = kStart;
        formatted = false;
        // Most words start with a letter: no state to run.
        const wchar_t first = m_text[p];
        if (!IsAsciiDigit(first) && first != L'+' && first != L'-' && !IsCurrency(first)) return 0;
        // A run of digits and commas too long to end within the look-ahead is no number.
        if (IsAsciiDigit(m_text[p])) {
            const std::size_t digitsEnd = m_digitRunEnd.Next(p, m_size, [this](std::size_t i) {
                return !IsAsciiDigit(m_text[i]) && m_text[i] != L',';
            });
            if (digitsEnd - p > kLookAhead || (digitsEnd - p == kLookAhead && digitsEnd < m_size)) return 0;
        }
        const std::size_t limit = std::min(m_size, p + kLookAhead);
        for (std::size_t i = p;; ++i) {
            if (i >= m_size) {
                const bool closes = state == kInteger || state == kFraction || state == kExponent || state == kSuffix;
                return closes ? i - p : 0;
            }
            if (i >= limit) return 0;
            const wchar_t c = m_text[i];
            const bool suffixChar = c == L'%' || IsAsciiLetter(c) || c > 0x7F;
            switch (state) {
                case kStart:
                    if (c == L'+' || c == L'-') state = kSign;
                    else if (IsCurrency(c)) state = kCurrency;
                    else if (IsAsciiDigit(c)) state = kInteger;
                    else return 0;
                    break;
                case kSign:
                    if (IsCurrency(c)) state = kCurrency;
                    else if (IsAsciiDigit(c)) state = kInteger;
                    else return 0;
                    break;
                case kCurrency:
                    if (IsAsciiDigit(c)) state = kInteger;
                    else return 0;
                    break;
                case kInteger:
                    if (IsAsciiDigit(c) || c == L',') break;
                    if (c == L'.') { state = kPoint; break; }
                    if (c == L'e' || c == L'E') { state = kExponent; break; }
                    if (IsSpace(c) || ClosesOnMark(i)) return i + 1 - p;
                    if (suffixChar) { state = kSuffix; break; }
                    return 0;
                case kPoint:
                    if (!IsAsciiDigit(c)) return 0;
                    state = kFraction;
                    break;
                case kFraction:
                    if (IsAsciiDigit(c)) break;
                    if (c == L'e' || c == L'E') { state = kExponent; break; }
                    if (IsSpace(c)) return Close(p, i);
                    if (suffixChar) { state = kSuffix; break; }
                    return Close(p, i);
                case kExponent:
                    if (IsAsciiDigit(c)) break;
                    if (IsSpace(c)) return Close(p, i);
                    if (suffixChar) { state = kSuffix; break; }
                    return Close(p, i);
                case kSuffix:
                    if (IsSpace(c)) return Close(p, i);
                    if (suffixChar) break;
                    return Close(p, i);
            }
            // Every state past a plain integer marks a formatted number.
            if (state != kInteger && state != kPoint) formatted = true;
        }
    }

    // '?' or '!' not doubled.
    bool ClosesOnMark(std::size_t i) const {
        const wchar_t c = m_text[i];
        return (c == L'?' || c == L'!') && At(i + 1) != c;
    }

    // The closing rules after a fraction, exponent or suffix, at i < size.
    std::size_t Close(std::size_t p, std::size_t i) const {
        const wchar_t c = m_text[i];
        if (IsSpace(c) || c == L',' || ClosesOnMark(i)) return i + 1 - p;
        if (c == L'.' && (i + 1 >= m_size || m_text[i + 1] == kNoBreakSpace || IsSpace(m_text[i + 1])))
            return i + 1 - p;
        return 0;
    }

    std::size_t ScanWebAddress(std::size_t p) const {
        const auto startsWith = [&](const wchar_t* prefix) {
            for (std::size_t i = p; *prefix; ++i, ++prefix)
                if (i >= m_size || m_text[i] != *prefix) return false;
            return true;
        };
        const wchar_t first = m_text[p];
        if (first != L'f' && first != L'w' && first != L'h') return 0;
        if (!startsWith(L"ftp:") && !startsWith(L"www.") && !startsWith(L"http:") && !startsWith(L"https:"))
            return 0;
        std::size_t i = p;
        while (i < m_size && IsAscii(m_text[i]) && !IsSpace(m_text[i])) ++i;
        return i - p;
    }

    // The end of the run of U+0001..U+007F up to white space that starts at p.
    std::size_t AsciiRunEnd(std::size_t p) {
        return m_asciiRunEnd.Next(p, m_size, [this](std::size_t i) {
            const wchar_t c = m_text[i];
            return !IsAscii(c) || IsSpace(c);
        });
    }

    std::size_t ScanEmail(std::size_t p) {
        if (!IsAscii(m_text[p])) return 0;
        const std::size_t end = AsciiRunEnd(p);
        if (end - p > kLookAhead) return 0;
        std::size_t i = m_nextAt.NextChar(m_text, p, m_size, L'@');
        if (i >= end) return 0;
        for (++i; i < end; ++i) {
            const wchar_t c = m_text[i];
            if (!IsAsciiAlnum(c) && c != L'-' && c != L'.') return 0;
        }
        return end - p;
    }

    std::size_t ScanHandle(std::size_t p) const {
        const auto handleChar = [](wchar_t c) { return IsAsciiAlnum(c) || c == L'_'; };
        if ((m_text[p] != L'@' && m_text[p] != L'#') || !handleChar(At(p + 1))) return 0;
        std::size_t i = p + 1;
        while (i < m_size && handleChar(m_text[i])) ++i;
        return i - p;
    }

    // A name ending in a known top-level domain or file-name extension.
    std::size_t ScanNameWithSuffix(std::size_t p, std::int32_t& kind) {
        if (!IsAscii(m_text[p])) return 0;
        const std::size_t runEnd = AsciiRunEnd(p);
        const std::size_t dot = m_nextDot.NextChar(m_text, p + 1, m_size, L'.');
        if (dot >= runEnd || dot - p >= kLookAhead) return 0;
        const std::size_t limit = std::min(runEnd, p + kLookAhead);
        bool hasLetter = false;
        for (std::size_t i = p; i < dot; ++i) hasLetter = hasLetter || IsAsciiLetter(m_text[i]);
        m_suffix.assign(1, L'.');
        std::size_t i = dot + 1;
        for (; i < limit; ++i) {
            const wchar_t c = m_text[i];
            if (IsAsciiAlnum(c)) {
                hasLetter = hasLetter || IsAsciiLetter(c);
                m_suffix.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
            } else if (m_suffix.size() > 1 && IsPunct(c)) {
                if (c != L'.' || !IsAsciiAlnum(At(i + 1))) break;
                m_suffix.assign(1, L'.');
            }
        }
        // A run still going at the look-ahead limit is no name.
        if (i == limit && limit < runEnd) return 0;
        if (m_suffix.size() < 2 || !hasLetter) return 0;
        const auto found = g_suffixKinds.find(m_suffix);
        if (found == g_suffixKinds.end()) return 0;
        kind = found->second;
        return i - p;
    }

    // Where an identifier's run stops at i.
    bool StopsIdentifier(std::size_t i) const {
        const wchar_t c = m_text[i];
        if (c > 0x7F || c == L',' || c == L'-' || c == L'.' || c == L'/') return true;
        if (IsAsciiAlnum(c)) return false;
        const std::uint8_t bits = Of(c);
        if (bits & kSpace) return true;
        if (!(bits & kPunct)) return true;
        return !IsBracket(c) && !IsAsciiAlnum(At(i + 1));
    }

    std::size_t ScanIdentifier(std::size_t p) {
        if (!IsAscii(m_text[p])) return 0;
        const std::size_t end =
            m_identifierEnd.Next(p, m_size, [this](std::size_t i) { return StopsIdentifier(i); });
        if (end == p || end - p > kLookAhead) return 0;
        int upper = 0, lower = 0, digits = 0, brackets = 0, inner = 0;
        for (std::size_t i = p; i < end; ++i) {
            const wchar_t c = m_text[i];
            if (c >= L'A' && c <= L'Z') ++upper;
            else if (c >= L'a' && c <= L'z') ++lower;
            else if (IsAsciiDigit(c)) ++digits;
            else if (IsBracket(c)) ++brackets;
            else ++inner;  // punctuation before a letter or digit
        }
        const wchar_t first = m_text[p];
        const bool letters = upper + lower > 0;
        const bool identifier = (upper >= 1 && lower >= 2 && first >= L'a' && first <= L'z') ||
                                (upper >= 3 && lower >= 2 && first >= L'A' && first <= L'Z') ||
                                (letters && digits > 0) || (letters && inner > 0) || brackets > 0;
        return identifier ? end - p : 0;
    }

    // A word carrying '®' or '™', the mark included. Both are punctuation, so
    // a mark met while scanning the word is where the word ends.
    std::size_t ScanTrademark(std::size_t p, std::size_t wordEnd) const {
        if (wordEnd >= m_size || wordEnd - p >= kLookAhead) return 0;
        const wchar_t c = m_text[wordEnd];
        return c == kRegistered || c == kTradeMark ? wordEnd + 1 - p : 0;
    }

    // A run up to white space with a '…' after its first character, up to it.
    std::size_t ScanEllipsis(std::size_t p) {
        const std::size_t space = m_nextSpace.Next(p, m_size, [this](std::size_t i) { return IsSpace(m_text[i]); });
        const std::size_t mark =
            m_nextEllipsis.NextChar(m_text, p + 1, m_size, kEllipsis);
        if (mark >= space || mark >= m_size || mark - p >= kLookAhead) return 0;
        return mark + 1 - p;
    }

    CTextAnalysis& m_page;
    CTextAnalysis& m_block;
    const wchar_t* m_text;
    std::size_t m_size;
    std::int32_t m_blockKind;
    // Settled once per block: whether words go to the spelling checker.
    bool m_checksSpelling;
    WideString m_lower;
    int m_lowerLetters = 0;  // of the word in m_lower, before lowering
    bool m_lowerIsNormal = true;  // the word in m_lower is IsNormalForm
    // What ScanWord last passed: a letter at m_lowerRunStart, then lower-case
    // letters up to m_lowerRunEnd.
    std::size_t m_lowerRunStart = static_cast<std::size_t>(-1);
    std::size_t m_lowerRunEnd = 0;
    WideString m_suffix;
    CForwardCursor m_nextBackquote;
    CForwardCursor m_asciiRunEnd;
    CForwardCursor m_nextDot;
    CForwardCursor m_identifierEnd;
    CForwardCursor m_nextSpace;
    CForwardCursor m_nextEllipsis;
    CForwardCursor m_nextAt;
    CForwardCursor m_wordEnd;
    CForwardCursor m_digitRunEnd;
};

}  // namespace

void CTextAnalysis::ScanBlock(CTextAnalysis& block, const WideString& text, std::int32_t blockKind) {
    // At most about one distinct word in five characters; a bound keeps a huge block from
    // reserving for words it does not hold.
    block.m_wordKinds.reserve(std::min<std::size_t>(text.size() / 5, 1024));
    CBlockScan(*this, block, text, blockKind).Run();
}
