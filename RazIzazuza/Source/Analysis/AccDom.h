// Native attribute and text reads on libxml2 nodes for the accessibility
// code: per-element queries would cost an XPath evaluation each.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <libxml/tree.h>

#include "Foundation/EngineTypes.h"

namespace accdom {

inline bool IsElement(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }

inline bool IsNamed(const xmlNode* node, const char* name) {
    return IsElement(node) && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

inline std::string_view NameOf(const xmlNode* node) {
    return node && node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

// The attribute without namespace of that name, as "@name" selects it.
inline const xmlAttr* FindAttr(const xmlNode* node, const char* name) {
    if (!IsElement(node)) return nullptr;
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
        if (attr->name[0] == static_cast<unsigned char>(name[0]) && !attr->ns &&
            std::strcmp(reinterpret_cast<const char*>(attr->name), name) == 0)
            return attr;
    return nullptr;
}

inline bool HasAttr(const xmlNode* node, const char* name) { return FindAttr(node, name) != nullptr; }

// The value in place when it is one text node (nearly always), else null.
inline const char* RawValue(const xmlAttr* attr) {
    const xmlNode* child = attr ? attr->children : nullptr;
    if (!child) return attr ? "" : nullptr;
    if (child->type == XML_TEXT_NODE && !child->next && child->content)
        return reinterpret_cast<const char*>(child->content);
    return nullptr;
}

inline UtfString ValueOf(const xmlAttr* attr) {
    if (!attr || !attr->children) return UtfString();
    const xmlNode* child = attr->children;
    if (child->type == XML_TEXT_NODE && !child->next && child->content) return UtfString(child->content);
    xmlChar* text = xmlNodeListGetString(attr->doc, attr->children, 1);
    UtfString value = text ? UtfString(text) : UtfString();
    xmlFree(text);
    return value;
}

inline UtfString AttrText(const xmlNode* node, const char* name) { return ValueOf(FindAttr(node, name)); }

inline bool AttrIs(const xmlNode* node, const char* name, const char* value) {
    const xmlAttr* attr = FindAttr(node, name);
    if (!attr) return false;
    if (const char* raw = RawValue(attr)) return std::strcmp(raw, value) == 0;
    return ValueOf(attr) == UtfString(reinterpret_cast<const unsigned char*>(value));
}

// "qvx-ns" as a base-10 number; 1 when absent.
inline int NamespaceCode(const xmlNode* node) {
    const xmlAttr* attr = FindAttr(node, "qvx-ns");
    if (!attr) return 1;
    if (const char* raw = RawValue(attr)) return static_cast<int>(std::strtol(raw, nullptr, 10));
    return static_cast<int>(std::strtol(reinterpret_cast<const char*>(ValueOf(attr).c_str()), nullptr, 10));
}

// XPath string value: all descendant text of an element, the text of a text node.
inline UtfString StringValue(const xmlNode* node) {
    if (!node) return UtfString();
    xmlChar* text = xmlNodeGetContent(node);
    UtfString value = text ? UtfString(text) : UtfString();
    xmlFree(text);
    return value;
}

inline const xmlNode* FirstChildNamed(const xmlNode* node, const char* name) {
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (IsNamed(child, name)) return child;
    return nullptr;
}

}  // namespace accdom
