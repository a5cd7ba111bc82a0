// STAND-IN for the CSS engine's hooks; see the header.
#include "CssCascade/CssEngineStandIn.h"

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
