// The file names of a page's image in maps and reports.
#include <string>

#include "Crawl/Page.h"
#include "Crawl/Web.h"
#include "Foundation/PageStatus.h"

// Picks a page's image name in three tiers: the MIME type when an icon exists for it (image/png
// gives "image_png.png"), else the page id, else a status icon. The last needs both statusIcons
// and a failed status, so GetThumbnailFilePath, which passes false, never gets one.
NarrowString CPage::GetImageFileName(bool statusIcons) const {
    const char* mimeType = GetEffectiveMimeType().c_str();
    if (mimeType && *mimeType && !g_theWeb.GetMimeTypeIcon(mimeType).m_path.empty()) {
        NarrowString name = mimeType;
        const std::size_t slash = name.find('/');
        if (slash != NarrowString::npos) name[slash] = '_';
        return name + ".png";
    }
    const int status = GetStatus();
    const bool good = (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004);
    if (good || !statusIcons) {
        return std::to_string(GetPageId()) + (TestFlags(kFlagThumbnail) ? ".png" : ".gif");
    }
    return GetStatusIconName(status) + ".png";
}

WideString CPage::GetThumbnailFilePath(const WideString& folder) const {
    const NarrowString name = GetImageFileName(false);
    return folder + WideString(name.begin(), name.end());
}
