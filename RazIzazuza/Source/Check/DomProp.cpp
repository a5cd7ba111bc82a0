#include "Check/DomProp.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <libxml/parserInternals.h>

namespace {

const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Values up to this length (numbers, short tokens) are shared through the
// document's dictionary; longer ones are mostly unique, and a dictionary
// entry costs more than a copy of their own.
constexpr std::size_t kSharedValueLength = 10;

// libxml2's dictionary stops widening its table at a few thousand buckets, so
// each lookup walks a chain that grows with the entries: a page of many
// distinct short values (line numbers, addresses) would cost time that grows
// with the square of its size. Past this many entries values are copied.
constexpr int kSharedValueEntries = 65536;

std::atomic<DomNodeAllocator> g_nodeAllocator{nullptr};

void* AllocateNode(std::size_t size) {
    const DomNodeAllocator allocate = g_nodeAllocator.load(std::memory_order_relaxed);
    return allocate ? allocate(size) : xmlMalloc(size);
}

// New nodes are blanked by copying these: a few vector stores, where memset
// of a node's size compiled to a string store that costs more to start than
// to finish.
const xmlAttr kBlankAttr = [] {
    xmlAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.type = XML_ATTRIBUTE_NODE;
    return attr;
}();
const xmlNode kBlankText = [] {
    xmlNode text;
    std::memset(&text, 0, sizeof text);
    text.type = XML_TEXT_NODE;
    text.name = xmlStringText;
    return text;
}();

}  // namespace

const xmlChar* DomSharedName(xmlDictPtr dict, const char* name) {
    if (!dict || std::strchr(name, ':'))
        return nullptr;
    return xmlDictLookup(dict, Name(name), -1);
}

void SetDomNodeAllocator(DomNodeAllocator allocate) { g_nodeAllocator.store(allocate, std::memory_order_relaxed); }

xmlChar* DomText(xmlDocPtr doc, const char* text, std::size_t length) {
    if (const xmlChar* shared = DomShortSharedText(doc, std::string_view(text, length)))
        return const_cast<xmlChar*>(shared);
    return xmlStrndup(Name(text), static_cast<int>(length));
}

const xmlChar* DomShortSharedText(xmlDocPtr doc, std::string_view text) {
    return text.size() <= kSharedValueLength ? DomSharedText(doc, text) : nullptr;
}

const xmlChar* DomSharedText(xmlDocPtr doc, std::string_view text) {
    if (!doc || !doc->dict || xmlDictSize(doc->dict) >= kSharedValueEntries || text.size() > INT_MAX)
        return nullptr;
    return xmlDictLookup(doc->dict, Name(text.data()), static_cast<int>(text.size()));
}

// A page of many links carries millions of attributes; each one's own copies
// of its name and of a short value cost as much as the attribute itself, so
// both come from the dictionary (libxml2 frees only what the dictionary does
// not own). The attribute is built here rather than through xmlNewProp: one
// walk of the element's attributes both rules out a second one of the name
// and finds the end to append at. An empty value gets no text node: libxml2
// reads an attribute without children as "", and a page's annotations hold
// millions of empty ones. Replacing a value and prefixed names take libxml2's
// own path.
xmlAttrPtr AppendDomProp(xmlNodePtr node, xmlAttrPtr last, const xmlChar* name, const char* value,
                         const xmlChar* sharedValue) {
    const xmlDocPtr doc = node->doc;
    const auto attr = static_cast<xmlAttrPtr>(AllocateNode(sizeof(xmlAttr)));
    if (!attr) return nullptr;
    *attr = kBlankAttr;
    attr->name = name;
    attr->parent = node;
    attr->doc = doc;
    if (sharedValue ? *sharedValue : *value) {
        const auto text = static_cast<xmlNodePtr>(AllocateNode(sizeof(xmlNode)));
        if (!text) {
            xmlFree(attr);
            return nullptr;
        }
        *text = kBlankText;
        text->doc = doc;
        text->parent = reinterpret_cast<xmlNodePtr>(attr);
        text->content = sharedValue ? const_cast<xmlChar*>(sharedValue) : DomText(doc, value, std::strlen(value));
        attr->children = text;
        attr->last = text;
    }
    if (last) {
        last->next = attr;
        attr->prev = last;
    } else {
        node->properties = attr;
    }
    return attr;
}

void SetDomProp(xmlNodePtr node, const char* name, const char* value) {
    const xmlDocPtr doc = node->doc;
    if (!doc || !doc->dict || std::strchr(name, ':')) {
        xmlSetProp(node, Name(name), Name(value));
        return;
    }
    if (const xmlChar* shared = xmlDictLookup(doc->dict, Name(name), -1)) SetSharedDomProp(node, shared, value);
}

void SetSharedDomProp(xmlNodePtr node, const xmlChar* name, const char* value, const xmlChar* sharedValue) {
    xmlAttrPtr last = nullptr;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        if (attr->ns == nullptr && xmlStrEqual(attr->name, name)) {
            xmlSetProp(node, name, Name(value));
            return;
        }
        last = attr;
    }
    AppendDomProp(node, last, name, value, sharedValue);
}

CDomPropWriter::CDomPropWriter(xmlNodePtr node, OwnedNames* owned) : m_node(node), m_owned(owned) {
    if (!m_node) return;
    m_dict = m_node->doc ? m_node->doc->dict : nullptr;
    CatchUp();
}

void CDomPropWriter::CatchUp() {
    for (xmlAttrPtr attr = m_last ? m_last->next : m_node->properties; attr; attr = attr->next) {
        // A name from outside the dictionary: libxml2's own lookup decides.
        if (attr->ns || !m_dict) {
            m_dict = nullptr;
        } else {
            const auto ownedByDict = [&] { return xmlDictOwns(m_dict, attr->name) == 1; };
            if (!(m_owned ? m_owned->FindOrAdd(reinterpret_cast<std::uintptr_t>(attr->name), ownedByDict)
                          : ownedByDict()))
                m_dict = nullptr;
        }
        Remember(attr->name);
        m_last = attr;
    }
}

void CDomPropWriter::Index(const xmlChar* name) {
    if (m_index.Size() == 0)
        for (const xmlChar* known : m_names) m_index.FindOrAdd(reinterpret_cast<std::uintptr_t>(known), [] { return true; });
    else
        m_index.FindOrAdd(reinterpret_cast<std::uintptr_t>(name), [] { return true; });
}

bool CDomPropWriter::Has(const xmlChar* name) const {
    if (!MayHave(name)) return false;
    if (m_index.Size() != 0) return m_index.Find(reinterpret_cast<std::uintptr_t>(name)) != nullptr;
    return std::find(m_names.begin(), m_names.end(), name) != m_names.end();
}

void CDomPropWriter::SetOther(const char* name, const char* value, const xmlChar* shared,
                              const xmlChar* sharedValue) {
    if (!m_node) return;
    CatchUp();
    if (m_dict && !shared) shared = DomSharedName(m_dict, name);
    if (!m_dict || !shared || Has(shared)) {
        // A value replaced, or a name libxml2 places itself: what it appends
        // is learnt by the next write.
        SetDomProp(m_node, name, value);
        return;
    }
    const xmlAttrPtr added = AppendDomProp(m_node, m_last, shared, value, sharedValue);
    if (!added) {
        m_dict = nullptr;
        return;
    }
    m_last = added;
    Remember(shared);
}
