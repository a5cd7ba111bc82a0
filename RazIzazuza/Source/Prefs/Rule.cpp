/*
 * Decides whether a rule is in force and how urgent it is, fills numbers into its messages, and
 * moves it to and from the archive. The answer to the first question comes from three sources in
 * turn: the ignore lists in the preferences, the rule's own m_state, and the category references.
 * The references hold only identifiers and are looked up in g_theRuleSet on each call, so a change
 * to a class or category takes effect at once. A rule owns its references and deletes them, while
 * its range items are borrowed pointers.
 */
#include "Prefs/Rule.h"

#include <clocale>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "Crawl/IssueRuleSeam.h"
#include "Foundation/ObjStream.h"
#include "Foundation/TextConvert.h"
#include "Prefs/FilterKey.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleClass.h"
#include "Prefs/RuleSet.h"
#include "Prefs/RuleSetSeams.h"

namespace {

// Registered while static objects are being built, as are the converters below, so no explicit
// set-up call is needed.
CPersistentClassRegistration<CRuleCategoryRef> s_categoryRefClass;
CPersistentClassRegistration<CRule> s_ruleClass;

// Issues keep their rule as a CRule*; in the archive it is the rule object.
CPersistentObj* RuleToObject(CRule* rule) { return rule; }
// Gives null when the archived object is of another class, so a wrong object cannot pass for a
// rule.
CRule* ObjectToRule(CPersistentObj* object) { return dynamic_cast<CRule*>(object); }

struct CIssueRuleConverters {
    CIssueRuleConverters() { SetIssueRuleConverters(&RuleToObject, &ObjectToRule); }
} s_issueRuleConverters;

// The archive holds these fields as 16 bits, while in memory they have 32. The upper half is kept,
// and the unsigned cast stops a negative value from spreading into it: 0x00010005 with -1 becomes
// 0x0001FFFF.
void SetLowHalf(std::int32_t& field, std::int16_t value) {
    field = static_cast<std::int32_t>((static_cast<std::uint32_t>(field) & 0xFFFF0000u) |
                                      static_cast<std::uint16_t>(value));
}

// Version texts are written with a dot whatever the process locale says.
double ParseCNumber(const std::string& text) {
    // Created on the first call and kept for the life of the process. If it cannot be created,
    // strtod follows the process locale instead.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (text.empty()) return 0.0;
    return cLocale ? strtod_l(text.c_str(), nullptr, cLocale) : strtod(text.c_str(), nullptr);
}

// IndexOf without building a text per call: asked per page for every rule.
bool ListHolds(const CPrefsUtfStrList& list, const std::string& id) {
    for (const UtfString& entry : list.m_value) {
        if (entry.size() == id.size() && std::memcmp(entry.data(), id.data(), id.size()) == 0) return true;
    }
    return false;
}

std::uint32_t FilterCode(const std::string& bytes, std::uint32_t multiplier) {
    return ComputeFilterKey(bytes.data(), bytes.size(), multiplier);
}

// Only an unsigned conversion without "l" narrows the number to 32 bits: -1 gives 4294967295 for
// "%u" and 18446744073709551615 for "%lu". The signed forms print the full 64-bit value whatever
// their length prefix.
template <class Ch>
void AppendNumber(std::basic_string<Ch>& out, Ch conversion, int longs, std::int64_t number) {
    std::string digits;
    if (conversion == static_cast<Ch>('u')) {
        digits = longs == 0 ? std::to_string(static_cast<std::uint32_t>(number))
                            : std::to_string(static_cast<std::uint64_t>(number));
    } else {
        digits = std::to_string(number);
    }
    for (char digit : digits) out.push_back(static_cast<Ch>(digit));
}

// Replaces number conversions without calling printf, so a rule text with unexpected conversions
// cannot read arguments that are not there. Every replaced conversion receives the same number.
// With 7 and a limit of 1, "%d of %d" becomes "7 of %d".
template <class Ch>
std::basic_string<Ch> Substitute(const std::basic_string<Ch>& text, std::int64_t number, int maxConversions) {
    std::basic_string<Ch> out;
    out.reserve(text.size() + 16);
    int used = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const Ch c = text[i];
        if (c != static_cast<Ch>('%')) {
            out.push_back(c);
            continue;
        }
        // A doubled percent sign yields one sign and does not count towards the limit.
        if (i + 1 < size && text[i + 1] == static_cast<Ch>('%')) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int longs = 0;
        while (j < size && longs < 2 && text[j] == static_cast<Ch>('l')) {
            ++longs;
            ++j;
        }
        const bool isNumber = j < size && (text[j] == static_cast<Ch>('d') || text[j] == static_cast<Ch>('i') ||
                                           text[j] == static_cast<Ch>('u'));
        if (isNumber && used < maxConversions) {
            AppendNumber(out, text[j], longs, number);
            ++used;
            // Moves to the conversion letter; the loop's own increment then steps past it.
            i = j;
            continue;
        }
        // Neither a number conversion nor within the limit: only the percent sign is copied here,
        // and the characters after it follow as ordinary text in the next rounds.
        out.push_back(c);
    }
    return out;
}

}  // namespace

// ---- Free helpers -----------------------------------------------------------------------

void ComputeFilterCodes(const wchar_t* list, RuleFilterCodes& codes) {
    codes.fill(0);
    if (!list) return;
    const WideString text(list);
    std::size_t place = 0;
    std::size_t start = 0;
    while (start <= text.size() && place < codes.size()) {
        std::size_t end = text.find(L' ', start);
        if (end == WideString::npos) end = text.size();
        // Leading, trailing or repeated spaces give empty words, which take up no place in the
        // array.
        if (end > start) {
            const std::string token = WideToUtf8(text.substr(start, end - start));
            if (token[0] != '@') {
                codes[place++] = FilterCode(token, 13);
            } else {
                const std::size_t equals = token.find('=');
                codes[place++] = equals == std::string::npos ? FilterCode(token.substr(1), 23)
                                                             : FilterCode(token.substr(equals + 1), 29);
            }
        }
        start = end + 1;
    }
}

UtfString SubstituteRuleNumber(const UtfString& text, std::int64_t number, int maxConversions) {
    return Substitute(text, number, maxConversions);
}

WideString SubstituteRuleNumber(const WideString& text, std::int64_t number, int maxConversions) {
    return Substitute(text, number, maxConversions);
}

// ---- CRuleCategoryRef -------------------------------------------------------------------

CRuleClass* CRuleCategoryRef::FindClass() const { return g_theRuleSet.FindClass(m_classId); }

CRuleCategory* CRuleCategoryRef::FindCategory() const {
    CRuleClass* ruleClass = FindClass();
    return ruleClass ? ruleClass->FindCategory(m_categoryId) : nullptr;
}

// A single number is an upper bound with 0 below it, and an open end is replaced by 100000. So
// "4.0" gives 0 to 4.0, "3.2-4.0" gives 3.2 to 4.0, and "4.0-" gives 4.0 to 100000.
void CRuleCategoryRef::GetVersionRange(double& from, double& to) const {
    const std::size_t dash = m_versionText.find('-');
    if (dash == std::string::npos) {
        from = 0.0;
        to = ParseCNumber(m_versionText);
        return;
    }
    from = ParseCNumber(m_versionText.substr(0, dash));
    const std::string upper = m_versionText.substr(dash + 1);
    to = ParseCNumber(upper.empty() ? std::string("100000.0") : upper);
}

// The category's state and its priority ceiling are tested first, so a reference without a version
// text still has to pass both.
bool CRuleCategoryRef::IsInVersion(const CRuleCategory& category) const {
    if (category.m_state != 0) return false;
    if (m_priority > category.m_maxPriority) return false;
    if (m_versionText.empty()) return true;
    double from = 0.0;
    double to = 0.0;
    GetVersionRange(from, to);
    if (category.m_versionFrom >= kRuleLatestVersion) return to >= category.m_latestVersion;
    return to >= category.m_versionFrom && to >= category.m_earliestVersion;
}

void CRuleCategoryRef::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleCategoryRef::Read\n");
    stream.ReadShort(m_priority);
    stream.ReadString(m_categoryId).ReadString(m_referenceUrl).ReadString(m_referenceName);
    stream.ReadString(m_referenceSection);
    if (stream.GetVersion(this) >= 2) stream.ReadString(m_versionText);
    // The class identifier is not in the stream but derived from the category, so the rule set
    // must already know its categories when rules are read.
    m_classId = g_theRuleSet.GetClassIdOfCategory(m_categoryId);
}

// The order must match Read field by field. The version text is written unconditionally, which is
// the layout Read expects from version 2 on.
void CRuleCategoryRef::Write(CObjOStream& stream) {
    stream.WriteShort(m_priority);
    stream.WriteString(m_categoryId).WriteString(m_referenceUrl).WriteString(m_referenceName);
    stream.WriteString(m_referenceSection).WriteString(m_versionText);
}

// ---- CRule ------------------------------------------------------------------------------

CRule::CRule(std::int32_t kind) : m_kind(kind), m_rangeItems(1, nullptr) {}

// Range items are left alone; they belong to others.
CRule::~CRule() {
    for (CRuleCategoryRef* reference : m_categoryRefs) delete reference;
}

// The site's ignore list is asked before the global one, so a rule on both reports the site state.
// The lists also win over m_state, which counts only when neither names the rule.
int CRule::GetUserState() const {
    if (CPrefs* site = GetRuleSetWeb().GetSitePrefs()) {
        if (ListHolds(site->m_ignoredRules, m_ruleId)) return kRuleStateSiteIgnored;
    }
    if (ListHolds(GetRuleGlobalPrefs().m_ignoredRules, m_ruleId)) return kRuleStateGlobalIgnored;
    return m_state;
}

// Ignoring globally or enabling also updates the preference lists, because GetUserState would
// otherwise go on answering from them. Any other state is only stored in the rule.
void CRule::SetState(int state) {
    m_state = state;
    if (state != kRuleStateGlobalIgnored && state != kRuleStateEnabled) return;
    CPrefs& global = GetRuleGlobalPrefs();
    CPrefs* site = GetRuleSetWeb().GetSitePrefs();
    if (state == kRuleStateGlobalIgnored) {
        global.AddIgnoredRule(m_ruleId.c_str());
    } else {
        global.m_ignoredRules.Remove(m_ruleId.c_str());
    }
    // A leftover site entry would hide the new state. When the site uses the global object itself,
    // removing the rule here would undo the AddIgnoredRule above.
    if (site && site != &global) site->m_ignoredRules.Remove(m_ruleId.c_str());
}

// One usable reference is enough. It needs a known class with state 0 and a category that passes
// IsInVersion; a reference to the test class counts even when its class or category cannot be
// found.
int CRule::GetCategoryState() const {
    for (const CRuleCategoryRef* reference : m_categoryRefs) {
        if (CRuleClass* ruleClass = reference->FindClass()) {
            const CRuleCategory* category = ruleClass->FindCategory(reference->m_categoryId);
            if (category && reference->IsInVersion(*category) && ruleClass->m_state == 0) return kRuleStateEnabled;
        }
        if (reference->m_classId == kRuleTestClassId) return kRuleStateEnabled;
    }
    return kRuleStateNoCategory;
}

// Categories are consulted only for a rule the user has left enabled, so an ignored rule keeps its
// own reason as the answer.
int CRule::GetState() const {
    const int state = GetUserState();
    return state != kRuleStateEnabled ? state : GetCategoryState();
}

// The smallest number among the references wins: 3 and 1 give 1. References whose class or
// category is unknown, or whose category is not in state 0, are passed over, and kRuleNoPriority
// remains if none is left.
int CRule::GetPriority() const {
    std::int16_t priority = kRuleNoPriority;
    for (const CRuleCategoryRef* reference : m_categoryRefs) {
        const CRuleClass* ruleClass = reference->FindClass();
        if (!ruleClass) continue;
        const CRuleCategory* category = ruleClass->FindCategory(reference->m_categoryId);
        if (!category || category->m_state != 0) continue;
        priority = std::min(priority, reference->m_priority);
    }
    return priority;
}

// The number of slots follows the current global preferences, so it can change between calls;
// m_rangeItems follows only when ResetRange runs. Ranges not listed here have one slot, as in a
// newly built rule.
int CRule::GetRangeSize() const {
    const CPrefs& global = GetRuleGlobalPrefs();
    std::int64_t size = 0;
    switch (m_range) {
        case kRuleRangeSeoKeywords: size = static_cast<std::int64_t>(global.m_seoKeywords.GetCount()); break;
        case kRuleRangeLocationCount: size = global.m_maxLocationCount.m_value; break;
        case kRuleRangeErrorKeywords: size = static_cast<std::int64_t>(global.m_errKeywords.GetCount()); break;
        case kRuleRangeRequiredKeywords:
            size = static_cast<std::int64_t>(global.m_requiredKeywords.GetCount());
            break;
        default: return 1;
    }
    // Imports may set any "MaxLocationCount": never a negative or huge slot count.
    return static_cast<int>(std::clamp<std::int64_t>(size, 0, kRuleMaxRangeSize));
}

void CRule::ResetRange() {
    // Old items are dropped without being deleted, since the rule does not own them.
    m_rangeItems.assign(static_cast<std::size_t>(GetRangeSize()), nullptr);
}

// Positions count from 1, so item 1 is slot 0. Position 0 or one past the end gives null, and
// SetRangeItem ignores the same positions.
CPersistentObj* CRule::GetRangeItem(std::size_t n) const {
    return n >= 1 && n <= m_rangeItems.size() ? m_rangeItems[n - 1] : nullptr;
}

void CRule::SetRangeItem(std::size_t n, CPersistentObj* object) {
    if (n >= 1 && n <= m_rangeItems.size()) m_rangeItems[n - 1] = object;
}

// The rule's own flag lifts the issue limit here by itself, whereas IgnoresLimits also needs the
// global preference to allow it.
bool CRule::CanKeepIssue() const {
    return m_ignoreLimits != 0 || m_keptCount < GetRuleGlobalPrefs().m_maxIssueCount.m_value;
}

bool CRule::IgnoresLimits() const {
    return m_ignoreLimits != 0 && GetRuleGlobalPrefs().m_allowIgnoreLimits.m_value != 0;
}

WideString CRule::FormatPredicate(std::int64_t number) const { return Substitute(m_predicate, number, 6); }

UtfString CRule::FormatDetail(std::int64_t number) const { return Substitute(m_detail, number, 1); }

// Takes ownership: the destructor deletes the reference, so it must come from new and be added to
// one rule only. The mark lets Read recognise a reference that already has an owner.
void CRule::AddCategoryRef(CRuleCategoryRef* reference) {
    if (!reference) return;
    m_categoryRefs.push_back(reference);
    reference->m_ownerMark.Set();
}

CRuleCategoryRef* CRule::FindCategoryRef(const std::string& categoryId) const {
    for (CRuleCategoryRef* reference : m_categoryRefs) {
        if (reference->m_categoryId == categoryId) return reference;
    }
    return nullptr;
}

CRuleCategoryRef* CRule::FindCategoryRef(const char* categoryId) const {
    return FindCategoryRef(std::string(categoryId ? categoryId : ""));
}

// The copy gets its own references, so both rules can be deleted independently. Only the fields
// assigned here come from the template; the others stay as the constructor sets them. The caller
// owns the result.
CRule* CRule::CloneDerived(const CRule& templateRule, const char* ruleId) {
    auto rule = std::make_unique<CRule>(kRuleParser);
    rule->m_help = templateRule.m_help;
    rule->m_description = templateRule.m_description;
    rule->m_certainty = templateRule.m_certainty;
    rule->m_ruleId = ruleId ? ruleId : "";
    for (const CRuleCategoryRef* reference : templateRule.m_categoryRefs) {
        rule->AddCategoryRef(new CRuleCategoryRef(*reference));
    }
    return rule.release();
}

// Reads each layout from version 1 on, taking the later fields only when the version has them.
// References are added to those already present, so the object should be a new one.
void CRule::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CRule::Read\n");
    const std::int16_t version = stream.GetVersion(this);

    std::int16_t value = 0;
    stream.ReadShort(value);
    SetLowHalf(m_kind, value);
    stream.ReadShort(value);
    SetLowHalf(m_want, value);
    stream.ReadShort(value);
    SetLowHalf(m_range, value);
    stream.ReadShort(value);
    SetLowHalf(m_reserved, value);
    long count = 0;
    stream.ReadLong(count);
    m_count = count;
    stream.ReadShort(m_certainty);
    m_keptCount = 0;

    // References join the rule only once the body is complete, so a failed
    // read leaves the stream's objects to the stream and frees its own.
    std::unique_ptr<CRuleCategoryRef> inlineReference;
    std::vector<CRuleCategoryRef*> references;
    if (version >= 3) {
        std::string firstClassId;
        // Read only to move past it; the references further down carry the identifiers that are
        // used.
        stream.ReadString(firstClassId);
        stream.ReadUtfString(m_description).ReadUtfString(m_detail);
    } else {
        // Before version 3 a rule had exactly one reference, stored among its own fields, and its
        // class identifier comes from the stream instead of a lookup.
        inlineReference = std::make_unique<CRuleCategoryRef>();
        stream.ReadShort(inlineReference->m_priority);
        stream.ReadString(inlineReference->m_classId).ReadString(inlineReference->m_categoryId);
        stream.ReadUtfString(m_description).ReadUtfString(m_detail);
        stream.ReadString(inlineReference->m_referenceUrl).ReadString(inlineReference->m_referenceName);
        stream.ReadString(inlineReference->m_referenceSection);
    }
    stream.ReadString(m_ruleId);
    stream.ReadUtfString(m_targetUrl);

    if (version >= 2) {
        std::int32_t slots = 0;
        stream.ReadInt(slots);
        if (slots > 0) stream.CheckRemaining(slots, 4);
        std::vector<CPersistentObj*> items;
        for (std::int32_t i = 0; i < slots; ++i) items.push_back(stream.ReadObject());
        // The archive's slot count is kept even if the preferences now give another size. A count
        // of zero or less leaves no slots at all.
        m_rangeItems = std::move(items);
    } else {
        // Version 1 stored a single object here. It must be read to keep the position in the
        // stream, but the rule does not keep it.
        stream.ReadObject();
        ResetRange();
    }

    if (version >= 3) {
        std::int32_t n = 0;
        stream.ReadInt(n);
        if (n > 0) stream.CheckRemaining(n, 4);
        std::unordered_set<const CPersistentObj*> seen;
        for (std::int32_t i = 0; i < n; ++i) {
            CPersistentObj* object = stream.ReadObject();
            // Empty places in the archived list are skipped, not treated as damage.
            if (!object) continue;
            auto* reference = dynamic_cast<CRuleCategoryRef*>(object);
            // A reference named twice, or owned by another rule, would be freed twice.
            if (!reference || reference->m_ownerMark.IsSet() || !seen.insert(reference).second) {
                throw static_cast<long>(kArchiveCorrupt);
            }
            references.push_back(reference);
        }
        stream.ReadUtfString(m_help);
    }
    if (version >= 4) {
        stream.ReadShort(value);
        SetLowHalf(m_owner, value);
    }
    if (version >= 5) stream.ReadByte(m_ignoreLimits);

    if (inlineReference) AddCategoryRef(inlineReference.release());
    for (CRuleCategoryRef* reference : references) AddCategoryRef(reference);
}

// Writes the newest layout only, so a field added here needs a new version and a matching branch
// at the same place in Read. The kept count is not stored; Read starts it at 0.
void CRule::Write(CObjOStream& stream) {
    stream.WriteShort(static_cast<std::int16_t>(m_kind)).WriteShort(static_cast<std::int16_t>(m_want));
    stream.WriteShort(static_cast<std::int16_t>(m_range)).WriteShort(static_cast<std::int16_t>(m_reserved));
    stream.WriteLong(static_cast<long>(m_count));
    stream.WriteShort(m_certainty);
    // Only older readers look at this: the first reference's class.
    stream.WriteString(m_categoryRefs.empty() ? std::string() : m_categoryRefs.front()->m_classId);
    stream.WriteUtfString(m_description).WriteUtfString(m_detail);
    stream.WriteString(m_ruleId);
    stream.WriteUtfString(m_targetUrl);
    WriteColl(stream, m_rangeItems);
    WriteColl(stream, m_categoryRefs);
    stream.WriteUtfString(m_help);
    stream.WriteShort(static_cast<std::int16_t>(m_owner));
    stream.WriteByte(m_ignoreLimits);
}

// Counts the rule and what it owns. Range items are left out because they are not the rule's own.
long CRule::CountObjects() {
    long count = 1;
    for (CRuleCategoryRef* reference : m_categoryRefs) count += reference->CountObjects();
    return count;
}

void CRule::ReleaseCreated(const CObjIStream& stream) {
    ReleaseIfCreated(stream, m_categoryRefs);
}
