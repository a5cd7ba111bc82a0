// Strings as a document's dictionary holds them, looked up once per document
// rather than once per element.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <libxml/dict.h>

// N strings of one dictionary, each looked up the first time it is asked for.
// The dictionary is held while cached, so that a later one at the same
// address cannot be taken for it.
template <std::size_t N>
class CDictStrings {
public:
    CDictStrings() = default;
    CDictStrings(const CDictStrings&) = delete;
    CDictStrings& operator=(const CDictStrings&) = delete;
    ~CDictStrings() { Release(); }

    // Caches for `dict` from now on; what was cached for another is dropped.
    void Use(xmlDictPtr dict) {
        if (dict == m_dict) return;
        Release();
        m_dict = dict;
        if (dict) xmlDictReference(dict);
        m_strings.fill(nullptr);
    }
    // `text` as the dictionary holds it, kept in place `index`; null without one.
    const xmlChar* Get(std::size_t index, const char* text) {
        const xmlChar*& string = m_strings[index];
        if (!string && m_dict) string = xmlDictLookup(m_dict, reinterpret_cast<const xmlChar*>(text), -1);
        return string;
    }

private:
    void Release() {
        if (m_dict) xmlDictFree(m_dict);
        m_dict = nullptr;
    }

    xmlDictPtr m_dict = nullptr;
    std::array<const xmlChar*, N> m_strings{};
};

// The names every element of the page tree carries, and small numbers.
struct CDomNameCache {
    enum NameIndex { kLine, kColumn, kEndLine, kEndColumn, kTextType, kNameCount };
    static constexpr std::size_t kNumberCount = 1024;

    void Use(xmlDictPtr dict) {
        m_names.Use(dict);
        m_numbers.Use(dict);
    }

    CDictStrings<kNameCount> m_names;
    CDictStrings<kNumberCount> m_numbers;
};
