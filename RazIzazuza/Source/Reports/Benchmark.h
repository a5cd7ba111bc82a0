// Benchmarks: a compact summary of one check (pages counted, and per issue
// priority and rule class how many pages had issues of it and on how many it
// was the worst), and the bounded history of them kept in a site's
// preferences under "Benchmarks".
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Prefs/PrefsValue.h"

class CRule;
class CXmlNode;

class CBenchmark {
public:
    // {pages, pages total}.
    using Counts = std::pair<std::int32_t, std::int32_t>;
    // Index 0 is priority 1; priority 6 (no priority) is never counted.
    using ClassCounts = std::array<std::map<std::string, Counts>, 6>;

    // Timestamp now in whole seconds, history flag set, everything else zero.
    CBenchmark();

    // Priorities 1 to 5 only.
    void AddPriorityCount(std::int16_t priority, const std::int32_t counts[2]);
    void AddClassCount(std::int16_t priority, const std::string& classId, const std::int32_t counts[2]);
    // `n` more (or fewer) issues of the rule: its priority and each of its classes.
    void AddRuleCount(const CRule& rule, std::int32_t n);
    // Counts one page (with its tally, which may be null) into a check's
    // benchmark; only the rule set's classes are counted.
    void AddPage(const CBenchmark* tally);
    // What a page's tally counts in the web's memory estimate.
    static long GetMemSize() { return 232; }

    void WriteXml(UtfString& out, bool withClasses) const;
    void ReadXml(const CXmlNode& benchmark);

    EngineTimestamp m_time;
    std::int32_t m_scope = 0;
    ClassCounts m_classCounts;
    std::array<Counts, 6> m_priorityTotals{};
    std::int64_t m_pageCount = 0;
    // Set when the benchmark belongs in the saved history.
    std::uint8_t m_scopeFlag = 1;
};

// Stored in results documents as 'BSet' version 1: one UTF-8 string, the
// benchmarks XML in its history form.
class CBenchmarkSet : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("BSet");
    static constexpr std::int16_t kVersion = 1;
    enum : int { kHistoryForm = 0, kReportForm = 1 };
    static constexpr std::size_t kRecentLimit = 8;
    static constexpr std::size_t kDayLimit = 7;
    static constexpr std::size_t kWeekLimit = 4;
    static constexpr std::size_t kMonthLimit = 12;

    CBenchmarkSet() = default;
    ~CBenchmarkSet() override = default;
    CBenchmarkSet(const CBenchmarkSet&) = delete;
    CBenchmarkSet& operator=(const CBenchmarkSet&) = delete;

    // An empty body changes nothing; with a history of its own the set takes
    // only the document's results.
    void Read(CObjIStream& stream) override;
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    bool IsPersistent() const override { return false; }

    // A stored text that does not parse is logged and leaves the lists empty.
    virtual void LoadFromPrefs();
    virtual void SaveToPrefs();

    // Records a finished check into recent and the day, week and month lists.
    void AddBenchmark(const CBenchmark& benchmark);
    void ToXml(UtfString& out, int form) const;
    // Malformed XML throws what CXmlDoc::LoadXML throws and reads nothing.
    void ParseXml(const UtfString& text, int form);

    CPrefsUtfStr m_benchmarks{L"Benchmarks"};
    std::deque<CBenchmark> m_current;
    std::deque<CBenchmark> m_recent;
    std::deque<CBenchmark> m_month;
    std::deque<CBenchmark> m_week;
    std::deque<CBenchmark> m_day;
};
