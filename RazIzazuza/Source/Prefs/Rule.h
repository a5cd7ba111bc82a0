// One check of the rule set (CRule) and a rule's reference to one category of
// one rule class (CRuleCategoryRef).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Foundation/DebugLog.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Prefs/RuleClass.h"

enum RuleKind : std::int32_t {
    kRuleQuery = 0,      // the predicate is an XPath expression
    kRuleParser = 1,     // raised by validator code
    kRuleDerived = 2,
    kRuleLinkCheck = 3,
};

enum RuleWant : std::int32_t {
    kRuleWantPerPage = 0,
    kRuleWantAllPages = 1,
    kRuleWantAnyPage = 2,  // satisfied when some page of the site meets it
    kRuleWantTargetPage = 3,
};

// What the result slots count.
enum RuleRange : std::int32_t {
    kRuleRangeNone = 0,              // one slot
    kRuleRangeSeoKeywords = 1,       // "qvx-key-phrase"
    kRuleRangeLocationCount = 2,     // "location-count": "MaxLocationCount" slots
    kRuleRangeErrorKeywords = 3,     // "qvx-err-phrase"
    kRuleRangeRequiredKeywords = 4,  // "qvx-required-phrase"
};

enum RuleState : std::int32_t {
    kRuleStateEnabled = 0,
    kRuleStateSiteIgnored = 1,    // in the current site's "Ignored Rule List"
    kRuleStateGlobalIgnored = 2,  // in the global "Ignored Rule List"
    kRuleStateSiteMetaIgnored = 3,  // the page's site-wide ignore meta names it
    kRuleStatePageIgnored = 4,      // the page's (or an element's) ignore meta names it
    kRuleStateNoCategory = 5,       // none of its categories is enabled
};

// Class id of the test rules, which every rule set accepts.
inline constexpr const char* kRuleTestClassId = "_RULETEST";
// The most result slots a rule keeps.
inline constexpr int kRuleMaxRangeSize = 32767;

using RuleFilterCodes = std::array<std::uint32_t, 8>;

// The signature of a blank-separated "@filter-any" list: an element name's
// djb2 x 13, "@name" djb2 of the name x 23, "@name=value" djb2 of the value x
// 29; tokens past the eighth are ignored, unused places stay 0.
void ComputeFilterCodes(const wchar_t* list, RuleFilterCodes& codes);

// The rule's text with its number put in: "%d", "%i" and "%u" (optionally
// with "l" or "ll") take the number, up to maxConversions of them; "%%"
// gives "%"; every other "%" stays as written. Rule texts also come from
// results documents, so they are never handed to printf.
UtfString SubstituteRuleNumber(const UtfString& text, std::int64_t number, int maxConversions);
WideString SubstituteRuleNumber(const WideString& text, std::int64_t number, int maxConversions);

class CRuleCategoryRef : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("RCat");
    static constexpr std::int16_t kVersion = 2;

    CRuleCategoryRef() = default;
    // Copies every field, the checkpoints included.
    CRuleCategoryRef(const CRuleCategoryRef& other) = default;
    CRuleCategoryRef& operator=(const CRuleCategoryRef& other) = default;

    // The rule set's class of m_classId, or null.
    CRuleClass* FindClass() const;
    // That class's category of m_categoryId; null also without class.
    CRuleCategory* FindCategory() const;
    // The version text as two numbers: "2.0-" 2.0 to 100000.0, "2.0" and
    // "-2.0" 0.0 to 2.0 (C-locale numbers).
    void GetVersionRange(double& from, double& to) const;
    // Whether the reference applies under the category's current settings.
    bool IsInVersion(const CRuleCategory& category) const;

    // The class id is not stored: reading takes it from the rule set's
    // GetClassIdOfCategory.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // 1 (highest) to 5 in this category.
    std::int16_t m_priority = 1;
    std::string m_categoryId;
    std::string m_referenceUrl;
    std::string m_referenceName;
    std::string m_referenceSection;
    // "from-to", either may be missing, or one number; empty = all versions.
    std::string m_versionText;
    std::string m_classId;
    // Not stored in results documents.
    std::map<std::string, std::int16_t> m_checkpoints;
    CRuleOwnerMark m_ownerMark;
};

// One conditional variant of a rule (rule file: impact list, conditionals/when).
struct RuleConditional {
    UtfString m_description;
    UtfString m_help;
    UtfString m_detail;
    WideString m_predicate;
};

class CRule : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Rule");
    static constexpr std::int16_t kVersion = 5;

    explicit CRule(std::int32_t kind = kRuleQuery);
    // Deletes the category references, never the objects in the result slots.
    ~CRule() override;
    CRule(const CRule&) = delete;
    CRule& operator=(const CRule&) = delete;

    // ---- State and priority ----------------------------------------------------------

    // 1 when the current site ignores the rule, 2 when ignored everywhere,
    // else the stored state.
    int GetUserState() const;
    // Stores the state; 2 and 0 also keep the ignored-rule lists in step.
    void SetState(int state);
    // The stored state as it is.
    int GetStoredState() const { return m_state; }
    // 0 when some reference applies under an enabled class, else 5.
    int GetCategoryState() const;
    // The user state when not 0, else the category state.
    int GetState() const;
    // 1 to 6; ignores class state and versions.
    int GetPriority() const;

    // ---- Result slots ----------------------------------------------------------------

    // From the range kind and the global preferences, within 0 to 32767.
    int GetRangeSize() const;
    // GetRangeSize slots, all null.
    void ResetRange();
    std::size_t GetRangeCount() const { return m_rangeItems.size(); }
    // Slot n counted from 1; null (get) or nothing (set) outside 1..count.
    CPersistentObj* GetRangeItem(std::size_t n) const;
    void SetRangeItem(std::size_t n, CPersistentObj* object);

    // ---- Counts ----------------------------------------------------------------------

    std::int64_t GetCount() const { return m_count; }
    void SetCount(std::int64_t count) { m_count = count; }
    void AddCount(std::int64_t count) { m_count += count; }
    std::int64_t GetKeptCount() const { return m_keptCount; }
    void SetKeptCount(std::int64_t count) { m_keptCount = count; }
    void AddKeptCount(std::int64_t count) { m_keptCount += count; }
    // The flag, or the kept count below the global "MaxIssueCount".
    bool CanKeepIssue() const;
    // The flag, honoured only while "AllowIgnoreLimits" is not 0.
    bool IgnoresLimits() const;

    // ---- Texts -----------------------------------------------------------------------

    // The predicate with the number for up to six conversions.
    WideString FormatPredicate(std::int64_t number) const;
    // The detail with the number for its conversion.
    UtfString FormatDetail(std::int64_t number) const;

    // ---- Category references ---------------------------------------------------------

    // Takes the reference; null is ignored.
    void AddCategoryRef(CRuleCategoryRef* reference);
    // The first reference with exactly that id, or null.
    CRuleCategoryRef* FindCategoryRef(const char* categoryId) const;
    CRuleCategoryRef* FindCategoryRef(const std::string& categoryId) const;
    // Owned, never null, in rule-file order.
    const std::vector<CRuleCategoryRef*>& GetCategoryRefs() const { return m_categoryRefs; }

    // A new kind-1 rule with the template's help, description, certainty and
    // a copy of each of its references; the caller owns it.
    static CRule* CloneDerived(const CRule& templateRule, const char* ruleId);
    void SetFilterCodes(const wchar_t* list) { ComputeFilterCodes(list, m_filterCodes); }

    // ---- Archive ---------------------------------------------------------------------

    // The references read are adopted only once the body is complete; one
    // named twice, or owned by another rule, throws 0xE000D.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    void ReleaseCreated(const CObjIStream& stream) override;

    // ---- Fields ----------------------------------------------------------------------

    std::int32_t m_kind = kRuleQuery;
    std::int32_t m_want = kRuleWantPerPage;
    std::int32_t m_range = kRuleRangeNone;
    std::int32_t m_reserved = 0;
    std::int16_t m_certainty = 100;
    std::uint8_t m_ignoreLimits = 0;
    UtfString m_description;
    // Takes one number (FormatDetail).
    UtfString m_detail;
    std::string m_ruleId;
    UtfString m_targetUrl;
    UtfString m_help;
    // 1: the issues belong to the referring page.
    std::int32_t m_owner = 0;
    WideString m_predicate;
    std::vector<RuleConditional> m_conditionals;
    // Collected by the site-wide checks during a run.
    std::array<UtfString, 2> m_siteWideTexts;
    UtfString m_location;
    // Phases the rule runs in: 1, or -1 for all.
    std::int32_t m_states = 1;
    std::uint8_t m_locationsFlag = 1;
    std::uint8_t m_mimeMatch = 1;
    std::int64_t m_evaluations = 0;
    std::int64_t m_filterSkips = 0;
    RuleFilterCodes m_filterCodes{};
    CPerfTimer m_timer;
    // Used instead of the target URL for the current run when not empty.
    UtfString m_runTarget;
    CRuleOwnerMark m_ownerMark;

private:
    std::int32_t m_state = kRuleStateEnabled;
    std::int64_t m_count = 0;
    std::int64_t m_keptCount = 0;
    // Not owned; null = not met.
    std::vector<CPersistentObj*> m_rangeItems;
    std::vector<CRuleCategoryRef*> m_categoryRefs;
};
