// STAND-IN for the web's status icons until the crawl engine's icon record
// arrives: the call only goes to the stand-in journal. The real member
// replaces this file whole.
#include "Crawl/Web.h"
#include "Foundation/StandInJournal.h"

void CWeb::InitStatusIcons() {
    StandInCall("CWeb::InitStatusIcons");
}
