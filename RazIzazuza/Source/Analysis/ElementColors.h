// Colour contrast by the WCAG 2 relative luminance, the colours that matter
// for one element, and the flash test between two frames of an image.
//
// A colour is 0xAABBGGRR: red in the low byte, alpha in the high one. 0 means
// "not set"; alpha never enters a luminance, it only tells whether the colour
// was given with an alpha channel.
#pragma once

#include <cstdint>
#include <utility>

using ColorRef = std::uint32_t;

// 1 to 21; 100 when either colour is unset, so an unset side never reads as
// low contrast.
double ContrastRatio(ColorRef a, ColorRef b);

class CElementColors {
public:
    void SetBackgroundColor(ColorRef color) { m_background = color; }
    void SetBorderColor(ColorRef color) { m_border = color; }
    void SetTextColor(ColorRef color) { m_text = color; }
    void SetMarginColor(ColorRef color) { m_margin = color; }

    bool HasBackgroundColor() const { return m_background != 0; }
    bool HasBorderColor() const { return m_border != 0; }
    bool HasTextColor() const { return m_text != 0; }
    bool HasMarginColor() const { return m_margin != 0; }
    bool HasTextAndBackground() const { return HasTextColor() && HasBackgroundColor(); }

    ColorRef GetBackgroundColor() const { return m_background ? m_background : kOpaqueWhite; }
    ColorRef GetBorderColor() const { return m_border ? m_border : kOpaqueBlack; }
    ColorRef GetTextColor() const { return m_text ? m_text : kOpaqueBlack; }
    ColorRef GetMarginColor() const { return m_margin ? m_margin : kOpaqueWhite; }

    double GetTextContrast() const { return ContrastRatio(m_text, m_background); }
    bool IsLowTextContrast() const { return GetTextContrast() < 7.0; }

    // The element's visible boundary against its surroundings.
    double GetControlContrast() const;
    // Whether the control contrast is below 3, and the ratio.
    std::pair<bool, double> IsLowControlContrast() const;
    bool HasDistinctBoundary() const;

    // A candidate with alpha only wins when it reads better; without alpha on
    // either side the candidate always replaces the background.
    void SetBackgroundIfHigherContrast(ColorRef candidate);

    // Background is the earlier frame, text the later one.
    bool IsFlashTransition() const;

    static constexpr ColorRef kOpaqueWhite = 0xFFFFFFFFu;
    static constexpr ColorRef kOpaqueBlack = 0xFF000000u;

private:
    ColorRef m_background = 0;
    ColorRef m_border = 0;
    ColorRef m_text = 0;
    ColorRef m_margin = 0;
};
