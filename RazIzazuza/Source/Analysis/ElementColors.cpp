/*
 * Turns packed colours into relative luminances and judges them in pairs: how far border,
 * background and margin stand out from each other, and whether the change from one frame to the
 * next counts as a flash. Each colour is split into channels, linearised through one table and
 * weighted into a luminance. An unset colour gives a ratio of 100 and never counts as a flash.
 */
#include "Analysis/ElementColors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct LinearRgb {
    double red, green, blue;
};

double ComputeLinearChannel(unsigned byte) {
    const double v = byte / 255.0;
    // Bytes 0 to 10 take the straight part: 10 / 255 is 0.0392, 11 / 255 is already 0.0431.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Every element's colours are compared, so the 256 channel values are made
// once, at start-up: a table local to the function would test its guard on
// every read and keep the read out of line.
const std::array<double, 256> kLinearChannels = [] {
    std::array<double, 256> made{};
    for (unsigned i = 0; i < made.size(); ++i)
        made[i] = ComputeLinearChannel(i);
    return made;
}();

double LinearChannel(unsigned byte) { return kLinearChannels[byte & 0xFF]; }

LinearRgb Linearise(ColorRef color) {
    return {LinearChannel(color & 0xFF), LinearChannel((color >> 8) & 0xFF), LinearChannel((color >> 16) & 0xFF)};
}

double Luminance(const LinearRgb& c) {
    return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
}

bool IsSaturatedRed(const LinearRgb& c) {
    const double sum = c.red + c.green + c.blue;
    return sum > 0 && c.red / sum > 0.8;
}

double RedFlashValue(const LinearRgb& c) {
    return std::max(0.0, (c.red - c.green - c.blue) * 320);
}

}  // namespace

double ContrastRatio(ColorRef a, ColorRef b) {
    if (a == 0 || b == 0) return 100;
    const double la = Luminance(Linearise(a));
    const double lb = Luminance(Linearise(b));
    // Opaque white and opaque black give 1.05 / 0.05 = 21, in either order.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double CElementColors::GetControlContrast() const {
    // Real ratios are at least 1, so -1 marks that neither colour was set. The best pair wins: a
    // black border round a white background on a white margin gives 21.
    double best = -1;
    if (HasBorderColor()) best = std::max(best, ContrastRatio(m_border, m_margin));
    if (HasBackgroundColor()) {
        best = std::max(best, ContrastRatio(m_background, m_margin));
        if (HasBorderColor()) best = std::max(best, ContrastRatio(m_background, m_border));
    }
    return best < 0 ? 100 : best;
}

std::pair<bool, double> CElementColors::IsLowControlContrast() const {
    const double ratio = GetControlContrast();
    return {ratio < 3.0, ratio};
}

bool CElementColors::HasDistinctBoundary() const {
    if (HasBorderColor() && HasMarginColor() && m_border != m_margin) return true;
    return HasBackgroundColor() && HasMarginColor() && m_background != m_margin;
}

void CElementColors::SetBackgroundIfHigherContrast(ColorRef candidate) {
    // An unset colour is 0 and so has no alpha: the first candidate is always taken. On a tie the
    // old background stays.
    const bool bothHaveAlpha = (m_background >> 24) != 0 && (m_text >> 24) != 0;
    if (!bothHaveAlpha || ContrastRatio(m_text, candidate) > ContrastRatio(m_text, m_background))
        m_background = candidate;
}

bool CElementColors::IsFlashTransition() const {
    if (m_text == 0 || m_background == 0) return false;
    const LinearRgb before = Linearise(m_background);
    const LinearRgb after = Linearise(m_text);
    const double l1 = Luminance(before);
    const double l2 = Luminance(after);
    const double darker = std::min(l1, l2);
    const double brighter = std::max(l1, l2);
    if (darker < 0.8 && brighter >= 0.3 && std::fabs(l1 - l2) >= brighter / 10) return true;
    // Pure red to half red (byte 128) is too dark for the test above, with a luminance of 0.21 at
    // most, but its red values are 320 and 69.
    if (!IsSaturatedRed(before) || !IsSaturatedRed(after)) return false;
    return std::fabs(RedFlashValue(before) - RedFlashValue(after)) > 20;
}
