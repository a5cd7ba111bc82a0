// Parser messages of the HTML 4/XHTML validator: parsing the "sp:message"
// element, the rule of each message and the quoted parts of its text.
#include <cstdio>

#include "Foundation/Error.h"
#include "Html/HtmlValidator.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

bool IsTrimmed(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\f' || c == L'\r' || c == L' '; }

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

CHtmlValidator::SgmlMessage CHtmlValidator::ParseSgmlMessage(const WideString& message, const SgmlLocation& location) {
    SgmlMessage parsed;
    WideString text = L"<wrapper>" + message + L"</wrapper>";
    for (std::size_t at = text.find(L"sp:"); at != WideString::npos; at = text.find(L"sp:", at + 3)) text[at + 2] = L'_';
    for (wchar_t& c : text) {
        // Only printable ASCII and white space reach the XML parser.
        if (c > 127 || (c < 32 && c != L'\t' && c != L'\n' && c != L'\r') || c == 127) c = L'?';
    }
    try {
        CXmlDoc doc;
        doc.LoadWideXML(text);
        const CXmlNode root = doc.SelectSingleNode(L"/wrapper");
        parsed.text = root.GetText(L"sp_message", L"");
        parsed.location = root.GetText(L"sp_message/@sp_location", L"");
        parsed.line = static_cast<std::int32_t>(root.GetLong(L"sp_message/@sp_line", 0));
        parsed.column = static_cast<std::int32_t>(root.GetLong(L"sp_message/@sp_column", 0));
        parsed.severity = root.GetText(L"sp_message/@sp_severity", L"");
        parsed.number = root.GetText(L"sp_message/@sp_number", L"");
    } catch (CError* error) {
        delete error;
        parsed = SgmlMessage();
    }
    if (parsed.line == 0 || parsed.column == 0) {
        parsed.line = static_cast<std::int32_t>(location.line);
        parsed.column = static_cast<std::int32_t>(location.column);
    }
    std::size_t end = parsed.text.size();
    while (end > 0 && IsTrimmed(parsed.text[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && IsTrimmed(parsed.text[start])) ++start;
    parsed.text = parsed.text.substr(start, end - start);
    return parsed;
}

UtfString CHtmlValidator::GetQuotedParts(const UtfString& message, const char* separator) {
    UtfString parts;
    bool quoted = false;
    for (const unsigned char c : message) {
        if (c == '"') {
            quoted = !quoted;
            if (quoted) parts.append(reinterpret_cast<const unsigned char*>(separator));
        } else if (c >= 128) {
            continue;
        } else if (quoted) {
            if (IsAsciiAlnum(c)) {
                parts += c;
            } else {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%2.2x", c);
                parts.append(reinterpret_cast<const unsigned char*>(hex), 2);
            }
        } else if (c >= '0' && c <= '9') {
            parts += c;
        }
    }
    return parts;
}

CRule* CHtmlValidator::FindMessageRule(const UtfString& key, const UtfString& message, bool fixedKey) {
    std::string ruleId = "W3cHtml";
    if (!key.empty()) {
        ruleId.append(key.begin(), key.end());
    } else {
        for (const unsigned char c : message) {
            if (IsAsciiAlnum(c)) ruleId += static_cast<char>(c);
        }
    }
    const std::string baseId = ruleId + "-BaseRule";
    if (!fixedKey) {
        const UtfString parts = GetQuotedParts(message, "-");
        ruleId.append(parts.begin(), parts.end());
    }
    if (CRule* rule = g_theRuleSet.FindRule(ruleId)) return rule;

    UtfString description = message;
    for (unsigned char& c : description) {
        if (c == ' ') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        break;
    }
    if (!description.empty() && description.back() != '.') description += '.';
    for (unsigned char& c : description) {
        if (c == '"') c = '`';
    }

    const CRule* base = g_theRuleSet.FindRule(baseId);
    if (!base) base = g_theRuleSet.FindRule("W3cHtmlError");
    if (!base) return nullptr;
    CRule* derived = CRule::CloneDerived(*base, ruleId.c_str());
    derived->m_description = description;
    return g_theRuleSet.AddRule(derived);
}
