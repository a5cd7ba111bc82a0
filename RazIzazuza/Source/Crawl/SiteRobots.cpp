// robots.txt of a site, one per crawled scheme, host and port.
#include "Crawl/Site.h"

void CSite::FetchRobotsTxt(const CLink*) {}
