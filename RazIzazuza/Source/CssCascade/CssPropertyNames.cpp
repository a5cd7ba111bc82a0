// The engine's property names and ids. Logical names take the id of the
// physical property of a horizontal left-to-right writing mode.
#include <cmath>
#include <utility>

#include "CssCascade/CssEngine.h"

namespace {

// Turns CSS property names into numeric ids, tells which ids take a length, and scales fractions
// to bytes. The name table is built from this array on first use and then shared by all callers.
// The length test works on the ids alone and repeats them as bare numbers, so renumbering an entry
// here means changing its case there too. Several names may share an id: "border-left" and
// "border-inline-start" both give 13, so an id does not lead back to one name.
constexpr std::pair<const char*, std::int32_t> kPropertyNames[] = {
    {"all", 1},
    {"animation", 2},
    {"animation-duration", 3},
    {"animation-iteration-count", 4},
    {"animation-name", 5},
    {"animation-play-state", 6},
    {"background", 7},
    {"background-color", 8},
    {"background-image", 9},
    {"background-repeat", 10},
    {"background-size", 11},
    {"border", 12},
    {"border-left", 13},
    {"border-inline-start", 13},
    {"border-left-color", 14},
    {"border-inline-start-color", 14},
    {"border-left-style", 15},
    {"border-inline-start-style", 15},
    {"border-left-width", 16},
    {"border-inline-start-width", 16},
    {"border-right", 17},
    {"border-inline-end", 17},
    {"border-right-color", 18},
    {"border-inline-end-color", 18},
    {"border-right-style", 19},
    {"border-inline-end-style", 19},
    {"border-right-width", 20},
    {"border-inline-end-width", 20},
    {"border-top", 21},
    {"border-block-start", 21},
    {"border-top-color", 22},
    {"border-block-start-color", 22},
    {"border-top-style", 23},
    {"border-block-start-style", 23},
    {"border-top-width", 24},
    {"border-block-start-width", 24},
    {"border-bottom", 25},
    {"border-block-end", 25},
    {"border-bottom-color", 26},
    {"border-block-end-color", 26},
    {"border-bottom-style", 27},
    {"border-block-end-style", 27},
    {"border-bottom-width", 28},
    {"border-block-end-width", 28},
    {"border-color", 29},
    {"border-style", 30},
    {"border-width", 31},
    {"bottom", 32},
    {"inset-block-end", 32},
    {"box-shadow", 33},
    {"box-sizing", 34},
    {"color", 35},
    {"content", 36},
    {"cursor", 37},
    {"display", 38},
    {"float", 39},
    {"font", 40},
    {"font-family", 41},
    {"font-size", 42},
    {"font-weight", 43},
    {"height", 44},
    {"left", 45},
    {"inset-inline-start", 45},
    {"letter-spacing", 46},
    {"line-height", 47},
    {"margin", 48},
    {"margin-bottom", 49},
    {"margin-block-end", 49},
    {"margin-left", 50},
    {"margin-inline-start", 50},
    {"margin-right", 51},
    {"margin-inline-end", 51},
    {"margin-top", 52},
    {"margin-block-start", 52},
    {"min-height", 53},
    {"min-width", 54},
    {"max-height", 55},
    {"max-width", 56},
    {"opacity", 57},
    {"outline", 58},
    {"outline-color", 59},
    {"outline-style", 60},
    {"outline-width", 61},
    {"overflow", 62},
    {"overflow-x", 63},
    {"overflow-y", 64},
    {"padding", 65},
    {"padding-left", 66},
    {"padding-inline-start", 66},
    {"padding-top", 67},
    {"padding-block-start", 67},
    {"padding-right", 68},
    {"padding-inline-end", 68},
    {"padding-bottom", 69},
    {"padding-block-end", 69},
    {"position", 70},
    {"right", 71},
    {"inset-inline-end", 71},
    {"text-align", 72},
    {"text-decoration", 73},
    {"text-decoration-line", 74},
    {"text-indent", 75},
    {"text-shadow", 76},
    {"top", 77},
    {"inset-block-start", 77},
    {"transition", 78},
    {"transition-duration", 79},
    {"transition-property", 80},
    {"white-space", 81},
    {"width", 82},
    {"word-spacing", 83},
    {"visibility", 84},
};

}  // namespace

const CCssEngine::PropertyNameTable& CCssEngine::LookupPropertyId() {
    // A function-local static: built once, safely, by the first caller.
    static const PropertyNameTable table = [] {
        PropertyNameTable names;
        // Room for every spelling, aliases included, which is more than the number of distinct
        // ids.
        names.reserve(std::size(kPropertyNames));
        for (const auto& [name, id] : kPropertyNames)
            names.emplace(name, id);
        return names;
    }();
    // The static outlives the call, so callers can hold the reference without copying the table.
    return table;
}

// Maps 0..1 onto 0..255 and clamps what lies outside: -0.2 gives 0 and 1.7 gives 255.
std::uint8_t CCssEngine::FractionToByte(double x) {
    // Clamped in double: a NaN or infinite fraction never reaches the
    // integer conversion.
    if (!(x > 0))
        return 0;
    // Positive infinity ends here. NaN has already left through the negated test above, which a
    // plain x <= 0 would have let pass.
    if (x >= 1)
        return 255;
    // Rounds to nearest with halves going up, so 0.5 becomes 127.5 and then 128; truncation would
    // give 127.
    return static_cast<std::uint8_t>(std::lround(255 * x));
}

// Expects an id from the name table; 0 or an id outside it falls to the default and gives false.
bool CCssEngine::IsLengthProperty(std::int32_t id) {
    switch (id) {
    case 11:
    // The four border side widths, 16, 20, 24 and 28; the "border-width" shorthand, 31, is not a
    // case.
    case 16:
    case 20:
    case 24:
    case 28:
    case 32:
    case 42:
    case 44:
    case 45:
    case 47:
    // The margin sides, 49 to 52. The shorthand "margin", 48, gives false.
    case 49:
    case 50:
    case 51:
    case 52:
    // With 53, 55 and 56, the minimum and maximum sizes.
    case 53:
    case 54:
    case 55:
    case 56:
    // The padding sides, 66 to 69: "padding-inline-start" is looked up as 66 and gives true, while
    // the shorthand "padding", 65, gives false.
    case 66:
    case 67:
    case 68:
    case 69:
    case 71:
    case 75:
    case 77:
    case 82:
    case 83:
        return true;
    default:
        return false;
    }
}
