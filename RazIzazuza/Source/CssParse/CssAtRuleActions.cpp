// The actions of the at-rules other than @media: where each may stand, the
// open-block entry and descriptor prefix of the block at-rules, their tree
// elements, the import of @import, and the evaluation of @supports.
#include <memory>
#include <string>

#include "Check/CssValidator.h"
#include "Crawl/Page.h"
#include "CssParse/CssParserDriver.h"
#include "Foundation/AsciiCase.h"
#include "Foundation/Charset.h"

namespace {

using RulePtr = std::shared_ptr<CCssEngineTypes::CssRule>;

// A plain range test, so the result does not depend on the C locale and a byte above 127 is never
// a digit.
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// At-keywords of the language that the grammar does not parse itself.
bool IsAcceptedAtKeyword(const std::string& lowered) {
    // The comparison is exact, so the caller must pass the keyword in lower case with its "@", as
    // OnUnknownAtRule does.
    return lowered == "@container" || lowered == "@font-feature-values" || lowered == "@font-palette-values" ||
           lowered == "@color-profile";
}

// Steps 1 to 4 of every block at-rule: entry, prefix, the end of the
// @import window and the element (null: none).
void OpenAtRuleBlock(CCssParserDriver& driver, RulePtr rule, const char* prefix, const CssPosition& pos,
                     const wchar_t* element) {
    driver.m_openBlocks.push_back(std::move(rule));
    // A null prefix leaves the current one as it is, so a @layer or @supports block keeps the
    // prefix that was set before it.
    if (prefix)
        driver.m_descriptorPrefix = prefix;
    driver.m_importAllowed = 0;
    if (element && driver.m_validator)
        driver.m_validator->NewElement(element, static_cast<std::int32_t>(pos.line),
                                       static_cast<std::int32_t>(pos.column), 0, 0);
}

// A rule of the base type, told apart only by its kind number. The dynamic casts that look for an
// @import, @media or @supports rule yield null on it.
RulePtr PlainRule(std::int32_t kind) {
    return std::make_shared<CCssEngineTypes::CssRule>(kind, 1);
}

// Call it after OpenAtRuleBlock: the attribute is meant for the element that call has just
// created. A missing name leaves the element without the attribute.
void SetNameAttribute(CCssParserDriver& driver, CssTreeName attribute, const CssToken* name) {
    if (driver.m_validator && name)
        driver.m_validator->SetTreeAttribute(attribute, name->GetTextRef());
}

// Looks at the top of the stack only. Once another block is open inside the @supports rule this
// yields null, and the condition actions below then do nothing.
CCssEngineTypes::CssAtSupportsRule* InnermostSupportsRule(CCssParserDriver& driver) {
    if (driver.m_openBlocks.empty())
        return nullptr;
    return dynamic_cast<CCssEngineTypes::CssAtSupportsRule*>(driver.m_openBlocks.back().get());
}

// An @import whose address is followed by nothing but its ";" holds only
// the first, empty query that its start made: that is no list (all media),
// whereas an unknown type also leaves an empty query but must match nothing.
bool HasNoMediaList(const CCssParserDriver& driver, const std::vector<CCssEngineTypes::CssMediaQuery>& list) {
    // Any type or feature named after the address has made the two lists longer than the count
    // ImportTarget took. With 3 names noted there, an unknown type raises the sum to 4, so the
    // import has a media list even though its query still looks empty.
    if (driver.m_mediaTypeList.size() + driver.m_mediaFeatureList.size() != driver.m_mediaNamesAtImportTarget)
        return false;
    if (list.size() != 1)
        return list.empty();
    const CCssEngineTypes::CssMediaQuery& query = list.front();
    // The single query counts as absent only if nothing was written into it: no qualifier, no
    // media type bit and no feature.
    return query.m_qualifier == 0 && query.m_mediaTypes == 0 && query.m_features.empty();
}

}  // namespace

// ---- @charset and unknown at-rules ---------------------------------------------------------

void CCssParserDriver::OnCharsetRule(const CssPosition& pos, const CssToken* token) {
    // Matched byte for byte: lower case, exactly one space and a double quote. Any other spelling
    // of the rule is reported as invalid.
    static const std::string kPrefix = "@charset \"";
    const std::string text = token ? token->GetText() : std::string();
    // A byte order mark makes the rule invalid wherever it stands, even as the first thing in the
    // sheet.
    if (!m_charsetAllowed || m_scanner.hasByteOrderMark) {
        Report(pos, "W3cCssInvalidAtCharsetRule", nullptr);
    } else if (text.size() < kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) {
        Report(pos, "W3cCssInvalidAtCharsetRule", nullptr);
    } else {
        // Without its closing quote and ";".
        const std::size_t end = text.size() >= kPrefix.size() + 2 ? text.size() - 2 : kPrefix.size();
        // For @charset "utf-8"; the text has 17 characters and the prefix 10, so the end is 15 and
        // the label is the 5 characters between. A text too short to hold the closing two
        // characters gives an empty label instead of a negative length.
        const std::string label = text.substr(kPrefix.size(), end - kPrefix.size());
        const std::int32_t id = GetCharsetFromLabel(label.c_str(), nullptr);
        if (m_scanner.charset != 0 && m_scanner.charset != id)
            Report(pos, "W3cCssInvalidCharset", nullptr);
    }
    // Cleared on every path, so a second @charset is reported even when the first one was itself
    // invalid.
    m_charsetAllowed = 0;
}

void CCssParserDriver::OnUnknownAtRule(const CssPosition& pos, const CssToken* token) {
    if (!token)
        return;
    // Only the comparisons use the lower-cased copy; the reports get the token itself.
    const std::string t = LowerAsciiCopy(token->GetText());
    // A name may not begin with a digit, or with a hyphen and a digit, as in "@2x" or "@-2x". This
    // test stands first so that such a name is reported as invalid whatever class the scanner gave
    // the token.
    if ((t.size() >= 2 && t[0] == '@' && IsAsciiDigit(t[1])) ||
        (t.size() >= 3 && t[0] == '@' && t[1] == '-' && IsAsciiDigit(t[2]))) {
        Report(pos, "W3cCssInvalidAtRule", token);
    } else if (token->id == CssTokenCode::VENDOR_ATKEYWORD) {
        Hack(pos, "W3cCssVendorExtension", token);
    } else if (token->id == CssTokenCode::OTHER_ATKEYWORD && !IsAcceptedAtKeyword(t)) {
        Report(pos, "W3cCssUnknownAtRule", token);
    }
}

// ---- @import ----------------------------------------------------------------------------------

void CCssParserDriver::BeginImportRule(const CssPosition& pos) {
    // An @import has no braces but still takes an entry on the block stack, because the media
    // query actions find the list to fill through the innermost block. It must be pushed before
    // NextMediaQuery, and EndImportRule closes it.
    m_openBlocks.push_back(std::make_shared<CCssEngineTypes::CssAtImportRule>());
    m_importTarget = nullptr;
    m_mediaAttributeNames.clear();
    // The list after the address fills this first query as in @media.
    NextMediaQuery();
    // A misplaced rule is reported but stays open, so its media list still parses and is checked,
    // and EndImportRule finds its own entry to close.
    if (!m_importAllowed)
        Report(pos, "W3cCssInvalidAtImportRule", nullptr);
    if (m_validator)
        m_validator->NewElement(L"at-import", static_cast<std::int32_t>(pos.line),
                                static_cast<std::int32_t>(pos.column), 0, 0);
}

void CCssParserDriver::ImportTarget(const CssPosition& pos, const CssToken* target) {
    // Only the pointer is kept, so the token must stay alive until EndImportRule has read its
    // text.
    m_importTarget = target;
    m_importTargetPos = pos;
    // Taken before the media list is parsed: HasNoMediaList compares against this sum to see
    // whether any name followed the address.
    m_mediaNamesAtImportTarget = m_mediaTypeList.size() + m_mediaFeatureList.size();
}

void CCssParserDriver::EndImportRule() {
    Trace("EndImportRule");
    // Null when the stack is empty or its top is another kind of rule; the import is then skipped,
    // but the closing step at the end still runs.
    auto* rule = m_openBlocks.empty()
                     ? nullptr
                     : dynamic_cast<CCssEngineTypes::CssAtImportRule*>(m_openBlocks.back().get());
    const CssToken* target = m_importTarget;
    m_importTarget = nullptr;
    // A misplaced @import was reported at its start and is not followed.
    if (rule && target && m_engine && m_page && m_importAllowed) {
        // Declared here because the reference below may bind to it, and it has to outlive the
        // import call.
        const std::vector<CCssEngineTypes::CssMediaQuery> none;
        const std::vector<CCssEngineTypes::CssMediaQuery>& list =
            HasNoMediaList(*this, rule->m_mediaQueries) ? none : rule->m_mediaQueries;
        const CPooledString& label = m_page->Headers().GetCharset();
        const std::int32_t charset = label.Length() == 0 ? 0 : GetCharsetFromLabel(label.c_str(), nullptr);
        const std::uint64_t where =
            m_importTargetPos.line | (static_cast<std::uint64_t>(m_importTargetPos.column) << 32);
        m_engine->ImportStyleSheetForMediaList(m_page, target->GetText().c_str(), &list, charset, where);
    }
    CloseBlock();
}

// ---- Block at-rules ------------------------------------------------------------------------

void CCssParserDriver::BeginCounterStyleRule(const CssPosition& pos, const CssToken* name) {
    OpenAtRuleBlock(*this, PlainRule(11), "@counter-style.", pos, L"qvx-at-counter-style");
    SetNameAttribute(*this, CssTreeName::kCounterStyleName, name);
}

void CCssParserDriver::BeginFontFaceRule(const CssPosition& pos) {
    OpenAtRuleBlock(*this, PlainRule(5), "@font-face.", pos, L"qvx-font-face");
}

void CCssParserDriver::BeginLayerBlock(const CssPosition& pos) {
    // No prefix is given, so the one already in force stays.
    OpenAtRuleBlock(*this, PlainRule(0), nullptr, pos, L"qvx-at-layer");
}

void CCssParserDriver::BeginPropertyRule(const CssPosition& pos, const CssToken* name) {
    OpenAtRuleBlock(*this, PlainRule(0), "@property.", pos, L"qvx-at-property");
    SetNameAttribute(*this, CssTreeName::kPropertyName, name);
}

void CCssParserDriver::BeginPageRule() {
    // No element is made, so the position would not be read and an empty one is passed.
    OpenAtRuleBlock(*this, PlainRule(6), "@page.", CssPosition{}, nullptr);
}

void CCssParserDriver::BeginMarginRule() {
    // Shares the "@page." prefix with the page rule around it; only the kind number differs.
    OpenAtRuleBlock(*this, PlainRule(9), "@page.", CssPosition{}, nullptr);
}

void CCssParserDriver::BeginSupportsRule() {
    // Needs the derived type: InnermostSupportsRule recognises the block by it, and the condition
    // stack lives in it.
    OpenAtRuleBlock(*this, std::make_shared<CCssEngineTypes::CssAtSupportsRule>(), nullptr, CssPosition{}, nullptr);
}

void CCssParserDriver::BeginViewportRule(const CssPosition& pos) {
    OpenAtRuleBlock(*this, PlainRule(15), "@viewport.", pos, L"qvx-at-viewport");
}

// ---- @supports conditions ------------------------------------------------------------------

void CCssParserDriver::PushSupportsCondition() {
    // A condition counts as true until SupportsConditionFails turns it to 0, so one that meets no
    // objection needs no further call.
    if (CCssEngineTypes::CssAtSupportsRule* rule = InnermostSupportsRule(*this))
        rule->m_conditionStack.push_back(1);
}

void CCssParserDriver::SupportsConditionFails() {
    CCssEngineTypes::CssAtSupportsRule* rule = InnermostSupportsRule(*this);
    if (!rule)
        return;
    if (!rule->m_conditionStack.empty())
        rule->m_conditionStack.back() = 0;
    // Written even when the stack is empty. A later combination may overwrite it: push, fail and
    // then a negation leave 1 on the stack and 1 as the result.
    rule->m_conditionResult = 0;
}

void CCssParserDriver::CombineSupportsConditions(int op) {
    CCssEngineTypes::CssAtSupportsRule* rule = InnermostSupportsRule(*this);
    if (!rule || rule->m_conditionStack.empty())
        return;
    std::vector<std::uint8_t>& stack = rule->m_conditionStack;
    // Operation 0 negates the top in place, 1 is "and", and any other value is "or".
    if (op == 0) {
        stack.back() = stack.back() ? 0 : 1;
    } else if (stack.size() < 2) {
        // A binary operation with only one operand on the stack counts as false.
        stack.back() = 0;
    } else {
        const std::uint8_t b = stack.back();
        stack.pop_back();
        // The upper operand has been popped, so the result replaces the lower one and the stack
        // shrinks by one. From 1 and 0, "and" leaves 0 and "or" leaves 1.
        stack.back() = op == 1 ? (b && stack.back()) : (b || stack.back());
    }
    // Stored after each operation, so the outermost one, which is combined last, decides the
    // rule's result.
    rule->m_conditionResult = stack.back();
}
