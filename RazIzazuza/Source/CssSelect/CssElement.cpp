#include "CssSelect/CssElement.h"

#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "CssSelect/CssComputedStyleBlocks.h"

using Element = CCssEngineTypes::CssElement;

// ---- Hashed names ------------------------------------------------------------------------------

std::uint32_t CssHashedName::Hash(std::string_view text) {
    std::uint32_t hash = kHashSeed;
    for (const char c : text)
        hash = HashStep(hash, c);
    return hash;
}

std::uint32_t CssHashedName::Hash(const char* text) {
    std::uint32_t hash = kHashSeed;
    for (; *text; ++text)
        hash = HashStep(hash, *text);
    return hash;
}

CssHashedName::CssHashedName(std::string_view text) : m_hash(Hash(text)) {
    // Every element names its type, id and classes, and a page repeats a few
    // hundred of them: the names made last on this thread are found here
    // without the pool's lock and lookup. A slot holds the pooled text (which
    // the pool keeps for good, so the slot takes no reference) of the last
    // name of its hash bits; the text decides. With 512 slots, a typical
    // page's names pushed each other out on a thousand lookups.
    struct Recent {
        std::uint32_t hash = 0;
        const UtfString* text = nullptr;
    };
    constexpr std::size_t kSlots = 2048;
    thread_local std::array<Recent, kSlots> recent;
    if (text.empty())
        return;
    Recent& slot = recent[m_hash & (kSlots - 1)];
    if (slot.text && slot.hash == m_hash &&
        std::string_view(reinterpret_cast<const char*>(slot.text->data()), slot.text->size()) == text) {
        m_text = CCssPooledString::Retained(slot.text);
        return;
    }
    m_text.Assign(text.data(), static_cast<long>(text.size()));
    slot = {m_hash, m_text.GetPointer()};
}

CssHashedName::CssHashedName(const UtfString& text)
    : CssHashedName(std::string_view(reinterpret_cast<const char*>(text.data()), text.size())) {}

namespace {

// Attribute names are ASCII in the DOM the cascade reads; others convert byte
// for byte, which matches no stored name, as a wider conversion would not either.
WideString WideName(std::string_view name) { return WideString(name.begin(), name.end()); }

struct CssElementNames {
    CssHashedName link{"link"};
    CssHashedName type{"type"};
    CssHashedName input{"input"};
    CssHashedName textarea{"textarea"};
    CssHashedName shadowRoot{"qvx-shadow-root"};
    std::array<CssHashedName, 8> nonTextTypes{
        CssHashedName("button"), CssHashedName("checkbox"), CssHashedName("color"), CssHashedName("file"),
        CssHashedName("radio"),  CssHashedName("range"),    CssHashedName("reset"), CssHashedName("submit"),
    };
};

const CssElementNames& Names() {
    static const CssElementNames names;
    return names;
}

struct Fact {
    const char* name;
    std::uint32_t bit;
};

// Presence tests ask the tree directly: every element of every page asks some.
const Fact kFacts[9] = {
    {"href", 0x4},      {"type", 0x800},    {"hidden", 0x8},     {"disabled", 0x10},
    {"readonly", 0x20}, {"checked", 0x40},  {"required", 0x80},  {"selected", 0x100},
    {"contenteditable", 0x200},
};

// Whether libxml2's lookups would find no defaulted attribute: then a walk
// of the element's own attributes answers as they do.
bool WithoutDefaults(xmlNodePtr element) {
    const xmlDocPtr doc = element ? element->doc : nullptr;
    return doc && (!doc->intSubset || !doc->intSubset->attributes) &&
           (!doc->extSubset || !doc->extSubset->attributes);
}

// Whether some element of the document may carry an attribute of this name.
// A document with a dictionary holds the names of its attributes in it, so a
// name the dictionary never saw is on no element; defaults are not trusted.
bool MayCarryAttribute(xmlNodePtr element, const char* name) {
    const xmlDocPtr doc = element->doc;
    return !WithoutDefaults(element) || !doc->dict ||
           xmlDictExists(doc->dict, reinterpret_cast<const xmlChar*>(name), -1) != nullptr;
}

// Whether xmlHasProp finds the name (in any namespace).
bool HasXmlAttribute(xmlNodePtr element, const char* name) {
    if (!element || !element->properties)
        return false;
    if (!WithoutDefaults(element))
        return xmlHasProp(element, reinterpret_cast<const xmlChar*>(name)) != nullptr;
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next)
        if (xmlStrEqual(attribute->name, reinterpret_cast<const xmlChar*>(name)))
            return true;
    return false;
}

// The text of an attribute in no namespace as xmlGetProp gives it, without
// its copies; null when it would return null, or when the value is several
// nodes (then `found` is set and the caller joins them).
const xmlChar* OwnAttributeText(xmlAttrPtr attribute, bool& found) {
    found = false;
    if (!attribute)
        return nullptr;
    const xmlNodePtr child = attribute->children;
    if (child && !child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
        found = child->content != nullptr;
        return child->content;
    }
    found = true;
    return nullptr;
}

// The first attribute of the name in no namespace.
xmlAttrPtr FindOwnAttribute(xmlNodePtr element, std::string_view name) {
    // Elements carry dozens of annotations: most names are told apart by
    // their first byte, without measuring them.
    const char first = name.empty() ? '\0' : name[0];
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        const auto* attributeName = reinterpret_cast<const char*>(attribute->name);
        if (!attribute->ns && attributeName && attributeName[0] == first && attributeName == name)
            return attribute;
    }
    return nullptr;
}

// An attribute's value from the attribute a walk found (null: none), where
// WithoutDefaults holds: a view of its text node where the value is one,
// else of `storage`, which then holds the joined value.
template <class WideNameOf>
bool ViewOwnAttribute(const CXmlElement& owner, xmlAttrPtr attribute, WideNameOf wideName, UtfString& storage,
                      std::string_view& value) {
    bool found = false;
    if (const xmlChar* text = OwnAttributeText(attribute, found)) {
        value = reinterpret_cast<const char*>(text);
        return true;
    }
    if (!found || !owner.GetAttribute(wideName(), storage))
        return false;
    value = std::string_view(reinterpret_cast<const char*>(storage.data()), storage.size());
    return true;
}

// ViewOwnAttribute's value as a copy.
template <class WideNameOf>
bool ReadOwnAttribute(const CXmlElement& owner, xmlAttrPtr attribute, WideNameOf wideName, UtfString& value) {
    std::string_view view;
    if (!ViewOwnAttribute(owner, attribute, wideName, value, view))
        return false;
    if (view.data() != reinterpret_cast<const char*>(value.data()))
        value.assign(view.begin(), view.end());
    return true;
}

// An attribute's value as CXmlElement::GetAttribute gives it, without the
// wide name and the two copies where the value is one text node.
template <class WideNameOf>
bool ReadAttribute(const CXmlElement& owner, std::string_view name, WideNameOf wideName, UtfString& value) {
    const xmlNodePtr element = owner.GetElement();
    if (!element)
        return false;
    // Names outside ASCII go through the wide form, which changes them.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != 0 && byte < 0x80;
    });
    if (!WithoutDefaults(element) || !plain)
        return owner.GetAttribute(wideName(), value);
    return ReadOwnAttribute(owner, FindOwnAttribute(element, name), wideName, value);
}

// Wide names made once: the DOM's value lookups take wide strings.
struct CssWideNames {
    WideString lang = L"lang";
    WideString id = L"id";
    WideString classes = L"class";
};

const CssWideNames& WideNames() {
    static const CssWideNames names;
    return names;
}

// Entries looked up linearly before the index is kept.
constexpr std::size_t kLinearAttributes = 4;

}  // namespace

// ---- Elements ----------------------------------------------------------------------------------

Element::CssElement(const CXmlNode& node, CssElement* parent, std::vector<CssElement*>* siblings, int index)
    : CXmlElement(node), m_parent(parent), m_siblings(siblings), m_index(index) {
    if (!IsElement())
        return;
    const xmlNodePtr element = GetElement();
    if (element->name)
        m_localName = CssHashedName(std::string_view(reinterpret_cast<const char*>(element->name)));
    if (parent) {
        m_shadowHost = parent->m_shadowHost;
        m_shadowRoot = parent->m_shadowRoot;
    }
    // Asked once per walk, at its top: every element would otherwise walk
    // its attributes, which by now include the page's annotations.
    if (parent && parent->IsElement())
        m_shadowHostsPossible = parent->m_shadowHostsPossible;
    else
        m_shadowHostsPossible = MayCarryAttribute(element, "qvx-shadow-host");
    if (m_shadowHostsPossible && HasXmlAttribute(element, "qvx-shadow-host"))
        m_shadowHost = this;
    if (m_localName == Names().shadowRoot)
        m_shadowRoot = this;
}

void* Element::operator new(std::size_t size) { return CssBlocks::Allocate<CssElement>(size); }

void Element::operator delete(void* block, std::size_t size) noexcept { CssBlocks::Release<CssElement>(block, size); }

Element::~CssElement() {
    m_matchedRules.reset();
    m_filterHashes.clear();
    m_classes.clear();
    m_attributeIndex.clear();
    m_attributes.clear();
    m_after.reset();
    m_before.reset();
    m_focusStyle.reset();
    m_hoverStyle.reset();
    m_style.reset();
}

void Element::ComputeAttributePresence() {
    if (m_requestedBits & kCssFactAttributes)
        return;
    m_requestedBits |= kCssFactAttributes;
    if (HasAttributes())
        m_presentBits |= kCssFactAttributes;
}

bool Element::GetCachedAttribute(const CssHashedName& name, CssHashedName& value) {
    ComputeAttributePresence();
    if (!(m_presentBits & kCssFactAttributes))
        return false;
    const CssCachedAttribute* cached = nullptr;
    if (m_attributes.size() > kLinearAttributes) {
        const auto found = m_attributeIndex.find(name.GetPointer());
        if (found != m_attributeIndex.end())
            cached = &m_attributes[found->second];
    } else {
        for (const CssCachedAttribute& entry : m_attributes)
            if (entry.m_name == name) {
                cached = &entry;
                break;
            }
    }
    if (cached) {
        if (cached->m_present)
            value = cached->m_value;
        return cached->m_present;
    }

    UtfString text;
    const bool present = ReadAttribute(*this, name.View(), [&] { return WideName(name.View()); }, text);
    CssCachedAttribute entry{name, present ? CssHashedName(text) : CssHashedName(), present};
    if (present)
        value = entry.m_value;
    const CssElementNames& names = Names();
    const bool front = name == names.link || name == names.type;
    if (front)
        m_attributes.insert(m_attributes.begin(), std::move(entry));
    else
        m_attributes.push_back(std::move(entry));
    if (m_attributes.size() > kLinearAttributes) {
        if (front || m_attributeIndex.empty()) {
            m_attributeIndex.clear();
            for (std::uint32_t i = 0; i < m_attributes.size(); ++i)
                m_attributeIndex.emplace(m_attributes[i].m_name.GetPointer(), i);
        } else {
            m_attributeIndex.emplace(m_attributes.back().m_name.GetPointer(),
                                     static_cast<std::uint32_t>(m_attributes.size() - 1));
        }
    }
    return present;
}

const CssHashedName& Element::GetLang() {
    // Ancestors first, without recursion: a deep DOM asked at its bottom would
    // otherwise nest one call per level.
    std::vector<CssElement*> pending;
    for (CssElement* element = this; element && !(element->m_requestedBits & kCssFactLang);
         element = element->m_parent)
        pending.push_back(element);
    for (auto at = pending.rbegin(); at != pending.rend(); ++at) {
        CssElement& element = **at;
        element.m_requestedBits |= kCssFactLang;
        UtfString text;
        if (element.IsElement() && ReadAttribute(element, "lang", [] { return WideNames().lang; }, text)) {
            element.m_presentBits |= kCssFactLang;
            element.m_lang = CssHashedName(text);
        } else if (element.m_parent) {
            element.m_lang = element.m_parent->m_lang;
        }
    }
    return m_lang;
}

void Element::ComputeFacts(std::uint32_t requested) {
    if ((m_requestedBits & requested) == requested)
        return;
    const xmlNodePtr node = GetElement();
    if (node && node->properties && WithoutDefaults(node)) {
        // The facts asked for the first time, in one walk of the attributes.
        std::uint32_t asked = 0;
        for (const Fact& fact : kFacts)
            if ((requested & fact.bit) && !(m_requestedBits & fact.bit))
                asked |= fact.bit;
        m_requestedBits |= asked;
        for (xmlAttrPtr attribute = node->properties; attribute && asked; attribute = attribute->next)
            for (const Fact& fact : kFacts)
                if ((asked & fact.bit) && xmlStrEqual(attribute->name, reinterpret_cast<const xmlChar*>(fact.name))) {
                    m_presentBits |= fact.bit;
                    asked &= ~fact.bit;
                }
    }
    for (const Fact& fact : kFacts) {
        if (!(requested & fact.bit) || (m_requestedBits & fact.bit))
            continue;
        m_requestedBits |= fact.bit;
        if (HasXmlAttribute(GetElement(), fact.name))
            m_presentBits |= fact.bit;
    }
    if (requested & kCssFactClass)
        GetClasses();
    if (requested & kCssFactId)
        GetId();
}

void Element::ReadId() {
    UtfString text;
    const bool present = ReadAttribute(*this, "id", [] { return WideNames().id; }, text);
    TakeId(present, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void Element::TakeId(bool present, std::string_view text) {
    m_requestedBits |= kCssFactId;
    if (present) {
        m_presentBits |= kCssFactId;
        m_id = CssHashedName(text);
    }
}

void Element::ReadClasses() {
    UtfString text;
    const bool present = ReadAttribute(*this, "class", [] { return WideNames().classes; }, text);
    TakeClasses(present, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

void Element::TakeClasses(bool present, std::string_view value) {
    m_requestedBits |= kCssFactClass;
    if (!present)
        return;
    m_presentBits |= kCssFactClass;
    if (value.empty())
        return;
    if (value[0] != ' ') {
        m_classes.emplace_back(value);
        return;
    }
    // The stored form of several classes: each name framed by single blanks.
    // A blank opens a name unless it closes one; an unclosed name is dropped.
    m_classes.reserve(static_cast<std::size_t>(std::count(value.begin(), value.end(), ' ')) / 2);
    std::size_t at = 0;
    while (at < value.size()) {
        if (value[at] != ' ') {
            ++at;
            continue;
        }
        const std::size_t start = at + 1;
        const std::size_t end = value.find(' ', start);
        if (end == std::string_view::npos)
            break;
        if (end > start)
            m_classes.emplace_back(value.substr(start, end - start));
        at = end + 1;
    }
}

void Element::ReadNamesInOneWalk() {
    const xmlNodePtr node = GetElement();
    if (!node || m_attributeNameBitsMade || (m_requestedBits & (kCssFactId | kCssFactClass)) ||
        !WithoutDefaults(node))
        return;
    xmlAttrPtr id = nullptr;
    xmlAttrPtr classes = nullptr;
    std::uint64_t bits = 0;
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        const auto* name = reinterpret_cast<const char*>(attribute->name);
        bits |= AttributeNameBitOf(name);
        if (!name || attribute->ns)
            continue;
        // The first byte settles most names without a compare.
        if (name[0] == 'i' && !id && name[1] == 'd' && name[2] == '\0')
            id = attribute;
        else if (name[0] == 'c' && !classes && std::strcmp(name, "class") == 0)
            classes = attribute;
    }
    m_attributeNameBits = bits;
    m_attributeNameBitsMade = true;
    // Read in place: most values are one text node, and an element's classes
    // are often longer than a string holds without the heap.
    UtfString storage;
    std::string_view text;
    // Each view is taken before the call that reads it: arguments are
    // evaluated in no set order.
    const bool hasId = ViewOwnAttribute(*this, id, [] { return WideNames().id; }, storage, text);
    TakeId(hasId, text);
    const bool hasClasses = ViewOwnAttribute(*this, classes, [] { return WideNames().classes; }, storage, text);
    TakeClasses(hasClasses, text);
}

std::uint64_t Element::MakeNameBits() {
    m_nameBitsMade = true;
    ReadNamesInOneWalk();
    std::uint64_t bits = m_localName.IsEmpty() ? 0 : CssNameBit(m_localName.m_hash);
    if (const CssHashedName& id = GetId(); !id.IsEmpty())
        bits |= CssNameBit(id.m_hash);
    for (const CssHashedName& name : GetClasses())
        bits |= CssNameBit(name.m_hash);
    m_nameBits = bits;
    return bits;
}

std::uint64_t Element::AttributeNameBitOf(const char* name) {
    if (!name || IsAnnotationName(name))
        return 0;
    return CssNameBit(CssHashedName::Hash(name));
}

std::uint64_t Element::MakeAttributeNameBits() {
    m_attributeNameBitsMade = true;
    const xmlNodePtr node = GetElement();
    if (!node)
        return m_attributeNameBits = 0;
    if (!WithoutDefaults(node))
        return m_attributeNameBits = ~std::uint64_t{0};
    std::uint64_t bits = 0;
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
        bits |= AttributeNameBitOf(reinterpret_cast<const char*>(attribute->name));
    return m_attributeNameBits = bits;
}

bool Element::IsTextEntry() {
    const CssElementNames& names = Names();
    if (m_localName == names.input) {
        CssHashedName type;
        if (!GetCachedAttribute(names.type, type))
            return true;
        for (const CssHashedName& nonText : names.nonTextTypes)
            if (type == nonText)
                return false;
        return true;
    }
    if (m_localName == names.textarea)
        return true;
    ComputeAttributePresence();
    if (!(m_presentBits & kCssFactAttributes))
        return false;
    ComputeFacts(kCssFactContentEditable);
    return HasFact(kCssFactContentEditable);
}
