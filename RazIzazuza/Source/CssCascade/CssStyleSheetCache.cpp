// The process-wide cache of parsed style sheets: one record per file and
// fallback encoding, shared read-only by every engine that takes a copy.
// A running size total and a list kept in eviction order make a store or a
// hit cost the same however many entries a crawl leaves behind.
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "CssCascade/CssEngine.h"
#include "CssCascade/CssStyleSheetCache.h"
#include "Foundation/Charset.h"
#include "Foundation/DateTime.h"
#include "Foundation/StringPool.h"
#include "Linux/Thread.h"

namespace {

struct Djb2Hash {
    std::size_t operator()(const std::string& key) const noexcept {
        std::uint64_t hash = 5381;
        for (const unsigned char byte : key)
            hash = hash * 33 + byte;
        return static_cast<std::size_t>(hash);
    }
};

}  // namespace

struct CCssStyleSheetCache::Entry {
    CCssEngineTypes::CssStyleSheet m_sheet;
    std::uint64_t m_storeNumber = 0;  // breaks ties of equal last use
    std::list<Entry*>::iterator m_place;
    const std::string* m_key = nullptr;
};

struct CCssStyleSheetCache::Map {
    Map() { m_entries.max_load_factor(1.0f); }
    std::unordered_map<std::string, Entry, Djb2Hash> m_entries;
};

CCssStyleSheetCache g_cssStyleSheetCache;
CThreadCriticalSection g_cssStyleSheetCacheLock;

// The string pools the cached rules intern into are built first, so they
// are destroyed after the cache and its last records at exit.
CCssStyleSheetCache::CCssStyleSheetCache() : m_map(std::make_unique<Map>()) {
    GetCssStringPool();
    GetEngineStringPool();
}
CCssStyleSheetCache::~CCssStyleSheetCache() = default;

std::string CCssStyleSheetCache::MakeKey(const std::string& text, std::int32_t charset) {
    return text + GetCharsetName(charset);
}

std::uint64_t CCssStyleSheetCache::ComputeMemorySize(const CCssEngineTypes::CssStyleSheet& sheet) {
    std::uint64_t size = sizeof(CCssEngineTypes::CssStyleSheet);
    for (const std::shared_ptr<CCssEngineTypes::CssRule>& rule : sheet.Read().m_rules)
        if (rule)
            size += rule->GetMemorySize();
    return size;
}

void CCssStyleSheetCache::Touch(Entry& entry, std::uint64_t now) {
    entry.m_sheet.m_lastUse = now;
    if (entry.m_sheet.m_memorySize == 0)
        entry.m_sheet.m_memorySize = ComputeMemorySize(entry.m_sheet);
    // Eviction order is (last use, store number). The clock only moves
    // forward in a crawl, so the walk back stops at once; a clock set back
    // still finds the right place.
    auto before = m_order.end();
    while (before != m_order.begin()) {
        auto previous = std::prev(before);
        if (previous == entry.m_place) {
            before = previous;
            continue;
        }
        const CCssEngineTypes::CssStyleSheet& other = (*previous)->m_sheet;
        if (other.m_lastUse < now || (other.m_lastUse == now && (*previous)->m_storeNumber < entry.m_storeNumber))
            break;
        before = previous;
    }
    if (entry.m_place == m_order.end())
        entry.m_place = m_order.insert(before, &entry);
    else if (before != entry.m_place)
        m_order.splice(before, m_order, entry.m_place);
}

const CCssEngineTypes::CssStyleSheet* CCssStyleSheetCache::Find(const std::string& key) {
    auto found = m_map->m_entries.find(key);
    if (found == m_map->m_entries.end())
        return nullptr;
    Entry& entry = found->second;
    const std::uint64_t oldSize = entry.m_sheet.m_memorySize;
    Touch(entry, static_cast<std::uint64_t>(GetTimeMs()));
    m_totalSize += entry.m_sheet.m_memorySize - oldSize;
    return &entry.m_sheet;
}

void CCssStyleSheetCache::Store(const std::string& key, const CCssEngineTypes::CssStyleSheet& sheet) {
    // Before the store, so the newest entry may take the total over.
    while (m_totalSize > kBudget && !m_order.empty())
        Remove(*m_order.front()->m_key);
    auto [place, added] = m_map->m_entries.try_emplace(key);
    Entry& entry = place->second;
    if (added) {
        entry.m_key = &place->first;
        entry.m_place = m_order.end();
    } else {
        m_totalSize -= entry.m_sheet.m_memorySize;
    }
    entry.m_sheet = sheet;
    entry.m_storeNumber = ++m_storeCount;
    Touch(entry, static_cast<std::uint64_t>(GetTimeMs()));
    m_totalSize += entry.m_sheet.m_memorySize;
}

void CCssStyleSheetCache::Remove(const std::string& key) {
    auto found = m_map->m_entries.find(key);
    if (found == m_map->m_entries.end())
        return;
    m_totalSize -= found->second.m_sheet.m_memorySize;
    m_order.erase(found->second.m_place);
    m_map->m_entries.erase(found);
}

void CCssStyleSheetCache::Clear() {
    m_order.clear();
    m_map->m_entries.clear();
    m_totalSize = 0;
}

std::vector<std::pair<std::string, CCssEngineTypes::CssStyleSheet>> CCssStyleSheetCache::Entries() const {
    std::vector<std::pair<std::string, CCssEngineTypes::CssStyleSheet>> entries;
    entries.reserve(m_order.size());
    for (const Entry* entry : m_order)
        entries.emplace_back(*entry->m_key, entry->m_sheet);
    return entries;
}

std::size_t CCssStyleSheetCache::GetCount() const {
    return m_order.size();
}

// ---- The engine's operations on the cache ----------------------------------------------------

bool CCssEngine::FindCachedStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset) {
    CThreadLock guard(g_cssStyleSheetCacheLock);
    const CssStyleSheet* sheet = g_cssStyleSheetCache.Find(CCssStyleSheetCache::MakeKey(key, charset));
    if (!sheet)
        return false;
    // A disabled engine collects nothing, not even a cached sheet.
    if (engine && engine->m_enabled)
        engine->m_sheets.push_back(*sheet);
    return true;
}

void CCssEngine::CacheStyleSheet(CCssEngine* engine, const std::string& key, std::int32_t charset) {
    // A disabled engine's last record is not the sheet just parsed.
    if (!engine || !engine->m_enabled || engine->m_sheets.empty() || !engine->m_sheets.back().m_owner.IsNull())
        return;
    CThreadLock guard(g_cssStyleSheetCacheLock);
    g_cssStyleSheetCache.Store(CCssStyleSheetCache::MakeKey(key, charset), engine->m_sheets.back());
}

void CCssEngine::ClearStyleSheetCache() {
    CThreadLock guard(g_cssStyleSheetCacheLock);
    g_cssStyleSheetCache.Clear();
}
