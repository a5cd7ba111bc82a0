/*
 * Builds, copies, prints and classifies CSS component values and the lists that own them. The
 * factories fill a kind, a unit and a 64-bit payload whose reading depends on the kind, so m_type
 * has to be looked at before GetNumber, GetColor or GetId is chosen. ToText prints one value and
 * ValueListToText a list; they call each other for function arguments, so the recursion ends at
 * values without children. The remaining functions read finished lists for a unit, an origin or a
 * shadow's colour. DescribeValueOrigin keeps its last result between calls, one per thread.
 */
#include "CssSelect/CssValue.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "CssParse/CssToken.h"
#include "CssParse/CssTables.h"
#include "CssSelect/CssPropertyGroups.h"
#include "Fetch/UrlParser.h"
#include "Linux/Thread.h"

using Value = CCssEngineTypes::CssComponentValue;
using List = CCssEngineTypes::CssComponentList;

// ---- Component values --------------------------------------------------------------------------

Value::CssComponentValue(int type, const std::string& text)
    : m_type(static_cast<std::uint8_t>(type)), m_text(text.data(), static_cast<long>(text.size())) {}

Value::CssComponentValue(const CssToken& token)
    : m_type(kCssToken), m_text(token.text.data(), static_cast<long>(token.text.size())) {
    // The id is stored as a double, so it must be read back with GetNumber. GetId would take the
    // low 16 bits of the double's pattern, which are 0 for an id of 1.
    SetNumber(static_cast<double>(token.id));
}

// The empty handle stays empty: no pool entry is touched for a value without text.
Value::CssComponentValue(const CssComponentValue& other)
    : m_type(other.m_type),
      m_unit(other.m_unit),
      m_text(CCssPooledString::Retained(other.m_text.GetPointer())),
      m_children(other.m_children ? std::make_unique<CssComponentList>(*other.m_children) : nullptr),
      m_payload(other.m_payload) {}

// Moving empties the source's child pointer but merely copies kind, unit and payload, so a
// moved-from value does not turn into kCssInvalid.
Value::CssComponentValue(CssComponentValue&& other) noexcept = default;

Value& Value::operator=(const CssComponentValue& other) {
    if (this == &other)
        return *this;
    // The deep copy comes before any member changes because it can throw; a failed allocation then
    // leaves this value as it was.
    std::unique_ptr<CssComponentList> children =
        other.m_children ? std::make_unique<CssComponentList>(*other.m_children) : nullptr;
    m_type = other.m_type;
    m_unit = other.m_unit;
    PoolStringAssign(m_text, other.m_text);
    m_children = std::move(children);
    m_payload = other.m_payload;
    return *this;
}

Value& Value::operator=(CssComponentValue&& other) noexcept = default;

Value Value::Number(double number) {
    CssComponentValue value;
    value.m_type = kCssNumber;
    value.m_unit = kCssUnitNumber;
    value.SetNumber(number);
    return value;
}

Value Value::Dimension(double number, int unit) {
    CssComponentValue value;
    value.m_type = kCssDimension;
    value.m_unit = static_cast<std::uint8_t>(unit);
    value.SetNumber(number);
    return value;
}

Value Value::Percentage(double number) {
    CssComponentValue value;
    value.m_type = kCssPercentage;
    value.m_unit = kCssUnitPercent;
    value.SetNumber(number);
    return value;
}

Value Value::Keyword(int id, const std::string& text) {
    // A table keyword written as the table writes it keeps no text: GetText
    // gives the same name, and copying the value takes no pool reference.
    CssComponentValue value =
        id > 0 && text == CssKeywordName(id) ? CssComponentValue() : CssComponentValue(kCssKeyword, text);
    // Set for both branches: the default-constructed value would otherwise stay kCssInvalid. Id 0
    // fails the id > 0 test, so a word outside the table keeps its text.
    value.m_type = kCssKeyword;
    value.m_payload = static_cast<std::uint16_t>(id);
    return value;
}

Value Value::Color(int type, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    CssComponentValue value;
    value.m_type = static_cast<std::uint8_t>(type);
    // Red 255, green 128, blue 0 and alpha 255 pack to 0xFF0080FF. Alpha is made unsigned before
    // the shift; as a promoted int it would reach the sign bit, and widening could fill the
    // payload's upper half.
    value.m_payload = red | (green << 8) | (blue << 16) | (static_cast<std::uint32_t>(alpha) << 24);
    return value;
}

Value Value::Operator(int code) {
    CssComponentValue value;
    value.m_type = kCssOperator;
    // The code is an index into the operator table in ToText, where 1 is "+" and 7 is ",".
    value.m_payload = static_cast<std::uint16_t>(code);
    return value;
}

Value Value::Function(int id) {
    CssComponentValue value;
    value.m_type = kCssFunction;
    value.m_payload = static_cast<std::uint16_t>(id);
    return value;
}

// ---- Lists -------------------------------------------------------------------------------------

void List::CopyAllValues(const CssComponentList& other) { m_values = other.m_values; }

void List::TakeAllValues(CssComponentList& other) { m_values = std::move(other.m_values); }

namespace {

// printf's "%.Nf" (correctly rounded, the same digits) without its cost.
std::string Fixed(double number, int decimals, const char* suffix) {
    // The largest double has 309 digits before the point, so sign, point and one decimal still
    // fit. to_chars writes no terminator, hence the end pointer below; if it fails, only the
    // suffix is returned. With one decimal and "px", 12.34 becomes "12.3px".
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    text += suffix;
    return text;
}

// The codes are the ones LookupUnit hands out. A unit without a case prints as a bare number, so 2
// with code 2 (em) gives "2.0".
const char* UnitSuffix(int unit) {
    switch (unit) {
    case 44: return "px";
    case 47: return "deg";
    case 53: return "s";
    case 54: return "ms";
    case 63: return "dppx";
    default: return "";
    }
}

std::string ColorText(std::uint32_t color) {
    // Alpha is printed as a byte, not as a fraction: 0x800000FF becomes "rgba(255,0,0,128)". With
    // alpha 0 the other three bytes do not show in the text at all.
    const unsigned red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF, alpha = color >> 24;
    char buffer[48];
    if (alpha == 255)
        std::snprintf(buffer, sizeof buffer, "rgb(%u,%u,%u)", red, green, blue);
    else if (alpha == 0)
        return "transparent";
    else
        std::snprintf(buffer, sizeof buffer, "rgba(%u,%u,%u,%u)", red, green, blue, alpha);
    return buffer;
}

}  // namespace

std::string Value::GetText() const {
    if (m_type == kCssKeyword)
        return m_text.IsEmpty() ? CssKeywordName(GetId()) : std::string(m_text.View());
    if (m_type == kCssFunctionText)
        return std::string(m_text.View());
    return std::string();
}

// Kinds without a case, raw tokens among them, give an empty string.
std::string Value::ToText() const {
    switch (m_type) {
    case kCssInvalid: return "invalid";
    case kCssKeyword: return GetText();
    case kCssUrl: return "url(" + std::string(m_text.View()) + ")";
    case kCssDimension: return Fixed(GetNumber(), 1, UnitSuffix(m_unit));
    case kCssPercentage: return Fixed(GetNumber(), 0, "%");
    case kCssNumber: return Fixed(GetNumber(), 1, "");
    case kCssColor:
    case kCssComputedColor: return ColorText(GetColor());
    case kCssOperator: {
        static const char* const kOperators[] = {"", "+", "-", "*", "/", "(", ")", ","};
        // Checked against the table's size below, so a code past 7 prints nothing instead of
        // reading beyond the array.
        const unsigned code = GetId();
        return code < std::size(kOperators) ? kOperators[code] : "";
    }
    case kCssFunction: {
        // Only the closing parenthesis is added here. Arguments are joined with blanks, since a
        // comma can be a component of its own: 1, operator 7 and 2 print as "1.0 , 2.0".
        std::string text = CssFunctionName(GetId());
        if (m_children)
            text += ValueListToText(*m_children, false);
        return text + ")";
    }
    default: return std::string();
    }
}

std::string CCssEngineTypes::ValueListToText(const CssComponentList& list, bool forceCommas) {
    std::string text;
    // The separator depends on the text so far, not on the index. Empty items at the front add
    // nothing, but a later one still gets its separator: "a", "" and "b" give two blanks between a
    // and b.
    for (const CssComponentValue& value : list.m_values) {
        if (!text.empty())
            text += forceCommas ? ',' : ' ';
        text += value.ToText();
    }
    return text;
}

// ---- Units -------------------------------------------------------------------------------------

int CCssEngineTypes::LookupUnit(const std::string& name) {
    // IsLengthValue and IsResolutionValue compare ranges of these codes, so a new unit needs a
    // number inside its group. "x" and "dppx" share 63 and cannot be told apart afterwards.
    static const std::unordered_map<std::string, int> kUnits = {
        {"em", 2},     {"rem", 3},    {"ex", 4},     {"rex", 5},    {"cap", 6},    {"rcap", 7},   {"ch", 8},
        {"rch", 9},    {"ic", 10},    {"ric", 11},   {"lh", 12},    {"rlh", 13},   {"vw", 14},    {"svw", 15},
        {"lvw", 16},   {"dvw", 17},   {"vh", 18},    {"svh", 19},   {"lvh", 20},   {"dvh", 21},   {"vi", 22},
        {"svi", 23},   {"lvi", 24},   {"dvi", 25},   {"vb", 26},    {"svb", 27},   {"lvb", 28},   {"dvb", 29},
        {"vmin", 30},  {"svmin", 31}, {"lvmin", 32}, {"dvmin", 33}, {"vmax", 34},  {"svmax", 35}, {"lvmax", 36},
        {"dvmax", 37}, {"cm", 38},    {"mm", 39},    {"q", 40},     {"in", 41},    {"pc", 42},    {"pt", 43},
        {"px", 44},    {"deg", 47},   {"grad", 48},  {"rad", 49},   {"turn", 50},  {"s", 53},     {"ms", 54},
        {"hz", 57},    {"khz", 58},   {"dpi", 61},   {"dpcm", 62},  {"dppx", 63},  {"x", 63},     {"n", 65},
        {"fr", 66},
    };
    // The longest names in the table have five letters, so longer input is refused before it is
    // copied. Adding a longer unit means raising this limit.
    if (name.empty() || name.size() > 5)
        return 0;
    std::string lowered(name);
    // Folds ASCII letters only, independent of the locale: "PX" finds 44 and "Q" finds 40.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto found = kUnits.find(lowered);
    return found == kUnits.end() ? 0 : found->second;
}

bool CCssEngineTypes::IsLengthValue(const CssComponentList& list) {
    if (list.size() != 1)
        return false;
    const CssComponentValue& value = list[0];
    // Code 0, which LookupUnit returns for an unknown name, is below the range and is refused.
    if (value.m_type == kCssDimension)
        return value.m_unit >= 1 && value.m_unit <= kCssUnitLastLength;
    // A bare zero counts as a length; a bare 5 or a percentage, even 0%, does not.
    return value.m_type == kCssNumber && value.GetNumber() == 0.0;
}

bool CCssEngineTypes::IsResolutionValue(const CssComponentList& list) {
    if (list.size() != 1)
        return false;
    const CssComponentValue& value = list[0];
    // Unlike lengths, a resolution has no unitless form here, so a plain 0 is refused.
    return value.m_type == kCssDimension && value.m_unit >= kCssUnitDpi && value.m_unit <= kCssUnitDppx;
}

// ---- Origin and shadow -------------------------------------------------------------------------

std::string CCssEngineTypes::DescribeValueOrigin(const CssComponentList& list) {
    // Tested before the origin is read: a word whose top byte is 10 or more gets no description,
    // not even "initial value".
    if (list.m_cascade >= 0x0A00000000000000ULL)
        return std::string();
    // Origins with a fixed text return here without touching the page or the lock; the others go
    // on to be named after their style sheet.
    switch (CascadeOrigin(list.m_cascade)) {
    case 0: return "initial value";
    case 1:
    case 8: return "browser settings";
    case 2:
    case 7: return "user stylesheet";
    case 3: return "HTML attributes";
    default: break;
    }
    UtfString address;
    if (list.m_source) {
        // The mutex covers only the walk from page to link; the parsing further down works on the
        // local address once the lock is gone.
        CThreadLock guard(g_theWeb.GetMutex());
        if (const CLink* link = list.m_source->GetOwnLink())
            address = link->GetUrl().Get();
    }
    // No address names nothing; parsing one would fail, and that is slow.
    if (address.empty())
        return std::string();
    // A page's values come from a sheet or two: the last name is kept.
    thread_local UtfString lastAddress;
    thread_local std::string lastName;
    if (address != lastAddress) {
        // A sheet at /css/main.css is named main.css; without a last segment the host stands in.
        // The address is recorded last, so the pair matches only after the name is set.
        CUrlParser url(address, nullptr);
        const UtfString& segment = CUrlParser::GetLastSegment(url);
        const UtfString& name = segment.empty() ? url.GetHost() : segment;
        lastName.assign(name.begin(), name.end());
        lastAddress = std::move(address);
    }
    return lastName;
}

// Gives the colour a text or box shadow shows, or 0 when the background is not a single colour or
// the shadow has neither blur nor offset.
std::uint32_t CCssEngineTypes::GetTextShadowColor(const CssPropertyValue& shadow, const CssPropertyValue& color,
                                                  const CssPropertyValue& background) {
    const CssComponentList& back = background.m_computed;
    if (!back.IsSingleColor())
        return 0;
    const CssComponentList& list = shadow.m_computed;
    if (list.IsSingle(kCssKeyword) && list[0].GetId() == 7)
        return 0;
    // The element's own colour is the default; a colour found in the shadow's list replaces it.
    std::uint32_t shadowColor = color.m_computed.IsSingleColor() ? color.m_computed[0].GetColor() : 0;
    double offsets[3] = {0.0, 0.0, 0.0};  // x, y, blur
    int dimensions = 0;
    for (const CssComponentValue& value : list.m_values) {
        if (value.m_type == kCssDimension) {
            // Lengths fill x, y and blur in the order they come; any past the third are dropped.
            if (dimensions < 3)
                offsets[dimensions] = value.GetNumber();
            ++dimensions;
        } else if (value.m_type == kCssColor) {
            shadowColor = value.GetColor();
        }
    }
    const std::uint32_t alpha = shadowColor >> 24;
    // The colour bytes survive with alpha 0, so a result other than 0 can still be fully
    // transparent.
    if (alpha == 0)
        return shadowColor & 0x00FFFFFF;
    if (offsets[2] > 0.0) {
        if (shadow.m_id == kCssPropertyTextShadow)
            return shadowColor;
        // Blurred box shadows are laid over the background at reduced opacity.
        const std::uint32_t reduced = static_cast<std::uint32_t>((std::uint64_t{alpha} * 4177919) / 8388608);
        const std::uint32_t backColor = back[0].GetColor();
        // An opaque shadow's alpha of 255 has just been cut to 127, making this about 0.498.
        const double a = reduced / 255.0;
        const double backAlpha = (backColor >> 24) / 255.0;
        // The result is opaque whatever the background's alpha. Opaque black over opaque white
        // gives 255 * (1 - 127/255), about 128 per channel; fractions are cut off, not rounded.
        std::uint32_t result = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            const double cs = ((shadowColor >> shift) & 0xFF) / 255.0;
            const double cb = ((backColor >> shift) & 0xFF) / 255.0;
            const double channel = 255.0 * (cs * a + cb * backAlpha * (1.0 - a));
            result |= (static_cast<std::uint32_t>(channel) & 0xFF) << shift;
        }
        return result;
    }
    // Without blur, an offset in either direction, negative included, is enough to show the shadow
    // at its full colour.
    if (offsets[0] != 0.0 || offsets[1] != 0.0)
        return shadowColor;
    return 0;
}
