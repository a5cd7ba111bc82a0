// STAND-IN for the parts of the text analyser still to come: shut-down, the
// spelling-language and custom-dictionary loaders (journalled), the custom
// dictionary's adder and the list of spelling languages, which tests set;
// spelling languages as bare records without dictionaries; no spelling check
// and no classification; word kinds without normalising and without the
// foreign-word test. Each goes when the real part arrives.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"

#include "Foundation/StandInJournal.h"

namespace {

struct Tables {
    std::mutex lock;
    std::vector<SpellingLanguage> languages;
    std::vector<WideString> words;
    bool changed = false;
    // Records live until the process ends, so the pointers handed out stay valid.
    std::map<WideString, std::unique_ptr<CSpellLanguage>> spellLanguages;
};

Tables& TheTables() {
    static Tables tables;
    return tables;
}

}  // namespace

void CTextAnalysis::Term() {
    StandInCall("CTextAnalysis::Term");
}

void CTextAnalysis::AddCustomWord(const wchar_t* word) {
    StandInCall("CTextAnalysis::AddCustomWord");
    if (!word) return;
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.changed = true;
    if (std::find(t.words.begin(), t.words.end(), word) == t.words.end()) t.words.emplace_back(word);
}

std::vector<SpellingLanguage> CTextAnalysis::GetSpellingLanguages() {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.languages;
}

void CTextAnalysis::SetSpellingLanguages(std::vector<SpellingLanguage> languages) {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.languages = std::move(languages);
}

std::vector<WideString> CTextAnalysis::GetCustomWords() {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.words;
}

void CTextAnalysis::ClearCustomWords() {
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    t.words.clear();
    t.changed = false;
}

const CSpellLanguage* CTextAnalysis::LoadSpellingLanguage(const WideString& tag) {
    StandInCall("CTextAnalysis::LoadSpellingLanguage");
    if (tag.empty()) return nullptr;
    Tables& t = TheTables();
    std::lock_guard<std::mutex> guard(t.lock);
    std::unique_ptr<CSpellLanguage>& record = t.spellLanguages[tag];
    if (!record) {
        record = std::make_unique<CSpellLanguage>();
        record->m_xmlLang = tag;
        record->m_primaryTag = tag.substr(0, tag.find(L'-'));
    }
    return record.get();
}

void CTextAnalysis::LoadLanguages() {
    StandInCall("CTextAnalysis::LoadLanguages");
}

void CTextAnalysis::LoadCustomDictionary() {
    StandInCall("CTextAnalysis::LoadCustomDictionary");
}

// Called for every word: not journalled.
void CTextAnalysis::CheckSpelling(const CSpellLanguage* language, const wchar_t* word, std::int32_t length,
                                  std::int32_t offset) {}

void CTextAnalysis::ClassifyText(CTextAnalysis& block, std::int32_t blockKind) {}

// Called for every word and token: not journalled. The token's own kind, else
// the word's built-in flags, else a plain word.
void CTextAnalysis::RecordWordKind(CTextAnalysis& block, const CSpellLanguage* language, const wchar_t* word,
                                   std::int32_t length, bool properNoun, std::int32_t kind) {
    if (length <= 0) return;
    thread_local WideString lower;
    lower.assign(word, static_cast<std::size_t>(length));
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    std::int32_t flags = kind;
    if (flags == 0) {
        const auto known = g_wordKinds.find(lower);
        flags = known != g_wordKinds.end() && known->second != 0 ? known->second : kWordPlain;
    }
    auto entry = block.m_wordKinds.lower_bound(lower);
    if (entry == block.m_wordKinds.end() || entry->first != lower)
        entry = block.m_wordKinds.emplace_hint(entry, lower, WordKind{});
    ++entry->second.m_count;
    entry->second.m_flags = flags;
}
