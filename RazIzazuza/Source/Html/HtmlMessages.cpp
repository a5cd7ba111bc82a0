// Parser messages of the HTML 4/XHTML validator: parsing the "sp:message"
// element, the rule of each message and the quoted parts of its text.
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

#include "Check/Validator.h"
#include "Crawl/Issue.h"
#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/Error.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Html/Html5Validator.h"
#include "Html/HtmlValidator.h"
#include "Linux/Thread.h"
#include "Prefs/Prefs.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

namespace {

UtfString Utf(const char* text) { return UtfString(reinterpret_cast<const unsigned char*>(text)); }

// Vertical tab and the non-breaking space are not in this set, so ParseSgmlMessage leaves them at
// the ends of a message.
bool IsTrimmed(wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\f' || c == L'\r' || c == L' '; }

// Plain byte ranges, so the result does not depend on the locale and bytes from 128 up fail. Rule
// ids are built from what passes here.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDoctypeSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The lower-case name that a "<!DOCTYPE name ...>" text declares; empty when
// the text declares none.
NarrowString DeclaredDoctypeName(const char* doctype) {
    // A null text is read as an empty one, which fails at the first keyword character and gives an
    // empty name.
    const char* at = doctype ? doctype : "";
    while (IsDoctypeSpace(*at)) ++at;
    // Both strings advance in step, ignoring ASCII case. The terminating zero differs from every
    // keyword character, so a text shorter than the keyword returns here before the loop can run
    // past its end.
    for (const char* keyword = "<!doctype"; *keyword; ++keyword, ++at) {
        const char c = (*at >= 'A' && *at <= 'Z') ? static_cast<char>(*at - 'A' + 'a') : *at;
        if (c != *keyword) return NarrowString();
    }
    while (IsDoctypeSpace(*at)) ++at;
    NarrowString name;
    // White space, ">", "[" or a quote ends the name: "<!DOCTYPE HTML PUBLIC ..." gives "html",
    // and "<!DOCTYPE>" gives an empty name.
    for (; *at && !IsDoctypeSpace(*at) && *at != '>' && *at != '[' && *at != '"' && *at != '\''; ++at)
        name += (*at >= 'A' && *at <= 'Z') ? static_cast<char>(*at - 'A' + 'a') : *at;
    return name;
}

// The text of an attribute value (tabs read as spaces) or of the element,
// with the escapes SgmlMessageToXml writes. False on anything an XML reader
// would read otherwise or refuse.
bool UnescapeWritten(std::wstring_view text, bool attribute, WideString& out) {
    // Only these five forms are decoded. A numeric reference such as "&#38;" matches none of them
    // and makes the function return false, which leaves the message to the XML reader.
    static constexpr std::pair<std::wstring_view, wchar_t> kEscapes[] = {
        {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    out.clear();
    // Decoding never lengthens the text, so this one reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const wchar_t c = text[i];
        // Line ends the reader would normalise; no written message has any.
        if (c == L'<' || (c == L'>' && !attribute) || (attribute && c == L'"') || c == L'\r' || c == L'\n')
            return false;
        if (c != L'&') {
            // An XML reader turns a tab inside an attribute value into a space but keeps it in
            // element text; both cases are copied here so that the two ways of reading agree.
            out += attribute && c == L'\t' ? L' ' : c;
            ++i;
            continue;
        }
        bool known = false;
        // "&" is itself written as "&amp;", so one pass is right: "&amp;lt;" becomes "&lt;" and is
        // not decoded again.
        for (const auto& [escape, character] : kEscapes) {
            if (text.substr(i, escape.size()) == escape) {
                out += character;
                i += escape.size();
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

// A line or column as written: digits only, few enough for any integer.
bool ReadWrittenNumber(const WideString& text, std::int32_t& number) {
    // Eighteen digits stay below the largest long long, so the sum built below cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    long long value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

// The wrapped message element exactly as SgmlMessageToXml writes it, read
// without an XML parser (which took most of a message's time). False for
// anything else, which the XML reader then reads.
bool ReadWrittenMessage(std::wstring_view text, CHtmlValidator::SgmlMessage& parsed) {
    constexpr std::wstring_view open = L"<wrapper><sp_message";
    constexpr std::wstring_view close = L"</sp_message></wrapper>";
    // The size check keeps end from falling before p, on which the subtractions further down rely.
    if (!text.starts_with(open) || !text.ends_with(close) || text.size() < open.size() + close.size()) return false;
    const std::size_t end = text.size() - close.size();
    std::size_t p = open.size();
    static constexpr std::wstring_view kNames[] = {L"sp_location", L"sp_line", L"sp_column", L"sp_severity",
                                                   L"sp_number"};
    WideString line;
    WideString column;
    // Same order as kNames: one index picks the name, the place its value goes to and its bit in
    // seen.
    WideString* const fields[] = {&parsed.location, &line, &column, &parsed.severity, &parsed.number};
    unsigned seen = 0;
    // Each pass takes exactly one space, a name, "=" and a double-quoted value, and the loop
    // leaves at the ">" of the start tag. Two spaces, single quotes or a space before "=" return
    // false.
    while (true) {
        if (p >= end) return false;
        if (text[p] == L'>') break;
        if (text[p] != L' ') return false;
        const std::size_t name = p + 1;
        // The search may run past the end of the tag, but the name it then cuts out equals no
        // entry of kNames and is refused below.
        const std::size_t equals = text.find(L'=', name);
        if (equals == std::wstring_view::npos || equals + 1 >= end || text[equals + 1] != L'"') return false;
        const std::size_t quote = text.find(L'"', equals + 2);
        if (quote == std::wstring_view::npos || quote >= end) return false;
        std::size_t field = 0;
        while (field < std::size(kNames) && text.substr(name, equals - name) != kNames[field]) ++field;
        // Unknown names are refused, and so is a repeated attribute, which is not well-formed XML.
        if (field == std::size(kNames) || (seen & (1u << field)) ||
            !UnescapeWritten(text.substr(equals + 2, quote - equals - 2), true, *fields[field]))
            return false;
        seen |= 1u << field;
        p = quote + 1;
    }
    // A nested element shows up here as a raw "<" and fails, so the text that comes back is plain
    // text.
    if (!UnescapeWritten(text.substr(p + 1, end - p - 1), false, parsed.text)) return false;
    // A missing line or column leaves its field at 0, which ParseSgmlMessage takes as not given.
    if (!line.empty() && !ReadWrittenNumber(line, parsed.line)) return false;
    if (!column.empty() && !ReadWrittenNumber(column, parsed.column)) return false;
    return true;
}

}  // namespace

// Tries the strict reader first and the XML parser second, then fills in the place and trims the
// text. When both fail the result has empty strings and the location of the event, so the caller
// gets no exception from a malformed message.
CHtmlValidator::SgmlMessage CHtmlValidator::ParseSgmlMessage(const WideString& message, const SgmlLocation& location) {
    SgmlMessage parsed;
    WideString text = L"<wrapper>" + message + L"</wrapper>";
    // The prefix has no namespace declaration, so the names are made plain: "sp:line" becomes
    // "sp_line", the form that both readers look for. The replacement has the same length and also
    // touches any "sp:" in the message text itself.
    for (std::size_t at = text.find(L"sp:"); at != WideString::npos; at = text.find(L"sp:", at + 3)) text[at + 2] = L'_';
    for (wchar_t& c : text) {
        // Only printable ASCII and white space reach the XML parser.
        if (c > 127 || (c < 32 && c != L'\t' && c != L'\n' && c != L'\r') || c == 127) c = L'?';
    }
    if (!ReadWrittenMessage(text, parsed)) {
        // The strict reader may have filled some fields before it gave up; starting afresh keeps
        // them out of the result.
        parsed = SgmlMessage();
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
            // The error is thrown as a pointer, so the handler has to delete it.
            delete error;
            parsed = SgmlMessage();
        }
    }
    if (parsed.line == 0 || parsed.column == 0) {
        parsed.line = static_cast<std::int32_t>(location.line);
        parsed.column = static_cast<std::int32_t>(location.column);
    }
    // The end is trimmed first and bounds the search for the start, so a text of white space alone
    // gives an empty string.
    std::size_t end = parsed.text.size();
    while (end > 0 && IsTrimmed(parsed.text[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && IsTrimmed(parsed.text[start])) ++start;
    parsed.text = parsed.text.substr(start, end - start);
    return parsed;
}

// Builds the variable part of a rule id, or the subject of a detail text. Digits outside the
// quotes are kept too, and a quoted character that is not a letter or digit becomes two hex
// digits: with the separator "-", the text 'value "a b" 12' gives "-a20b12". A quote left open
// runs to the end of the message.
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
                // Two digits and the terminator; bytes from 128 up were skipped above, so two
                // digits suffice.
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

// With the key "76", the message 'element "FOO" undefined' and fixedKey false, the rule id is
// "W3cHtml76-FOO" and its base is "W3cHtml76-BaseRule". An empty key is replaced by the letters
// and digits of the whole message. With fixedKey the quoted parts stay out of the id, so one rule
// serves all such messages.
CRule* CHtmlValidator::FindMessageRule(const UtfString& key, const UtfString& message, bool fixedKey) {
    std::string ruleId = "W3cHtml";
    if (!key.empty()) {
        ruleId.append(key.begin(), key.end());
    } else {
        for (const unsigned char c : message) {
            if (IsAsciiAlnum(c)) ruleId += static_cast<char>(c);
        }
    }
    // Taken before the quoted parts are appended, so that the variants of one message share a
    // base.
    const std::string baseId = ruleId + "-BaseRule";
    if (!fixedKey) {
        const UtfString parts = GetQuotedParts(message, "-");
        ruleId.append(parts.begin(), parts.end());
    }
    // A rule made earlier comes back unchanged, so its description stays that of the message which
    // first led to it.
    if (CRule* rule = g_theRuleSet.FindRule(ruleId)) return rule;

    UtfString description = message;
    // Skips leading spaces and raises the first other character if it is a lower-case letter, then
    // stops.
    for (unsigned char& c : description) {
        if (c == ' ') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        break;
    }
    // An empty message, as the document type issues pass it, stays empty.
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

// Turns one parser message into at most one issue of its own, after the messages that change the
// state of the validator are dealt with. The order matters: the issue mode, the end-tag mark and
// m_inScript are updated even for messages that are dropped further down.
void CHtmlValidator::error(const ErrorEvent& event) {
    // Once the mode has left normal, through an earlier message here or a feed element in
    // startElement, later messages end at this line.
    if (GetIssueMode() != kIssueModeNormal || m_hashOnly) return;
    const SgmlLocation at = Locate(event.pos);
    CPage* page = GetOwner()->GetPage();
    if (page) {
        const int status = page->GetStatus();
        // For a page with another status, such as 404, notes and warnings are dropped while errors
        // still go on.
        const bool good = (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004);
        if (!good && (event.type == ErrorEvent::info || event.type == ErrorEvent::warning)) return;
    }
    // The relay hands the message text over unmapped.
    WideString xml;
    xml.reserve(event.message.len);
    for (std::size_t i = 0; i < event.message.len; ++i) xml += static_cast<wchar_t>(event.message.ptr[i]);
    const SgmlMessage message = ParseSgmlMessage(xml, at);
    // Uses a fixed key, so the rule id is for example "W3cHtmlBadDocType" whatever the message
    // quotes. The issue is placed at the event, not at the line and column written in the message.
    const auto raiseDocTypeIssue = [&](const char* key) {
        CRule* rule = FindMessageRule(Utf(key), UtfString(), true);
        if (!rule || rule->GetState() != 0) return;
        CIssue issue;
        issue.SetRule(rule);
        AddIssueAt(issue, static_cast<std::uint32_t>(at.line), static_cast<std::uint32_t>(at.column));
    };

    // These cases are told apart by the English wording of the parser, so the searched texts must
    // match it exactly, case included.
    if (event.type == ErrorEvent::otherError) {
        const WideString& text = message.text;
        if (text.find(L"DTD did not contain element declaration") != WideString::npos) {
            // There is no return in this branch: after the document type issue the message itself
            // still runs through the steps below.
            SetIssueMode(kIssueModeParserStopped);
            GetOwner()->SetIssueMode(kIssueModeParserStopped);
            raiseDocTypeIssue("BadDocType");
        } else if (text.find(L"URL not supported by this version") != WideString::npos) {
            return;
        } else if (text.find(L"cannot continue") != WideString::npos ||
                   text.find(L"No such file or directory") != WideString::npos ||
                   text.find(L"missing marked section end") != WideString::npos ||
                   text.find(L"end not allowed in processing instruction") != WideString::npos) {
            // The mode of both validators changes, which holds back later messages, but the
            // present one still goes on to be reported.
            SetIssueMode(kIssueModeParserStopped);
            GetOwner()->SetIssueMode(kIssueModeParserStopped);
        } else if (text.find(L"no internal or external document type declaration") != WideString::npos) {
            // A declaration naming a document type that neither validator
            // knows leaves the page unvalidated whatever the HTML5 setting:
            // say so rather than let the page pass as clean.
            NarrowString name;
            if (page) {
                // The name is copied while the lock is held and can be used after it is released.
                CThreadLock guard(g_theWeb.GetMutex());
                name = DeclaredDoctypeName(page->GetDoctype().c_str());
            }
            if (!name.empty() && !CHtml5Validator::IsHtml5(page)) {
                // "<!DOCTYPE html5>" leads to "DocTypeHtml5" and "<!DOCTYPE foo>" to "BadDocType".
                raiseDocTypeIssue(name == "html" || name == "html5" ? "DocTypeHtml5" : "BadDocType");
            } else if (CPrefs::Global().m_parseHtml5.m_value == 0) {
                // Reached without a declared name, or for a page that counts as HTML5; the issue
                // is then raised only while HTML5 parsing is switched off.
                raiseDocTypeIssue("DocTypeHtml5");
            }
            // Set after the issue has been raised. Only this validator's mode changes; the owner
            // keeps its own, unlike in the branches above.
            SetIssueMode(kIssueModeSuppressed);
            return;
        }
    }

    if (message.text.find(L"end tag for") != WideString::npos && message.text.find(L"omitted") != WideString::npos) {
        const CXmlNode current = GetCurrentNode();
        // The current node need not be an element, and only an element can carry the mark.
        if (current.GetNodeType() == XML_ELEMENT_NODE) {
            CXmlElement(current).SetAttributeInt(L"qvx-end-tag-omitted", 1);
        }
    }

    const UtfString text = WideToUtf(message.text);
    UtfString key = WideToUtf(message.number);
    bool fixed = false;
    // Kept apart from key, which may be replaced just below while the number is still compared
    // further on.
    const std::string number(key.begin(), key.end());
    // These three numbers share the rule "W3cHtmlValEntity"; being fixed, it does not multiply
    // with the quoted names.
    if (number == "25" || number == "325" || number == "338") {
        key = Utf("ValEntity");
        fixed = true;
    } else if (number == "183") {
        key = Utf("RefNonExistentId");
        fixed = true;
    }
    // While the flag is set, startElement drops start tags. The parser reporting that no script is
    // open shows that the flag is out of date.
    if (m_inScript && FindNoCaseW(message.text.c_str(), L"end tag for element \"script\" which is not open")) {
        m_inScript = false;
    }
    if (!m_sgmlMode) {
        if (number == "108" && message.text.find(L"xmlns:") != WideString::npos) return;
        if (number == "344" && page) {
            CThreadLock guard(g_theWeb.GetMutex());
            if (page->TestFlags(CPage::kFlagXml)) return;
        }
    }
    // Comes after the state changes above and before the rule lookup, so no rule is derived for a
    // message that is dropped. An empty severity goes on.
    if (!message.severity.empty() && message.severity[0] == L'I') return;

    CRule* rule = FindMessageRule(key, text, fixed);
    if (!rule || rule->GetState() != 0) return;
    CIssue issue;
                    issue.SetRule(rule);
    UtfString detail = rule->FormatDetail(0);
    if (!detail.empty()) {
        // The separator puts a space ahead of each quoted part: 'end tag for "UL" omitted' gives "
        // UL", so "Element{!subject} is" becomes "Element UL is".
        const UtfString subject = GetQuotedParts(text, " ");
        const UtfString marker = Utf("{!subject}");
        // Searching resumes behind the inserted subject, so replaced text is not scanned again.
        // With an empty subject the marker is simply removed.
        for (std::size_t at = detail.find(marker); at != UtfString::npos; at = detail.find(marker, at + subject.size())) {
            detail.replace(at, marker.size(), subject);
        }
        issue.AddText(detail);
    }
    AddIssueAt(issue, static_cast<std::uint32_t>(message.line), static_cast<std::uint32_t>(message.column));
}
