// STAND-IN: see the header.
#include "Reports/ReportImagesStandIn.h"

#include "Foundation/StandInJournal.h"

void SaveReportImages(const WideString&) {
    StandInCall("SaveReportImages");
}
