// Media queries: the builders the parser calls, the computation of feature
// values and the answer for the device a check assumes.
#include "CssCascade/CssMediaQuery.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "Prefs/Prefs.h"

namespace {

using Types = CCssEngineTypes;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;

// The initial font size: em and rem units in feature values resolve
// against it (there is no element and no root).
constexpr double kFeatureFontSize = 16.0;
constexpr double kEpsilon = 2.220446049250313e-16;

// Keyword ids of the CSS keyword table.
enum : std::uint16_t {
    kKeywordNone = 7,
    kKeywordInfinite = 180,
    kKeywordHover = 182,
    kKeywordPortrait = 183,
    kKeywordLandscape = 184,
    kKeywordCoarse = 185,
    kKeywordFine = 186,
    kKeywordProgressive = 187,
    kKeywordNoPreference = 189,
    kKeywordBrowser = 190,
    kKeywordReduce = 194,
    kKeywordSrgb = 195,
    kKeywordLight = 196,
};

// Unit ids of the unit table.
enum : int {
    kUnitFirstFontRelative = 2,    // em, rem, ex, rex, … rlh
    kUnitLastFontRelative = 13,
    kUnitFirstViewport = 14,       // vw … dvmax
    kUnitLastViewport = 37,
    kUnitCm = 38,
    kUnitMm = 39,
    kUnitQ = 40,
    kUnitIn = 41,
    kUnitPc = 42,
    kUnitPt = 43,
    kUnitDpcm = 62,
};

// The part of value computation that feature values need, for a scratch
// element of font size 16px in a context without viewport or containing
// block; the general computation of property values replaces it once it
// exists. Other kinds and units stay as they are.
void ComputeFeatureComponent(Value& component) {
    if (component.m_type == Types::kCssPercentage) {
        component = Value::Dimension(0, Types::kCssUnitPx);
        return;
    }
    if (component.m_type != Types::kCssDimension)
        return;
    const double v = component.GetNumber();
    const int unit = component.m_unit;
    if (unit == Types::kCssUnitDpi || unit == kUnitDpcm) {
        component = Value::Dimension(unit == kUnitDpcm ? v * 2.54 / 96 : v / 96, Types::kCssUnitDppx);
        return;
    }
    double px;
    if (unit >= kUnitFirstFontRelative && unit <= kUnitLastFontRelative)
        px = v * kFeatureFontSize;
    else if (unit >= kUnitFirstViewport && unit <= kUnitLastViewport)
        px = 0;
    else if (unit == kUnitCm)
        px = v * 96 / 2.54;
    else if (unit == kUnitMm)
        px = v * 96 / 2.54 / 10;
    else if (unit == kUnitQ)
        px = v * 96 / 2.54 / 40;
    else if (unit == kUnitIn)
        px = v * 96;
    else if (unit == kUnitPc)
        px = v * 96 / 6;
    else if (unit == kUnitPt)
        px = v * 96 / 72;
    else
        return;
    component = Value::Dimension(px, Types::kCssUnitPx);
}

// The assumed device of one evaluation.
struct Device {
    bool mobile;
    std::int64_t width;
    std::int64_t height;
    double aspect;
    double resolution;
    std::uint16_t orientation;
    std::uint16_t pointer;
    std::uint16_t hover;
};

// A query never builds the preferences (that loads them from disk): none
// yet means no profile.
Device AssumedDevice(int mode) {
    const CPrefs* prefs = CPrefs::GetGlobal();
    const std::int64_t profileWidth = prefs ? prefs->m_canvasWidth.m_value : 0;
    const std::int64_t profileHeight = prefs ? prefs->m_canvasHeight.m_value : 0;
    Device device{};
    if (profileWidth > 0 && profileHeight > 0) {
        device.mobile = profileWidth <= 1024;
        device.width = profileWidth;
        device.height = profileHeight;
    } else {
        device.mobile = (mode & 2) != 0;
        device.width = device.mobile ? 360 : 1280;
        device.height = device.mobile ? 800 : 1024;
    }
    device.aspect = static_cast<double>(device.width) / static_cast<double>(device.height);
    device.resolution = device.mobile ? 2.0 : 1.0;
    device.orientation = device.width > device.height ? kKeywordLandscape : kKeywordPortrait;
    device.pointer = device.mobile ? kKeywordCoarse : kKeywordFine;
    device.hover = device.mobile ? kKeywordNone : kKeywordHover;
    return device;
}

// The first component's number: 0 for kinds without one; `infinite` is
// the largest resolution.
double FirstNumber(const List& value) {
    if (value.empty())
        return 0;
    const Value& first = value[0];
    if (first.IsNumeric())
        return first.GetNumber();
    if (first.m_type == Types::kCssKeyword && first.GetId() == kKeywordInfinite)
        return std::numeric_limits<double>::infinity();
    return 0;
}

// Toward zero, saturating: a bound of 1e300px or 16/0 must not overflow.
std::int64_t Truncate(double number) {
    if (std::isnan(number))
        return 0;
    constexpr double kLimit = 9.2e18;
    if (number >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (number <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

template <class T>
bool Compare(T quantity, T bound, std::int32_t code) {
    switch (code) {
    case 1: return quantity < bound;
    case 2: return quantity <= bound;
    case 3: return quantity == bound;
    case 4: return quantity >= bound;
    case 5: return quantity > bound;
    default: return false;
    }
}

bool CompareNear(double quantity, double bound, std::int32_t code) {
    if (code == 3)
        return std::fabs(quantity - bound) <= kEpsilon;
    return Compare(quantity, bound, code);
}

bool IsKeyword(const List& value, std::uint16_t id) {
    return value.IsSingle(Types::kCssKeyword) && value[0].GetId() == id;
}

// A ratio counts only as one number.
double RatioOf(const List& value) {
    return value.IsSingle(Types::kCssNumber) ? value[0].GetNumber() : 0;
}

bool FeatureMatches(const CCssEngineTypes::CssMediaQuery::Feature& feature, const Device& device) {
    const List& value = feature.m_value;
    const bool none = value.empty();
    const std::int32_t code = feature.m_comparison;
    const std::int64_t v = Truncate(FirstNumber(value));
    switch (feature.m_featureId) {
    case 1:
    case 35: return none || Compare(device.width, v, code);
    case 2:
    case 36: return device.width >= v;
    case 3:
    case 37: return device.width <= v;
    case 4:
    case 38: return none || Compare(device.height, v, code);
    case 5:
    case 39: return device.height >= v;
    case 6:
    case 40: return device.height <= v;
    case 7:
    case 41: return !none && CompareNear(device.aspect, RatioOf(value), code);
    case 8:
    case 42: return none || device.aspect >= RatioOf(value);
    case 9:
    case 43: return !none && device.aspect <= RatioOf(value);
    case 10: return none || IsKeyword(value, device.orientation);
    // The resolution compared by the code like every other range feature:
    // "resolution >= 2dppx" holds on a 2dppx screen.
    case 13: return none || CompareNear(device.resolution, static_cast<double>(v), code);
    case 14: return none || FirstNumber(value) <= device.resolution;
    case 15: return !none && device.resolution <= FirstNumber(value);
    case 16: return none || IsKeyword(value, kKeywordProgressive);
    case 17:
    case 24:
    case 27: return !none && Compare<std::int64_t>(0, v, code);
    case 21: return none || Compare<std::int64_t>(32, v, code);
    case 22: return none || 32 >= v;
    case 23: return !none && 32 <= v;
    case 25:
    case 28: return none || 0 >= v;
    case 26:
    case 29: return none || 0 <= v;
    case 30: return none || IsKeyword(value, kKeywordSrgb);
    case 31:
    case 33: return none || IsKeyword(value, device.pointer);
    case 32:
    case 34: return none ? !device.mobile : IsKeyword(value, device.hover);
    case 44: return none || IsKeyword(value, kKeywordBrowser);
    case 54: return none || IsKeyword(value, kKeywordReduce);
    case 56: return !none && IsKeyword(value, kKeywordNoPreference);
    case 57: return none || IsKeyword(value, kKeywordLight);
    case 58: return !none && IsKeyword(value, kKeywordNone);
    case 60:
    case 61: return true;
    case 62:
    case 63: return false;
    default: return feature.m_featureId >= 64;
    }
}

}  // namespace

void CCssEngineTypes::CssMediaQuery::AddBooleanFeature(std::int32_t featureId) {
    m_features.push_back(Feature{0, featureId, 0, {}});
}

void CCssEngineTypes::CssMediaQuery::AddFeature(std::int32_t featureId, std::int32_t comparison,
                                                const CssComponentList& value) {
    Feature feature{0, featureId, comparison, value};
    for (CssComponentValue& component : feature.m_value.m_values)
        ComputeFeatureComponent(component);
    m_features.push_back(std::move(feature));
}

void CCssEngineTypes::CssMediaQuery::SetLastFeatureOperator(std::int32_t op) {
    if (!m_features.empty())
        m_features.back().m_operator = op;
}

bool CCssEngineTypes::CssMediaQuery::Matches(int mode) const {
    // Nothing written (what a malformed query leaves) matches nothing,
    // negated or not.
    if (!m_namesType && m_mediaTypes == 0 && m_features.empty())
        return false;
    // An unknown type (tv, handheld) is a device this check never assumes.
    bool matched = (!m_namesType && m_mediaTypes == 0) || (m_mediaTypes & 1) != 0;
    if (matched && !m_features.empty()) {
        const Device device = AssumedDevice(mode);
        for (const Feature& feature : m_features) {
            const bool result = FeatureMatches(feature, device);
            if ((feature.m_operator == 1 ? !result : result) == false) {
                matched = false;
                break;
            }
        }
    }
    // "not" negates the whole query, as browsers do.
    return m_qualifier == 2 ? !matched : matched;
}
