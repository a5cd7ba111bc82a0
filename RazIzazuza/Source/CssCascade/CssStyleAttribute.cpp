// The style attribute: its text parsed as the declarations of one rule and
// applied above every selector of every author sheet.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "CssCascade/CssApplyContext.h"
#include "CssCascade/CssEngine.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "Html/HtmlValidator.h"
#include "Linux/XmlOwners.h"

namespace {

constexpr std::uint32_t kAttributeSpecificity = 0xFFFFFF;
constexpr std::uint32_t kAttributeSheetPosition = 4095;

CPage* PageOf(const CValidator* validator) {
    if (!validator)
        return nullptr;
    return validator->GetOwner() ? validator->GetOwner()->GetPage() : validator->GetPage();
}

}  // namespace

std::shared_ptr<CCssEngineTypes::CssRule> CCssEngine::ParseStyleAttribute(std::string_view text, CPage* page) {
    // Every parse starts from a new engine, so equal texts of one page give
    // equal rules: the first one serves them all.
    const auto known = m_attributeParses.find(text);
    if (known != m_attributeParses.end() && known->second.m_page == page)
        return known->second.m_rule;

    std::string wrapped;
    wrapped.reserve(text.size() + 7);
    wrapped.append("body {").append(text).append("}");

    CCssEngine temporary;
    temporary.SetEnabled(true);
    temporary.SetImportsRefused(true);
    {
        CCssScanner scanner(wrapped, nullptr);
        CCssParserDriver driver(scanner, &temporary, page);
        ParseCssStyleSheet(driver);
    }
    std::shared_ptr<CssRule> rule;
    if (!temporary.m_sheets.empty()) {
        const CssStyleSheet::Contents& contents = temporary.m_sheets.front().Read();
        if (!contents.m_rules.empty() && contents.m_rules.front() && contents.m_rules.front()->m_type == 1)
            rule = contents.m_rules.front();
    }

    if (known != m_attributeParses.end())
        known->second = AttributeParse{page, rule};
    else
        m_attributeParses.emplace(std::string(text), AttributeParse{page, rule});
    return rule;
}

void CCssEngine::ApplyStyleAttribute(CssComputedStyle& style, CssElement& element, CssApplyContext& context,
                                     std::shared_ptr<CssRule>& blockOut) {
    std::vector<CssElement::CssDeferredMatch> held;
    HoldStyleAttribute(element, context, blockOut, held);
    for (const CssElement::CssDeferredMatch& match : held)
        style.ApplyDeclarations(*match.m_rule, match.m_specificity, match.m_sheetPosition);
}

void CCssEngine::HoldStyleAttribute(CssElement& element, CssApplyContext& context, std::shared_ptr<CssRule>& blockOut,
                                    std::vector<CssElement::CssDeferredMatch>& held) {
    blockOut.reset();
    const xmlNodePtr node = element.GetElement();
    // Few elements have a style attribute: the attribute-name bits that
    // matching read say so for most without another walk of the attributes.
    static const std::uint64_t styleBit = CssElement::AttributeNameBitOf("style");
    if (!node || !(element.GetAttributeNameBits() & styleBit))
        return;
    const XmlCharPtr value(xmlGetProp(node, reinterpret_cast<const xmlChar*>("style")));
    if (!value)
        return;
    const std::string_view text(reinterpret_cast<const char*>(value.get()));

    blockOut = ParseStyleAttribute(text, PageOf(context.m_validator));
    if (blockOut)
        held.push_back({static_cast<const CssStyleRule*>(blockOut.get()), kAttributeSpecificity,
                        kAttributeSheetPosition, 0, 0});

    // The attribute's bytes continue the matched-block hash, so that elements
    // with different attributes never share a style.
    std::uint64_t hash = element.m_sharingHash == 0 ? 5381 : element.m_sharingHash;
    for (const char byte : text)
        hash = hash * 33 + static_cast<unsigned char>(byte);
    element.m_sharingHash = hash;
}
