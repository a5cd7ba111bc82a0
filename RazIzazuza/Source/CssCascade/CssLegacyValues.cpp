// HTML's legacy attribute values that the browser sheet's hints read: colours
// such as bgcolor="chucknorris" and <font size="+2">. Both work on bytes, so
// a non-ASCII letter counts once per UTF-8 byte, as the browsers do.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "CssCascade/CssEngine.h"
#include "CssParse/CssTables.h"

namespace {

using Value = CCssEngineTypes::CssComponentValue;

bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The hexadecimal value of at most two digits.
std::uint8_t HexByte(std::string_view digits) {
    int value = 0;
    for (const char c : digits)
        value = value * 16 + HexValue(c);
    return static_cast<std::uint8_t>(value);
}

}  // namespace

CCssEngine::CssComponentValue CCssEngine::ParseLegacyColor(std::string_view input) {
    if (input.empty())
        return Value();
    std::string text(input);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    std::size_t end = text.size();
    while (end > 0 && IsHtmlSpace(text[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && IsHtmlSpace(text[begin]))
        ++begin;
    text = text.substr(begin, end - begin);
    // Only a text empty before the blanks went is invalid; blanks alone are
    // black.
    if (text == "transparent")
        return Value();

    std::uint32_t word = 0;
    if (CssLookupColorName(text, word))
        return Value::Color(kCssColor, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24));
    if (text.size() == 4 && text[0] == '#' && HexValue(text[1]) >= 0 && HexValue(text[2]) >= 0 &&
        HexValue(text[3]) >= 0)
        return Value::Color(kCssColor, static_cast<std::uint8_t>(HexValue(text[1]) * 17),
                            static_cast<std::uint8_t>(HexValue(text[2]) * 17),
                            static_cast<std::uint8_t>(HexValue(text[3]) * 17), 255);

    if (text.size() > 128)
        text.resize(128);
    if (!text.empty() && text[0] == '#')
        text.erase(0, 1);
    for (char& c : text)
        if (HexValue(c) < 0)
            c = '0';
    while (text.size() % 3 != 0)
        text.push_back('0');
    // The three parts keep equal lengths throughout: a leading zero goes
    // only while all three start with one ("ninjaturtle" is #00a000).
    std::size_t length = text.size() / 3;
    std::string_view parts[3];
    for (std::size_t i = 0; i < 3; ++i)
        parts[i] = std::string_view(text).substr(i * length, length);
    if (length > 8) {
        for (std::string_view& part : parts)
            part.remove_prefix(length - 8);
        length = 8;
    }
    while (length > 2 && parts[0][0] == '0' && parts[1][0] == '0' && parts[2][0] == '0') {
        for (std::string_view& part : parts)
            part.remove_prefix(1);
        --length;
    }
    for (std::string_view& part : parts)
        part = part.substr(0, 2);
    return Value::Color(kCssColor, HexByte(parts[0]), HexByte(parts[1]), HexByte(parts[2]), 255);
}

CCssEngine::CssComponentValue CCssEngine::ParseLegacyFontSize(std::string_view text) {
    struct SizeKeyword {
        CssKeywordId id;
        const char* name;
    };
    static const std::array<SizeKeyword, 7> kSizes = [] {
        std::array<SizeKeyword, 7> sizes{};
        const char* const names[] = {"x-small", "small", "medium", "large", "x-large", "xx-large", "xxx-large"};
        for (std::size_t i = 0; i < sizes.size(); ++i)
            sizes[i] = {CssLookupKeyword(names[i]), names[i]};
        return sizes;
    }();

    std::size_t position = 0;
    while (position < text.size() && IsHtmlSpace(text[position]))
        ++position;
    if (position == text.size())
        return Value();
    int sign = 0;
    if (text[position] == '+' || text[position] == '-')
        sign = text[position++] == '+' ? 1 : -1;
    long long number = 0;
    const std::size_t first = position;
    // Any size past 7 is clamped: saturating keeps a long digit run from
    // overflowing.
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position)
        number = std::min(number * 10 + (text[position] - '0'), 100000000LL);
    if (position == first)
        return Value();
    long long size = sign > 0 ? number + 3 : sign < 0 ? 3 - number : number;
    size = size < 1 ? 1 : size > 7 ? 7 : size;
    const SizeKeyword& keyword = kSizes[static_cast<std::size_t>(size - 1)];
    return Value::Keyword(keyword.id, keyword.name);
}
