// Rule classes (error, accessibility, browser, ... checks, by class code such
// as "ACC") and their categories (a guideline or standard within a class),
// with the user's choices for each.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"

// "The latest version" of a category's standard, and the open upper end.
inline constexpr double kRuleLatestVersion = 100000.0;
// A priority number that applies nowhere.
inline constexpr std::int16_t kRuleNoPriority = 6;

// Class states and category states.
enum : std::int32_t {
    kRuleClassEnabled = 0,
    kRuleClassDisabled = 2,
    kRuleClassNotApplicable = 5,  // never changed by rule files or scan settings
};

// Ids order by their bytes taken as signed values, a prefix first: bytes 0x80
// and above come before ASCII, unlike std::string's own order.
struct CRuleIdLess {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const;
};

// The ordered maps of the rule set and of a class.
template <class T>
using RuleIdMap = std::map<std::string, T, CRuleIdLess>;

// A state read from a rule file or scan settings: outside 0 to 5 becomes 2.
std::int32_t NormalizeRuleState(long state);

// Set once a record belongs to its owner (a rule, a class or a rule set), so a
// results document cannot hand one object to two owners; never copied.
class CRuleOwnerMark {
public:
    CRuleOwnerMark() = default;
    CRuleOwnerMark(const CRuleOwnerMark&) {}
    CRuleOwnerMark& operator=(const CRuleOwnerMark&) { return *this; }

    bool IsSet() const { return m_set; }
    void Set() { m_set = true; }

private:
    bool m_set = false;
};

class CRuleCategory : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("RulC");
    static constexpr std::int16_t kVersion = 2;

    CRuleCategory() = default;
    // Copies every field.
    CRuleCategory(const CRuleCategory& other) = default;
    CRuleCategory& operator=(const CRuleCategory& other) = default;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }

    // 0 enabled; other values disabled; 5 not applicable.
    std::int32_t m_state = kRuleClassEnabled;
    // A rule reference with a greater priority number does not apply here.
    std::int16_t m_maxPriority = kRuleNoPriority;
    std::string m_categoryId;
    // The user's choice; kRuleLatestVersion or more stands for the latest.
    double m_versionFrom = 0.0;
    double m_versionTo = kRuleLatestVersion;
    double m_earliestVersion = 0.0;
    double m_earliestCommonVersion = 0.0;
    double m_latestVersion = kRuleLatestVersion;
    UtfString m_fullName;
    CRuleOwnerMark m_ownerMark;
};

class CRuleClass : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("RCls");
    static constexpr std::int16_t kVersion = 1;
    // Owned; a value may be null after an archive read (an id without a
    // category), which every lookup treats as absent.
    using CategoryMap = RuleIdMap<CRuleCategory*>;

    CRuleClass() = default;
    CRuleClass(const std::string& classId, std::int32_t state) : m_state(state), m_classId(classId) {}
    ~CRuleClass() override;
    CRuleClass(const CRuleClass&) = delete;
    CRuleClass& operator=(const CRuleClass&) = delete;

    // The class's category with the same id when there is one (left as it
    // is); otherwise a copy of the given one, stored and returned. The given
    // category is never adopted.
    CRuleCategory* AddCategory(const CRuleCategory& category);
    // Null when absent.
    CRuleCategory* FindCategory(const std::string& categoryId) const;
    CRuleCategory* FindCategory(const char* categoryId) const;
    // In id order; skip null values.
    const CategoryMap& GetCategories() const { return m_categories; }

    // A repeated id frees the object it replaces (with the class, as the
    // stream still lists it); an object named twice or owned elsewhere throws
    // 0xE000D and adopts nothing, leaving what was read to the stream.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    void ReleaseCreated(const CObjIStream& stream) override;

    std::int32_t m_state = kRuleClassEnabled;
    std::string m_classId;

private:
    CategoryMap m_categories;
    // Categories a stored body replaced, kept alive until the class goes.
    std::vector<std::unique_ptr<CRuleCategory>> m_replaced;
};
