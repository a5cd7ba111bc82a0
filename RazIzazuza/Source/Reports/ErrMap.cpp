#include "Reports/ErrMap.h"

#include "Foundation/DebugLog.h"

namespace {
CPersistentClassRegistration<CErrMap> s_errMapClass;
CPersistentClassRegistration<CBlockedMap> s_blockedMapClass;

void LogReportStep(const char* owner, long flags) {
    if (flags & (kMapSaveReport | kMapSaveReportGraphics)) {
        g_theLog.Log(kLogInfo, "%s::Save: report pages not written (flags 0x%lX)\n", owner, flags);
    }
}
}  // namespace

void CErrMap::Save(const WideString& target, long flags, long depth) {
    CSiteMap::Save(target, flags, depth);
    LogReportStep("CErrMap", flags);
}

void CBlockedMap::Save(const WideString& target, long flags, long depth) {
    CSiteMap::Save(target, flags, depth);
    LogReportStep("CBlockedMap", flags);
}
