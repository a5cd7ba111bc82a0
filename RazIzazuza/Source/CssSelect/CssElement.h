// How the cascade and selector matching see one DOM element: interned names,
// its place among its siblings, shadow host and root, lazily read facts and
// attributes, its language and the computed styles made for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssRule.h"
#include "Foundation/SmallVector.h"
#include "Linux/XmlDoc.h"

// An interned text and its djb2 hash; equal exactly when the pointers are.
class CssHashedName {
public:
    CssHashedName() noexcept = default;
    explicit CssHashedName(std::string_view text);
    explicit CssHashedName(const UtfString& text);
    // A copy of the empty name stays the empty name (no pool entry).
    CssHashedName(const CssHashedName& other) : m_hash(other.m_hash) { PoolStringAssign(m_text, other.m_text); }
    CssHashedName(CssHashedName&& other) noexcept = default;
    CssHashedName& operator=(const CssHashedName& other) = default;
    CssHashedName& operator=(CssHashedName&& other) noexcept = default;

    static std::uint32_t Hash(std::string_view text);
    // The same hash of a terminated text, in one pass.
    static std::uint32_t Hash(const char* text);
    // djb2, a byte at a time: both forms of Hash fold with it.
    static constexpr std::uint32_t kHashSeed = 5381;
    static std::uint32_t HashStep(std::uint32_t hash, char c) { return hash * 33 + static_cast<unsigned char>(c); }

    bool operator==(const CssHashedName& other) const { return m_text.GetPointer() == other.m_text.GetPointer(); }
    bool operator!=(const CssHashedName& other) const { return !(*this == other); }
    bool IsEmpty() const { return m_text.IsEmpty(); }
    std::string_view View() const { return m_text.View(); }
    const UtfString* GetPointer() const { return m_text.GetPointer(); }

    CCssPooledString m_text;
    std::uint32_t m_hash = 0;
};

// A name's bit in a 64-bit set: a selector whose subject needs a bit the
// element's set lacks cannot match it, which the cascade sees without reading
// the selector.
inline std::uint64_t CssNameBit(std::uint32_t hash) { return 1ull << ((hash * 0x9E3779B1u) >> 26); }

// Whether an attribute name stays out of the attribute-name sets: the
// page's own annotations, dozens on a link, would cost more than they filter.
// Of a terminated name, without measuring it: the test stops at the first
// byte that differs, the terminator included.
inline bool IsAnnotationName(const char* name) {
    return name[0] == 'q' && name[1] == 'v' && name[2] == 'x' && name[3] == '-';
}
inline bool IsAnnotationName(std::string_view name) { return name.size() >= 4 && IsAnnotationName(name.data()); }

struct CCssEngineTypes::CssCachedAttribute {
    CssHashedName m_name;
    CssHashedName m_value;  // empty when absent
    bool m_present = false;
};

class CCssEngineTypes::CssElement : public CXmlElement {
public:
    // parent, siblings and index as the walk gives them; a null node makes an
    // element without names, host or root.
    CssElement(const CXmlNode& node, CssElement* parent, std::vector<CssElement*>* siblings, int index);
    ~CssElement() override;
    // Wrappers are made and dropped by the hundred per page: blocks are kept
    // per thread rather than handed back to the heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    CssElement(const CssElement&) = delete;
    CssElement& operator=(const CssElement&) = delete;

    // Whether the attribute is present; sets the value when it is. Each name
    // is read from the DOM at most once.
    bool GetCachedAttribute(const CssHashedName& name, CssHashedName& value);
    // The own "lang" or the nearest ancestor's; an empty "lang" stops there.
    const CssHashedName& GetLang();
    // Makes sure the facts of these bits are known (see CssElementFact).
    void ComputeFacts(std::uint32_t requested);
    bool HasFact(std::uint32_t fact) const { return (m_presentBits & fact) != 0; }
    // Whether the element takes typed text.
    bool IsTextEntry();
    // Whether the element is a pointer target (a, area, button).
    static bool IsTarget(const CssElement& element);
    // The "id" attribute, read once. Matching asks tens of times per
    // element: answered inline once read.
    const CssHashedName& GetId() {
        if (!(m_requestedBits & kCssFactId))
            ReadId();
        return m_id;
    }
    // The words of the "class" attribute, read once.
    const CSmallVector<CssHashedName, 2>& GetClasses() {
        if (!(m_requestedBits & kCssFactClass))
            ReadClasses();
        return m_classes;
    }
    // The bits of the local name, id and classes. Answered inline once
    // made: matching asks for every sheet.
    std::uint64_t GetNameBits() { return m_nameBitsMade ? m_nameBits : MakeNameBits(); }
    // The bits of the attribute names, annotations aside; every bit where
    // the document's type may supply default attributes. Made on first use.
    std::uint64_t GetAttributeNameBits() {
        return m_attributeNameBitsMade ? m_attributeNameBits : MakeAttributeNameBits();
    }
    // The bit of an attribute name in GetAttributeNameBits; 0 for an annotation.
    static std::uint64_t AttributeNameBitOf(const char* name);
    // A matched declaration block, the style it went to and the specificity
    // of the selector that matched: one block may reach one element's own
    // style and another's hover style or ::before, and through "#b" for one
    // element and ".a" for another, whose declarations then win differently.
    struct CssMatchedBlock {
        const CssStyleRule* m_rule;
        std::uint32_t m_specificity = 0;
        std::uint8_t m_pseudoElement = 0;  // 0, 79 or 80
        std::uint8_t m_state = 0;          // 0 own style, 1 hover, 2 focus
        std::uint16_t m_unused = 0;        // fills what would be padding
        bool operator==(const CssMatchedBlock& other) const = default;
        operator const CssStyleRule*() const { return m_rule; }
    };
    // Every element matched makes one before its sharing decision, most of a
    // few dozen blocks: held in place, so that a list is one heap block.
    using CssMatchedList = CSmallVector<CssMatchedBlock, 32>;
    // Whether two matched lists hold the same blocks in the same order. A
    // block has no padding, so its bytes decide: one comparison of the lists'
    // memory, where every element's sharing compares lists of a few dozen.
    static bool SameBlocks(const CssMatchedList& a, const CssMatchedList& b) {
        static_assert(std::has_unique_object_representations_v<CssMatchedBlock>);
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(CssMatchedBlock)) == 0);
    }
    // Records a matched declaration block and folds it into the sharing hash
    // (the specificity stays out of the hash; equal lists still hash alike).
    void AddMatchedBlock(const CssStyleRule* block, std::uint8_t pseudoElement = 0, std::uint8_t state = 0,
                         std::uint32_t specificity = 0) {
        // Inline: a typical element records a few dozen; only the first
        // makes the list.
        if (!m_matchedRules)
            MakeMatchedList();
        m_matchedRules->push_back({block, specificity, pseudoElement, state});
        // Gathered here, where the rule was just read: the sharing decision
        // would walk the list to every rule again.
        if (block)
            m_matchedLimits |= block->m_sharingLimits;
        // Starts like a djb2 hash (177573 is 5381 × 33). The style the block
        // went to lies above the bits of an address.
        const auto identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) +
                              (static_cast<std::uint64_t>(pseudoElement << 8 | state) << 48);
        m_sharingHash = m_sharingHash == 0 ? 177573 + identity : m_sharingHash * 33 + identity;
    }
    // Takes the source's groups for each style it has, and its matched list.
    void ShareStylesFrom(const CssElement& source);
    // Whether its own, hover or focus style owns a custom-property map: those
    // styles go with the element, since others read through the map.
    bool OwnsCustomProperties() const;

    std::unique_ptr<CssComputedStyle> m_style;
    std::unique_ptr<CssComputedStyle> m_hoverStyle;
    std::unique_ptr<CssComputedStyle> m_focusStyle;
    std::unique_ptr<CssElement> m_before;
    std::unique_ptr<CssElement> m_after;
    // A rule matched for the ::before or ::after, in match order: applied
    // only when one of them may give that pseudo-element content, since most
    // pages match "*, ::before, ::after" on every element and a
    // pseudo-element without content makes no box.
    struct CssDeferredMatch {
        const CssStyleRule* m_rule;
        std::uint32_t m_specificity;
        std::uint32_t m_sheetPosition;
        std::uint8_t m_pseudoElement;  // 79 or 80
        std::uint8_t m_state;          // 0 own style, 1 hover, 2 focus
    };
    // Inline: "*::before, *::after" gives nearly every element two.
    CSmallVector<CssDeferredMatch, 4> m_deferredMatches;
    CssElement* m_shadowHost = nullptr;
    CssElement* m_shadowRoot = nullptr;
    CssElement* m_parent;
    std::vector<CssElement*>* m_siblings;
    CssHashedName m_localName;
    CssHashedName m_lang;
    CssHashedName m_id;
    std::vector<CssCachedAttribute> m_attributes;
    // Most elements have a class or two and a few filter hashes: kept in
    // place, as every element of every page makes them.
    CSmallVector<CssHashedName, 2> m_classes;
    CSmallVector<std::uint32_t, 4> m_filterHashes;
    std::shared_ptr<CssMatchedList> m_matchedRules;
    std::uint64_t m_sharingHash = 0;
    std::uint64_t m_nameBits = 0;
    std::uint64_t m_attributeNameBits = 0;
    std::int32_t m_index;
    std::uint32_t m_requestedBits = 0;
    std::uint32_t m_presentBits = 0;
    std::uint8_t m_focusMark = 0;
    // The sharing limits of the blocks the element matched, or-ed.
    std::uint8_t m_matchedLimits = 0;
    // A bit (1 << state) for each state of its own styles that a block held
    // for it goes to.
    std::uint8_t m_heldStates = 0;
    std::uint8_t m_pseudoElement = 0;  // 79 ::before, 80 ::after
    bool m_nameBitsMade = false;
    bool m_attributeNameBitsMade = false;
    // False once the document is known to name no element a shadow host.
    bool m_shadowHostsPossible = true;

private:
    // Sets the attributes-present fact on its first call.
    void ComputeAttributePresence();
    // The id, the classes and the attribute-name bits from one walk of the
    // attributes, where none of them was read yet and the walk answers as
    // the DOM's lookups do.
    void ReadNamesInOneWalk();
    // The first reading of the "id" and "class" attributes.
    void ReadId();
    void ReadClasses();
    std::uint64_t MakeNameBits();
    std::uint64_t MakeAttributeNameBits();
    void MakeMatchedList();
    // A list that only this thread's last sharing element held, kept for the
    // next element's matches: most elements match, then share their source's
    // list and give up their own.
    static std::shared_ptr<CssMatchedList>& SpareMatchedList();
    // Record the "id" and "class" attributes as read (present or not).
    void TakeId(bool present, std::string_view text);
    void TakeClasses(bool present, std::string_view value);

    // Positions in m_attributes by name pointer, kept from the fifth entry on
    // so that a lookup stays constant-time however many names a sheet tests.
    std::unordered_map<const UtfString*, std::uint32_t> m_attributeIndex;
};
