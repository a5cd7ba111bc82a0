// STAND-IN for the map styles, the current site map and the benchmarks; see
// the header.
#include "Reports/MapStyleStandIn.h"

#include <mutex>

#include "Foundation/DateTime.h"
#include "Foundation/DebugLog.h"
#include "Foundation/ObjStream.h"
#include "Foundation/StandInJournal.h"
#include "Prefs/Prefs.h"

// With 3 templates the ids 100 to 102 pass and 103 fails, while 7 to 99 fail whatever the count.
// Before the global preferences exist, the count is 0 and only 0 to 6 pass.
bool CMapStyle::IsValidStyleId(std::uint64_t styleId) {
    if (styleId <= 6) return true;
    const CPrefs* global = CPrefs::GetGlobal();
    const std::uint64_t templates = global ? global->m_xslTemplates.GetCount() : 0;
    return styleId >= 100 && styleId < 100 + templates;
}

// The cast gives null both for a null `copy` and for a style of another class, so either case
// falls back to defaults.
CErrMapStyle* CErrMapStyle::Create(long, const CMapStyle* copy) {
    const CErrMapStyle* source = dynamic_cast<const CErrMapStyle*>(copy);
    return source ? new CErrMapStyle(*source) : new CErrMapStyle();
}

namespace {

CPersistentClassRegistration<CBenchmarkSet> s_benchmarkSetClass;

std::atomic<CSiteMap*> g_currentMap{nullptr};
std::atomic<int> g_setCurrentMapCount{0};
std::mutex g_observerLock;
std::function<void(CSiteMap*)> g_setCurrentMapObserver;

}  // namespace

CSiteMap* CSiteMap::SetCurrentMap(CSiteMap* map) {
    StandInCall("CSiteMap::SetCurrentMap");
    ++g_setCurrentMapCount;
    std::function<void(CSiteMap*)> observer;
    {
        // The observer is copied under the lock and called after its release, so it may itself
        // call SetCurrentMapObserver without deadlocking.
        std::lock_guard<std::mutex> guard(g_observerLock);
        observer = g_setCurrentMapObserver;
    }
    // This runs before the swap, so GetCurrentMap called from inside the observer still answers
    // the old map.
    if (observer) observer(map);
    // One atomic swap hands the old pointer to a single caller, so two calls at once do not both
    // take it.
    CSiteMap* previous = g_currentMap.exchange(map);
    if (previous && previous != map) {
        delete previous;
    }
    return previous;
}

CSiteMap* CSiteMap::NewForStyle(const CMapStyle* style) {
    StandInCall("CSiteMap::NewForStyle");
    CSiteMap* map = new CSiteMap();
    // The map owns a clone, so the caller keeps its style. A null style leaves GetStyle answering
    // null.
    if (style) map->m_style.reset(style->Clone());
    return map;
}

void CSiteMap::Create() {
    StandInCall("CSiteMap::Create");
}

void CSiteMap::Generate(CSiteMap*, long, bool) {
    StandInCall("CSiteMap::Generate");
}

WideString CSiteMap::GetResourceDir(const CSiteMap* map) {
    return map ? map->m_resourceDir : WideString();
}

void CSiteMap::SetResourceDir(CSiteMap* map, const WideString& folder) {
    if (map) map->m_resourceDir = folder;
}

void ClearTempThumbnails() {
    StandInCall("ClearTempThumbnails");
}

CSiteMap* CSiteMap::GetCurrentMap() {
    return g_currentMap.load();
}

int CSiteMap::GetSetCurrentMapCount() {
    return g_setCurrentMapCount.load();
}

void CSiteMap::SetCurrentMapObserver(std::function<void(CSiteMap*)> observer) {
    std::lock_guard<std::mutex> guard(g_observerLock);
    g_setCurrentMapObserver = std::move(observer);
}

CBenchmark::CBenchmark() : m_time(GetCurrentFileTime()) {}

void CBenchmarkSet::LoadFromPrefs() {
    // The store never answers "Benchmarks"; parsing waits for the real set.
    PrefsStoreReadUtfStr(m_benchmarks);
}

void CBenchmarkSet::SaveToPrefs() {
    m_benchmarks.m_value = MakeUtf("<benchmarks></benchmarks>");
    m_benchmarks.Save();
}

void CBenchmarkSet::Read(CObjIStream& stream) {
    UtfString text;
    // The string is read before either test, so the stream moves past it even when the text is
    // dropped.
    stream.ReadUtfString(text);
    if (text.empty()) return;
    if (m_benchmarks.m_value.empty()) m_benchmarks.m_value = text;
}

void CBenchmarkSet::Write(CObjOStream& stream) {
    stream.WriteUtfString(m_benchmarks.m_value);
}
