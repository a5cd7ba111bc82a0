// The name tables of the CSS language: their sizes, the lookups other
// subsystems rely on by number, the written-back names, the named colours
// against a public list, and the rule ids against the bundled rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "CssCheckSupport.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "CssParse/CssValueChecks.h"

namespace {

TEST(CssTablesTest, TablesHoldTheirListedNumbers) {
    const CssTableCounts counts = CssGetTableCounts();
    EXPECT_EQ(counts.keywordNames, 204u);
    EXPECT_EQ(counts.functionNames, 105u);
    EXPECT_EQ(counts.pseudoNames, 85u);
    EXPECT_EQ(counts.propertyKeys, 653u);
    EXPECT_EQ(counts.propertyEntries, 658u);
    EXPECT_EQ(counts.mediaFeatures, 64u);
    EXPECT_EQ(counts.colorNames, 188u);
    EXPECT_EQ(counts.systemFonts, 6u);

    std::set<int> keywordIds;
    CssForEachTableName(
        "keyword", [](std::string_view name, void* ids) { static_cast<std::set<int>*>(ids)->insert(CssLookupKeyword(name)); },
        &keywordIds);
    EXPECT_EQ(keywordIds.size(), 196u);
    EXPECT_EQ(*keywordIds.begin(), 1);
    EXPECT_EQ(*keywordIds.rbegin(), 196);

    std::set<int> kinds;
    CssForEachTableName(
        "function", [](std::string_view name, void* ids) { static_cast<std::set<int>*>(ids)->insert(CssLookupFunction(name)); },
        &kinds);
    EXPECT_EQ(kinds.size(), 21u);
    std::set<int> pseudoIds;
    CssForEachTableName(
        "pseudo", [](std::string_view name, void* ids) { static_cast<std::set<int>*>(ids)->insert(CssLookupPseudo(name)->id); },
        &pseudoIds);
    EXPECT_EQ(pseudoIds.size(), 78u);
}

TEST(CssTablesTest, ValueSetsHoldTheirMembersOnce) {
    int sets = 0;
    for (int number = 1; number <= 28; ++number)
        if (&CssGetValueSet(number) != &CssEmptyValueSet())
            ++sets;
    EXPECT_EQ(sets, 27);
    EXPECT_EQ(&CssGetValueSet(7), &CssEmptyValueSet());
    EXPECT_EQ(CssEmptyValueSet().GetSize(), 0u);
    EXPECT_EQ(CssGetValueSet(9).GetSize(), 36u);
    EXPECT_EQ(CssGetValueSet(21).GetSize(), 22u);
    EXPECT_EQ(CssGetValueSet(1).GetLevel(4), 4.0);
    EXPECT_EQ(CssGetValueSet(1).GetLevel(1), 2.0);
    // min-content shares the id of auto.
    EXPECT_TRUE(CssGetValueSet(2).Contains(CssLookupKeyword("min-content")));
    EXPECT_EQ(CssGetValueSet(2).GetSize(), 1u);
}

TEST(CssTablesTest, KeywordsLookUpAndWriteBack) {
    const struct {
        const char* name;
        int id;
    } lookups[] = {{"min-content", 5}, {"stretch", 5}, {"auto", 5}, {"-webkit-flex", 68}, {"-webkit-box", 68},
                   {"inline-flex", 87}, {"-webkit-inline-box", 87}, {"none", 7}, {"light", 196}, {"AUTO", 0},
                   {"", 0}};
    for (const auto& c : lookups)
        EXPECT_EQ(CssLookupKeyword(c.name), c.id) << c.name;

    const struct {
        int id;
        const char* name;
    } names[] = {{0, "unknown"},    {197, "unknown"},          {500, "unknown"},          {-1, "unknown"},
                 {7, "none"},       {5, "stretch"},            {196, "light"},            {68, "-webkit-box"},
                 {87, "-webkit-inline-flex"}, {1, "inherit"}, {13, "transparent"}};
    for (const auto& c : names)
        EXPECT_EQ(CssKeywordName(c.id), c.name) << c.id;

    EXPECT_EQ(CssFunctionName(18), "var(");
    EXPECT_EQ(CssFunctionName(1), "calc(");
    EXPECT_EQ(CssFunctionName(10), "scalex(");
    EXPECT_EQ(CssFunctionName(13), "oklch(");
    EXPECT_EQ(CssFunctionName(0), "unknown()");
    EXPECT_EQ(CssFunctionName(22), "unknown()");
    EXPECT_EQ(CssLookupFunction("scalex("), 10);
    EXPECT_EQ(CssLookupFunction("rgba("), 13);
    EXPECT_EQ(CssLookupFunction("calc"), 0);
}

TEST(CssTablesTest, PseudoNamesLookUpAndPrint) {
    const struct {
        const char* key;
        int id;
    } lookups[] = {{":hover", 18}, {":before", 79}, {"::before", 79}, {":first-letter", 74}, {":host", 63},
                   {":host(", 63}, {"::cue(", 85}, {":nth-child(", 48}, {":nth-child", 0}, {"::slotted(", 0},
                   {"::slotted", 87}, {":HOVER", 0}};
    for (const auto& c : lookups) {
        const CssPseudoRow* row = CssLookupPseudo(c.key);
        EXPECT_EQ(row ? row->id : 0, c.id) << c.key;
    }
    EXPECT_EQ(CssLookupPseudo(":first-letter")->level, 1.0);
    EXPECT_EQ(CssLookupPseudo("::first-letter")->level, 3.0);

    const struct {
        int id;
        const char* name;
    } names[] = {{63, ":host("},        {73, ":first-line"}, {74, "::first-letter"}, {79, "::before"},
                 {80, "::after"},       {85, "::cue"},       {86, "::cue-region("}, {87, "::slotted"},
                 {18, ":hover"},        {17, ":notfound"},   {2, ":notfound"},      {72, ":notfound"},
                 {88, ":notfound"},     {18 + 256, ":hover"}};
    for (const auto& c : names)
        EXPECT_EQ(CssPseudoClassName(c.id), c.name) << c.id;
}

std::uint32_t Rgba(int red, int green, int blue, int alpha) {
    return static_cast<std::uint32_t>(red | (green << 8) | (blue << 16)) | (static_cast<std::uint32_t>(alpha) << 24);
}

TEST(CssTablesTest, NamedColoursAreExact) {
    const struct {
        const char* text;
        bool found;
        std::uint32_t word;
    } cases[] = {
        {"red", true, Rgba(255, 0, 0, 255)},
        {"Red", false, 0},
        {" red", false, 0},
        {"", false, 0},
        {"#ff0000", false, 0},
        {"transparent", true, 0},
        {"menu", true, Rgba(240, 240, 240, 255)},
        {"-webkit-focus-ring-color", true, Rgba(0, 95, 204, 255)},
        {"rebeccapurple", true, Rgba(102, 51, 153, 255)},
    };
    for (const auto& c : cases) {
        std::uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(CssLookupColorName(c.text, word), c.found) << c.text;
        EXPECT_EQ(word, c.word) << c.text;
    }
    std::uint32_t grey = 0, gray = 1, slateGrey = 2, slateGray = 3;
    EXPECT_TRUE(CssLookupColorName("grey", grey));
    EXPECT_TRUE(CssLookupColorName("gray", gray));
    EXPECT_EQ(grey, gray);
    EXPECT_TRUE(CssLookupColorName("darkslategrey", slateGrey));
    EXPECT_TRUE(CssLookupColorName("darkslategray", slateGray));
    EXPECT_EQ(slateGrey, slateGray);
}

TEST(CssTablesTest, PropertyRowsCarryTheirChecks) {
    EXPECT_EQ(CssLookupProperty("--Main-Color"), nullptr);
    EXPECT_EQ(CssLookupProperty("size"), nullptr);
    EXPECT_NE(CssLookupProperty("@page.size"), nullptr);
    EXPECT_EQ(CssLookupProperty("MARGIN-TOP"), nullptr);
    ASSERT_NE(CssLookupProperty("margin-top"), nullptr);

    const CssPropertyDef* scale = CssLookupProperty("scale");
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->level, 2.0);
    EXPECT_EQ(scale->flags, 0u);
    EXPECT_EQ(scale->counts, 0);
    EXPECT_EQ(scale->values, nullptr);

    const CssPropertyDef* width = CssLookupProperty("mf.width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->flags, 0x40u);
    EXPECT_EQ(width->counts, 2);

    const CssPropertyDef* marker = CssLookupProperty("marker-offset");
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->level, 2.1);
    EXPECT_EQ(marker->flags, 0x400000u);

    const CssPropertyDef* family = CssLookupProperty("font-family");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->values, &CssEmptyValueSet());
    EXPECT_EQ(CssLookupProperty("margin")->values, &CssGetValueSet(2));
    EXPECT_EQ(CssLookupProperty("margin")->counts, 30);
    EXPECT_EQ(CssLookupProperty("font")->counts, kCssFontRule);
    EXPECT_EQ(CssLookupProperty("background")->flags, 0x875u);
    EXPECT_EQ(CssLookupProperty("@font-face.font-variation-settings")->level, 5.0);

    EXPECT_EQ(CssLookupMediaFeature("width"), 1u);
    EXPECT_EQ(CssLookupMediaFeature("max-resolution"), 15u);
    EXPECT_EQ(CssLookupMediaFeature("-qvx-document-type"), 64u);
    EXPECT_EQ(CssLookupMediaFeature("min-colour"), 0u);
    EXPECT_TRUE(CssIsSystemFontText("message-box"));
    EXPECT_FALSE(CssIsSystemFontText("Caption"));
}

// color3_keywords.json lists each standard name in several spellings with
// [red, green, blue, alpha]; the plain lower-case ones are the table's.
TEST(CssTablesTest, StandardColoursMatchThePublicList) {
    const std::string json = csstest::ReadFile(std::string(ZEN_THIRD_PARTY_DIR) + "/css-parsing-tests/color3_keywords.json");
    ASSERT_FALSE(json.empty());
    const std::regex row(R"re("([a-z]+)",\s*\[(\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\])re");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const std::string name = m[1];
        if (!names.insert(name).second)
            continue;
        const int alpha = m[5] == "1" ? 255 : 0;
        std::uint32_t word = 0;
        EXPECT_TRUE(CssLookupColorName(name, word)) << name;
        EXPECT_EQ(word, Rgba(std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), alpha)) << name;
    }
    names.erase("transparent");
    EXPECT_EQ(names.size(), 147u);
    names.insert("rebeccapurple");
    // Nothing beyond the standard names, transparent and the 39 fixed rows.
    std::set<std::string> table;
    CssForEachTableName(
        "color", [](std::string_view name, void* out) { static_cast<std::set<std::string>*>(out)->emplace(name); },
        &table);
    std::size_t others = 0;
    for (const std::string& name : table)
        if (!names.count(name) && name != "transparent")
            ++others;
    EXPECT_EQ(others, 39u);
    EXPECT_EQ(table.size(), 148u + 1u + 39u);
}

TEST(CssTablesTest, ReportedRuleIdsAreTheBundledCssRules) {
    const std::string xml = csstest::ReadFile(std::string(ZEN_SOURCE_DIR) + "/rules/w3c-css.xml");
    ASSERT_FALSE(xml.empty());
    const std::regex id("id=\"(W3cCss[A-Za-z]+)\"");
    std::set<std::string> bundled;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), id); it != std::sregex_iterator(); ++it)
        bundled.insert((*it)[1]);
    const std::set<std::string> reported(kCssIssueRuleIds.begin(), kCssIssueRuleIds.end());
    EXPECT_EQ(reported.size(), 29u);
    EXPECT_EQ(reported, bundled);
}

// The public data names each property by a key, each pseudo-class and
// pseudo-element by a key (functional ones with "()"), each descriptor and
// media feature by a key under its at-rule, and each function in a syntax
// text as "name(".
struct CMdnNames {
    std::string properties, selectors, atRules, syntaxes, types;

    static bool HasKey(const std::string& json, const std::string& key) {
        return json.find("\"" + key + "\":") != std::string::npos;
    }
    bool Has(const std::string& table, const std::string& name) const {
        if (table == "function")
            return syntaxes.find(name) != std::string::npos || properties.find(name) != std::string::npos ||
                   HasKey(syntaxes, name + ")") || HasKey(types, name.substr(0, name.size() - 1));
        if (table == "pseudo") {
            const std::string bare = name.back() == '(' ? name.substr(0, name.size() - 1) : name;
            // A one-colon pseudo-element is listed with two.
            return HasKey(selectors, bare) || HasKey(selectors, bare + "()") || HasKey(selectors, ":" + bare) ||
                   HasKey(selectors, ":" + bare + "()");
        }
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos)
            return HasKey(properties, name);
        // A page-context descriptor is a property of the same name.
        return HasKey(atRules, name.substr(dot + 1)) ||
               (name.rfind("@page.", 0) == 0 && HasKey(properties, name.substr(dot + 1)));
    }
};

// Names the tables keep that this edition of the public data does not list:
// speech, SVG and older properties, and names proposed since.
const std::set<std::string> kLegacyNames = {
    "property\t@font-face.font-language-override", "property\t@font-face.font-named-instance",
    "property\t@font-face.font-size", "property\t@page.page", "property\talignment-baseline",
    "property\tbaseline-shift", "property\tbaseline-source", "property\tbox-suppress", "property\tclip-rule",
    "property\tcolor-adjust", "property\tcolor-interpolation", "property\tcolor-interpolation-filters",
    "property\tcolor-profile", "property\tcolor-rendering", "property\tcontainer-name", "property\tcontainer-type",
    "property\tcue", "property\tcue-after", "property\tcue-before", "property\tdominant-baseline",
    "property\televation", "property\tenable-background", "property\tfill", "property\tfill-opacity",
    "property\tfill-rule", "property\tfloat-defer", "property\tfloat-offset", "property\tfloat-reference",
    "property\tflood-color", "property\tflood-opacity", "property\tfont-palette",
    "property\tfont-synthesis-small-caps", "property\tfont-synthesis-style", "property\tfont-synthesis-weight",
    "property\tfont-variant-emoji", "property\tglyph-orientation-horizontal", "property\tglyph-orientation-vertical",
    "property\thyphenate-limit-chars", "property\ticon", "property\tinitial-letter-wrap", "property\tinline-sizing",
    "property\tkerning", "property\tlighting-color", "property\tmarker", "property\tmarker-end",
    "property\tmarker-mid", "property\tmarker-offset", "property\tmarker-side", "property\tmarker-start",
    "property\tmarquee-direction", "property\tmarquee-play-count", "property\tmarquee-speed",
    "property\tmarquee-style", "property\tnav-down", "property\tnav-left", "property\tnav-right", "property\tnav-up",
    "property\toverflow-style", "property\tpage", "property\tpause", "property\tpause-after",
    "property\tpause-before", "property\tpitch", "property\tpitch-range", "property\tplay-during", "property\trest",
    "property\trest-after", "property\trest-before", "property\trichness", "property\truby-overhang",
    "property\truby-span", "property\tshape-rendering", "property\tspeak", "property\tspeak-as",
    "property\tspeak-header", "property\tspeak-numeral", "property\tspeak-punctuation", "property\tspeech-rate",
    "property\tstop-color", "property\tstop-opacity", "property\tstress", "property\tstroke",
    "property\tstroke-dasharray", "property\tstroke-dashoffset", "property\tstroke-linecap",
    "property\tstroke-linejoin", "property\tstroke-miterlimit", "property\tstroke-opacity", "property\tstroke-width",
    "property\ttext-align-all", "property\ttext-anchor", "property\ttext-decoration-skip-box",
    "property\ttext-decoration-skip-inset", "property\ttext-decoration-skip-self",
    "property\ttext-decoration-skip-spaces", "property\ttransition-behavior", "property\tvector-effect",
    "property\tvoice-balance", "property\tvoice-duration", "property\tvoice-family", "property\tvoice-pitch",
    "property\tvoice-range", "property\tvoice-rate", "property\tvoice-stress", "property\tvoice-volume",
    "property\tvolume",
    "pseudo\t::file-selector-button", "pseudo\t:autofill", "pseudo\t:modal",
    "function\tcolor-contrast(", "function\tcolor-mix(", "function\tdevice-cmyk(", "function\tlinear(",
    "function\tmix(", "function\toklab(", "function\toklch(", "function\tsymbol(", "function\tview(",
    "function\txywh(",
};

TEST(CssTablesTest, EveryTableNameIsInThePublicDataOrListedAsLegacy) {
    CMdnNames mdn;
    const std::string dir = std::string(ZEN_THIRD_PARTY_DIR) + "/mdn-data/";
    mdn.properties = csstest::ReadFile(dir + "properties.json");
    mdn.selectors = csstest::ReadFile(dir + "selectors.json");
    mdn.atRules = csstest::ReadFile(dir + "at-rules.json");
    // The data writes some function names with capitals (rotateX).
    mdn.syntaxes = CssAsciiLower(csstest::ReadFile(dir + "syntaxes.json"));
    mdn.types = csstest::ReadFile(dir + "types.json");
    ASSERT_FALSE(mdn.properties.empty() || mdn.selectors.empty() || mdn.atRules.empty() || mdn.syntaxes.empty());
    struct Context {
        const CMdnNames* mdn;
        const char* table;
        std::vector<std::string> missing;
        std::vector<std::string> listedButFound;
    };
    for (const char* table : {"property", "pseudo", "function"}) {
        Context context{&mdn, table, {}, {}};
        CssForEachTableName(
            table,
            [](std::string_view name, void* raw) {
                auto* c = static_cast<Context*>(raw);
                // This data lists no media features, and the keys of the
                // unreached prefixes are not descriptors of any rule.
                for (const char* prefix : {"mf.", "handheld.", "@color-profile."})
                    if (name.rfind(prefix, 0) == 0)
                        return;
                const std::string entry = std::string(c->table) + "\t" + std::string(name);
                const bool found = c->mdn->Has(c->table, std::string(name));
                if (kLegacyNames.count(entry)) {
                    if (found)
                        c->listedButFound.push_back(entry);
                } else if (!found) {
                    c->missing.push_back(entry);
                }
            },
            &context);
        std::sort(context.missing.begin(), context.missing.end());
        for (const std::string& entry : context.missing)
            ADD_FAILURE() << "not in the public data: \"" << entry << "\"";
        for (const std::string& entry : context.listedButFound)
            ADD_FAILURE() << "listed as legacy but in the public data: " << entry;
    }
}

}  // namespace
