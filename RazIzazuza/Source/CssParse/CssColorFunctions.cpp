// The colour functions rgb(), rgba(), hsl(), hsla(), hwb(), lab() and lch():
// components read, checked and turned into one sRGB colour word.
#include <cmath>
#include <limits>
#include <string>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"

namespace {

// Stands for a component that has no usable value. The readers below return it, and the colour
// functions test for it with isnan before they do any arithmetic.
constexpr double kNotComputable = std::numeric_limits<double>::quiet_NaN();

// NaN passes through unchanged, so a component that cannot be computed is not mistaken for 0 or 1.
double Clamp01(double value) {
    if (std::isnan(value))
        return value;
    return value < 0 ? 0 : value > 1 ? 1 : value;
}

bool IsVar(const CssToken* token) {
    return token && token->id == CssTokenCode::VAR_FUNC;
}

// A percentage is scaled so that 100% is 255; any other token gives its number as it stands, and a
// missing one gives 0. The range is not limited here but in ChannelByte.
double RgbChannel(const CssToken* token) {
    if (token && token->id == CssTokenCode::PERCENTAGE)
        return token->number * 255 / 100;
    return token ? token->number : 0;
}

// More lenient than Alpha below: a var() counts as opaque, and no token makes the colour invalid.
// An alpha of 50% and one of 0.5 both give 0.5.
double RgbAlpha(const CssToken* token) {
    if (!token || IsVar(token))
        return 1;
    return Clamp01(token->id == CssTokenCode::PERCENTAGE ? token->number / 100 : token->number);
}

// Returns degrees without reducing them to one turn: HslToRgb does that, and for lch() the sine
// and cosine need no reduction. A bare number is taken as degrees.
double Hue(const CssToken* token) {
    if (!token)
        return kNotComputable;
    if (token->id == CssTokenCode::NUMBER)
        return token->number;
    if (token->id != CssTokenCode::DIMENSION)
        return kNotComputable;
    // Each case scales by its unit's full circle. For unit 48 that is 400, so 100 becomes 100 /
    // 400 * 360 = 90 degrees; for unit 50 a value of 0.25 is also 90.
    switch (token->unitId) {
    case 47:
        return token->number;
    case 48:
        return token->number / 400 * 360;
    case 49:
        return token->number / 6.283185307179586 * 360;
    case 50:
        return token->number * 360;
    default:
        return kNotComputable;
    }
}

// Accepts percentages only, so a bare 50 where 50% is needed makes the colour invalid. Values
// outside the range are clamped: 120% reads as 1.
double Fraction(const CssToken* token) {
    if (!token || token->id != CssTokenCode::PERCENTAGE)
        return kNotComputable;
    return Clamp01(token->number / 100);
}

// The counterpart of Fraction: a percentage is refused here, and the number is not clamped.
double PlainNumber(const CssToken* token) {
    return token && token->id == CssTokenCode::NUMBER ? token->number : kNotComputable;
}

// A missing alpha means opaque, but one of another token type, var() included, is not computable
// and makes the whole colour invalid.
double Alpha(const CssToken* token) {
    if (!token)
        return 1;
    if (token->id == CssTokenCode::NUMBER)
        return Clamp01(token->number);
    if (token->id == CssTokenCode::PERCENTAGE)
        return Clamp01(token->number / 100);
    return kNotComputable;
}

// Truncated toward zero and clamped in double, so an infinite or NaN
// reading never reaches an integer conversion.
std::uint8_t ChannelByte(double value) {
    // Written as a negated comparison because NaN fails every comparison: it ends here as 0, which
    // a test for value <= 0 would not achieve.
    if (!(value > 0))
        return 0;
    if (value >= 255)
        return 255;
    // The fraction is dropped, so a channel of 50%, which is 127.5, becomes 127.
    return static_cast<std::uint8_t>(value);
}

// Red is the lowest byte and alpha the highest: 255, 128, 0 with alpha 255 gives 0xFF0080FF.
// RecordValueColor and FinishColorFunction unpack the word in this order.
std::uint32_t Word(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    return red | (static_cast<std::uint32_t>(green) << 8) | (static_cast<std::uint32_t>(blue) << 16) |
           (static_cast<std::uint32_t>(alpha) << 24);
}

// One channel of the hue circle, where x is the position in sextants. It rises from m1 to m2 over
// the first sextant, holds m2 for two, falls back over the fourth and stays at m1 for the last
// two. One wrap each way is enough, since the caller's x lies between -2 and 8.
double HslChannel(double m1, double m2, double x) {
    if (x < 0)
        x += 6;
    if (x >= 6)
        x -= 6;
    if (x < 1)
        return m1 + (m2 - m1) * x;
    if (x < 3)
        return m2;
    if (x < 4)
        return m1 + (m2 - m1) * (4 - x);
    return m1;
}

// Red, green and blue as fractions of the hue in sextants.
void HslToRgb(double hueDegrees, double m1, double m2, double rgb[3]) {
    double h = hueDegrees;
    // fmod keeps the sign of its first argument, so a negative hue is lifted by a turn: -30
    // becomes 330. A hue of -360 becomes exactly 360 here, which the second fmod brings back to 0.
    if (h < 0)
        h = std::fmod(h, 360) + 360;
    h = std::fmod(h, 360) / 60;
    // The three channels follow the same curve two sextants apart. For a hue of 120 degrees h is
    // 2: red reads position 4 and gets m1, green reads 2 and gets m2, and blue reads 0 and gets
    // m1.
    rgb[0] = HslChannel(m1, m2, h + 2);
    rgb[1] = HslChannel(m1, m2, h);
    rgb[2] = HslChannel(m1, m2, h - 2);
}

std::string ComponentText(const CssToken* token) {
    return token ? token->GetText() : std::string();
}

// Rebuilds the function text for the tree from its tokens, with commas or with spaces and a slash
// before the alpha. A missing component leaves its place empty, but the separators stay.
std::string NormalizedText(const char* name, bool spaces, const CssToken* a, const CssToken* b, const CssToken* c,
                           const CssToken* alpha) {
    const char* separator = spaces ? " " : ",";
    std::string text = name;
    text += "( ";
    text += ComponentText(a) + separator + ComponentText(b) + separator + ComponentText(c);
    if (alpha)
        text += (spaces ? " / " : ",") + ComponentText(alpha);
    text += " )";
    return text;
}

}  // namespace

// Takes lightness from 0 to 100 and alpha from 0 to 1. The path is Lab to XYZ under the D50 white,
// then to the D65 white, then to linear sRGB, and last through the sRGB transfer curve.
// ParseLchFunction comes here too, after turning its polar form into a and b.
std::uint32_t CssLabToSrgb(double lightness, double a, double b, double alpha) {
    constexpr double kEpsilon = 0.008856451679035631;
    constexpr double kKappa = 903.2962962962963;
    const double fy = (lightness + 16) / 116;
    const double fx = a / 500 + fy;
    const double fz = fy - b / 200;
    const double fx3 = fx * fx * fx;
    const double fz3 = fz * fz * fz;
    // Below the threshold the cube gives way to the straight part of the Lab curve. For y the same
    // limit is tested on the lightness itself: 8 is kEpsilon times kKappa.
    const double xr = fx3 > kEpsilon ? fx3 : (116 * fx - 16) / kKappa;
    const double yr = lightness > 8 ? fy * fy * fy : lightness / kKappa;
    const double zr = fz3 > kEpsilon ? fz3 : (116 * fz - 16) / kKappa;
    // Scales by the D50 reference white, whose y is 1. A lightness of 100 with a and b at 0 gives
    // exactly that white.
    const double x50 = 0.96422 * xr;
    const double y50 = yr;
    const double z50 = 0.82521 * zr;
    // Adapts the colour from the D50 white of Lab to the D65 white of sRGB. The matrix that
    // follows expects D65, so the two steps cannot be swapped.
    const double x = 0.9554734527042182 * x50 - 0.023098536874261423 * y50 + 0.0632593086610217 * z50;
    const double y = -0.028369706963208136 * x50 + 1.0099954580058226 * y50 + 0.021041398966943008 * z50;
    const double z = 0.012314001688319899 * x50 - 0.020507696433477912 * y50 + 1.3303659366080753 * z50;
    const double linear[3] = {
        12831.0 / 3959 * x - 329.0 / 214 * y - 1974.0 / 3959 * z,
        -851781.0 / 878810 * x + 1648619.0 / 878810 * y + 36519.0 / 878810 * z,
        705.0 / 12673 * x - 2585.0 / 12673 * y + 705.0 / 667 * z,
    };
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        const double v = linear[i];
        // A colour outside the sRGB range can have negative linear channels. The curve is applied
        // to the magnitude and the sign put back, because pow of a negative number with a
        // fractional exponent is NaN.
        const double magnitude = std::fabs(v);
        const double encoded =
            magnitude > 0.0031308 ? std::copysign(1.055 * std::pow(magnitude, 1 / 2.4) - 0.055, v) : 12.92 * v;
        bytes[i] = CCssEngine::FractionToByte(encoded);
    }
    return Word(bytes[0], bytes[1], bytes[2], CCssEngine::FractionToByte(alpha));
}

void CCssParserDriver::RecordValueColor(std::uint32_t color) {
    // A fully transparent colour is not recorded, neither for the current property nor in the
    // tree.
    if ((color >> 24) == 0)
        return;
    if (IsCurrentProperty("color"))
        m_colors.SetTextColor(color);
    else if (IsCurrentProperty("background-color") || IsCurrentProperty("background"))
        m_colors.SetBackgroundColor(color);
    if (m_validator)
        m_validator->SetTreeColor(CssTreeName::kRgb, color);
}

// The steps every colour function ends with: the tree, then the value.
void CCssParserDriver::FinishColorFunction(const char* name, bool spaces, const CssToken* a, const CssToken* b,
                                           const CssToken* c, const CssToken* alpha, bool valid, std::uint32_t word) {
    // The tree gets the text and the component count of an invalid colour too; only the value list
    // below depends on validity.
    if (m_validator) {
        m_validator->AppendTextUtf8(NormalizedText(name, spaces, a, b, c, alpha).c_str());
        m_validator->SetTreeNumber(CssTreeName::kNumComponents, alpha ? 4 : 3);
    }
    if (valid) {
        // Appended to the list that is current, which may be a nested one; the bytes are taken out
        // in the order in which Word packed them.
        m_currentList->m_values.push_back(CCssEngineTypes::CssComponentValue::Color(
            CCssEngineTypes::kCssColor, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)));
    } else {
        // One bad colour spoils the whole declaration value: the current list goes back to the
        // outermost one, and that list is reset to invalid.
        m_currentList = &m_componentList;
        CssResetToInvalid(m_componentList);
    }
}

// A colour with a component that cannot be computed: reported (and counted)
// only with a validator.
void CCssParserDriver::BadColorNotComputable(const CssPosition& pos) {
    if (m_validator)
        Report(pos, "W3cCssBadColor", nullptr);
}

void CCssParserDriver::ParseRgbFunction(const CssPosition& pos, const char* name, const CssToken* a,
                                        const CssToken* b, const CssToken* c, const CssToken* alpha) {
    bool valid = true;
    const CssToken* channels[3] = {a, b, c};
    bool anyFunction = false;
    bool allNumbers = true;
    bool allPercentages = true;
    for (const CssToken* channel : channels) {
        const int code = channel ? channel->id : 0;
        // The token codes from VAR_FUNC to MAX_FUNC are treated as functions, whose result is not
        // known while parsing.
        anyFunction = anyFunction || (code >= CssTokenCode::VAR_FUNC && code <= CssTokenCode::MAX_FUNC);
        allNumbers = allNumbers && code == CssTokenCode::NUMBER;
        allPercentages = allPercentages && code == CssTokenCode::PERCENTAGE;
    }
    // Numbers and percentages may not be mixed, so rgb(10%, 20, 30) is reported. A single function
    // among the channels lifts that rule, since its type cannot be told here.
    if (!allNumbers && !allPercentages && !anyFunction) {
        Report(pos, "W3cCssBadColor", nullptr);
        valid = false;
    }
    const std::uint32_t word = Word(ChannelByte(RgbChannel(a)), ChannelByte(RgbChannel(b)),
                                    ChannelByte(RgbChannel(c)), CCssEngine::FractionToByte(RgbAlpha(alpha)));
    RecordValueColor(word);
    FinishColorFunction(name, false, a, b, c, alpha, valid, word);
}

void CCssParserDriver::ParseHslFunction(const CssPosition& pos, const char* name, const CssToken* a,
                                        const CssToken* b, const CssToken* c, const CssToken* alpha) {
    const double hue = Hue(a);
    const double saturation = Fraction(b);
    const double lightness = Fraction(c);
    const double opacity = Alpha(alpha);
    // Any component that is NaN makes the colour invalid, so the arithmetic below starts from
    // computable values only.
    const bool valid = !std::isnan(hue) && !std::isnan(saturation) && !std::isnan(lightness) && !std::isnan(opacity);
    std::uint32_t word = 0;
    if (valid) {
        // m2 is the highest channel and m1 the lowest. At 100% saturation and 50% lightness m2 is
        // 0.5 * 2 = 1 and m1 is 0, the full range; at 0% saturation both equal the lightness,
        // which is a grey.
        const double m2 = lightness <= 0.5 ? lightness * (saturation + 1) : lightness + saturation - lightness * saturation;
        const double m1 = 2 * lightness - m2;
        double rgb[3];
        HslToRgb(hue, m1, m2, rgb);
        word = Word(CCssEngine::FractionToByte(rgb[0]), CCssEngine::FractionToByte(rgb[1]),
                    CCssEngine::FractionToByte(rgb[2]), CCssEngine::FractionToByte(opacity));
        RecordValueColor(word);
    } else {
        BadColorNotComputable(pos);
    }
    FinishColorFunction(name, false, a, b, c, alpha, valid, word);
}

void CCssParserDriver::ParseHwbFunction(const CssPosition& pos, const char* name, const CssToken* a,
                                        const CssToken* b, const CssToken* c, const CssToken* alpha) {
    const double hue = Hue(a);
    const double white = Fraction(b);
    const double black = Fraction(c);
    const double opacity = Alpha(alpha);
    const bool valid = !std::isnan(hue) && !std::isnan(white) && !std::isnan(black) && !std::isnan(opacity);
    std::uint32_t word = 0;
    if (valid) {
        std::uint8_t bytes[3];
        // Whiteness and blackness that fill or exceed the whole leave no room for the hue, so only
        // their proportion counts: 40% and 80% give a grey of 0.4 / 1.2, a third. The sum is at
        // least 1 here, so the division is by no zero.
        if (white + black >= 1) {
            const std::uint8_t grey = CCssEngine::FractionToByte(white / (white + black));
            bytes[0] = bytes[1] = bytes[2] = grey;
        } else {
            double pure[3];
            // With m1 at 0 and m2 at 1 the HSL curve yields the pure, fully saturated hue.
            HslToRgb(hue, 0, 1, pure);
            for (int i = 0; i < 3; ++i) {
                // The pure hue is a byte before whiteness and blackness apply.
                const double quantised = CCssEngine::FractionToByte(pure[i]);
                // Shrinks the hue into the room between whiteness and blackness. With 20% white
                // and 40% black, a pure byte of 255 gives 0.2 + 0.4 = 0.6 and a byte of 0 gives
                // 0.2.
                bytes[i] = CCssEngine::FractionToByte(white + (1 - white - black) * quantised / 255);
            }
        }
        word = Word(bytes[0], bytes[1], bytes[2], CCssEngine::FractionToByte(opacity));
        RecordValueColor(word);
    } else {
        BadColorNotComputable(pos);
    }
    FinishColorFunction(name, true, a, b, c, alpha, valid, word);
}

void CCssParserDriver::ParseLabFunction(const CssPosition& pos, const char* name, const CssToken* a,
                                        const CssToken* b, const CssToken* c, const CssToken* alpha) {
    const double lightness = Fraction(a);
    const double labA = PlainNumber(b);
    const double labB = PlainNumber(c);
    const double opacity = Alpha(alpha);
    const bool valid = !std::isnan(lightness) && !std::isnan(labA) && !std::isnan(labB) && !std::isnan(opacity);
    std::uint32_t word = 0;
    if (valid) {
        // Fraction returns 0 to 1, while the conversion wants lightness from 0 to 100.
        word = CssLabToSrgb(100 * lightness, labA, labB, opacity);
        RecordValueColor(word);
    } else {
        BadColorNotComputable(pos);
    }
    FinishColorFunction(name, true, a, b, c, alpha, valid, word);
}

void CCssParserDriver::ParseLchFunction(const CssPosition& pos, const char* name, const CssToken* a,
                                        const CssToken* b, const CssToken* c, const CssToken* alpha) {
    const double lightness = Fraction(a);
    const double chroma = PlainNumber(b);
    const double hue = Hue(c);
    const double opacity = Alpha(alpha);
    const bool valid = !std::isnan(lightness) && !std::isnan(chroma) && !std::isnan(hue) && !std::isnan(opacity);
    std::uint32_t word = 0;
    if (valid) {
        const double radians = hue * 3.141592653589793 / 180;
        // Chroma is the radius and hue the angle in the a-b plane: a chroma of 50 at 90 degrees
        // gives an a of about 0 and a b of 50.
        word = CssLabToSrgb(100 * lightness, chroma * std::cos(radians), chroma * std::sin(radians), opacity);
        RecordValueColor(word);
    } else {
        BadColorNotComputable(pos);
    }
    FinishColorFunction(name, true, a, b, c, alpha, valid, word);
}
