// STAND-IN for the accessibility annotation until it arrives: marking the
// links that open a menu and recording a link's purpose do nothing but go to the stand-in journal. The
// real annotation replaces this file whole; it keeps handing handler
// attributes to the script event analysis from ClassifyText.
#include <cstring>

#include "Check/ScriptEvents.h"
#include "Check/Validator.h"
#include "Foundation/StandInJournal.h"

void CValidator::MarkMenuParentLinks() { StandInCall("CValidator::MarkMenuParentLinks"); }

void CValidator::RecordLinkPurpose(const CXmlElement&, CLink*) { StandInCall("CValidator::RecordLinkPurpose"); }
void CValidator::AnnotateAccessibility() { StandInCall("CValidator::AnnotateAccessibility"); }

// Only the hand-over to the script event analysis; the text classification
// is still to come.
void CValidator::ClassifyText(const WideString& attributeName, const WideString& value) {
    StandInCall("CValidator::ClassifyText");
    if (std::strcmp(GetKindName(), "html") != 0) return;
    // The element being built; one the DOM refused for its depth has none.
    if (GetOpenElementCount() > kMaxDomDepth) return;
    const CXmlNode target = GetCurrentNode();
    if (value.empty()) return;
    if (ScriptEventRecord* record = GetScriptEventRecord()) AnalyseEventAttribute(record, this, target, attributeName, value);
}
