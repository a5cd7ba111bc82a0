// STAND-IN for the map styles, the current site map and the benchmarks until
// the reports and maps arrive: only what the preferences and the web use of
// them. The real classes replace this file (and its .cpp) whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/EngineTypes.h"
#include "Foundation/PersistentObj.h"
#include "Prefs/PrefsValue.h"

class CMapStyle {
public:
    virtual ~CMapStyle() = default;
    // A new copy of the same class; the caller owns it.
    virtual CMapStyle* Clone() const = 0;
    // The error-map style answers -1.
    virtual int GetMapKind() const = 0;
    // Read and write the style's own settings while the caller holds the store open.
    virtual void LoadPrefs() {}
    virtual void SavePrefs() const {}

    // 0 to 6, and 100 up to 100 + the global preferences' "XSL Templates" count.
    static bool IsValidStyleId(std::uint64_t styleId);
};

class CErrMapStyle : public CMapStyle {
public:
    // A new error-map style, copied from `copy` or with defaults; the id is unused.
    static CErrMapStyle* Create(long styleId, const CMapStyle* copy);

    CMapStyle* Clone() const override { return new CErrMapStyle(*this); }
    int GetMapKind() const override { return -1; }
};

class CSiteMap {
public:
    virtual ~CSiteMap() = default;

    // The map for a style; the stand-in makes a plain map for every style.
    static CSiteMap* NewForStyle(const CMapStyle* style);
    // The map's create operation (recorded only).
    virtual void Create();
    // Writes the map's output (recorded only).
    static void Generate(CSiteMap* map, long options, bool useThread);
    static WideString GetResourceDir(const CSiteMap* map);
    static void SetResourceDir(CSiteMap* map, const WideString& folder);
    const CMapStyle* GetStyle() const { return m_style.get(); }

    // Installs the map as the current one (or none) and deletes the previous
    // one unless it is the same object; answers the previous one.
    static CSiteMap* SetCurrentMap(CSiteMap* map);
    static CSiteMap* GetCurrentMap();
    // How often SetCurrentMap ran; the observer, when set, sees every call.
    static int GetSetCurrentMapCount();
    static void SetCurrentMapObserver(std::function<void(CSiteMap*)> observer);

private:
    std::unique_ptr<CMapStyle> m_style;
    WideString m_resourceDir;
};

// Empties the process's temporary thumbnails folder (recorded only).
void ClearTempThumbnails();
// Writes the status icons' report images into the folder (recorded only).
void SaveReportImages(const WideString& folder);

class CBenchmark {
public:
    CBenchmark();

    // One more page; the tally is not looked at here.
    void AddPage(const void* tally = nullptr) { ++m_pageCount; }
    // Bytes a page's tally counts in memory estimates; the stand-in counts none.
    static long GetMemSize() { return 0; }

    // A page's tally: one pair of counts per priority and per priority and
    // rule class. The stand-in records every pair as it comes.
    struct CountPair {
        int m_priority = 0;
        std::string m_classId;  // empty for a priority pair
        long m_first = 0;
        long m_second = 0;
    };
    void AddPriorityCount(int priority, long first, long second) {
        m_pairs.push_back({priority, std::string(), first, second});
    }
    void AddClassCount(int priority, const std::string& classId, long first, long second) {
        m_pairs.push_back({priority, classId, first, second});
    }
    const std::vector<CountPair>& GetPairs() const { return m_pairs; }

    EngineTimestamp m_time;
    std::int64_t m_pageCount = 0;
    int m_scopeFlag = 1;
    int m_scope = 0;

private:
    std::vector<CountPair> m_pairs;
};

// Stored in results documents as 'BSet' version 1: one UTF-8 string, the
// benchmarks XML. The stand-in keeps that text as it is.
class CBenchmarkSet : public CPersistentObj {
public:
    static constexpr PersistentClassId kClassId = MakeClassId("BSet");
    static constexpr std::int16_t kVersion = 1;

    CBenchmarkSet() = default;
    ~CBenchmarkSet() override = default;
    CBenchmarkSet(const CBenchmarkSet&) = delete;
    CBenchmarkSet& operator=(const CBenchmarkSet&) = delete;

    // An empty body changes nothing; otherwise the document's text becomes the
    // history when the set holds none.
    void Read(CObjIStream& stream) override;
    // The history text held.
    void Write(CObjOStream& stream) override;
    PersistentClassId GetClassId() const override { return kClassId; }
    std::int16_t GetVersion() const override { return kVersion; }
    // Made when a reference to it is read.
    bool IsPersistent() const override { return false; }

    // Reads "Benchmarks" (the store never gives it back).
    void LoadFromPrefs();
    // Stores the empty history.
    void SaveToPrefs();
    // Keeps the benchmark; the set owns it.
    void AddBenchmark(CBenchmark* benchmark) { m_recent.emplace_back(benchmark); }

    CPrefsUtfStr m_benchmarks{L"Benchmarks"};
    std::vector<std::unique_ptr<CBenchmark>> m_recent;
};
