// STAND-IN for the style-sheet validator; see the header.
#include "Check/CssValidatorStandIn.h"

#include "Foundation/StandInJournal.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleSet.h"

CCssValidator::CCssValidator() = default;

CCssValidator::CCssValidator(CValidator* owner) : CValidator(owner) {}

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
    // Kinds without a case, such as 3, 7 and 10, share this id, so the result is never null and
    // can go straight to GetRule.
    default:
        return "W3cCssError";
    }
}

CRule* CCssValidator::GetRule(const char* ruleId) {
    CRule* rule = g_theRuleSet.FindRule(ruleId);
    // A rule in any state but 0 is treated like an unknown id, so callers must be ready for null.
    if (rule && rule->GetState() == 0)
        return rule;
    return nullptr;
}

CRule* CCssValidator::GetErrorRule(int kind) const {
    return GetRule(GetErrorRuleId(kind));
}

void CCssValidator::AddError(int kind, std::int32_t line, std::int32_t column, const std::string& text) {
    std::string entry = "CCssValidator::AddError " + std::to_string(kind) + " " + std::to_string(line) + ":" +
                        std::to_string(column) + " " + text;
    AppendStandInJournal(entry.c_str());
}
