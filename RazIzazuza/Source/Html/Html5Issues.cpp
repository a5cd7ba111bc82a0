// HTML5 problems to issues: the rule derived for each message identifier, the
// marks on the element under construction, and the parser's error callback.
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "Crawl/Issue.h"
#include "Crawl/LocData.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Escape.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Schema.h"
#include "Html/Html5TokenizerErrors.h"
#include "Html/Html5TreeErrors.h"
#include "Html/Html5Validator.h"
#include "Linux/Thread.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

// substr stops at the end of text, so a text shorter than prefix compares unequal instead of being
// read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

NarrowString Narrow(const UtfString& text) { return UtfAsString(text); }

// Identifiers carry names from the page: a site could grow the rule set
// without end, so each base rule derives at most this many rules per run.
constexpr int kMaxDerivedRules = 1000;
// Rules derived so far, keyed by the base rule's identifier.
std::map<std::string, int> g_derivedRules;

}  // namespace

// Clears the counts only; rules already added to g_theRuleSet stay there and are still found by
// their identifiers.
void ResetHtml5DerivedRuleCounts() { g_derivedRules.clear(); }

// Keeps ASCII letters, digits and "-", turns a space into "_" and writes any other byte as two hex
// digits: "a b/c" becomes "a_b2fc". A null id gives an empty string.
std::string CHtml5Validator::MangleIssueId(const char* id) {
    std::string mangled;
    for (const char* at = id ? id : ""; *at; ++at) {
        // Without the unsigned cast, a byte above 7F could be negative and print as more than the
        // two digits that hex has room for.
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == ' ') {
            mangled += '_';
        } else if (c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            mangled += static_cast<char>(c);
        } else {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%2.2x", c);
            mangled += hex;
        }
    }
    return mangled;
}

bool CHtml5Validator::IsParseErrorId(const char* id) {
    const std::string_view text = id ? id : "";
    for (const char* prefix : {"errQuoteOrLtInAttributeNameOrNull", "errNoSpaceBetweenAttributes", "errFramesetStart",
                               "errDuplicateId", "errUnquotedAttributeValOrNull",
                               "errLtOrEqualsOrGraveInUnquotedAttributeOrNull"}) {
        if (StartsWith(text, prefix)) return true;
    }
    // Compared whole, not as prefixes: "RnvErElem-a" would otherwise also take in every longer
    // element name that starts with "a".
    for (const char* name : {"RnvErElem-a", "RnvErElem-button", "RnvErElem-input", "RnvErElem-select",
                             "RnvErElem-textarea", "RnvErElem-li", "RnvErElem-td", "RnvErElem-th"}) {
        if (text == name) return true;
    }
    // The standard's parse errors that the parser layer reports.
    if (Html5TokenizerErrors::IsId(text) || Html5TreeErrors::IsId(text)) return true;
    // A duplicate attribute counts as a parse error only when its name is a known token. The first
    // "-" is the one that ends the prefix, so "errDuplicateAttribute-data-x" looks up "data-x".
    if (StartsWith(text, "errDuplicateAttribute-")) {
        const std::string attribute(text.substr(text.find('-') + 1));
        return IsKnownToken(attribute.c_str());
    }
    return false;
}

// Turns the pending m_report and one message into marks on the element, a rule and an issue. The
// caller's message is changed: it is made valid UTF-8 and cut at its first line feed.
void CHtml5Validator::AddIssue(const char* id, UtfString& message, std::int32_t line, std::int32_t column) {
    if (CPage* page = GetOwner()->GetPage()) {
        // The lock is held only for this test and is released at the end of the block.
        CThreadLock guard(g_theWeb.GetMutex());
        if (!page->IsOnStartSite()) return;
    }
    if (GetLocationFlags() == kLocationDomFlag) {
        g_theLog.Log(kLogTrace, "CHtml5Validator::AddIssue ignore parse error in DOM at line %d col %d\n", line,
                     column);
        return;
    }
    MakeValidUtf8(message);
    const std::size_t lineFeed = message.find('\n');
    if (lineFeed != UtfString::npos) {
        // The text after the line feed names the location. It has to be copied out before resize
        // drops it.
        m_report.locationName = message.substr(lineFeed + 1);
        message.resize(lineFeed);
    }

    const std::string_view identifier = id ? id : "";
    // base is the rule to clone and prefix starts the new rule's identifier. The aria identifiers
    // are tested before the level, so they win over it. At level 1, "errDuplicateId" takes base
    // W3cHtml5ParseError but still gets the identifier W3cHtml5Error-errDuplicateId.
    const char* base = "W3cHtml5Warning";
    const char* prefix = "W3cHtml5Warning-";
    if (StartsWith(identifier, "RnvErAmis-aria-")) {
        base = "W3cHtml5AriaError-RnvAmis";
        prefix = "W3cHtml5Error-";
    } else if (StartsWith(identifier, "RnvErAkey-aria-")) {
        base = "W3cHtml5AriaError";
        prefix = "W3cHtml5Error-";
    } else if (m_report.level == 1) {
        base = IsParseErrorId(id) ? "W3cHtml5ParseError" : "W3cHtml5Error";
        prefix = "W3cHtml5Error-";
    }
    const std::string ruleId = prefix + MangleIssueId(id);

    // The marks are set before the rule is looked up, so the element carries them even when no
    // issue is filed below.
    SetAttributeUtf8(L"qvx-html-error", ruleId.c_str());
    SetAttributeStr(L"qvx-html-error-detail", Narrow(m_report.detail));
    SetAttributeStr(L"qvx-html-error-detail-id", Narrow(m_report.detailId));
    SetAttributeStr(L"qvx-html-error-location-name", Narrow(m_report.locationName));

    CRule* rule = g_theRuleSet.FindRule(ruleId);
    if (!rule) {
        // At the limit the base rule itself is used. Its description is not this message, so the
        // message is put in front of the detail, with a space between them when there is a detail.
        if (CRule* baseRule = g_theRuleSet.FindRule(base); baseRule && g_derivedRules[base] >= kMaxDerivedRules) {
            rule = baseRule;
            const UtfString detail = m_report.detail;
            m_report.detail = message;
            if (!detail.empty()) m_report.detail += MakeUtf(" ") + detail;
        } else if (baseRule) {
            // Counted once per new identifier, since a later message with the same identifier
            // finds its rule above and does not come here.
            ++g_derivedRules[base];
            if (CRule* derived = CRule::CloneDerived(*baseRule, ruleId.c_str())) {
                // The first message seen becomes the description for all later issues of this
                // rule; what differs between them is in the detail.
                derived->m_description = message;
                if (!m_report.syntaxHelp.empty()) derived->m_help = MarkupToHtml(m_report.syntaxHelp, 2);
                rule = g_theRuleSet.AddRule(derived);
            }
        }
    }
    // rule is still null when the base rule does not exist or the clone failed. A state other than
    // 0 also files no issue.
    if (rule && rule->GetState() == 0) {
        CIssue issue;
        issue.SetRule(rule);
        issue.AddText(XmlEscape(m_report.detail.c_str(), kXmlEscapeUtf8));
        if (!m_report.locationName.empty()) {
            CLocDataMap locations;
            locations[static_cast<::LocationKey>(MakeKey(static_cast<std::uint32_t>(line),
                                                          static_cast<std::uint32_t>(column)))] =
                CLocData(m_report.locationName);
            issue.AddLocations(locations);
        }
        AddIssueAt(issue, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column));
    }
    // Clears the report so that its detail, level and location name do not carry over to the next
    // message.
    ResetReport();
}

// Parser callback: converts the wide strings, reading null as empty, and hands them to AddIssue.
// Two identifiers need further work afterwards.
void CHtml5Validator::error(const wchar_t* id, const wchar_t* message, std::uint32_t line, std::uint32_t column) {
    if (m_domOnly) return;
    const NarrowString identifier = WCharsToUtf8(id ? id : L"");
    UtfString text = WCharsToUtf(message ? message : L"");
    AddIssue(identifier.c_str(), text, static_cast<std::int32_t>(line), static_cast<std::int32_t>(column));

    if (m_bodyStartLocation != 0 && identifier == "errFooSeenWhenFooOpen-body") {
        const std::int32_t bodyLine = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_bodyStartLocation));
        const std::int32_t bodyColumn = static_cast<std::int32_t>(m_bodyStartLocation >> 32);
        AddIssue(identifier.c_str(), text, bodyLine, bodyColumn);
        g_theLog.Log(kLogTrace, "CHtml5Validator::error body start tag, but body already opened at line %d col %d\n",
                     bodyLine, bodyColumn & static_cast<std::int32_t>(kLocationColumnMask));
    }
    if (identifier.find("errListUnclosedStartTags") != NarrowString::npos) {
        const CXmlElement element(GetCurrentNode());
        if (element.IsElement()) element.SetAttributeInt(L"qvx-end-tag-omitted", 1);
    }
}
