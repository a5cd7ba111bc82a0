// STAND-IN for the page resources' hooks; see the header.
#include "Crawl/PageResStandIn.h"

#include "Foundation/StandInJournal.h"

void CPageRes::Init() {
    StandInCall("CPageRes::Init");
}

void CPageRes::Term() {
    StandInCall("CPageRes::Term");
}
