// XML documents over libxml2: the document with its one XPath context, plain
// node and element handles, XPath result lists, and the start-up and shut-down
// of the XML and XSLT libraries. Transforms and ZIP packages live in
// XslDoc.cpp and ZipPackage.cpp but are operations of CXmlDoc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "Foundation/EngineTypes.h"

class CXmlDoc;
class CXmlElement;
class CXslDoc;

// Once at engine start-up, before any document exists / after all are gone.
void InitXmlLibrary();
void TermXmlLibrary();

// A handle on a node owned by its libxml2 document; never owns anything.
// Every lookup on the null node yields the null node, empty text, 0 or false,
// and every edit on it does nothing.
class CXmlNode {
public:
    constexpr CXmlNode() noexcept : m_node(nullptr) {}
    constexpr CXmlNode(xmlNodePtr node) noexcept : m_node(node) {}
    CXmlNode(const CXmlNode& other) noexcept = default;
    CXmlNode& operator=(const CXmlNode& other) noexcept = default;
    virtual ~CXmlNode();

    xmlNodePtr GetNode() const { return m_node; }
    bool IsNull() const { return m_node == nullptr; }
    bool operator==(const CXmlNode& other) const { return m_node == other.m_node; }

    CXmlNode GetFirstChild() const;
    CXmlNode GetNextSibling() const;
    CXmlNode GetParent() const;
    // libxml2 node type (1 element, 3 text, 9 document ...); 0 for the null node.
    int GetNodeType() const;
    UtfString GetName() const;
    UtfString GetContent() const;
    // The node and its subtree, indented, without XML declaration.
    UtfString GetXml() const;

    // Lookups run on the owning CXmlDoc's XPath context with this node as its
    // context node, which stays set afterwards.
    CXmlNode SelectSingleNode(const WideString& xpath) const;
    WideString GetText(const WideString& xpath, const WideString& defaultText) const;
    NarrowString GetUtf8Text(const char* xpath, const char* defaultText) const;
    UtfString GetUtfText(const char* xpath, const char* defaultText) const;
    UtfString GetUtfText(const WideString& xpath, const UtfString& defaultText) const;
    // Leading number of the matched text; the default only for an empty text.
    std::int64_t GetLong(const WideString& xpath, std::int64_t defaultValue) const;
    double GetDouble(const WideString& xpath, double defaultValue) const;
    // Numbers come back as "%.2f", anything else as XPath string().
    UtfString EvalString(const WideString& expression) const;
    std::int64_t EvalLong(const WideString& expression) const;
    // A pseudo-attribute of processing-instruction data: name="value".
    WideString GetPseudoAttribute(const WideString& name) const;

    // Consecutive appends grow one text node.
    void AppendText(const WideString& text) const;
    void AppendUtfText(const UtfString& text) const;
    // A child from another document is deep-copied; the node as appended.
    CXmlNode AppendChild(const CXmlNode& child) const;
    // Removes every match (evaluated on a fresh context, this node as context
    // node); the number of matches.
    long DeleteNodes(const WideString& xpath) const;

    // Entry name of a ZIP package File element: the name attributes of the
    // node and its named ancestors joined with "/".
    UtfString GetPackagePath() const;

protected:
    WideString SelectText(const WideString& xpath, const WideString& defaultText) const;
    UtfString SelectUtfText(const WideString& xpath, const UtfString& defaultText) const;

    xmlNodePtr m_node;
};

// The process-wide null node.
extern const CXmlNode g_nullXmlNode;

// A node handle that also knows whether it is an element; attribute and tag
// operations act only on elements.
class CXmlElement : public CXmlNode {
public:
    CXmlElement() noexcept : m_element(nullptr) {}
    CXmlElement(const CXmlNode& node);
    // The document's root element.
    explicit CXmlElement(const CXmlDoc& doc);
    // The first element in document order whose id attribute is exactly `id`.
    CXmlElement(const CXmlDoc& doc, const NarrowString& id);
    // A new unlinked element; a namespace becomes a plain "xmlns" attribute.
    CXmlElement(CXmlDoc& doc, const WideString& name, const wchar_t* namespaceUri = nullptr);
    CXmlElement(const CXmlElement& other) noexcept = default;
    CXmlElement& operator=(const CXmlElement& other) noexcept = default;
    ~CXmlElement() override;

    xmlNodePtr GetElement() const { return m_element; }
    bool IsElement() const { return m_element != nullptr; }

    UtfString GetTagName() const;
    bool IsTagName(const char* name) const;
    CXmlElement GetNextElementSibling() const;

    bool HasAttributes() const;
    bool HasAttribute(const WideString& name) const;
    // Output untouched and false when the attribute is absent.
    bool GetAttribute(const WideString& name, UtfString& value) const;
    // True with 0 for a value that is no number.
    bool GetAttributeLong(const WideString& name, std::int64_t& value) const;

    void SetAttribute(const WideString& name, const char* value) const;
    void SetAttributeW(const WideString& name, const WideString& value) const;
    void SetUtfAttribute(const WideString& name, const UtfString& value) const;
    void SetAttributeInt(const WideString& name, std::uint32_t value) const;
    void SetAttributeLong(const WideString& name, std::int64_t value) const;
    // "%f": 0.5 is stored as 0.500000.
    void SetAttributeDouble(const WideString& name, double value) const;

protected:
    xmlNodePtr m_element;
};

// An XML document with its one XPath context. Owns both; nodes stay owned by
// the document.
class CXmlDoc {
public:
    CXmlDoc();
    CXmlDoc(const CXmlDoc&) = delete;
    CXmlDoc& operator=(const CXmlDoc&) = delete;
    virtual ~CXmlDoc();

    // Load operations close whatever the object held first.
    void Create();
    // flags bit 0: allow network access while parsing. A file that cannot be
    // opened raises CReadError with errno; one that does not parse, CReadError
    // 0xE0006; both name the path.
    void LoadDoc(const WideString& path, int flags = 0);
    // CWriteError with errno (EIO when the library left none).
    void SaveDoc(const WideString& path);
    // Text that does not parse raises 0xE0006: a CReadError naming `source`
    // when one is given, otherwise a CError.
    void LoadXML(const UtfString& text, const WideString& source = WideString());
    void LoadXML(const char* text, const WideString& source = WideString());
    void LoadWideXML(const WideString& text, const WideString& source = WideString());
    // The root element, indented; `out` untouched when nothing is dumped.
    void GetXml(UtfString& out) const;
    // Frees the XPath context, then the document. Every load closes first.
    virtual void Close();

    // Document-level lookups use the shared context as it stands: a relative
    // path runs from the node of the last node-relative lookup. An expression
    // that does not evaluate raises CError 22.
    CXmlNode SelectSingleNode(const WideString& xpath) const;
    void SetAttribute(const WideString& xpath, const WideString& name, const UtfString& value);
    void SetAttribute(const WideString& xpath, const WideString& name, const char* value);
    void SetAttributeW(const WideString& xpath, const WideString& name, const WideString& value);
    void SetAttributeLong(const WideString& xpath, const WideString& name, std::int64_t value);
    long DeleteNodes(const WideString& xpath);
    void RegisterNamespace(const WideString& prefix, const WideString& namespaceUri);
    // "xml" and "xlink".
    void RegisterXmlNamespaces();
    void SetDomFlag(unsigned char flag) { m_domFlag = flag; }

    // Parses `fragment` and appends its root element under `parent`.
    CXmlNode AppendXML(const CXmlElement& parent, const UtfString& fragment);
    CXmlNode AppendXML(const CXmlElement& parent, const char* fragment);
    CXmlNode CreateComment(const WideString& text);
    CXmlNode CreateProcessingInstruction(const WideString& target, const WideString& data);

    // Applies `style` to this document, or to a copy of `node` alone, and
    // writes the result to `outputPath`: a ZIP file when its root element is
    // ZipPackage, otherwise as the style sheet's xsl:output describes.
    void Transform(CXslDoc& style, const WideString& outputPath,
                   const CXmlNode& node = CXmlNode());
    // The result as text, always read as UTF-8.
    WideString TransformToString(CXslDoc& style, const CXmlNode& node = CXmlNode());
    // The result made in memory, serialised as xsl:output describes (bytes in
    // its encoding); empty when the transform writes nothing.
    NarrowString TransformToBytes(CXslDoc& style, const CXmlNode& node = CXmlNode());
    // Writes this (result) document's ZipPackage as a ZIP file.
    void SaveZipPackage(const WideString& outputPath);

    xmlDocPtr GetDoc() const { return m_doc; }
    xmlXPathContextPtr GetXPathContext() const { return m_xpathContext; }
    bool IsLoaded() const { return m_doc != nullptr; }
    // The CXmlDoc that owns a libxml2 document, or null.
    static CXmlDoc* FromDoc(xmlDocPtr doc);

    std::uint64_t GetOwnerThread() const { return m_ownerThread; }
    void SetOwnerThread(std::uint64_t thread) { m_ownerThread = thread; }
    unsigned char GetDomFlag() const { return m_domFlag; }
    bool HasStylesheetNamespaces() const { return m_xslNamespaces != 0; }
    bool HasXmlNamespaces() const { return m_xmlNamespaces != 0; }

protected:
    // Takes ownership of a parsed document: context, back pointer, owner.
    void Adopt(xmlDocPtr doc);
    // The result document of the style sheet over this document or the node alone.
    xmlDocPtr ApplyTo(CXslDoc& style, const CXmlNode& node);

    xmlDocPtr m_doc;
    xmlXPathContextPtr m_xpathContext;
    std::uint64_t m_ownerThread;
    unsigned char m_domFlag;
    unsigned char m_xslNamespaces;
    unsigned char m_xmlNamespaces;
    NarrowString m_text;

    friend class CXslDoc;
};

// The nodes of one XPath evaluation. Owns the result object, never the nodes.
class CXmlNodeList {
public:
    // On the document's shared context: its prefixes and current node apply.
    CXmlNodeList(const CXmlDoc& doc, const WideString& xpath);
    // On a fresh context with `node` as context node; no registered prefixes.
    CXmlNodeList(const CXmlNode& node, const WideString& xpath);
    CXmlNodeList(CXmlNodeList&& other) noexcept;
    CXmlNodeList(const CXmlNodeList&) = delete;
    CXmlNodeList& operator=(const CXmlNodeList&) = delete;
    CXmlNodeList& operator=(CXmlNodeList&&) = delete;
    virtual ~CXmlNodeList();

    long GetCount() const;
    CXmlNode GetItem(long index) const;
    // False only when an evaluation was attempted and gave no result.
    bool IsEvaluated() const { return m_evaluated; }

private:
    void KeepNamespaceCopies();

    xmlXPathObjectPtr m_result;
    bool m_evaluated;
    // The result's own copies of namespace nodes, freed with it.
    std::vector<xmlNodePtr> m_namespaceCopies;
};
