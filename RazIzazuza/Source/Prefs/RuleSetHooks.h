// Seams the rule set fills once it exists: the preferences ask it about rule
// categories and to reload itself, without depending on it.
#pragma once

#include <functional>
#include <optional>

// The version bounds of a loaded rule category.
struct RuleCategoryBounds {
    double m_versionFrom = 0;
    double m_versionTo = 0;
};

// The category with this id (UTF-8) in any rule class, or nothing.
using RuleCategoryLookup = std::function<std::optional<RuleCategoryBounds>(const char* id)>;
// Reads the rule set afresh from the rule files and the store.
using RuleSetReloader = std::function<void()>;

// An empty function restores the default (no category; reload does nothing).
void SetRuleCategoryLookup(RuleCategoryLookup lookup);
void SetRuleSetReloader(RuleSetReloader reloader);

std::optional<RuleCategoryBounds> FindRuleCategoryBounds(const char* id);
void ReloadRuleSet();
