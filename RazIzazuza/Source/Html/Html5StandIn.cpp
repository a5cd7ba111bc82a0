// STAND-IN for the HTML5 validator hooks; see the header.
#include "Html/Html5StandIn.h"

#include "Foundation/StandInJournal.h"

void CHtml5Validator::Init() {
    StandInCall("CHtml5Validator::Init");
}

void CHtml5Validator::Term() {
    StandInCall("CHtml5Validator::Term");
}

bool CHtml5Validator::IsHtml5(const CPage*) {
    StandInCall("CHtml5Validator::IsHtml5");
    return false;
}
