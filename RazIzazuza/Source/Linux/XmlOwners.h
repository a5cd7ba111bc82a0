// Owners of the libxml2, libxslt and minizip objects the XML layer makes, and
// the few helpers its source files share.
#pragma once

#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>

#include "Foundation/EngineTypes.h"

// The source file the XML layer's errors and log lines record.
inline constexpr const char* kXmlDocSource = "RazIzazuza/Source/Mac/XmlDoc";

struct XmlCharFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct XmlDocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree {
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
// Frees the set's own copies of namespace nodes, then clears the node table so
// that freeing the result never touches a document node. Every entry must
// still be alive; CXmlNodeList, whose nodes may be deleted meanwhile, records
// its namespace copies up front instead.
struct XPathObjectFree {
    void operator()(xmlXPathObjectPtr result) const {
        if (result->type == XPATH_NODESET && result->nodesetval) {
            xmlNodeSetPtr set = result->nodesetval;
            for (int i = 0; i < set->nodeNr; ++i) {
                xmlNodePtr node = set->nodeTab[i];
                if (node && node->type == XML_NAMESPACE_DECL) xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(node));
                set->nodeTab[i] = nullptr;
            }
            set->nodeNr = 0;
        }
        xmlXPathFreeObject(result);
    }
};
// Frees a result whose table has already been cleared or whose entries may be gone.
inline void FreeClearedXPathObject(xmlXPathObjectPtr result) {
    if (result->type == XPATH_NODESET && result->nodesetval) {
        xmlNodeSetPtr set = result->nodesetval;
        for (int i = 0; i < set->nodeNr; ++i) set->nodeTab[i] = nullptr;
        set->nodeNr = 0;
    }
    xmlXPathFreeObject(result);
}
struct XmlBufferFree {
    void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
struct ParserContextFree {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
struct TransformContextFree {
    void operator()(xsltTransformContextPtr context) const { xsltFreeTransformContext(context); }
};
struct SecurityPrefsFree {
    void operator()(xsltSecurityPrefsPtr prefs) const { xsltFreeSecurityPrefs(prefs); }
};

using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;
using XmlDocOwner = std::unique_ptr<xmlDoc, XmlDocFree>;
using XPathContextOwner = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectOwner = std::unique_ptr<xmlXPathObject, XPathObjectFree>;
using XmlBufferOwner = std::unique_ptr<xmlBuffer, XmlBufferFree>;
using ParserContextOwner = std::unique_ptr<xmlParserCtxt, ParserContextFree>;
using TransformContextOwner = std::unique_ptr<xsltTransformContext, TransformContextFree>;
using SecurityPrefsOwner = std::unique_ptr<xsltSecurityPrefs, SecurityPrefsFree>;

inline const xmlChar* AsXmlChars(const UtfString& text) { return text.c_str(); }
inline const xmlChar* AsXmlChars(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
inline UtfString XmlCharsToUtf(const xmlChar* text) { return text ? UtfString(text) : UtfString(); }

// An XPath context that keeps libxml2's messages out of standard error; they
// go to the debug log instead.
xmlXPathContextPtr NewQuietXPathContext(xmlDocPtr doc);

// Security preferences that forbid writing files, creating folders and any
// network access; reading local files stays allowed. Null when out of memory.
xsltSecurityPrefsPtr NewTransformSecurityPrefs();

// Unlinks and frees every node of an XPath result, last first, then frees the
// result; answers the node-set's size (0 for another result type). Document
// nodes and namespace nodes are never unlinked.
long DeleteMatchedNodes(xmlXPathObjectPtr result);

// libxml2's last message on the calling thread, "line L, column C: text", or
// empty.
NarrowString DescribeXmlError(const xmlError* error);
