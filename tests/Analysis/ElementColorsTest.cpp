// Contrast ratios, an element's colours and the flash test between frames.
#include <gtest/gtest.h>

#include "Analysis/ElementColors.h"

namespace {

// Packs colours with red in the lowest byte and alpha in the highest, and uses them to test
// contrast ratios, the low-contrast limits, the choice of a background and the flash test. A
// ColorRef of 0 stands for an unset colour and is distinct from opaque black, which is 0xFF000000.
// CElementColors takes its colours through setters, and its answers are checked against
// ContrastRatio or fixed numbers. An unset colour in a ratio gives 100, so it does not come out as
// low contrast.
constexpr ColorRef Rgb(unsigned r, unsigned g, unsigned b, unsigned a = 0xFF) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

constexpr ColorRef kBlack = Rgb(0, 0, 0);
constexpr ColorRef kWhite = Rgb(255, 255, 255);

// The expected ratios are rounded to four decimals, hence the tolerance of 5e-5. Swapping the
// colours must not change the result, and 0 on either side or on both gives 100.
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
        {Rgb(255, 0, 0, 0x01), Rgb(255, 0, 0), 1.0},
        {kWhite, Rgb(0x59, 0x59, 0x59), 7.0047},
        {kWhite, Rgb(0x76, 0x76, 0x76), 4.5422},
        {Rgb(0x76, 0x76, 0x76), kWhite, 4.5422},
        {kWhite, Rgb(0x77, 0x77, 0x77), 4.4781},
        {Rgb(0x94, 0x94, 0x94), kWhite, 3.0335},
        {Rgb(0x95, 0x95, 0x95), kWhite, 2.9953},
        {0, kWhite, 100.0},
        {kBlack, 0, 100.0},
        {0, 0, 100.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 5e-5) << std::hex << c.a << " " << c.b;
    // Exact on purpose: 1.05 / 0.05 has to come out as 21 without rounding noise.
    EXPECT_EQ(ContrastRatio(kBlack, kWhite), 21.0);
}

// No two colours give exactly 7 or 3; the pairs nearest to them on either
// side pin where "low" starts.
TEST(ElementColorsTest, LowContrastStartsBelowSevenForTextAndBelowThreeForControls) {
    struct Case {
        ColorRef foreground, background;
        bool low;
    };
    // Equal colours have ratio 1 and so are low, while a pair with an unset side has 100 and is
    // not.
    const Case text[] = {
        {kWhite, Rgb(0x59, 0x59, 0x59), false},  // 7.0047
        {kWhite, Rgb(0x76, 0x76, 0x76), true},   // 4.5422
        {kWhite, Rgb(0x77, 0x77, 0x77), true},   // 4.4781
        {Rgb(0x47, 0xEF, 0x91), Rgb(0x18, 0x46, 0x46), false},  // 7.00000000000008
        {Rgb(0x63, 0xD2, 0xAD), Rgb(0x01, 0x37, 0x40), true},   // 6.99999999999941
        {kBlack, kWhite, false},
        {kWhite, kWhite, true},
        {0, kWhite, false},  // an unset side is 100
        {kWhite, 0, false},
    };
    for (const Case& c : text) {
        // A new object for each case keeps colours set by an earlier case out of the result.
        CElementColors colors;
        colors.SetTextColor(c.foreground);
        colors.SetBackgroundColor(c.background);
        EXPECT_EQ(colors.IsLowTextContrast(), c.low) << std::hex << c.foreground << " on " << c.background;
        // Exact equality holds only if the class does the same calculation, with the text colour
        // as the first argument.
        EXPECT_EQ(colors.GetTextContrast(), ContrastRatio(c.foreground, c.background));
    }

    // A border against the white around it.
    const Case control[] = {
        {Rgb(0x94, 0x94, 0x94), kWhite, false},  // 3.0335
        {Rgb(0x95, 0x95, 0x95), kWhite, true},   // 2.9953
        {Rgb(0x32, 0xF1, 0x20), Rgb(0xBF, 0x39, 0xC2), false},  // 3.00000000000015
        {Rgb(0x89, 0xBB, 0x09), Rgb(0x82, 0x12, 0xDB), true},   // 2.99999999999994
    };
    // The background stays unset here. Its pairs must not enter the best ratio with their 100, or
    // the result would not equal that of border against margin.
    for (const Case& c : control) {
        CElementColors colors;
        colors.SetBorderColor(c.foreground);
        colors.SetMarginColor(c.background);
        EXPECT_TRUE(colors.HasDistinctBoundary());
        const auto [low, ratio] = colors.IsLowControlContrast();
        EXPECT_EQ(low, c.low) << std::hex << c.foreground << " around " << c.background;
        EXPECT_EQ(ratio, ContrastRatio(c.foreground, c.background));
    }
}

// The getters put black or white in place of an unset colour, but the ratio does not use those
// substitutes: black on white would give 21, not 100.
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
    // The ratio falls from 7.0047 to 4.5422, across the limit of 7 for text.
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
    // About 4.54 is enough here because the limit for controls is 3; the same pair would be low as
    // text.
    EXPECT_FALSE(low);
    EXPECT_NEAR(ratio, 4.54, 0.005);

    // The best of border/margin, background/margin and background/border.
    CElementColors both;
    both.SetMarginColor(kWhite);
    both.SetBorderColor(Rgb(0xEE, 0xEE, 0xEE));
    both.SetBackgroundColor(kBlack);
    // The candidates are about 1.16 for border against margin, 21 for background against margin
    // and 18.1 for background against border, so the largest is 21.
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
    // The ratio between these two colours is still 1, since alpha does not enter the luminance.
    // The boundary test compares the whole values and sees a difference.
    same.SetMarginColor(0x00FFFFFF);  // alpha counts when colours compare
    EXPECT_TRUE(same.HasDistinctBoundary());

    // A border the colour of its surroundings leaves the background to tell.
    CElementColors hiddenBorder;
    hiddenBorder.SetBorderColor(kWhite);
    hiddenBorder.SetMarginColor(kWhite);
    EXPECT_FALSE(hiddenBorder.HasDistinctBoundary());
    hiddenBorder.SetBorderColor(0x00FFFFFF);
    EXPECT_TRUE(hiddenBorder.HasDistinctBoundary());
    // Border and margin are equal again, so the boundary now rests on the background, 0xEE against
    // white.
    hiddenBorder.SetBorderColor(kWhite);
    hiddenBorder.SetBackgroundColor(Rgb(0xEE, 0xEE, 0xEE));
    EXPECT_TRUE(hiddenBorder.HasDistinctBoundary());
}

TEST(ElementColorsTest, BackgroundCandidate) {
    const ColorRef translucentGrey = Rgb(0x80, 0x80, 0x80, 0x80);
    CElementColors withAlpha;
    withAlpha.SetTextColor(kBlack);
    withAlpha.SetBackgroundColor(kWhite);
    // Black text has a ratio of about 5.3 on this grey and 21 on white, so the candidate loses.
    withAlpha.SetBackgroundIfHigherContrast(translucentGrey);  // worse: kept
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);
    // A candidate has to be strictly better. This one also gives 21, and its different alpha does
    // not win it the place.
    withAlpha.SetBackgroundIfHigherContrast(Rgb(255, 255, 255, 0x10));  // same ratio: kept
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);

    withAlpha.SetBackgroundColor(translucentGrey);
    withAlpha.SetBackgroundIfHigherContrast(kWhite);  // better: taken
    EXPECT_EQ(withAlpha.GetBackgroundColor(), kWhite);

    CElementColors noAlpha;
    noAlpha.SetTextColor(kBlack);
    // With alpha 0 the present background does not count, so the grey replaces it although the
    // ratio drops from 21 to about 5.3.
    noAlpha.SetBackgroundColor(Rgb(255, 255, 255, 0));
    noAlpha.SetBackgroundIfHigherContrast(translucentGrey);  // always taken
    EXPECT_EQ(noAlpha.GetBackgroundColor(), translucentGrey);

    // An unset background is 0 and so has alpha 0 as well; the candidate is taken even with no
    // text colour set.
    CElementColors unset;
    unset.SetBackgroundIfHigherContrast(translucentGrey);
    EXPECT_EQ(unset.GetBackgroundColor(), translucentGrey);
}

// The table covers brightness changes in both directions, then red ones. Red to dark red is a
// flash because both ends are saturated red and the step is about 251 (320 - 69). From 255 to 250
// the step is only about 14. An unset frame gives no flash, although its contrast ratio would be
// 100.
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
        {Rgb(237, 237, 237), kWhite, false},     // 0.847
        {Rgb(0xCC, 0xCC, 0xCC), kWhite, true},   // 0.604 against 1
        {Rgb(255, 0, 0), kBlack, false},         // 0.2126 < 0.3; black is not saturated red
        {kBlack, Rgb(255, 0, 0), false},
        {Rgb(255, 0, 0), Rgb(128, 0, 0), true},  // red flash: 320 against about 69
        {Rgb(128, 0, 0), Rgb(255, 0, 0), true},
        {Rgb(255, 0, 0), Rgb(250, 0, 0), false},  // red, but a small step
        {Rgb(255, 0, 0), Rgb(128, 128, 0), false},  // the later is not saturated red
        {0, kWhite, false},
        {kBlack, 0, false},
    };
    for (const Case& c : cases) {
        CElementColors frames;
        // One object carries both frames: the background holds the earlier colour and the text
        // colour the later one.
        frames.SetBackgroundColor(c.before);
        frames.SetTextColor(c.after);
        EXPECT_EQ(frames.IsFlashTransition(), c.flash) << std::hex << c.before << " -> " << c.after;
    }
}

}  // namespace
