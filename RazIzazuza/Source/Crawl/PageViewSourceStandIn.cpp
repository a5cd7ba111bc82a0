// STAND-IN for the view-source and thumbnail files until that subsystem
// arrives: SaveViewSource only records its call, no map holds a
// thumbnail. The real implementation replaces this file whole.
#include <string>

#include "Crawl/Page.h"
#include "Foundation/StandInJournal.h"

WideString CPage::SaveViewSource(CValidator*, int view, bool replace) {
    const std::string entry =
        "CPage::SaveViewSource view=" + std::to_string(view) + " replace=" + (replace ? "1" : "0");
    StandInCall(entry.c_str());
    return {};
}

bool CPage::HasThumbnailFile() const { return false; }
