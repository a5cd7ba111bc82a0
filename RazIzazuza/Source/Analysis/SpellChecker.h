// The checker of one spelling language: its Hunspell handle, the dictionary's
// character set and a bounded cache of what is known of a word (Hunspell's
// verdict, which never changes once the delta words are in, and whether it is
// an HTML token). Safe to use from several threads.
#pragma once

#include <functional>
#include <mutex>
#include <unordered_map>

#include "Foundation/EngineTypes.h"
#include "Linux/Hunspell.h"

class CSpellChecker {
public:
    explicit CSpellChecker(CHunspell hunspell);

    // The word in the dictionary's character set; false when a character has
    // no place there (the word is then not checked).
    bool Encode(const wchar_t* word, std::size_t length, NarrowString& bytes) const;
    struct Verdict {
        bool m_correct;     // Hunspell accepts the word
        bool m_knownToken;  // three or more bytes and an HTML or ARIA token
    };
    Verdict Look(const NarrowString& bytes);
    bool Spell(const NarrowString& bytes) { return Look(bytes).m_correct; }
    // Adds a delta word, already in the dictionary's character set.
    void AddWord(const NarrowString& bytes);
    bool AddDictionary(const NarrowString& path);

private:
    static constexpr std::size_t kMaxVerdicts = 1 << 16;

    std::mutex m_lock;
    CHunspell m_hunspell;
    NarrowString m_encoding;
    bool m_utf8;
    std::unordered_map<NarrowString, Verdict> m_verdicts;
};

// The bytes of a delta list or custom dictionary, a leading byte-order mark
// skipped; false (and a log line) when the file cannot be opened.
bool ReadDictionaryFile(const WideString& path, NarrowString& content);

// The lines of a delta list or custom dictionary (UTF-8, a leading byte-order
// mark skipped): pieces of at most 255 characters, each cut at its first CR
// or LF.
void ForEachDictionaryLine(const NarrowString& content, const std::function<void(const WideString&)>& take);
