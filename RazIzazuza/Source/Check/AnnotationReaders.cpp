#include "Check/AnnotationReaders.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

// What the engine reads wherever it is written, whatever the rules: the
// accessibility tree, of the computed style; the links' purposes, of the
// table cells around them. What it reads of some elements only (a link's
// role, name and description; the text type of the elements the cascade
// styles) its writers write there whatever the rules.
constexpr std::string_view kEngineReads[] = {
    "qvx-css-hidden",
    "qvx-css-offscreen",
    "qvx-css-before-content-string",
    "qvx-css-after-content-string",
    "qvx-acc-cell-headers",
};

// The characters of the annotations' own names: a name ends at any other,
// so a text names at worst a shorter name than it meant, and more is written.
template <class Char>
bool IsNameChar(Char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

template <class Char>
bool Holds(std::basic_string_view<Char> text, std::string_view ascii) {
    return text.find(std::basic_string<Char>(ascii.begin(), ascii.end())) != std::basic_string_view<Char>::npos;
}


std::uint64_t Mix(std::uint64_t word, std::uint64_t value) { return (word ^ value) * 0x100000001b3ULL; }

// A text's place, length and a few characters at either end: replacing a
// text, even by one of the same length in the same buffer, shows. Made for
// every page: a few words per text, not the text.
template <class Text>
void Fold(std::uint64_t& word, const Text& text) {
    word = Mix(word, reinterpret_cast<std::uintptr_t>(text.data()));
    word = Mix(word, text.size());
    const std::size_t ends = std::min<std::size_t>(text.size(), 4);
    for (std::size_t i = 0; i < ends; ++i)
        word = Mix(Mix(word, static_cast<std::uint64_t>(text[i])),
                   static_cast<std::uint64_t>(text[text.size() - 1 - i]));
}

// Every text of the set that is evaluated on a page, to each visitor.
template <class Visit>
void ForEachText(const CRuleSet& rules, Visit visit) {
    for (const auto& [ruleId, rule] : rules.m_rules) {
        if (!rule)
            continue;
        visit(std::wstring_view(rule->m_predicate));
        visit(std::string_view(reinterpret_cast<const char*>(rule->m_detail.data()), rule->m_detail.size()));
        for (const RuleConditional& conditional : rule->m_conditionals) {
            visit(std::wstring_view(conditional.m_predicate));
            visit(std::string_view(reinterpret_cast<const char*>(conditional.m_detail.data()),
                                   conditional.m_detail.size()));
        }
    }
    for (const auto& rule : rules.m_statsRules) {
        if (!rule)
            continue;
        visit(std::wstring_view(rule->m_nodePath));
        visit(std::wstring_view(rule->m_valueExpr));
    }
    for (const auto& rule : rules.m_parseLinkRules) {
        if (!rule)
            continue;
        visit(std::string_view(rule->m_nodePath));
        visit(std::string_view(rule->m_valueExpr));
        for (const auto& [name, expression] : rule->m_context)
            visit(std::string_view(expression));
    }
}

struct CKnownReaders {
    std::mutex mutex;
    std::uint64_t word = 0;
    const CRuleSet* rules = nullptr;
    std::shared_ptr<const CAnnotationReaders> readers;
};

CKnownReaders& Known() {
    static CKnownReaders known;
    return known;
}

}  // namespace

CAnnotationReaders CAnnotationReaders::None() {
    CAnnotationReaders readers;
    readers.m_all = false;
    return readers;
}

std::shared_ptr<const CAnnotationReaders> CAnnotationReaders::OfRuleSet(const CRuleSet& rules) {
    static const auto all = std::make_shared<const CAnnotationReaders>();
    if (rules.m_rules.empty())
        return all;
    std::uint64_t word = 0xcbf29ce484222325ULL;
    std::size_t texts = 0;
    ForEachText(rules, [&](auto text) {
        Fold(word, text);
        ++texts;
    });
    word = Mix(word, texts);
    CKnownReaders& known = Known();
    std::lock_guard<std::mutex> guard(known.mutex);
    if (known.readers && known.rules == &rules && known.word == word)
        return known.readers;
    CAnnotationReaders readers = None();
    for (const std::string_view name : kEngineReads)
        readers.AddName(name);
    ForEachText(rules, [&](auto text) { readers.AddText(text); });
    known.rules = &rules;
    known.word = word;
    known.readers = std::make_shared<const CAnnotationReaders>(std::move(readers));
    return known.readers;
}

void CAnnotationReaders::AddText(std::wstring_view text) { Scan(text); }

void CAnnotationReaders::AddText(std::string_view text) { Scan(text); }

void CAnnotationReaders::AddName(std::string_view name) {
    if (!m_all && std::find(m_names.begin(), m_names.end(), name) == m_names.end())
        m_names.emplace_back(name);
}

template <class Char>
void CAnnotationReaders::Scan(std::basic_string_view<Char> text) {
    if (m_all)
        return;
    const auto skipSpace = [&](std::size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        return at;
    };
    // Adds the name that starts at `at`, if any; gives where it ends.
    const auto addNameAt = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && IsNameChar(text[end]))
            ++end;
        if (end > at)
            AddName(std::string(text.begin() + at, text.begin() + end));
        return end;
    };
    // Attribute steps, whatever their names' prefix: the links' own
    // annotations have plain names.
    const std::basic_string<Char> axis = {'a', 't', 't', 'r', 'i', 'b', 'u', 't', 'e'};
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '@') {
            addNameAt(skipSpace(at + 1));
        } else if ((at == 0 || !IsNameChar(text[at - 1])) && text.substr(at).starts_with(axis)) {
            const std::size_t colons = skipSpace(at + axis.size());
            if (text.substr(colons).starts_with(std::basic_string<Char>(2, ':')))
                addNameAt(skipSpace(colons + 2));
        }
    }
    bool mentioned = false;
    for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
        if (text[at] != 'q' || text[at + 1] != 'v' || text[at + 2] != 'x')
            continue;
        mentioned = true;
        if (at + 3 >= text.size() || text[at + 3] != '-')
            continue;
        at = addNameAt(at) - 1;
    }
    if (mentioned && (Holds(text, "@*") || Holds(text, "attribute::") || Holds(text, "@node(")))
        m_all = true;
}

bool CAnnotationReaders::Reads(std::string_view name) const {
    return m_all || std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}
