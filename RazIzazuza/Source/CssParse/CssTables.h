// The name tables of the CSS language: keywords and their value sets,
// function names, pseudo-classes, properties and descriptors, media
// features, named colours and system fonts. Built once at start-up by
// CssInitTables (or by the first reader), read without locks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct CssToken;

using CssKeywordId = std::uint16_t;
using CssPseudoId = std::uint8_t;

inline constexpr CssKeywordId kCssLastKeywordId = 196;
inline constexpr CssPseudoId kCssLastPseudoId = 87;

// Keyword ids with their CSS level; membership is a bit test.
class CssValueSet {
public:
    bool Contains(CssKeywordId id) const { return id <= kCssLastKeywordId && m_levels[id] != 0; }
    // 0 for an id that is not a member.
    double GetLevel(CssKeywordId id) const { return id <= kCssLastKeywordId ? m_levels[id] : 0; }
    std::size_t GetSize() const { return m_size; }
    // A repeated id keeps its first level.
    void Add(CssKeywordId id, double level);

private:
    double m_levels[kCssLastKeywordId + 1] = {};
    std::size_t m_size = 0;
};

// Flag bits of a property row.
enum : std::uint32_t {
    kCssKeywords = 0x1,
    kCssStrings = 0x2,
    kCssIntegers = 0x8,
    kCssNumbers = 0x10,
    kCssPercentages = 0x20,
    kCssLengths = 0x40,
    kCssResolutions = 0x400,
    kCssColors = 0x800,
    kCssRatios = 0x2000,
    kCssOpacities = 0x4000,
    kCssNotNegative = 0x100000,
    kCssPositive = 0x200000,
    kCssDeprecated = 0x400000,
};

// Count masks: bit k allows exactly k values; the font rule is its own.
inline constexpr std::int32_t kCssFontRule = 0x40000000;

struct CssPropertyDef {
    double level = 1.0;
    std::uint32_t flags = 0;
    const CssValueSet* values = nullptr;
    std::int32_t counts = 0;

    // The keyword test of flag 0x1.
    bool AcceptsKeyword(const CssToken& token) const;
};

struct CssPseudoRow {
    double level = 1.0;
    CssPseudoId id = 0;
};

// Builds every table; called once from start-up before any style sheet is
// parsed. The readers below build them on first use as well.
void CssInitTables();

// Exact, byte-for-byte lookups; callers lower-case first where they should.
// 0 when the name is not a keyword.
CssKeywordId CssLookupKeyword(std::string_view name);
// 0 when the name (with its "(") is not a function.
std::uint16_t CssLookupFunction(std::string_view name);
const CssPseudoRow* CssLookupPseudo(std::string_view key);
const CssPropertyDef* CssLookupProperty(std::string_view key);
// 0 when the feature is unknown.
std::uint32_t CssLookupMediaFeature(std::string_view name);
bool CssIsSystemFontText(std::string_view name);
// The colour word (red in the low byte, alpha in the high one) of a name.
bool CssFindColorName(std::string_view name, std::uint32_t& word);
// The same for a text that may begin with "#" (word 0, false).
bool CssLookupColorName(const std::string& text, std::uint32_t& word);

// The shared set that holds no keyword: any identifier is accepted.
const CssValueSet& CssEmptyValueSet();
// Value set 1 to 28 (7 is not used); the empty set otherwise.
const CssValueSet& CssGetValueSet(int number);

// The keyword's name, "unknown" for an id without one.
std::string CssKeywordName(int id);
// The function's name with its "(", "unknown()" for a kind without one.
std::string CssFunctionName(int kind);
// The pseudo-class or pseudo-element name of the id's low 8 bits,
// ":notfound" for an id without one.
std::string CssPseudoClassName(int id);

// Table sizes, for the tests that hold them to their lists.
struct CssTableCounts {
    std::size_t keywordNames = 0;
    std::size_t functionNames = 0;
    std::size_t pseudoNames = 0;
    std::size_t propertyKeys = 0;
    std::size_t propertyEntries = 0;
    std::size_t mediaFeatures = 0;
    std::size_t colorNames = 0;
    std::size_t systemFonts = 0;
};
CssTableCounts CssGetTableCounts();
// Calls `visit` for every name of a table: "keyword", "function", "pseudo",
// "property", "color".
void CssForEachTableName(const char* table, void (*visit)(std::string_view name, void* context), void* context);
