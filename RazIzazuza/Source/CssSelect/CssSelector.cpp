/*
 * Builds parsed selectors from the parser's calls, prints, measures, compares and copies them, and
 * works out the values that matching reads later. UpdateCachedValues drives that last part: it
 * computes the specificity, has the XPath text made, lets the compounds gather their name bits,
 * fact bits and filter hashes, and then picks the ancestor hashes from those. Selectors nested in
 * a pseudo-class go through the same steps by recursion. Simple selectors are held by shared
 * pointers and nested lists are shared between copies, so a change made through one holder is seen
 * by the others.
 */
#include "CssSelect/CssSelector.h"

#include <algorithm>
#include <cstdio>

#include <libxml/xpathInternals.h>

#include "CssParse/CssTables.h"
#include "Foundation/HashMix.h"
#include "Foundation/TextConvert.h"

using Types = CCssEngineTypes;
using Complex = Types::CssComplexSelector;
using Compound = Types::CssCompoundSelector;

namespace {

// Estimate of a selector's XPath text, as the style-sheet cache counts it.
std::size_t XPathTextSize(const WideString& text) {
    // Up to 22 characters count a flat 32. Longer texts count by capacity, not length, so a string
    // with room for 40 characters counts 79.
    return text.size() <= 22 ? 32 : text.capacity() + 39;
}

// Stops at 255 so that a counter stays within its byte of the packed specificity and never carries
// into the next part.
std::uint32_t AddCapped(std::uint32_t counter) { return counter < 255 ? counter + 1 : 255; }

}  // namespace

// ---- Objects -----------------------------------------------------------------------------------

std::string Types::CssAttrSelector::ToText() const {
    // Indexed by operator code. The two empty entries fill the places of codes 0 and 1, which have
    // no operator text.
    static const char* const kOperators[] = {"", "", "=", "~=", "|=", "^=", "$=", "*="};
    std::string text = "[" + std::string(m_name.View());
    const std::uint32_t op = GetOperator();
    // The range test also keeps the index inside the table, since the mask lets codes up to 15
    // through. A presence test prints the name alone. The case flags are not printed: flags 0x13
    // give operator 3 and the text "~=".
    if (op >= kCssAttrEquals && op <= kCssAttrSubstring)
        text += std::string(kOperators[op]) + "'" + std::string(m_value.View()) + "'";
    return text + "]";
}

CssNestedSelectorList& Types::CssPseudoSelector::EnsureNestedList() {
    // The new list belongs to this selector and to copies made from it afterwards; copies made
    // earlier keep their null pointer.
    if (!m_nested)
        m_nested = std::make_shared<CssNestedSelectorList>();
    return *m_nested;
}

std::string Types::CssPseudoSelector::ToText() const {
    std::string text = CssPseudoClassName(m_id);
    // Only the closing parenthesis is added here, so the opening one has to come with the name
    // from CssPseudoClassName.
    if ((m_id >= 4 && m_id <= 7) || m_id == 8 || m_id == 9) {
        if (m_nested) {
            bool first = true;
            for (const auto& nested : *m_nested) {
                // Ids 8 and 9 get no comma: their nested selectors are written one directly after
                // another.
                if (!first && m_id <= 7)
                    text += ",";
                first = false;
                text += nested->ToText();
            }
        }
        text += ")";
    } else if (m_id == 48 || m_id == 49 || m_id == 53 || m_id == 54 || m_id == 58 || m_id == 59) {
        // Two 32-bit numbers take at most 11 characters each, so with "n+" and the terminator 25
        // bytes are enough.
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%dn+%d", m_a, m_b);
        text += numbers;
        text += ")";
    }
    return text;
}

std::size_t Types::CssPseudoSelector::GetMemorySize() const {
    // The nested list is counted in full by every copy that shares it, so the sum over several
    // copies exceeds what they really hold.
    std::size_t size = 64 + 16 * m_arguments.size();
    if (m_nested)
        for (const auto& nested : *m_nested)
            size += nested->GetMemorySize();
    return size;
}

// ---- Builders ----------------------------------------------------------------------------------

void Compound::AddElementSelector(CssSimpleSelectorList& list, const CssElementSelector& prototype) {
    auto selector = std::make_shared<CssElementSelector>();
    selector->m_name = prototype.m_name;
    list.push_back(std::move(selector));
}

void Compound::AddAttrSelector(CssSimpleSelectorList& list, const CssAttrSelector& prototype) {
    auto selector = std::make_shared<CssAttrSelector>();
    selector->m_name = prototype.m_name;
    selector->m_value = prototype.m_value;
    selector->m_flags = prototype.m_flags;
    list.push_back(std::move(selector));
}

void Compound::AddClassSelector(CssSimpleSelectorList& list, const CssClassSelector& prototype) {
    auto selector = std::make_shared<CssClassSelector>();
    selector->m_name = prototype.m_name;
    list.push_back(std::move(selector));
}

void Compound::AddIdSelector(CssSimpleSelectorList& list, const CssIdSelector& prototype) {
    auto selector = std::make_shared<CssIdSelector>();
    selector->m_name = prototype.m_name;
    list.push_back(std::move(selector));
}

void Compound::AddPseudoSelector(CssSimpleSelectorList& list, const CssPseudoSelector& prototype) {
    auto selector = std::make_shared<CssPseudoSelector>();
    selector->m_id = prototype.m_id;
    selector->m_a = prototype.m_a;
    selector->m_b = prototype.m_b;
    selector->m_arguments = prototype.m_arguments;
    // Shares the nested list instead of copying it. Cached values computed through one copy are
    // then present for the others, where UpdateCachedValues returns at once.
    selector->m_nested = prototype.m_nested;
    list.push_back(std::move(selector));
}

void Complex::AddCompound(CssComplexSelector& complex) { complex.m_compounds.emplace_back(); }

void Complex::AddCombinator(CssComplexSelector& complex, int code) {
    // There must be a left-hand compound to carry the code; without one the call changes nothing.
    if (complex.m_compounds.empty())
        return;
    // The combinator is kept on the compound to its left. For "a > b" the compound of a gets the
    // child code and the one opened here receives b. If nothing is added to it, ComputeSpecificity
    // reports the selector as invalid.
    complex.m_compounds.back().m_combinator = code;
    complex.m_compounds.emplace_back();
}

void Complex::Finish(CssComplexSelector&) {}

// ---- Texts and sizes ---------------------------------------------------------------------------

std::string Compound::ToText() const {
    std::string text;
    for (const auto& selector : m_selectors)
        text += selector->ToText();
    // The final compound has no combinator and adds nothing after its selectors; the column code
    // has no text either.
    switch (m_combinator) {
    case kCssCombinatorDescendant: text += " "; break;
    case kCssCombinatorChild: text += " > "; break;
    case kCssCombinatorNextSibling: text += " + "; break;
    case kCssCombinatorSubsequentSibling: text += " ~ "; break;
    default: break;
    }
    return text;
}

std::size_t Compound::GetMemorySize() const {
    std::size_t size = 88;
    for (const auto& selector : m_selectors)
        size += selector->GetMemorySize();
    return size;
}

std::string Complex::ToText() const {
    std::string text;
    for (const CssCompoundSelector& compound : m_compounds)
        text += compound.ToText();
    return text;
}

std::size_t Complex::GetMemorySize() const {
    // Before any XPath text exists, ".a" counts 120 for itself, 88 for the compound, 24 for the
    // class and 32 for the empty text, 264 in all.
    std::size_t size = 120;
    for (const CssCompoundSelector& compound : m_compounds)
        size += compound.GetMemorySize();
    return size + XPathTextSize(m_xpath);
}

// ---- Shapes ------------------------------------------------------------------------------------

namespace {

// Hashes the kind first, then the fields that SameSimpleShape compares for that kind. The two must
// stay in step: a field hashed here but not compared there would give equal selectors different
// hashes.
std::uint64_t SimpleShapeHash(const Types::CssSimpleSelector& simple) {
    const int flags = simple.GetTypeFlags();
    std::uint64_t hash = HashMix(0xCBF29CE484222325ull, static_cast<std::uint64_t>(flags));
    switch (flags) {
    case kCssSimpleType: return HashMix(hash, static_cast<const Types::CssElementSelector&>(simple).m_name.m_hash);
    case kCssSimpleClass: return HashMix(hash, static_cast<const Types::CssClassSelector&>(simple).m_name.m_hash);
    case kCssSimpleId: return HashMix(hash, static_cast<const Types::CssIdSelector&>(simple).m_name.m_hash);
    case kCssSimpleAttr: {
        const auto& attr = static_cast<const Types::CssAttrSelector&>(simple);
        return HashMix(HashMix(HashMix(hash, attr.m_name.m_hash), attr.m_value.m_hash), attr.m_flags);
    }
    case kCssSimplePseudo: {
        const auto& pseudo = static_cast<const Types::CssPseudoSelector&>(simple);
        hash = HashMix(hash, static_cast<std::uint64_t>(pseudo.m_id));
        hash = HashMix(HashMix(hash, static_cast<std::uint32_t>(pseudo.m_a)), static_cast<std::uint32_t>(pseudo.m_b));
        for (const CssHashedName& argument : pseudo.m_arguments)
            hash = HashMix(hash, argument.m_hash);
        // A null entry mixes in 0, but a null list adds nothing, just like an empty one.
        if (pseudo.m_nested)
            for (const auto& nested : *pseudo.m_nested)
                hash = HashMix(hash, nested ? nested->ShapeHash() : 0);
        return hash;
    }
    default: return hash;
    }
}

bool SameSimpleShape(const Types::CssSimpleSelector& a, const Types::CssSimpleSelector& b) {
    const int flags = a.GetTypeFlags();
    // The kinds must agree before the casts below, which are unchecked and take both objects to be
    // of the type the code names.
    if (flags != b.GetTypeFlags())
        return false;
    switch (flags) {
    case kCssSimpleType:
        return static_cast<const Types::CssElementSelector&>(a).m_name ==
               static_cast<const Types::CssElementSelector&>(b).m_name;
    case kCssSimpleClass:
        return static_cast<const Types::CssClassSelector&>(a).m_name ==
               static_cast<const Types::CssClassSelector&>(b).m_name;
    case kCssSimpleId:
        return static_cast<const Types::CssIdSelector&>(a).m_name == static_cast<const Types::CssIdSelector&>(b).m_name;
    case kCssSimpleAttr: {
        const auto& left = static_cast<const Types::CssAttrSelector&>(a);
        const auto& right = static_cast<const Types::CssAttrSelector&>(b);
        return left.m_name == right.m_name && left.m_value == right.m_value && left.m_flags == right.m_flags;
    }
    case kCssSimplePseudo: {
        const auto& left = static_cast<const Types::CssPseudoSelector&>(a);
        const auto& right = static_cast<const Types::CssPseudoSelector&>(b);
        // A null nested list and an empty one count as different, although they hash alike.
        // ComputeCachedValues creates missing lists, so a pseudo-class compared before and after
        // that step can differ from its own twin.
        if (left.m_id != right.m_id || left.m_a != right.m_a || left.m_b != right.m_b ||
            left.m_arguments != right.m_arguments || !left.m_nested != !right.m_nested)
            return false;
        // Copies made by AddPseudoSelector point at one list, so equal pointers settle the
        // question without walking it.
        if (!left.m_nested || left.m_nested == right.m_nested)
            return true;
        if (left.m_nested->size() != right.m_nested->size())
            return false;
        for (std::size_t i = 0; i < left.m_nested->size(); ++i) {
            const auto& one = (*left.m_nested)[i];
            const auto& other = (*right.m_nested)[i];
            // Two null entries are equal and a null never equals a selector; only when both exist
            // is the comparison by shape made.
            if (!one || !other ? one != other : !one->SameShape(*other))
                return false;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

// Order counts: ".a.b" and ".b.a" hash differently and are not the same shape, though they match
// the same elements. Equal hashes are only a hint, because SameShape also compares m_requiredMask,
// which is not mixed in here. A lookup by hash has to confirm with SameShape.
std::uint64_t Complex::ShapeHash() const {
    std::uint64_t hash = HashMix(0x84222325CBF29CE4ull, m_compounds.size());
    for (const CssCompoundSelector& compound : m_compounds) {
        hash = HashMix(hash, static_cast<std::uint32_t>(compound.m_combinator));
        for (const auto& simple : compound.m_selectors)
            hash = HashMix(hash, simple ? SimpleShapeHash(*simple) : 0);
    }
    return hash;
}

bool Complex::SameShape(const CssComplexSelector& other) const {
    // The mask starts at 0 and is set by UpdateCachedValues, so compare selectors only once both
    // have been through it.
    if (m_compounds.size() != other.m_compounds.size() || m_requiredMask != other.m_requiredMask)
        return false;
    for (std::size_t i = 0; i < m_compounds.size(); ++i) {
        const CssCompoundSelector& left = m_compounds[i];
        const CssCompoundSelector& right = other.m_compounds[i];
        if (left.m_combinator != right.m_combinator || left.m_selectors.size() != right.m_selectors.size())
            return false;
        for (std::size_t j = 0; j < left.m_selectors.size(); ++j) {
            const auto& one = left.m_selectors[j];
            const auto& two = right.m_selectors[j];
            // As with nested lists, null pointers are compared as pointers so that neither side is
            // dereferenced.
            if (!one || !two ? one != two : !SameSimpleShape(*one, *two))
                return false;
        }
    }
    return true;
}

// ---- Copies ------------------------------------------------------------------------------------

Complex::CssComplexSelector(const CssComplexSelector& other)
    : m_compounds(other.m_compounds),
      m_ancestorHashes(other.m_ancestorHashes),
      m_xpath(other.m_xpath),
      m_matchTimer(other.m_matchTimer),
      m_calls(other.m_calls),
      m_matches(other.m_matches),
      m_xpathRuns(other.m_xpathRuns),
      m_specificity(other.m_specificity),
      m_requiredMask(other.m_requiredMask) {}

Complex& Complex::operator=(const CssComplexSelector& other) {
    // Without this, assigning a selector to itself would throw away its compiled expressions.
    if (this == &other)
        return *this;
    // Copies the compounds but not the simple selectors in them, which both complex selectors then
    // share. m_owner is left as it was.
    m_compounds = other.m_compounds;
    m_ancestorHashes = other.m_ancestorHashes;
    m_xpath = other.m_xpath;
    m_matchTimer = other.m_matchTimer;
    m_calls = other.m_calls;
    m_matches = other.m_matches;
    m_xpathRuns = other.m_xpathRuns;
    m_specificity = other.m_specificity;
    m_requiredMask = other.m_requiredMask;
    // The compiled expressions were made from the replaced XPath text and must not outlive it. The
    // logged flag goes back too, so a failure of the new text can be reported.
    m_compiled.reset();
    m_compileFailureLogged = false;
    return *this;
}

// ---- Specificity and cached values -------------------------------------------------------------

std::uint32_t Complex::ComputeSpecificity() {
    std::uint32_t ids = 0, classes = 0, types = 0;
    // Adds another selector's packed value part by part, each sum held to eight bits so that it
    // cannot spill into its neighbour. Adding 0x010203 to one class gives one id, three classes
    // and three types.
    const auto addPacked = [&](std::uint32_t packed) {
        ids = (ids + ((packed >> 16) & 0xFF)) & 0xFF;
        classes = (classes + ((packed >> 8) & 0xFF)) & 0xFF;
        types = (types + (packed & 0xFF)) & 0xFF;
    };
    for (const CssCompoundSelector& compound : m_compounds) {
        // An empty compound, such as a trailing combinator leaves behind, makes the whole selector
        // invalid whatever the others hold.
        if (compound.m_selectors.empty())
            return kCssSpecificityInvalid;
        for (const auto& simple : compound.m_selectors) {
            switch (simple->GetTypeFlags()) {
            case kCssSimpleType:
                if (static_cast<const CssElementSelector&>(*simple).m_name.View() != "*")
                    types = AddCapped(types);
                break;
            case kCssSimpleAttr:
            case kCssSimpleClass: classes = AddCapped(classes); break;
            case kCssSimpleId: ids = AddCapped(ids); break;
            case kCssSimplePseudo: {
                auto& pseudo = static_cast<CssPseudoSelector&>(*simple);
                const int id = pseudo.m_id;
                // These ids count as their most specific nested selector: 0x000100 and 0x010000
                // give 0x010000. The comparison is signed and starts at 0, so a nested selector
                // with a negative sentinel, or an empty list, adds nothing. Id 6 has an empty
                // branch below to keep it out of the general range, so it adds nothing either.
                if (id == 4 || id == 5 || id == 7) {
                    std::int32_t largest = 0;
                    for (const auto& nested : pseudo.EnsureNestedList())
                        largest = std::max(largest, static_cast<std::int32_t>(nested->ComputeSpecificity()));
                    addPacked(static_cast<std::uint32_t>(largest));
                } else if (id == 6) {
                } else if (id == 63 || id == 64) {
                    // Ids 63 and 64 count as one class and then add the sum of their valid nested
                    // selectors, not the largest.
                    classes = (classes + 1) & 0xFF;
                    for (const auto& nested : pseudo.EnsureNestedList()) {
                        const std::uint32_t packed = nested->ComputeSpecificity();
                        if (static_cast<std::int32_t>(packed) >= 0)
                            addPacked(packed);
                    }
                } else if (id >= 2 && id <= 68) {
                    // Only ids without a branch of their own get here. Ids 69 and 70, and those
                    // outside 2 to 87, leave the counters alone.
                    classes = AddCapped(classes);
                } else if (id >= 71 && id <= 87) {
                    types = AddCapped(types);
                }
                break;
            }
            default: break;
            }
        }
    }
    // The largest result is 0x00FFFFFF, so a valid value is never negative as a signed number and
    // cannot be mistaken for a sentinel.
    return (ids << 16) | (classes << 8) | types;
}

// Collects what an element must have before the compound can match, in one pass over its simple
// selectors. Results are gathered in locals and stored at the end, so a repeated call replaces the
// old values and does not add to them.
void Compound::ComputeCachedValues() {
    static const CssHashedName kClass("class"), kHidden("hidden"), kType("type"), kStar("*");
    std::int32_t required = 0, forbidden = 0;
    std::uint64_t nameBits = 0, attributeBits = 0;
    bool plain = true;
    CSmallVector<CssHashedName, 1> ids;
    CSmallVector<CssHashedName, 2> classes;  // each once
    std::vector<std::uint32_t> idHashes, classHashes;
    CssHashedName elementName = kStar;
    // Repeated names must count once: ".a.a" needs one class on the element, so m_classCount has
    // to be 1.
    const auto addOnce = [](auto& set, auto value) {
        if (std::find(set.begin(), set.end(), value) == set.end())
            set.push_back(value);
    };
    for (const auto& simple : m_selectors) {
        switch (simple->GetTypeFlags()) {
        case kCssSimpleType: elementName = static_cast<const CssElementSelector&>(*simple).m_name; break;
        case kCssSimpleAttr: {
            const CssHashedName& name = static_cast<const CssAttrSelector&>(*simple).m_name;
            // Names outside ASCII are looked up through a conversion.
            const std::string_view text = name.View();
            // Only a plain ASCII name that is no annotation name sets a bit. Leaving a bit out
            // merely weakens the filter, while demanding one that a matching element lacks would
            // lose the match.
            if (!text.empty() && !IsAnnotationName(text) &&
                std::all_of(text.begin(), text.end(), [](char c) { return c > 0 && c < 0x7f; }))
                attributeBits |= CssNameBit(name.m_hash);
            plain = false;
            // Any other attribute name sets all the bits, and the OR steps for later selectors
            // cannot change that again.
            if (name == kClass)
                required |= 1;
            else if (name == kHidden)
                required |= 8;
            else if (name == kType)
                required |= 0x800;
            else
                required = -1;
            break;
        }
        case kCssSimpleClass: {
            const CssHashedName& name = static_cast<const CssClassSelector&>(*simple).m_name;
            required |= 1;
            nameBits |= CssNameBit(name.m_hash);
            addOnce(classes, name);
            addOnce(classHashes, name.m_hash);
            break;
        }
        case kCssSimpleId:
            required |= 2;
            nameBits |= CssNameBit(static_cast<const CssIdSelector&>(*simple).m_name.m_hash);
            ids.push_back(static_cast<const CssIdSelector&>(*simple).m_name);
            // Ids are multiplied by 19 and element names by 13, while class hashes stay as they
            // are, so one word in different roles gives different entries. A name hash of 5
            // becomes 95 as an id, 65 as a type and 5 as a class. Code that compares against these
            // hashes must use the same factors.
            addOnce(idHashes, static_cast<const CssIdSelector&>(*simple).m_name.m_hash * 19u);
            break;
        case kCssSimplePseudo: {
            auto& pseudo = static_cast<CssPseudoSelector&>(*simple);
            plain = false;
            // Nested selectors get their own cached values here and keep their real specificity. A
            // list shared with another copy may be done already, and then the call returns at
            // once.
            for (const auto& nested : pseudo.EnsureNestedList())
                nested->UpdateCachedValues(false);
            switch (pseudo.m_id) {
            case 10:
            case 11:
            case 12: required |= 4; break;
            // ":checked" sets no fact bit: a selected option is checked
            // without the checked attribute.
            case 42: required |= 0x80; break;
            case 29: forbidden |= 0x10; break;
            // Id 43 forbids the very bit that id 42 requires.
            case 43: forbidden |= 0x80; break;
            case 30:
            case 31: required = -1; break;
            default: break;
            }
            break;
        }
        default: plain = false; break;
        }
    }
    m_plain = plain;
    // Must come before the move below, which may empty the list being counted.
    m_classCount = static_cast<std::int32_t>(classes.size());
    // The copied names are kept only for a plain compound. With an attribute or pseudo-class
    // present they stay empty, and m_selectors holds the full set of conditions.
    m_plainIds = plain ? std::move(ids) : CSmallVector<CssHashedName, 1>();
    m_plainClasses = plain ? std::move(classes) : CSmallVector<CssHashedName, 2>();
    m_requiredBits = required;
    m_forbiddenBits = forbidden;
    // Ids go in first, then classes, then the element name. ComputeAncestorHashes has only four
    // places and fills them in this order, so the ids of a compound are taken before its more
    // common names.
    m_filterHashes = std::move(idHashes);
    m_filterHashes.insert(m_filterHashes.end(), classHashes.begin(), classHashes.end());
    if (elementName != kStar) {
        m_filterHashes.push_back(elementName.m_hash * 13u);
        nameBits |= CssNameBit(elementName.m_hash);
    }
    m_nameBits = nameBits;
    m_attributeNameBits = attributeBits;
    m_elementNameHash = elementName.m_hash;
    m_anyElement = elementName == kStar;
    // Moved last, because the hash and the "*" test above still read the name.
    m_elementName = std::move(elementName);
}

// Picks up to four different hashes that the element's ancestors must supply. It reads
// m_filterHashes, so the compounds' cached values have to be current. Places not filled stay 0.
void Complex::ComputeAncestorHashes() {
    std::array<std::uint32_t, 4> hashes{};
    std::size_t taken = 0;
    for (const CssCompoundSelector& compound : m_compounds) {
        if (compound.m_combinator > kCssCombinatorSubsequentSibling)
            break;
        // Only a compound followed by a descendant or child combinator describes an ancestor. In
        // "#x > .y + p" the hash of #x is taken, .y is skipped as a sibling, and p is skipped
        // because it has no combinator.
        if (compound.m_combinator != kCssCombinatorDescendant && compound.m_combinator != kCssCombinatorChild)
            continue;
        for (const std::uint32_t hash : compound.m_filterHashes) {
            if (taken == hashes.size())
                break;
            // Looks only at the places already filled, so in ".a .a .b" the repeated class takes
            // one place and not two.
            if (std::find(hashes.begin(), hashes.begin() + static_cast<long>(taken), hash) ==
                hashes.begin() + static_cast<long>(taken))
                hashes[taken++] = hash;
        }
    }
    m_ancestorHashes = hashes;
}

void Complex::UpdateCachedValues(bool zeroSpecificity) {
    // The work is done once: any value but the not-computed sentinel ends the call. Compounds
    // changed afterwards are not picked up unless m_specificity is set back first.
    if (m_specificity != kCssSpecificityNotComputed)
        return;
    // Starts with all bits set, so the test for 0 below fires only if ToXPath cleared the mask. An
    // invalid selector skips the translation and so keeps its own sentinel.
    m_requiredMask = -1;
    m_specificity = ComputeSpecificity();
    bool outsideAscii = false;
    if (m_specificity != kCssSpecificityInvalid) {
        // Replaces only a valid specificity, so an invalid selector remains invalid even when the
        // caller asks for zero.
        if (zeroSpecificity)
            m_specificity = 0;
        const UtfString text = ToXPath(*this, m_requiredMask);
        // Tested on the UTF-8 text, where every character outside ASCII has bytes of 0x80 and
        // above.
        outsideAscii = std::any_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x80; });
        m_xpath = UtfToWide(text);
        m_compiled.reset();
        // The ancestor hashes are built from the filter hashes stored here, so this loop has to
        // finish before they are computed.
        for (CssCompoundSelector& compound : m_compounds)
            compound.ComputeCachedValues();
        ComputeAncestorHashes();
    }
    if (m_requiredMask == 0)
        m_specificity = kCssSpecificityUnmatchable;
    // Names and values outside ASCII may hold characters (or bytes that are
    // no UTF-8) that XPath refuses.
    if (static_cast<std::int32_t>(m_specificity) >= 0 && outsideAscii) {
        // A trial compile whose result is freed at the end of the block. It needs m_xpath to be
        // set already, and the name x only fills the placeholder. Pure ASCII texts and selectors
        // already ruled out are spared the cost.
        CompiledXPath probe;
        probe.expression.reset(CompileXPath(XPathFor(L"x")));
        if (!probe.expression) {
            g_theLog.Log(kLogInfo, "UpdateCachedValues: XPath refused for %hs\n", ToText().c_str());
            m_specificity = kCssSpecificityUnmatchable;
        }
    }
    // A text of exactly 8192 characters is still accepted, one more is not. The text itself is
    // kept; the negative sentinel is what makes IsMatchable return false.
    if (m_xpath.size() > kCssMaxXPathLength) {
        g_theLog.Log(kLogInfo, "UpdateCachedValues: path too long length=%d\n", static_cast<int>(m_xpath.size()));
        m_specificity = kCssSpecificityUnmatchable;
    }
}
