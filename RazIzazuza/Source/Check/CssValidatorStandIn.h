// STAND-IN for the style-sheet validator until it arrives: what the CSS
// scanner and parse driver need of it. AddError goes to the stand-in journal
// as "CCssValidator::AddError <kind> <line>:<col> <text>" and records nothing.
// The real class replaces this file (and its .cpp) whole.
#pragma once

#include <cstdint>
#include <string>

#include "Check/Validator.h"

class CRule;

class CCssValidator : public CValidator {
public:
    // An owner of its own, or a validator writing into `owner`'s DOM.
    CCssValidator();
    explicit CCssValidator(CValidator* owner);

    const char* GetKindName() const override { return "css"; }

    // The rule for a problem kind when it is enabled, else null.
    CRule* GetErrorRule(int kind) const;
    // The rule of that id when it exists and its state is 0, else null.
    static CRule* GetRule(const char* ruleId);
    static const char* GetErrorRuleId(int kind);
    void AddError(int kind, std::int32_t line, std::int32_t column, const std::string& text);
};
