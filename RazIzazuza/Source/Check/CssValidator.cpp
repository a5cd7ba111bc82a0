// The validator for style sheets; see the header.
#include "Check/CssValidator.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include <libxml/dict.h>
#include <libxml/tree.h>

#include "Check/DomNameCache.h"
#include "Check/DomProp.h"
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

struct TreeNameRow {
    const char* text;
    // Its values enter the name filter (IsHashedValueAttribute).
    bool hashedValue;
};

// Row indexes this table by the enumerator's value, so the rows must stand in the order of
// CssTreeName.
constexpr TreeNameRow kTreeNames[] = {
    {"value", false},
    {"units", true},
    {"point-size", false},
    {"num-values", false},
    {"rgb", false},
    {"num-components", false},
    {"combinator", true},
    {"attribute", true},
    {"attribute-value-equals", false},
    {"attribute-value-includes", false},
    {"attribute-value-dashmatch", false},
    {"attribute-value-prefix", false},
    {"attribute-value-suffix", false},
    {"attribute-value-contains", false},
    {"id", false},
    {"class", false},
    {"element", false},
    {"pseudo", true},
    {"qvx-mq-level", false},
    {"counter-style-name", false},
    {"property-name", false},
    {"qvx-control-luminosity-ratio", false},
    {"qvx-text-luminosity-ratio", false},
    {"qvx-color", false},
    {"qvx-background-color", false},
};
// Catches a row added or dropped, but not two rows swapped.
static_assert(std::size(kTreeNames) == static_cast<std::size_t>(CssTreeName::kCount));

const TreeNameRow& Row(CssTreeName name) {
    return kTreeNames[static_cast<std::size_t>(name)];
}

// The page whose headers name the charset: a linked sheet's own page when
// it has one, else the page being checked.
const CPage* HeaderPage(const CValidator& validator) {
    // A validator without a page of its own must have an owner, which is used here unchecked.
    return validator.GetPage() ? validator.GetPage() : validator.GetOwner()->GetPage();
}

// Gives 0 when there is no page or its headers name no charset.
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

CCssValidator::~CCssValidator() = default;

// ---- The parsed sheet's tree ---------------------------------------------------------------

xmlNodePtr CCssValidator::TreeElement() const {
    // An element below the depth limit has no node of its own. Null makes the attribute setters
    // drop the value instead of writing it to some other node.
    if (GetOpenElementCount() > kMaxDomDepth)
        return nullptr;
    const xmlNodePtr node = GetCurrentNode().GetNode();
    return node && node->type == XML_ELEMENT_NODE ? node : nullptr;
}

// The value must end in a zero as well as have its length given: the filter takes the length, the
// DOM functions only the pointer. The name always enters the filter, the value only for rows
// marked hashedValue.
void CCssValidator::SetTreeAttribute(CssTreeName name, const char* value, std::size_t length) {
    const xmlNodePtr element = TreeElement();
    if (!element)
        return;
    const TreeNameRow& row = Row(name);
    EnterFilterKey(row.text, std::strlen(row.text), kFilterAttribute);
    if (row.hashedValue)
        EnterFilterKey(value, length, kFilterValue);
    const xmlDocPtr doc = element->doc;
    const xmlChar* shared = nullptr;
    if (doc && doc->dict) {
        if (!m_treeNames)
            m_treeNames = std::make_unique<TreeNames>();
        // Names interned in a dictionary live only as long as it does, so the cache is told the
        // current document's dictionary before each lookup. Without a shared name the plain text
        // is used below.
        m_treeNames->Use(doc->dict);
        shared = m_treeNames->Get(static_cast<std::size_t>(name), row.text);
    }
    if (shared)
        SetSharedDomProp(element, shared, value);
    else
        SetDomProp(element, row.text, value);
}

// For names outside the table. IsHashedValueAttribute decides here what hashedValue decides in the
// other overload, so the two must agree or the filter would miss values.
void CCssValidator::SetTreeAttribute(const char* name, const std::string& value) {
    const xmlNodePtr element = TreeElement();
    if (!element)
        return;
    EnterFilterKey(name, std::strlen(name), kFilterAttribute);
    if (IsHashedValueAttribute(name))
        EnterFilterKey(value.data(), value.size(), kFilterValue);
    SetDomProp(element, name, value.c_str());
}

// The longest value, the lowest long long, takes 20 characters. to_chars writes no terminating
// zero, so one byte is held back for it.
void CCssValidator::SetTreeNumber(CssTreeName name, long long value) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits - 1, value).ptr;
    *end = '\0';
    SetTreeAttribute(name, digits, static_cast<std::size_t>(end - digits));
}

// Red is the lowest byte and the top byte is ignored: 0x00336699 gives "rgb(153,102,51)".
void CCssValidator::SetTreeColor(CssTreeName name, std::uint32_t color) {
    // "rgb(255,255,255)" at most.
    char text[24];
    char* at = text;
    char* const end = text + sizeof text - 1;
    for (const char c : std::string_view("rgb("))
        *at++ = c;
    for (int channel = 0; channel < 3; ++channel) {
        at = std::to_chars(at, end, (color >> (8 * channel)) & 0xFFu).ptr;
        *at++ = channel < 2 ? ',' : ')';
    }
    *at = '\0';
    SetTreeAttribute(name, text, static_cast<std::size_t>(at - text));
}

// Always six decimals and a point, whatever the locale: 1.5 becomes "1.500000". With sign and
// point the longest text is 317 characters.
void CCssValidator::SetTreeDouble(CssTreeName name, double value) {
    // The longest double in fixed notation takes 309 digits and the six decimals.
    char text[330];
    char* end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6).ptr;
    *end = '\0';
    SetTreeAttribute(name, text, static_cast<std::size_t>(end - text));
}

// Never gives null: a kind without a case of its own, such as 3 or 7, falls to the general rule.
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

// Gives a rule only when its state is 0; a null id, an unknown id and any other state all give
// null, which callers take as nothing to report.
CRule* CCssValidator::GetRule(const char* ruleId) {
    CRule* rule = ruleId ? g_theRuleSet.FindRule(ruleId) : nullptr;
    if (rule && rule->GetState() == 0)
        return rule;
    return nullptr;
}

CRule* CCssValidator::GetErrorRule(int kind) const {
    return GetRule(GetErrorRuleId(kind));
}

// Does nothing when the kind's rule is not in force. The position must not be negative, since the
// casts would turn -1 into 4294967295.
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

// Built from the text's bytes alone; the charset is handed to the cache beside the key.
std::string CCssValidator::CacheKey(const char* text, std::size_t length) {
    const std::uint64_t hash = HashBytes(HashInit(), text, length, false);
    return "qvx-cache-hash:" + std::to_string(static_cast<unsigned long long>(hash));
}

// Reads a sheet from a file and does not use the cache. The driver refers to the scanner, so the
// scanner is declared first and destroyed last.
void CCssValidator::ParseMimeType(const WideString& path, const char*) {
    const std::int32_t charset = PageCharset(HeaderPage(*this));
    std::unique_ptr<CCssScanner> scanner(CCssScanner::CreateFromFile(path.c_str(), charset, charset, this));
    CCssParserDriver driver(*scanner, this);
    ParseCssStyleSheet(driver);
}

// Parses a sheet held in memory, at most once for as long as the cache has it. An empty text is
// neither parsed nor cached.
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
    // Entered only after the parse, so one that throws leaves no entry and the block is parsed
    // again next time.
    CCssEngine::CacheStyleSheet(engine, key, charset);
}

// Only the first token counts: "14px bold" is read as "14px". Text without a token gives 12
// points.
double CssTextFontSizeInPoints(const WideString& text) {
    CCssScanner scanner(WideToUtf8(text), nullptr);
    CssLocation location;
    const CssToken token = scanner.NextToken(location);
    if (token.IsEof())
        return 12;
    return CssFontSizeInPoints(token);
}

// 12 points give 12 * 96 / 72 = 16 pixels. The overload for UtfString is a separate function with
// its own parsing, so the argument's string type decides which one runs.
double CssTextFontSizeInPixels(const WideString& text) {
    return CssTextFontSizeInPoints(text) * 96 / 72;
}
