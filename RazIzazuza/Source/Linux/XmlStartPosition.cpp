/*
 * Packs an element's line and column into the 64 bits of its psvi pointer, reads them back, and
 * carries them over to a copied tree, so that a position needs no allocation of its own.
 */
#include "Linux/XmlStartPosition.h"

#include <cstdint>

static_assert(sizeof(void*) >= sizeof(std::uint64_t), "a position takes a pointer's room");

bool SetXmlStartPosition(xmlNodePtr element, std::int32_t line, std::int32_t column) {
    if (!element || element->type != XML_ELEMENT_NODE)
        return false;
    const std::uint64_t word =
        static_cast<std::uint32_t>(line) | static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32;
    element->psvi = reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
    return word != 0;
}

bool GetXmlStartPosition(const xmlNode* element, std::int32_t& line, std::int32_t& column) {
    if (!element || element->type != XML_ELEMENT_NODE || !element->psvi)
        return false;
    const auto word = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element->psvi));
    line = static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
    column = static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> 32));
    return true;
}

void CopyXmlStartPositions(const xmlNode* source, xmlNodePtr copy) {
    // Both trees have the same shape; walked together without recursion.
    const xmlNode* from = source;
    xmlNodePtr to = copy;
    while (from && to) {
        if (from->type == XML_ELEMENT_NODE && to->type == XML_ELEMENT_NODE)
            to->psvi = from->psvi;
        if (from->type == XML_ELEMENT_NODE && from->children && to->children) {
            from = from->children;
            to = to->children;
            continue;
        }
        // Climbs both trees in step to the nearest ancestor with a next sibling, but not past
        // source, whose own siblings are not part of the copy.
        while (from && from != source && !from->next) {
            from = from->parent;
            to = to->parent;
        }
        if (!from || from == source)
            return;
        from = from->next;
        to = to->next;
    }
}
