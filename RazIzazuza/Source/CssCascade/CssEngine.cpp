// The engine's sheet stack: the parser's callbacks file each style rule of
// the page's sheets into the last record and stamp its declarations with the
// first half of their cascade words.
#include "CssCascade/CssEngine.h"

#include <string_view>

#include <libxml/tree.h>

#include "Check/Validator.h"
#include "CssSelect/CssSelector.h"

namespace {

// Collects the parsed sheets of one engine. Parser callbacks push a sheet record, add rules to the
// last record and fill its last rule with selectors and declarations. Each declaration takes its
// cascade word from the engine's state word, which holds the origin in the top byte and a running
// count in the low 20 bits. Ending a rule decides whether it can take part in the cascade and, if
// so, files its selectors by id, class, type or "other". The callbacks share the record stack,
// state word, source page and import depth, so they must arrive in nesting order.
constexpr std::uint64_t kCounterMask = 0xFFFFFULL;
constexpr std::uint64_t kOriginMask = 0xFF00000000000000ULL;
constexpr std::uint8_t kAuthorOrigin = 4;
constexpr std::uint8_t kAuthorImportantOrigin = 6;
constexpr std::uint8_t kHintOrigin = 3;

bool IsAuthorOrigin(std::uint8_t origin) {
    return origin == kAuthorOrigin || origin == kAuthorImportantOrigin;
}

// The origin an important declaration takes in an engine of this origin.
std::uint8_t ImportantOrigin(std::uint8_t origin) {
    // Importance reverses the order of origins: 1, 4 become 8, 6, so an important browser
    // declaration outranks an important author one. Origins without a case, such as 3, stay as
    // they are.
    switch (origin) {
    case 1: return 8;
    case 2: return 7;
    case kAuthorOrigin: return kAuthorImportantOrigin;
    default: return origin;
    }
}

// Whether two entries of one list answer alike for every element: key-only
// entries of one list are all their key; twins share their shape, whose
// filter words, match and addressed style follow from it.
bool SameAnswer(const CCssEngineTypes::CssStyleSheet::Filed& one, const CCssEngineTypes::CssStyleSheet::Filed& other) {
    return (one.m_keyOnly && other.m_keyOnly) || (one.m_twin && one.m_twin == other.m_twin);
}

// Lengthens the runs that the list's new last entry joins.
void JoinRun(CCssEngineTypes::CssStyleSheet::SelectorList& list) {
    // Walks back from the end and stops at the first neighbour that answers differently. Three
    // key-only entries end with runs 3, 2, 1. A run of 255 also stops the walk, which keeps the
    // byte from wrapping. The list must not be empty, since size() - 1 is unsigned.
    for (std::size_t at = list.size() - 1; at > 0 && SameAnswer(list[at - 1], list[at]) && list[at].m_run < 255; --at)
        list[at - 1].m_run = static_cast<std::uint8_t>(list[at].m_run + 1);
}

}  // namespace

// ---- Sheet records ------------------------------------------------------------------------------

CCssEngineTypes::CssStyleSheet::Contents::Contents() = default;

CCssEngineTypes::CssStyleSheet::CssStyleSheet() : m_contents(std::make_shared<Contents>()) {}

// Copy on write: contents with a single holder are returned as they are. The copy is shallow, so
// both copies hold the same rule objects, and the raw selector pointers in the copied lists stay
// valid as long as those rules live.
CCssEngineTypes::CssStyleSheet::Contents& CCssEngineTypes::CssStyleSheet::Write() {
    if (!m_contents)
        m_contents = std::make_shared<Contents>();
    else if (m_contents.use_count() > 1)
        m_contents = std::make_shared<Contents>(*m_contents);
    return *m_contents;
}

// ---- Engine ---------------------------------------------------------------------------------------

CCssEngine::CCssEngine() {
    m_names.max_load_factor(1.0f);
}

CCssEngine::~CCssEngine() = default;

void CCssEngine::SetOrigin(std::uint8_t origin) {
    m_state = (m_state & ~kOriginMask) | (static_cast<std::uint64_t>(origin) << 56);
}

// The engine is disabled afterwards, so the callbacks do nothing until SetEnabled is called, and
// an origin other than the default must be set again.
void CCssEngine::Clear() {
    // Swapped out first, so the old records die only after the engine is new.
    std::vector<CssStyleSheet> sheets;
    std::vector<std::shared_ptr<CssRule>> attributeRules;
    std::unordered_set<WideString> names;
    decltype(m_attributeParses) attributeParses;
    sheets.swap(m_sheets);
    attributeRules.swap(m_attributeRules);
    attributeParses.swap(m_attributeParses);
    names.swap(m_names);
    m_names.max_load_factor(1.0f);
    ForgetDictionary();
    m_state = kCssNewCascadeWord;
    m_sourcePage = nullptr;
    m_enabled = false;
    m_depth = 0;
    m_importChain.clear();
    m_importParses = 0;
}

// ---- Parser callbacks -----------------------------------------------------------------------------

void CCssEngine::BeginStyleSheet(CPage* page, const CXmlNode& owner) {
    if (!m_enabled)
        return;
    // From depth 2 on, no record is pushed, and the nested sheet's rules join the record already
    // on top.
    if (m_depth < 2) {
        CssStyleSheet& sheet = m_sheets.emplace_back();
        sheet.m_owner = owner;
        sheet.m_page = page;
    }
    // A null page at a lower depth leaves the source page as it was; from depth 2 on, even null
    // replaces it.
    if (IsAuthorOrigin(GetOrigin()) && (page || m_depth >= 2))
        m_sourcePage = page;
}

void CCssEngine::EndStyleSheet() {
    if (!m_enabled || !IsAuthorOrigin(GetOrigin()))
        return;
    // After a nested sheet, the enclosing record's rules may go on, so its page becomes the source
    // again.
    m_sourcePage = m_depth >= 2 && !m_sheets.empty() ? m_sheets.back().m_page : nullptr;
}

CCssEngineTypes::CssStyleRule* CCssEngine::GetOpenStyleRule() {
    if (!m_enabled || m_sheets.empty())
        return nullptr;
    // The open rule is the record's own: written to only while parsed, so
    // a record shared with the cache is never reached here.
    const CssStyleSheet::Contents& contents = m_sheets.back().Read();
    // The type test is what makes the downcast below valid. No flag marks a rule as open: the last
    // rule stays reachable here until another is pushed.
    if (contents.m_rules.empty() || !contents.m_rules.back() || contents.m_rules.back()->m_type != 1)
        return nullptr;
    return static_cast<CssStyleRule*>(contents.m_rules.back().get());
}

void CCssEngine::BeginStyleRule(bool applies) {
    if (!m_enabled || m_sheets.empty())
        return;
    m_sheets.back().Write().m_rules.push_back(std::make_shared<CssStyleRule>(applies ? 1 : 0));
}

void CCssEngine::AddSelector(const CssComplexSelector& selector, bool presentationalHint) {
    CssStyleRule* rule = GetOpenStyleRule();
    if (!rule)
        return;
    // Each selector has its own heap block, so its address survives growth of the vector; the
    // index keeps raw pointers to it.
    CssComplexSelector& copy = *rule->m_selectors.emplace_back(std::make_unique<CssComplexSelector>(selector));
    copy.m_owner = rule;
    copy.UpdateCachedValues(presentationalHint);
}

void CCssEngine::AddDeclaration(const std::string& property, const CssComponentList& value, bool presentationalHint) {
    CssStyleRule* rule = GetOpenStyleRule();
    if (!rule)
        return;
    // Only the low 20 bits advance, so a carry can't reach the origin: after 0xFFFFF comes 0.
    // Counting comes first, so unknown properties use up a number too.
    m_state = (m_state & ~kCounterMask) | ((m_state + 1) & kCounterMask);

    CssDeclaration& declaration = rule->m_declarations.m_declarations.emplace_back();
    if (property.size() >= 2 && property[0] == '-' && property[1] == '-') {
        declaration.m_property = kCssPropertyCustom;
        declaration.m_name.Assign(property.data(), static_cast<long>(property.size()));
    } else {
        const PropertyNameTable& names = LookupPropertyId();
        const auto found = names.find(property);
        declaration.m_property = found != names.end() ? found->second : kCssPropertyUnknown;
    }

    std::uint64_t cascade;
    if (presentationalHint) {
        // Hints keep only the low 32 bits of the state word under origin 3, and importance is not
        // looked at. With origin 4, count 5 and zeros between, a hint gets 0x0300000000000005 and
        // a plain declaration 0x0400000000000005.
        cascade = (static_cast<std::uint64_t>(kHintOrigin) << 56) | (m_state & 0xFFFFFFFFULL);
    } else {
        // The incoming origin serves only as an importance mark (6 to 8); the final one follows
        // from this engine. A value marked 6 in an engine of origin 1 gets 8.
        const std::uint8_t given = static_cast<std::uint8_t>(CascadeOrigin(value.m_cascade));
        const bool important = given >= 6 && given <= 8;
        const std::uint8_t origin = important ? ImportantOrigin(GetOrigin()) : GetOrigin();
        cascade = (m_state & ~kOriginMask) | (static_cast<std::uint64_t>(origin) << 56);
    }
    declaration.m_value.m_values = value.m_values;
    declaration.m_value.m_cascade = cascade;
    declaration.m_value.m_parser = value.m_parser;
    declaration.m_value.m_source = m_sourcePage;
    // Goes last and passes an index, because appending longhands can reallocate the vector and
    // leave the `declaration` reference dangling.
    ExpandShorthand(*rule, rule->m_declarations.m_declarations.size() - 1);
}

void CCssEngine::EndStyleRule() {
    CssStyleRule* rule = GetOpenStyleRule();
    if (!rule)
        return;
    rule->ComputeSharingLimits();
    rule->PrepareForCascade();
    if (rule->m_selectors.empty()) {
        rule->m_active = 0;
        return;
    }
    bool invalidSelector = false;
    // One invalid selector switches off the whole rule, its valid selectors included, as CSS
    // demands for a selector list.
    for (const std::unique_ptr<CssComplexSelector>& selector : rule->m_selectors) {
        if (selector->m_specificity == kCssSpecificityInvalid) {
            invalidSelector = true;
            break;
        }
    }
    bool anyKnown = false;
    for (const CssDeclaration& declaration : rule->m_declarations.m_declarations) {
        if (declaration.m_property != kCssPropertyUnknown) {
            anyKnown = true;
            break;
        }
    }
    // A rule switched off here stays in the record's rule list but is not filed, so no lookup by
    // key finds it.
    if (!anyKnown || invalidSelector)
        rule->m_active = 0;
    else if (rule->m_active)
        IndexStyleRule(m_sheets.back(), *rule);
}

void CCssEngine::IndexStyleRule(CssStyleSheet& sheet, CssStyleRule& rule) {
    CssStyleSheet::Contents& contents = sheet.Write();
    for (const std::unique_ptr<CssComplexSelector>& selector : rule.m_selectors) {
        if (static_cast<std::int32_t>(selector->m_specificity) < 0)
            continue;
        const CssSimpleSelector* key = nullptr;
        int keyFlags = 0;
        if (!selector->m_compounds.empty()) {
            // Only the last compound, the one for the element itself, can supply the key: "div
            // .note" is filed under "note". "*" is no key, so a lone "*" goes to m_others.
            for (const std::shared_ptr<CssSimpleSelector>& simple : selector->m_compounds.back().m_selectors) {
                const int flags = simple ? simple->GetTypeFlags() : 0;
                if (flags != kCssSimpleId && flags != kCssSimpleClass && flags != kCssSimpleType)
                    continue;
                if (flags == kCssSimpleType && static_cast<const CssElementSelector&>(*simple).m_name.View() == "*")
                    continue;
                // The greater flag wins and a tie keeps the earlier one, so ".a.b" is filed under
                // "a".
                if (flags > keyFlags) {
                    key = simple.get();
                    keyFlags = flags;
                }
            }
        }
        CssStyleSheet::Filed filed(selector.get(), key);
        CssStyleSheet::SelectorList* list = &contents.m_others;
        switch (keyFlags) {
        case kCssSimpleId: list = &contents.m_ids[static_cast<const CssIdSelector*>(key)->m_name]; break;
        case kCssSimpleClass: list = &contents.m_classes[static_cast<const CssClassSelector*>(key)->m_name]; break;
        case kCssSimpleType: list = &contents.m_elements[static_cast<const CssElementSelector*>(key)->m_name]; break;
        default: break;
        }
        // A selector of a shape filed before lies in the same list, as its key
        // is the same.
        if (!filed.m_keyOnly) {
            // list->size() is the place this entry takes at the push_back below, so nothing else
            // may be added to the list in between.
            const auto [shape, added] = contents.m_shapes.try_emplace(selector->ShapeHash(), selector.get(), list->size());
            if (!added) {
                const auto [first, at] = shape->second;
                // Equal hashes don't prove equal shapes, and after a collision the stored place
                // may belong to another list. Hence the bounds check, the identity check and the
                // full comparison; if one fails, the selector is filed without a twin.
                if (at < list->size() && (*list)[at].m_selector == first && first->SameShape(*selector)) {
                    (*list)[at].m_twin = first;
                    filed.m_twin = first;
                }
            }
        }
        list->push_back(filed);
        // Must follow the twin marks and the push, since it compares the last entry's marks with
        // its neighbours'.
        JoinRun(*list);
    }
}

// ---- Document language ----------------------------------------------------------------------------

CssHashedName CCssEngine::GetDocumentLanguage(const CValidator& validator) const {
    // A validator working for another reads its owner's DOM and page.
    CValidator* owner = validator.GetOwner();
    // Either validator's page will do, but the document read is the owner's.
    if (!owner || (!validator.GetPage() && !owner->GetPage()))
        return CssHashedName();
    xmlDocPtr document = owner->GetDocument().GetDoc();
    xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
    if (!root || !xmlStrEqual(root->name, reinterpret_cast<const xmlChar*>("doc")))
        return CssHashedName();
    // xmlGetProp returns an allocated string that must be released with xmlFree, so the name is
    // built first. A missing attribute gives the default name.
    xmlChar* lang = xmlGetProp(root, reinterpret_cast<const xmlChar*>("lang"));
    if (!lang)
        return CssHashedName();
    CssHashedName name{std::string_view(reinterpret_cast<const char*>(lang))};
    xmlFree(lang);
    return name;
}
