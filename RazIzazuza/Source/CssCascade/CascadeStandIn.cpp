// STAND-IN for the cascade until it arrives: ApplyStyleSheets goes to the
// stand-in journal.
#include <string>

#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"

void CCssEngine::ApplyStyleSheets(int mode, CValidator*) {
    StandInCall(("CCssEngine::ApplyStyleSheets " + std::to_string(mode)).c_str());
}
