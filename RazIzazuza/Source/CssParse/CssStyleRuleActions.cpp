// The actions around a style rule: its open-block entry, its selectors and
// declarations handed to the engine, and its elements in the validator's tree.
#include <string>

#include "Check/CssValidator.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssValueChecks.h"
#include "Foundation/TextConvert.h"

namespace {

// Kinds on the open-block stack.
constexpr std::int32_t kStyleRuleKind = 1;
// Media and supports blocks are the two kinds that InEngineContext lets stand around a style rule;
// another kind around it keeps the rule from the engine.
constexpr std::int32_t kMediaKind = 4;
// BeginKeyframesRule pushes an entry of this kind and EndKeyframesRule removes it. InEngineContext
// answers false while it is on the stack.
constexpr std::int32_t kKeyframesKind = 7;
constexpr std::int32_t kSupportsKind = 12;
// This must equal the id CssTables.cpp gives "-qvx-presentational-hint", which is the 61st word of
// kMediaFeatures. A word inserted before it there shifts the id and breaks PresentationalHint.
constexpr std::int32_t kPresentationalHintFeature = 61;

// The size is tested before text[1] is read. A bare "--" counts as a custom name too.
bool IsCustomPropertyName(const CssToken& token) {
    const std::string& text = token.GetTextRef();
    return token.id == CssTokenCode::IDENT && text.size() >= 2 && text[0] == '-' && text[1] == '-';
}

bool IsCssWideKeyword(const CCssEngineTypes::CssComponentList& list) {
    if (!list.IsSingle(CCssEngineTypes::kCssKeyword))
        return false;
    // Ids 1 to 4 are inherit, initial, unset and revert in the keyword table. They count only when
    // they are the whole value, so "inherit 1" is not a CSS-wide keyword.
    const std::uint16_t id = list[0].GetId();
    return id >= 1 && id <= 4;
}

// ASCII names, nearly all, are widened as they are lowered, without a
// round trip through UTF-8.
WideString DeclarationElementName(const CssToken& property, bool inSupports) {
    // "Color" becomes "qvx-color" in a rule and "qvx-supports-color" inside a supports condition,
    // so the validator's tree keeps the two apart.
    const std::string_view prefix = inSupports ? "qvx-supports-" : "qvx-";
    const std::string& text = property.GetTextRef();
    WideString name;
    name.reserve(prefix.size() + text.size());
    for (const char c : prefix)
        name += static_cast<wchar_t>(c);
    for (const char c : text) {
        // The cast is needed because char may be signed, and a byte such as 0xC3 would then
        // compare as negative. One such byte drops the name built so far and starts over, since
        // the bytes of a UTF-8 sequence cannot be widened one at a time.
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::string lowered(prefix);
            for (const char d : text)
                lowered += (d >= 'A' && d <= 'Z') ? static_cast<char>(d - 'A' + 'a') : d;
            return Utf8ToWide(lowered);
        }
        name += static_cast<wchar_t>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    return name;
}

}  // namespace

// ---- Rule context ------------------------------------------------------------------------------

bool CCssParserDriver::InEngineContext() const {
    // The walk goes from the innermost block outwards. A lone style rule or one inside media gives
    // true; a style rule inside another style rule or inside keyframes gives false. An empty stack
    // gives false, so a rule must be pushed before this is asked.
    if (m_openBlocks.empty())
        return false;
    for (auto it = m_openBlocks.rbegin(); it != m_openBlocks.rend(); ++it) {
        // A null entry counts as kind 0, which is neither media nor supports, so it ends the walk
        // with false.
        const std::int32_t kind = *it ? (*it)->m_type : 0;
        // Only the innermost entry may be a style rule: that is the rule now being parsed.
        if (kind == kStyleRuleKind && it == m_openBlocks.rbegin())
            continue;
        if (kind != kMediaKind && kind != kSupportsKind)
            return false;
    }
    return true;
}

bool CCssParserDriver::PresentationalHint() {
    // Only the first feature of the last query in the enclosing list is looked at; a hint feature
    // elsewhere in the list has no effect.
    const std::vector<CCssEngineTypes::CssMediaQuery>* list = GetEnclosingMediaList(true);
    return list && !list->empty() && !list->back().m_features.empty() &&
           list->back().m_features.front().m_featureId == kPresentationalHintFeature;
}

// All three parts go back together, so that neither compounds nor an invalid mark of one selector
// reach the next.
void CCssParserDriver::ResetComplexSelector(CssParserComplexSelector& selector) {
    selector.m_compounds.clear();
    selector.m_xpath.clear();
    selector.m_specificity = kCssSpecificityNotComputed;
}

// Keyframe blocks hold no rules of the cascade: their entry keeps their
// declarations from the engine, also inside @media and @supports.
void CCssParserDriver::BeginKeyframesRule() {
    m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssRule>(kKeyframesKind, 1));
}

void CCssParserDriver::EndKeyframesRule() {
    RemoveInnermostBlockOfKind(kKeyframesKind);
    m_inKeyframes = false;
}

// ---- Style rule --------------------------------------------------------------------------------

void CCssParserDriver::BeginStyleRule(const CssLocation& location) {
    // The error flags are cleared once per rule and not per selector: one bad selector thus spoils
    // the whole list, and is reported once.
    m_selectorDepth = 0;
    m_selectorErrorReported = false;
    m_ruleSelectorsInvalid = false;
    m_rawValues.Clear();
    // The push comes before InEngineContext is asked below. For a rule at the top level the stack
    // would otherwise be empty and the engine would not hear of the rule.
    m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssStyleRule>(1));
    m_colors = CElementColors();
    if (m_validator) {
        static const WideString kRule(L"qvx-rule");
        m_validator->NewElement(kRule, static_cast<std::int32_t>(location.begin.line),
                                static_cast<std::int32_t>(location.begin.column), 0, 0);
        // Taken after the rule's own element is opened, so closing down to this depth removes what
        // lies inside the rule but keeps the rule element.
        m_ruleElementDepth = GetElementDepth();
    }
    if (m_engine && InEngineContext()) {
        m_engine->BeginStyleRule(EnclosingConditionsHold());
        if (!m_selectorStack.empty())
            ResetComplexSelector(*m_selectorStack.back());
    }
}

void CCssParserDriver::EndStyleRule() {
    Trace("EndStyleRule");
    // Asked before the pop, while the stack is as BeginStyleRule left it. After the pop a
    // top-level rule would see an empty stack, and the engine's EndStyleRule would be skipped.
    const bool inContext = InEngineContext();
    m_selectorDepth = 0;
    m_rawValues.Clear();
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
    if (m_engine && inContext) {
        m_engine->EndStyleRule();
        // Selectors of nested lists that were not finished are dropped; the bottom one stays for
        // the next rule.
        if (m_selectorStack.size() >= 2)
            m_selectorStack.resize(1);
    }
    if (m_validator) {
        // A declaration the input left open ends with its rule.
        if (m_ruleElementDepth > 0)
            while (GetElementDepth() > m_ruleElementDepth)
                m_validator->CloseElement(0);
        // The colours go out after the leftover children are closed and before the rule closes, so
        // that they land on the rule's element.
        WriteRuleColors();
        m_validator->CloseElement(0);
    }
    // Zero means that no rule element is open; SelectorError then closes nothing.
    m_ruleElementDepth = 0;
}

// The two contrast ratios are written for every rule, the colours only when the rule set them. The
// caller must have checked m_validator.
void CCssParserDriver::WriteRuleColors() {
    m_validator->SetTreeDouble(CssTreeName::kControlLuminosityRatio, m_colors.GetControlContrast());
    m_validator->SetTreeDouble(CssTreeName::kTextLuminosityRatio, m_colors.GetTextContrast());
    if (m_colors.HasTextColor())
        m_validator->SetTreeColor(CssTreeName::kColor, m_colors.GetTextColor());
    if (m_colors.HasBackgroundColor())
        m_validator->SetTreeColor(CssTreeName::kBackgroundColor, m_colors.GetBackgroundColor());
}

// ---- Selectors ---------------------------------------------------------------------------------

void CCssParserDriver::BeginSelector(const CssPosition& pos) {
    // Only an outermost selector starts from a clean state. Nested ones, as in ":is(a)", find a
    // depth of 1 or more and leave the outer selector as it is.
    if (m_engine && m_selectorDepth == 0 && !m_selectorStack.empty()) {
        ResetComplexSelector(*m_selectorStack.back());
        CssParserComplexSelector::AddCompound(*m_selectorStack.back());
    }
    ++m_selectorDepth;
    if (m_validator) {
        static const WideString kSelector(L"qvx-selector");
        m_validator->NewElement(kSelector, static_cast<std::int32_t>(pos.line),
                                static_cast<std::int32_t>(pos.column), 0, 0);
    }
}

void CCssParserDriver::EndSelector() {
    if (m_validator)
        m_validator->CloseElement(0);
    // The depth before the decrement tells the cases apart: 1 is the outermost selector, 2 or more
    // one in a nested list.
    const std::int32_t depth = m_selectorDepth;
    m_selectorDepth = depth - 1;
    if (!m_engine)
        return;
    if (depth == 1 && !m_selectorStack.empty()) {
        const bool hint = PresentationalHint();
        CssParserComplexSelector& selector = *m_selectorStack.back();
        CssParserComplexSelector::Finish(selector);
        // Set after Finish, so that the invalid mark is the last word on the specificity.
        if (m_ruleSelectorsInvalid)
            selector.m_specificity = kCssSpecificityInvalid;
        // A valid selector ends the part of the sheet where imports may stand; an invalid one
        // leaves that state alone.
        if (selector.m_specificity != kCssSpecificityInvalid)
            m_importAllowed = 0;
        if (InEngineContext())
            m_engine->AddSelector(m_complexSelector, hint);
        // The next selector of a comma list must not inherit the compounds of this one.
        ResetComplexSelector(*m_selectorStack.back());
    } else if (depth >= 2 && m_selectorStack.size() >= 2 && m_currentToken && m_currentToken->id == ',') {
        // In ":is(a, b)" this runs at the end of "a", when the current token is the comma; at the
        // end of "b" it does not.
        NextNestedSelector();
    }
}

// The grammar meets the error after the compound it had begun (and maybe
// nested lists): their elements and selectors are dropped, and the rule's
// selectors stay invalid so that the engine keeps the rule inactive.
void CCssParserDriver::SelectorError(const CssPosition& pos) {
    if (!m_selectorErrorReported) {
        m_selectorErrorReported = true;
        Report(pos, "W3cCssBadSelector", nullptr);
    }
    // Outside the test above on purpose: the report is made once, but the mark is set on each
    // error.
    m_ruleSelectorsInvalid = true;
    if (m_validator && m_ruleElementDepth > 0)
        while (GetElementDepth() > m_ruleElementDepth)
            m_validator->CloseElement(0);
    // With the depth at 0 the next BeginSelector counts as outermost again and resets the
    // selector.
    m_selectorDepth = 0;
    if (m_selectorStack.size() >= 2)
        m_selectorStack.resize(1);
    ResetComplexSelector(m_complexSelector);
}

// ---- Declarations ------------------------------------------------------------------------------

void CCssParserDriver::BeginDeclaration(const CssPosition& pos, const CssToken* property, bool inSupports) {
    // Only the pointer is kept, so the token must live until EndDeclaration. A null property opens
    // no element, and EndDeclaration then neither closes one nor calls the engine.
    m_propertyToken = property;
    m_currentList = &m_componentList;
    m_valueCount = 0;
    m_cssWideKeywordCount = 0;
    m_systemFontKeywordCount = 0;
    m_uncheckedValueCount = 0;
    m_rawValues.Reset(inSupports);
    if (m_validator && property)
        m_validator->NewElement(DeclarationElementName(*property, inSupports), static_cast<std::int32_t>(pos.line),
                                static_cast<std::int32_t>(pos.column), 0, 0);
    // The name is checked with or without an engine; the result matters only for a supports
    // condition, which fails on a bad name.
    const bool ok = CheckPropertyName(pos, property);
    if (!m_engine)
        return;
    m_componentList.m_values.clear();
    m_componentList.m_cascade = CCssEngineTypes::kCssNewCascadeWord;
    const std::uint64_t column = pos.column | (m_validator ? m_validator->GetLocationFlags() : 0u);
    m_componentList.m_parser = pos.line | (column << 32);
    if (inSupports && !ok)
        SupportsConditionFails();
}

void CCssParserDriver::EndDeclaration(const CssPosition& pos, bool inSupports) {
    if (m_validator && m_propertyToken) {
        m_validator->SetTreeNumber(CssTreeName::kNumValues, m_valueCount);
        m_validator->CloseElement(0);
    }
    // A wrong number of values turns the list into an invalid one, which the usable test below
    // then catches.
    if (!CheckValueCount(pos)) {
        m_currentList = &m_componentList;
        CssResetToInvalid(m_componentList);
    }
    if (m_engine && m_propertyToken && InEngineContext()) {
        const bool hint = PresentationalHint();
        const bool custom = IsCustomPropertyName(*m_propertyToken);
        // Values with references, and custom properties, go to the engine as they were written.
        // "--x: red" takes the raw values, while "--x: inherit" keeps the parsed keyword.
        if (m_rawValues.m_referenceCount > 0 || (custom && !IsCssWideKeyword(*m_currentList)))
            m_currentList->m_values = m_rawValues.m_values.m_values;
        // An empty list is usable. Only the first component is tested, so an invalid value has to
        // be marked there.
        const bool usable = m_currentList->empty() || (*m_currentList)[0].m_type != CCssEngineTypes::kCssInvalid;
        // A star or "\9" hack names no property of any browser.
        const bool hack = m_propertyToken->id == CssTokenCode::HACK_IDENT;
        // A usable value outside supports goes to the engine, and an unusable one inside supports
        // fails the condition. The other cases, a hack among them, add nothing.
        if (usable && !inSupports && !hack)
            m_engine->AddDeclaration(CssNormalizedName(*m_propertyToken), *m_currentList, hint);
        else if (!usable && inSupports)
            SupportsConditionFails();
    }
    m_propertyToken = nullptr;
    m_currentList = &m_componentList;
    m_valueCount = 0;
    m_cssWideKeywordCount = 0;
    m_uncheckedValueCount = 0;
    m_rawValues.Clear();
}
