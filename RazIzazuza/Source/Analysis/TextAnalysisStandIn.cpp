// STAND-IN for the text analyser; see the header.
#include "Analysis/TextAnalysisStandIn.h"

#include <algorithm>
#include <mutex>

#include "Foundation/StandInJournal.h"

namespace {

struct Tables {
    std::mutex lock;
    std::vector<SpellingLanguage> languages;
    std::vector<WideString> words;
    bool changed = false;
};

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
