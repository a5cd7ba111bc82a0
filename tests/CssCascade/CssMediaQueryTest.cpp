// Media queries as the parser builds them from text, answered for the
// device a check assumes: the desktop window, the mobile screen, or the
// device profile of the preferences.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CssCascade/CssMediaQuery.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"
#include "TestHost.h"

namespace {

using Types = CCssEngineTypes;
using Query = Types::CssMediaQuery;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;

// One assumed device: the profile size that goes into the preferences together with the mode
// handed to Matches. A profile, when there is one, decides alone; the mode counts only while width
// and height are 0.
struct Device {
    // Used only in failure messages, to tell which device a row ran on.
    const char* name;
    std::int64_t width;  // the profile; 0 × 0: none
    std::int64_t height;
    // 1 is the desktop window and 3 the mobile screen.
    int mode;
};

// With no profile, mode 1 answers as a window of 1280 × 1024 at resolution 1. The rows below rest
// on these numbers: 1280/1024 is exactly the 5/4 that the aspect-ratio row asks for.
constexpr Device kDesktop{"desktop", 0, 0, 1};
// With no profile, mode 3 answers as a screen of 360 × 800 at resolution 2, without hover.
constexpr Device kMobile{"mobile", 0, 0, 3};
// Mode 1, yet expected to answer as a mobile device, because a profile this narrow outweighs the
// mode.
constexpr Device kProfile800x600{"800x600", 800, 600, 1};
// Equal sides pin down the tie in orientation: a square counts as portrait, so landscape needs a
// width strictly greater than the height.
constexpr Device kSquare{"700x700", 700, 700, 1};
// This and the next device straddle the limit of the device class: a profile 1024 wide is still
// mobile, with a coarse pointer and resolution 2, while 1025 is desktop, with hover and resolution
// 1.
constexpr Device kProfile1024{"1024x600", 1024, 600, 1};
constexpr Device kProfile1025{"1025x600", 1025, 600, 1};
// A wide profile wins over a mobile mode.
constexpr Device kWideOverMobileMode{"1280x1024 mode 3", 1280, 1024, 3};

// A throw-away global preferences object stands for the scan settings and
// gives the previous one back when the test ends.
class CssMediaQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::Reset();
        // Building the object with the global role is what makes it the one the evaluation reads,
        // so it has to exist before a test sets a profile or matches a query.
        m_prefs = std::make_unique<CPrefs>("", false, kPrefsGlobalRole);
        // A fatal failure here keeps the test body from running, so no check is answered from some
        // other preferences object.
        ASSERT_EQ(&GetRuleGlobalPrefs(), m_prefs.get());
    }
    // Also runs after a test that has already dropped the object itself; resetting an empty
    // pointer does nothing.
    void TearDown() override { m_prefs.reset(); }

    // Writes straight into the live preferences and stays in force until the next call, so a test
    // that changes device must call it again. 0, 0 removes the profile and lets the mode decide.
    void SetProfile(std::int64_t width, std::int64_t height) {
        m_prefs->m_canvasWidth.m_value = width;
        m_prefs->m_canvasHeight.m_value = height;
    }

    // A list applies when any query matches.
    bool ListMatches(const Device& device, const std::string& text) {
        // Set for every row, also when the device has no profile, since otherwise the size of the
        // row before would still apply.
        SetProfile(device.width, device.height);
        // The parser hands over a list that the caller owns; the smart pointer frees it on return.
        std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList(text.c_str()));
        // Starting from false means that a list without queries matches nothing.
        bool any = false;
        for (const Query& query : *list)
            any = any || query.Matches(device.mode);
        return any;
    }

    std::unique_ptr<CPrefs> m_prefs;
};

// Each row goes through the parser and the evaluation together, so a wrong answer can come from
// either. Rows are independent of each other, and a failing one does not stop the rest.
TEST_F(CssMediaQueryTest, ParsedListsOnEachDevice) {
    // Many rows sit right at a limit. On the 360px mobile screen 9cm is 340.2px and holds, 10cm is
    // 377.95px and does not; 270pt is exactly 360px, 271pt is cut to 361px. On desktop 1280.9px is
    // cut to 1280 and holds. For resolution, 75dpcm is 75 × 2.54 / 96 = 1.98 and holds at 2, while
    // 76dpcm is 2.01 and fails. Viewport units come to 0, so a minimum in vw holds everywhere and
    // a maximum nowhere. 1e300px must act as a huge bound, not wrap round to a small or negative
    // one.
    const struct {
        Device device;
        const char* text;
        bool expected;
    } cases[] = {
        // Types.
        {kDesktop, "screen and (min-width: 1000px)", true},
        {kDesktop, "print", false},
        {kDesktop, "not print", true},
        {kDesktop, "not screen", false},
        {kDesktop, "only screen", true},
        {kDesktop, "all", true},
        {kDesktop, "print, screen", true},
        {kDesktop, "(min-width: 1000px)", true},
        {kDesktop, "tv", false},
        {kDesktop, "TV, Handheld", false},
        // "not" negates the whole query; an unknown type matches nothing.
        {kDesktop, "not screen and (max-width: 600px)", true},
        {kDesktop, "not screen and (min-width: 600px)", false},
        {kDesktop, "not all and (monochrome)", true},
        {kDesktop, "not print and (min-width: 600px)", true},
        {kDesktop, "tv and (min-width: 100px)", false},
        {kDesktop, "not tv", true},
        // Hover and pointer follow the device class.
        {kDesktop, "(hover)", true},
        {kDesktop, "(hover: hover)", true},
        {kDesktop, "(pointer: fine)", true},
        {kDesktop, "(pointer: coarse)", false},
        {kProfile800x600, "(hover)", false},
        {kProfile800x600, "(hover: none)", true},
        {kProfile800x600, "(pointer: coarse)", true},
        {kProfile800x600, "(any-pointer: coarse)", true},
        {kMobile, "(hover)", false},
        {kWideOverMobileMode, "(hover)", true},
        // Lengths: em and rem against 16px, viewport units 0.
        {kDesktop, "(min-width: 40em)", true},
        {kMobile, "(min-width: 40em)", false},
        {kProfile800x600, "(max-width: 50em)", true},
        {kDesktop, "(min-width: 48rem)", true},
        {kMobile, "(min-width: 48rem)", false},
        {kProfile800x600, "(max-width: 49rem)", false},
        {kDesktop, "(min-width: 50vw)", true},
        {kMobile, "(min-width: 50vw)", true},
        {kMobile, "(max-width: 50vw)", false},
        {kMobile, "(min-width: 9cm)", true},
        {kMobile, "(min-width: 10cm)", false},
        {kMobile, "(min-width: 270pt)", true},
        {kMobile, "(min-width: 271pt)", false},
        // The bound is truncated.
        {kDesktop, "(min-width: 1279.9px)", true},
        {kDesktop, "(min-width: 1280.9px)", true},
        {kDesktop, "(min-width: 1281px)", false},
        {kDesktop, "(max-width: 1e300px)", true},
        {kDesktop, "(min-width: 1e300px)", false},
        // Ranges.
        {kDesktop, "(width >= 1280px)", true},
        {kDesktop, "(width > 1280px)", false},
        {kDesktop, "(400px <= width <= 1280px)", true},
        {kDesktop, "(1000px < height < 1024px)", false},
        {kMobile, "(height = 800px)", true},
        {kMobile, "(width: 360px)", true},
        {kMobile, "(width: 361px)", false},
        {kMobile, "(max-height: 799px)", false},
        // Aspect ratio and orientation.
        {kDesktop, "(aspect-ratio: 5/4)", true},
        {kDesktop, "(min-aspect-ratio: 16/9)", false},
        {kDesktop, "(max-aspect-ratio: 16/9)", true},
        {kDesktop, "(min-aspect-ratio: 1/0)", false},
        {kDesktop, "(orientation: landscape)", true},
        {kDesktop, "(orientation: portrait)", false},
        {kSquare, "(orientation: portrait)", true},
        {kSquare, "(orientation: landscape)", false},
        {kMobile, "(orientation: portrait)", true},
        // Resolution: 2 on mobile, 1 on desktop.
        {kMobile, "(resolution: 2dppx)", true},
        {kDesktop, "(resolution: 2dppx)", false},
        {kMobile, "(min-resolution: 1.5dppx)", true},
        {kDesktop, "(min-resolution: 1.5dppx)", false},
        {kMobile, "(min-resolution: 192dpi)", true},
        {kDesktop, "(min-resolution: 97dpi)", false},
        {kMobile, "(min-resolution: 75dpcm)", true},
        {kMobile, "(min-resolution: 76dpcm)", false},
        {kDesktop, "(max-resolution: 1x)", true},
        {kMobile, "(max-resolution: 1x)", false},
        {kDesktop, "(max-resolution: infinite)", true},
        {kMobile, "(resolution >= 2dppx)", true},
        {kDesktop, "(resolution >= 2dppx)", false},
        {kDesktop, "(resolution < 2dppx)", true},
        {kMobile, "(resolution < 2dppx)", false},
        // The 1024-wide boundary of the device class.
        {kProfile1024, "(resolution: 2dppx)", true},
        {kProfile1024, "(pointer: coarse)", true},
        {kProfile1025, "(resolution: 2dppx)", false},
        {kProfile1025, "(hover)", true},
        // Preferences and colour.
        {kDesktop, "(prefers-reduced-motion: reduce)", true},
        {kDesktop, "(prefers-reduced-motion: no-preference)", false},
        {kDesktop, "(prefers-color-scheme: light)", true},
        {kDesktop, "(prefers-color-scheme: dark)", false},
        {kDesktop, "(prefers-contrast: no-preference)", true},
        {kDesktop, "(forced-colors: none)", true},
        {kDesktop, "(forced-colors: active)", false},
        {kDesktop, "(color)", true},
        {kDesktop, "(min-color: 8)", true},
        {kDesktop, "(monochrome)", false},
        {kDesktop, "(color-gamut: srgb)", true},
        {kDesktop, "(color-gamut: p3)", false},
        {kDesktop, "(display-mode: browser)", true},
        {kDesktop, "(scan: progressive)", true},
        {kDesktop, "(grid)", false},
        // Unknown features, and internal ones written in a page.
        {kDesktop, "(colour)", false},
        {kDesktop, "(-webkit-min-device-pixel-ratio: 2)", false},
        {kDesktop, "(-qvx-scripting)", false},
        // A negated feature.
        {kDesktop, "(not (min-height: 2000px))", true},
        {kDesktop, "(not (min-height: 100px))", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListMatches(c.device, c.text), c.expected) << c.device.name << ": " << c.text;
}

// The computed value a feature keeps.
TEST_F(CssMediaQueryTest, FeatureValuesAreComputed) {
    const struct {
        const char* text;
        int type;
        int unit;
        double number;
    } cases[] = {
        {"(min-width: 40em)", Types::kCssDimension, Types::kCssUnitPx, 640},
        {"(min-width: 48rem)", Types::kCssDimension, Types::kCssUnitPx, 768},
        {"(min-width: 2ex)", Types::kCssDimension, Types::kCssUnitPx, 32},
        {"(min-width: 50vw)", Types::kCssDimension, Types::kCssUnitPx, 0},
        {"(min-width: 10dvmax)", Types::kCssDimension, Types::kCssUnitPx, 0},
        {"(min-width: 1in)", Types::kCssDimension, Types::kCssUnitPx, 96},
        {"(min-width: 600px)", Types::kCssDimension, Types::kCssUnitPx, 600},
        {"(min-resolution: 192dpi)", Types::kCssDimension, Types::kCssUnitDppx, 2},
        {"(min-resolution: 2x)", Types::kCssDimension, Types::kCssUnitDppx, 2},
        {"(min-resolution: 96dpcm)", Types::kCssDimension, Types::kCssUnitDppx, 2.54},
        {"(aspect-ratio: 16/10)", Types::kCssNumber, Types::kCssUnitNumber, 1.6},
        {"(min-color: 8)", Types::kCssNumber, Types::kCssUnitNumber, 8},
    };
    for (const auto& c : cases) {
        std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList(c.text));
        // The size checks are fatal because the lines after them index element 0.
        ASSERT_EQ(list->size(), 1u) << c.text;
        ASSERT_EQ((*list)[0].m_features.size(), 1u) << c.text;
        const List& value = (*list)[0].m_features[0].m_value;
        ASSERT_EQ(value.size(), 1u) << c.text;
        EXPECT_EQ(value[0].m_type, c.type) << c.text;
        EXPECT_EQ(value[0].GetUnit(), c.unit) << c.text;
        // Compared with a tolerance of a few units in the last place, as conversions such as the
        // one from dpcm need not come out exact in binary.
        EXPECT_DOUBLE_EQ(value[0].GetNumber(), c.number) << c.text;
        // Holds for each row, also for 600px, whose number and unit need no conversion.
        EXPECT_EQ(value.m_cascade, Types::kCssNewCascadeWord) << c.text;
    }
    // A percentage is 0px; a keyword stays.
    Query query;
    // These two features are added directly, with an id, a comparison and a value list, so the
    // conversion is shown to belong to AddFeature and not only to the parser's path.
    List percent;
    percent.m_values.push_back(Value::Percentage(50));
    query.AddFeature(2, 3, percent);
    List keyword;
    keyword.m_values.push_back(Value::Keyword(CssLookupKeyword("landscape"), "landscape"));
    query.AddFeature(10, 3, keyword);
    ASSERT_EQ(query.m_features.size(), 2u);
    EXPECT_EQ(query.m_features[0].m_value[0].m_type, Types::kCssDimension);
    EXPECT_EQ(query.m_features[0].m_value[0].GetUnit(), Types::kCssUnitPx);
    // The 50 is dropped altogether: a percentage has nothing to refer to here, so it is stored as
    // a plain 0px length.
    EXPECT_EQ(query.m_features[0].m_value[0].GetNumber(), 0);
    // 184 is the id of "landscape" in the keyword table, which the next test pins. Keywords pass
    // through AddFeature with their id unchanged.
    EXPECT_EQ(query.m_features[1].m_value[0].GetId(), 184);
    EXPECT_EQ(query.m_features[1].m_comparison, 3);
}

// The features no page may write, built as the browser style sheet's
// parse builds them.
TEST_F(CssMediaQueryTest, InternalFeaturesAndTheKeywordTable) {
    // Features are added by number because text from a page cannot produce them. Ids 0 and -1
    // stand for no feature and must answer false rather than match or fail.
    const struct {
        std::int32_t id;
        bool expected;
    } cases[] = {{60, true}, {61, true}, {62, false}, {63, false}, {64, true}, {90, true}, {0, false}, {-1, false}};
    // Neither device has a profile, so only the mode differs between the two rounds; the answers
    // must be the same in both.
    for (const Device& device : {kDesktop, kMobile}) {
        SetProfile(device.width, device.height);
        for (const auto& c : cases) {
            // A fresh query for each id, since features add up and all of them must hold: one
            // false id would spoil the answers after it.
            Query query;
            query.AddBooleanFeature(c.id);
            EXPECT_EQ(query.Matches(device.mode), c.expected) << device.name << " " << c.id;
        }
    }
    // The keyword ids the device answers with.
    for (const auto& [name, id] : std::vector<std::pair<const char*, int>>{{"none", 7},
                                                                           {"hover", 182},
                                                                           {"portrait", 183},
                                                                           {"landscape", 184},
                                                                           {"coarse", 185},
                                                                           {"fine", 186},
                                                                           {"progressive", 187},
                                                                           {"no-preference", 189},
                                                                           {"browser", 190},
                                                                           {"reduce", 194},
                                                                           {"srgb", 195},
                                                                           {"light", 196},
                                                                           {"infinite", 180}})
        EXPECT_EQ(CssLookupKeyword(name), id) << name;
}

// Operator 1 turns every feature's answer round, with or without a value;
// operators 2 and 3 leave it.
TEST_F(CssMediaQueryTest, NegatedFeatureInvertsEveryFeature) {
    List px;
    px.m_values.push_back(Value::Dimension(500, Types::kCssUnitPx));
    for (const Device& device : {kDesktop, kMobile, kSquare}) {
        SetProfile(device.width, device.height);
        // The range runs through ids without checking that each one is a known feature; an id that
        // answers false, such as 0, must answer true once negated.
        for (std::int32_t id = 0; id <= 66; ++id) {
            for (const bool withValue : {false, true}) {
                Query plain;
                // Both ways of adding a feature are covered, as the negation has to apply whether
                // or not there is a value to compare.
                withValue ? plain.AddFeature(id, 4, px) : plain.AddBooleanFeature(id);
                const bool answer = plain.Matches(device.mode);
                for (const std::int32_t op : {1, 2, 3}) {
                    // Copied anew for each operator, so that one setting does not carry over into
                    // the next.
                    Query query = plain;
                    query.SetLastFeatureOperator(op);
                    // For example, feature 62 without a value answers false on desktop: operator 1
                    // must give true, operators 2 and 3 false.
                    EXPECT_EQ(query.Matches(device.mode), op == 1 ? !answer : answer)
                        << device.name << " id " << id << " op " << op << " value " << withValue;
                }
            }
        }
    }
    // Every feature must hold.
    SetProfile(0, 0);
    // Clearing the profile first matters, as the loop above ends with the 700 × 700 one still set.
    // Feature 21 holds on desktop and 27 does not, so adding 27 turns the query false; negating
    // the last feature affects 27 alone, and both then hold.
    Query query;
    query.AddBooleanFeature(21);
    EXPECT_TRUE(query.Matches(1));
    query.AddBooleanFeature(27);
    EXPECT_FALSE(query.Matches(1));
    query.SetLastFeatureOperator(1);
    EXPECT_TRUE(query.Matches(1));
    // Nothing to set: no feature yet.
    Query empty;
    // A media type alone is enough to make the query match; the operator call must neither touch a
    // missing feature nor change that answer.
    empty.m_mediaTypes = 1;
    empty.SetLastFeatureOperator(1);
    EXPECT_TRUE(empty.Matches(1));
    // Nothing written matches nothing, even negated.
    Query nothing;
    EXPECT_FALSE(nothing.Matches(1));
    // Qualifier 2 is the negating one. It must not turn the empty query's false into true.
    nothing.m_qualifier = 2;
    EXPECT_FALSE(nothing.Matches(1));
}

// The preferences are read at every evaluation: a profile loaded from the
// scan settings applies to a list parsed before.
TEST_F(CssMediaQueryTest, ProfileFromTheScanSettingsAppliesToTheNextEvaluation) {
    // Parsed once, and the same query object is asked again after every change of settings, so a
    // size remembered from parsing or from an earlier answer would show up as a failure.
    std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("(hover) and (orientation: landscape)"));
    ASSERT_EQ(list->size(), 1u);
    // Refers into the list, which therefore has to stay alive until the end of the test.
    const Query& query = (*list)[0];
    EXPECT_TRUE(query.Matches(1));
    // Both conditions fail here: the mobile screen has no hover, and 360 × 800 is portrait.
    EXPECT_FALSE(query.Matches(3));
    CRuleSet settings;
    settings.LoadSettings("<prefs><profiles><profile width='1100' height='1400'/></profiles></prefs>");
    // Shows that the settings reached the very object the fixture owns. At 1100 wide the device is
    // of the desktop class, so hover holds and only the orientation can fail the next check.
    ASSERT_EQ(m_prefs->m_canvasWidth.m_value, 1100);
    EXPECT_FALSE(query.Matches(1));  // portrait
    settings.LoadSettings("<prefs><profiles><profile width='1400' height='1100'/></profiles></prefs>");
    // 1400 × 1100 is wider than 1024 and wider than high, so both conditions hold.
    EXPECT_TRUE(query.Matches(1));
    EXPECT_TRUE(query.Matches(3));  // the profile, not the mode
    // 900 × 600 is landscape, but 900 is within the 1024 limit of the mobile class, so hover is
    // what fails.
    settings.LoadSettings("<prefs><profiles><profile width='900' height='600'/></profiles></prefs>");
    EXPECT_FALSE(query.Matches(1));  // a mobile device does not hover
}

// Before any preferences exist the mode decides, and evaluating does not
// build them (that would load them from disk).
TEST_F(CssMediaQueryTest, WithoutPreferencesTheModeDecides) {
    // Drops the fixture's object on purpose. SetProfile and ListMatches write through that pointer
    // and cannot be used from here on, hence the direct parse.
    m_prefs.reset();
    ASSERT_EQ(CPrefs::GetGlobal(), nullptr);
    std::unique_ptr<std::vector<Query>> list(ParseCssMediaQueryList("(hover) and (width: 1280px)"));
    // Mode 1 falls back to 1280 wide with hover, mode 3 to 360 wide without it, the same sizes as
    // with preferences that hold no profile.
    EXPECT_TRUE((*list)[0].Matches(1));
    EXPECT_FALSE((*list)[0].Matches(3));
    // Asked again after parsing and both evaluations, since any of them could have created the
    // object on demand.
    EXPECT_EQ(CPrefs::GetGlobal(), nullptr);
}

}  // namespace
