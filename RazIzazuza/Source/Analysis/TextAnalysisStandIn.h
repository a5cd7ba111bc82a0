// STAND-IN for the text analyser until it arrives: start-up, shut-down, the
// custom dictionary's adder and the list of spelling languages, which tests
// set. Each call of Init, Term and AddCustomWord goes to the stand-in
// journal. The real class replaces this file (and its .cpp) whole.
#pragma once

#include <vector>

#include "Foundation/EngineTypes.h"

struct SpellingLanguage {
    WideString m_name;  // display name
    WideString m_tag;   // language tag, such as "en-us"
};

class CTextAnalysis {
public:
    static void Init();
    static void Term();
    // Adds the word to the custom dictionary (flag 1); a word already there
    // only gets its flag set again.
    static void AddCustomWord(const wchar_t* word);

    // The spelling languages in load order (empty until set).
    static std::vector<SpellingLanguage> GetSpellingLanguages();
    static void SetSpellingLanguages(std::vector<SpellingLanguage> languages);
    // The custom dictionary's words in the order first added.
    static std::vector<WideString> GetCustomWords();
    static void ClearCustomWords();
};
