// STAND-IN for the parts of the text analyser still to come: start-up and
// shut-down (journalled), the custom dictionary's adder and the list of
// spelling languages, which tests set; spelling languages as bare records
// without dictionaries; no spelling check and no classification; and a block
// scan that counts nothing, which tests may replace with a scanner of their
// own. Each goes when the real part arrives.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "Analysis/TextAnalysis.h"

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

std::atomic<CTextAnalysis::BlockScanner> g_blockScanner{nullptr};


Tables& TheTables() {
    static Tables tables;
    return tables;
}

}  // namespace

void CTextAnalysis::Init() {
    StandInCall("CTextAnalysis::Init");
}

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

void CTextAnalysis::CheckSpelling(const WideString& word) {}

void CTextAnalysis::ClassifyText(CTextAnalysis& block, std::int32_t blockKind) {}

void CTextAnalysis::ScanBlock(CTextAnalysis& block, const WideString& text, std::int32_t blockKind) {
    BlockScanner scanner = g_blockScanner.load();
    if (scanner) scanner(*this, block, text, blockKind);
}

void CTextAnalysis::SetBlockScanner(BlockScanner scanner) {
    g_blockScanner.store(scanner);
}
