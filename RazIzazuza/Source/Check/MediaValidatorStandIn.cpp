// STAND-IN for the media validator's hooks; see the header.
#include "Check/MediaValidatorStandIn.h"

#include "Foundation/StandInJournal.h"

void CMediaValidator::Init() {
    StandInCall("CMediaValidator::Init");
}

void CMediaValidator::Term() {
    StandInCall("CMediaValidator::Term");
}
