// STAND-IN for the CSS engine's hooks; see the header.
#include "CssCascade/CssEngineStandIn.h"

#include <string>

#include "Foundation/StandInJournal.h"

void CCssEngine::Init() {
    StandInCall("CCssEngine::Init");
}

void CCssEngine::Term() {
    StandInCall("CCssEngine::Term");
}

void CCssEngine::ClearStyleSheetCache() {
    StandInCall("CCssEngine::ClearStyleSheetCache");
}

void CCssEngine::LogSelectorStats() {
    StandInCall("CCssEngine::LogSelectorStats");
}

void CCssEngine::LogUnusedRules() {
    StandInCall("CCssEngine::LogUnusedRules");
}

void CCssEngine::Clear() {
    StandInCall("CCssEngine::Clear");
    ++m_clearCount;
    m_collectRules = false;
}

void CCssEngine::ApplyStyleSheets(int mode, CValidator*) {
    StandInCall(("CCssEngine::ApplyStyleSheets " + std::to_string(mode)).c_str());
}

void CCssEngine::ImportStyleSheetForMedia(CCssEngine*, CPage*, const char* url, const char* media, std::int32_t,
                                          std::uint64_t locationKey) {
    StandInCall(("CCssEngine::ImportStyleSheetForMedia " + std::string(url ? url : "") + " " +
                 std::string(media ? media : "") + " " + std::to_string(locationKey))
                    .c_str());
}
