// The rule set: every rule by id, the rule classes with their categories, the
// parse-link and statistics rules and the presets. One process-wide instance,
// g_theRuleSet, is filled at engine start-up and emptied at shut-down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Prefs/Rule.h"
#include "Prefs/RuleClass.h"

class CXmlDoc;
class CXmlNode;

// Source-file name the rule set's errors carry.
inline constexpr const char* kRuleSetSourceFile = "RazIzazuza/Source/RuleSet";

// Where the link extractor finds further addresses in a page.
struct ParseLinkRule {
    // The CLink kind given to the links found.
    std::uint8_t m_linkKind = 0;
    // 1 when a value expression targets "srcdoc".
    std::int32_t m_srcdoc = 0;
    bool m_parseInline = false;
    std::int64_t m_maxDepth = 12;
    std::string m_ruleId;
    // Selects the nodes to examine.
    std::string m_nodePath;
    // Evaluated on each selected node.
    std::string m_valueExpr;
    std::string m_expectedMimeType;
    // Named context expressions (maximum load factor 1.0).
    std::unordered_map<std::string, std::string> m_context;
    // The node path's "@filter-any" signature; all 0 without one.
    RuleFilterCodes m_filterCodes{};
};

// A number summed over the pages (one "stat" entry of the report data).
struct StatsRule {
    WideString m_nodePath;
    // Evaluated relative to each node the node path selects.
    WideString m_valueExpr;
    std::string m_ruleId;
    std::string m_text;
    std::int32_t m_flag = 1;
    std::int64_t m_total = 0;
};

struct RulePresetEntry {
    std::string m_classId;
    std::string m_categoryId;
    double m_versionFrom = 0.0;
    // 0 to 5.
    std::int32_t m_state = 0;
};

struct RulePresetGroup;

struct RulePreset {
    std::string m_presetId;
    // UTF-8.
    std::string m_name;
    std::vector<RulePresetEntry> m_entries;
    // Not owned.
    RulePresetGroup* m_group = nullptr;
};

struct RulePresetGroup {
    std::string m_groupId;
    std::string m_currentPresetId;
    RuleIdMap<std::unique_ptr<RulePreset>> m_presets;
};

class CRuleSet : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("RSet");
    static constexpr std::int16_t kVersion = 1;
    // Owned rules; the map's iteration order is the set order.
    using RuleMap = std::unordered_map<std::string, CRule*>;

    CRuleSet();
    ~CRuleSet() override;
    CRuleSet(const CRuleSet&) = delete;
    CRuleSet& operator=(const CRuleSet&) = delete;

    // ---- Life ----------------------------------------------------------------------

    // The main rule-set file, every "*.rules.xml" of the application's rules
    // folder in byte order of names, the classes in use, then the stored
    // per-class choices. A file that fails is reported and skipped.
    void Init();
    // SaveClassPrefs, then Clear.
    void Term();
    // Clear, then Init (the preferences' factory reset).
    void Reload();
    // Deletes every rule, parse-link and statistics rule, class and preset
    // group; m_version, m_readingRuleSetFile and m_usedClassIds stay.
    void Clear();

    // ---- Lookups (never create entries) ----------------------------------------------

    CRule* FindRule(const char* ruleId) const;
    CRule* FindRule(const std::string& ruleId) const;
    // Takes the rule and stores it under its id; a different rule stored
    // under that id before is deleted. Answers the rule.
    CRule* AddRule(CRule* rule);
    CRuleClass* FindClass(const char* classId) const;
    CRuleClass* FindClass(const std::string& classId) const;
    // Null when the class or the category is absent.
    CRuleCategory* FindCategory(const char* classId, const char* categoryId) const;
    // The category of that id in the first class (id order) that has one.
    CRuleCategory* FindCategoryInAnyClass(const char* categoryId) const;
    // The class holding the category, else the class of an older category id
    // ("W3cStyle" "W3C", ...), else "".
    std::string GetClassIdOfCategory(const char* categoryId) const;
    std::string GetClassIdOfCategory(const std::string& categoryId) const {
        return GetClassIdOfCategory(categoryId.c_str());
    }
    // The class of that id, or a new one with the id and state.
    CRuleClass* FindOrAddClass(const std::string& classId, std::int32_t state);
    // Whether the reference's category is on (the rule is not consulted).
    bool IsCategoryEnabled(const CRule* rule, const CRuleCategoryRef& reference) const;

    // ---- Presets ---------------------------------------------------------------------

    // First match over the groups, then their presets, in id order.
    RulePreset* FindPreset(const char* presetId) const;
    // Null for an unknown group.
    RulePresetGroup* GetCurrentPreset(const char* groupId) const;
    void ApplyPreset(const char* presetId);
    // Makes the preset its group's current one and gives each entry's category
    // (unless in state 5) the entry's state and version-from.
    void ApplyPreset(RulePreset& preset);
    // Stores the group under its id; a group stored before under it is deleted.
    RulePresetGroup* AddPresetGroup(std::unique_ptr<RulePresetGroup> group);

    // ---- Stored choices and runs -----------------------------------------------------

    // The per-class entries of the preferences store onto the classes,
    // categories and preset groups; nothing when the store cannot open.
    void LoadClassPrefs();
    void SaveClassPrefs();
    // Before each check: counts (unless kept; any-page rules always), run
    // texts, result slots, and page-ignore states back to 0.
    void ResetRules(bool keepCounts);
    // The end of a crawl: one benchmark of the web's statistics pages into the
    // preferences the web uses; stale cached link elements are emptied.
    void UpdateBenchmarks(bool wholeScope);
    // Every class id that a rule's reference names gets the value 6 (kept forever).
    void RefreshUsedClassIds();

    // ---- Scan settings ---------------------------------------------------------------

    // The scan-settings XML of the rule set and the global preferences.
    std::string SaveSettings() const;
    // Reads scan-settings XML into the rule set, the global preferences and
    // the custom dictionary; malformed text throws before anything changes.
    void LoadSettings(const std::string& text);

    // ---- Rule files ------------------------------------------------------------------

    // The main file of the application's rules folder; a failure is reported
    // (0xE001F, information) and leaves the set as it was.
    void LoadRuleSetFile();
    // Reads the framed main file; true when it was taken (then version holds
    // its version). A given non-empty version must be older than the file's.
    bool OpenRuleFile(const wchar_t* path, std::string& version);
    // A plain "*.rules.xml" file; adds to what is loaded.
    void LoadRuleFile(const wchar_t* path);
    void ParseRules(const wchar_t* path, CXmlDoc& doc);
    void ParseParseLinks(const wchar_t* path, CXmlDoc& doc);
    void ParseStatsRules(const wchar_t* path, CXmlDoc& doc);
    void ParsePresets(const wchar_t* path, CXmlDoc& doc);
    // category may be an empty node (nothing is added); answers the keep flag.
    bool ReadCategoryRef(CRule* rule, const CXmlNode& usedby, const CXmlNode& category, std::string& classId);
    void AddImpliedCategoryRef(CRuleClass* ruleClass, const CRuleCategoryRef& source, CRule* rule,
                               const CXmlNode& usedby, const char* categoryId);
    // Append a copy.
    void AddParseLinkRule(const ParseLinkRule& rule);
    void AddStatsRule(const StatsRule& rule);

    // ---- Archive: the rules only -----------------------------------------------------

    // Adds the rules read (the set is not emptied); a null reference is skipped.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    bool IsValid() override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    void ReleaseCreated(const CObjIStream& stream) override;
    // Adds the rules, their category references, the classes and their
    // categories: what this set frees with itself.
    void AddHeldObjects(std::unordered_set<const void*>& held) const;
    // Empties the rules' result slots that name one of these objects.
    void ForgetRangeItems(const std::unordered_set<const void*>& freed);

    // ---- Members ---------------------------------------------------------------------

    // "/ruleset/@version" of the main file loaded last.
    std::string m_version;
    // True while the main file's document is read.
    bool m_readingRuleSetFile = false;
    RuleMap m_rules;
    std::vector<std::unique_ptr<ParseLinkRule>> m_parseLinkRules;
    std::vector<std::unique_ptr<StatsRule>> m_statsRules;
    // Owned classes; each owns its categories.
    RuleIdMap<CRuleClass*> m_classes;
    // The rule classes in use, each with 6.
    RuleIdMap<std::int64_t> m_usedClassIds;
    RuleIdMap<std::unique_ptr<RulePresetGroup>> m_presetGroups;
};

extern CRuleSet g_theRuleSet;

// Points the preferences' category lookup and rule-set reload at g_theRuleSet;
// CRuleSet::Init does it first thing.
void InstallRuleSetHooks();
