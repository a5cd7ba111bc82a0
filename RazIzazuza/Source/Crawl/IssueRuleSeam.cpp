/*
 * Keeps two process-wide conversion callbacks and turns a null result for a non-null input into an
 * archive error, so a caller gets null only for null.
 */
#include "Crawl/IssueRuleSeam.h"

#include <atomic>

#include "Foundation/PersistentObj.h"

namespace {
std::atomic<IssueRuleToObjectProc> s_toObject{nullptr};
std::atomic<IssueObjectToRuleProc> s_toRule{nullptr};
}  // namespace

void SetIssueRuleConverters(IssueRuleToObjectProc toObject, IssueObjectToRuleProc toRule) {
    // Half a pair is stored as no pair: a converter passed with null clears both slots.
    if (!toObject || !toRule) {
        toObject = nullptr;
        toRule = nullptr;
    }
    s_toObject.store(toObject);
    s_toRule.store(toRule);
}

CPersistentObj* IssueRuleToObject(CRule* rule) {
    if (!rule) return nullptr;
    const IssueRuleToObjectProc convert = s_toObject.load();
    CPersistentObj* object = convert ? convert(rule) : nullptr;
    // The cast fixes the exception type: a handler for int would not catch it.
    if (!object) throw static_cast<long>(kArchiveCorrupt);
    return object;
}

CRule* IssueObjectToRule(CPersistentObj* object) {
    if (!object) return nullptr;
    const IssueObjectToRuleProc convert = s_toRule.load();
    CRule* rule = convert ? convert(object) : nullptr;
    if (!rule) throw static_cast<long>(kArchiveCorrupt);
    return rule;
}
