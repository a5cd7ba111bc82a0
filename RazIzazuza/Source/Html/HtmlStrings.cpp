#include "Html/HtmlStrings.h"

#include <cstring>

int FindStringIndex(const char* const* table, const char* name) {
    if (!table || !name) return -1;
    const std::size_t length = std::strlen(name);
    for (int i = 0; table[i]; ++i) {
        if (std::strlen(table[i]) == length && std::memcmp(table[i], name, length) == 0) return i;
    }
    return -1;
}

int FindStringIndex(const char* const* table, const UtfString& name) {
    if (!table) return -1;
    for (int i = 0; table[i]; ++i) {
        const std::size_t length = std::strlen(table[i]);
        if (length == name.size() && std::memcmp(table[i], name.data(), length) == 0) return i;
    }
    return -1;
}
