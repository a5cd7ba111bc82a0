// One property value from its specified list to its computed list: the
// CSS-wide keywords, var() substitution and the re-parse of what it gives,
// the fallback for invalid values, component resolution and math functions.
// Custom properties and shorthands that waited for substitution come here too.
#include <utility>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssSelect/CssComputedStyle.h"
#include "CssSelect/CssMath.h"
#include "CssSelect/CssStatics.h"

namespace {

using Types = CCssEngineTypes;
using List = Types::CssComponentList;
using Value = Types::CssComponentValue;

// IsCssWideKeyword tests the range from the first to the last of these, so the ids must stay
// contiguous.
enum : std::uint16_t { kKwInherit = 1, kKwInitial = 2, kKwUnset = 3, kKwRevert = 4 };
// Contiguous for the same reason: IsMathFunction tests the range, and the switches below take
// whatever is left in it as clamp.
enum : std::uint16_t { kFnCalc = 1, kFnMin = 2, kFnMax = 3, kFnClamp = 4 };

// Bounds the recursion between SubstituteVars and ResolveVar. Custom properties that refer to each
// other in a circle also end here, as invalid.
constexpr int kMostVarDepth = 20;

bool IsCssWideKeyword(const List& list) {
    // The keyword has to be the whole value; next to other components it is not treated as
    // CSS-wide.
    return list.IsSingle(Types::kCssKeyword) && list[0].GetId() >= kKwInherit && list[0].GetId() <= kKwRevert;
}

bool StartsWith(const List& list, int type) { return !list.empty() && list[0].m_type == type; }

bool StartsUnsubstituted(const List& list) {
    // The first component decides: a reference or a raw token there means the list has not been
    // parsed for its property. SubstituteVars emits only tokens or a marker, so the same test
    // tells afterwards whether a re-parse is due.
    return StartsWith(list, Types::kCssFunctionText) || StartsWith(list, Types::kCssToken);
}

bool IsMathFunction(const Value& value) {
    return value.m_type == Types::kCssFunction && value.GetId() >= kFnCalc && value.GetId() <= kFnClamp;
}

// Values from one list and words from another, so a replaced value keeps the words of the
// declaration it stands in for.
void CopyWith(List& out, const List& list, const List& words) {
    out.m_values = list.m_values;
    out.CopyWords(words);
}

// Leaves the words of the list alone, so callers may copy them before or after. Used for the
// marker types, which StartsWith then recognises.
void MakeSingle(List& out, int type) {
    out.m_values.clear();
    out.m_values.emplace_back();
    out.m_values[0].m_type = static_cast<std::uint8_t>(type);
}

// The position flags of a style that another element takes over read these
// specified lists again (see ComputePositionFlags); no other is read once
// its property is computed.
bool IsSpecifiedReadLater(std::int32_t id) {
    using Style = Types::CssComputedStyle;
    return id == Style::SurroundGroup::kIds[Style::SurroundGroup::kMarginLeft] ||
           id == Style::SurroundGroup::kIds[Style::SurroundGroup::kMarginTop] ||
           id == Style::BoxGroup::kIds[Style::BoxGroup::kLeft] || id == Style::BoxGroup::kIds[Style::BoxGroup::kTop] ||
           id == Style::BackgroundGroup::kIds[Style::BackgroundGroup::kBackgroundColor] ||
           id == Types::kCssPropertyCustom;
}

// The resolved specified list becomes the computed one: moved where nothing
// reads it afterwards (a copy per property was most of the computation),
// copied where something does. Its words stay in either case.
void TakeSpecified(List& computed, Types::CssPropertyValue& value) {
    List& specified = value.m_specified;
    if (IsSpecifiedReadLater(value.m_id))
        computed.CopyValues(specified);
    else
        computed.TakeValues(specified);
    computed.CopyWords(specified);
}

// The inherited or the initial value, as both step 6 and the fallback take it.
void InheritedOrInitial(List& out, const Types::CssPropertyValue& parent, const Types::CssInitialValue& descriptor) {
    // Unlike in InvalidValueFallback, the words come from the same list as the values.
    const List& from = descriptor.m_inherited ? parent.m_computed : descriptor.m_initial;
    out.CopyValues(from);
    out.CopyWords(from);
}

}  // namespace

// Only the values go; the words of the list stay.
void CCssEngine::ClearComponentList(CssComponentList& list) { list.m_values.clear(); }

const CCssEngine::CssPropertyValue& CCssEngine::GetCustomProperty(const CssCustomProperties* customs,
                                                                  const CCssPooledString& name) {
    // Without a map the shared unset value is returned, so callers can use the reference without a
    // null test.
    return customs ? customs->Find(name) : CssCustomProperties::UnsetValue();
}

// ---- Specified values ----------------------------------------------------------------------

void CCssEngine::SetSpecifiedValue(CssPropertyValue& value, const CssPropertyValue& parent,
                                   const CssInitialValue& descriptor) {
    // A reference, so the revert handling below also changes the winner that value keeps.
    CssValueRef& winner = value.m_winner;
    // revert hands over to the browser's own declaration. If there is none the winner stays empty,
    // and the property is inherited or initial like one never declared.
    if (winner.m_value && winner.m_value->IsSingle(kCssKeyword) && (*winner.m_value)[0].GetId() == kKwRevert) {
        winner = CssValueRef();
        const CssComponentList* browser = value.m_uaWinner.m_value;
        if (browser && !browser->empty()) {
            winner.m_value = browser;
            // The two masks split the 64 bits without overlap: bits 20 to 55 come from m_uaWinner,
            // the 20 below and the 8 above from the list itself.
            winner.m_cascade = (browser->m_cascade & 0xFF000000000FFFFFULL) |
                               (value.m_uaWinner.m_cascade & 0x00FFFFFFFFF00000ULL);
            winner.m_parser = browser->m_parser;
            winner.m_source = browser->m_source;
        }
    }
    CssComponentList& specified = value.m_specified;
    if (winner.m_value && !winner.m_value->empty()) {
        // Copied, not taken: the winner points at the declared list, and ComputeValue later
        // resolves the specified one in place.
        specified.CopyValues(*winner.m_value);
        specified.m_cascade = winner.m_cascade;
        specified.m_parser = winner.m_parser;
        specified.m_source = winner.m_source;
    } else {
        InheritedOrInitial(specified, parent, descriptor);
    }
    if (IsCssWideKeyword(specified)) {
        // A separate list is needed because ApplyCssWideKeyword clears its output before it reads
        // its input.
        CssComponentList out;
        ApplyCssWideKeyword(out, specified, parent, descriptor);
        specified = std::move(out);
    }
}

void CCssEngine::ApplyCssWideKeyword(CssComponentList& out, const CssComponentList& list,
                                     const CssPropertyValue& parent, const CssInitialValue& descriptor) {
    out = CssComponentList();
    if (!IsCssWideKeyword(list))
        return;
    std::uint16_t keyword = list[0].GetId();
    // unset is settled first, so only inherit, initial and revert remain for the branches below.
    if (keyword == kKwUnset)
        keyword = descriptor.m_inherited ? kKwInherit : kKwInitial;
    // An inherited list brings its own words along. With nothing computed on the parent, inherit
    // falls through to the initial value.
    if (keyword == kKwInherit && !parent.m_computed.empty()) {
        out = parent.m_computed;
    } else if (keyword != kKwRevert) {
        out.m_values = descriptor.m_initial.m_values;
        out.CopyWords(list);
    }
}

void CCssEngine::InvalidValueFallback(CssComponentList& out, const CssPropertyValue& value,
                                      const CssComponentList& list, const CssPropertyValue& parent,
                                      const CssInitialValue& descriptor) {
    // A custom property has no initial value to fall back on, so it gets the marker that makes
    // ResolveVar try the fallback of a reference.
    if (value.m_id == kCssPropertyCustom) {
        MakeSingle(out, kCssUnsetCustom);
        out.CopyWords(list);
    } else if (descriptor.m_inherited) {
        // The parent's computed list: its specified one would be resolved a
        // second time here (2em of 2em).
        out = parent.m_computed;
    } else {
        // The initial value under the words of the invalid declaration.
        CopyWith(out, descriptor.m_initial, list);
    }
}

// ---- var() substitution --------------------------------------------------------------------

void CCssEngine::SubstituteVars(CssComponentList& out, const CssPropertyValue& value, const CssComponentList& list,
                                const CssPropertyValue& parent, const CssInitialValue& descriptor,
                                const CssCustomProperties* customs, int depth, CssVarBudget& budget) {
    // Cleared before the list is read, so the output must not be the input. The result is a flat
    // list: a token, a reference that yields two tokens and another token become four tokens.
    out = CssComponentList();
    out.CopyWords(list);
    // One bad reference spoils the whole value, so everything gathered so far is replaced by the
    // single marker.
    const auto invalid = [&out] {
        MakeSingle(out, kCssInvalid);
    };
    // The budget is shared by all nested calls of one substitution; once it is exceeded, each of
    // them gives up at once.
    if (budget.m_exceeded)
        return invalid();
    for (const CssComponentValue& component : list.m_values) {
        if (component.m_type == kCssFunctionText) {
            CssComponentList resolved;
            // The first reference is resolved at depth 1, which ResolveVar uses to recognise the
            // outermost one.
            ResolveVar(resolved, value, component, parent, descriptor, customs, depth + 1, budget);
            if (budget.m_exceeded || StartsWith(resolved, kCssInvalid) || StartsWith(resolved, kCssUnsetCustom))
                return invalid();
            // Tested before the append, so the list never grows past kMost even when single
            // results are within it.
            if (out.size() + resolved.size() > CssVarBudget::kMost)
                return invalid();
            for (CssComponentValue& item : resolved.m_values)
                out.m_values.push_back(std::move(item));
            continue;
        }
        // Anything that is neither a reference nor a token is dropped.
        if (component.m_type != kCssToken)
            continue;
        // Only tokens copied here are charged; those from a reference were charged while it was
        // resolved.
        if (!budget.SpendComponent() || out.size() >= CssVarBudget::kMost)
            return invalid();
        out.m_values.push_back(component);
    }
}

void CCssEngine::ResolveVar(CssComponentList& out, const CssPropertyValue& value, const CssComponentValue& reference,
                            const CssPropertyValue& parent, const CssInitialValue& descriptor,
                            const CssCustomProperties* customs, int depth, CssVarBudget& budget) {
    out = CssComponentList();
    // Calls at depth 1 to 20 go through and one at 21 is invalid. A fallback uses two levels: its
    // list is substituted at depth + 1 and references in it are resolved at depth + 2.
    if (depth > kMostVarDepth || !budget.SpendReference()) {
        MakeSingle(out, kCssInvalid);
        return;
    }
    // A custom property computed already (the parent's, or one of the
    // element's own computed before this one) is taken as computed: each link
    // of a chain is substituted once, not again for every reference to it.
    const CssPropertyValue& custom = GetCustomProperty(customs, reference.m_text);
    const CssComponentList& declared = custom.m_computed.empty() ? custom.m_specified : custom.m_computed;
    out.CopyWords(declared);
    // A custom property set to initial counts as not set, so the reference goes on to its
    // fallback.
    if (declared.IsSingle(kCssKeyword) && declared[0].GetId() == kKwInitial) {
        MakeSingle(out, kCssUnsetCustom);
    } else {
        // Copied with the rebuild: each nested var() replaced by its result in
        // place, every copied component paid for.
        out.m_values.reserve(declared.size());
        for (const CssComponentValue& component : declared.m_values) {
            if (component.m_type == kCssFunctionText) {
                CssComponentList nested;
                ResolveVar(nested, value, component, parent, descriptor, customs, depth + 1, budget);
                // The budget is tested as well as the marker, because a nested call that ran out
                // may return with its list unfinished.
                if (budget.m_exceeded || StartsWith(nested, kCssInvalid)) {
                    MakeSingle(out, kCssInvalid);
                    break;
                }
                if (out.size() + nested.size() > CssVarBudget::kMost) {
                    // Being too long ends the whole substitution: the return after the loop comes
                    // before the fallback, so no fallback is tried for it.
                    budget.m_exceeded = true;
                    MakeSingle(out, kCssInvalid);
                    break;
                }
                for (CssComponentValue& item : nested.m_values)
                    out.m_values.push_back(std::move(item));
            } else {
                if (!budget.SpendComponent()) {
                    MakeSingle(out, kCssInvalid);
                    break;
                }
                out.m_values.push_back(component);
            }
        }
    }
    // The output may be incomplete here; callers test m_exceeded before they use it.
    if (budget.m_exceeded)
        return;
    // For an ordinary property, an invalid result of the outermost reference still gets that
    // reference's fallback. Inside a custom property or at a deeper level it stays invalid and
    // travels up.
    if (value.m_id != kCssPropertyCustom && depth == 1 && StartsWith(out, kCssInvalid))
        MakeSingle(out, kCssUnsetCustom);
    // m_children holds the fallback, which may contain references of its own. No list at all makes
    // the reference invalid, while a list without components gives an empty result.
    if (StartsWith(out, kCssUnsetCustom)) {
        if (reference.m_children)
            SubstituteVars(out, value, *reference.m_children, parent, descriptor, customs, depth + 1, budget);
        else
            MakeSingle(out, kCssInvalid);
    }
}

// ---- Computation ---------------------------------------------------------------------------

void CCssEngine::ComputeValue(CssPropertyValue& value, CssApplyContext& context, CssElement& element,
                              const CssPropertyValue& parent, const CssInitialValue& descriptor,
                              CssValueContext& valueContext) {
    CssComponentList& specified = value.m_specified;
    CssComponentList& computed = value.m_computed;
    // Shortcut for a value no declaration set, so it was inherited or is the initial one. A single
    // component in final form needs no resolution; other values, such as an em length or a
    // translucent colour, take the long way.
    if (!value.m_winner.m_value && element.m_parent && specified.size() == 1) {
        const CssComponentValue& only = specified[0];
        const bool final = only.m_type == kCssString ||
                           (only.m_type == kCssDimension && only.m_unit == kCssUnitPx) ||
                           (only.IsColor() && only.GetAlpha() == 255) ||
                           (only.m_type == kCssKeyword && !only.m_children && KeepsKeyword(value.m_id, only.GetId()));
        if (final) {
            TakeSpecified(computed, value);
            return;
        }
    }
    computed.m_values.clear();
    // Set before any return below, so that even a value that ends up empty carries its words.
    computed.CopyWords(specified);
    if (StartsUnsubstituted(specified)) {
        CssComponentList out;
        CssVarBudget budget;
        SubstituteVars(out, value, specified, parent, descriptor, valueContext.m_customProperties, 0, budget);
        specified = std::move(out);
        // Substitution yields raw tokens, which only now can be parsed for this property. The
        // invalid marker is not a token and skips the re-parse.
        if (StartsUnsubstituted(specified)) {
            ReparseValue(out, specified, descriptor, specified.m_source);
            specified = std::move(out);
        }
        // SetSpecifiedValue saw only the unsubstituted text, so a keyword that comes out of it, as
        // from var(--x, inherit), has to be applied here.
        if (IsCssWideKeyword(specified)) {
            ApplyCssWideKeyword(out, specified, parent, descriptor);
            specified = std::move(out);
        }
    }
    if (specified.empty())
        return;
    // A longhand still waiting for its part of a shorthand that substitution
    // left invalid would otherwise compute to the placeholder itself.
    if (StartsWith(specified, kCssInvalid) || StartsWith(specified, kCssPending)) {
        CssComponentList out;
        InvalidValueFallback(out, value, specified, parent, descriptor);
        specified = std::move(out);
    }
    // Resolved in place in the specified list, before that list is moved or copied to the computed
    // one.
    for (CssComponentValue& component : specified.m_values)
        ResolveComponent(value, context, element, parent, descriptor, valueContext, component);
    // From here on only the computed list may be read, since the specified one may have given up
    // its values.
    TakeSpecified(computed, value);
    if (computed.empty())
        return;
    const CssComponentValue& first = computed[0];
    // Runs after the components are resolved, so the functions find resolved arguments. They work
    // on the computed list of value.
    if (IsMathFunction(first)) {
        switch (first.GetId()) {
        case kFnCalc: ComputeCalc(value, descriptor); break;
        case kFnMin: ComputeMin(value, descriptor); break;
        case kFnMax: ComputeMax(value, descriptor); break;
        default: ComputeClamp(value, descriptor); break;
        }
    }
    // Catches values that turned invalid during resolution or in a math function. A custom
    // property keeps the marker, because ResolveVar looks for it in references.
    if (StartsWith(computed, kCssInvalid) && value.m_id != kCssPropertyCustom)
        InheritedOrInitial(computed, parent, descriptor);
}

void CCssEngine::ComputeCustomProperty(CssPropertyValue& custom, const CCssPooledString& name,
                                       const CssComputedStyle& parentStyle, CssValueContext& valueContext) {
    if (!StartsUnsubstituted(custom.m_specified)) {
        // Nothing to substitute: the value computes to itself.
        custom.m_computed = custom.m_specified;
        return;
    }
    // The parent's property of the same name, looked up in the parent style and not in the
    // element's own map.
    const CssPropertyValue& parent = GetCustomProperty(parentStyle.m_customProperties, name);
    CssVarBudget budget;
    CssComponentList out;
    // The result stays a list of tokens: it is not parsed here, since that depends on the property
    // that refers to it. An invalid result is stored as the marker.
    SubstituteVars(out, custom, custom.m_specified, parent, g_cssInitialValues.m_customProperty,
                   valueContext.m_customProperties, 0, budget);
    custom.m_computed = std::move(out);
}

void CCssEngine::ComputeShorthandWithVars(CssComputedStyle& style, CssPropertyValue& shorthand,
                                          const CssPropertyValue& parentShorthand, const CssInitialValue& descriptor) {
    // Only shorthands with something left to substitute are handled. ComputeValue gives a longhand
    // that is still pending the fallback value, so this has to run before those longhands are
    // computed.
    if (!StartsUnsubstituted(shorthand.m_specified))
        return;
    CssVarBudget budget;
    CssComponentList value;
    SubstituteVars(value, shorthand, shorthand.m_specified, parentShorthand, descriptor, style.m_customProperties, 0,
                   budget);
    if (StartsUnsubstituted(value)) {
        CssComponentList parsed;
        // Parsed as the shorthand itself, with the source of its own declaration.
        ReparseValue(parsed, value, descriptor, shorthand.m_specified.m_source);
        value = std::move(parsed);
    }
    if (IsCssWideKeyword(value)) {
        CssComponentList out;
        ApplyCssWideKeyword(out, value, parentShorthand, descriptor);
        // The keyword is settled on the shorthand as a whole, from the parent's shorthand, before
        // anything is expanded.
        value = std::move(out);
    } else if (StartsWith(value, kCssInvalid)) {
        CssComponentList out;
        InvalidValueFallback(out, shorthand, value, parentShorthand, descriptor);
        value = std::move(out);
    }
    if (!value.empty() && IsMathFunction(value[0])) {
        // The math functions read and write the computed list of a property value, so a temporary
        // one with the same id carries the list through them.
        CssPropertyValue math(shorthand.m_id);
        math.m_computed = std::move(value);
        switch (math.m_computed[0].GetId()) {
        case kFnCalc: ComputeCalc(math, descriptor); break;
        case kFnMin: ComputeMin(math, descriptor); break;
        case kFnMax: ComputeMax(math, descriptor); break;
        default: ComputeClamp(math, descriptor); break;
        }
        value = std::move(math.m_computed);
    }
    // Copied because the value is moved into the declaration below; the two steps cannot change
    // places.
    shorthand.m_computed = value;
    // ExpandShorthand works on a declaration inside a rule, so a throwaway rule with this one
    // declaration, at index 0, is built for it.
    CssStyleRule scratch(1);
    CssDeclaration& declaration = scratch.m_declarations.m_declarations.emplace_back();
    declaration.m_property = shorthand.m_id;
    declaration.m_value = std::move(value);
    ExpandShorthand(scratch, 0, &style);
}
