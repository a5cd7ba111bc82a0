// STAND-IN for the HTML5 parser and validator hooks; see the header.
#include "Html/Html5StandIn.h"

#include "Foundation/StandInJournal.h"

void CHtml5Parser::Init() {
    StandInCall("CHtml5Parser::Init");
}

void CHtml5Parser::Term() {
    StandInCall("CHtml5Parser::Term");
}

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
