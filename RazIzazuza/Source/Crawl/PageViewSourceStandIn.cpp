// STAND-IN for the view-source and thumbnail files until that subsystem
// arrives: SaveViewSource only records its call, thumbnails get a plain name
// and no map holds one. The real implementation replaces this file whole.
#include <string>

#include "Crawl/Page.h"
#include "Foundation/StandInJournal.h"

WideString CPage::SaveViewSource(CValidator*, int view, bool replace) {
    const std::string entry =
        "CPage::SaveViewSource view=" + std::to_string(view) + " replace=" + (replace ? "1" : "0");
    StandInCall(entry.c_str());
    return {};
}

WideString CPage::GetThumbnailFilePath(const WideString& folder) const {
    WideString path = folder;
    if (!path.empty() && path.back() != L'/') path += L'/';
    return path + L"thumb" + std::to_wstring(GetPageId()) + L".png";
}

bool CPage::HasThumbnailFile() const { return false; }
