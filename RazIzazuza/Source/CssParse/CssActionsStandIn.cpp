// STAND-IN for the actions of the at-rules, style rules, media queries,
// selectors and values, and for the raw value collector's handlers, until
// they arrive. They have no effect beyond keeping the open-block stack and
// the validator's elements as the grammar and the parse entry expect them: a
// block opens its rule (and, for the kinds whose end closes one, a validator
// element), the end of a style rule or @media block removes its entry. The
// real operations replace this file whole.
#include "CssParse/CssParserDriver.h"

#include "Check/CssValidator.h"

namespace {

void OpenBlock(CCssParserDriver& driver, std::shared_ptr<CCssEngineTypes::CssRule> rule, bool element) {
    driver.m_openBlocks.push_back(std::move(rule));
    if (element && driver.m_validator)
        driver.m_validator->NewElement(L"qvx-stand-in", 1, 1, 0, 0);
}

std::shared_ptr<CCssEngineTypes::CssRule> Block(std::int32_t kind) {
    return std::make_shared<CCssEngineTypes::CssRule>(kind, 1);
}

}  // namespace

void CCssParserDriver::OnCharsetRule(const CssPosition&, const CssToken*) {}

void CCssParserDriver::OnUnknownAtRule(const CssPosition&, const CssToken*) {}

void CCssParserDriver::BeginCounterStyleRule(const CssPosition&, const CssToken*) {
    OpenBlock(*this, Block(11), true);
}

void CCssParserDriver::BeginFontFaceRule(const CssPosition&) {
    OpenBlock(*this, Block(5), true);
}

void CCssParserDriver::BeginImportRule(const CssPosition&) {
    OpenBlock(*this, std::make_shared<CCssEngineTypes::CssAtImportRule>(), true);
}

void CCssParserDriver::ImportTarget(const CssPosition&, const CssToken*) {}

void CCssParserDriver::BeginLayerBlock(const CssPosition&) {
    OpenBlock(*this, Block(0), true);
}

void CCssParserDriver::BeginPropertyRule(const CssPosition&, const CssToken*) {
    OpenBlock(*this, Block(0), true);
}

void CCssParserDriver::BeginPageRule() {
    OpenBlock(*this, Block(6), false);
}

void CCssParserDriver::BeginMarginRule() {
    OpenBlock(*this, Block(9), false);
}

void CCssParserDriver::BeginSupportsRule() {
    OpenBlock(*this, std::make_shared<CCssEngineTypes::CssAtSupportsRule>(), false);
}

void CCssParserDriver::BeginViewportRule(const CssPosition&) {
    OpenBlock(*this, Block(15), true);
}

void CCssParserDriver::PushSupportsCondition() {}

void CCssParserDriver::SupportsConditionFails() {}

void CCssParserDriver::CombineSupportsConditions(int) {}

void CCssParserDriver::BeginStyleRule(const CssLocation&) {
    OpenBlock(*this, std::make_shared<CCssEngineTypes::CssStyleRule>(1), false);
}

void CCssParserDriver::EndStyleRule() {
    Trace("EndStyleRule");
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
}

void CCssParserDriver::BeginSelector(const CssPosition&) {}

void CCssParserDriver::EndSelector() {}

void CCssParserDriver::BeginDeclaration(const CssPosition&, const CssToken*, bool) {}

void CCssParserDriver::EndDeclaration(const CssPosition&, bool) {}

void CCssParserDriver::BeginMediaRule(const CssPosition&) {
    OpenBlock(*this, std::make_shared<CCssEngineTypes::CssAtMediaRule>(), false);
}

void CCssParserDriver::EndMediaRule() {
    Trace("EndMediaRule");
    if (!m_openBlocks.empty())
        m_openBlocks.pop_back();
}

void CCssParserDriver::NextMediaQuery() {}

void CCssParserDriver::ParseMediaType(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseMediaFeature(const CssPosition&, const CssToken*, int, int, const ComponentList&, int) {}

void CCssParserDriver::AddMediaFeatureAttribute(const CssToken*, const CssToken*) {}

void CCssParserDriver::ParseIdSelector(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseClassSelector(const CssPosition&, const CssToken*, int) {}

void CCssParserDriver::ParseTypeSelector(const CssPosition&, const CssToken*) {}

void CCssParserDriver::ParseAttributeSelector(const CssPosition&, const CssToken*, int, const CssToken*) {}

void CCssParserDriver::ParsePseudoSelector(const CssPosition&, const CssToken*, int) {}

void CCssParserDriver::BeginNestedSelector() {}

void CCssParserDriver::ParsePseudoIdentArgument(const CssToken*) {}

void CCssParserDriver::ParsePseudoStringArgument(const CssToken*) {}

void CCssParserDriver::ParseNthArgument(const CssToken*, const CssToken*, int) {}

void CssRawValueCollector::Reset() {}

void CssRawValueCollector::Abandon() {}

void CssRawValueCollector::AddToken(const CssToken&, bool) {}

void CssRawValueCollector::OnVarName(const CssToken&, bool) {}

void CssRawValueCollector::OnAfterVarName(const CssToken&, bool) {}

void CssRawValueCollector::OnVarFallbackToken(const CssToken&, bool) {}
