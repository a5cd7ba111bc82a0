// Matching selectors against element wrappers: simple selectors and
// pseudo-classes directly, compounds and combinators with a memo per match,
// and the cached XPath text where the direct test cannot decide.
#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_set>

#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>

#include "CssSelect/CssSelector.h"
#include "Foundation/SmallVector.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"

using Types = CCssEngineTypes;
using Complex = Types::CssComplexSelector;
using Compound = Types::CssCompoundSelector;
using Element = Types::CssElement;
using Context = Types::CssApplyContext;

// Totals over all selectors, raised only in EvaluateXPath; m_xpathRuns, raised beside the first,
// counts for one selector.
std::uint32_t Complex::s_xpathEvaluations = 0;
std::uint32_t Complex::s_xpathMatches = 0;

namespace {

// The order of the values matters: std::max over candidates picks the best answer, and kNo being 0
// lets an answer be tested as a condition. kUndecided means that the direct test cannot tell and
// the XPath text has to.
enum : int { kNo = 0, kUndecided = 1, kYes = 2 };

// Both must hold.
int Combine(int r, int t) {
    // kNo wins even over kUndecided, so a sure failure never costs an XPath run. Combine(kYes,
    // kUndecided) is kUndecided, Combine(kNo, kUndecided) is kNo.
    if (r == kNo || t == kNo)
        return kNo;
    return r == kYes && t == kYes ? kYes : kUndecided;
}

// Names hashed once and shared by the tests below, so that an element name is compared as a
// CssHashedName rather than as text.
struct MatchNames {
    CssHashedName star{"*"};
    CssHashedName a{"a"}, area{"area"}, input{"input"}, button{"button"}, select{"select"}, textarea{"textarea"};
    CssHashedName optgroup{"optgroup"}, option{"option"}, fieldset{"fieldset"}, legend{"legend"};
    CssHashedName audio{"audio"}, video{"video"}, details{"details"}, iframe{"iframe"};
    CssHashedName tabindex{"tabindex"}, type{"type"}, hidden{"hidden"}, controls{"controls"};
    std::unordered_set<const UtfString*> caseInsensitive;
    std::vector<CssHashedName> caseInsensitiveNames;

    MatchNames() {
        static const char* const kNames[] = {
            "accept", "accept-charset", "align", "alink", "axis", "bgcolor", "charset", "checked", "clear",
            "codetype", "color", "compact", "declare", "defer", "dir", "direction", "disabled", "enctype", "face",
            "frame", "hreflang", "http-equiv", "lang", "language", "link", "media", "method", "multiple", "nohref",
            "noresize", "noshade", "nowrap", "readonly", "rel", "rev", "rules", "scope", "scrolling", "selected",
            "shape", "target", "text", "type", "valign", "valuetype", "vlink",
        };
        for (const char* name : kNames) {
            caseInsensitiveNames.emplace_back(std::string_view(name));
            // The set is searched by pointer, not by text, so an attribute name is found only if
            // its own GetPointer gives the same address. caseInsensitiveNames may move its
            // elements while it grows, so that address must not depend on where the CssHashedName
            // itself lies.
            caseInsensitive.insert(caseInsensitiveNames.back().GetPointer());
        }
    }
};

const MatchNames& Names() {
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const MatchNames names;
    return names;
}

// A fact read only from an element that has attributes at all.
bool HasFact(Element& element, std::uint32_t fact) {
    if (!element.HasAttributes())
        return false;
    // ComputeFacts has to come before the bit is read, as it does in MayMatch before m_presentBits
    // is used.
    element.ComputeFacts(fact);
    return element.HasFact(fact);
}

// Folds ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// unchanged, so those characters compare exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
    // Equal lengths are also what allows the loop to index both views with the same i.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

std::size_t FindFolded(std::string_view text, std::string_view part) {
    // The loop below relies on part being no longer than text. An empty part is found at 0.
    if (part.size() > text.size())
        return std::string_view::npos;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (EqualFolded(text.substr(at, part.size()), part))
            return at;
    return std::string_view::npos;
}

bool IsWordSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// p = a*k + b for some whole k >= 0.
bool MatchesAnPlusB(long long p, long long a, long long b) {
    // Has to be handled first, since the remainder and the division below would divide by zero.
    if (a == 0)
        return p == b;
    // p counts from 1. For 2n+1 and p = 5, diff is 4 and 4 / 2 = 2, a match. For -n+3, p = 2 gives
    // -1 / -1 = 1, a match, while p = 4 gives 1 / -1 = -1: it divides evenly, but k would be
    // negative.
    const long long diff = p - b;
    return diff % a == 0 && diff / a >= 0;
}

// Leaves 2 on the element and 1 on its unmarked ancestors, so a mark of 1 says that a marked
// element lies somewhere below.
void MarkFocused(Element& element) {
    if (element.m_focusMark == 0 || element.m_focusMark == 1)
        element.m_focusMark = 2;
    // Stops at the first ancestor that already has a mark, because the call that marked it went on
    // to the ancestors above it. Repeated calls in one subtree therefore stay short.
    for (Element* parent = element.m_parent; parent && parent->m_focusMark == 0; parent = parent->m_parent)
        parent->m_focusMark = 1;
}

std::size_t SiblingCount(const Element& element) {
    // An element without a sibling list counts as alone.
    return element.m_siblings ? element.m_siblings->size() : 1;
}

bool HasFollowingSibling(const Element& element) {
    // With a list the answer comes from the index alone; only without one is the element asked for
    // its next sibling.
    if (element.m_siblings)
        return static_cast<std::size_t>(element.m_index) + 1 < element.m_siblings->size();
    return !element.GetNextElementSibling().IsNull();
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------------

bool Types::MatchesPrefix(const CssHashedName& part, std::string_view text, bool foldCase) {
    const std::string_view value = part.View();
    // An empty part passes this check and matches any text. The attribute selector therefore
    // rejects an empty value itself before it calls here or MatchesSuffix.
    if (value.size() > text.size())
        return false;
    return foldCase ? EqualFolded(text.substr(0, value.size()), value) : text.substr(0, value.size()) == value;
}

bool Types::MatchesSuffix(const CssHashedName& part, std::string_view text, bool foldCase) {
    const std::string_view value = part.View();
    // Without this check the subtraction below would wrap round and substr would throw.
    if (value.size() > text.size())
        return false;
    const std::string_view tail = text.substr(text.size() - value.size());
    return foldCase ? EqualFolded(tail, value) : tail == value;
}

bool Types::MatchesLangRange(const CssHashedName& range, std::string_view language) {
    const std::string_view text = range.View();
    // A leading star lets the rest stand anywhere in the language: "*-CH" leaves "-CH", which is
    // found in "de-CH" at 2.
    if (!text.empty() && text[0] == '*') {
        const std::string_view rest = text.substr(1);
        return language.size() >= rest.size() && FindFolded(language, rest) != std::string_view::npos;
    }
    // Sorts out empty input, which has no first character to read, and rejects most unrelated
    // languages on one letter.
    if (text.empty() || language.empty() || Fold(text[0]) != Fold(language[0]))
        return false;
    if (EqualFolded(text, language))
        return true;
    // A shorter range must end where a subtag ends: "en" matches "en-US" but not "eng". The size
    // test comes first so that the character after the range exists.
    return language.size() > text.size() && EqualFolded(language.substr(0, text.size()), text) &&
           language[text.size()] == '-';
}

int Types::IsFocusable(CssElement& element) {
    const MatchNames& names = Names();
    CssHashedName value;
    // A tabindex attribute decides before the element name is looked at: "-1" gives kNo, "0" gives
    // kYes, even on an element that would otherwise get the opposite answer.
    if (element.GetCachedAttribute(names.tabindex, value))
        return !value.View().empty() && value.View()[0] == '-' ? kNo : kYes;
    const CssHashedName& name = element.m_localName;
    // An anchor or area counts only with an href.
    if (name == names.a || name == names.area)
        return HasFact(element, kCssFactHref) ? kYes : kNo;
    if (name == names.input) {
        if (HasFact(element, kCssFactDisabled))
            return kNo;
        if (element.GetCachedAttribute(names.type, value))
            return value.View() == "hidden" ? kNo : kYes;
        return kYes;
    }
    if (name == names.button || name == names.select || name == names.textarea)
        return HasFact(element, kCssFactDisabled) ? kNo : kYes;
    if (name == names.audio || name == names.video)
        return element.GetCachedAttribute(names.controls, value) ? kYes : kNo;
    if (name == names.details || name == names.iframe)
        return kYes;
    // Any other element counts only through the contenteditable fact.
    return HasFact(element, kCssFactContentEditable) ? kYes : kNo;
}

bool Types::IsDisabledControl(CssElement& element) {
    const MatchNames& names = Names();
    const CssHashedName& name = element.m_localName;
    if (name == names.button || name == names.input || name == names.select || name == names.textarea ||
        name == names.optgroup || name == names.option) {
        if (HasFact(element, kCssFactDisabled))
            return true;
        // An option also takes the state of its optgroup, but only when that is its direct parent.
        return name == names.option && element.m_parent && element.m_parent->m_localName == names.optgroup &&
               HasFact(*element.m_parent, kCssFactDisabled);
    }
    if (name == names.fieldset)
        return IsDisabledFieldset(element);
    return false;
}

int Types::IsEnabledControl(CssElement& element) {
    const MatchNames& names = Names();
    const CssHashedName& name = element.m_localName;
    const bool control = name == names.button || name == names.input || name == names.select ||
                         name == names.textarea || name == names.optgroup || name == names.option ||
                         name == names.fieldset;
    // An element that is no control at all gives kNo here and false in IsDisabledControl, so a div
    // is neither enabled nor disabled.
    return control && !IsDisabledControl(element) ? kYes : kNo;
}

bool Types::IsDisabledFieldset(CssElement& element, const CssApplyContext* context) {
    const MatchNames& names = Names();
    if (element.m_localName != names.fieldset)
        return false;
    if (HasFact(element, kCssFactDisabled))
        return true;
    // The filter may report an ancestor that is not there, but its no is final: with neither a
    // fieldset nor a legend above, the walk can find nothing. The factor 13 has to agree with the
    // one used when ancestor names enter the filter. Without a context the walk is simply made.
    if (context && !context->MayHaveAncestorHash(names.fieldset.m_hash * 13u) &&
        !context->MayHaveAncestorHash(names.legend.m_hash * 13u))
        return false;
    // The nearest ancestor comes first, so the legend around an element is met before the fieldset
    // that holds the legend.
    for (Element* ancestor = element.m_parent; ancestor; ancestor = ancestor->m_parent) {
        if (ancestor->m_localName == names.fieldset) {
            if (HasFact(*ancestor, kCssFactDisabled))
                return true;
        } else if (ancestor->m_localName == names.legend) {
            // Only the first legend of a fieldset keeps its content enabled.
            bool earlier = false;
            // Looks for a legend before this one in the same sibling list. A legend without a list
            // counts as the first.
            if (ancestor->m_siblings)
                for (int i = 0; i < ancestor->m_index && !earlier; ++i)
                    earlier = (*ancestor->m_siblings)[static_cast<std::size_t>(i)]->m_localName == names.legend;
            if (!earlier)
                return false;
        }
    }
    return false;
}

// ---- Simple selectors --------------------------------------------------------------------------

int Types::CssElementSelector::Matches(const CssApplyContext&, CssElement& element) const {
    return m_name == Names().star || m_name == element.m_localName ? kYes : kNo;
}

int Types::CssClassSelector::Matches(const CssApplyContext&, CssElement& element) const {
    // The fact is tested first so that the class list is only asked for on an element that has
    // classes.
    if (!HasFact(element, kCssFactClass))
        return kNo;
    for (const CssHashedName& name : element.GetClasses())
        if (name == m_name)
            return kYes;
    return kNo;
}

int Types::CssIdSelector::Matches(const CssApplyContext&, CssElement& element) const {
    if (!HasFact(element, kCssFactId))
        return kNo;
    return element.GetId() == m_name ? kYes : kNo;
}

bool Types::CssAttrSelector::IsCaseInsensitive() const {
    // A flag on the selector itself overrides the table of attribute names; the table is asked
    // only when neither flag is set.
    if (m_flags & kCssAttrCaseInsensitive)
        return true;
    if (m_flags & kCssAttrCaseSensitive)
        return false;
    return Names().caseInsensitive.count(m_name.GetPointer()) != 0;
}

int Types::CssAttrSelector::Matches(const CssApplyContext&, CssElement& element) const {
    CssHashedName value;
    // A missing attribute fails whichever operator is used, whereas an empty one goes on to the
    // tests below.
    if (!element.GetCachedAttribute(m_name, value))
        return kNo;
    const std::string_view text = value.View();
    const std::string_view wanted = m_value.View();
    const bool fold = IsCaseInsensitive();
    switch (GetOperator()) {
    case kCssAttrPresent: return kYes;
    case kCssAttrEquals:
        if (fold)
            return EqualFolded(wanted, text) ? kYes : kNo;
        // The second test makes an empty attribute equal an empty wanted value even if the two
        // CssHashedName objects do not compare equal.
        return value == m_value || (text.empty() && wanted.empty()) ? kYes : kNo;
    case kCssAttrIncludes: {
        // The words are cut at these same characters, so a wanted value that is empty or contains
        // one could never equal a word.
        if (wanted.empty() || std::any_of(wanted.begin(), wanted.end(), IsWordSpace))
            return kNo;
        std::size_t at = 0;
        // Each turn skips spaces and then takes one word. " a  bc " gives "a", then "bc", then an
        // empty word from the trailing space, which is why word is tested for being empty. Setting
        // at to end guarantees progress.
        while (at < text.size()) {
            while (at < text.size() && IsWordSpace(text[at]))
                ++at;
            std::size_t end = at;
            while (end < text.size() && !IsWordSpace(text[end]))
                ++end;
            const std::string_view word = text.substr(at, end - at);
            if (!word.empty() && (fold ? EqualFolded(word, wanted) : word == wanted))
                return kYes;
            at = end;
        }
        return kNo;
    }
    case kCssAttrPrefix:
        // An empty wanted value matches nothing, though MatchesPrefix alone would accept it; the
        // suffix case does the same.
        return !wanted.empty() && MatchesPrefix(m_value, text, fold) ? kYes : kNo;
    case kCssAttrSuffix:
        return !wanted.empty() && MatchesSuffix(m_value, text, fold) ? kYes : kNo;
    case kCssAttrSubstring:
        if (wanted.empty() || wanted.size() > text.size())
            return kNo;
        return (fold ? FindFolded(text, wanted) : text.find(wanted)) != std::string_view::npos ? kYes : kNo;
    // An operator not handled above is left to the XPath text, which Complex::Matches evaluates
    // when the final answer is kUndecided.
    default: return kUndecided;
    }
}

int Types::CssPseudoSelector::Matches(const CssApplyContext& context, CssElement& element) const {
    const MatchNames& names = Names();
    switch (m_id) {
    case 4:
    case 6:
        // Relies on kNo being 0: the first nested selector to answer kYes or kUndecided settles
        // the result and the later ones are not run.
        if (m_nested)
            for (const auto& nested : *m_nested)
                if (const int result = nested->QuickMatch(context, element))
                    return result;
        return kNo;
    // The reverse of the case above: a single nested kYes gives kNo. An undecided answer is only
    // remembered, because a later nested selector may still decide without XPath.
    case 5: {
        if (!m_nested || m_nested->empty())
            return kYes;
        bool undecided = false;
        for (const auto& nested : *m_nested) {
            const int result = nested->QuickMatch(context, element);
            const auto& compounds = nested->m_compounds;
            // True when the nested selector ends in a pseudo-class with id 20; its answer is then
            // dropped. The type flags are compared before the cast, which is only valid for a
            // CssPseudoSelector. QuickMatch has already run by this point, so any focus marks it
            // set remain.
            const bool focus = !compounds.empty() && !compounds.back().m_selectors.empty() &&
                               compounds.back().m_selectors.back()->GetTypeFlags() == kCssSimplePseudo &&
                               static_cast<const CssPseudoSelector&>(*compounds.back().m_selectors.back()).m_id == 20;
            if (focus)
                continue;
            if (result == kYes)
                return kNo;
            undecided = undecided || result == kUndecided;
        }
        return undecided ? kUndecided : kYes;
    }
    case 9: {
        const std::string_view language = element.GetLang().View();
        // One matching range is enough; without arguments the answer is kNo.
        for (const CssHashedName& range : m_arguments)
            if (MatchesLangRange(range, language))
                return kYes;
        return kNo;
    }
    case 10:
    case 11:
    case 12: {
        if ((element.m_localName != names.a && element.m_localName != names.area) || !HasFact(element, kCssFactHref))
            return kNo;
        const bool visited = (context.m_mode & CssApplyContext::kModeVisited) != 0;
        if (m_id == 10)
            return kYes;
        // The mode of the context, not the element, says whether the link is visited. With the
        // visited bit set, id 11 gives true != true, so kNo, and id 12 gives false != true, so
        // kYes; without the bit the two swap.
        return (m_id == 11) != visited ? kYes : kNo;
    }
    case 18:
    case 21:
    case 79:
    case 80: return kYes;
    case 20:
    case 22: {
        // This test has a side effect: a focusable element and its ancestors get their focus marks
        // even if a later part of the selector fails.
        const int result = IsFocusable(element);
        if (result == kYes)
            MarkFocused(element);
        return result;
    }
    case 29: return IsEnabledControl(element);
    case 30: return IsDisabledControl(element) ? kYes : kNo;
    case 46: return element.m_parent ? kNo : kYes;
    case 48:
        // An element without a parent has no position among siblings, so it fails whatever the
        // formula, as in the positional cases that follow.
        if (!element.m_parent)
            return kNo;
        // m_index counts from 0, the formula from 1.
        return MatchesAnPlusB(element.m_index + 1, m_a, m_b) ? kYes : kNo;
    case 49:
        if (!element.m_parent)
            return kNo;
        // Position from the end, again counted from 1: with 5 siblings, index 3 gives 5 - 3 = 2.
        // The cast keeps the subtraction signed.
        return MatchesAnPlusB(static_cast<long long>(SiblingCount(element)) - element.m_index, m_a, m_b) ? kYes : kNo;
    case 50: return element.m_parent && element.m_index == 0 ? kYes : kNo;
    case 51: return element.m_parent && !HasFollowingSibling(element) ? kYes : kNo;
    case 52: return element.m_parent && element.m_index == 0 && !HasFollowingSibling(element) ? kYes : kNo;
    case 53:
    case 54:
    case 55:
    case 56:
    case 57: {
        if (!element.m_parent)
            return kNo;
        // Counted once per sibling list: the XPath count per element grows
        // with the square of the list.
        const CssApplyContext::TypePosition position = context.GetTypePosition(element);
        // Positions among siblings of the same type, counted from 1 at either end. With a count of
        // 3 and index 2, first is 3 and last is 1.
        const long long first = position.index + 1;
        const long long last = static_cast<long long>(position.count) - position.index;
        switch (m_id) {
        case 53: return MatchesAnPlusB(first, m_a, m_b) ? kYes : kNo;
        case 54: return MatchesAnPlusB(last, m_a, m_b) ? kYes : kNo;
        case 55: return first == 1 ? kYes : kNo;
        case 56: return last == 1 ? kYes : kNo;
        default: return position.count == 1 ? kYes : kNo;
        }
    }
    case 63:
        // Only an element that is its own shadow host can match. Without a nested selector that is
        // enough; with one, the host must match it too, and more than one gives kNo.
        if (element.m_shadowHost != &element)
            return kNo;
        if (!m_nested || m_nested->empty())
            return kYes;
        return m_nested->size() == 1 ? (*m_nested)[0]->QuickMatch(context, element) : kNo;
    case 64: {
        if (element.m_shadowHost != &element || !m_nested || m_nested->size() != 1)
            return kNo;
        bool undecided = false;
        // Starts at the host itself and then climbs. An undecided answer does not end the walk,
        // since an ancestor further up may still give a plain kYes.
        for (Element* walk = &element; walk; walk = walk->m_parent) {
            const int result = (*m_nested)[0]->QuickMatch(context, *walk);
            if (result == kYes)
                return kYes;
            undecided = undecided || result == kUndecided;
        }
        return undecided ? kUndecided : kNo;
    }
    case 7:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 65:
    case 77:
    case 78:
    case 85:
    case 86: return kNo;
    // Ids not listed above are left to the XPath text, unlike the group before, which is refused
    // outright.
    default: return kUndecided;
    }
}

// ---- Compounds ---------------------------------------------------------------------------------

bool Compound::MayMatch(CssElement& element) const {
    // A cheap filter ahead of the selectors: false is final, while true only means that they have
    // to be run. For a plain compound this is also the only name test.
    if (!m_anyElement && m_elementName != element.m_localName)
        return false;
    const bool hasAttributes = element.HasAttributes();
    // An element without attributes cannot have a forbidden fact, so the check is skipped.
    if (m_forbiddenBits != 0 && hasAttributes) {
        const auto forbidden = static_cast<std::uint32_t>(m_forbiddenBits);
        element.ComputeFacts(forbidden);
        if (element.m_presentBits & forbidden)
            return false;
    }
    // Both 0 and -1 switch this test off. Otherwise all the bits must be there: with required 101
    // in binary, present 001 is rejected. Without attributes present stays 0 and the element
    // fails.
    if (m_requiredBits != 0 && m_requiredBits != -1) {
        const auto required = static_cast<std::uint32_t>(m_requiredBits);
        std::uint32_t present = 0;
        if (hasAttributes) {
            element.ComputeFacts(required);
            present = element.m_presentBits & required;
        }
        if (present != required)
            return false;
    }
    // Fewer classes than m_classCount rules the element out before any names are compared.
    if (m_classCount > 0 && element.GetClasses().size() < static_cast<std::size_t>(m_classCount))
        return false;
    return true;
}

int Compound::Run(const CssApplyContext& context, CssElement& element) const {
    if (!MayMatch(element))
        return kNo;
    // A plain compound needs only names compared, so it skips the virtual calls and never answers
    // kUndecided.
    if (m_plain) {
        // The name test is MayMatch's; ids and classes as their selectors test them.
        for (const CssHashedName& id : m_plainIds)
            if (!HasFact(element, kCssFactId) || element.GetId() != id)
                return kNo;
        if (!m_plainClasses.empty()) {
            if (!HasFact(element, kCssFactClass))
                return kNo;
            const CSmallVector<CssHashedName, 2>& classes = element.GetClasses();
            for (const CssHashedName& name : m_plainClasses)
                if (std::find(classes.begin(), classes.end(), name) == classes.end())
                    return kNo;
        }
        return kYes;
    }
    int result = kYes;
    for (const auto& simple : m_selectors) {
        const int one = simple->Matches(context, element);
        if (one == kNo)
            return kNo;
        // The loop goes on after an undecided answer, because a later kNo still settles the
        // compound without XPath.
        if (one != kYes)
            result = kUndecided;
    }
    return result;
}

// ---- Complex selectors -------------------------------------------------------------------------

// Results of MatchCombinator within one QuickMatch, so that a chain of
// descendant or sibling combinators visits each (compound, element) once.
struct Complex::MatchMemo {
    // The depth is part of the key because MatchCombinatorMemo answers kNo beyond its depth limit,
    // so the same compound and element could have different answers at different depths.
    struct Key {
        const CssElement* element;
        std::size_t index;
        int depth;
        bool operator==(const Key& other) const {
            return element == other.element && index == other.index && depth == other.depth;
        }
    };
    struct KeyHash {
        // Collisions cost only time, since the comparison above decides. The multiplier spreads
        // the small index values over the whole word.
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<const void*>()(key.element) ^ (key.index * 0x9E3779B97F4A7C15ull) ^
                   (static_cast<std::size_t>(key.depth) << 20);
        }
    };
    // Most matches memoise a few entries: those stay in place, the rest
    // (long ancestor chains) go to the map.
    static constexpr std::size_t kInPlace = 16;

    // User-provided, so that making one does not zero the whole object.
    MatchMemo() {}

    // Searches the entries in place first and hashes only if some have spilled into the map. Null
    // means not yet known, which differs from a stored kNo.
    const int* Find(const Key& key) const {
        for (std::size_t i = 0; i < inPlaceCount; ++i)
            if (inPlace[i].key == key)
                return &inPlace[i].result;
        if (results.empty())
            return nullptr;
        const auto found = results.find(key);
        return found == results.end() ? nullptr : &found->second;
    }
    // Keeps an existing entry, as emplace does.
    void Add(const Key& key, int result) {
        if (Find(key))
            return;
        if (inPlaceCount < kInPlace)
            inPlace[inPlaceCount++] = {key, result};
        else
            results.emplace(key, result);
    }

    // Left unset: only the first inPlaceCount are read, and zeroing all of
    // them cost more than most matches.
    struct Entry {
        Key key;
        int result;
    };
    std::array<Entry, kInPlace> inPlace;
    std::size_t inPlaceCount = 0;
    std::unordered_map<Key, int, KeyHash> results;
    // A match first walks without keeping results, which costs less for the
    // short chains of real sheets; past this many compound runs it starts
    // over keeping them, which bounds a hostile chain.
    bool keeping = true;
    // Set when the runs have been used up; the answer of that walk then means nothing and must be
    // thrown away.
    bool exhausted = false;
    // Counted down only while keeping is false.
    int runsLeft = 0;
};

namespace {
// The first 256 candidates are run; the 257th takes runsLeft to -1 and sets exhausted.
constexpr int kUnkeptRuns = 256;
}  // namespace

int Complex::MatchCombinator(const CssApplyContext& context, CssElement& element, std::size_t index,
                             int depth) const {
    // The memo lasts for this one call and keeps results from the start, so no run limit applies.
    MatchMemo memo;
    return MatchCombinatorMemo(context, element, index, depth, &memo);
}

int Complex::MatchCombinatorMemo(const CssApplyContext& context, CssElement& element, std::size_t index, int depth,
                                 MatchMemo* memo) const {
    // The combinator is stored on the compound to its left: for "a > b", compound 0 is a and
    // carries the child combinator. A call with index 0 therefore asks whether the given element
    // has a parent that matches a. The depth limit bounds the recursion.
    if (depth > 1000 || index >= m_compounds.size())
        return kNo;
    // The memo is null for selectors of two compounds, where nothing would be looked up twice.
    const bool keeping = memo && memo->keeping;
    if (keeping) {
        if (const int* found = memo->Find({&element, index, depth}))
            return *found;
    }
    const int result = RunCandidates(context, element, index, depth, memo);
    if (keeping)
        memo->Add({&element, index, depth}, result);
    return result;
}

int Complex::RunCandidates(const CssApplyContext& context, CssElement& element, std::size_t index, int depth,
                           MatchMemo* memo) const {
    const CssCompoundSelector& compound = m_compounds[index];
    // Compound `index` on one candidate, and everything to its left.
    const auto candidate = [&](CssElement& other) -> int {
        // Once the runs are used up every further candidate fails at once, so the whole recursion
        // unwinds quickly. This kNo is no real answer, which is what exhausted tells QuickMatch.
        if (memo && !memo->keeping && --memo->runsLeft < 0) {
            memo->exhausted = true;
            return kNo;
        }
        const int run = compound.Run(context, other);
        // Compound 0 is the leftmost, so nothing remains to be checked beyond it.
        if (run == kNo || index == 0)
            return run;
        // The candidate becomes the element from which the next compound to the left is sought, so
        // the selector is matched from right to left.
        const int left = MatchCombinatorMemo(context, other, index - 1, depth + 1, memo);
        return left == kNo ? kNo : Combine(run, left);
    };
    const auto previousSibling = [](const CssElement& other) -> CssElement* {
        // The index is checked against the list before it is used. Without a list there is no
        // previous sibling, and both sibling combinators fail.
        if (!other.m_siblings || other.m_index <= 0 ||
            static_cast<std::size_t>(other.m_index) > other.m_siblings->size())
            return nullptr;
        return (*other.m_siblings)[static_cast<std::size_t>(other.m_index - 1)];
    };
    const auto parentOf = [](const CssElement& other) { return other.m_parent; };

    // The descendant and subsequent-sibling combinators try a chain of
    // candidates; the chain of a candidate is the rest of the chain, so its
    // memoised answer ends the walk.
    const auto walkChain = [&](auto next) {
        // Without kept results the walk stops at the first kYes. An undecided candidate does not
        // stop it, as one further on may be certain; std::max keeps the better answer.
        if (!memo || !memo->keeping) {
            int result = kNo;
            for (CssElement* other = next(element); other && result != kYes; other = next(*other))
                result = std::max(result, candidate(*other));
            return result;
        }
        CSmallVector<std::pair<CssElement*, int>, 16> walked;
        int tail = kNo;
        for (CssElement* other = next(element); other; other = next(*other)) {
            const int own = candidate(*other);
            if (own == kYes) {
                tail = kYes;
                break;
            }
            // An answer stored for this candidate covers everything beyond it but not the
            // candidate itself, hence the maximum with own.
            if (const int* found = memo->Find({other, index, depth})) {
                tail = std::max(*found, own);
                break;
            }
            walked.emplace_back(other, own);
        }
        // The answer of each walked candidate is the best of the candidates
        // beyond it; fill them from the farthest.
        int result = tail;
        // Each answer is stored before the candidate's own result is added, because an element is
        // never its own ancestor or sibling. If the candidates from near to far give kUndecided,
        // kNo, kNo, all three are stored with kNo, and the starting element gets kUndecided.
        for (auto at = walked.end(); at != walked.begin();) {
            --at;
            memo->Add({at->first, index, depth}, result);
            result = std::max(result, at->second);
        }
        return result;
    };

    switch (compound.m_combinator) {
    case kCssCombinatorDescendant: return walkChain(parentOf);
    case kCssCombinatorSubsequentSibling: return walkChain(previousSibling);
    // There is just one candidate here, so no walk is needed.
    case kCssCombinatorChild:
        if (!element.m_parent)
            return kNo;
        return candidate(*element.m_parent);
    case kCssCombinatorNextSibling: {
        CssElement* previous = previousSibling(element);
        return previous ? candidate(*previous) : kNo;
    }
    default: return kNo;
    }
}

int Complex::QuickMatch(const CssApplyContext& context, CssElement& element) const {
    // A hash of 0 ends the list. One ancestor that is surely absent rejects the selector before
    // any compound is run.
    for (const std::uint32_t hash : m_ancestorHashes) {
        if (hash == 0)
            break;
        if (!context.MayHaveAncestorHash(hash))
            return kNo;
    }
    if (!IsMatchable() || m_compounds.empty())
        return kNo;
    const std::size_t count = m_compounds.size();
    // The last compound is tested on the element itself; the others are looked for among its
    // ancestors and siblings.
    int result = m_compounds.back().Run(context, element);
    if (result == kNo || count == 1)
        return result;
    if (count == 2) {
        // With a single compound on the left each candidate is run once at most, so a memo would
        // save nothing.
        const int t = MatchCombinatorMemo(context, element, 0, 0, nullptr);
        return t == kNo ? kNo : Combine(result, t);
    }
    std::size_t lowest = count;
    // Finds the leftmost compound of the unbroken run of sibling combinators next to the element.
    // For "x > a ~ b + c" the loop looks at b, then a, and stops at x with lowest = 1. The
    // decrement in the condition lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = count - 1; i-- > 0;) {
        const int code = m_compounds[i].m_combinator;
        if (code == kCssCombinatorNextSibling || code == kCssCombinatorSubsequentSibling)
            lowest = i;
        else if (code != kCssCombinatorNone)
            break;
    }
    const auto chain = [&](MatchMemo& memo) -> int {
        int combined = result;
        // An early test: all compounds of the run match siblings from one list, so the leftmost
        // must match some sibling before the element. In the example, if no earlier sibling of c
        // matches a below x, the chain fails without trying each b.
        if (lowest < count && m_compounds[lowest].m_combinator == kCssCombinatorSubsequentSibling) {
            const int t = MatchCombinatorMemo(context, element, lowest, 0, &memo);
            if (t == kNo)
                return kNo;
            combined = Combine(combined, t);
        }
        // The full check from the compound next to the element; the early test alone does not
        // prove the order of the compounds in between.
        const int t = MatchCombinatorMemo(context, element, count - 2, 0, &memo);
        return t == kNo ? kNo : Combine(combined, t);
    };
    MatchMemo memo;
    memo.keeping = false;
    memo.runsLeft = kUnkeptRuns;
    const int unkept = chain(memo);
    if (!memo.exhausted)
        return unkept;
    // The first walk stored nothing, so the second starts from an empty memo. It does not count
    // runs, and so its answer is complete.
    memo.keeping = true;
    return chain(memo);
}

// ---- XPath evaluation --------------------------------------------------------------------------

namespace {

// Takes the place of libxml2's default handler, which would print the errors; a failed compile
// shows up as a null expression instead.
void IgnoreXPathError(void*, const xmlError*) {}

struct XPathContextFree {
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};

// Expressions are compiled without a document, so that they outlive any page.
xmlXPathContextPtr CompileContext() {
    // One context per thread, since libxml2 contexts must not be used by two threads at once. It
    // is freed when the thread ends.
    thread_local std::unique_ptr<xmlXPathContext, XPathContextFree> context = [] {
        std::unique_ptr<xmlXPathContext, XPathContextFree> made(xmlXPathNewContext(nullptr));
        if (made)
            made->error = reinterpret_cast<xmlStructuredErrorFunc>(&IgnoreXPathError);
        return made;
    }();
    return context.get();
}

const WideString kTypePlaceholder = L"{{type}}";

std::mutex& CompileLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Complex::~CssComplexSelector() = default;

xmlXPathCompExprPtr Complex::CompileXPath(const UtfString& text) {
    // The caller owns the result and has to free it. It is null if the text is not valid XPath.
    return xmlXPathCtxtCompile(CompileContext(), text.c_str());
}

UtfString Complex::XPathFor(const WideString& elementName) const {
    // Works on a copy, because m_xpath must keep its placeholders for other element names.
    WideString text = m_xpath;
    // The search resumes behind the inserted name, so the name itself is never searched. In
    // "../{{type}}" the placeholder is found at 3, "li" makes it "../li", and the next search
    // starts at 5.
    for (std::size_t at = text.find(kTypePlaceholder); at != WideString::npos;
         at = text.find(kTypePlaceholder, at + elementName.size()))
        text.replace(at, kTypePlaceholder.size(), elementName);
    return WideToUtf(text);
}

bool Complex::EvaluateXPath(CssElement& element) {
    xmlNodePtr node = element.GetElement();
    if (!node)
        return false;
    CXmlDoc* owner = CXmlDoc::FromDoc(node->doc);
    xmlXPathContextPtr context = owner ? owner->GetXPathContext() : nullptr;
    if (!context)
        return false;
    const bool placeholder = m_xpath.find(kTypePlaceholder) != WideString::npos;
    // A text with the placeholder needs one expression for each element name; any other text has a
    // single expression under the empty key.
    const std::string key = placeholder ? std::string(element.m_localName.View()) : std::string();
    xmlXPathCompExprPtr expression = nullptr;
    {
        // Selectors of cached sheets serve the pages of several threads.
        std::lock_guard<std::mutex> guard(CompileLock());
        if (!m_compiled)
            m_compiled = std::make_unique<std::unordered_map<std::string, CompiledXPath>>();
        // The entry stays even when the compile fails, so a bad text is compiled once for each key
        // and then answers false through the null expression.
        auto [entry, added] = m_compiled->try_emplace(key);
        if (added) {
            const UtfString utf = XPathFor(placeholder ? UtfToWide(element.GetTagName()) : WideString());
            entry->second.expression.reset(CompileXPath(utf));
            if (!entry->second.expression && !m_compileFailureLogged) {
                m_compileFailureLogged = true;
                g_theLog.Log(kLogInfo, "CssComplexSelector: XPath not compiled for %hs: %hs\n", ToText().c_str(),
                             reinterpret_cast<const char*>(utf.c_str()));
            }
        }
        // The plain pointer outlives the lock because entries are not removed here, and growth of
        // the map does not move the expression it owns.
        expression = entry->second.expression.get();
    }
    if (!expression)
        return false;
    ++m_xpathRuns;
    ++s_xpathEvaluations;
    if (context->doc == node->doc)
        context->node = node;
    // libxml2 returns 1 for true, 0 for false and -1 on failure, so a failed evaluation counts as
    // no match.
    const bool found = xmlXPathCompiledEvalToBoolean(expression, context) == 1;
    if (found)
        ++s_xpathMatches;
    return found;
}

bool Complex::Matches(const CssApplyContext& context, CssElement& element) {
    // Read once, so that the timer's Start and Stop stay paired even if logging is switched during
    // the match.
    const bool logging = g_theLog.IsOn();
    if (logging)
        m_matchTimer.Start();
    bool result = false;
    const std::int32_t mask = m_requiredMask;
    // A mask of -1 accepts every mode and 0 accepts none; otherwise all bits of the mask must be
    // set in the mode. Mask 6 passes with mode 7 but not with mode 2.
    if (mask == -1 || (mask != 0 && (mask & context.m_mode) == mask)) {
        const int quick = QuickMatch(context, element);
        if (quick == kYes)
            result = true;
        else if (quick == kUndecided)
            result = EvaluateXPath(element);
    }
    if (logging) {
        m_matchTimer.Stop();
        ++m_calls;
        if (result)
            ++m_matches;
    }
    return result;
}
