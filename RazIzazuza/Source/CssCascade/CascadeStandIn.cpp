// STAND-IN for the cascade until it arrives: ApplyStyleSheets goes to the
// stand-in journal, and shorthands add no longhands.
#include <string>

#include "CssCascade/CssEngine.h"
#include "Foundation/StandInJournal.h"

void CCssEngine::ApplyStyleSheets(int mode, CValidator*) {
    StandInCall(("CCssEngine::ApplyStyleSheets " + std::to_string(mode)).c_str());
}

void CCssEngine::ExpandShorthand(CssStyleRule&, std::size_t) {}
