// One component of a value resolved in place: keywords with fixed meanings,
// relative and absolute units, percentages against their base, unitless
// lengths, url() as a link of the page and the attr() forms of the browser
// sheet's presentational hints.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Check/Validator.h"
#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Html/HtmlValidator.h"

namespace {

using Types = CCssEngineTypes;
using Value = Types::CssComponentValue;
using List = Types::CssComponentList;

// Keyword ids of the keyword table.
enum : std::uint16_t {
    // These ids must match those of the loaded keyword table, because component ids are compared
    // with them directly. KeepsKeyword and ResolveKeyword both switch on them.
    kAuto = 5,
    kNormal = 8,
    kCurrentColor = 11,
    kTransparent = 13,
    kContain = 141,
    kCover = 160,
    kThin = 161,
    kMedium = 162,
    kThick = 163,
    kSmaller = 168,
    kLarger = 169,
    kXxSmall = 170,
    kXSmall = 171,
    kSmall = 172,
    kLarge = 173,
    kXLarge = 174,
    kXxLarge = 175,
    kXxxLarge = 176,
    kBold = 177,
    kBolder = 178,
    kLighter = 179,
};

// Property ids.
enum : std::int32_t {
    // Only properties with a rule of their own are named here. ResolvePercentage also lists
    // further ids as bare numbers, so a renumbering has to reach those too.
    kBackground = 7,
    kBackgroundImage = 9,
    kBackgroundSize = 11,
    kBorder = 12,
    kBottom = 32,
    kCursor = 37,
    kFontSize = 42,
    kFontWeight = 43,
    kHeight = 44,
    kLeft = 45,
    kLetterSpacing = 46,
    kLineHeight = 47,
    kMaxHeight = 53,
    kMinHeight = 55,
    kOpacity = 57,
    kTop = 77,
    kWordSpacing = 83,
};

// attr() kinds.
enum : std::uint8_t {
    // The kinds share the number space of the component types and must stay consecutive, since
    // GetAttrValue accepts the range from the first to the last.
    kAttrString = 18,
    kAttrUrl = 19,
    kAttrNumber = 20,
    kAttrLegacyColor = 21,
    kAttrLegacyFontSize = 22,
    kAttrCharacterWidth = 23,
};

Value Px(double number) { return Value::Dimension(number, Types::kCssUnitPx); }

// The number of a list that is exactly one px dimension, else 0.
double SinglePx(const List& list) {
    // Two components, a percentage or a keyword all give 0, so a caller cannot tell "0px" from a
    // value that is not a px length.
    return list.IsSingle(Types::kCssDimension) && list[0].m_unit == Types::kCssUnitPx ? list[0].GetNumber() : 0.0;
}

// Reads the computed font size, so that must be settled before other values of the element. Until
// then the answer is 0 and lengths based on it become 0px.
double ElementFontSize(const Types::CssValueContext& valueContext) {
    return valueContext.m_fontSize ? SinglePx(valueContext.m_fontSize->m_computed) : 0.0;
}

// Looks at the whole specified value, not at the component in hand: once the first component is a
// function, the rule covers each component of that value.
bool StartsWithFunction(const Types::CssPropertyValue& value) {
    return !value.m_specified.empty() && value.m_specified[0].m_type == Types::kCssFunction;
}

// What rem units resolve against: the root's own font size starts from the
// device default; everything else reads the root's computed font size.
double RootFontSize(const Types::CssPropertyValue& value, Types::CssApplyContext& context,
                    const Types::CssElement& element, const Types::CssValueContext& valueContext) {
    const double fallback = static_cast<double>(context.m_defaultFontSize);
    if (!element.m_parent) {
        // The root is being computed: whatever an earlier run read is stale.
        context.m_rootFontSize = 0;
        // A root font size cannot be based on itself: 2rem with a device default of 16 gives 32px.
        if (value.m_id == kFontSize)
            return fallback;
        const double own = ElementFontSize(valueContext);
        return own > 0 ? own : fallback;
    }
    // Zero or less means not read yet. The climb to the root is then made once and the result
    // serves later elements, until a root is resolved again and clears it.
    if (context.m_rootFontSize <= 0) {
        const Types::CssElement* root = &element;
        while (root->m_parent)
            root = root->m_parent;
        double size = 0;
        // A root without a style, or whose font size is not a single px length, leaves 0 here, and
        // the device default is stored in its place.
        if (root->m_style && root->m_style->m_textInherited)
            size = SinglePx((*root->m_style->m_textInherited)[Types::CssComputedStyle::TextInheritedGroup::kFontSize]
                                .m_computed);
        context.m_rootFontSize = size > 0 ? size : fallback;
    }
    return context.m_rootFontSize;
}

// The leading decimal number of an attribute; 0 when there is none or it is
// not finite ("inf" would reach the layout's integer pixels).
double LeadingNumber(const std::string& text) {
    // strtod stops at the first character that cannot belong to the number, so "12px" gives 12 and
    // "abc" gives 0.
    const double number = std::strtod(text.c_str(), nullptr);
    return std::isfinite(number) ? number : 0.0;
}

}  // namespace

// Replaces the component in place according to its type. The attr() forms first become an ordinary
// component and then call the matching resolver themselves, because the switch is not run again
// for the new type.
void CCssEngine::ResolveComponent(CssPropertyValue& value, CssApplyContext& context, CssElement& element,
                                  const CssPropertyValue& parent, const CssInitialValue& descriptor,
                                  CssValueContext& valueContext, CssComponentValue& component) {
    // Children go first, since the switch below may assign a new component over this one. They are
    // resolved under the same property, so a percentage in a nested list uses the same base.
    if (component.m_children)
        for (CssComponentValue& child : component.m_children->m_values)
            ResolveComponent(value, context, element, parent, descriptor, valueContext, child);

    std::string text;
    switch (component.m_type) {
    case kCssKeyword:
        ResolveKeyword(value, parent, valueContext, component);
        break;
    case kCssUrl:
        ResolveUrl(value, context, valueContext, component);
        break;
    case kCssDimension:
        ResolveDimension(value, context, element, valueContext, component);
        break;
    case kCssPercentage:
        ResolvePercentage(value, parent, valueContext, component);
        break;
    case kCssNumber:
        // The font size is cut to whole pixels first: 1.5 at 16.8px is 1.5 * 16 = 24px. This test
        // comes before the function test, so it also holds for line heights that start with a
        // function.
        if (value.m_id == kLineHeight)
            component = Px(component.GetNumber() * std::trunc(ElementFontSize(valueContext)));
        else if (!StartsWithFunction(value) && descriptor.m_lengthKind != 0)
            component = Value::Dimension(component.GetNumber(), descriptor.m_unit);
        break;
    case kAttrString:
        // When the attribute is missing the attr() component stays as it was; the next four kinds
        // do the same, and only the character width has a fallback.
        if (GetAttrValue(component, element, text))
            component = Value(kCssString, text);
        break;
    case kAttrUrl:
        if (GetAttrValue(component, element, text)) {
            component = Value(kCssUrl, text);
            ResolveUrl(value, context, valueContext, component);
        }
        break;
    case kAttrNumber:
        if (GetAttrValue(component, element, text)) {
            // The attr() component carries the unit, so it must be read before the assignment
            // replaces it; the new dimension is then brought to its final unit at once.
            component = Value::Dimension(LeadingNumber(text), component.m_unit);
            ResolveDimension(value, context, element, valueContext, component);
        }
        break;
    case kAttrLegacyColor:
        if (GetAttrValue(component, element, text))
            component = ParseLegacyColor(text);
        break;
    case kAttrLegacyFontSize:
        if (GetAttrValue(component, element, text)) {
            component = ParseLegacyFontSize(text);
            // Only a keyword needs more work, for instance one that depends on the parent's size;
            // another result stands as parsed.
            if (component.m_type == kCssKeyword)
                ResolveKeyword(value, parent, valueContext, component);
        }
        break;
    case kAttrCharacterWidth: {
        // A missing and an empty attribute both count as 20 characters. Text without a number is
        // not replaced and counts as 0.
        if (!GetAttrValue(component, element, text) || text.empty())
            text = "20";
        const double size = ElementFontSize(valueContext);
        // The first character takes 0.75 of the font size and each further one 0.5: 20 characters
        // at 16px give 19 * 8 + 12 = 164px.
        component = Px((LeadingNumber(text) - 1) * 0.5 * size + 0.75 * size);
        ResolveDimension(value, context, element, valueContext, component);
        break;
    }
    default:
        break;
    }
}

// True means the keyword is a final value for this property and ResolveKeyword leaves it alone.
// Any keyword without a case is kept.
bool CCssEngine::KeepsKeyword(std::int32_t property, std::uint16_t keyword) {
    switch (keyword) {
    case kAuto: return property != kBackgroundSize;
    case kNormal:
        return property != kFontWeight && property != kLetterSpacing && property != kWordSpacing &&
               property != kLineHeight;
    // From here to the default the property plays no part: these keywords are replaced wherever
    // they appear.
    case kCurrentColor:
    case kTransparent:
    case kContain:
    case kCover:
    case kThin:
    case kMedium:
    case kThick:
    case kSmaller:
    case kLarger:
    case kXxSmall:
    case kXSmall:
    case kSmall:
    case kLarge:
    case kXLarge:
    case kXxLarge:
    case kXxxLarge:
    case kBold:
    case kBolder:
    case kLighter: return false;
    default: return true;
    }
}

void CCssEngine::ResolveKeyword(const CssPropertyValue& value, const CssPropertyValue& parent,
                                const CssValueContext& valueContext, CssComponentValue& component) {
    // The keywords below are those KeepsKeyword names; a case added here
    // without it there would never be reached.
    if (KeepsKeyword(value.m_id, component.GetId()))
        return;
    // Without a single px size in the parent this is 0, and "smaller" and "larger" then give 0px.
    const auto parentPx = [&] { return SinglePx(parent.m_computed); };
    // Only the first component counts. A parent weight that is not numeric is taken as 0, so
    // "bolder" gives 400 and "lighter" gives 0.
    const auto parentWeight = [&] {
        const List& list = parent.m_computed;
        return !list.empty() && list[0].IsNumeric() ? list[0].GetNumber() : 0.0;
    };
    const std::int32_t id = value.m_id;
    switch (component.GetId()) {
    case kAuto:
        if (id == kBackgroundSize)
            component = Px(16);
        break;
    case kNormal:
        // For a line height the font size is cut to whole pixels as for a bare number: at 16.8px
        // the result is 1.1866 * 16 = 18.9856px.
        if (id == kFontWeight)
            component = Value::Number(400);
        else if (id == kLetterSpacing || id == kWordSpacing)
            component = Px(0);
        else if (id == kLineHeight)
            component = Px(1.1866 * std::trunc(ElementFontSize(valueContext)));
        break;
    case kCurrentColor: {
        // Copies the element's computed color, which must therefore be resolved first; with none
        // at hand the component becomes a default one.
        const List* color = valueContext.m_color ? &valueContext.m_color->m_computed : nullptr;
        if (color && !color->empty())
            component = (*color)[0];
        else
            component = Value();
        break;
    }
    case kTransparent:
        component = Value::Color(kCssColor, 0, 0, 0, 0);
        break;
    case kContain:
    case kCover:
        // No image is measured for either keyword; both stand for a fixed 160px.
        component = Px(160);
        break;
    case kThin: component = Px(1); break;
    // The keyword has two meanings: 16px as a font size, and 3px, between thin and thick, for
    // other properties.
    case kMedium: component = Px(id == kFontSize ? 16 : 3); break;
    case kThick: component = Px(5); break;
    // The step is a factor of 1.2 on the parent's size: 18px goes down to 15px, and 20px goes up
    // to 24px in the next case.
    case kSmaller: component = Px(parentPx() / 1.2); break;
    case kLarger: component = Px(parentPx() * 1.2); break;
    case kXxSmall: component = Px(9.6); break;
    case kXSmall: component = Px(12); break;
    case kSmall: component = Px(128.0 / 9.0); break;
    case kLarge: component = Px(19.2); break;
    case kXLarge: component = Px(24); break;
    case kXxLarge: component = Px(32); break;
    case kXxxLarge: component = Px(48); break;
    case kBold: component = Value::Number(700); break;
    case kBolder: {
        const double weight = parentWeight();
        // Parent weights of 300, 400 and 600 become 400, 700 and 900. From 750 up the result is at
        // least 900, and a parent of 950 keeps 950.
        component = Value::Number(weight < 350 ? 400 : weight < 550 ? 700 : weight < 750 ? 900 : std::max(900.0, weight));
        break;
    }
    case kLighter: {
        const double weight = parentWeight();
        // Parent weights of 400, 700 and 900 become 100, 400 and 700; one below 100 is kept, so
        // the result is never heavier than the parent.
        component = Value::Number(weight < 100 ? weight : weight < 550 ? 100 : weight < 750 ? 400 : 700);
        break;
    }
    default:
        break;
    }
}

// Works on unit numbers, and the ranges below depend on their order in the unit table. Lengths end
// in px, angles in degrees, times in seconds and resolutions in dppx.
void CCssEngine::ResolveDimension(const CssPropertyValue& value, CssApplyContext& context, const CssElement& element,
                                  const CssValueContext& valueContext, CssComponentValue& component) {
    const int unit = component.m_unit;
    const double v = component.GetNumber();
    const double width = static_cast<double>(context.m_viewportWidth);
    const double height = static_cast<double>(context.m_viewportHeight);
    constexpr double kPerCm = 96 / 2.54;
    // Even units use the element's font size and odd ones the root's: with sizes of 18px and 16px,
    // 2 of unit 2 is 36px and 2 of unit 3 is 32px.
    if (unit >= 2 && unit <= 13) {
        const double base = unit % 2 == 0 ? ElementFontSize(valueContext)
                                          : RootFontSize(value, context, element, valueContext);
        component = Px(v * base);
        return;
    }
    if (unit >= 14 && unit <= 37) {
        double base = 0;
        // The order of the tests matters: 14 to 17 and 22 to 25 take the width, which leaves 18 to
        // 21 and 26 to 29 for the height, then 30 to 33 the smaller side and 34 to 37 the larger.
        if (unit <= 17 || (unit >= 22 && unit <= 25))
            base = width;
        else if (unit <= 29)
            base = height;
        else if (unit <= 33)
            base = std::min(width, height);
        else
            base = std::max(width, height);
        component = Px(base * v / 100);
        return;
    }
    // All px factors come from 96px to the inch: 12 of unit 43 is 12 * 96 / 72 = 16px.
    switch (unit) {
    case 38: component = Px(v * kPerCm); break;
    case 39: component = Px(v * 96 / 2.54 / 10); break;
    case 40: component = Px(v * 96 / 2.54 / 40); break;
    case 41: component = Px(v * 96); break;
    case 42: component = Px(v * 96 / 6); break;
    case 43: component = Px(v * 96 / 72); break;
    // The three angle cases divide by their own full circle: 100 of unit 48 and 0.25 of unit 50
    // are both 90 degrees.
    case 48: component = Value::Dimension(v / 400 * 360, kCssUnitDeg); break;
    case 49: component = Value::Dimension(v / 6.283185307179586 * 360, kCssUnitDeg); break;
    case 50: component = Value::Dimension(v * 360, kCssUnitDeg); break;
    case kCssUnitMs: component = Value::Dimension(v / 1000, kCssUnitS); break;
    case 58: component = Value::Dimension(v * 1000, 57); break;
    case kCssUnitDpi: component = Value::Dimension(v / 96, kCssUnitDppx); break;
    case 62: component = Value::Dimension(v * 2.54 / 96, kCssUnitDppx); break;
    // A unit without a case keeps its number and unit.
    default: break;
    }
}

void CCssEngine::ResolvePercentage(const CssPropertyValue& value, const CssPropertyValue& parent,
                                   const CssValueContext& valueContext, CssComponentValue& component) {
    // The percentage stays one, because its base may belong to the function and not to the
    // property.
    if (StartsWithFunction(value))
        return;
    const double p = component.GetNumber();
    // The base stays 0 for a property without a case, and its percentage then becomes 0px.
    double base = 0;
    switch (value.m_id) {
    case kBackgroundSize:
    case kLeft:
    case 49: case 50: case 51: case 52:  // margins
    case 54: case 56:                    // min-width, max-width
    case 66: case 67: case 68: case 69:  // paddings
    case 71: case 75: case 82:           // right, text-indent, width
        // Margins and paddings use the width on all four sides, so 10% in an 800px wide container
        // is 80px at the top as well.
        base = static_cast<double>(valueContext.GetContainingWidth());
        break;
    case kBottom:
    case kHeight:
    case kMaxHeight:
    case kMinHeight:
    case kTop:
        // A percentage of an unknown height has no length, so it acts as "auto", which
        // KeepsKeyword leaves alone for these properties.
        if (valueContext.IsContainingHeightUnknown()) {
            component = Value::Keyword(kAuto, "auto");
            return;
        }
        base = static_cast<double>(valueContext.GetContainingHeight());
        break;
    case kFontSize:
        // The base is the parent's size, not the element's own, which is what is being computed:
        // 120% of 20px is 24px.
        base = SinglePx(parent.m_computed);
        break;
    case kLetterSpacing:
    case kWordSpacing:
        base = 0.9 * ElementFontSize(valueContext);
        break;
    case kLineHeight:
        // Unlike a bare number, a percentage uses the font size uncut: 150% at 16.8px is 25.2px,
        // where 1.5 gives 24px.
        base = ElementFontSize(valueContext);
        break;
    case kOpacity:
        // The result is a plain number held between 0 and 1, so 150% becomes 1.
        component = Value::Number(std::clamp(p / 100, 0.0, 1.0));
        return;
    default:
        break;
    }
    component = Px(base * p / 100);
}

void CCssEngine::ResolveUrl(const CssPropertyValue& value, CssApplyContext& context,
                            const CssValueContext& valueContext, CssComponentValue& component) {
    // Callers may pass an attribute's text unchecked: an empty one ends here and the url keeps no
    // image.
    if (component.m_type != kCssUrl || component.m_text.IsEmpty())
        return;
    const std::string text(component.m_text.View());
    CValidator* validator = valueContext.m_validator;
    const std::uint64_t location = value.m_specified.m_parser;

    // The location and the validator are part of the key, so the same text used elsewhere gets its
    // own entry and its own link. Their raw bytes have a fixed length at the end, which keeps keys
    // apart.
    std::string key = text;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&location), sizeof location);
    key.append(reinterpret_cast<const char*>(&validator), sizeof validator);
    const auto [entry, added] = context.m_resolvedUrls.try_emplace(std::move(key), nullptr);
    // The entry is made with a null result before the search, so a url that leads to no image is
    // also remembered and not looked up again under this key.
    if (added) {
        CLink probe(nullptr, text.c_str(), 1);
        CPage* page = g_theWeb.FindPageByLink(&probe);
        // A link is added only when the web has no page for the url and there is a validator to
        // own the request.
        if (!page && validator) {
            const bool image = value.m_id == kBackground || value.m_id == kBackgroundImage || value.m_id == kBorder ||
                               value.m_id == kCursor;
            CLink* link = validator->AddLink(text.c_str(), 3, location, true, 12, image ? "image/*" : "*/*");
            page = link ? link->GetTargetPage() : nullptr;
        }
        entry->second = page ? page->GetImageInfo(false) : nullptr;
    }
    // The component stays a url; its payload only carries the address of the image info and does
    // not own it. Without an image the payload is not touched.
    if (entry->second)
        component.m_payload = reinterpret_cast<std::uintptr_t>(entry->second);
}

// False means there is no such attribute, the component is not an attr() form, or it names
// nothing. The text is cleared first, so no earlier content is left after a failure.
bool CCssEngine::GetAttrValue(const CssComponentValue& component, CssElement& element, std::string& text) {
    text.clear();
    if (component.m_type < kAttrString || component.m_type > kAttrCharacterWidth || element.IsNull() ||
        component.m_text.IsEmpty())
        return false;
    // The name is only ever an attribute's name: a page's attr() text must
    // not become a query of the document.
    CssHashedName found;
    if (!element.GetCachedAttribute(CssHashedName(component.m_text.View()), found))
        return false;
    text.assign(found.View());
    return true;
}
