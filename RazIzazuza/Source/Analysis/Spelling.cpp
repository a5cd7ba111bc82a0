// Spelling: the catalogue of spelling languages ("languages.xml"), one
// checker per language made on first use, and the check of one word.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Analysis/CharClass.h"
#include "Analysis/SpellChecker.h"
#include "Analysis/TextAnalysis.h"
#include "Analysis/WordKinds.h"
#include "Foundation/Charset.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// Option bits of "SpellingOptions": words skipped.
constexpr std::int64_t kSkipNoLowerCase = 1;
constexpr std::int64_t kSkipCapitalized = 4;
constexpr std::int64_t kSkipDigits = 8;
// Tested in CheckSpelling and not in SkippedByOptions: it needs the verdict, which comes from
// Look.
constexpr std::int64_t kSkipKnownTokens = 16;

// Column and location flags share the upper half of a position; the flags
// take its top four bits.
constexpr std::uint32_t kColumnMask = (1u << 28) - 1;

// The records in languages hold bare pointers to the checkers owned here, and analysers hold bare
// pointers to the records. So neither may be destroyed when a new catalogue is loaded; the
// checkers go in Term, after the records' pointers to them are cleared.
struct Catalogue {
    // Guards the catalogue and the making of checkers.
    std::mutex lock;
    std::vector<std::unique_ptr<CSpellLanguage>> languages;
    // Tag to position in languages, so the two must be replaced together.
    std::map<WideString, std::size_t> index;
    // Records of replaced catalogues: analysers may still point at them.
    std::vector<std::unique_ptr<CSpellLanguage>> retired;
    std::vector<std::unique_ptr<CSpellChecker>> checkers;
};

Catalogue& TheCatalogue() {
    static Catalogue catalogue;
    return catalogue;
}

NarrowString DictionaryFolder() {
    // File names are appended with no separator added, so the folder must end in one.
    const wchar_t* folder = GetRuleGlobalPrefs().GetDictionaryDir(0);
    return WideToUtf8(folder ? folder : L"");
}

bool IsReadable(const NarrowString& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

// Makes the language's checker; under the catalogue's lock.
void MakeChecker(Catalogue& catalogue, CSpellLanguage& language) {
    const NarrowString folder = DictionaryFolder();
    const NarrowString affix = folder + language.m_affixFile;
    const NarrowString dict = folder + language.m_dictFile;
    const NarrowString app = language.m_appFile.empty() ? NarrowString() : folder + language.m_appFile;
    const NarrowString names = language.m_namesFile.empty() ? NarrowString() : folder + language.m_namesFile;
    // Hunspell gives a checker that rejects every word when a file is missing.
    for (const NarrowString* path : {&affix, &dict, &app, &names}) {
        if (path->empty() || IsReadable(*path)) continue;
        // The return below leaves m_hunspell null, so each later LoadSpellingLanguage tries again;
        // the flag keeps the log to one line for a language.
        if (!language.m_reportedUnreadable)
            g_theLog.Log(kLogError, "CTextAnalysis::LoadSpellingLanguage: cannot read %hs\n", path->c_str());
        language.m_reportedUnreadable = true;
        return;
    }
    try {
        CHunspell hunspell(affix, dict);
        if (hunspell.IsNull()) return;
        auto checker = std::make_unique<CSpellChecker>(std::move(hunspell));
        // Stored before the words are added because AddDeltaWords takes the checker from this
        // field. The release store pairs with the acquire loads in ChecksSpelling and
        // CheckSpelling: a thread that sees the pointer also sees the constructed checker.
        language.m_hunspell.store(checker.get(), std::memory_order_release);
        catalogue.checkers.push_back(std::move(checker));
        CTextAnalysis::AddDeltaWords(language);
        if (!app.empty()) language.m_hunspell.load()->AddDictionary(app);
        if (!names.empty()) language.m_hunspell.load()->AddDictionary(names);
    } catch (const std::bad_alloc&) {
        g_theLog.Log(kLogError, "CTextAnalysis::LoadSpellingLanguage: caught unexpected std::bad_alloc\n");
    }
}

}  // namespace

// ---- CSpellChecker ----------------------------------------------------------------------

CSpellChecker::CSpellChecker(CHunspell hunspell)
    : m_hunspell(std::move(hunspell)), m_encoding(m_hunspell.GetEncoding()) {
    // m_encoding is read from the member because the parameter is already moved from; that needs
    // m_hunspell to be declared first. Only a to z are folded, whatever the locale.
    NarrowString upper;
    for (char c : m_encoding) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    m_utf8 = upper == "UTF-8" || upper == "UTF8";
}

bool CSpellChecker::Encode(const wchar_t* word, std::size_t length, NarrowString& bytes) const {
    // On false, bytes may hold the front part of the word and must not be used.
    bytes.clear();
    if (m_utf8) {
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint32_t>(word[i]);
            // A zero would end the c_str() handed to Hunspell early; surrogates and values above
            // 0x10FFFF have no UTF-8 form. A negative wchar_t becomes a large value in the cast
            // and is refused too.
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
            if (c < 0x80) {
                bytes.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
                bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else if (c < 0x10000) {
                bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return true;
    }
    // The converter leaves out what the set lacks: a word that does not come
    // back whole would be checked as another word.
    const WideString wide(word, length);
    if (wide.find(L'\0') != WideString::npos) return false;
    bytes = WideToCharset(wide.c_str(), m_encoding.c_str());
    // An empty word fails here but passes the UTF-8 branch with empty bytes, hence the separate
    // test in CheckSpelling.
    return !bytes.empty() && CharsetToWide(bytes.c_str(), m_encoding.c_str()) == wide;
}

CSpellChecker::Verdict CSpellChecker::Look(const NarrowString& bytes) {
    // One lock covers the cache and the Hunspell handle, so lookups in one language take turns,
    // and no verdict from before an AddWord can be stored after it.
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_verdicts.find(bytes);
    if (found != m_verdicts.end()) return found->second;
    // The cache is emptied whole when a new word meets 65,536 entries. Verdicts are returned by
    // value, so no caller is left with a pointer into it.
    if (m_verdicts.size() >= kMaxVerdicts) m_verdicts.clear();
    const Verdict verdict{m_hunspell.Spell(bytes.c_str()),
                          bytes.size() >= 3 && CHtml5Validator::IsKnownToken(bytes.c_str())};
    m_verdicts.emplace(bytes, verdict);
    return verdict;
}

void CSpellChecker::AddWord(const NarrowString& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hunspell.AddWord(bytes.c_str());
    // A cached rejection would otherwise outlive the word's addition.
    m_verdicts.clear();
}

bool CSpellChecker::AddDictionary(const NarrowString& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_verdicts.clear();
    return m_hunspell.AddDictionary(path);
}

// ---- The catalogue ----------------------------------------------------------------------

void CTextAnalysis::LoadLanguages() {
    // Built aside without the lock, so reading the file holds up no lookup.
    std::vector<std::unique_ptr<CSpellLanguage>> languages;
    std::map<WideString, std::size_t> index;
    const WideString path = Utf8ToWide(DictionaryFolder()) + L"languages.xml";
    try {
        CXmlDoc doc;
        doc.LoadDoc(path);
        const CXmlNodeList nodes(doc, L"/languages/language");
        for (long i = 0; i < nodes.GetCount(); ++i) {
            const CXmlNode node = nodes.GetItem(i);
            auto language = std::make_unique<CSpellLanguage>();
            language->m_affixFile = WideToUtf8(node.GetText(L"affix", L""));
            language->m_appFile = WideToUtf8(node.GetText(L"app", L""));
            language->m_dictFile = WideToUtf8(node.GetText(L"dict", L""));
            language->m_namesFile = WideToUtf8(node.GetText(L"names", L""));
            language->m_deltaFile = node.GetText(L"delta", L"");
            language->m_xmlLang = node.GetText(L"@xml:lang", L"");
            language->m_name = node.GetText(L"name", L"");
            // "en-US" gives "en"; without a hyphen find returns npos and substr takes the whole
            // tag.
            language->m_primaryTag = language->m_xmlLang.substr(0, language->m_xmlLang.find(L'-'));
            const std::size_t position = languages.size();
            index[language->m_xmlLang] = position;
            // A primary "en-US" is also found under plain "en".
            if (node.GetText(L"@primary", L"") == L"true") index[language->m_primaryTag] = position;
            languages.push_back(std::move(language));
        }
    } catch (CError* error) {
        // Languages read before the error are kept, and the old catalogue is replaced even when
        // there are none.
        CError::Delete(error);
    }
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    // Moving the unique_ptr keeps each record at its address, so pointers held by analysers stay
    // valid.
    for (auto& old : catalogue.languages) catalogue.retired.push_back(std::move(old));
    catalogue.languages = std::move(languages);
    catalogue.index = std::move(index);
}

std::vector<SpellingLanguage> CTextAnalysis::GetSpellingLanguages() {
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    std::vector<SpellingLanguage> list;
    for (const auto& language : catalogue.languages) list.push_back({language->m_name, language->m_xmlLang});
    return list;
}

// Finds the record for a tag and makes its checker on first use. The record is returned even when
// no checker could be made, so callers still have to ask ChecksSpelling; nullptr means that the
// tag is not in the catalogue.
const CSpellLanguage* CTextAnalysis::LoadSpellingLanguage(const WideString& tag) {
    const WideString preferred = GetRuleGlobalPrefs().m_spellingLanguage.m_value;
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    const auto found = catalogue.index.find(tag);
    if (found == catalogue.index.end()) return nullptr;
    CSpellLanguage* language = catalogue.languages[found->second].get();
    const auto preference = catalogue.index.find(preferred);
    // A bare tag follows the user's preference: with "en-GB" preferred, "en" leads to "en-GB",
    // while "en-US" stays itself and "de" is left alone because its primary tag differs.
    if (preference != catalogue.index.end() && tag.find(L'-') == WideString::npos) {
        CSpellLanguage* byPreference = catalogue.languages[preference->second].get();
        if (language->m_primaryTag == byPreference->m_primaryTag) language = byPreference;
    }
    if (!language->m_hunspell.load(std::memory_order_acquire) && !language->m_dictFile.empty())
        MakeChecker(catalogue, *language);
    return language;
}

void CTextAnalysis::AddDeltaWords(CSpellLanguage& language) {
    CSpellChecker* checker = language.m_hunspell.load(std::memory_order_acquire);
    if (!checker || language.m_deltaFile.empty()) return;
    NarrowString content;
    if (!ReadDictionaryFile(Utf8ToWide(DictionaryFolder()) + language.m_deltaFile, content)) return;
    NarrowString bytes;
    ForEachDictionaryLine(content, [&](const WideString& word) {
        // Blank lines and words the dictionary's character set cannot hold are left out.
        if (!word.empty() && checker->Encode(word.data(), word.size(), bytes)) checker->AddWord(bytes);
    });
}

// ---- The check of one word --------------------------------------------------------------

namespace {

struct WordShape {
    bool hyphen = false;
    bool lower = false;
    bool digit = false;
    bool firstUpper = false;
};

bool SkippedByOptions(const WordShape& shape, std::int64_t options) {
    return ((options & kSkipCapitalized) && shape.firstUpper) || ((options & kSkipNoLowerCase) && !shape.lower) ||
           ((options & kSkipDigits) && shape.digit);
}

// Only ASCII letters and digits set the flags. With passOverFinalS a closing s does not count as
// lower case, so "PDFs" is treated like "PDF" and kSkipNoLowerCase passes over both.
WordShape ShapeOf(const wchar_t* w, std::size_t length, bool passOverFinalS) {
    WordShape shape;
    if (length > 0) shape.firstUpper = w[0] >= L'A' && w[0] <= L'Z';
    for (std::size_t i = 0; i < length; ++i) {
        const wchar_t c = w[i];
        if (passOverFinalS && i + 1 == length && c == L's') break;
        if (c == L'-') shape.hyphen = true;
        else if (c >= L'a' && c <= L'z') shape.lower = true;
        else if (c >= L'0' && c <= L'9') shape.digit = true;
    }
    return shape;
}

// A hyphenated word Hunspell rejected: its parts of two or more letters that
// the options do not skip must each be accepted.
bool PartsAreCorrect(CSpellChecker& checker, const WideString& w, std::int64_t options) {
    thread_local NarrowString bytes;
    std::size_t start = 0;
    while (start < w.size()) {
        std::size_t end = w.find(L'-', start);
        if (end == WideString::npos) end = w.size();
        const wchar_t* part = w.data() + start;
        const std::size_t length = end - start;
        // Moved on before the continue below, which would otherwise meet the same part for ever.
        start = end + 1;
        int letters = 0;
        for (std::size_t i = 0; i < length; ++i)
            if (charclass::Of(part[i]) & charclass::kLetter) ++letters;
        // In "x-ray" the x is passed over and only "ray" is looked up.
        if (letters < 2 || SkippedByOptions(ShapeOf(part, length, false), options)) continue;
        // A part that cannot be encoded fails the word, whereas CheckSpelling leaves a whole word
        // of that sort unchecked.
        if (!checker.Encode(part, length, bytes) || !checker.Spell(bytes)) return false;
    }
    return true;
}

}  // namespace

// An empty spelling preference turns checking off even for languages whose checker is already
// made.
bool CTextAnalysis::ChecksSpelling(const CSpellLanguage* language) {
    return language && language->m_hunspell.load(std::memory_order_acquire) &&
           !GetRuleGlobalPrefs().m_spellingLanguage.m_value.empty();
}

// A word is reported only after each way out has failed: the options on its shape, the cached
// verdict, the custom words and, for a hyphenated word, its parts. The custom words and the parts
// are tried only once Hunspell has rejected the whole.
void CTextAnalysis::CheckSpelling(const CSpellLanguage* language, const wchar_t* word, std::int32_t length,
                                  std::int32_t offset) {
    if (length <= 0 || !word || !ChecksSpelling(language)) return;
    CSpellChecker* checker = language->m_hunspell.load(std::memory_order_acquire);
    if (!checker) return;
    const std::int64_t options = GetRuleGlobalPrefs().m_spellingOptions.m_value;

    thread_local WideString w;
    thread_local NarrowString bytes;
    NormalizeWordInto(language, word, static_cast<std::size_t>(length), w);
    if (!checker->Encode(w.data(), w.size(), bytes) || bytes.empty()) return;
    const WordShape shape = ShapeOf(w.data(), w.size(), true);
    if (SkippedByOptions(shape, options)) return;
    const CSpellChecker::Verdict verdict = checker->Look(bytes);
    if ((options & kSkipKnownTokens) && verdict.m_knownToken) return;

    if (verdict.m_correct || IsCustomWord(w)) return;
    if (shape.hyphen && PartsAreCorrect(*checker, w, options)) return;

    // Only the first place of a misspelt word is kept in m_spellingErrors.
    if (!m_misspeltWords.insert(w).second) return;
    const auto line = static_cast<std::uint32_t>(m_position);
    const auto high = static_cast<std::uint32_t>(m_position >> 32);
    // The sum is made in 64 bits and capped, so a large offset cannot run into the flags. With an
    // upper half of 0x20000005 and an offset of 3 the column becomes 8, and the flag bits go back
    // on top: 0x20000008.
    const std::uint64_t column = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(high & kColumnMask) + static_cast<std::uint32_t>(std::max(offset, 0)),
        kColumnMask);
    m_spellingErrors[w] = line | ((column | (high & ~kColumnMask)) << 32);
}

// ---- Shut-down --------------------------------------------------------------------------

void CTextAnalysis::Term() {
    if (HostCanWritePrefsStore()) SaveCustomDictionary();
    Catalogue& catalogue = TheCatalogue();
    std::lock_guard<std::mutex> guard(catalogue.lock);
    // Both lists lose their pointers before the checkers go; the records stay, and ChecksSpelling
    // then answers false for them. CheckSpelling uses its pointer without this lock, so no word
    // may be under check by now.
    for (auto* list : {&catalogue.languages, &catalogue.retired})
        for (auto& language : *list) language->m_hunspell.store(nullptr, std::memory_order_release);
    catalogue.checkers.clear();
}
