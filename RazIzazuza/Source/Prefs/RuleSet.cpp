/*
 * Keeps the program's single set of rules, rule classes with their categories, and preset groups,
 * and ties it to rule files, stored choices and document archives. Init installs the hooks, loads
 * the main rule file and then the plain ones, and lays the user's stored choices over the defaults
 * found there; Term writes those choices back before freeing everything. Between the two, lookups
 * and presets work on the same maps that the hooks reach through the global object. Rules and
 * classes are owned through raw pointers, so a pointer handed out by a lookup dies with Clear, and
 * therefore with Reload too.
 */
#include "Prefs/RuleSet.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/HostInterface.h"
#include "Foundation/ObjStream.h"
#include "Linux/FileFind.h"
#include "Prefs/Prefs.h"
#include "Prefs/RuleSetHooks.h"
#include "Prefs/RuleSetSeams.h"

CRuleSet g_theRuleSet;

namespace {

CPersistentClassRegistration<CRuleSet> s_ruleSetClass;

// Category ids of older rule sets that results documents may still name.
struct LegacyCategory {
    // Read only after the loaded classes have failed to name an owner, so a category that a rule
    // file still defines takes its class from that file.
    const char* m_categoryId;
    const char* m_classId;
};
constexpr LegacyCategory kLegacyCategories[] = {
    {"W3cHtml4", "W3C"},
    {"W3cXhtml1", "W3C"},
    {"W3cStyle", "W3C"},
    {"SeoWikipedia", "SEO"},
    {"LegPrivacyDirective", "LEG"},
    {"LegCopyright", "LEG"},
    {"LegCanSpam", "LEG"},
    {"LegDataProtectionDirective", "LEG"},
    {"ErrCrawlMax", "ERR"},
    {"BugNonStd", "BUG"},
    {"BugNetscape", "BUG"},
    {"BugTechQuirks", "BUG"},
};

// Message types of the rule-file reports.
constexpr unsigned kRuleFileErrorType = 0x10;
constexpr unsigned kRuleSetFileInfoType = 0x10040;

// 0xE001F "Failed to load the rule file <path>."
void ReportRuleFileFailure(const wchar_t* path, unsigned type, int line) {
    CError error(kErrRuleFileLoad, kRuleSetSourceFile, line, 0);
    // The error lives on the stack and is only lent for the report. A null path turns into an
    // empty string, so the report has text to insert either way.
    CError::ReportError(&error, type, path ? path : L"");
}

// True for the errors a broken rule file raises; an out-of-memory error
// still stops start-up.
bool IsRuleFileError(const CError* error) { return error && error->GetCode() != kErrMemFull; }

}  // namespace

// The lambdas capture nothing and look at the global set when they are called, so they stay valid
// across a Reload and see the classes loaded by then. Every Init sets them again, which replaces
// them with equal ones.
void InstallRuleSetHooks() {
    SetRuleCategoryLookup([](const char* id) -> std::optional<RuleCategoryBounds> {
        const CRuleCategory* category = g_theRuleSet.FindCategoryInAnyClass(id);
        if (!category) return std::nullopt;
        // The versions the category knows: the defaults the store falls back to.
        return RuleCategoryBounds{category->m_earliestVersion, category->m_latestVersion};
    });
    SetRuleSetReloader([] { g_theRuleSet.Reload(); });
}

CRuleSet::CRuleSet() { m_rules.max_load_factor(1.0f); }

// Frees the contents but stores nothing: choices survive a shutdown only if Term ran first.
CRuleSet::~CRuleSet() { Clear(); }

// ---- Life -------------------------------------------------------------------------------

void CRuleSet::Init() {
    InstallRuleSetHooks();
    CPrefs& global = GetRuleGlobalPrefs();

    try {
        LoadRuleSetFile();
    } catch (CError* error) {
        // The main file's document failed to parse: reported like every other
        // main-file failure, and the plain files still load.
        if (!IsRuleFileError(error)) throw;
        // The error was thrown by pointer, so the handler that ends its journey must release it.
        // The rethrow stands before this call because an outer handler still needs the object.
        CError::Delete(error);
        ReportRuleFileFailure(global.GetRuleSetFile(1), kRuleSetFileInfoType, 1182);
    }

    // The folder is joined straight to the pattern, so it has to end with its own separator. A
    // null folder becomes an empty string, which leaves a bare pattern relative to the current
    // directory.
    const WideString folder = global.GetRulesDir(1) ? global.GetRulesDir(1) : L"";
    CFileFind find;
    bool more = find.FindFile((folder + L"*.rules.xml").c_str());
    while (more) {
        // The step to the next file comes before any question about it, and its result says
        // whether another one follows. With two matches it returns true and then false, and the
        // body still handles the second file before the loop ends.
        more = find.FindNextFile();
        if (find.IsDirectory() || find.IsDots()) continue;
        const WideString path = find.GetFilePath();
        try {
            LoadRuleFile(path.c_str());
        } catch (CError* error) {
            // One broken file must not keep the rest of the engine from starting.
            if (!IsRuleFileError(error)) throw;
            CError::Delete(error);
            ReportRuleFileFailure(path.c_str(), kRuleFileErrorType, 1240);
        }
    }

    // Both calls walk what the files have just filled in, so they must follow the last load.
    RefreshUsedClassIds();
    LoadClassPrefs();
}

void CRuleSet::Term() {
    // Saving walks the classes, so it has to come before Clear; the other way round there would be
    // nothing left to write.
    SaveClassPrefs();
    Clear();
}

// Choices are not saved first: anything changed in memory since the last save gives way to the
// files' defaults and the stored entries. Callers must drop their rule, class, category and preset
// pointers beforehand.
void CRuleSet::Reload() {
    Clear();
    Init();
}

void CRuleSet::Clear() {
    // Rules and classes are deleted by hand because their maps hold raw pointers. The preset
    // groups sit in smart pointers and go with their map, while the two rule lists are emptied
    // without deleting anything.
    for (auto& entry : m_rules) delete entry.second;
    m_rules.clear();
    m_parseLinkRules.clear();
    m_statsRules.clear();
    for (auto& entry : m_classes) delete entry.second;
    m_classes.clear();
    m_presetGroups.clear();
}

void CRuleSet::RefreshUsedClassIds() {
    for (const auto& [id, rule] : m_rules) {
        for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) m_usedClassIds[reference->m_classId] = 6;
    }
}

// ---- Lookups ----------------------------------------------------------------------------

CRule* CRuleSet::FindRule(const std::string& ruleId) const {
    auto found = m_rules.find(ruleId);
    return found == m_rules.end() ? nullptr : found->second;
}

CRule* CRuleSet::FindRule(const char* ruleId) const { return ruleId ? FindRule(std::string(ruleId)) : nullptr; }

// Takes ownership of the rule. A different rule already held under the same id is deleted and
// replaced, so pointers to the old one become invalid; adding the very same object again changes
// nothing, and the pointer comparison keeps it from being freed.
CRule* CRuleSet::AddRule(CRule* rule) {
    if (!rule) return nullptr;
    // Read checks this mark to tell a rule that already has an owner from one the stream has just
    // made.
    rule->m_ownerMark.Set();
    auto [entry, added] = m_rules.try_emplace(rule->m_ruleId, rule);
    if (!added && entry->second != rule) {
        delete entry->second;
        entry->second = rule;
    }
    return rule;
}

CRuleClass* CRuleSet::FindClass(const std::string& classId) const {
    auto found = m_classes.find(classId);
    return found == m_classes.end() ? nullptr : found->second;
}

CRuleClass* CRuleSet::FindClass(const char* classId) const {
    // A std::string must not be built from a null pointer, so a null id is looked up as the empty
    // one.
    return FindClass(std::string(classId ? classId : ""));
}

CRuleCategory* CRuleSet::FindCategory(const char* classId, const char* categoryId) const {
    const CRuleClass* ruleClass = FindClass(classId);
    return ruleClass ? ruleClass->FindCategory(categoryId) : nullptr;
}

// Returns the first match in the map's order, so the result is only unambiguous while a category
// id belongs to a single class.
CRuleCategory* CRuleSet::FindCategoryInAnyClass(const char* categoryId) const {
    const std::string id(categoryId ? categoryId : "");
    for (const auto& [classId, ruleClass] : m_classes) {
        if (CRuleCategory* category = ruleClass->FindCategory(id)) return category;
    }
    return nullptr;
}

// Asks the loaded classes first and the legacy table second. With no loaded class holding
// "SeoWikipedia", for example, the table answers "SEO"; an id unknown to both gives an empty
// string.
std::string CRuleSet::GetClassIdOfCategory(const char* categoryId) const {
    const std::string id(categoryId ? categoryId : "");
    for (const auto& [classId, ruleClass] : m_classes) {
        if (ruleClass->FindCategory(id)) return classId;
    }
    for (const LegacyCategory& legacy : kLegacyCategories) {
        if (id == legacy.m_categoryId) return legacy.m_classId;
    }
    return std::string();
}

// The state counts only for a class made here; an existing class keeps its own. The set owns the
// result either way.
CRuleClass* CRuleSet::FindOrAddClass(const std::string& classId, std::int32_t state) {
    if (CRuleClass* existing = FindClass(classId)) return existing;
    auto ruleClass = std::make_unique<CRuleClass>(classId, state);
    CRuleClass* stored = ruleClass.get();
    m_classes.emplace(classId, ruleClass.release());
    return stored;
}

// Unknown means enabled: a reference to a class or category that isn't loaded does not switch a
// rule off. A known class must have state 0, the reference must fit the category's version range,
// and the category's own state must be 0 as well. A class with any other state therefore overrules
// all its categories.
bool CRuleSet::IsCategoryEnabled(const CRule*, const CRuleCategoryRef& reference) const {
    const CRuleClass* ruleClass = FindClass(reference.m_classId);
    if (!ruleClass) return true;
    if (ruleClass->m_state != 0) return false;
    const CRuleCategory* category = ruleClass->FindCategory(reference.m_categoryId);
    if (!category) return true;
    if (!reference.IsInVersion(*category)) return false;
    return category->m_state == 0;
}

// ---- Presets ----------------------------------------------------------------------------

RulePreset* CRuleSet::FindPreset(const char* presetId) const {
    const std::string id(presetId ? presetId : "");
    for (const auto& [groupId, group] : m_presetGroups) {
        auto found = group->m_presets.find(id);
        if (found != group->m_presets.end()) return found->second.get();
    }
    return nullptr;
}

RulePresetGroup* CRuleSet::GetCurrentPreset(const char* groupId) const {
    auto found = m_presetGroups.find(std::string(groupId ? groupId : ""));
    return found == m_presetGroups.end() ? nullptr : found->second.get();
}

void CRuleSet::ApplyPreset(const char* presetId) {
    if (RulePreset* preset = FindPreset(presetId)) ApplyPreset(*preset);
}

void CRuleSet::ApplyPreset(RulePreset& preset) {
    // The choice is recorded on the group even if none of the entries below finds a category to
    // change.
    if (preset.m_group) preset.m_group->m_currentPresetId = preset.m_presetId;
    for (const RulePresetEntry& entry : preset.m_entries) {
        CRuleCategory* category = FindCategory(entry.m_classId.c_str(), entry.m_categoryId.c_str());
        // Entries for categories that aren't loaded are skipped, and a category marked not
        // applicable keeps that mark whatever the preset says. LoadClassPrefs holds to the same
        // rule.
        if (!category || category->m_state == kRuleClassNotApplicable) continue;
        category->m_state = entry.m_state;
        category->m_versionFrom = entry.m_versionFrom;
    }
}

// Takes ownership and points each preset back at its group, which ApplyPreset needs to record the
// choice. A group already stored under this id is destroyed along with its presets.
RulePresetGroup* CRuleSet::AddPresetGroup(std::unique_ptr<RulePresetGroup> group) {
    if (!group) return nullptr;
    RulePresetGroup* stored = group.get();
    for (auto& [presetId, preset] : group->m_presets) {
        if (preset) preset->m_group = stored;
    }
    // The move itself happens inside the assignment, after the key has been read from the group,
    // so the id is still reachable here.
    m_presetGroups[group->m_groupId] = std::move(group);
    return stored;
}

// ---- Stored choices ---------------------------------------------------------------------

void CRuleSet::LoadClassPrefs() {
    // Without a store the states from the rule files simply stay in force.
    if (!CPrefs::OpenStore()) return;
    const CPrefs& global = GetRuleGlobalPrefs();
    for (auto& [classId, ruleClass] : m_classes) {
        if (ruleClass->m_state != kRuleClassNotApplicable) {
            // The current state goes along as the default. A not applicable class is passed over,
            // so a stored entry cannot bring it back.
            ruleClass->m_state = static_cast<std::int32_t>(global.GetRuleStateEntry(classId.c_str(), ruleClass->m_state));
        }
        for (auto& [categoryId, category] : ruleClass->GetCategories()) {
            if (!category) continue;
            if (category->m_state != kRuleClassNotApplicable) {
                category->m_state =
                    static_cast<std::int32_t>(global.GetRuleStateEntry(categoryId.c_str(), category->m_state));
            }
            category->m_maxPriority = CPrefs::GetClassPriority(categoryId.c_str());
            category->m_versionFrom = CPrefs::GetClassVersionFrom(categoryId.c_str());
        }
    }
    for (auto& [groupId, group] : m_presetGroups) {
        const UtfString choice = CPrefs::GetPresetChoice(groupId.c_str());
        // Only the name of the chosen preset is restored. Its entries are not applied again,
        // because each category has just received its own stored state, which may differ from the
        // preset. An empty choice leaves the group as loaded.
        if (!choice.empty()) group->m_currentPresetId = UtfAsString(choice);
    }
    CPrefs::CloseStore();
}

void CRuleSet::SaveClassPrefs() {
    if (!CPrefs::OpenStore()) return;
    CPrefs& global = GetRuleGlobalPrefs();
    for (auto& [classId, ruleClass] : m_classes) {
        global.SetRuleStateEntry(classId.c_str(), ruleClass->m_state);
        for (auto& [categoryId, category] : ruleClass->GetCategories()) {
            if (!category) continue;
            // Classes and categories go through the same call with nothing but their id as key, so
            // their ids need to differ from each other. Not applicable states are written too, but
            // loading ignores them for items still marked so.
            global.SetRuleStateEntry(categoryId.c_str(), category->m_state);
            CPrefs::SetClassPriority(categoryId.c_str(), category->m_maxPriority);
            CPrefs::SetClassVersionFrom(categoryId.c_str(), category->m_versionFrom);
        }
    }
    for (auto& [groupId, group] : m_presetGroups) {
        CPrefs::SetPresetChoice(groupId.c_str(), group->m_currentPresetId.c_str());
    }
    CPrefs::CloseStore();
}

// ---- Runs -------------------------------------------------------------------------------

void CRuleSet::ResetRules(bool keepCounts) {
    for (auto& [id, rule] : m_rules) {
        // Keeping counts does not extend to rules that want any page: these start again from zero
        // in both cases.
        if (!keepCounts || rule->m_want == kRuleWantAnyPage) {
            rule->SetCount(0);
            rule->SetKeptCount(0);
        }
        rule->m_runTarget.clear();
        rule->ResetRange();
        // The texts are emptied in place, so the list keeps its length and its slots stay usable
        // by index.
        for (UtfString& text : rule->m_siteWideTexts) text.clear();
        const int state = rule->GetUserState();
        // Only these two ignored states are lifted; every other user state outlasts the reset.
        if (state == kRuleStateSiteMetaIgnored || state == kRuleStatePageIgnored) rule->SetState(kRuleStateEnabled);
    }
}

void CRuleSet::UpdateBenchmarks(bool wholeScope) {
    CRuleSetWeb& web = GetRuleSetWeb();
    CBenchmark benchmark;
    benchmark.m_scopeFlag = wholeScope ? 1 : 0;
    benchmark.m_scope = web.GetScanScope();
    // Dividing and multiplying back in integers cuts the time to a whole second: with 10 ticks a
    // second, 57 would become 50. The pages' times are compared for exact equality, so a leftover
    // fraction would make whole-second stamps miss.
    const EngineTimestamp now = GetCurrentFileTime() / kTicksPerSecond * kTicksPerSecond;
    web.ForEachPage([&](CRuleSetPage& page) {
        if (page.IsStatsPage()) benchmark.AddPage(page.GetBenchmarkTally());
        if (page.GetLinkElementTime() != now) page.ClearLinkElement();
    });
    web.GetPrefs().m_benchmarks.AddBenchmark(benchmark);
}

// ---- Archive ----------------------------------------------------------------------------

void CRuleSet::Read(CObjIStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleSet::Read\n");
    std::int32_t count = 0;
    stream.ReadInt(count);
    // Checks the claimed count against the data left before the loop trusts it. A zero or negative
    // count skips both this and the loop, and the set stays as it was.
    if (count > 0) stream.CheckRemaining(count, 4);
    // Stored once the whole collection has been read: a failed read leaves
    // the rules it made to the stream.
    std::vector<CRule*> rules;
    std::unordered_map<std::string, CRule*> byId;
    for (std::int32_t i = 0; i < count; ++i) {
        CPersistentObj* object = stream.ReadObject();
        if (!object) continue;
        auto* rule = dynamic_cast<CRule*>(object);
        // Corruption is thrown as a long, so a handler for CError pointers does not catch it.
        if (!rule) throw static_cast<long>(kArchiveCorrupt);
        // Two rules of one id would leave the document's issues pointing at a
        // freed rule; a writer never stores that.
        auto [entry, added] = byId.try_emplace(rule->m_ruleId, rule);
        // The same object may turn up twice: the second time the insert fails, the pointers match,
        // and it is not queued again. Only a different object under the same id is an error.
        if (!added && entry->second != rule) throw static_cast<long>(kArchiveCorrupt);
        // A rule that already has an owner is accepted only if this set holds it under that id;
        // otherwise two owners would delete it.
        if (rule->m_ownerMark.IsSet() && FindRule(rule->m_ruleId) != rule) throw static_cast<long>(kArchiveCorrupt);
        if (added) rules.push_back(rule);
    }
    // From here on the set owns the rules, and any older rule with the same id is deleted by
    // AddRule.
    for (CRule* rule : rules) AddRule(rule);
}

void CRuleSet::Write(CObjOStream& stream) {
    g_theLog.Log(kLogTrace, "CRuleSet::Write\n");
    std::vector<CRule*> rules;
    rules.reserve(m_rules.size());
    // The map's order carries no meaning, and Read sorts the rules by id again. Classes and preset
    // groups are not put into the archive here.
    for (const auto& [id, rule] : m_rules) rules.push_back(rule);
    WriteColl(stream, rules);
}

bool CRuleSet::IsValid() {
    for (auto& [id, rule] : m_rules) rule->IsValid();
    return true;
}

long CRuleSet::CountObjects() {
    // Starts at one for the set itself: two rules reporting 3 and 5 objects give 9.
    long count = 1;
    for (auto& [id, rule] : m_rules) count += rule->CountObjects();
    return count;
}

// Adds the addresses of rules, their category references, classes and categories to what the
// caller has already gathered; preset groups are left out.
void CRuleSet::AddHeldObjects(std::unordered_set<const void*>& held) const {
    for (const auto& [id, rule] : m_rules) {
        held.insert(rule);
        for (const CRuleCategoryRef* reference : rule->GetCategoryRefs()) held.insert(reference);
    }
    for (const auto& [id, ruleClass] : m_classes) {
        held.insert(ruleClass);
        for (const auto& [categoryId, category] : ruleClass->GetCategories()) held.insert(category);
    }
}

void CRuleSet::ForgetRangeItems(const std::unordered_set<const void*>& freed) {
    for (const auto& [id, rule] : m_rules) {
        // Slots count from 1 up to and including the range count. The items are compared by
        // address only and never dereferenced, so this also works once they have been freed.
        for (std::size_t slot = 1; slot <= rule->GetRangeCount(); ++slot) {
            if (freed.count(rule->GetRangeItem(slot))) rule->SetRangeItem(slot, nullptr);
        }
    }
}

// Drops the entries of objects this stream created without deleting them, so the set will not free
// them a second time in Clear. Entries from elsewhere stay owned here.
void CRuleSet::ReleaseCreated(const CObjIStream& stream) {
    std::erase_if(m_rules, [&stream](const auto& entry) { return stream.IsCreated(entry.second); });
    std::erase_if(m_classes, [&stream](const auto& entry) { return stream.IsCreated(entry.second); });
}
