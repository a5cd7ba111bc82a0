// CXmlNode, CXmlElement and CXmlNodeList: handles on the nodes of a CXmlDoc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <libxml/xmlsave.h>
#include <libxml/xpathInternals.h>

#include "Foundation/Error.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Linux/XmlOwners.h"
#include "Linux/XmlStartPosition.h"

// Node handles are thin pointers into a libxml2 tree, and lookups through them run XPath in one of
// two ways. SelectSingleNode and the text and number getters built on it borrow the owning
// CXmlDoc's shared context and leave its current node moved; DeleteNodes and the node-based
// CXmlNodeList build a throwaway context instead. Deletion therefore clears a shared current node
// that is about to vanish before it frees anything. Appending may copy or merge nodes, so callers
// go on with the returned handle. Namespace nodes have a different struct layout and are turned
// away before fields they lack are read.
const CXmlNode g_nullXmlNode;

namespace {

// XPath node sets hold xmlNs structures cast to xmlNodePtr. Both structures keep their type in the
// second field, so this one read works for either, but children, next, parent and doc do not line
// up. Check this before reading them.
bool IsNamespaceNode(xmlNodePtr node) {
    return node && node->type == XML_NAMESPACE_DECL;
}

// The document a node belongs to; null for namespace nodes, which have none.
xmlDocPtr DocOf(xmlNodePtr node) {
    // Also works for a document node, whose doc field points to itself.
    return (node && !IsNamespaceNode(node)) ? node->doc : nullptr;
}

// Evaluates on the owning CXmlDoc's shared context with `node` as its context
// node (left set afterwards). Null when there is no such context.
xmlXPathObjectPtr EvalOnDocContext(xmlNodePtr node, const WideString& xpath) {
    xmlDocPtr doc = DocOf(node);
    CXmlDoc* owner = CXmlDoc::FromDoc(doc);
    xmlXPathContextPtr context = owner ? owner->GetXPathContext() : nullptr;
    // A document that no CXmlDoc owns ends here, and callers cannot tell this from an expression
    // that failed: both give null.
    if (!context) return nullptr;
    // The current node moves only if the context was made for this document; a node from another
    // tree would make relative paths run outside the context's own document.
    if (context->doc == doc) context->node = node;
    const UtfString expression = WideToUtf(xpath);
    return xmlXPathEval(expression.c_str(), context);
}

// Evaluates on a context of its own: no registered prefixes.
xmlXPathObjectPtr EvalOnFreshContext(xmlNodePtr node, const WideString& xpath) {
    xmlDocPtr doc = DocOf(node);
    if (!doc) return nullptr;
    // The owner frees the context on every return path. The shared context, with its current node,
    // is not touched.
    XPathContextOwner context(NewQuietXPathContext(doc));
    if (!context) return nullptr;
    context->node = node;
    const UtfString expression = WideToUtf(xpath);
    return xmlXPathEval(expression.c_str(), context.get());
}

// A node about to be freed must not stay the shared context's current node.
void ForgetContextNode(xmlNodePtr doomed) {
    // Has to run while the doomed node is still linked, because both the document lookup and the
    // walk up the parents read the tree.
    CXmlDoc* owner = CXmlDoc::FromDoc(DocOf(doomed));
    xmlXPathContextPtr context = owner ? owner->GetXPathContext() : nullptr;
    if (!context || !context->node || IsNamespaceNode(context->node)) return;
    // A current node deeper inside the doomed subtree counts too: with c current in a/b/c,
    // deleting b is noticed on the step from c to b.
    for (xmlNodePtr walk = context->node; walk; walk = walk->parent) {
        if (walk == doomed) {
            context->node = nullptr;
            return;
        }
    }
}

// Output callback for GetXml. The buffer carries a length and no terminator, and libxml2 takes a
// negative return as a write error, so the full length is reported back.
int WriteToUtfString(void* context, const char* buffer, int length) {
    static_cast<UtfString*>(context)->append(reinterpret_cast<const unsigned char*>(buffer),
                                             static_cast<std::size_t>(length));
    return length;
}

bool IsAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
    for (xmlNodePtr walk = node; walk; walk = walk->parent)
        if (walk == candidate) return true;
    return false;
}

}  // namespace

// Takes over the result, which must not be null, and frees it. The count is the size of the set
// before the loop, so matches left in place are included: two elements and one namespace node
// return 3.
long DeleteMatchedNodes(xmlXPathObjectPtr result) {
    long count = 0;
    if (result->type == XPATH_NODESET && result->nodesetval) {
        xmlNodeSetPtr set = result->nodesetval;
        count = set->nodeNr;
        // Last first: a match inside another match goes before its container.
        for (int i = set->nodeNr - 1; i >= 0; --i) {
            xmlNodePtr node = set->nodeTab[i];
            // The slot is emptied before its node is freed, because freeing a node set normally
            // reads the type of each entry still in it.
            set->nodeTab[i] = nullptr;
            if (!node) continue;
            if (IsNamespaceNode(node)) {
                // The set's own copy; the declaration itself stays.
                xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(node));
                continue;
            }
            // An expression such as "/" matches the document itself, which belongs to its CXmlDoc
            // and must not be freed here.
            if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) continue;
            ForgetContextNode(node);
            xmlUnlinkNode(node);
            xmlFreeNode(node);
        }
    }
    FreeClearedXPathObject(result);
    return count;
}

// ---- CXmlNode -------------------------------------------------------------------------

CXmlNode::~CXmlNode() {
    m_node = nullptr;
}

CXmlNode CXmlNode::GetFirstChild() const {
    return (m_node && !IsNamespaceNode(m_node)) ? CXmlNode(m_node->children) : CXmlNode();
}

CXmlNode CXmlNode::GetNextSibling() const {
    return (m_node && !IsNamespaceNode(m_node)) ? CXmlNode(m_node->next) : CXmlNode();
}

CXmlNode CXmlNode::GetParent() const {
    return (m_node && !IsNamespaceNode(m_node)) ? CXmlNode(m_node->parent) : CXmlNode();
}

int CXmlNode::GetNodeType() const {
    return m_node ? static_cast<int>(m_node->type) : 0;
}

UtfString CXmlNode::GetName() const {
    if (!m_node) return UtfString();
    // A namespace node has no name field in the xmlNode sense; its prefix stands in for one.
    if (IsNamespaceNode(m_node))
        return XmlCharsToUtf(reinterpret_cast<xmlNsPtr>(m_node)->prefix);
    return XmlCharsToUtf(m_node->name);
}

UtfString CXmlNode::GetContent() const {
    if (!m_node) return UtfString();
    // libxml2 returns a fresh copy, which XmlCharPtr releases. For an element it is the joined
    // text of all its descendants.
    XmlCharPtr content(xmlNodeGetContent(m_node));
    return XmlCharsToUtf(content.get());
}

UtfString CXmlNode::GetXml() const {
    UtfString out;
    if (!m_node || IsNamespaceNode(m_node)) return out;
    xmlSaveCtxtPtr save = xmlSaveToIO(WriteToUtfString, nullptr, &out, "UTF-8",
                                      XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    if (!save) return out;
    xmlSaveTree(save, m_node);
    // Closing flushes what the saver still buffers into out, so the string is complete only after
    // this call.
    xmlSaveClose(save);
    return out;
}

CXmlNode CXmlNode::SelectSingleNode(const WideString& xpath) const {
    xmlXPathObjectPtr raw = EvalOnDocContext(m_node, xpath);
    if (!raw) return CXmlNode();
    XPathObjectOwner result(raw);
    // An expression that yields a number, string or boolean has no node to return and ends as the
    // null node, so the text getters give their default for it. Use EvalString for such
    // expressions.
    if (result->type == XPATH_NODESET && result->nodesetval && result->nodesetval->nodeNr > 0)
        return CXmlNode(result->nodesetval->nodeTab[0]);
    return CXmlNode();
}

WideString CXmlNode::SelectText(const WideString& xpath, const WideString& defaultText) const {
    WideString text = defaultText;
    CXmlNode found = SelectSingleNode(xpath);
    if (found.IsNull()) return text;
    XmlCharPtr content(xmlNodeGetContent(found.m_node));
    // Only a missing node or missing content keeps the default; a matched node with empty content
    // returns empty text.
    if (content) text = UtfToWide(UtfString(content.get()));
    return text;
}

UtfString CXmlNode::SelectUtfText(const WideString& xpath, const UtfString& defaultText) const {
    UtfString text = defaultText;
    CXmlNode found = SelectSingleNode(xpath);
    if (found.IsNull()) return text;
    XmlCharPtr content(xmlNodeGetContent(found.m_node));
    if (content) text = UtfString(content.get());
    return text;
}

WideString CXmlNode::GetText(const WideString& xpath, const WideString& defaultText) const {
    return SelectText(xpath, defaultText);
}

NarrowString CXmlNode::GetUtf8Text(const char* xpath, const char* defaultText) const {
    const WideString text = SelectText(CharsToWide(xpath ? xpath : ""), CharsToWide(defaultText ? defaultText : ""));
    return WideToUtf8(text);
}

UtfString CXmlNode::GetUtfText(const char* xpath, const char* defaultText) const {
    return SelectUtfText(CharsToWide(xpath ? xpath : ""), CharsToUtf(defaultText ? defaultText : ""));
}

UtfString CXmlNode::GetUtfText(const WideString& xpath, const UtfString& defaultText) const {
    return SelectUtfText(xpath, defaultText);
}

std::int64_t CXmlNode::GetLong(const WideString& xpath, std::int64_t defaultValue) const {
    // The lookup uses an empty default, so no match and an empty match both lead to defaultValue.
    // Other text is parsed as far as it is numeric: "12px" gives 12, and "abc" gives 0, not the
    // default.
    const UtfString text = SelectUtfText(xpath, UtfString());
    if (text.empty()) return defaultValue;
    return std::atoll(reinterpret_cast<const char*>(text.c_str()));
}

double CXmlNode::GetDouble(const WideString& xpath, double defaultValue) const {
    const UtfString text = SelectUtfText(xpath, UtfString());
    // Same rule as GetLong: "2.5mm" gives 2.5, and text without a leading number gives 0.
    if (text.empty()) return defaultValue;
    return std::strtod(reinterpret_cast<const char*>(text.c_str()), nullptr);
}

UtfString CXmlNode::EvalString(const WideString& expression) const {
    xmlXPathObjectPtr raw = EvalOnDocContext(m_node, expression);
    if (!raw) return UtfString();
    XPathObjectOwner result(raw);
    // Numbers skip the XPath conversion, so 2 div 3 gives "0.67" and a count of 3 gives "3.00".
    if (result->type == XPATH_NUMBER) return FormatUtfString("%.2f", result->floatval);
    XmlCharPtr text(xmlXPathCastToString(result.get()));
    return XmlCharsToUtf(text.get());
}

std::int64_t CXmlNode::EvalLong(const WideString& expression) const {
    // Works on EvalString's text, so a number is rounded to two decimals before its fraction is
    // cut off: 2.99 gives 2, but 2.999 becomes "3.00" and gives 3. A boolean arrives as "true" or
    // "false" and gives 0.
    const UtfString text = EvalString(expression);
    return std::atoll(reinterpret_cast<const char*>(text.c_str()));
}

WideString CXmlNode::GetPseudoAttribute(const WideString& name) const {
    if (!m_node) return WideString();
    XmlCharPtr content(xmlNodeGetContent(m_node));
    if (!content) return WideString();
    const std::string data(reinterpret_cast<const char*>(content.get()));
    std::string key = WideToUtf8(name);
    // The opening quote is part of the search key. For type="text/xsl" href="a.xsl" and the name
    // href, the key is found at 16 and is 6 long, so the value starts at 22, the closing quote is
    // at 27, and 5 characters are returned.
    key += "=\"";
    const std::size_t at = data.find(key);
    if (at == std::string::npos) return WideString();
    const std::size_t start = at + key.size();
    if (data.size() - start < 2) return WideString();
    const std::size_t close = data.find('"', start + 1);
    if (close == std::string::npos) return WideString();
    return UtfToWide(MakeUtf(data.substr(start, close - start)));
}

void CXmlNode::AppendText(const WideString& text) const {
    AppendUtfText(WideToUtf(text));
}

void CXmlNode::AppendUtfText(const UtfString& text) const {
    if (!m_node || IsNamespaceNode(m_node)) return;
    xmlNodePtr last = m_node->last;
    // Extending the last text node keeps repeated appends in one node; after an element or
    // comment, a new text node is started.
    if (last && last->type == XML_TEXT_NODE) {
        xmlNodeAddContent(last, text.c_str());
        return;
    }
    if (!m_node->doc) return;
    xmlNodePtr added = xmlNewDocText(m_node->doc, text.c_str());
    // A node that was not attached has no owner, so it is freed here.
    if (added && !xmlAddChild(m_node, added)) xmlFreeNode(added);
}

CXmlNode CXmlNode::AppendChild(const CXmlNode& child) const {
    xmlNodePtr node = child.m_node;
    // Without a usable target or child nothing is changed, and the child handle comes back as it
    // was given.
    if (!m_node || !node || IsNamespaceNode(m_node) || IsNamespaceNode(node)) return child;
    // Appending a node under itself or its own descendant would make a cycle.
    if (IsAncestorOrSelf(node, m_node)) return CXmlNode();

    xmlDocPtr targetDoc = m_node->type == XML_DOCUMENT_NODE ? reinterpret_cast<xmlDocPtr>(m_node) : m_node->doc;
    // Names of a parsed document live in its dictionary: a node may move only
    // between documents that share one (or have none).
    const bool movable = node->doc == targetDoc || !node->doc || !node->doc->dict ||
                         (targetDoc && node->doc->dict == targetDoc->dict);

    // Only this case, the first root element of a document, can move a node across documents.
    // Everywhere else a child from a different document is copied.
    if (m_node->type == XML_DOCUMENT_NODE && !xmlDocGetRootElement(targetDoc) &&
        node->type == XML_ELEMENT_NODE) {
        if (!movable) {
            const xmlNodePtr source = node;
            // The source stays in its own tree, and the child handle still points to it; the copy
            // is reachable through the return value.
            node = xmlDocCopyNode(node, targetDoc, 1);
            if (!node) return CXmlNode();
            CopyXmlStartPositions(source, node);
        }
        // This call unlinks the node from its old place and sets its document, so no separate
        // unlink is needed.
        xmlDocSetRootElement(targetDoc, node);
        return CXmlNode(node);
    }

    bool copied = false;
    if (node->doc != targetDoc) {
        const xmlNodePtr source = node;
        node = xmlDocCopyNode(node, targetDoc, 1);
        if (!node) return CXmlNode();
        CopyXmlStartPositions(source, node);
        copied = true;
    } else if (node->parent) {
        // xmlAddChild needs a node that is out of its old place, or the former parent and siblings
        // would still point to it.
        xmlUnlinkNode(node);
    }
    // Appending text after text merges the two and frees the node passed in. That is why the
    // result is built from the returned pointer, not from node.
    xmlNodePtr added = xmlAddChild(m_node, node);
    if (!added) {
        // Only a copy made here is freed on failure; a node that came from the caller is left
        // alone.
        if (copied) xmlFreeNode(node);
        return CXmlNode();
    }
    return CXmlNode(added);
}

// With its own context, an expression using a prefix registered on the document does not evaluate
// here and returns 0. A null node also gives 0.
long CXmlNode::DeleteNodes(const WideString& xpath) const {
    xmlXPathObjectPtr result = EvalOnFreshContext(m_node, xpath);
    if (!result) return 0;
    return DeleteMatchedNodes(result);
}

// ---- CXmlElement ----------------------------------------------------------------------

CXmlElement::CXmlElement(const CXmlNode& node)
    : CXmlNode(node), m_element(node.GetNodeType() == XML_ELEMENT_NODE ? node.GetNode() : nullptr) {}

// Going through the node constructor sets both pointers; an unloaded document or one without a
// root gives a null element.
CXmlElement::CXmlElement(const CXmlDoc& doc) : CXmlElement(CXmlNode(doc.GetDoc() ? xmlDocGetRootElement(doc.GetDoc()) : nullptr)) {}

CXmlElement::CXmlElement(const CXmlDoc& doc, const NarrowString& id) : m_element(nullptr) {
    // A walk in document order, comparing bytes: the id never becomes XPath text.
    xmlDocPtr document = doc.GetDoc();
    xmlNodePtr walk = document ? document->children : nullptr;
    while (walk) {
        if (walk->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr attribute = walk->properties; attribute; attribute = attribute->next) {
                // An attribute in a namespace, such as xml:id, is not taken for id.
                if (attribute->ns || !xmlStrEqual(attribute->name, AsXmlChars("id"))) continue;
                XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute)));
                const char* text = value ? reinterpret_cast<const char*>(value.get()) : "";
                // Comparing lengths first keeps an id with an embedded null character from
                // matching on its leading part. An empty id matches id="", not an element without
                // the attribute.
                if (id.size() == std::strlen(text) && id.compare(text) == 0) {
                    m_node = walk;
                    m_element = walk;
                    return;
                }
            }
            if (walk->children) {
                walk = walk->children;
                continue;
            }
        }
        // With no children to enter, climb until some ancestor has a next sibling. Reaching the
        // document sets walk to null and ends the search: in a(b, c), the walk goes a, b, c, then
        // up past a and stops.
        while (walk && !walk->next) {
            walk = walk->parent;
            if (walk == reinterpret_cast<xmlNodePtr>(document)) walk = nullptr;
        }
        if (walk) walk = walk->next;
    }
}

CXmlElement::CXmlElement(CXmlDoc& doc, const WideString& name, const wchar_t* namespaceUri)
    : m_element(nullptr) {
    if (!doc.GetDoc()) return;
    const UtfString utfName = WideToUtf(name);
    // The element is tied to the document but not linked into its tree, and the handle does not
    // own it. It has to be appended to be freed together with the document.
    xmlNodePtr element = xmlNewDocNode(doc.GetDoc(), nullptr, utfName.c_str(), nullptr);
    if (!element) return;
    if (namespaceUri) {
        const UtfString uri = WCharsToUtf(namespaceUri);
        // Saving writes this out like a declaration, but the element's own namespace pointer stays
        // null, so XPath on the live tree treats the element as having no namespace.
        xmlSetProp(element, AsXmlChars("xmlns"), uri.c_str());
    }
    m_node = element;
    m_element = element;
}

CXmlElement::~CXmlElement() {
    m_element = nullptr;
}

UtfString CXmlElement::GetTagName() const {
    return m_element ? XmlCharsToUtf(m_element->name) : UtfString();
}

bool CXmlElement::IsTagName(const char* name) const {
    // The comparison is exact, including case. In a parsed document the name excludes a declared
    // prefix, so xsl:template is matched by "template".
    if (!m_element || !name || !m_element->name) return false;
    return std::strcmp(reinterpret_cast<const char*>(m_element->name), name) == 0;
}

CXmlElement CXmlElement::GetNextElementSibling() const {
    if (!m_node || IsNamespaceNode(m_node)) return CXmlElement();
    // Starts from m_node, not m_element, so it also works from a text or comment node.
    for (xmlNodePtr walk = m_node->next; walk; walk = walk->next)
        if (walk->type == XML_ELEMENT_NODE) return CXmlElement(CXmlNode(walk));
    return CXmlElement();
}

bool CXmlElement::HasAttributes() const {
    return m_element && m_element->properties;
}

bool CXmlElement::HasAttribute(const WideString& name) const {
    if (!m_element) return false;
    const UtfString utfName = WideToUtf(name);
    return xmlHasProp(m_element, utfName.c_str()) != nullptr;
}

bool CXmlElement::GetAttribute(const WideString& name, UtfString& value) const {
    if (!m_element) return false;
    const UtfString utfName = WideToUtf(name);
    XmlCharPtr text(xmlGetProp(m_element, utfName.c_str()));
    if (!text) return false;
    // Written only once the attribute is known to exist; an attribute that is present but empty
    // returns true with empty text.
    value = UtfString(text.get());
    return true;
}

bool CXmlElement::GetAttributeLong(const WideString& name, std::int64_t& value) const {
    UtfString text;
    if (!GetAttribute(name, text)) return false;
    // Decimal only, stopping at the first character that does not fit: "42px" gives 42 and "0x10"
    // gives 0, both with true.
    value = std::strtol(reinterpret_cast<const char*>(text.c_str()), nullptr, 10);
    return true;
}

void CXmlElement::SetUtfAttribute(const WideString& name, const UtfString& value) const {
    if (!m_element) return;
    const UtfString utfName = WideToUtf(name);
    // Replaces an existing value or adds the attribute. The value is passed unescaped; escaping
    // happens on output.
    xmlSetProp(m_element, utfName.c_str(), value.c_str());
}

void CXmlElement::SetAttribute(const WideString& name, const char* value) const {
    // A null value stores an empty attribute and does not remove it.
    SetUtfAttribute(name, CharsToUtf(value ? value : ""));
}

void CXmlElement::SetAttributeW(const WideString& name, const WideString& value) const {
    // Only a pointer is passed on, so the value ends at its first null character.
    SetUtfAttribute(name, WCharsToUtf(value.c_str()));
}

void CXmlElement::SetAttributeInt(const WideString& name, std::uint32_t value) const {
    // The largest value, 4294967295, needs 10 digits and a terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    SetUtfAttribute(name, CharsToUtf(text));
}

void CXmlElement::SetAttributeLong(const WideString& name, std::int64_t value) const {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    SetUtfAttribute(name, CharsToUtf(text));
}

void CXmlElement::SetAttributeDouble(const WideString& name, double value) const {
    // Six decimals are kept, so 0.0000001 is stored as 0.000000.
    SetUtfAttribute(name, FormatUtfString("%f", value));
}

// ---- CXmlNodeList ---------------------------------------------------------------------

CXmlNodeList::CXmlNodeList(const CXmlDoc& doc, const WideString& xpath) : m_result(nullptr), m_evaluated(true) {
    xmlXPathContextPtr context = doc.GetXPathContext();
    // A document without a context gives an empty list that still counts as evaluated; only a
    // failed expression clears the flag.
    if (!context) return;
    const UtfString expression = WideToUtf(xpath);
    m_result = xmlXPathEvalExpression(expression.c_str(), context);
    m_evaluated = m_result != nullptr;
    KeepNamespaceCopies();
}

CXmlNodeList::CXmlNodeList(const CXmlNode& node, const WideString& xpath) : m_result(nullptr), m_evaluated(true) {
    // Checked before evaluating, so a null or namespace node gives an empty list and is not
    // reported as a failed evaluation.
    if (!DocOf(node.GetNode())) return;
    m_result = EvalOnFreshContext(node.GetNode(), xpath);
    m_evaluated = m_result != nullptr;
    KeepNamespaceCopies();
}

void CXmlNodeList::KeepNamespaceCopies() {
    // A zero count also covers a null result and one that is not a node set, so nodesetval can be
    // read below.
    if (GetCount() == 0) return;
    xmlNodeSetPtr set = m_result->nodesetval;
    // Recorded now, while every entry is still valid. Listed nodes may be deleted during the
    // list's lifetime, and reading their type at destruction would then touch freed memory.
    for (int i = 0; i < set->nodeNr; ++i)
        if (IsNamespaceNode(set->nodeTab[i])) m_namespaceCopies.push_back(set->nodeTab[i]);
}

CXmlNodeList::CXmlNodeList(CXmlNodeList&& other) noexcept
    : m_result(other.m_result), m_evaluated(other.m_evaluated), m_namespaceCopies(std::move(other.m_namespaceCopies)) {
    // The source must let go of both the result and the copies, or two destructors would free
    // them.
    other.m_result = nullptr;
    other.m_namespaceCopies.clear();
}

CXmlNodeList::~CXmlNodeList() {
    // Uses the saved pointers and does not look through the set, whose ordinary nodes may be gone
    // by now.
    for (xmlNodePtr copy : m_namespaceCopies) xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(copy));
    if (m_result) FreeClearedXPathObject(m_result);
}

long CXmlNodeList::GetCount() const {
    // A number, string or boolean result counts as 0 items although IsEvaluated() is true.
    if (!m_result || m_result->type != XPATH_NODESET || !m_result->nodesetval) return 0;
    return m_result->nodesetval->nodeNr;
}

CXmlNode CXmlNodeList::GetItem(long index) const {
    if (index < 0 || index >= GetCount()) return CXmlNode();
    // A handle to a namespace node is valid only as long as this list, since the list frees that
    // copy; other nodes do not depend on it.
    return CXmlNode(m_result->nodesetval->nodeTab[index]);
}
