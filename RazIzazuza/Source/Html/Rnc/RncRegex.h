// XML Schema regular expressions (the pattern facet): parsed into a small
// program and run as a set of states over the value, so matching stays linear
// in the value's length whatever the expression.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace rnc {

// Error codes of a bad expression.
enum : int {
    kRxErBadch = 0x8000,
    kRxErUnfin = 0x8001,
    kRxErNolsq = 0x8002,
    kRxErNorsq = 0x8003,
    kRxErNolcu = 0x8004,
    kRxErNorcu = 0x8005,
    kRxErNopla = 0x8006,
    kRxErNorpa = 0x8007,
    kRxErBadcl = 0x8008,
    kRxErNodgt = 0x8009,
    kRxErDnuob = 0x800a,
    kRxErNotrc = 0x800b,
};

class CXsdRegex {
public:
    // Null with the error code set when the expression is not valid.
    static std::unique_ptr<CXsdRegex> Compile(std::string_view expression, int& error);
    // The whole UTF-8 value matches.
    bool Matches(std::string_view value) const;

    struct CharClass {
        bool negated = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        std::vector<int> builtins;  // letter of the escape; upper case negates
        int subtract = -1;
    };
    struct Instruction {
        enum Op : std::uint8_t { kChar, kSplit, kJump, kMatch } op;
        int x = 0;
        int y = 0;
    };

private:
    friend class CRegexParser;
    bool ClassHas(int cls, std::uint32_t c) const;

    std::vector<CharClass> m_classes;
    std::vector<Instruction> m_program;
};

}  // namespace rnc
