// The issue reporter of the CSS front end: a problem becomes an issue of the
// page under its W3cCss rule, with a short location text for its token.
#include <array>
#include <string>
#include <string_view>

#include "Check/CssValidator.h"
#include "Crawl/Issue.h"
#include "CssParse/CssParserDriver.h"

namespace {

// Long enough for any real word; a huge string token would otherwise be
// copied into every location of the issue and into the results archive.
constexpr std::size_t kMaxLocationWord = 200;

// A word of up to 200 bytes is added whole; a longer one is cut there, and dots mark the cut.
void AppendWord(std::string& out, const std::string& word) {
    if (word.size() <= kMaxLocationWord) {
        out += word;
        return;
    }
    std::size_t cut = kMaxLocationWord;
    // Here word[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte the cut
    // would split a character, so it moves back to that character's lead byte. With a three-byte
    // character at 199 to 201, the cut goes from 200 to 199.
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80)
        --cut;
    out.append(word, 0, cut);
    out += "...";
}

}  // namespace

// The size must match the list: with fewer names the last entries would be null pointers, and more
// would not compile.
const std::array<const char*, 29> kCssIssueRuleIds = {
    "W3cCssBadColor",           "W3cCssBadComment",           "W3cCssBadPropertyValue",
    "W3cCssBadSelector",        "W3cCssBadSelectorName",      "W3cCssBadStringToken",
    "W3cCssBadUrlToken",        "W3cCssDeprecatedMediaFeature", "W3cCssDeprecatedMediaType",
    "W3cCssDeprecatedProperty", "W3cCssError",                "W3cCssHack",
    "W3cCssInvalidAtCharsetRule", "W3cCssInvalidAtImportRule", "W3cCssInvalidAtRule",
    "W3cCssInvalidCharset",     "W3cCssInvalidMediaFeature",  "W3cCssPropertyNotAllowed",
    "W3cCssTooFewPropertyValues", "W3cCssTooManyPropertyValues", "W3cCssUnexpectedEof",
    "W3cCssUnknownAtRule",      "W3cCssUnknownMediaFeature",  "W3cCssUnknownMediaType",
    "W3cCssUnknownProperty",    "W3cCssUnknownPseudoClass",   "W3cCssUnknownUnit",
    "W3cCssUnsupportedCharset", "W3cCssVendorExtension",
};

std::string CCssParserDriver::LocationText(const char* ruleId, const CssToken& token) const {
    std::string text = "`";
    // The property name gives the context, except when the reported token is the property itself,
    // which would then appear twice.
    if (m_propertyToken && m_propertyToken != &token) {
        text += m_propertyToken->GetTextRef();
        text += ": ";
    }
    const bool quoted = token.id == CssTokenCode::STRING;
    // The quotes are added outside AppendWord, so a shortened string still ends with its closing
    // quote.
    if (quoted)
        text += '"';
    AppendWord(text, std::string_view(ruleId) == "W3cCssHack" ? token.text : token.GetTextRef());
    if (quoted)
        text += '"';
    text += '`';
    return text;
}

void CCssParserDriver::ReportIssue(std::uint32_t line, std::uint32_t column, const char* ruleId, const CssToken* token) {
    // Traced before any test, so a problem that is then dropped still shows in the trace.
    Trace(std::string("report ") + ruleId + " " + std::to_string(line) + ":" + std::to_string(column) + " " +
          (token ? token->GetText() : std::string()));
    if (!m_validator)
        return;
    // The owner's issue mode decides when there is an owner; otherwise the validator's own does.
    const CValidator* owner = m_validator->GetOwner() ? m_validator->GetOwner() : m_validator;
    if (owner->GetIssueMode() == kIssueModeSuppressed)
        return;
    // While the raw value holds references the report is dropped, unless the parser stands at the
    // end of the input.
    if (m_rawValues.m_referenceCount > 0 && !(m_currentToken && m_currentToken->IsEof()))
        return;
    CRule* rule = CCssValidator::GetRule(ruleId);
    if (!rule)
        return;
    CIssue issue;
    issue.SetRule(rule);
    if (token) {
        const std::string text = LocationText(ruleId, *token);
        // Line in the low half and column in the high half, with the validator's location flags
        // merged into the column's bits.
        const std::uint64_t key =
            line | (static_cast<std::uint64_t>(column | m_validator->GetLocationFlags()) << 32);
        CLocDataMap locations;
        locations[static_cast<LocationKey>(key)] =
            CLocData(UtfString(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        issue.AddLocations(locations);
    }
    // Reached without a token as well: the issue then has its position but no location text.
    m_validator->AddIssueAt(issue, line, column);
}
