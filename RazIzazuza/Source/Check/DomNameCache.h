// The names every element of the page tree carries, and small numbers, as
// the document's dictionary holds them: looked up once per document rather
// than once per element.
#pragma once

#include <array>
#include <cstdint>

#include <libxml/dict.h>

struct CDomNameCache {
    enum NameIndex { kLine, kColumn, kEndLine, kEndColumn, kTextType, kNameCount };
    static constexpr std::size_t kNumberCount = 1024;

    CDomNameCache() = default;
    CDomNameCache(const CDomNameCache&) = delete;
    CDomNameCache& operator=(const CDomNameCache&) = delete;
    ~CDomNameCache() { Reset(nullptr); }

    // Held while cached, so that a later dictionary at the same address
    // cannot be taken for this one.
    void Reset(xmlDictPtr dict) {
        if (m_dict) xmlDictFree(m_dict);
        m_dict = dict;
        if (dict) xmlDictReference(dict);
        m_names.fill(nullptr);
        m_numbers.fill(nullptr);
    }

    xmlDictPtr m_dict = nullptr;
    std::array<const xmlChar*, kNameCount> m_names{};
    std::array<const xmlChar*, kNumberCount> m_numbers{};
};
