// STAND-IN for the accessibility annotation until it arrives: marking the
// links that open a menu and recording a link's purpose do nothing but go to the stand-in journal. The
// real annotation replaces this file whole.
#include "Check/Validator.h"
#include "Foundation/StandInJournal.h"

void CValidator::MarkMenuParentLinks() { StandInCall("CValidator::MarkMenuParentLinks"); }

void CValidator::RecordLinkPurpose(const CXmlElement&, CLink*) { StandInCall("CValidator::RecordLinkPurpose"); }
void CValidator::AnnotateAccessibility() { StandInCall("CValidator::AnnotateAccessibility"); }
void CValidator::ClassifyText(const WideString&, const WideString&) { StandInCall("CValidator::ClassifyText"); }
