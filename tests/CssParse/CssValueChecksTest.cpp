// The declaration checks (names, values, counts), the rule-context queries
// and the colour functions, driven as the grammar's actions drive them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CssCheckSupport.h"
#include "CssParse/CssValueChecks.h"

namespace {

using namespace csstest;

// Drives the declaration and colour actions of a CCssParserDriver by hand, without running the
// grammar, and compares what they report, return and store with tables of expected results.
// CDeclaration feeds one name and its scanned values through the name, value and count checks in
// that order, since the later checks read driver fields that the earlier steps set. RunColor does
// the same for a single colour function and gathers the outcome in a CColor. The reference test at
// the end replays public JSON cases through RunColor, with a list of inputs that must keep
// disagreeing.
class CssChecksTest : public ::testing::Test {
protected:
    // Runs before each test of this fixture and of CssColorTest, which derives from it, so the
    // expected rule ids can be reported at all.
    void SetUp() override { EnableCssRules(); }
};

// One declaration checked as the declaration actions check it.
struct CDeclaration {
    // The driver is given the scanner and a pointer to the validator, so both must be declared
    // before it: members are built in this order and destroyed in reverse.
    CValidatorWithDoc doc;
    CCssScanner scanner{"", nullptr};
    CCssParserDriver driver{scanner, &doc.validator};
    bool nameOk = true;
    // One entry per token of the value text, in source order; a function token such as calc( has
    // an entry of its own.
    std::vector<bool> valuesOk;
    bool countOk = true;

    // Performs the whole check during construction, so a test only reads the results afterwards.
    // An empty values text skips the loop and goes straight to the count check with no values
    // counted.
    CDeclaration(const std::string& name, const std::string& values, const std::string& prefix = "") {
        // Has to be set before the name check, whose answer depends on it: size is known under
        // "@page." but unknown with an empty prefix.
        driver.m_descriptorPrefix = prefix;
        const CssToken* property = driver.Intern(First(name));
        nameOk = driver.CheckPropertyName(CssPosition{1, 1}, property);
        // CheckPropertyValue gets only a position and a token, so the property it checks against
        // must already stand in the driver. It is set even when the name check failed.
        driver.m_propertyToken = property;
        // The loop below appends through this pointer, so it must be set before the first value.
        driver.m_currentList = &driver.m_componentList;
        // Values take columns 10, 11, 12 and so on, which keeps their positions apart from the
        // name and count checks at column 1.
        std::uint32_t column = 10;
        for (const CssToken& token : Scan(values)) {
            // Counted before the check and whatever its result, so rejected values still count
            // towards the number that CheckValueCount judges.
            ++driver.m_valueCount;
            // Raised before the function token itself is checked and not lowered again here, so
            // the rest of the declaration is handled as following a function.
            if (token.id == CssTokenCode::FUNCTION || token.id == CssTokenCode::CALC_FUNC)
                ++driver.m_uncheckedValueCount;
            const bool ok = driver.CheckPropertyValue(CssPosition{1, column++}, driver.Intern(token));
            valuesOk.push_back(ok);
            // Only accepted values are appended here. An entry of type 0 in the list therefore
            // comes from the check itself, not from this loop.
            if (ok)
                driver.m_currentList->m_values.emplace_back(token);
        }
        // Must come last, because it judges the totals that the loop has built up.
        countOk = driver.CheckValueCount(CssPosition{1, 1});
    }
    // Gives the distinct rule ids only. A rule reported twice looks the same as once, which is why
    // tests compare m_errorCount as well.
    std::set<std::string> RuleIds() const {
        std::set<std::string> ids;
        for (const auto& [id, view] : Issues(doc.validator))
            ids.insert(id);
        return ids;
    }
    // An entry of type 0 at the front marks the list as invalid. An empty list is not invalid, and
    // the emptiness test also guards the access to the first entry.
    bool ListInvalid() const {
        return !driver.m_componentList.empty() && driver.m_componentList.m_values[0].m_type == 0;
    }
};

// Each case holds a single value. Some pairs show that the property decides the rule: banana
// breaks W3cCssBadColor for color but W3cCssBadPropertyValue for outline-color. Others show that 0
// needs no unit where 5 does, that AUTO and Red match regardless of case, and that 1e3 falls under
// the unknown unit rule instead of being read as 1000.
TEST_F(CssChecksTest, ValuesAreCheckedAgainstTheirProperty) {
    const struct {
        const char* name;
        const char* value;
        const char* rule;  // nullptr: nothing
    } cases[] = {
        {"margin", "5", "W3cCssBadPropertyValue"},       {"z-index", "1.5", "W3cCssBadPropertyValue"},
        {"font-weight", "550.5", "W3cCssBadPropertyValue"}, {"padding", "-1px", "W3cCssBadPropertyValue"},
        {"orphans", "0", "W3cCssBadPropertyValue"},      {"width", "10deg", "W3cCssBadPropertyValue"},
        {"float", "middle", "W3cCssBadPropertyValue"},   {"outline-color", "banana", "W3cCssBadPropertyValue"},
        {"margin", "0", nullptr},                         {"z-index", "2", nullptr},
        {"font-family", "Foo", nullptr},                  {"width", "10qq", "W3cCssUnknownUnit"},
        {"z-index", "1e3", "W3cCssUnknownUnit"},          {"line-height", "2fr", "W3cCssUnknownUnit"},
        {"color", "banana", "W3cCssBadColor"},            {"color", "Red", nullptr},
        {"color", "currentColor", nullptr},               {"outline-color", "invert", nullptr},
        {"width", "calc(", nullptr},                      {"width", "nosuchfn(", "W3cCssBadPropertyValue"},
        {"width", "expression(", "W3cCssVendorExtension"}, {"font-family", "'x'", nullptr},
        {"margin", "'x'", "W3cCssBadPropertyValue"},      {"opacity", "50%", nullptr},
        {"margin", "AUTO", nullptr},                      {"margin", "inherit", nullptr},
    };
    for (const auto& c : cases) {
        CDeclaration declaration(c.name, c.value);
        const std::string label = std::string(c.name) + ": " + c.value;
        // Stops the test on a mismatch, because the checks below index the first entry, which must
        // exist.
        ASSERT_EQ(declaration.valuesOk.size(), 1u) << label;
        if (c.rule) {
            // Compares the whole set, so a second rule reported for the same value fails the case
            // too.
            EXPECT_EQ(declaration.RuleIds(), std::set<std::string>{c.rule}) << label;
            EXPECT_FALSE(declaration.valuesOk[0]) << label;
            EXPECT_TRUE(declaration.ListInvalid()) << label;
            EXPECT_EQ(declaration.driver.m_errorCount, 1) << label;
        } else {
            EXPECT_TRUE(declaration.RuleIds().empty()) << label;
            EXPECT_TRUE(declaration.valuesOk[0]) << label;
            EXPECT_EQ(declaration.driver.m_errorCount, 0) << label;
        }
    }
}

// A hack sits between the two outcomes of the previous test: the check returns true and counts no
// error, yet the rule is reported and the list is marked invalid.
TEST_F(CssChecksTest, HacksAreReportedButNotCounted) {
    CDeclaration value("color", "red\\9");
    EXPECT_EQ(value.RuleIds(), std::set<std::string>{"W3cCssHack"});
    EXPECT_TRUE(value.valuesOk[0]);
    EXPECT_TRUE(value.ListInvalid());
    EXPECT_EQ(value.driver.m_errorCount, 0);
    // Two entries from one accepted value: the type 0 marker placed by the check, then the value
    // that the constructor appends because the check returned true.
    ASSERT_EQ(value.driver.m_componentList.size(), 2u);

    CDeclaration name("*zoom", "1");
    EXPECT_TRUE(name.nameOk);
    // Only the hack is reported. Without the star, zoom gives W3cCssVendorExtension instead, as
    // the next test expects.
    EXPECT_EQ(name.RuleIds(), std::set<std::string>{"W3cCssHack"});
    EXPECT_EQ(name.driver.m_errorCount, 0);
}

// Separates names that are merely reported from names that are refused: vendor and deprecated
// names return true with no error, while unknown or disallowed ones return false with one error.
TEST_F(CssChecksTest, NamesAreCheckedInTheirAtRule) {
    const struct {
        const char* name;
        // Becomes m_descriptorPrefix, including its trailing dot; empty stands for an ordinary
        // style rule.
        const char* prefix;
        const char* rule;
        bool ok;
        int errors;
    } cases[] = {
        {"-webkit-transition", "", "W3cCssVendorExtension", true, 0},
        {"_height", "", "W3cCssVendorExtension", true, 0},
        {"zoom", "", "W3cCssVendorExtension", true, 0},
        {"colr", "", "W3cCssUnknownProperty", false, 1},
        {"color", "@font-face.", "W3cCssPropertyNotAllowed", false, 1},
        {"size", "@page.", nullptr, true, 0},
        {"size", "", "W3cCssUnknownProperty", false, 1},
        {"--Brand", "", nullptr, true, 0},
        {"MARGIN-TOP", "", nullptr, true, 0},
        {"marker-offset", "", "W3cCssDeprecatedProperty", true, 0},
    };
    for (const auto& c : cases) {
        CDeclaration declaration(c.name, "", c.prefix);
        std::set<std::string> expected;
        if (c.rule)
            expected.insert(c.rule);
        std::set<std::string> got = declaration.RuleIds();
        // The value text is empty in these cases, so a count issue says nothing about the name and
        // is dropped before comparing.
        got.erase("W3cCssTooFewPropertyValues");
        EXPECT_EQ(got, expected) << c.name;
        // If the count check failed, it accounts for one of the errors; taking that one off leaves
        // those of the name check.
        EXPECT_EQ(declaration.nameOk, c.ok) << c.name;
        // The empty value list adds its own count issue for some names.
        EXPECT_EQ(declaration.driver.m_errorCount - (declaration.countOk ? 0 : 1), c.errors) << c.name;
    }
    CDeclaration notAllowed("color", "", "@font-face.");
    const auto issues = Issues(notAllowed.doc.validator);
    // Ends the test here if there is no text, since the next line reads the first one.
    ASSERT_EQ(issues.at("W3cCssPropertyNotAllowed").texts.size(), 1u);
    // The reported text is the at-rule prefix in backquotes, with its dot, and not the property
    // name.
    EXPECT_EQ(issues.at("W3cCssPropertyNotAllowed").texts[0], "`@font-face.`");
    // Values of a vendor property are not checked.
    CDeclaration vendor("-webkit-transition", "banana 5 'x'");
    // The same values would be rejected for margin, so the single id shows that the vendor name
    // switched the value checks off.
    EXPECT_EQ(vendor.RuleIds(), std::set<std::string>{"W3cCssVendorExtension"});
}

// Shows the limits on both sides: margin takes up to four values, so a fifth is too many, and font
// needs at least two unless its one value is a keyword such as caption or inherit. Since inherit
// must stand alone, "inherit 0" is too many even though margin allows two values.
TEST_F(CssChecksTest, ValueCountsFollowTheMask) {
    const struct {
        const char* name;
        const char* value;
        const char* rule;
    } cases[] = {
        {"font", "12px", "W3cCssTooFewPropertyValues"},
        {"font", "caption", nullptr},
        {"font", "inherit", nullptr},
        {"font", "12px serif", nullptr},
        {"margin", "inherit 0", "W3cCssTooManyPropertyValues"},
        {"margin", "1px 2px 3px 4px 5px", "W3cCssTooManyPropertyValues"},
        {"margin", "1px 2px 3px 4px", nullptr},
        {"float", "left right", "W3cCssTooManyPropertyValues"},
        {"float", "", "W3cCssTooFewPropertyValues"},
        {"cursor", "pointer", nullptr},
    };
    for (const auto& c : cases) {
        CDeclaration declaration(c.name, c.value);
        const std::string label = std::string(c.name) + ": " + c.value;
        std::set<std::string> expected;
        if (c.rule)
            expected.insert(c.rule);
        // With no rule expected the set must be empty, so the values have to pass their own checks
        // as well as the count.
        EXPECT_EQ(declaration.RuleIds(), expected) << label;
        EXPECT_EQ(declaration.countOk, c.rule == nullptr) << label;
    }
}

// Nine tokens follow the name here, more than the four margin allows, and banana, 5 and 'x' are
// wrong for it, yet nothing is reported once calc( has been seen.
TEST_F(CssChecksTest, AFunctionValueEndsLaterChecksButNotUnknownUnits) {
    CDeclaration declaration("margin", "1px calc( banana 5 'x' 1px 2px 3px 4px");
    EXPECT_TRUE(declaration.RuleIds().empty());
    EXPECT_TRUE(declaration.countOk);
    CDeclaration unit("margin", "calc( 10qq");
    // The unit check still runs after a function, unlike the checks of kind and count.
    EXPECT_EQ(unit.RuleIds(), std::set<std::string>{"W3cCssUnknownUnit"});
    CDeclaration before("margin", "5 calc(");
    // The effect does not reach back: 5 is checked before calc( raises the unchecked count, so it
    // is still reported.
    EXPECT_EQ(before.RuleIds(), std::set<std::string>{"W3cCssBadPropertyValue"});
}

// Builds the stack of open blocks by hand, with the innermost block at the back. With no block
// open, the conditions hold and there is no media list.
TEST_F(CssChecksTest, RuleContextFollowsTheOpenBlocks) {
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner);
    EXPECT_TRUE(driver.EnclosingConditionsHold());
    EXPECT_EQ(driver.GetEnclosingMediaList(true), nullptr);

    auto media = std::make_shared<CCssEngineTypes::CssAtMediaRule>();
    driver.m_openBlocks.push_back(media);
    // A media rule with an empty query list does not hold; it takes the query added next to change
    // the answer.
    EXPECT_FALSE(driver.EnclosingConditionsHold());
    media->m_mediaQueries.emplace_back();
    media->m_mediaQueries.back().m_mediaTypes = 1;
    EXPECT_TRUE(driver.EnclosingConditionsHold());
    driver.m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssStyleRule>(1));
    // With true the search passes over the style rule to the media rule around it; with false only
    // the innermost block is considered, so the next call gives null. The result points into the
    // media rule's own list, hence the comparison of addresses.
    EXPECT_EQ(driver.GetEnclosingMediaList(true), &media->m_mediaQueries);
    EXPECT_EQ(driver.GetEnclosingMediaList(false), nullptr);

    auto supports = std::make_shared<CCssEngineTypes::CssAtSupportsRule>();
    supports->m_conditionResult = 0;
    // Put at the front, this becomes the outermost block. The media rule inside still matches, so
    // the false result shows that one failing block is enough.
    driver.m_openBlocks.insert(driver.m_openBlocks.begin(), supports);
    EXPECT_FALSE(driver.EnclosingConditionsHold());
}

// Relative sizes are based on 12 points: 150% gives 18 and 2em gives 24. Pixels convert at 72/96,
// so 12px gives 9. An unknown word or a non-zero number without a unit falls back to 12, while a
// plain 0 stays 0.
TEST(CssFontSizeTest, TokensGivePoints) {
    const struct {
        const char* text;
        double points;
    } cases[] = {{"150%", 18}, {"2em", 24}, {"12px", 9}, {"1Q", 0}, {"3", 12}, {"0", 0}, {"LARGE", 14},
                 {"foo", 12},  {"1in", 72}, {"'x'", 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CssFontSizeInPoints(First(c.text)), c.points) << c.text;
    // The text form answers in pixels: medium is 12 points, thus 16 pixels, and half an inch is
    // 48. Empty text gives the same 16 as medium.
    EXPECT_DOUBLE_EQ(CssTextFontSizeInPixels(L"medium"), 16);
    EXPECT_DOUBLE_EQ(CssTextFontSizeInPixels(L"0.5in"), 48);
    EXPECT_DOUBLE_EQ(CssTextFontSizeInPixels(L""), 16);
}

// ---- Colour functions ------------------------------------------------------------------------

struct CColor {
    // Red is in the lowest byte and alpha in the highest, as Rgba packs them. It stays 0 when no
    // colour was appended, and transparent black is 0 too, so read it together with valid.
    std::uint32_t word = 0;
    bool valid = false;      // a colour component was appended
    bool invalid = false;    // the value was reset
    std::string xml;
    int errors = 0;
    std::set<std::string> rules;
    // Left at 0 when the driver recorded no text colour.
    std::uint32_t recorded = 0;  // the text colour the hook recorded
};

// Selects the Parse function to call. The function's name is passed separately, so rgb and rgba
// share kRgb.
enum Family { kRgb, kHsl, kHwb, kLab, kLch };

// Scans "name( a b c / d )"-like text into the action's tokens: the first
// token is the function, then the components without commas or slashes.
CColor RunColor(Family family, const char* name, const std::string& text, bool withValidator = true) {
    // Passing false for withValidator gives the driver a null validator, which shows what is still
    // counted and marked invalid when nothing can be reported.
    CColor out;
    CValidatorWithDoc doc;
    CCssScanner scanner("", nullptr);
    CCssParserDriver driver(scanner, withValidator ? &doc.validator : nullptr);
    // No name check runs here, so the property has to be set by hand.
    driver.m_propertyToken = driver.Intern(First("color"));
    std::vector<const CssToken*> parts;
    std::vector<CssToken> tokens = Scan(text);
    // Starts at 1 because the token at 0 is the function itself.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const int id = tokens[i].id;
        // Separators are dropped, so the comma and the space forms give the same components, and a
        // missing comma cannot be noticed further on.
        if (id == ',' || id == '/' || id == CssTokenCode::DELIM || id == ')')
            continue;
        if (tokens[i].text == "1e400") {
            // An overflowing number as the grammar's NUMBER carries it.
            CssToken huge;
            huge.Set(CssTokenCode::NUMBER, "1e400");
            parts.push_back(driver.Intern(huge));
            continue;
        }
        if (id == CssTokenCode::VAR_FUNC) {
            // var(--x) stands as its function token alone.
            parts.push_back(driver.Intern(tokens[i]));
            // Skips the arguments up to the closing bracket, which the outer loop then steps over.
            // The bound ends the skip at the last token if the bracket never comes.
            while (i + 1 < tokens.size() && tokens[i].id != ')')
                ++i;
            continue;
        }
        parts.push_back(driver.Intern(tokens[i]));
    }
    // Always leaves four slots: a missing alpha or component becomes null, and components beyond
    // the fourth are cut off.
    parts.resize(4, nullptr);
    // Opened before the parse call and closed before GetXml, so that what the action writes to the
    // tree has an element to belong to.
    doc.validator.NewElement(L"qvx-color", 1, 1, 0, 0);
    const CssPosition pos{1, 1};
    switch (family) {
    case kRgb:
        driver.ParseRgbFunction(pos, name, parts[0], parts[1], parts[2], parts[3]);
        break;
    case kHsl:
        driver.ParseHslFunction(pos, name, parts[0], parts[1], parts[2], parts[3]);
        break;
    case kHwb:
        driver.ParseHwbFunction(pos, name, parts[0], parts[1], parts[2], parts[3]);
        break;
    case kLab:
        driver.ParseLabFunction(pos, name, parts[0], parts[1], parts[2], parts[3]);
        break;
    case kLch:
        driver.ParseLchFunction(pos, name, parts[0], parts[1], parts[2], parts[3]);
        break;
    }
    doc.validator.CloseElement(0);
    const auto& values = driver.m_componentList.m_values;
    // Both flags need exactly one entry in the list, so an empty or longer list leaves the two of
    // them false.
    out.valid = values.size() == 1 && values[0].m_type == CCssEngineTypes::kCssColor;
    out.invalid = values.size() == 1 && values[0].m_type == 0;
    out.word = out.valid ? values[0].GetColor() : 0;
    UtfString xml;
    doc.validator.GetDocument().GetXml(xml);
    out.xml.assign(xml.begin(), xml.end());
    out.errors = driver.m_errorCount;
    for (const auto& [id, view] : Issues(doc.validator))
        out.rules.insert(id);
    out.recorded = driver.m_colors.HasTextColor() ? driver.m_colors.GetTextColor() : 0;
    return out;
}

// Alpha is converted to unsigned before the shift, because 255 << 24 does not fit a signed 32-bit
// int. Rgba(255, 0, 0) gives 0xFF0000FF.
std::uint32_t Rgba(int red, int green, int blue, int alpha = 255) {
    return static_cast<std::uint32_t>(red | (green << 8) | (blue << 16)) | (static_cast<std::uint32_t>(alpha) << 24);
}

// Adds nothing to the base fixture except a suite name of its own; the rules are still enabled by
// the inherited SetUp.
class CssColorTest : public CssChecksTest {};

// Rounding differs by part: rgb(50%,...) truncates 127.5 to 127, while an alpha of 0.5 rounds to
// 128. Out-of-range channels are clamped, hues wrap so that -120 equals 240, and hwb(0 60% 60%) is
// scaled down by its sum of 1.2 to an even grey of 0.5, or 128. An alpha given by var() counts as
// opaque.
TEST_F(CssColorTest, FunctionsGiveTheirColours) {
    const struct {
        Family family;
        const char* name;
        const char* text;
        std::uint32_t word;
    } cases[] = {
        {kRgb, "rgb", "rgb(255,0,0)", Rgba(255, 0, 0)},
        {kRgb, "rgb", "rgb(255 0 0)", Rgba(255, 0, 0)},
        {kRgb, "rgb", "RGB(255,0,0)", Rgba(255, 0, 0)},
        {kRgb, "rgb", "rgb(50%,0%,100%)", Rgba(127, 0, 255)},
        {kRgb, "rgb", "rgb(300,-20,12.7)", Rgba(255, 0, 12)},
        {kRgb, "rgba", "rgba(0,0,0,0.5)", Rgba(0, 0, 0, 128)},
        {kRgb, "rgb", "rgb(0 0 0 / 50%)", Rgba(0, 0, 0, 128)},
        {kRgb, "rgba", "rgba(0 0 0 / .5)", Rgba(0, 0, 0, 128)},
        {kRgb, "rgba", "rgba(0,0,0,0)", Rgba(0, 0, 0, 0)},
        {kRgb, "rgb", "rgb(0, 0, 0, var(--a))", Rgba(0, 0, 0)},
        {kRgb, "rgb", "rgb(1e400,0,0)", Rgba(255, 0, 0)},
        {kHsl, "hsl", "hsl(120,100%,50%)", Rgba(0, 255, 0)},
        {kHsl, "hsl", "hsl(-120,100%,50%)", Rgba(0, 0, 255)},
        {kHsl, "hsl", "hsl(0.5turn,100%,50%)", Rgba(0, 255, 255)},
        {kHsl, "hsl", "hsl(3.14159265rad,100%,50%)", Rgba(0, 255, 255)},
        {kHsl, "hsl", "hsl(30,50%,25%)", Rgba(96, 64, 32)},
        {kHwb, "hwb", "hwb(0 60% 60%)", Rgba(128, 128, 128)},
        {kHwb, "hwb", "hwb(0 0% 0%)", Rgba(255, 0, 0)},
        {kHwb, "hwb", "hwb(30 20% 30%)", Rgba(179, 115, 51)},
        {kLab, "lab", "lab(50% 0 0)", Rgba(119, 119, 119)},
        {kLab, "lab", "lab(100% 0 0)", Rgba(255, 255, 255)},
        {kLab, "lab", "lab(0% 0 0)", Rgba(0, 0, 0)},
        {kLab, "lab", "lab(54.29% 80.8 69.89)", Rgba(255, 0, 0)},
        {kLch, "lch", "lch(50% 30 40 / 0.5)", Rgba(162, 103, 87, 128)},
    };
    for (const auto& c : cases) {
        const CColor color = RunColor(c.family, c.name, c.text);
        EXPECT_TRUE(color.valid) << c.text;
        // Printed in hex, a wrong word reads as alpha, blue, green, red from the left.
        EXPECT_EQ(color.word, c.word) << c.text << std::hex << " got " << color.word;
        EXPECT_TRUE(color.rules.empty()) << c.text;
        EXPECT_EQ(color.errors, 0) << c.text;
    }
}

TEST_F(CssColorTest, TheTreeGetsTheTextAsWritten) {
    const struct {
        Family family;
        const char* name;
        const char* text;
        const char* written;
        int components;
    } cases[] = {
        {kRgb, "rgb", "RGB(255,0,0)", ">rgb( 255,0,0 )<", 3},
        {kRgb, "rgba", "rgba(255 0 0 / .5)", ">rgba( 255,0,0,.5 )<", 4},
        {kRgb, "rgba", "rgba(255, 0, 0, .5)", ">rgba( 255,0,0,.5 )<", 4},
        {kLab, "lab", "lab(50% 40 -20)", ">lab( 50% 40 -20 )<", 3},
        {kLch, "lch", "lch(50% 30 40 / 0.5)", ">lch( 50% 30 40 / 0.5 )<", 4},
    };
    for (const auto& c : cases) {
        const CColor color = RunColor(c.family, c.name, c.text);
        EXPECT_NE(color.xml.find(c.written), std::string::npos) << c.text << "\n" << color.xml;
        // The count includes alpha when it is given.
        EXPECT_NE(color.xml.find("num-components=\"" + std::to_string(c.components) + "\""), std::string::npos)
            << color.xml;
    }
    const CColor red = RunColor(kRgb, "rgb", "rgb(255,0,0)");
    EXPECT_NE(red.xml.find("rgb=\"rgb(255,0,0)\""), std::string::npos) << red.xml;
    EXPECT_EQ(red.recorded, Rgba(255, 0, 0));
    // A transparent colour is appended but not recorded.
    const CColor clear = RunColor(kRgb, "rgba", "rgba(0,0,0,0)");
    EXPECT_TRUE(clear.valid);
    EXPECT_EQ(clear.recorded, 0u);
    EXPECT_EQ(clear.xml.find("rgb=\""), std::string::npos) << clear.xml;
}

TEST_F(CssColorTest, BadColoursAreReportedAndInvalid) {
    // Mixed kinds: reported, invalid, yet the hook records the colour.
    const CColor mixed = RunColor(kRgb, "rgb", "rgb(255,50%,0)");
    EXPECT_TRUE(mixed.invalid);
    EXPECT_EQ(mixed.rules, std::set<std::string>{"W3cCssBadColor"});
    // The percentage is still converted, 50% to 127, although the mixture makes the value invalid.
    EXPECT_EQ(mixed.recorded, Rgba(255, 127, 0));
    EXPECT_EQ(mixed.errors, 1);
    const CColor quiet = RunColor(kRgb, "rgb", "rgb(255,50%,0)", false);
    EXPECT_TRUE(quiet.invalid);
    // Mixed kinds count as an error even with no validator to report to, unlike the hue cases
    // below.
    EXPECT_EQ(quiet.errors, 1);

    // With var() among the components, the mixture of kinds is not held against the colour.
    const CColor variable = RunColor(kRgb, "rgb", "rgb(var(--r),50%,0)");
    EXPECT_TRUE(variable.valid);
    EXPECT_TRUE(variable.rules.empty());
    // The low byte is red, the channel given by var(), which contributes 0.
    EXPECT_EQ(variable.word & 0xFF, 0u);

    for (const char* text : {"hsl(120px,100%,50%)", "hsl(1e2,100%,50%)"}) {
        const CColor reported = RunColor(kHsl, "hsl", text);
        EXPECT_TRUE(reported.invalid) << text;
        EXPECT_EQ(reported.rules, std::set<std::string>{"W3cCssBadColor"}) << text;
        EXPECT_EQ(reported.errors, 1) << text;
        const CColor silent = RunColor(kHsl, "hsl", text, false);
        EXPECT_TRUE(silent.invalid) << text;
        // For a bad hue the error is counted only when a validator is present, though the value is
        // invalid either way.
        EXPECT_EQ(silent.errors, 0) << text;
    }
}

// Converting an infinite or NaN double to an integer is undefined in C++, so such values must be
// brought into range first. For the hue and lch cases only acceptance is tested, not the resulting
// bytes.
TEST_F(CssColorTest, InfiniteComponentsGiveDefinedColours) {
    const CColor lab = RunColor(kLab, "lab", "lab(50% 1e400 0)");
    EXPECT_TRUE(lab.valid);
    EXPECT_EQ(lab.word >> 24, 255u);
    const CColor hue = RunColor(kHsl, "hsl", "hsl(1e400,100%,50%)");
    EXPECT_TRUE(hue.valid);
    const CColor lch = RunColor(kLch, "lch", "lch(50% 1e400 1e400)");
    EXPECT_TRUE(lch.valid);
    // NaN fails ordinary range comparisons, so it needs an answer of its own, here 0. The
    // infinities go to the nearer end of the range, and 0.5 gives 127.5, rounded up to 128.
    EXPECT_EQ(CCssEngine::FractionToByte(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(CCssEngine::FractionToByte(std::numeric_limits<double>::infinity()), 255);
    EXPECT_EQ(CCssEngine::FractionToByte(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(CCssEngine::FractionToByte(0.5), 128);
}

// ---- Reference: css-parsing-tests color3.json and color3_hsl.json ---------------------------

// Cases this system reads differently from the public expectations, which
// follow CSS Color 3: the level 4 forms (four components in rgb() and hsl(),
// three in rgba() and hsla(), a percentage alpha), a missing comma and a hue
// in degrees are accepted.
const std::set<std::string> kDepartures = {
    "rgb(0, 0, 0, 0)",         "rgb(0%, 0%, 0%, 0%)",      "rgb(0%, 0%, 0%, 0)",  "rgba(255, 255, 255, 0%)",
    "rgba(0, 0, 0)",           "rgba(0%, 0%, 0%)",         "rgba(0%, 0%, 0%, 0%)", "hsl(30deg, 100%, 100%)",
    "hsl(0, 0%, 0%, 0%)",      "hsla(0, 0% 0%, 1)",        "rgb(0, 0 0)",         "rgba(0, 0, 0 0)",
    "hsl(0, 0% 0%)",        "hsla(30deg, 100%, 100%, 1)", "hsla(0, 0%, 0%, 50%)",
};

struct CReferenceCase {
    std::string input;
    bool expectValid;
    // Red, green, blue and alpha as fractions of 1. Filled only when expectValid is true, so do
    // not read them otherwise.
    double fractions[4];
};

// Reads the cases whose input is one rgb(), rgba(), hsl() or hsla() call.
std::vector<CReferenceCase> ReadCases(const std::string& file) {
    const std::string json = ReadFile(std::string(ZEN_THIRD_PARTY_DIR) + "/css-parsing-tests/" + file);
    std::vector<CReferenceCase> out;
    // Group 1 is the quoted call, group 2 is either null or the whole list, and groups 3 to 6 are
    // the four numbers. Rows of another shape are passed over without notice.
    const std::regex row(R"re("((?:rgba?|hsla?)\([^"]*\))",\s*(null|\[([-\d.]+),\s*([-\d.]+),\s*([-\d.]+),\s*([-\d.]+)\]))re");
    // The iterator refers to json and row without copying them, so both must outlive the loop.
    for (auto it = std::sregex_iterator(json.begin(), json.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        CReferenceCase c;
        c.input = m[1];
        c.expectValid = m[2] != "null";
        if (c.expectValid)
            for (int i = 0; i < 4; ++i)
                c.fractions[i] = std::stod(m[3 + i]);
        out.push_back(c);
    }
    return out;
}

TEST_F(CssColorTest, PublicReferenceCasesAgreeOutsideTheListedDepartures) {
    std::size_t checked = 0;
    for (const char* file : {"color3.json", "color3_hsl.json"}) {
        for (const CReferenceCase& c : ReadCases(file)) {
            // Only forms the grammar hands to the actions: plain numbers and
            // percentages, no nested functions or words.
            if (c.input.find_first_of("abcdefgijkmnopqtuvwxyz", c.input.find('(')) != std::string::npos &&
                c.input.find("deg") == std::string::npos)
                continue;
            const bool hsl = c.input[0] == 'h' || c.input[0] == 'H';
            // Forms the grammar turns away before any action: a fifth
            // component, or a dimension other than an angle hue.
            std::size_t components = 0;
            bool dimension = false;
            const std::vector<CssToken> tokens = Scan(c.input);
            for (std::size_t i = 1; i < tokens.size(); ++i) {
                const int id = tokens[i].id;
                if (id == CssTokenCode::NUMBER || id == CssTokenCode::PERCENTAGE || id == CssTokenCode::DIMENSION)
                    ++components;
                // The component was counted just above, so 1 means the first one: hsl(30deg, ...)
                // goes on, while a dimension in a later place, or anywhere in rgb(), drops the
                // case.
                if (id == CssTokenCode::DIMENSION && (!hsl || components != 1))
                    dimension = true;
            }
            if (components > 4 || dimension)
                continue;
            const std::string name = c.input.substr(0, c.input.find('('));
            const CColor color = RunColor(hsl ? kHsl : kRgb, name.c_str(), c.input);
            // Two refusals already agree; the colours are compared only when both sides accept the
            // input.
            bool matches = color.valid == c.expectValid;
            if (matches && c.expectValid) {
                // rgb() channels are truncated, every other byte rounded.
                int bytes[3];
                for (int i = 0; i < 3; ++i) {
                    // The small addition at the truncation keeps a product meant to be whole, such
                    // as 0.2 * 255 = 51, from dropping to 50 through floating-point error. A
                    // fraction of 0.5 gives 127 for rgb() but 128 for hsl().
                    const double scaled = c.fractions[i] * 255;
                    bytes[i] = hsl ? CCssEngine::FractionToByte(c.fractions[i])
                                   : scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<int>(scaled + 1e-9);
                }
                matches = color.word ==
                          Rgba(bytes[0], bytes[1], bytes[2], CCssEngine::FractionToByte(c.fractions[3]));
            }
            // A listed input must still disagree, so the list stays exact: when a change in
            // behaviour makes one agree, its entry has to be removed.
            if (kDepartures.count(c.input))
                EXPECT_FALSE(matches) << "listed departure now agrees: " << c.input;
            else
                EXPECT_TRUE(matches) << file << ": " << c.input << std::hex << " got " << color.word;
            ++checked;
        }
    }
    // Keeps the test from passing with few or no comparisons, for instance if the pattern stopped
    // matching the rows.
    EXPECT_GT(checked, 50u);
}

}  // namespace
