// Contrast ratios, an element's colours and the flash test between frames.
#include <gtest/gtest.h>

#include "Analysis/ElementColors.h"

namespace {

constexpr ColorRef Rgb(unsigned r, unsigned g, unsigned b, unsigned a = 0xFF) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

constexpr ColorRef kBlack = Rgb(0, 0, 0);
constexpr ColorRef kWhite = Rgb(255, 255, 255);

TEST(ContrastRatioTest, KnownRatios) {
    struct Case {
        ColorRef a, b;
        double ratio;
    };
    const Case cases[] = {
        {kBlack, kWhite, 21.0},
        {kWhite, kBlack, 21.0},
        {Rgb(10, 200, 30), Rgb(10, 200, 30), 1.0},
        {0x00FFFFFF, kWhite, 1.0},  // alpha never enters the luminance
        {kWhite, Rgb(0x59, 0x59, 0x59), 7.0047},
        {kWhite, Rgb(0x76, 0x76, 0x76), 4.54},
        {kWhite, Rgb(0x77, 0x77, 0x77), 4.48},
        {0, kWhite, 100.0},
        {kBlack, 0, 100.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.005) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(ContrastRatio(kBlack, kWhite), 21.0);
}

TEST(ElementColorsTest, DefaultsAndTextContrast) {
    CElementColors colors;
    EXPECT_EQ(colors.GetBackgroundColor(), kWhite);
    EXPECT_EQ(colors.GetBorderColor(), kBlack);
    EXPECT_EQ(colors.GetTextColor(), kBlack);
    EXPECT_EQ(colors.GetMarginColor(), kWhite);
    EXPECT_FALSE(colors.HasTextAndBackground());
    EXPECT_EQ(colors.GetTextContrast(), 100);  // stored values, not the defaults
    EXPECT_FALSE(colors.IsLowTextContrast());

    colors.SetTextColor(kWhite);
    colors.SetBackgroundColor(Rgb(0x59, 0x59, 0x59));
    EXPECT_TRUE(colors.HasTextAndBackground());
    EXPECT_FALSE(colors.IsLowTextContrast());
    colors.SetBackgroundColor(Rgb(0x76, 0x76, 0x76));
    EXPECT_TRUE(colors.IsLowTextContrast());
}

TEST(ElementColorsTest, ControlContrastAndBoundary) {
    CElementColors none;
    EXPECT_EQ(none.GetControlContrast(), 100);
    EXPECT_FALSE(none.HasDistinctBoundary());
    EXPECT_FALSE(none.IsLowControlContrast().first);

    CElementColors bordered;
    bordered.SetBorderColor(Rgb(0x76, 0x76, 0x76));
    bordered.SetMarginColor(kWhite);
    EXPECT_TRUE(bordered.HasDistinctBoundary());
    auto [low, ratio] = bordered.IsLowControlContrast();
    EXPECT_FALSE(low);
    EXPECT_NEAR(ratio, 4.54, 0.005);

    // The best of border/margin, background/margin and background/border.
    CElementColors both;
    both.SetMarginColor(kWhite);
    both.SetBorderColor(Rgb(0xEE, 0xEE, 0xEE));
    both.SetBackgroundColor(kBlack);
    EXPECT_NEAR(both.GetControlContrast(), 21.0, 1e-9);

    // An unset margin makes the ratios against it 100.
    CElementColors noMargin;
    noMargin.SetBackgroundColor(kWhite);
    EXPECT_EQ(noMargin.GetControlContrast(), 100);
    EXPECT_FALSE(noMargin.HasDistinctBoundary());

    CElementColors same;
    same.SetBackgroundColor(kWhite);
    same.SetMarginColor(kWhite);
    EXPECT_FALSE(same.HasDistinctBoundary());
    same.SetMarginColor(0x00FFFFFF);  // alpha counts when colours compare
    EXPECT_TRUE(same.HasDistinctBoundary());
}

TEST(ElementColorsTest, BackgroundCandidate) {
    const ColorRef translucentGrey = Rgb(0x80, 0x80, 0x80, 0x80);
    CElementColors withAlpha;
    withAlpha.SetTextColor(kBlack);
    withAlpha.SetBackgroundColor(kWhite);
    withAlpha.SetBackgroundIfHigherContrast(translucentGrey);  // worse: kept
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);
    withAlpha.SetBackgroundIfHigherContrast(Rgb(255, 255, 255, 0x10));  // same ratio: kept
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);

    withAlpha.SetBackgroundColor(translucentGrey);
    withAlpha.SetBackgroundIfHigherContrast(kWhite);  // better: taken
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);

    CElementColors noAlpha;
    noAlpha.SetTextColor(kBlack);
    noAlpha.SetBackgroundColor(Rgb(255, 255, 255, 0));
    noAlpha.SetBackgroundIfHigherContrast(translucentGrey);  // always taken
    EXPECT_EQ(noAlpha.GetBackgroundColor(), translucentGrey);

    CElementColors unset;
    unset.SetBackgroundIfHigherContrast(translucentGrey);
    EXPECT_EQ(unset.GetBackgroundColor(), translucentGrey);
}

TEST(ElementColorsTest, FlashTransitions) {
    struct Case {
        ColorRef before, after;
        bool flash;
    };
    // Greys with luminance 0.85 (0xEE is 0.8550) and 1.0.
    const Case cases[] = {
        {kBlack, kWhite, true},
        {kWhite, kBlack, true},
        {Rgb(0xEE, 0xEE, 0xEE), kWhite, false},  // the darker is not below 0.8
        {Rgb(255, 0, 0), kBlack, false},         // 0.2126 < 0.3; black is not saturated red
        {kBlack, Rgb(255, 0, 0), false},
        {Rgb(255, 0, 0), Rgb(128, 0, 0), true},  // red flash: 320 against about 69
        {Rgb(255, 0, 0), Rgb(250, 0, 0), false},  // red, but a small step
        {Rgb(255, 0, 0), Rgb(128, 128, 0), false},  // the later is not saturated red
        {0, kWhite, false},
        {kBlack, 0, false},
    };
    for (const Case& c : cases) {
        CElementColors frames;
        frames.SetBackgroundColor(c.before);
        frames.SetTextColor(c.after);
        EXPECT_EQ(frames.IsFlashTransition(), c.flash) << std::hex << c.before << " -> " << c.after;
    }
}

}  // namespace
