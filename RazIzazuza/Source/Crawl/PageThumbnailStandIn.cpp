// STAND-IN for the page's thumbnail file until page rendering arrives: no map
// holds a thumbnail yet. The real implementation replaces this file whole.
#include "Crawl/Page.h"

bool CPage::HasThumbnailFile() const { return false; }
