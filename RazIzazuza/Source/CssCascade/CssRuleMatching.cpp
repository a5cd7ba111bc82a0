// Rule matching: for one element and one style sheet, the selectors filed
// under the element's id, classes and name, then the sheet's unfiled ones,
// each handing its rule to the style it addresses. Rules for a ::before or
// ::after wait on the element until the driver asks for them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssSelector.h"
#include "Foundation/SmallVector.h"

namespace {

using Types = CCssEngineTypes;
using Element = Types::CssElement;
using Style = Types::CssComputedStyle;

// Pseudo-class and pseudo-element ids of the pseudo table.
enum : int {
    kPseudoHover = 18, kPseudoActive = 19, kPseudoFocus = 20, kPseudoFocusWithin = 21, kPseudoFocusVisible = 22,
    kFirstPseudoElement = 71, kPseudoBefore = 79, kPseudoAfter = 80, kLastPseudoElement = 87,
};

// The id of the simple selector when it is a pseudo selector, else 0.
int PseudoId(const Types::CssSimpleSelector& simple) {
    if (simple.GetTypeFlags() != kCssSimplePseudo)
        return 0;
    return static_cast<const Types::CssPseudoSelector&>(simple).m_id;
}

bool MayHaveAncestors(const Types::CssApplyContext& context, const std::array<std::uint32_t, 4>& hashes) {
    for (const std::uint32_t hash : hashes) {
        if (hash == 0)
            break;
        if (!context.MayHaveAncestorHash(hash))
            return false;
    }
    return true;
}

std::unique_ptr<Style>& Made(std::unique_ptr<Style>& style) {
    if (!style)
        style = std::make_unique<Style>();
    return style;
}

// The wrapper of a ::before or ::after, made on first use.
Element& PseudoElement(Element& element, int kind) {
    std::unique_ptr<Element>& wrapper = kind == kPseudoBefore ? element.m_before : element.m_after;
    if (!wrapper) {
        wrapper = std::make_unique<Element>(CXmlNode(), &element, nullptr, 0);
        wrapper->m_pseudoElement = static_cast<std::uint8_t>(kind);
    }
    return *wrapper;
}

enum : std::uint8_t { kStateOwn = 0, kStateHover = 1, kStateFocus = 2 };

// The style a matching selector addresses: whose (the element, or its
// ::before or ::after) and which of its states.
struct Addressed {
    int pseudoElement = 0;  // 0: the element itself
    std::uint8_t state = kStateOwn;
};

Addressed Address(const Types::CssComplexSelector& selector) {
    // The pseudo-element is the last one written in the subject compound.
    Addressed addressed;
    bool focusOpen = true;
    const CssSimpleSelectorList& subject = selector.m_compounds.back().m_selectors;
    for (auto simple = subject.rbegin(); simple != subject.rend(); ++simple) {
        const int id = PseudoId(**simple);
        if (id < kFirstPseudoElement || id > kLastPseudoElement)
            continue;
        if (id == kPseudoBefore || id == kPseudoAfter)
            addressed.pseudoElement = id;
        focusOpen = false;
        break;
    }

    // The rightmost compound with a user-action pseudo-class decides, even
    // when it is not the subject's: "a:hover span" styles the span's hover.
    for (auto compound = selector.m_compounds.rbegin(); compound != selector.m_compounds.rend(); ++compound) {
        for (auto simple = compound->m_selectors.rbegin(); simple != compound->m_selectors.rend(); ++simple) {
            switch (PseudoId(**simple)) {
            case kPseudoHover: addressed.state = kStateHover; return addressed;
            case kPseudoFocusWithin: addressed.state = kStateFocus; return addressed;
            case kPseudoFocus:
            case kPseudoFocusVisible: addressed.state = focusOpen ? kStateFocus : kStateOwn; return addressed;
            case kPseudoActive: return addressed;
            default: break;
            }
        }
    }
    return addressed;
}

// The target's style of that state, made with its own style when missing.
Style* StyleOf(Element& target, std::uint8_t state) {
    Made(target.m_style);
    switch (state) {
    case kStateHover: return Made(target.m_hoverStyle).get();
    case kStateFocus: return Made(target.m_focusStyle).get();
    default: return target.m_style.get();
    }
}

// Whether one of the rules kept for the pseudo-element declares its content.
bool MayGiveContent(const Element& element, int kind) {
    static const std::int32_t content = Style::OtherNonInheritedGroup::kIds[Style::OtherNonInheritedGroup::kContent];
    for (const Element::CssDeferredMatch& match : element.m_deferredMatches) {
        if (match.m_pseudoElement != kind)
            continue;
        for (const Types::CssDeclaration& declaration : match.m_rule->m_declarations.m_declarations)
            if (declaration.m_property == content || declaration.m_property == Types::kCssPropertyAll)
                return true;
    }
    return false;
}

// Whether the compound holds only "*", ::before and ::after, which every
// element matches ("*, ::before, ::after" opens most frameworks).
bool MatchesAny(const Types::CssCompoundSelector& compound) {
    if (compound.m_selectors.empty() || !compound.m_anyElement || compound.m_requiredBits != 0 ||
        compound.m_forbiddenBits != 0 || compound.m_classCount != 0)
        return false;
    for (const std::shared_ptr<Types::CssSimpleSelector>& simple : compound.m_selectors) {
        if (!simple)
            return false;
        const int id = PseudoId(*simple);
        if (id == kPseudoBefore || id == kPseudoAfter)
            continue;
        if (simple->GetTypeFlags() != kCssSimpleType ||
            static_cast<const Types::CssElementSelector&>(*simple).m_name.View() != "*")
            return false;
    }
    return true;
}

}  // namespace

Types::CssStyleSheet::Filed::Filed(const CssComplexSelector* selector, const CssSimpleSelector* key)
    : m_selector(selector),
      m_ancestorHashes(selector->m_ancestorHashes),
      m_rule(selector->m_owner),
      m_specificity(selector->m_specificity) {
    if (selector->m_compounds.empty())
        return;
    const CssCompoundSelector& only = selector->m_compounds.front();
    m_keyOnly = selector->m_compounds.size() == 1 && selector->IsMatchable() && selector->m_requiredMask == -1 &&
                (key ? only.m_selectors.size() == 1 && only.m_selectors.front().get() == key : MatchesAny(only));
    m_nameBits = selector->m_compounds.back().m_nameBits;
    m_attributeNameBits = selector->m_compounds.back().m_attributeNameBits;
    const Addressed addressed = Address(*selector);
    m_pseudoElement = static_cast<std::uint8_t>(addressed.pseudoElement);
    m_state = addressed.state;
}

std::shared_ptr<Element::CssMatchedList>& Element::SpareMatchedList() {
    thread_local std::shared_ptr<CssMatchedList> spare;
    return spare;
}
void Element::MakeMatchedList() {
    std::shared_ptr<CssMatchedList>& spare = SpareMatchedList();
    if (spare && spare.use_count() == 1) {
        spare->clear();
        m_matchedRules = std::move(spare);
        return;
    }
    m_matchedRules = std::make_shared<CssMatchedList>();
}

Style* CCssEngine::GetPseudoStyle(CssComplexSelector& selector, CssApplyContext& context, CssElement& element) {
    if (selector.m_compounds.empty() || !selector.Matches(context, element))
        return nullptr;
    const Addressed addressed = Address(selector);
    Element& target = addressed.pseudoElement ? PseudoElement(element, addressed.pseudoElement) : element;
    return StyleOf(target, addressed.state);
}

void CCssEngine::ApplyDeferredMatches(CssElement& element) {
    for (const int kind : {kPseudoBefore, kPseudoAfter}) {
        if (!MayGiveContent(element, kind))
            continue;
        for (const CssElement::CssDeferredMatch& match : element.m_deferredMatches)
            if (match.m_pseudoElement == kind)
                StyleOf(PseudoElement(element, kind), match.m_state)
                    ->ApplyDeclarations(*match.m_rule, match.m_specificity, match.m_sheetPosition);
    }
    element.m_deferredMatches = {};
}

void CCssEngine::ApplyHeldMatches(CssElement& element, const std::vector<CssHeldSheet>& held,
                                  const std::vector<CssElement::CssDeferredMatch>& after, const CssElement* source) {
    // The states whose styles sharing gives the element.
    const unsigned shared = !source ? 0u
                                    : (source->m_style ? 1u << kStateOwn : 0u) |
                                          (source->m_hoverStyle ? 1u << kStateHover : 0u) |
                                          (source->m_focusStyle ? 1u << kStateFocus : 0u);
    // A shared element's list is its source's, equal to its own block for
    // block: the sheets start at the same places in it.
    if (element.m_matchedRules && (element.m_heldStates & ~shared) != 0) {
        const CssElement::CssMatchedList& blocks = *element.m_matchedRules;
        for (std::size_t sheet = 0; sheet < held.size(); ++sheet) {
            const std::size_t end =
                std::min(sheet + 1 < held.size() ? held[sheet + 1].m_firstBlock : blocks.size(), blocks.size());
            for (std::size_t at = held[sheet].m_firstBlock; at < end; ++at) {
                const CssElement::CssMatchedBlock& block = blocks[at];
                if (block.m_pseudoElement || (shared >> block.m_state & 1u))
                    continue;
                StyleOf(element, block.m_state)
                    ->ApplyDeclarations(*block.m_rule, block.m_specificity, held[sheet].m_sheetPosition);
            }
        }
    }
    for (const CssElement::CssDeferredMatch& match : after) {
        if (shared >> match.m_state & 1u)
            continue;
        StyleOf(element, match.m_state)->ApplyDeclarations(*match.m_rule, match.m_specificity, match.m_sheetPosition);
    }
}

void CCssEngine::MatchRules(CssElement& element, const CssStyleSheet& sheet, CssApplyContext& context,
                            std::uint32_t sheetPosition, std::vector<CssHeldSheet>* held) {
    const CssStyleSheet::Contents& contents = sheet.Read();
    if (held)
        held->push_back({element.m_matchedRules ? element.m_matchedRules->size() : 0, sheetPosition});
    // The selector's own test starts with the same filter; while selectors
    // count their calls for the log, each must be asked.
    const bool filterFirst = !g_theLog.IsOn();
    const std::uint64_t nameBits = element.GetNameBits();
    // The answers of selectors that repeat in the sheet, asked once each.
    CSmallVector<std::pair<const CssComplexSelector*, bool>, 8> twins;
    const auto answerOfTwin = [&](const CssComplexSelector* twin) -> const bool* {
        for (const auto& [selector, answer] : twins)
            if (selector == twin)
                return &answer;
        return nullptr;
    };
    auto process = [&](const CssStyleSheet::SelectorList& list) {
        // The filter's words in the walk's own copies: read through the
        // closure they would be loaded again for every candidate.
        const bool filter = filterFirst;
        const std::uint64_t names = nameBits;
        // Read on the first selector that tests attribute names.
        std::uint64_t attributes = 0;
        bool attributesRead = false;
        unsigned heldStates = 0;
        const CssStyleSheet::Filed* const end = list.data() + list.size();
        for (const CssStyleSheet::Filed* next = list.data(); next != end;) {
            const CssStyleSheet::Filed& filed = *next;
            // The run the entry heads goes with its answer; while selectors
            // count their calls, each is asked alone.
            const CssStyleSheet::Filed* const runEnd = next + (filter ? filed.m_run : 1);
            next = runEnd;
            if (filter) {
                if ((filed.m_nameBits & ~names) != 0 || !MayHaveAncestors(context, filed.m_ancestorHashes))
                    continue;
                if (filed.m_attributeNameBits != 0) {
                    if (!attributesRead) {
                        attributes = element.GetAttributeNameBits();
                        attributesRead = true;
                    }
                    if ((filed.m_attributeNameBits & ~attributes) != 0)
                        continue;
                }
            }
            // Matching caches compiled forms and counters on the selector.
            auto* selector = const_cast<CssComplexSelector*>(filed.m_selector);
            if (!(filter && filed.m_keyOnly)) {
                const bool twinned = filter && filed.m_twin;
                const bool* known = twinned ? answerOfTwin(filed.m_twin) : nullptr;
                const bool matched =
                    known ? *known : !selector->m_compounds.empty() && selector->Matches(context, element);
                if (twinned && !known)
                    twins.push_back({filed.m_twin, matched});
                if (!matched)
                    continue;
            }
            for (const CssStyleSheet::Filed* member = &filed; member != runEnd; ++member) {
                if (!member->m_rule)
                    continue;
                CssStyleRule& rule = *member->m_rule;
                ++rule.m_value;
                element.AddMatchedBlock(&rule, member->m_pseudoElement, member->m_state, member->m_specificity);
                if (member->m_pseudoElement)
                    element.m_deferredMatches.push_back(
                        {&rule, member->m_specificity, sheetPosition, member->m_pseudoElement, member->m_state});
                else if (held)
                    heldStates |= 1u << member->m_state;  // the block itself is in the matched list
                else
                    StyleOf(element, member->m_state)->ApplyDeclarations(rule, member->m_specificity, sheetPosition);
            }
        }
        element.m_heldStates |= static_cast<std::uint8_t>(heldStates);
    };
    auto lookUp = [&](const CssStyleSheet::SelectorIndex& index, const CssHashedName& name) {
        if (const CssStyleSheet::SelectorList* list = index.Find(name))
            process(*list);
    };

    const CssHashedName& id = element.GetId();
    if (!id.IsEmpty())
        lookUp(contents.m_ids, id);
    for (const CssHashedName& name : element.GetClasses())
        lookUp(contents.m_classes, name);
    if (!element.m_localName.IsEmpty())
        lookUp(contents.m_elements, element.m_localName);
    process(contents.m_others);
}
