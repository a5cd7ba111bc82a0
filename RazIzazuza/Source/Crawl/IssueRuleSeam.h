// Seam between issues and the rule set: an issue holds its rule as an opaque
// CRule* and only passes it through the archive as an object reference, so
// the crawl does not depend on the rule set. The rule set installs the two
// conversions at start-up; without them only issues without a rule are saved.
#pragma once

class CRule;
class CPersistentObj;

// Both answer null for null.
using IssueRuleToObjectProc = CPersistentObj* (*)(CRule* rule);
// Answers null when the object is not a rule.
using IssueObjectToRuleProc = CRule* (*)(CPersistentObj* object);

// Null for either restores the default: no conversion available.
void SetIssueRuleConverters(IssueRuleToObjectProc toObject, IssueObjectToRuleProc toRule);

// The rule as the object the archive writes. A non-null rule without an
// installed conversion throws 0xE000D, as a class unknown to the archive does.
CPersistentObj* IssueRuleToObject(CRule* rule);
// The object a stored rule reference gave back as a rule. A non-null object
// that is not a rule (or no conversion installed) throws 0xE000D.
CRule* IssueObjectToRule(CPersistentObj* object);
