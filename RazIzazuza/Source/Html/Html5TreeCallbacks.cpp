// The HTML5 tree callbacks: each builds its part of the page's DOM and takes
// the schema walk one step further; the names passed to the schema; the parts
// of a document the schema never sees.
#include <cstring>

#include <libxml/tree.h>

#include "Analysis/TextAnalysis.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Schema.h"
#include "Html/Html5Validator.h"
#include "Html/HtmlStrings.h"

namespace {

bool IsEmpty(const char* text) { return !text || !*text; }

bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Works on bytes, one output byte for each input byte, so the length never changes. A non-ASCII
// character becomes as many underscores as it has UTF-8 bytes: a two-byte letter gives "__".
// Digits, '-' and '.' are kept except in first place, so "1a-2" becomes "_a-2". A null name gives
// an empty string.
NarrowString MakeXmlNameUtf8(const char* name, bool allowColon) {
    NarrowString clean;
    const std::size_t length = name ? std::strlen(name) : 0;
    clean.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool keep = IsAsciiLetter(c) || c == '_' || (allowColon && c == ':') ||
                          (i > 0 && (c == '-' || c == '.' || (c >= '0' && c <= '9')));
        clean += keep ? static_cast<char>(c) : '_';
    }
    return clean;
}

// Builds the name the schema walk uses, "namespace:local". An element without a namespace gets the
// XHTML one, unless it has a hyphen and is a valid custom element name, which selects the custom
// elements namespace. An attribute without a namespace stays a bare local name, apart from the
// language attributes below.
NarrowString CHtml5Validator::MakeRnvName(const char* nsUri, const char* localName, bool attribute) const {
    NarrowString ns = nsUri ? nsUri : "";
    NarrowString local = localName ? localName : "";
    if (!attribute) {
        if (ns.empty() && local.find('-') != NarrowString::npos &&
            const_cast<CHtml5Validator*>(this)->IsValidCustomElementName(local.data(), local.size(), false)) {
            ns = kCustomElementsNamespace;
        }
    } else if (!m_isXhtml && ns.empty()) {
        // Outside XHTML both spellings of the language attribute become "lang" in the XML
        // namespace, so the schema meets a single name for them.
        if (local == "lang") {
            ns = kXmlNamespace;
        } else if (local == "xml:lang") {
            ns = kXmlNamespace;
            local = "lang";
        }
    }
    if (!ns.empty()) return ns + ":" + local;
    return attribute ? local : NarrowString(kXhtmlNamespace) + ":" + local;
}

// XLink attributes get a prefix of their own, so an XLink href is stored as "xlink-href" and is
// not taken for a plain href by the name tests in Attribute.
WideString CHtml5Validator::MakeDomAttributeName(const char* nsUri, const char* localName) {
    const WideString local = Utf8CharsToWide(localName ? localName : "");
    if (nsUri && std::strcmp(nsUri, kXlinkNamespace) == 0) return L"xlink-" + local;
    return local;
}

// Decides whether the schema sees this start tag, and may start a suspension as a side effect.
// m_suspendDepth is the depth of the element that started it; that element and everything below it
// are skipped until EndElement reaches the same depth. Call it once for each start tag, after the
// element has been added to the DOM.
bool CHtml5Validator::ShouldValidateElement(const WideString& name) {
    const std::int32_t depth = GetOpenElementCount();
    if (m_suspendDepth != kNoSuspendDepth) return depth < m_suspendDepth;
    if (name == L"template") {
        m_suspendDepth = depth;
        return false;
    }
    // Cheap exit: the ancestor walk below is worth doing only from depth 10 on.
    if (depth <= 9) return true;
    if (name.find(L':') != WideString::npos) return true;
    // Nine ancestors of the same name: a run this deep is not checked further.
    const NarrowString xmlName = WideToUtf8(MakeXmlName(name.c_str(), false));
    // The walk begins at the parent of the current node and stops at the first ancestor that is
    // missing, is no element or has another name. For a `div` it takes nine `div` ancestors in a
    // row to suspend checking.
    const xmlNodePtr current = GetCurrentNode().GetNode();
    xmlNodePtr ancestor = current ? current->parent : nullptr;
    for (int i = 0; i < 9; ++i, ancestor = ancestor->parent) {
        if (!ancestor || ancestor->type != XML_ELEMENT_NODE || !ancestor->name ||
            xmlName != reinterpret_cast<const char*>(ancestor->name))
            return true;
    }
    m_suspendDepth = depth;
    return false;
}

bool CHtml5Validator::IsSuspended() const {
    return m_suspendDepth != kNoSuspendDepth && GetOpenElementCount() >= m_suspendDepth;
}

bool CHtml5Validator::IsNotAllowed() const { return m_rnvCurrent == kRnvNotAllowed; }

// Only collects the text. It goes to the schema in one piece at the next start or end tag, because
// neighbouring text may arrive in several calls.
void CHtml5Validator::AppendRnvText(const UtfString& text) {
    if (!IsSuspended()) m_rnvText += text;
}

// Adds the element to the DOM first, then opens its tag in the schema walk. The tag stays open
// there while Attribute runs for each attribute, until StartTagDone closes it.
void CHtml5Validator::StartElement(const char* nsUri, const char* localName, std::uint32_t line,
                                   std::uint32_t column) {
    const NarrowString rnvName = MakeRnvName(nsUri, localName, false);
    const WideString name = Utf8CharsToWide(localName ? localName : "");
    const CXmlElement element = NewElement(name, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column),
                                           GetElementFlagsW(name), 0);
    // Drops the cached element name. The cache is keyed by node address, and an address can be
    // used again after a node is freed.
    m_attributeElement = nullptr;
    if (!IsEmpty(nsUri)) SetNamespaceMarker(element, nsUri);
    // Zero means no body seen yet, so the first body tag fixes the location and later ones leave
    // it alone.
    if (m_bodyStartLocation == 0 && localName && std::strcmp(localName, "body") == 0)
        m_bodyStartLocation = MakeKey(line, column);
    BeginStartTag();
    if (m_domOnly) return;

    if (!m_noSchema) {
        ResetReport();
        // Once the pattern is "not allowed" the walk stands still and only counts the elements
        // opened since. The count lets EndElement recognise the end tag of the element where it
        // failed.
        if (IsNotAllowed()) {
            ++m_notAllowedDepth;
        } else {
            m_rnvMixed = true;
            // Text before a child element is passed as mixed content. In `<p>a<b>c</b>d</p>`, "a"
            // goes out here with flag 1, "c" at the end of b with 0, and "d" at the end of p with
            // 1, since the end of b sets m_rnvMixed.
            if (!m_rnvText.empty() && !IsSuspended())
                rnv_text(&m_rnvCurrent, &m_rnvPrevious, reinterpret_cast<const char*>(m_rnvText.c_str()),
                         static_cast<std::int32_t>(m_rnvText.size()), 1);
            m_rnvText.clear();
            if (ShouldValidateElement(name)) rnv_start_tag_open(&m_rnvCurrent, &m_rnvPrevious, rnvName.c_str());
            m_rnvMixed = false;
        }
    }
    m_langSeen = false;
}

void CHtml5Validator::Attribute(const char* nsUri, const char* localName, const wchar_t* value, std::uint32_t line,
                                std::uint32_t column) {
    const NarrowString cleanName = MakeXmlNameUtf8(localName, true);
    const NarrowString rnvName = MakeRnvName(nsUri, cleanName.c_str(), true);
    WideString domName = MakeDomAttributeName(nsUri, cleanName.c_str());
    UtfString text = WCharsToUtf(value ? value : L"");
    const std::string_view xmlns(kXmlnsNamespace);
    // The ':' after the namespace is checked as well, so a longer namespace that merely starts
    // with the same characters is not taken for a declaration.
    const bool namespaceDeclaration = rnvName.size() > xmlns.size() && rnvName.compare(0, xmlns.size(), xmlns) == 0 &&
                                      rnvName[xmlns.size()] == ':';
    bool validate = !IsSuspended() && !namespaceDeclaration;
    // Attributes follow their start tag: the name converted there serves them all.
    const xmlNodePtr current = GetCurrentNode().GetNode();
    if (!current || current != m_attributeElement) {
        m_attributeElement = current;
        m_attributeElementName = UtfToWide(GetCurrentNode().GetName());
    }
    const WideString& elementName = m_attributeElementName;
    NormalizeAttributeValue(elementName, domName, text);

    // An "xml:lang" written without a namespace keeps its colon in the DOM name, so the comparison
    // with "lang" alone would miss it.
    const bool asGiven = IsEmpty(nsUri) && localName && std::strcmp(localName, "xml:lang") == 0;
    if (domName == L"lang" || asGiven) {
        LangAttribute(text, validate);
    } else if (domName == L"spellcheck" && UtfAsString(text) == "false") {
        GetOwner()->GetTextAnalysis().SetLanguage("");
    }
    if (m_domOnly) {
        SetAttributeStr(domName, UtfAsString(text));
        return;
    }

    // A plain xmlns is kept in the DOM under another name, where libxml2 would otherwise have an
    // ordinary attribute that looks like a namespace declaration. It is not sent to the schema
    // either.
    if (domName == L"xmlns") {
        domName = L"qvx-xmlns";
        validate = false;
    } else if (domName == L"href" && elementName == L"a") {
        AddAnchorLink(UtfAsString(text), MakeKey(line, column));
    } else if (domName == L"id") {
        IdAttribute(text);
    } else if (domName == L"role") {
        RoleAttribute(text, validate);
    } else if (domName == L"aria-checked") {
        // An empty aria-checked still reaches the DOM but is kept from the schema.
        validate = validate && !text.empty();
    }
    SetAttributeStr(domName, UtfAsString(text));
    ClassifyText(domName, UtfToWide(text));
    if (validate && !m_noSchema && !IsNotAllowed()) {
        ResetReport();
        rnv_attribute(&m_rnvCurrent, &m_rnvPrevious, rnvName.c_str(), UtfAsString(text).c_str());
    }
    if (elementName == L"embed") EmbedAttributeName(localName, line, column);
}

// Closes the start tag in the schema walk once all attributes are in. The pattern from just before
// is kept in m_previousPattern, as EndElement also does before its own step.
void CHtml5Validator::StartTagDone(const char* nsUri, const char* localName) {
    EndStartTag();
    if (m_domOnly) return;
    const NarrowString rnvName = MakeRnvName(nsUri, localName, false);
    m_langSeen = false;
    if (!m_noSchema && !IsNotAllowed() && !IsSuspended()) {
        ResetReport();
        m_previousPattern = m_rnvCurrent;
        rnv_start_tag_close(&m_rnvCurrent, &m_rnvPrevious, rnvName.c_str());
    }
    const CXmlNode current = GetCurrentNode();
    const xmlNodePtr node = current.GetNode();
    // m_shadowRoots is the number of these elements now open; EndElement takes one off when it
    // meets the same node name.
    if (node && node->type == XML_ELEMENT_NODE && node->name &&
        std::strcmp(reinterpret_cast<const char*>(node->name), "qvx-shadow-root") == 0)
        ++m_shadowRoots;
}

// The order matters: pending text is flushed and the end work done while the element is still
// current, then the schema takes its step, and only at the end does the base class close the
// element. Depth and current node are therefore still those of the ending element.
void CHtml5Validator::EndElement(const char* nsUri, const char* localName, std::uint32_t line,
                                 std::uint32_t column) {
    const std::int32_t endLine = static_cast<std::int32_t>(line);
    const std::int32_t endColumn = static_cast<std::int32_t>(column);
    m_attributeElement = nullptr;
    if (m_domOnly) {
        CValidator::EndElement(endLine, endColumn, 0);
        return;
    }
    const NarrowString rnvName = MakeRnvName(nsUri, localName, false);
    const xmlNodePtr node = GetCurrentNode().GetNode();
    if (node && node->type == XML_ELEMENT_NODE && node->name &&
        std::strcmp(reinterpret_cast<const char*>(node->name), "qvx-shadow-root") == 0 && m_shadowRoots > 0)
        --m_shadowRoots;
    // The work at the end reads the element's text from the DOM.
    FlushText();
    EndElementWork(localName, line, column);

    const std::int32_t depth = GetOpenElementCount();
    // The old value is kept because the suspension is lifted before the schema test. With a
    // suspension at depth 4, the end tag at depth 4 clears it, yet 4 < 4 is false, so the schema
    // gets no end tag for an element whose start tag it never saw.
    const std::int32_t old = m_suspendDepth;
    if (old == depth) m_suspendDepth = kNoSuspendDepth;
    if (!m_noSchema && (old == kNoSuspendDepth || depth < old)) {
        m_previousPattern = m_rnvCurrent;
        if (IsNotAllowed()) {
            // A count of zero means the failed element itself ends, so the walk resumes from the
            // pattern before the failure. If `p` fails and holds a `b`, `b` raises the count to 1,
            // its end lowers it to 0, and the end of `p` restores the pattern.
            if (m_notAllowedDepth == 0) {
                m_rnvCurrent = m_rnvPrevious;
            } else {
                --m_notAllowedDepth;
            }
        } else {
            if (!m_rnvText.empty())
                rnv_text(&m_rnvCurrent, &m_rnvPrevious, reinterpret_cast<const char*>(m_rnvText.c_str()),
                         static_cast<std::int32_t>(m_rnvText.size()), m_rnvMixed ? 1 : 0);
            m_rnvText.clear();
            rnv_end_tag(&m_rnvCurrent, &m_rnvPrevious, rnvName.c_str());
            m_rnvMixed = true;
        }
    }
    TitleItem(nsUri, localName);
    CValidator::EndElement(endLine, endColumn, 0);
}

// The text always goes to the DOM; the schema's copy is skipped in DOM-only mode, without a
// schema, or under suspension. A null pointer counts as empty text whatever the count says.
void CHtml5Validator::Text(const wchar_t* chars, std::size_t count, std::uint32_t line, std::uint32_t column) {
    const WideString text(chars ? chars : L"", chars ? count : 0);
    if (!m_domOnly && !m_noSchema) AppendRnvText(WideToUtf(text));
    SetPosition(static_cast<std::int32_t>(line), static_cast<std::int32_t>(column));
    AppendText(text);
}

void CHtml5Validator::Comment(const wchar_t* chars, std::size_t count) {
    if (m_domOnly) return;
    AddComment(WideString(chars ? chars : L"", chars ? count : 0));
}
