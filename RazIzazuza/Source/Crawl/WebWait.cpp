// The wait between two requests to one server.
#include "Crawl/Web.h"

void CWeb::WaitBetweenPages(CLink*, bool) {}
