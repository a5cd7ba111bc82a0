// Attributes written onto a page DOM by the million: names and short values
// shared through the document's dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <libxml/tree.h>

#include "Foundation/SmallVector.h"
#include "Foundation/WordMap.h"

// A string of the document's dictionary, or a copy of its own when the
// document has none or the text is long.
xmlChar* DomText(xmlDocPtr doc, const char* text, std::size_t length);
// The dictionary's string that DomText would give for the text; null where
// DomText copies it.
const xmlChar* DomShortSharedText(xmlDocPtr doc, std::string_view text);
// The text from the document's dictionary whatever its length, for values of
// a small vocabulary (colours, origins); null when the document has no
// dictionary or it is full.
const xmlChar* DomSharedText(xmlDocPtr doc, std::string_view text);
// The dictionary's string for an attribute name that CDomPropWriter may
// append; null without a dictionary or for a prefixed name, which takes
// libxml2's own path.
const xmlChar* DomSharedName(xmlDictPtr dict, const char* name);
// Where AppendDomProp's attribute and text nodes come from: null (the
// default) is libxml2's allocator. libxml2 releases them with its own free
// function, which must accept what the allocator gives. Set before the first
// page is checked.
using DomNodeAllocator = void* (*)(std::size_t size);
void SetDomNodeAllocator(DomNodeAllocator allocate);
// Appends an attribute after `last` (null: the element has none); its name
// must be a dictionary string. `sharedValue`, when given, is one too. Gives
// the new attribute, null when memory ran out.
xmlAttrPtr AppendDomProp(xmlNodePtr node, xmlAttrPtr last, const xmlChar* name, const char* value,
                         const xmlChar* sharedValue = nullptr);
// Sets the attribute, replacing a value the element has.
void SetDomProp(xmlNodePtr node, const char* name, const char* value);
// The same for a name already in the document's dictionary; `sharedValue` as
// AppendDomProp takes it.
void SetSharedDomProp(xmlNodePtr node, const xmlChar* name, const char* value, const xmlChar* sharedValue = nullptr);

// Writes an element's attributes after the ones it has. The element's names
// are read once: each write then compares dictionary pointers instead of
// walking the element's attributes with a text compare.
class CDomPropWriter {
public:
    // Which names the document's dictionary owns, by address: asking the
    // dictionary walks its pools. Kept by a caller that writes many elements
    // of one document; the writer adds what it learns.
    using OwnedNames = CWordMap<bool>;
    explicit CDomPropWriter(xmlNodePtr node, OwnedNames* owned = nullptr);
    xmlNodePtr Node() const { return m_node; }
    // The document's dictionary while every name so far came from it; null
    // sends each write through SetDomProp.
    xmlDictPtr Dict() const { return m_dict; }
    // `shared` is DomSharedName(Dict(), name); null looks it up.
    void Set(const char* name, const char* value, const xmlChar* shared = nullptr,
             const xmlChar* sharedValue = nullptr) {
        // Inline: a page's annotations are mostly new names of the dictionary.
        // Attributes someone else appended since are learnt first.
        if (m_dict && shared && !MayHave(shared) && (m_last ? m_last->next : m_node->properties) == nullptr) {
            if (const xmlAttrPtr added = AppendDomProp(m_node, m_last, shared, value, sharedValue)) {
                m_last = added;
                Remember(shared);
                return;
            }
        }
        SetOther(name, value, shared, sharedValue);
    }

private:
    void SetOther(const char* name, const char* value, const xmlChar* shared, const xmlChar* sharedValue);
    // Learns the attributes after the last one known.
    void CatchUp();
    // One bit per name: most writes learn from it alone that the element has
    // no attribute of that name. An element carries a few dozen names, so
    // 256 bits rarely send a new name to the list.
    static unsigned NameSlot(const xmlChar* name) {
        return static_cast<unsigned>((reinterpret_cast<std::uintptr_t>(name) * 0x9E3779B97F4A7C15ULL) >> 56);
    }
    bool MayHave(const xmlChar* name) const {
        const unsigned slot = NameSlot(name);
        return (m_nameBits[slot >> 6] >> (slot & 63)) & 1u;
    }
    bool Has(const xmlChar* name) const;
    void Remember(const xmlChar* name) {
        m_names.push_back(name);
        const unsigned slot = NameSlot(name);
        m_nameBits[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        if (m_names.size() > kListedNames) Index(name);
    }
    void Index(const xmlChar* name);

    // Past this many names, Has looks them up in m_index: a hostile start
    // tag may hold thousands of attributes, each searched for once.
    static constexpr std::size_t kListedNames = 64;
    xmlNodePtr m_node;
    OwnedNames* m_owned;
    xmlDictPtr m_dict = nullptr;
    xmlAttrPtr m_last = nullptr;
    std::uint64_t m_nameBits[4] = {};
    CSmallVector<const xmlChar*, 32> m_names;
    CWordMap<bool> m_index;
};
