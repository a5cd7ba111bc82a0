// STAND-IN for the replayer; see the header.
#include "Fetch/ReplayerStandIn.h"

#include "Foundation/StandInJournal.h"

// Both implementations of the replayer define this global, so a program can link only one of them
// without a duplicate definition.
CReplayer g_theReplayer;

void CReplayer::Init() {
    StandInCall("CReplayer::Init");
}

void CReplayer::Term() {
    StandInCall("CReplayer::Term");
}

void CReplayer::Replay(CPage*, CValidator*) {
    StandInCall("CReplayer::Replay");
}

void CReplayer::ApplyLogin() {
    StandInCall("CReplayer::ApplyLogin");
}
