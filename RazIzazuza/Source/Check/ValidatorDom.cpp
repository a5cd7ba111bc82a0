// Building the page DOM: elements as a stack with their source positions,
// attributes, text through the pending buffer, the depth cap and the name
// filter. Everything goes to the owner validator, whichever validator calls.
// Hot path: no XPath and no allocation per filter key.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <utility>

#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include "Analysis/TextAnalysis.h"
#include "Check/DomNameCache.h"
#include "Check/DomProp.h"
#include "Check/Validator.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/TextConvert.h"
#include "Html/HtmlStrings.h"
#include "Linux/XmlStartPosition.h"
#include "Prefs/FilterKey.h"

namespace {

// Builds the page's DOM under the owner's current node, which serves as the top of a stack:
// NewElement appends a node and makes it current, EndElement annotates it and goes back to its
// parent. Text gathers in the calling validator's pending buffer, and FlushText moves it into the
// tree and the text analysis before either step changes the current node. Names written through
// the filtered paths also leave a key in the owner's name filter, which MayMatchFilter later asks
// whether a rule can apply at all. Start positions are kept in the node and become attributes only
// when needed; GetElementLocation reads both forms. Beyond kMaxDomDepth elements are only counted,
// so starts and ends must stay paired.
const xmlChar* Name(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool IsElementNode(xmlNodePtr node) { return node && node->type == XML_ELEMENT_NODE; }

// Numbers are written on every element: without printf's format parsing.
NarrowString DecimalText(long long value) {
    // Twenty-four characters hold the sign and 19 digits of any 64-bit value. std::to_chars writes
    // no terminator, so the length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return NarrowString(digits, end);
}

void SetNumberProp(xmlNodePtr node, const char* name, long long value) {
    // One byte is held back from std::to_chars for the terminator, because SetDomProp takes a C
    // string.
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    SetDomProp(node, name, digits);
}

// The annotations' own elements ("qvx-"), which the cascade never styles;
// a shadow root it does.
bool IsAnnotationElement(const xmlNode* node) {
    // "qvx-spelling-error" gives true, "qvx-shadow-root" and a node without a name give false.
    const char* name = reinterpret_cast<const char*>(node->name);
    return name && std::strncmp(name, "qvx-", 4) == 0 && std::strcmp(name, "qvx-shadow-root") != 0;
}

// The order has to follow the index constants of CDomNameCache: in SetCommonNumber one index picks
// both the literal here and the cached name. An entry out of place would write numbers under
// another attribute's name.
constexpr const char* kCommonNames[CDomNameCache::kNameCount] = {"qvx-line", "qvx-col", "qvx-endtag-line",
                                                                 "qvx-endtag-col", "qvx-text-type"};

// Names and most values are ASCII: those skip the general converter, which
// costs more than the attribute.
NarrowString NarrowText(const wchar_t* chars, std::size_t count) {
    NarrowString out(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<std::uint32_t>(chars[i]);
        // The first character outside ASCII discards what was copied so far and converts the whole
        // text from its start, so the result is never a mix of two conversions.
        if (c >= 0x80) return WideToUtf8(WideString(chars, count));
        out[i] = static_cast<char>(c);
    }
    return out;
}

NarrowString NarrowText(const WideString& text) { return NarrowText(text.data(), text.size()); }

// MakeXmlName's reading in UTF-8, with ASCII names mapped directly.
NarrowString XmlNameUtf8(const wchar_t* text) {
    // Letters and '_' stand anywhere; digits, '-' and '.' only after the first character; all
    // other ASCII becomes '_'. So "1a b" gives "_a_b": the digit is refused because it comes
    // first, the space because it is no name character. An empty text gives an empty name, which
    // NewElement turns down.
    NarrowString out;
    for (const wchar_t* at = text; *at; ++at) {
        const auto c = static_cast<std::uint32_t>(*at);
        // One character outside ASCII hands the complete name to MakeXmlName; the part built so
        // far is dropped.
        if (c >= 0x80) return WideToUtf8(MakeXmlName(text, false));
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool further = c == '-' || c == '.' || (c >= '0' && c <= '9');
        out += letter || (at != text && further) ? static_cast<char>(c) : '_';
    }
    return out;
}

bool IsXmlTextChar(wchar_t c) {
    // The signed 64-bit form keeps a negative wchar_t negative, so it falls below 0x20 and is
    // refused instead of turning into a large code.
    const auto code = static_cast<std::int64_t>(c);
    if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
    // Surrogate codes are no characters of their own in XML, so each one is refused.
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    return code != 0xFFFE && code != 0xFFFF;
}

// The initial small form of the pending buffer holds this many characters.
constexpr std::size_t kPendingStep = 4098;

}  // namespace

// ---- Comparison form ------------------------------------------------------------------------

WideString NormalizeSpaces(const WideString& text) {
    // Lowercases, cuts trailing white space of five kinds, then drops the remaining plain spaces.
    // Tabs and line breaks inside the text survive: "A\tB C \n" becomes "a\tbc". Texts compared
    // through this form must both pass through it.
    WideString lowered;
    lowered.reserve(text.size());
    for (wchar_t c : text) lowered += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    std::size_t end = lowered.size();
    while (end > 0) {
        const wchar_t c = lowered[end - 1];
        if (c != L'\t' && c != L'\n' && c != L'\f' && c != L'\r' && c != L' ') break;
        --end;
    }
    WideString out;
    out.reserve(end);
    for (std::size_t i = 0; i < end; ++i)
        if (lowered[i] != L' ') out += lowered[i];
    return out;
}

// ---- The name filter ----------------------------------------------------------------------

void CValidator::EnterFilterKey(const char* bytes, std::size_t length, std::uint32_t factor) {
    // A key marks two of 4096 byte slots, taken from its low 12 bits and from the 12 bits starting
    // at bit 16: key 0x01230456 marks slots 0x456 and 0x123. Nothing here clears a slot, so
    // different names may share slots and cause a false "may match", but an entered key is always
    // found again.
    unsigned char* filter = m_owner->m_nameFilter.get();
    if (!filter) return;
    const std::uint32_t key = ComputeFilterKey(bytes, length, factor);
    filter[key & 0xFFF] = 0xFF;
    filter[(key >> 16) & 0xFFF] = 0xFF;
}

// Hashes the UTF-8 bytes, so a wide name gives the same key as its narrow form.
void CValidator::EnterFilterKey(const WideString& text, std::uint32_t factor) {
    const NarrowString bytes = NarrowText(text);
    EnterFilterKey(bytes.data(), bytes.size(), factor);
}

// False means that none of the rule's keys was entered, so the rule can be skipped; true only
// means that it has to be tried. A rule whose first code is 0 has nothing to test, and without a
// filter nothing can be ruled out, so both give true. One key with both slots marked is enough.
bool CValidator::MayMatchFilter(const RuleFilterCodes& codes) const {
    if (codes[0] == 0) return true;
    const unsigned char* filter = m_owner->m_nameFilter.get();
    if (!filter) return true;
    for (std::uint32_t key : codes) {
        // A zero ends the list early; the codes behind it are not read.
        if (key == 0) break;
        if (filter[key & 0xFFF] && filter[(key >> 16) & 0xFFF]) return true;
    }
    return false;
}

const unsigned char* CValidator::GetNameFilter() const { return m_owner->m_nameFilter.get(); }

// ---- Structure ------------------------------------------------------------------------------

CXmlElement CValidator::NewElement(const WideString& name, std::int32_t line, std::int32_t column,
                                   std::int32_t textKind, int writeSpellingErrors) {
    CValidator* owner = m_owner;
    // Has to come before the current node changes: the pending text belongs to the parent and must
    // stand ahead of the new element.
    FlushText();
    // The writer is bound to the element whose start tag was being read, which stops being the
    // current one here.
    owner->m_startTagWriter.reset();
    owner->m_line = line;
    owner->m_column = column;
    // At the cap the element is only counted and the current node stays where it is. The count
    // then lies above kMaxDomDepth, which tells the attribute and text methods to drop their input
    // and EndElement to count down without leaving a node.
    if (owner->m_openElements >= kMaxDomDepth) {
        ++owner->m_openElements;
        return CXmlElement();
    }
    // The joined name is a temporary that lives to the end of this statement, long enough for
    // XmlNameUtf8 to read its characters. The filter key is made from the finished name, prefix
    // included, as the tree will hold it.
    const NarrowString xmlName =
        XmlNameUtf8(m_elementPrefix.empty() ? name.c_str() : (m_elementPrefix + name).c_str());
    EnterFilterKey(xmlName.data(), xmlName.size(), kFilterElement);

    const xmlDocPtr doc = owner->m_document.GetDoc();
    const xmlNodePtr parent = owner->m_currentNode.GetNode();
    if (!doc || !parent || xmlName.empty()) return CXmlElement();
    const xmlNodePtr node = xmlNewDocNode(doc, nullptr, Name(xmlName.c_str()), nullptr);
    if (!node) return CXmlElement();
    // A linked node belongs to the tree; one that could not be linked still belongs to this method
    // and has to be freed here.
    if (!xmlAddChild(parent, node)) {
        xmlFreeNode(node);
        return CXmlElement();
    }
    owner->m_currentNode = CXmlNode(node);
    SetStartPosition(node, line, column);
    ++owner->m_openElements;

    const std::uint64_t position = static_cast<std::uint32_t>(line) |
                                   (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column) |
                                                               owner->m_locationFlags)
                                    << 32);
    // Opens the analysis block that EndElement closes. Elements dropped at the cap never get this
    // far, and their ends return before closing a block, so the two stay paired.
    owner->m_textAnalysis->StartElement(position, textKind);
    WriteSpellingErrors(writeSpellingErrors);
    return CXmlElement(CXmlNode(node));
}

void CValidator::EndElement(std::int32_t endLine, std::int32_t endColumn, int writeSpellingErrors) {
    // The element's last run of text has to reach the analysis before its block is closed below,
    // or the numbers would leave it out.
    FlushText();
    CValidator* owner = m_owner;
    owner->m_startTagWriter.reset();
    // Undoes the count of an element dropped at the cap. The current node is still the deepest
    // kept element and must not be closed by this end.
    if (owner->m_openElements > kMaxDomDepth) {
        --owner->m_openElements;
        return;
    }
    const xmlNodePtr current = owner->m_currentNode.GetNode();
    // A node without a parent, such as the document itself, leaves nothing to return to. The
    // current node is cleared, and a later NewElement then finds no parent and returns an empty
    // element.
    if (!current || !current->parent) {
        owner->m_currentNode = CXmlNode();
        --owner->m_openElements;
        return;
    }
    const CTextAnalysis block = owner->m_textAnalysis->EndElement();
    if (IsElementNode(current)) {
        // Every element ends here: names stay narrow literals, no conversion.
        // Only rules read these: what none of them names is left out.
        const auto setNumber = [&](std::string_view name, long long value) {
            // ReadsAnnotation takes a C string, so the names passed in must be views of whole
            // literals, whose data() ends in a NUL.
            if (!ReadsAnnotation(name.data())) return;
            EnterFilterKey(name.data(), name.size(), kFilterAttribute);
            SetNumberProp(current, name.data(), value);
        };
        // A block without characters gets none of the longest-paragraph, sentence and word
        // numbers, rather than zeros.
        if (block.m_characterCount > 0) {
            setNumber("qvx-longest-paragraph", block.m_longestParagraph);
            setNumber("qvx-longest-sentence", block.m_longestSentence);
            setNumber("qvx-longest-word", block.m_longestWord);
            constexpr std::string_view kName = "qvx-text-classification";
            if (!block.m_classification.empty() && ReadsAnnotation(kName.data())) {
                EnterFilterKey(kName.data(), kName.size(), kFilterAttribute);
                SetDomProp(current, kName.data(), block.m_classification.c_str());
            }
        }
        // The selectors' own form of ::first-line asks of the elements the
        // cascade styles only whether they are blocks or headings: other
        // kinds, and the annotations' own elements, only rules read.
        const std::int32_t kind = block.GetElementKind();
        // A heading with text thus gets its kind even when no rule reads it, while another kind
        // gets it only when one does.
        if (block.m_hasText &&
            (ReadsAnnotation(kCommonNames[CDomNameCache::kTextType]) ||
             (!IsAnnotationElement(current) && (kind == kTextKindBlock || kind == kTextKindHeading))))
            SetCommonNumber(current, CDomNameCache::kTextType, static_cast<std::uint32_t>(kind), true);
        // Needs the closing element still to be current, because the errors become its children;
        // so it runs before the step to the parent below.
        WriteSpellingErrors(writeSpellingErrors);
        SetReadNumber(current, CDomNameCache::kEndLine, endLine);
        SetReadNumber(current, CDomNameCache::kEndColumn, endColumn);
    }
    owner->m_currentNode = CXmlNode(current->parent);
    --owner->m_openElements;
}

// Only flag 0 does the work. The NewElement and EndElement calls below pass 1, which keeps them
// from coming back into this method while it runs.
void CValidator::WriteSpellingErrors(int flag) {
    if (flag != 0) return;
    CValidator* owner = m_owner;
    const xmlNodePtr current = owner->m_currentNode.GetNode();
    if (IsElementNode(current)) {
        for (xmlNodePtr child = current->children; child;) {
            // The successor is read first, because the child may be freed before the loop moves
            // on.
            const xmlNodePtr next = child->next;
            if (IsElementNode(child) && xmlStrEqual(child->name, Name("qvx-spelling-error"))) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
            child = next;
        }
    }
    auto& pending = owner->m_textAnalysis->m_spellingErrors;
    if (pending.empty()) return;
    // The loop runs over a list of its own: NewElement and EndElement use the same text analysis,
    // and a change to its list would upset the iteration.
    const auto errors = std::move(pending);
    pending.clear();
    for (const auto& [word, location] : errors) {
        // The location is packed as in NewElement: the low half is the line, the high half the
        // column.
        NewElement(L"qvx-spelling-error", static_cast<std::int32_t>(static_cast<std::uint32_t>(location)),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(location >> 32)), 0, 1);
        SetAttribute(L"word", word);
        EndElement(0, 0, 1);
    }
}

// ---- Attributes -----------------------------------------------------------------------------

CDomNameCache* CValidator::GetDomNames() {
    const xmlDocPtr doc = m_owner->m_document.GetDoc();
    // Shared strings live in the document's dictionary. Without one there is no cache, and callers
    // have to write plain copies.
    if (!doc || !doc->dict) return nullptr;
    std::unique_ptr<CDomNameCache>& cache = m_owner->m_domNames;
    if (!cache) cache = std::make_unique<CDomNameCache>();
    cache->Use(doc->dict);
    return cache.get();
}

// End positions and other numbers that no rule reads cost neither an attribute nor a filter key.
void CValidator::SetReadNumber(xmlNodePtr node, int nameIndex, long long value) {
    if (ReadsAnnotation(kCommonNames[nameIndex])) SetCommonNumber(node, nameIndex, value, true);
}

void CValidator::SetStartPosition(xmlNodePtr node, std::int32_t line, std::int32_t column) {
    const bool kept = SetXmlStartPosition(node, line, column);
    const char* lineName = kCommonNames[CDomNameCache::kLine];
    const char* columnName = kCommonNames[CDomNameCache::kColumn];
    // A new element has no attributes to look through.
    const bool written =
        node->properties && (xmlHasProp(node, Name(lineName)) || xmlHasProp(node, Name(columnName)));
    // The attributes are left out only if the node itself keeps the position, no rule reads either
    // name and neither is there already. Attributes written earlier must be renewed, or they would
    // contradict the position kept in the node.
    if (kept && !written && !ReadsAnnotation(lineName) && !ReadsAnnotation(columnName)) return;
    SetCommonNumber(node, CDomNameCache::kLine, line, false);
    SetCommonNumber(node, CDomNameCache::kColumn, column, false);
}

void CValidator::SetCommonNumber(xmlNodePtr node, int nameIndex, long long value, bool filtered) {
    const char* text = kCommonNames[nameIndex];
    if (filtered) EnterFilterKey(text, std::strlen(text), kFilterAttribute);
    // A node of another document must not receive strings from this dictionary: libxml2 checks a
    // string against the dictionary of the node's own document before freeing it and would take a
    // foreign one for heap memory.
    CDomNameCache* cache = node->doc == m_owner->m_document.GetDoc() ? GetDomNames() : nullptr;
    if (!cache) {
        SetNumberProp(node, text, value);
        return;
    }
    const xmlChar* name = cache->m_names.Get(static_cast<std::size_t>(nameIndex), text);
    // When the dictionary yields no name, the number is still written, as an ordinary copied
    // attribute.
    if (!name) {
        SetNumberProp(node, text, value);
        return;
    }
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    // Small numbers recur on many elements, so those from 0 up to kNumberCount - 1 take their text
    // from the cache. Others, negative ones included, pass null, and the digits are used.
    const xmlChar* shared = value >= 0 && static_cast<std::size_t>(value) < CDomNameCache::kNumberCount
                                ? cache->m_numbers.Get(static_cast<std::size_t>(value), digits)
                                : nullptr;
    SetSharedDomProp(node, name, digits, shared);
}

CXmlElement CValidator::CurrentElement() const {
    const CValidator* owner = m_owner;
    // Inside a dropped element the current node is still the deepest kept one. Returning nothing
    // keeps the dropped element's attributes off it.
    if (owner->m_openElements > kMaxDomDepth) return CXmlElement();
    const xmlNodePtr current = owner->m_currentNode.GetNode();
    return IsElementNode(current) ? CXmlElement(CXmlNode(current)) : CXmlElement();
}

void CValidator::AddAttributeToFilter(const WideString& name, const NarrowString& value) {
    const NarrowString narrowName = NarrowText(name);
    EnterFilterKey(narrowName.data(), narrowName.size(), kFilterAttribute);
    // Values enter the filter only for the attributes whose values are hashed; for others the name
    // alone counts.
    if (IsHashedValueAttribute(narrowName.c_str())) EnterFilterKey(value.data(), value.size(), kFilterValue);
}

void CValidator::SetAttributeText(const WideString& name, const NarrowString& value, bool hashValue) {
    // Asked before the conversion, so a name that would be dropped anyway is not converted.
    if (!CurrentElement().IsElement()) return;
    const NarrowString narrowName = NarrowText(name);
    SetAttributeText(narrowName.c_str(), value, hashValue);
}

void CValidator::SetAttributeText(const char* name, const NarrowString& value, bool hashValue) {
    const CXmlElement element = CurrentElement();
    if (!element.IsElement()) return;
    EnterFilterKey(name, std::strlen(name), kFilterAttribute);
    // The numeric setters pass hashValue as false, so their values never enter the filter,
    // whatever the attribute's name.
    if (hashValue && IsHashedValueAttribute(name)) EnterFilterKey(value.data(), value.size(), kFilterValue);
    CDomPropWriter* writer = m_owner->m_startTagWriter.get();
    // The writer serves only the element it was made for. Any other target takes the general path,
    // so an attribute cannot land on an earlier element.
    if (writer && writer->Node() == element.GetElement())
        writer->Set(name, value.c_str());
    else
        SetDomProp(element.GetElement(), name, value.c_str());
}

void CValidator::BeginStartTag() {
    const CXmlElement element = CurrentElement();
    // The writer lives until EndStartTag, or until NewElement or EndElement, whichever comes
    // first.
    if (element.IsElement())
        m_owner->m_startTagWriter = std::make_unique<CDomPropWriter>(element.GetElement());
}

void CValidator::EndStartTag() { m_owner->m_startTagWriter.reset(); }

void CValidator::SetAttribute(const WideString& name, const WideString& value) {
    SetAttributeText(name, WideToUtf8String(value), true);
}

void CValidator::SetAttributeUtf8(const WideString& name, const char* value) {
    SetAttributeText(name, value ? value : "", true);
}

void CValidator::SetAttributeStr(const WideString& name, const NarrowString& value) {
    SetAttributeText(name, value, true);
}

void CValidator::SetAttributeLong(const WideString& name, std::int64_t value) {
    SetAttributeText(name, DecimalText(value), false);
}

void CValidator::SetAttributeInt(const WideString& name, std::int32_t value) {
    SetAttributeLong(name, static_cast<std::int64_t>(value));
}

void CValidator::SetAttributeUInt(const WideString& name, std::uint32_t value) {
    // Widened to 64 bits, so 4294967295 is written as such and not as -1.
    SetAttributeLong(name, static_cast<std::int64_t>(value));
}

void CValidator::SetAttributeBool(const WideString& name, std::uint8_t value) {
    // Written as a number: 1 gives "1", not "true".
    SetAttributeText(name, std::to_string(static_cast<unsigned>(value)), false);
}

void CValidator::SetAttributeDouble(const WideString& name, double value) {
    // printf's "%f" in the C locale, without its format parsing; the longest
    // double in fixed notation takes 309 digits and the six decimals.
    char text[330];
    // 1.5 becomes "1.500000". Sign, 309 digits, point and six decimals make 317 characters, so the
    // buffer always suffices; the length comes from the end pointer, as no terminator is written.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    SetAttributeText(name, NarrowString(text, result.ptr), false);
}

void CValidator::SetElementAttributeText(const CXmlNode& element, const WideString& name, const NarrowString& value) {
    const xmlNodePtr node = element.GetNode();
    if (!IsElementNode(node)) return;
    // The element is named by the caller and need not be the current one, so neither the depth
    // count nor the start-tag writer plays a part here.
    AddAttributeToFilter(name, value);
    SetDomProp(node, NarrowText(name).c_str(), value.c_str());
}

void CValidator::SetElementAttribute(const CXmlNode& element, const WideString& name, const WideString& value) {
    SetElementAttributeText(element, name, WideToUtf8String(value));
}

void CValidator::SetElementAttributeUtf8(const CXmlNode& element, const WideString& name, const char* value) {
    SetElementAttributeText(element, name, value ? value : "");
}

void CValidator::SetElementAttributeStr(const CXmlNode& element, const WideString& name, const NarrowString& value) {
    SetElementAttributeText(element, name, value);
}

void CValidator::SetElementAttributeLong(const CXmlNode& element, const WideString& name, std::int64_t value) {
    const xmlNodePtr node = element.GetNode();
    if (!IsElementNode(node)) return;
    const NarrowString narrowName = NarrowText(name);
    // Only the name enters the filter, as with SetAttributeLong.
    EnterFilterKey(narrowName.data(), narrowName.size(), kFilterAttribute);
    SetNumberProp(node, narrowName.c_str(), value);
}

// ---- Text and other nodes -------------------------------------------------------------------

void CValidator::AppendText(const wchar_t* text) {
    // An open count above the cap means the text stands inside a dropped element; it is dropped
    // too, instead of joining the deepest kept one.
    if (!text || !*text || GetOpenElementCount() > kMaxDomDepth) return;
    const std::size_t length = std::wcslen(text);
    // Grow well ahead of need, and by doubling: text arrives in many small
    // runs, and entities can make those runs millions.
    if (m_pendingText.capacity() - m_pendingText.size() <= length + 2)
        m_pendingText.reserve(std::max(2 * m_pendingText.capacity(), m_pendingText.size() + length + kPendingStep));
    m_pendingText.append(text, length);
}

void CValidator::AppendTextUtf8(const char* text) {
    if (!text || !*text || GetOpenElementCount() > kMaxDomDepth) return;
    const std::size_t start = m_pendingText.size();
    for (const char* at = text; *at; ++at) {
        if (static_cast<unsigned char>(*at) >= 0x80) {
            // A byte outside ASCII takes back the characters added by this call and converts the
            // whole run, since a multi-byte sequence cannot be widened byte by byte.
            m_pendingText.resize(start);
            m_pendingText += Utf8CharsToWide(text);
            return;
        }
        m_pendingText += static_cast<wchar_t>(*at);
    }
}

void CValidator::AppendTextChars(const NarrowString& text) {
    if (text.empty() || GetOpenElementCount() > kMaxDomDepth) return;
    m_pendingText += Utf8ToWide(text);
}

void CValidator::FlushText() {
    if (m_pendingText.empty()) return;
    // Done ahead of both uses below, so tree and analysis see the same characters. One space for
    // each refused character keeps the length.
    for (wchar_t& c : m_pendingText)
        if (!IsXmlTextChar(c)) c = L' ';
    CValidator* owner = m_owner;
    const xmlNodePtr current = owner->m_currentNode.GetNode();
    if (current && owner->m_openElements <= kMaxDomDepth) {
        const UtfString bytes = WideToUtf(m_pendingText);
        const xmlChar* content = bytes.c_str();
        const int length = static_cast<int>(bytes.size());
        const xmlNodePtr last = current->last;
        // Text that follows text extends the existing node, so runs flushed separately do not
        // leave adjacent text nodes.
        if (last && last->type == XML_TEXT_NODE) {
            xmlNodeAddContentLen(last, content, length);
        } else if (const xmlNodePtr node = xmlNewDocText(owner->m_document.GetDoc(), nullptr)) {
            // The node was created without content, so DomText supplies it directly. If linking
            // fails, the node is still owned here and freed.
            node->content = DomText(node->doc, reinterpret_cast<const char*>(content), bytes.size());
            if (!xmlAddChild(current, node)) xmlFreeNode(node);
        }
    }
    // The analysis gets the text even when there was no node to put it in.
    owner->m_textAnalysis->AddText(m_pendingText);
    m_pendingText.clear();
}

void CValidator::AddComment(const WideString& text) {
    // Without this test a comment inside a dropped element would end up in the deepest kept one.
    if (GetOpenElementCount() > kMaxDomDepth) return;
    const CXmlNode current = GetCurrentNode();
    if (current.IsNull()) return;
    current.AppendChild(GetDocument().CreateComment(text));
}

void CValidator::AddProcessingInstruction(const WideString& target, const WideString& data) {
    if (GetOpenElementCount() > kMaxDomDepth) return;
    const CXmlNode current = GetCurrentNode();
    if (current.IsNull()) return;
    current.AppendChild(GetDocument().CreateProcessingInstruction(target, data));
}

// ---- Positions ------------------------------------------------------------------------------

void CValidator::SetPosition(std::int32_t line, std::int32_t column) {
    m_owner->m_line = line;
    m_owner->m_column = column;
}

void CValidator::RestampPosition(std::int32_t line, std::int32_t column) {
    SetPosition(line, column);
    const xmlNodePtr current = m_owner->m_currentNode.GetNode();
    if (!IsElementNode(current)) return;
    // Goes through SetStartPosition so that position attributes already written follow the new
    // values.
    SetStartPosition(current, line, column);
}

std::uint32_t CValidator::GetLocationFlags() const { return m_owner->m_locationFlags; }

// Tries the start kept in the node, then the node's attributes, then an ancestor, and returns line
// and column packed as in NewElement. A null node, or one that is no element, starts out as 0, 0.
std::uint64_t CValidator::GetElementLocation(const CXmlNode& element, const CRule* rule, bool useEndTag) {
    std::int64_t line = 0;
    std::int64_t column = 0;
    const xmlNodePtr node = element.GetNode();
    if (IsElementNode(node)) {
        const auto own = [&](const xmlNode* at, const char* name, std::int64_t& number) {
            xmlChar* value = xmlGetProp(at, Name(name));
            if (!value) return false;
            number = std::strtoll(reinterpret_cast<const char*>(value), nullptr, 10);
            // xmlGetProp returns a copy that the caller has to free.
            xmlFree(value);
            return true;
        };
        const char* lineName = useEndTag ? "qvx-endtag-line" : "qvx-line";
        const char* columnName = useEndTag ? "qvx-endtag-col" : "qvx-col";
        std::int32_t keptLine = 0;
        std::int32_t keptColumn = 0;
        // Only start positions are kept in nodes; an end tag's position is found in attributes
        // alone.
        if (!useEndTag && GetXmlStartPosition(node, keptLine, keptColumn)) {
            line = keptLine;
            column = keptColumn;
        } else {
            // The node's own attributes; what it lacks, from the nearest
            // ancestor that has a position (a start kept in the node, or
            // both attributes).
            const bool ownLine = own(node, lineName, line);
            const bool ownColumn = own(node, columnName, column);
            for (const xmlNode* at = node->parent; at && !(ownLine && ownColumn); at = at->parent) {
                if (at->type != XML_ELEMENT_NODE) continue;
                std::int64_t atLine = 0;
                std::int64_t atColumn = 0;
                if (!useEndTag && GetXmlStartPosition(at, keptLine, keptColumn)) {
                    atLine = keptLine;
                    atColumn = keptColumn;
                } else if (!own(at, lineName, atLine) || !own(at, columnName, atColumn)) {
                    continue;
                }
                if (!ownLine) line = atLine;
                if (!ownColumn) column = atColumn;
                break;
            }
        }
    }
    // With no line found on a page whose status is not good, the location becomes 1, 1. On a good
    // page the line stays 0.
    if (m_page && line == 0) {
        int status = 0;
        {
            // The page's status is read under the web's mutex, which is released again before the
            // result is judged.
            CThreadLock guard(g_theWeb.GetMutex());
            status = m_page->GetStatus();
        }
        if (!IsGoodPageStatus(status)) line = column = 1;
    }
    std::uint32_t high = static_cast<std::uint32_t>(column);
    // Derived rules get the bare column; other rules, and calls without a rule, get the flags
    // mixed in.
    if (!rule || rule->m_kind != kRuleDerived) high |= m_owner->m_locationFlags;
    return static_cast<std::uint32_t>(line) | (static_cast<std::uint64_t>(high) << 32);
}

void CValidator::WriteStartPositionAttributes(const CXmlElement& element) {
    // SetStartPosition often leaves the attributes out, so this writes them afterwards for the
    // element and everything below it.
    const CXmlNodeList elements(element, L"descendant-or-self::*");
    for (long i = 0; i < elements.GetCount(); ++i) {
        const xmlNodePtr node = elements.GetItem(i).GetNode();
        std::int32_t line = 0;
        std::int32_t column = 0;
        // An element without a kept start is passed over and keeps the attributes it has.
        if (!GetXmlStartPosition(node, line, column)) continue;
        SetCommonNumber(node, CDomNameCache::kLine, line, false);
        SetCommonNumber(node, CDomNameCache::kColumn, column, false);
    }
}

void CValidator::SetDocumentLanguage(const CXmlElement& root) {
    if (!m_page) return;
    UtfString language;
    {
        // The lock covers only the reading of the headers; the tree is changed after its release.
        CThreadLock guard(g_theWeb.GetMutex());
        language = m_page->Headers().ParseContentLanguage();
    }
    // The header's list ends at its first NUL (the first comma).
    const NarrowString tag(reinterpret_cast<const char*>(language.c_str()));
    // Without a language in the header, neither the analysis nor the root is touched.
    if (tag.empty()) return;
    m_textAnalysis->SetLanguage(tag);
    if (root.IsElement()) xmlSetProp(root.GetElement(), Name("lang"), Name(tag.c_str()));
}
