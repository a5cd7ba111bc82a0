// STAND-IN for the replayer; see the header.
#include "Fetch/ReplayerStandIn.h"

#include "Foundation/StandInJournal.h"

CReplayer g_theReplayer;

void CReplayer::Init() {
    StandInCall("CReplayer::Init");
}

void CReplayer::Term() {
    StandInCall("CReplayer::Term");
}
