// The scan settings: the user's check configuration as one XML text, written
// from and read into the rule set and the global preferences.
//
// Every text the writer puts into the XML, attribute values included, is
// escaped, so an apostrophe or "<" in an id, a name or a keyword cannot break
// the document. Numbers are written and read in the C locale.
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "Analysis/TextAnalysis.h"
#include "Foundation/Escape.h"
#include "Foundation/TextConvert.h"
#include "Linux/XmlDoc.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// The four rules written whatever their state.
constexpr const char* kErrKeyword = "ErrKeyword";
constexpr const char* kErrRequired = "ErrRequired";
constexpr const char* kErrPageWeight = "ErrPageWeight";
constexpr const char* kErrSpellingError = "ErrSpellingError";
// "SpellingOptions": ignore words in capitals.
constexpr std::int64_t kIgnoreCapitalized = 4;

bool IsSpecialRule(const std::string& ruleId) {
    return ruleId == kErrKeyword || ruleId == kErrRequired || ruleId == kErrPageWeight ||
           ruleId == kErrSpellingError;
}

std::string Escape(const std::string& text) {
    return UtfAsString(XmlEscape(text.c_str(), kXmlEscapeUtf8));
}

std::string Escape(const UtfString& text) {
    return UtfAsString(XmlEscape(text.c_str(), kXmlEscapeUtf8));
}

std::string Escape(const WideString& text) {
    return Escape(WideToUtf8(text));
}

// The entries joined by CR LF, no separator after the last one, escaped.
std::string JoinList(const CPrefsUtfStrList& list) {
    UtfString joined;
    // The separator goes before each entry but the first, so "a" and "b" become "a", CR LF, "b",
    // which SplitList takes apart again. Escaping comes last, over the whole joined text.
    for (std::size_t i = 0; i < list.m_value.size(); ++i) {
        if (i > 0) joined += MakeUtf("\r\n");
        joined += list.m_value[i];
    }
    return Escape(joined);
}

// As a default-formatted double of the classic stream: 100000 is "100000",
// one million "1e+06".
std::string FormatNumber(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// The content goes in as it stands, because it may itself be markup; callers pass text through
// Escape or JoinList first.
std::string Element(const char* name, const std::string& content) {
    return std::string("<") + name + ">" + content + "</" + name + ">";
}

std::string Element(const char* name, std::int64_t value) {
    return Element(name, std::to_string(value));
}

// ---- Reading --------------------------------------------------------------------------

locale_t ClassicLocale() {
    // Created once on first use and kept for the life of the process. Reading through it keeps the
    // point as decimal separator: in a process locale with a decimal comma, plain strtod would
    // read "2.1" as 2.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string NodeText(const CXmlNode& node) {
    return UtfAsString(node.GetContent());
}

bool GetAttribute(const CXmlNode& node, const wchar_t* name, std::string& value) {
    UtfString text;
    // A missing attribute leaves value untouched. AttributeText relies on this to answer "" for
    // it, so its callers cannot tell a missing attribute from an empty one.
    if (!CXmlElement(node).GetAttribute(name, text)) return false;
    value = UtfAsString(text);
    return true;
}

std::string AttributeText(const CXmlNode& node, const wchar_t* name) {
    std::string value;
    GetAttribute(node, name, value);
    return value;
}

// strtol of the text (0 when it is no number), outside 0 to 5 gives 2.
std::int32_t ReadState(const std::string& text) {
    // Empty text counts as 0, so a missing state attribute gives state 0, while "7" gives 2.
    return NormalizeRuleState(std::strtol(text.c_str(), nullptr, 10));
}

// The leading number of the element's text, the default when it is absent or empty.
std::int64_t ReadInteger(CXmlDoc& doc, const wchar_t* xpath, std::int64_t defaultValue) {
    const std::string text = NodeText(doc.SelectSingleNode(xpath));
    if (text.empty()) return defaultValue;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The texts between runs of CR and LF, trimmed of blanks, the empty ones left out.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    static const char* const kBlanks = "\t\n\f\r ";
    std::size_t start = 0;
    // The test is <= so that the last item, which no separator follows, is handled too; empty text
    // makes one pass and adds nothing. For "a\r\nb" the pieces are "a", an empty one between CR
    // and LF, and "b"; the empty one has no non-blank character and is dropped.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        const std::size_t first = item.find_first_not_of(kBlanks);
        if (first != std::string::npos) {
            const std::size_t last = item.find_last_not_of(kBlanks);
            items.push_back(item.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return items;
}

// Empties the list, then adds each item of the element's text with the adder.
template <class Adder>
void ReadList(CXmlDoc& doc, const wchar_t* xpath, CPrefsUtfStrList& list, Adder add) {
    // Clearing comes first, so an element that is absent or empty leaves the list empty instead of
    // keeping its old entries.
    list.Clear();
    for (const std::string& item : SplitList(NodeText(doc.SelectSingleNode(xpath)))) add(item.c_str());
}

}  // namespace

std::string CRuleSet::SaveSettings() const {
    // The global preferences are used even while a site has its own; LoadSettings writes to the
    // same object.
    CPrefs& prefs = GetRuleGlobalPrefs();
    std::string out = "<prefs><classes>";

    for (const auto& [classId, ruleClass] : m_classes) {
        out += "<class name='" + Escape(classId) + "' state='" + std::to_string(ruleClass->m_state) + "' >";
        // These two settings live in the preferences but travel inside their class element, where
        // LoadSettings looks for them. They are written only when the rule set holds that class.
        if (classId == "SEO") {
            out += Element("keywords", JoinList(prefs.m_seoKeywords));
        } else if (classId == "ACC") {
            out += Element("minreadingage", prefs.m_minReadingAge.m_value);
        }
        for (const auto& [categoryId, category] : ruleClass->GetCategories()) {
            if (!category) continue;
            out += "<category name='" + Escape(categoryId) + "' state='" + std::to_string(category->m_state) +
                   "' maxpriority='" + std::to_string(category->m_maxPriority) + "' version-from='" +
                   FormatNumber(category->m_versionFrom) + "' version-to='" + FormatNumber(category->m_versionTo) +
                   "' />";
        }
        out += "</class>";
    }
    out += "</classes>";

    for (const auto& [groupId, group] : m_presetGroups) {
        out += "<presets id='" + Escape(groupId) + "' currentpreset='" + Escape(group->m_currentPresetId) + "'>";
        for (const auto& [presetId, preset] : group->m_presets) {
            // Only the id and name of a preset are written, not its entries. On loading, the
            // group's currentpreset id is enough, since the entries come from the rule set already
            // in memory.
            out += "<preset id='" + Escape(presetId) + "'>" + Element("name", Escape(preset->m_name)) + "</preset>";
        }
        out += "</presets>";
    }

    out += "<rules>";
    for (const auto& [ruleId, rule] : m_rules) {
        const int state = rule->GetUserState();
        // Other rules are left out to keep the text to the user's own choices. LoadSettings
        // touches only the rules it finds, so a rule left out keeps the state it has at that time.
        // The four special rules are exempt because their elements also carry preferences.
        if (state != 1 && state != 2 && !IsSpecialRule(ruleId)) continue;
        out += "<rule ruleid='" + Escape(ruleId) + "' state='" + std::to_string(state) + "' >";
        if (ruleId == kErrKeyword) {
            out += Element("keywords", JoinList(prefs.m_errKeywords));
        } else if (ruleId == kErrRequired) {
            out += Element("keywords", JoinList(prefs.m_requiredKeywords));
        } else if (ruleId == kErrPageWeight) {
            out += Element("max", prefs.m_maxPageWeight.m_value);
        } else if (ruleId == kErrSpellingError) {
            out += "<options ignoreCapitalized='";
            // Tests one bit of the option mask: a mask of 5 holds bit 4 and gives "1", a mask of 3
            // gives "0".
            out += (prefs.m_spellingOptions.m_value & kIgnoreCapitalized) ? "1" : "0";
            out += "'/>";
            for (const SpellingLanguage& language : CTextAnalysis::GetSpellingLanguages()) {
                out += "<language lang='" + Escape(language.m_tag) + "' ";
                out += language.m_tag == prefs.m_spellingLanguage.m_value ? "selected='true' " : "selected='false' ";
                out += ">" + Escape(language.m_name) + "</language>\n";
            }
        }
        out += "</rule>";
    }
    out += "</rules>";

    out += Element("blocks", JoinList(prefs.m_blockedURLs));
    out += Element("additionalDomains", JoinList(prefs.m_additionalDomains));
    // Switches are reduced to 1 or 0 here, whatever non-zero value is stored.
    out += Element("useRobotsProtocol", prefs.m_useREP.m_value != 0 ? 1 : 0);
    out += Element("maxIssueCount", prefs.m_maxIssueCount.m_value);
    out += Element("maxLocationCount", prefs.m_maxLocationCount.m_value);
    out += Element("maxExternalPageCount", prefs.m_maxExternalPageCount.m_value);
    out += Element("useParamTags", prefs.m_useParamTags.m_value != 0 ? 1 : 0);
    // Written as the stored number, not reduced to 1 or 0, and read back the same way.
    out += Element("parseJavaScript", prefs.m_useJavaScript.m_value);
    out += Element("visitSubDomains", prefs.m_visitSubDomains.m_value != 0 ? 1 : 0);
    out += Element("autoLogin", prefs.m_autoLogin.m_value != 0 ? 1 : 0);
    out += Element("domReadyDelay", prefs.m_domReadyDelay.m_value);
    out += Element("pageDelay", prefs.m_pageDelay.m_value);
    out += Element("pageTimeout", prefs.m_pageTimeout.m_value);
    out += Element("crawlDepth", prefs.m_crawlDepth.m_value);

    out += "<userAgents>";
    for (int kind = 0; kind <= 2; ++kind) {
        out += "<userAgent ua='" + std::to_string(kind) + "'";
        // The presence of the attribute marks the choice, not its value; the reader selects with
        // [@selected] and so accepts the empty string.
        if (prefs.m_userAgent.m_value == kind) out += " selected=''";
        out += ">" + Escape(prefs.GetUserAgent(kind)) + "</userAgent>";
    }
    out += "</userAgents></prefs>";
    return out;
}

void CRuleSet::LoadSettings(const std::string& text) {
    CXmlDoc doc;
    // Malformed text throws here, before anything has changed.
    doc.LoadXML(MakeUtf(text));
    CPrefs& prefs = GetRuleGlobalPrefs();

    // Classes and categories are looked up by comparing names in code: no
    // name ever becomes part of an expression.
    CXmlNodeList classes(doc, L"/prefs/classes/class");
    for (long i = 0; i < classes.GetCount(); ++i) {
        const CXmlNode classNode = classes.GetItem(i);
        CRuleClass* ruleClass = FindClass(AttributeText(classNode, L"name"));
        // Settings may name classes this rule set does not hold. They are skipped with all their
        // categories, and none is created.
        if (!ruleClass) continue;
        // A class in the not-applicable state keeps it whatever the text says, but its categories
        // are still read. The same guard protects each category's state below, though not its
        // priority or version.
        if (ruleClass->m_state != kRuleClassNotApplicable) {
            ruleClass->m_state = ReadState(AttributeText(classNode, L"state"));
        }
        for (CXmlElement child = CXmlElement(classNode.GetFirstChild()); !child.IsNull();
             child = CXmlElement(child.GetNextSibling())) {
            // Text between elements and children such as keywords are also siblings in this walk;
            // only category elements count.
            if (!child.IsElement() || !child.IsTagName("category")) continue;
            CRuleCategory* category = ruleClass->FindCategory(AttributeText(child, L"name"));
            if (!category) continue;
            if (category->m_state != kRuleClassNotApplicable) {
                category->m_state = ReadState(AttributeText(child, L"state"));
            }
            const std::string maxPriority = AttributeText(child, L"maxpriority");
            // A missing maxpriority keeps the present value, whereas a missing version-from just
            // below resets the lower bound to 0.
            if (!maxPriority.empty()) {
                category->m_maxPriority = static_cast<std::int16_t>(std::strtoll(maxPriority.c_str(), nullptr, 10));
            }
            const std::string versionFrom = AttributeText(child, L"version-from");
            category->m_versionFrom =
                versionFrom.empty() ? 0.0 : strtod_l(versionFrom.c_str(), nullptr, ClassicLocale());
        }
    }

    CXmlNodeList presets(doc, L"/prefs/presets");
    for (long i = 0; i < presets.GetCount(); ++i) {
        const std::string current = AttributeText(presets.GetItem(i), L"currentpreset");
        if (current.empty()) continue;
        // Presets are applied after the classes, so their entries override the category states and
        // version-from values just read. A category read with state 1 whose preset entry says 2
        // ends at 2. The id is searched over all groups, and an unknown one changes nothing.
        if (RulePreset* preset = FindPreset(current.c_str())) ApplyPreset(*preset);
    }

    CXmlNodeList rules(doc, L"/prefs/rules/rule");
    for (long i = 0; i < rules.GetCount(); ++i) {
        const CXmlNode ruleNode = rules.GetItem(i);
        if (CRule* rule = FindRule(AttributeText(ruleNode, L"ruleid"))) {
            // Rule states come after the presets; a rule id that the set does not hold is ignored.
            rule->SetState(ReadState(AttributeText(ruleNode, L"state")));
        }
    }

    // The preferences' own Add methods put the items in, so each list is filled through the same
    // entry point as elsewhere. These three lists are replaced as a whole, even when the text has
    // no such element.
    ReadList(doc, L"/prefs/classes/class[ @name='SEO' ]/keywords", prefs.m_seoKeywords,
             [&](const char* item) { prefs.AddSeoKeyword(item); });
    ReadList(doc, L"/prefs/rules/rule[ @ruleid='ErrKeyword' ]/keywords", prefs.m_errKeywords,
             [&](const char* item) { prefs.AddErrorKeyword(item); });
    ReadList(doc, L"/prefs/rules/rule[ @ruleid='ErrRequired' ]/keywords", prefs.m_requiredKeywords,
             [&](const char* item) { prefs.AddRequiredKeyword(item); });

    // These two fall back to 0 when their element is missing or empty, unlike the limits further
    // down, which keep their present value.
    prefs.m_maxPageWeight.m_value = ReadInteger(doc, L"/prefs/rules/rule[ @ruleid='ErrPageWeight' ]/max", 0);
    prefs.m_minReadingAge.m_value = ReadInteger(doc, L"/prefs/classes/class[ @name='ACC' ]/minreadingage", 0);

    // Takes the first language that is marked selected='true' or whose lang equals a lang
    // attribute on the rule element itself. Without a match the text is empty, and so is the
    // stored language.
    prefs.m_spellingLanguage.m_value = Utf8ToWide(NodeText(doc.SelectSingleNode(
        L"/prefs/rules/rule[ @ruleid='ErrSpellingError' ]/language[ @selected='true' or @lang=../@lang ]/@lang")));
    // Only the exact text "1" sets the bit; anything else, a missing attribute included, clears
    // it. The other option bits survive: 3 becomes 7 when set, and 7 becomes 3 when cleared.
    if (NodeText(doc.SelectSingleNode(L"/prefs/rules/rule[ @ruleid='ErrSpellingError' ]/options/@ignoreCapitalized")) ==
        "1") {
        prefs.m_spellingOptions.m_value |= kIgnoreCapitalized;
    } else {
        prefs.m_spellingOptions.m_value &= ~kIgnoreCapitalized;
    }
    // Words are added to the custom dictionary, which is not emptied first.
    for (const std::string& word :
         SplitList(NodeText(doc.SelectSingleNode(L"/prefs/rules/rule[ @ruleid='ErrSpellingError' ]/words")))) {
        CTextAnalysis::AddCustomWord(Utf8ToWide(word).c_str());
    }

    ReadList(doc, L"/prefs/blocks", prefs.m_blockedURLs, [&](const char* item) { prefs.AddBlockedUrl(item); });
    const std::string domains = NodeText(doc.SelectSingleNode(L"/prefs/additionalDomains"));
    // Unlike the lists above, a missing or empty element keeps the present domains. Text of blanks
    // or line breaks alone is not empty, so it clears the list and adds nothing.
    if (!domains.empty()) {
        prefs.m_additionalDomains.Clear();
        for (const std::string& item : SplitList(domains)) prefs.AddAdditionalDomain(item.c_str());
    }

    auto readSwitch = [&](const wchar_t* xpath, CPrefsLong& value) {
        // The present value serves as the default, so a missing element keeps the switch on or
        // off; the result is stored as 1 or 0.
        value.m_value = ReadInteger(doc, xpath, value.m_value) != 0 ? 1 : 0;
    };
    prefs.m_maxIssueCount.m_value = ReadInteger(doc, L"/prefs/maxIssueCount", prefs.m_maxIssueCount.m_value);
    prefs.m_maxLocationCount.m_value = ReadInteger(doc, L"/prefs/maxLocationCount", prefs.m_maxLocationCount.m_value);
    prefs.m_maxExternalPageCount.m_value =
        ReadInteger(doc, L"/prefs/maxExternalPageCount", prefs.m_maxExternalPageCount.m_value);
    readSwitch(L"/prefs/useRobotsProtocol", prefs.m_useREP);
    readSwitch(L"/prefs/useParamTags", prefs.m_useParamTags);
    prefs.m_useJavaScript.m_value = ReadInteger(doc, L"/prefs/parseJavaScript", prefs.m_useJavaScript.m_value);
    readSwitch(L"/prefs/visitSubDomains", prefs.m_visitSubDomains);
    readSwitch(L"/prefs/autoLogin", prefs.m_autoLogin);
    // Derived from the value read just above, so it must follow that line: a parseJavaScript of 2
    // stays 2 there and gives 1 here.
    prefs.m_runJavaScript.m_value = prefs.m_useJavaScript.m_value != 0 ? 1 : 0;
    prefs.m_domReadyDelay.m_value = ReadInteger(doc, L"/prefs/domReadyDelay", prefs.m_domReadyDelay.m_value);
    prefs.m_pageDelay.m_value = ReadInteger(doc, L"/prefs/pageDelay", prefs.m_pageDelay.m_value);
    prefs.m_pageTimeout.m_value = ReadInteger(doc, L"/prefs/pageTimeout", prefs.m_pageTimeout.m_value);
    prefs.m_crawlDepth.m_value = ReadInteger(doc, L"/prefs/crawlDepth", prefs.m_crawlDepth.m_value);
    // The canvas size comes from the first profile in the text; SaveSettings writes no profiles,
    // so loading its output keeps the present size.
    prefs.m_canvasWidth.m_value = ReadInteger(doc, L"/prefs/profiles/profile/@width", prefs.m_canvasWidth.m_value);
    prefs.m_canvasHeight.m_value = ReadInteger(doc, L"/prefs/profiles/profile/@height", prefs.m_canvasHeight.m_value);

    const CXmlNode userAgent = doc.SelectSingleNode(L"/prefs/userAgents/userAgent[@selected]");
    const std::string agentText = NodeText(userAgent);
    // Without a selected element, or with one that has no text, the present user agent stays.
    if (!agentText.empty()) {
        // The present kind stands in when the ua attribute is missing or empty.
        std::int64_t kind = prefs.m_userAgent.m_value;
        std::string kindText;
        if (GetAttribute(userAgent, L"ua", kindText) && !kindText.empty()) {
            kind = std::strtoll(kindText.c_str(), nullptr, 10);
        }
        const std::uint32_t asKind = static_cast<std::uint32_t>(kind);
        // For these kinds only the number is stored and the element's text is ignored. Any other
        // number, such as 2 or 7, means a custom agent: the kind becomes 2 and the text replaces
        // the stored string. A negative number turns into a large unsigned one and takes that
        // branch too.
        if (asKind == 0 || asKind == 1 || asKind == 3) {
            prefs.m_userAgent.m_value = asKind;
        } else {
            prefs.m_userAgent.m_value = 2;
            prefs.m_userAgentString.m_value = Utf8ToWide(agentText);
            // Runs on the stored string in place, so it has to follow the assignment.
            SanitizeUserAgent(prefs.m_userAgentString.m_value);
        }
    }
}
