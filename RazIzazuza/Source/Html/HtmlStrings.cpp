/*
 * Compares names with fixed tables, cuts attribute text into tokens and turns free text into names
 * that XML accepts. The functions keep no state between calls, so they can be used in any order. A
 * null table or text is accepted and gives "not found" or an empty result.
 */
#include "Html/HtmlStrings.h"

#include <cstdint>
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
        // The length is compared as well, so a name with an embedded zero byte cannot match a
        // table entry that equals only its beginning.
        if (length == name.size() && std::memcmp(table[i], name.data(), length) == 0) return i;
    }
    return -1;
}

void SplitTokens(TokenList& list, const unsigned char* text, std::size_t length, bool allowAbsoluteUrls) {
    // Done before the null check, so a reused list does not keep its old tokens.
    list.tokens.clear();
    list.allowAbsoluteUrls = allowAbsoluteUrls;
    if (!text) return;
    std::size_t start = 0;
    // Runs one step past the last byte so that the end closes the final token, without reading
    // text[length]. For "a  b" the second space finds i equal to start and adds nothing, which
    // leaves "a" and "b".
    for (std::size_t i = 0; i <= length; ++i) {
        const bool end = i == length;
        const unsigned char c = end ? 0 : text[i];
        if (end || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
            if (i > start) list.tokens.emplace_back(text + start, text + i);
            start = i + 1;
        }
    }
}

namespace {

bool IsXmlNameStart(std::uint32_t c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x1FFF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Characters allowed from the second place on, in addition to those of IsXmlNameStart.
bool IsXmlNameFurther(std::uint32_t c) {
    return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

}  // namespace

WideString MakeXmlName(const wchar_t* text, bool allowColon) {
    WideString name;
    if (!text) return name;
    for (const wchar_t* at = text; *at; ++at) {
        const std::uint32_t c = static_cast<std::uint32_t>(*at);
        // A digit is kept except in first place: "1a b" becomes "_a_b". With allowColon a colon is
        // kept even there.
        bool keep = IsXmlNameStart(c) || (at != text && IsXmlNameFurther(c)) || (allowColon && c == ':');
        // The replacement character marks text that was lost in decoding.
        if (c == 0xFFFD) keep = false;
        name += keep ? *at : L'_';
    }
    return name;
}
