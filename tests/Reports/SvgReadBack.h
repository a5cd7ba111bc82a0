// A map's SVG as it would be saved, serialised and parsed again, for tests
// that read what the drawing wrote.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <string>
#include <vector>

#include "Linux/XmlDoc.h"

namespace reportstest {

class CSvgReadBack {
public:
    explicit CSvgReadBack(const std::string& text) : m_text(text) {
        m_doc = xmlReadMemory(m_text.data(), static_cast<int>(m_text.size()), nullptr, nullptr, XML_PARSE_NONET);
    }
    explicit CSvgReadBack(CXmlDoc& doc) {
        xmlChar* bytes = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc.GetDoc(), &bytes, &size);
        m_text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        xmlFree(bytes);
        m_doc = xmlReadMemory(m_text.data(), size, nullptr, nullptr, XML_PARSE_NONET);
    }
    explicit CSvgReadBack(CXmlDoc* doc) : CSvgReadBack(*doc) {}
    ~CSvgReadBack() {
        if (m_doc) xmlFreeDoc(m_doc);
    }
    CSvgReadBack(const CSvgReadBack&) = delete;
    CSvgReadBack& operator=(const CSvgReadBack&) = delete;

    xmlNodePtr Root() const { return m_doc ? xmlDocGetRootElement(m_doc) : nullptr; }
    // Elements of the name in document order, below `from` or in the whole document.
    std::vector<xmlNodePtr> All(const char* name, xmlNodePtr from = nullptr) const {
        std::vector<xmlNodePtr> found;
        Collect(from ? from->children : Root(), name, found);
        return found;
    }
    const std::string& Text() const { return m_text; }

private:
    static void Collect(xmlNodePtr node, const char* name, std::vector<xmlNodePtr>& found) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            if (std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0) found.push_back(node);
            Collect(node->children, name, found);
        }
    }

    std::string m_text;
    xmlDocPtr m_doc = nullptr;
};

}  // namespace reportstest
