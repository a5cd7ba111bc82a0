// Component lists of math arguments written as short texts, for the math
// tests, the css-math fuzz target and the benchmarks: numbers with units
// ("2px", "50%", "3"), words (keywords), and the operators + - * / ( ) ,.
// Any other byte becomes an invalid component.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CssCascade/CssEngine.h"
#include "CssSelect/CssValue.h"

namespace testsupport {

// Scans from left to right, choosing a branch by the first byte of each piece, and each branch
// moves `at` forward, so the loop ends. "2px + 50%" gives a dimension of 2, operator 1 and a
// percentage of 50. A sign is not part of a number: "-3" becomes operator 2 followed by the number
// 3.
inline CCssEngine::CssComponentList ParseMathText(std::string_view text) {
    using Value = CCssEngine::CssComponentValue;
    // The cast matters because the character functions are undefined for negative values, which
    // bytes above 127 have where char is signed.
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    auto alpha = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    CCssEngine::CssComponentList list;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == ' ') {
            ++at;
        } else if (digit(c)) {
            std::size_t end = at;
            while (end < text.size() && digit(text[end]))
                ++end;
            // strtod needs a terminated string, hence the copy. It stops at a second dot, so
            // "1.2.3" gives 1.2 although the whole run is consumed.
            const double number = std::strtod(std::string(text.substr(at, end - at)).c_str(), nullptr);
            std::size_t unitEnd = end;
            while (unitEnd < text.size() && (alpha(text[unitEnd]) || text[unitEnd] == '%'))
                ++unitEnd;
            const std::string unit(text.substr(end, unitEnd - end));
            if (unit.empty())
                list.m_values.push_back(Value::Number(number));
            else if (unit == "%")
                list.m_values.push_back(Value::Percentage(number));
            else if (const int id = CCssEngine::LookupUnit(unit))
                list.m_values.push_back(Value::Dimension(number, id));
            else
                list.m_values.push_back(Value());
            at = unitEnd;
        } else if (alpha(c)) {
            std::size_t end = at;
            while (end < text.size() && alpha(text[end]))
                ++end;
            list.m_values.push_back(Value::Keyword(0, std::string(text.substr(at, end - at))));
            at = end;
        } else {
            static constexpr std::string_view kOperators = "+-*/(),";
            const std::size_t code = kOperators.find(c);
            // The code is the position in kOperators plus one, from 1 for + to 7 for the comma, so
            // reordering the string changes the codes.
            list.m_values.push_back(code == std::string_view::npos ? Value() : Value::Operator(int(code) + 1));
            ++at;
        }
    }
    return list;
}

}  // namespace testsupport
