// The validator for style sheets; see the header.
#include "Check/CssValidator.h"

#include <memory>

#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "CssParse/CssParserDriver.h"
#include "CssParse/CssScanner.h"
#include "CssParse/CssValueChecks.h"
#include "Foundation/Charset.h"
#include "Foundation/StringPool.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

// The page whose headers name the charset: a linked sheet's own page when
// it has one, else the page being checked.
const CPage* HeaderPage(const CValidator& validator) {
    return validator.GetPage() ? validator.GetPage() : validator.GetOwner()->GetPage();
}

std::int32_t PageCharset(const CPage* page) {
    if (!page)
        return 0;
    const CPooledString& label = page->Headers().GetCharset();
    if (label.Length() == 0)
        return 0;
    return GetCharsetFromLabel(label.c_str(), nullptr);
}

}  // namespace

CCssValidator::CCssValidator() {
    SetKindName("css");
}

CCssValidator::CCssValidator(CValidator* owner) : CValidator(owner) {
    SetKindName("css");
}

const char* CCssValidator::GetErrorRuleId(int kind) {
    switch (kind) {
    case 1:
        return "W3cCssUnsupportedCharset";
    case 2:
        return "W3cCssInvalidCharset";
    case 4:
        return "W3cCssBadComment";
    case 5:
        return "W3cCssBadStringToken";
    case 6:
        return "W3cCssBadUrlToken";
    case 8:
        return "W3cCssBadSelector";
    case 9:
        return "W3cCssBadSelectorName";
    case 11:
        return "W3cCssUnexpectedEof";
    default:
        return "W3cCssError";
    }
}

CRule* CCssValidator::GetRule(const char* ruleId) {
    CRule* rule = ruleId ? g_theRuleSet.FindRule(ruleId) : nullptr;
    if (rule && rule->GetState() == 0)
        return rule;
    return nullptr;
}

CRule* CCssValidator::GetErrorRule(int kind) const {
    return GetRule(GetErrorRuleId(kind));
}

void CCssValidator::AddError(int kind, std::int32_t line, std::int32_t column, const std::string& text) {
    CRule* rule = GetErrorRule(kind);
    if (!rule)
        return;
    CIssue issue;
    issue.SetRule(rule);
    if (!text.empty())
        issue.AddText(UtfString(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    AddIssueAt(issue, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column));
}

std::string CCssValidator::CacheKey(const char* text, std::size_t length) {
    const std::uint64_t hash = HashBytes(HashInit(), text, length, false);
    return "qvx-cache-hash:" + std::to_string(static_cast<unsigned long long>(hash));
}

void CCssValidator::ParseMimeType(const WideString& path, const char*) {
    const std::int32_t charset = PageCharset(HeaderPage(*this));
    std::unique_ptr<CCssScanner> scanner(CCssScanner::CreateFromFile(path.c_str(), charset, charset, this));
    CCssParserDriver driver(*scanner, this);
    ParseCssStyleSheet(driver);
}

void CCssValidator::ParseMimeType(const char* text, std::size_t length, const char*) {
    const std::int32_t charset = PageCharset(HeaderPage(*this));
    if (!text || length == 0)
        return;
    const std::string key = CacheKey(text, length);
    CCssEngine* engine = GetCssEngine();
    // Issues of a cached block were reported on its first page.
    if (CCssEngine::FindCachedStyleSheet(engine, key, charset))
        return;
    CCssScanner scanner(std::string(text, length), this);
    scanner.charset = charset;
    CCssParserDriver driver(scanner, this);
    ParseCssStyleSheet(driver);
    CCssEngine::CacheStyleSheet(engine, key, charset);
}

double CssTextFontSizeInPoints(const WideString& text) {
    CCssScanner scanner(WideToUtf8(text), nullptr);
    CssLocation location;
    const CssToken token = scanner.NextToken(location);
    if (token.IsEof())
        return 12;
    return CssFontSizeInPoints(token);
}

double CssTextFontSizeInPixels(const WideString& text) {
    return CssTextFontSizeInPoints(text) * 96 / 72;
}
