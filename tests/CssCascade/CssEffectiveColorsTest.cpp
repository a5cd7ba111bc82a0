// Effective background colours, blending, and the style tests the
// computed-style writer asks, on styles whose computed values are set by
// hand from declarations the real parser read.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "../Html/Html5TestSupport.h"
#include "Crawl/Page.h"
#include "CssHandStyleSupport.h"
#include "CssSelect/CssElement.h"

namespace {

// Checks how the engine turns a style's background, image, opacity and position into one effective
// colour, and how it judges icon fonts and colour-only styling. The first fixture writes parsed
// declarations into a child style and calls the engine's functions directly; the second loads a
// real page and reads the stored colours through an element observer. Results are identified by
// colour word and, in places, by cascade word, which shows whether a record was taken over from
// the parent or the image.
[[maybe_unused]] const bool g_envReady =
    (testsupport::UsePrivateEnvironment("css-effective-colors-test", {}, testsupport::Resources::Shipped), true);

using Types = CCssEngineTypes;
using Style = Types::CssComputedStyle;
using Value = Types::CssComponentValue;
using Color = Types::CssResolvedColor;
using BackgroundGroup = Style::BackgroundGroup;

// Red sits in the lowest byte and alpha in the highest, as Rgba packs them, so 0xFF0000FF is
// opaque red and 0xFFFF0000 opaque blue.
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000FF;
constexpr std::uint32_t kBlue = 0xFFFF0000;

constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | g << 8 | b << 16 | a << 24;
}

// These index a style's m_flags. SetUp sets the first, and the test of positions clears it before
// trying the second.
enum : std::size_t { kInNormalPosition, kOnPageBackground };

class CssEffectiveColorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_parent = handstyle::InitialStyle();
        Color& background = m_parent->m_colors[Style::kBackgroundColor];
        background.m_color = kWhite;
        // The parent's colour gets a cascade word of its own, so a test can tell a record taken
        // over from the parent from a fresh one that is white too.
        background.m_cascade = 0x0300000000000007ULL;
        m_style = handstyle::InitialStyle();
        m_style->m_flags[kInNormalPosition] = 1;
    }

    Color Background(const std::string& block) {
        handstyle::SetComputed(*m_style, block);
        return CCssEngine::ComputeBackgroundColor(*m_style, *m_parent);
    }

    // A url already resolved to a page with these image facts.
    void SetImage(const CPageImageInfo& facts) {
        Value url(Types::kCssUrl, "http://127.0.0.1/i.png");
        // The payload holds the address of the caller's facts, not a copy. The facts must outlive
        // the use of the style, and a later change to m_transparent or m_frames takes effect
        // without another call.
        url.m_payload = reinterpret_cast<std::uintptr_t>(&facts);
        Types::CssComponentList& image = (*m_style->m_background)[BackgroundGroup::kBackgroundImage].m_computed;
        image.m_values.assign(1, url);
        image.m_cascade = 0x0400000000000042ULL;
    }

    std::unique_ptr<Style> m_parent;
    std::unique_ptr<Style> m_style;
};

// The same extra alpha is passed for both of the last arguments, and together they scale the
// foreground's own alpha. White with alpha 51 over opaque black gives 255 × 51/255 = 51, and red
// at extra 127 leaves 255 − 127 = 128 of the white in green and blue.
TEST_F(CssEffectiveColorsTest, BlendingIsSourceOverWithTheExtraAlpha) {
    const struct {
        std::uint32_t foreground, background, extra, expected;
    } cases[] = {
        {Rgba(0, 0, 0, 128), kWhite, 255, Rgba(127, 127, 127, 255)},
        // Channels are cut, not rounded: 5 × 128/255 + 127 = 129.51.
        {Rgba(5, 0, 0, 128), kWhite, 255, Rgba(129, 127, 127, 255)},
        {kRed, kWhite, 255, kRed},
        // Nothing of the foreground shows: the background word, alpha included.
        {Rgba(9, 9, 9, 0), Rgba(1, 2, 3, 4), 255, Rgba(1, 2, 3, 4)},
        {kRed, Rgba(1, 2, 3, 4), 0, Rgba(1, 2, 3, 4)},
        // Opaque red at half strength: Af = 127.
        {kRed, kWhite, 127, Rgba(255, 128, 128, 255)},
        // A translucent background contributes by its own alpha.
        {Rgba(0, 0, 0, 128), Rgba(200, 100, 50, 0), 255, Rgba(0, 0, 0, 255)},
        {Rgba(255, 255, 255, 51), Rgba(0, 0, 0, 255), 255, Rgba(51, 51, 51, 255)},
    };
    for (const auto& row : cases)
        EXPECT_EQ(CCssEngine::BlendColors(row.foreground, row.background, row.extra, row.extra), row.expected)
            << std::hex << row.foreground << " over " << row.background << " at " << row.extra;
}

// A colour's .5 and an opacity of .5 come out one step apart: the colour's alpha becomes 128 and
// leaves 127 of the white, while the opacity gives 127 and leaves 128. A gradient contributes its
// first colour, even behind a direction, and wins over the background colour. Absolute and fixed
// boxes get 0 although the flag for the normal position is set.
TEST_F(CssEffectiveColorsTest, TheEffectiveBackgroundFollowsPositionImageColourAndOpacity) {
    const struct {
        const char* block;
        std::uint32_t color;
        bool fromParent;  // the parent's record itself, words included
    } cases[] = {
        {"background-color: rgba(0,0,0,.5)", Rgba(127, 127, 127, 255), false},
        {"background-color: red", kRed, false},
        {"background-color: transparent", kWhite, true},
        {"background-color: red; opacity: 0", kWhite, true},
        {"background-color: red; opacity: 0.5", Rgba(255, 128, 128, 255), false},
        {"background-color: red; position: absolute", 0, false},
        {"background-color: red; position: fixed", 0, false},
        {"background-color: blue; background-image: linear-gradient(red, blue)", kRed, false},
        {"background-color: blue; background-image: linear-gradient(to right, #00f 10%, red)", kBlue, false},
    };
    for (const auto& row : cases) {
        // Fresh styles for each row, so that an opacity, position or image of an earlier row
        // cannot reach it.
        SetUp();
        const Color result = Background(row.block);
        EXPECT_EQ(result.m_color, row.color) << row.block;
        if (row.fromParent)
            EXPECT_EQ(result.m_cascade, m_parent->m_colors[Style::kBackgroundColor].m_cascade) << row.block;
        else if (row.color == 0)
            EXPECT_EQ(result.m_cascade, Types::kCssNewCascadeWord) << row.block;
        else
            EXPECT_NE(result.m_cascade, m_parent->m_colors[Style::kBackgroundColor].m_cascade) << row.block;
    }

    // Out of the normal flow and not on the page's background: nothing.
    SetUp();
    m_style->m_flags[kInNormalPosition] = 0;
    EXPECT_EQ(Background("background-color: red").m_color, 0u);
    m_style->m_flags[kOnPageBackground] = 1;
    EXPECT_EQ(Background("background-color: red").m_color, kRed);
}

TEST_F(CssEffectiveColorsTest, AnImageGivesItsLargestFramesColourUnlessTransparent) {
    CPageImageInfo facts;
    // The expected blue fixes how frames are compared: the last two tie at 40 in their first
    // number, and the earlier one is kept although the later has 30 against 20 in the second.
    // Choosing by area would take 1200 over 800 and fail here.
    facts.m_frames = {{10, 5, kRed}, {40, 20, kBlue}, {40, 30, Rgba(1, 2, 3, 255)}};
    handstyle::SetComputed(*m_style, "background-color: rgb(0,128,0)");
    SetImage(facts);
    EXPECT_EQ(CCssEngine::GetBackgroundImageColor(*m_style), kBlue);
    const Color fromImage = CCssEngine::ComputeBackgroundColor(*m_style, *m_parent);
    EXPECT_EQ(fromImage.m_color, kBlue);
    // A colour taken from the image carries the cascade word of the background-image value, not
    // that of the background colour.
    EXPECT_EQ(fromImage.m_cascade, 0x0400000000000042ULL);

    // A transparent image, or one without frames: the colour decides.
    facts.m_transparent = true;
    EXPECT_EQ(CCssEngine::GetBackgroundImageColor(*m_style), 0u);
    EXPECT_EQ(CCssEngine::ComputeBackgroundColor(*m_style, *m_parent).m_color, Rgba(0, 128, 0, 255));
    facts.m_transparent = false;
    facts.m_frames.clear();
    EXPECT_EQ(CCssEngine::ComputeBackgroundColor(*m_style, *m_parent).m_color, Rgba(0, 128, 0, 255));

    // A frame whose colour has no alpha contributes nothing either.
    facts.m_frames = {{10, 10, 0x00FFFFFF}};
    EXPECT_EQ(CCssEngine::ComputeBackgroundColor(*m_style, *m_parent).m_color, Rgba(0, 128, 0, 255));

    // A url the web knew nothing about carries no facts.
    Value unresolved(Types::kCssUrl, "http://127.0.0.1/j.png");
    (*m_style->m_background)[BackgroundGroup::kBackgroundImage].m_computed.m_values.assign(1, unresolved);
    EXPECT_EQ(CCssEngine::GetBackgroundImageColor(*m_style), 0u);
    handstyle::SetComputed(*m_style, "background-image: none");
    EXPECT_EQ(CCssEngine::GetBackgroundImageColor(*m_style), 0u);
    handstyle::SetComputed(*m_style, "background-image: linear-gradient(to right, 10%, 20%)");
    EXPECT_EQ(CCssEngine::GetBackgroundImageColor(*m_style), 0u);
}

TEST_F(CssEffectiveColorsTest, ColoursBlendOverTheParentBackground) {
    // The two backgrounds share their channels and differ in alpha and cascade word, so paired
    // rows show what the alpha alone decides.
    const Color grey{Rgba(10, 20, 30, 255), 0x0300000000000001ULL, 0, nullptr};
    const Color clear{Rgba(10, 20, 30, 0), 0x0300000000000002ULL, 0, nullptr};
    const struct {
        const char* declaration;  // a colour property, or text-shadow
        const Color& background;
        const char* opacity;
        std::uint64_t color;
    } cases[] = {
        {"border-left-color: invert", grey, "opacity: 1", Rgba(245, 235, 225, 255)},
        {"border-left-color: invert", clear, "opacity: 1", clear.m_color},
        {"border-left-color: currentcolor", grey, "opacity: 1", 0},
        {"border-left-color: rgba(255,255,255,.2)", grey, "opacity: 1", Rgba(59, 67, 75, 255)},
        {"border-left-color: rgba(255,255,255,.2)", clear, "opacity: 1", clear.m_color},
        {"text-shadow: none", grey, "opacity: 1", 0},
        {"text-shadow: 1px 1px red", grey, "opacity: 1", kRed},
        {"text-shadow: 1px 1px red", grey, "opacity: 0.5", Rgba(132, 10, 15, 255)},
        // An invisible shadow blends to the background itself.
        {"text-shadow: 1px 1px rgba(1,2,3,0)", grey, "opacity: 1", grey.m_color},
        // No colour, or a blend that does not show: opaque black.
        {"text-shadow: 1px 1px", grey, "opacity: 1", 0xFF000000},
        {"text-shadow: 1px 1px rgba(1,2,3,.5)", clear, "opacity: 1", 0xFF000000},
    };
    for (const auto& row : cases) {
        std::unique_ptr<Style> style = handstyle::InitialStyle();
        handstyle::SetComputed(*style, std::string(row.declaration) + ";" + row.opacity);
        const std::string declaration = row.declaration;
        // Rows other than text-shadow set border-left-color and read it back through id 14; a row
        // with another property needs its own id here.
        const std::int32_t id = declaration.compare(0, 11, "text-shadow") == 0 ? Types::kCssPropertyTextShadow : 14;
        const Types::CssPropertyValue& value = handstyle::Property(*style, id);
        // White at .2 has alpha 51, so over grey its red becomes 51 + 10 × 204/255 = 59. A red
        // shadow at opacity 0.5 has alpha 127 and gives 127 + 10 × 128/255 = 132.02, cut to 132.
        // Inverting subtracts each channel from 255, so 10 becomes 245.
        const Color result =
            CCssEngine::BlendOverBackground(value, row.background, handstyle::Property(*style, 57));
        EXPECT_EQ(result.m_color, row.color) << row.declaration << " " << row.opacity;
    }

    // A colour that does not show, or opacity 0: the background record itself.
    std::unique_ptr<Style> style = handstyle::InitialStyle();
    handstyle::SetComputed(*style, "border-left-color: rgba(1,2,3,0); opacity: 0.5");
    EXPECT_EQ(CCssEngine::BlendOverBackground(handstyle::Property(*style, 14), grey, handstyle::Property(*style, 57))
                  .m_cascade,
              grey.m_cascade);
    handstyle::SetComputed(*style, "border-left-color: red; opacity: 0");
    const Color hidden =
        CCssEngine::BlendOverBackground(handstyle::Property(*style, 14), grey, handstyle::Property(*style, 57));
    EXPECT_EQ(hidden.m_color, grey.m_color);
    EXPECT_EQ(hidden.m_cascade, grey.m_cascade);
}

// The match ignores case but needs the whole name, so FontAwesome5 fails, and a second family in
// the list rules the style out even behind an icon font. Material Icons counts as a quoted string,
// not as two bare words.
TEST_F(CssEffectiveColorsTest, IconFontsAreOneFamilyOfTheThreeNames) {
    const struct {
        const char* family;
        bool icon;
    } cases[] = {
        {"FONTAWESOME", true},     {"fontawesome", true}, {"\"Material Icons\"", true}, {"emoji", true},
        {"FontAwesome, serif", false}, {"Material Icons", false}, {"serif", false}, {"\"FontAwesome5\"", false},
    };
    for (const auto& row : cases) {
        std::unique_ptr<Style> style = handstyle::InitialStyle();
        handstyle::SetComputed(*style, std::string("font-family: ") + row.family);
        EXPECT_EQ(CCssEngine::IsIconFont(*style), row.icon) << row.family;
    }
}

// The baseline in link passes, and each change is appended behind it to override the same
// property. A border counts when it has both a width and a visible style: 1px with style none
// passes, and so does solid at 0px. For the font size, 16px is still accepted and 17px is not.
TEST_F(CssEffectiveColorsTest, PlainRunningTextStylingIsOnlyAColourChange) {
    const char* const link =
        "display: inline; font-size: 14px; font-weight: 400; text-decoration-line: none; background-image: none;"
        "box-shadow: none; text-shadow: none; border-top-width: 0px; border-right-width: 0px;"
        "border-bottom-width: 0px; border-left-width: 0px;";
    const struct {
        const char* change;
        bool onlyColor;
    } cases[] = {
        {"", true},
        {"font-size: 16px", true},
        {"font-weight: 700", false},
        {"font-size: 17px", false},
        {"border-left-width: 1px; border-left-style: solid", false},
        {"border-bottom-width: 1px; border-bottom-style: none", true},
        {"border-top-style: solid", true},
        {"display: block", false},
        {"text-decoration-line: underline", false},
        {"box-shadow: 1px 1px red", false},
        {"text-shadow: 1px 1px red", false},
        {"background-image: linear-gradient(red, blue)", false},
    };
    for (const auto& row : cases) {
        std::unique_ptr<Style> style = handstyle::InitialStyle();
        handstyle::SetComputed(*style, std::string(link) + row.change);
        EXPECT_EQ(CCssEngine::IsOnlyColorChange(*style), row.onlyColor) << row.change;
    }
}

// The colours the cascade stores on a real page: the canvas behind the
// root, blended and inherited backgrounds, none for positioned boxes.
class CssEffectiveColorsPageTest : public html5test::Html5Fixture {
protected:
    static void SetUpTestSuite() {
        CHtml5Validator::Init();
        CCssEngine::Init();
    }
    static void TearDownTestSuite() {
        CCssEngine::Term();
        CHtml5Validator::Term();
    }
    void TearDown() override {
        // The observer holds a reference to a map local to the test. Clearing it here too covers a
        // test that is left before its own reset.
        CCssEngine::SetElementObserverForTests(nullptr);
        Html5Fixture::TearDown();
    }
};

TEST_F(CssEffectiveColorsPageTest, TheCascadeStoresEachElementsEffectiveColours) {
    struct Colors {
        // The default of 1 matches no expected colour. With 0, reading a missing "lifted" entry
        // through operator[] would look like a correct result.
        std::uint64_t background = 1;
        std::uint64_t text = 1;
    };
    std::map<std::string, Colors> seen;
    auto owner = std::make_unique<CValidator>();
    owner->GetCssEngine()->SetEnabled(true);
    CCssEngine::SetElementObserverForTests([&seen](const Types::CssElement& element, int) {
        UtfString id;
        // Elements without an id, such as html and body, are skipped, which is why the count below
        // is four.
        if (!element.GetAttribute(L"id", id) || !element.m_style)
            return;
        const Style& style = *element.m_style;
        seen[html5test::Narrow(id)] = {style.m_colors[Style::kBackgroundColor].m_color,
                                       style.m_colors[Style::kTextColor].m_color};
    });
    owner->LoadDom(Page("colors.html",
                        "<!DOCTYPE html><html><head><title>t</title></head><body>"
                        "<div id=half style=\"background-color: rgba(0,0,0,.5); color: rgba(255,255,255,.2)\">"
                        "<p id=inner>t</p></div>"
                        "<div id=faded style=\"background-color: red; opacity: .5\">f</div>"
                        "<div id=lifted style=\"position: absolute; background-color: red\">a</div>"
                        "</body></html>"),
                   kLoadDomSource);
    CCssEngine::SetElementObserverForTests(nullptr);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["half"].background, Rgba(127, 127, 127, 255));
    // The text colour blends over the element's own effective background: 255 × .2 = 51 plus 127 ×
    // .8 = 101.6 is 152.6, cut to 152.
    EXPECT_EQ(seen["half"].text, Rgba(152, 152, 152, 255));
    // The paragraph sets no background, so it takes over its parent's blended 127 and does not
    // blend a second time.
    EXPECT_EQ(seen["inner"].background, Rgba(127, 127, 127, 255));
    EXPECT_EQ(seen["faded"].background, Rgba(255, 128, 128, 255));
    EXPECT_EQ(seen["lifted"].background, 0u);
}

}  // namespace
