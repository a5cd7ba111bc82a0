// Spelling: the bytes go through the delta/custom-dictionary line reader, and
// every line (and the bytes taken as raw wide characters, surrogates and
// values beyond Unicode included) through NormalizeWord and CheckSpelling
// under the tiny fixture dictionary, as English and as French.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Analysis/SpellChecker.h"
#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/TextConvert.h"
#include "FuzzSupport.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// LLVMFuzzerInitialize fills both pointers before the first input and aborts if either is null, so
// Check uses them without a test.
const CSpellLanguage* g_english = nullptr;
const CSpellLanguage* g_french = nullptr;

// Runs one word through both languages and aborts when a rule breaks: normalising must not
// lengthen a word, and checking the same word twice on one page must leave at most one recorded
// error.
void Check(const std::wstring& word) {
    for (const CSpellLanguage* language : {g_english, g_french}) {
        const auto length = static_cast<std::int32_t>(word.size());
        const std::wstring normal = CTextAnalysis::NormalizeWord(language, word.data(), length);
        if (normal.size() > word.size()) std::abort();
        CTextAnalysis page(language);
        page.StartElement(0, kTextKindRoot);
        page.CheckSpelling(language, word.data(), length, length);
        // The second call differs only in its last argument, 0 instead of the word's length. Both
        // calls share `page`, so the limit below covers them together.
        page.CheckSpelling(language, word.data(), length, 0);
        if (page.m_spellingErrors.size() > 1) std::abort();
        CTextAnalysis block(nullptr);
        CTextAnalysis::RecordWordKind(block, language, word.data(), length, false, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-spelling");
    FillWordKinds();
    CPrefs& prefs = GetRuleGlobalPrefs();
    prefs.m_spellingLanguage.m_value = L"en-us";
    prefs.m_appDictionaryDir = Utf8ToWide(std::string(ZEN_FIXTURES_DIR) + "/spelling/");
    CTextAnalysis::LoadLanguages();
    g_english = CTextAnalysis::LoadSpellingLanguage(L"en-us");
    g_french = CTextAnalysis::LoadSpellingLanguage(L"fr");
    // Without its dictionaries the target would run and test nothing, so it stops at once. The
    // Hunspell dictionary itself is demanded for English only.
    if (!g_english || !g_french || !g_english->m_hunspell.load()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ForEachDictionaryLine(bytes, [](const std::wstring& line) {
        // The line reader's contract: a line has at most 255 wide characters and holds no line
        // break.
        if (line.size() > 255 || line.find_first_of(L"\r\n") != std::wstring::npos) std::abort();
        Check(line);
    });
    // The division drops the bytes left over: with a 4-byte wchar_t, 10 bytes give 2 characters
    // and the last 2 bytes go unread. Fewer than 4 bytes give an empty word, which is still
    // checked.
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    // Copying the bytes avoids reading wide characters through a pointer that may not be aligned
    // for them.
    if (!raw.empty()) std::memcpy(raw.data(), data, raw.size() * sizeof(wchar_t));
    Check(raw);
    return 0;
}
