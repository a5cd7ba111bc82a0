// One problem a check found on a page: the rule that raised it, the places
// where it occurs, the arguments of its message and, for a few places, a text
// of their own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "Crawl/IssueRuleSeam.h"
#include "Crawl/LocData.h"
#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"

class CLink;
class CRule;

class CIssue : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("Issu");
    static constexpr std::int16_t kVersion = 2;
    // Merging stops adding places once an issue holds this many.
    static constexpr std::size_t kMergeLimit = 500;

    CIssue() = default;
    // Rule, referrer, places and texts copied; the location data deep-copied.
    CIssue(const CIssue& other);
    CIssue& operator=(const CIssue& other);
    ~CIssue() override;

    CRule* GetRule() const { return m_rule; }
    void SetRule(CRule* rule) { m_rule = rule; }
    // The own link of the page that led to the target; not owned.
    CLink* GetReferrer() const { return m_referrer; }
    void SetReferrer(CLink* link) { m_referrer = link; }

    const std::vector<LocationKey>& GetLocations() const { return m_locations; }
    std::size_t GetLocationCount() const { return m_locations.size(); }
    const std::vector<UtfString>& GetTexts() const { return m_texts; }
    // Null unless some place carries a text or non-default attributes.
    const CLocDataMap* GetLocationData() const { return m_locData; }

    // Appends the key unless it equals the last one. No limit.
    void AddLocation(LocationKey key);
    void AddText(const UtfString& text);
    // Gives every place the key `move` answers for it; places with data keep it.
    void MoveLocations(const std::function<LocationKey(LocationKey)>& move);
    // The greatest GetLocationPlace of the places and of the keys with data;
    // kNoPlace without any.
    std::int64_t GetLatestPlace() const { return m_latestPlace; }
    static constexpr std::int64_t kNoPlace = INT64_MIN;
    // Takes another issue of the same rule and one new place (0: none).
    void MergeLocations(const CIssue& other, LocationKey key);
    // Appends the map's keys in key order (no repeat check) up to the limit;
    // copies entries with data only when the limit was not reached.
    void AddLocations(const CLocDataMap& data);
    // Fills out with the place's text and attributes (defaults without data);
    // answers (second attribute << 8) | 1, or 0 without data.
    int GetLocation(LocationKey key, CLocData& out) const;

    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    long CountObjects() override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }
    void ReleaseCreated(const CObjIStream& stream) override;

private:
    void DeleteLocationData();
    void NotePlace(LocationKey key) { m_latestPlace = std::max(m_latestPlace, GetLocationPlace(key)); }
    void FindLatestPlace();

    CRule* m_rule = nullptr;
    CLink* m_referrer = nullptr;
    std::vector<LocationKey> m_locations;
    std::vector<UtfString> m_texts;
    CLocDataMap* m_locData = nullptr;
    // Lets a caller that moves the places after some point pass issues by.
    std::int64_t m_latestPlace = kNoPlace;
};
