// STAND-IN for the CSS engine's start-up, sheet stack, imports, cache and
// statistics until they arrive: each static call and each Clear goes to the
// stand-in journal, each parser callback too while the engine is enabled.
// The engine is enabled from the start, as the page check expects of it
// until the crawl enables it.
#include <string>

#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"

CCssEngineTypes::CssStyleSheet g_cssBrowserStyleSheet;

void CCssEngine::Init() {
    StandInCall("CCssEngine::Init");
}

void CCssEngine::Term() {
    StandInCall("CCssEngine::Term");
}
