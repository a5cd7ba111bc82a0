// Page admission: which links become pages of the crawl.
#include "Crawl/Web.h"

bool CWeb::CanAddLinks() {
    return m_acceptingLinks;
}

bool CWeb::IsBlocked(CLink*) {
    return false;
}
