// The process-wide cache of parsed style-sheet records, keyed by a URL or a
// content hash followed by the name of the fallback encoding. Callers hold
// g_cssStyleSheetCacheLock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CssCascade/CssEngine.h"

class CThreadCriticalSection;

class CCssStyleSheetCache {
public:
    // Sum of the entries' memory sizes above which a store evicts first.
    static constexpr std::uint64_t kBudget = 0xA00000;

    CCssStyleSheetCache();
    ~CCssStyleSheetCache();
    CCssStyleSheetCache(const CCssStyleSheetCache&) = delete;
    CCssStyleSheetCache& operator=(const CCssStyleSheetCache&) = delete;

    static std::string MakeKey(const std::string& text, std::int32_t charset);
    // The fixed size of a record plus its rules' estimates.
    static std::uint64_t ComputeMemorySize(const CCssEngineTypes::CssStyleSheet& sheet);

    // The entry, its last use now; null when absent. Valid until the next
    // change of the cache.
    const CCssEngineTypes::CssStyleSheet* Find(const std::string& key);
    // Evicts the least recently used entries (the earlier stored first on a
    // tie) while the total exceeds the budget, then stores a copy.
    void Store(const std::string& key, const CCssEngineTypes::CssStyleSheet& sheet);
    void Remove(const std::string& key);
    void Clear();

    // Key and record copies, least recently used first.
    std::vector<std::pair<std::string, CCssEngineTypes::CssStyleSheet>> Entries() const;
    std::size_t GetCount() const;
    std::uint64_t GetTotalSize() const { return m_totalSize; }

private:
    struct Entry;
    struct Map;

    void Touch(Entry& entry, std::uint64_t now);

    std::unique_ptr<Map> m_map;
    std::list<Entry*> m_order;  // eviction order, first out at the front
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_storeCount = 0;
};

extern CCssStyleSheetCache g_cssStyleSheetCache;
extern CThreadCriticalSection g_cssStyleSheetCacheLock;
