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

void SplitTokens(TokenList& list, const unsigned char* text, std::size_t length, bool allowAbsoluteUrls) {
    list.tokens.clear();
    list.allowAbsoluteUrls = allowAbsoluteUrls;
    if (!text) return;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        const bool end = i == length;
        const unsigned char c = end ? 0 : text[i];
        if (end || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
            if (i > start) list.tokens.emplace_back(text + start, text + i);
            start = i + 1;
        }
    }
}
