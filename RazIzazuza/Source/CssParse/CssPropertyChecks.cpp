// The declaration checks against the property table, and the rule-context
// queries over the open-block stack.
#include <string>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssTables.h"
#include "CssParse/CssValueChecks.h"

namespace {

// Ids 46, 51, 52, 55, 56, 59 and 60 lie in the gaps and count as unknown, like anything below 1 or
// above 63. IsLengthUnit covers the first range only, so both must change together if length ids
// move.
bool IsKnownUnit(int unitId) {
    return (unitId >= 1 && unitId <= 45) || (unitId >= 47 && unitId <= 50) || unitId == 53 || unitId == 54 ||
           unitId == 57 || unitId == 58 || (unitId >= 61 && unitId <= 63);
}

bool IsLengthUnit(int unitId) {
    return unitId >= 1 && unitId <= 45;
}

const CssPropertyDef* PropertyRow(const CssToken* property) {
    return property ? CssLookupProperty(CssNormalizedName(*property)) : nullptr;
}

}  // namespace

// The full key, prefix plus name, is tried first, so a listed name never reaches the later tests.
// Custom properties, hacks and vendor extensions are then let through in that order, and only what
// is left fails. Hack findings still return true.
bool CCssParserDriver::CheckPropertyName(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return false;
    const std::string name = CssNormalizedName(*token);
    const CssPropertyDef* row = CssLookupProperty(m_descriptorPrefix + name);
    if (row) {
        if (row->flags == kCssDeprecated)
            Hack(pos, "W3cCssDeprecatedProperty", token);
        return true;
    }
    const std::string& text = token->GetTextRef();
    if (token->id == CssTokenCode::IDENT && text.size() >= 2 && text[0] == '-' && text[1] == '-')
        return true;
    if (CssIsHack(*token)) {
        Hack(pos, "W3cCssHack", token);
        return true;
    }
    if (CssIsVendorExtension(*token)) {
        Hack(pos, "W3cCssVendorExtension", token);
        return true;
    }
    // With "@font-face." as prefix, "margin" misses as "@font-face.margin" but is found bare, so
    // it is reported as misplaced rather than unknown. With an empty prefix the first lookup
    // already was the bare one.
    if (!m_descriptorPrefix.empty() && CssLookupProperty(name)) {
        // The issue names the at-rule rather than the property.
        CssToken atRule;
        atRule.Set(token->id, m_descriptorPrefix);
        Report(pos, "W3cCssPropertyNotAllowed", Intern(atRule));
    } else {
        Report(pos, "W3cCssUnknownProperty", token);
    }
    return false;
}

// Besides judging one value, this counts the CSS-wide keywords and system font names that
// CheckValueCount reads, so it has to run on the values before the count is checked. A missing
// property row yields true, as there is nothing to check against.
bool CCssParserDriver::CheckPropertyValue(const CssPosition& pos, const CssToken* token) {
    if (!m_propertyToken || !token)
        return true;
    const CssPropertyDef* row = PropertyRow(m_propertyToken);
    if (!row)
        return true;
    if (CssIsWideKeyword(*token)) {
        ++m_cssWideKeywordCount;
        return true;
    }
    const char* issue = nullptr;
    if (CssIsHack(*token)) {
        issue = "W3cCssHack";
    } else {
        const std::uint32_t flags = row->flags;
        if ((flags & ~kCssDeprecated) == 0)
            return true;
        // While m_uncheckedValueCount is positive, the type and sign checks are skipped, but
        // hacks, unknown functions and unknown units are still reported.
        const bool checked = m_uncheckedValueCount <= 0;
        static const char* const kBadValue = "W3cCssBadPropertyValue";
        switch (token->id) {
        case CssTokenCode::IDENT:
            // Counted before the unchecked exit, because the font rule in CheckValueCount needs
            // the number either way.
            if (CssIsSystemFontName(*token))
                ++m_systemFontKeywordCount;
            if (!checked)
                break;
            if ((flags & kCssColors) && (flags & kCssKeywords)) {
                if (!row->AcceptsKeyword(*token) && !CssIsColorKeyword(*token))
                    issue = kBadValue;
            } else if (flags & kCssColors) {
                if (!CssIsColorKeyword(*token))
                    issue = "W3cCssBadColor";
            } else if (flags & kCssKeywords) {
                if (!row->AcceptsKeyword(*token))
                    issue = kBadValue;
            } else {
                issue = kBadValue;
            }
            break;
        case CssTokenCode::FUNCTION:
        case CssTokenCode::IE_FILTER:
            if (CssIsVendorExtension(*token))
                issue = "W3cCssVendorExtension";
            else if (CssLookupFunction(CssNormalizedName(*token)) == 0)
                issue = kBadValue;
            break;
        case CssTokenCode::STRING:
            if (checked && !(flags & kCssStrings))
                issue = kBadValue;
            break;
        case CssTokenCode::NUMBER:
            // A bare 0 passes as a length. Where integers but not general numbers are allowed, the
            // text is searched for a dot, so "2" passes and "2.0" does not.
            if (!checked || ((flags & kCssLengths) && token->number == 0))
                break;
            if (!(flags & (kCssOpacities | kCssNumbers | kCssIntegers)))
                issue = kBadValue;
            else if ((flags & kCssIntegers) && !(flags & kCssNumbers) && token->text.find('.') != std::string::npos)
                issue = kBadValue;
            break;
        case CssTokenCode::PERCENTAGE:
            if (checked && !(flags & (kCssOpacities | kCssPercentages)))
                issue = kBadValue;
            break;
        case CssTokenCode::DIMENSION:
            if (!IsKnownUnit(token->unitId))
                issue = "W3cCssUnknownUnit";
            else if (checked && (flags & kCssLengths) && !IsLengthUnit(token->unitId))
                issue = kBadValue;
            break;
        default:
            break;
        }
        // This runs after the switch and may replace an issue chosen there: for a property that
        // forbids negatives, a negative value with an unknown unit is reported as a bad value.
        if (checked) {
            if ((flags & kCssNotNegative) && token->number < 0)
                issue = kBadValue;
            else if ((flags & kCssPositive) && token->number <= 0)
                issue = kBadValue;
        }
    }
    if (!issue)
        return true;
    m_currentList = &m_componentList;
    CssResetToInvalid(m_componentList);
    // A hack invalidates the component list like the other issues, yet the value is still
    // accepted.
    if (issue == std::string_view("W3cCssHack")) {
        Hack(pos, issue, token);
        return true;
    }
    Report(pos, issue, token);
    return false;
}

// The order of the tests matters: a CSS-wide keyword must stand alone even where any count is
// allowed, and 0 and kCssFontRule are special values that must be handled before counts is read as
// a bit mask.
bool CCssParserDriver::CheckValueCount(const CssPosition& pos) {
    const CssPropertyDef* row = PropertyRow(m_propertyToken);
    if (!row)
        return true;
    const char* issue = nullptr;
    if (m_cssWideKeywordCount > 0 && m_valueCount > 1) {
        issue = "W3cCssTooManyPropertyValues";
    } else if (row->counts == 0) {
        return true;
    } else if (row->counts == kCssFontRule) {
        // A single value is enough for a system font or a CSS-wide keyword; otherwise two are
        // needed.
        if (m_uncheckedValueCount != 0 || m_systemFontKeywordCount == 1 || m_cssWideKeywordCount == 1 ||
            m_valueCount >= 2)
            return true;
        issue = "W3cCssTooFewPropertyValues";
    } else if (m_uncheckedValueCount != 0) {
        return true;
    } else if (m_valueCount <= 0) {
        if (!m_currentList->empty())
            return true;
        issue = "W3cCssTooFewPropertyValues";
    } else if (m_valueCount <= 4) {
        // Bit n allows n values. With mask 6, two values test 1 << 2 = 4 and pass, while three
        // test 8 and fail.
        if (row->counts & (1 << m_valueCount))
            return true;
        issue = "W3cCssTooManyPropertyValues";
    } else {
        issue = "W3cCssTooManyPropertyValues";
    }
    Report(pos, issue, m_propertyToken);
    return false;
}

// Searches from the innermost block. Without searchOutward only that block is considered. The
// result points into the rule itself, so it must not be used after the rule is gone; null means no
// media or import rule was found.
std::vector<CCssEngineTypes::CssMediaQuery>* CCssParserDriver::GetEnclosingMediaList(bool searchOutward) {
    for (auto it = m_openBlocks.rbegin(); it != m_openBlocks.rend(); ++it) {
        CCssEngineTypes::CssRule* rule = it->get();
        if (rule && rule->m_type == 4)
            return &static_cast<CCssEngineTypes::CssAtMediaRule*>(rule)->m_mediaQueries;
        if (rule && rule->m_type == 3)
            return &static_cast<CCssEngineTypes::CssAtImportRule*>(rule)->m_mediaQueries;
        if (!searchOutward)
            return nullptr;
    }
    return nullptr;
}

// Every open supports rule must hold and every open media rule needs at least one matching query.
// Other rules and null entries have no effect, so an empty stack gives true.
bool CCssParserDriver::EnclosingConditionsHold() const {
    bool holds = true;
    for (const CssRulePtr& rule : m_openBlocks) {
        if (!rule)
            continue;
        if (rule->m_type == 12) {
            holds = holds && static_cast<const CCssEngineTypes::CssAtSupportsRule*>(rule.get())->m_conditionResult;
        } else if (rule->m_type == 4) {
            bool matched = false;
            for (const auto& query : static_cast<const CCssEngineTypes::CssAtMediaRule*>(rule.get())->m_mediaQueries)
                if (query.Matches(1)) {
                    matched = true;
                    break;
                }
            holds = holds && matched;
        }
    }
    return holds;
}

// The name must be passed in normalized form, since only the token's side is normalized here.
bool CCssParserDriver::IsCurrentProperty(std::string_view name) const {
    return m_propertyToken && CssNormalizedName(*m_propertyToken) == name;
}
