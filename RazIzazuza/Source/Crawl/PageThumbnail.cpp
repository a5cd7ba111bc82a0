// A page's thumbnail as an image in memory and as a file, and the image maps
// and reports show for the page.
#include <sys/stat.h>

#include "Check/BitmapFile.h"
#include "Crawl/Link.h"
#include "Crawl/Page.h"
#include "Crawl/PageRes.h"
#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/PageStatus.h"
#include "Foundation/TextConvert.h"
#include "Prefs/Prefs.h"
#include "Reports/DrawBitmap.h"
#include "Reports/SiteMap.h"

namespace {

// Finds the picture that stands for a page and writes it to disk. m_thumbnail holds either a
// marker, such as "none" or "on disk", or an image handle stored as an integer.
// AttachThumbnailFile sets the on-disk marker, GetThumbnailInfo loads the file on demand,
// GetDisplayImage chooses between thumbnail and icons, and SaveThumbnail stores that choice as a
// PNG.
bool IsGoodStatusCode(int status) { return (status >= 200 && status <= 399) || (status >= 1000 && status <= 1004); }

CPage::ImageRecord IconRecord(const StatusIconInfo& icon) {
    CPage::ImageRecord record;
    record.m_image = icon.m_image ? icon.m_image->GetImage() : nullptr;
    record.m_path = icon.m_path;
    return record;
}

// The thumbnail file of the page: in the current map's resource folder, or,
// without a map, where the capture put it.
WideString ThumbnailPathOf(const CPage& page) {
    if (const CSiteMap* map = CSiteMap::GetCurrentMap()) return Utf8ToWide(map->GetThumbnailPath(&page, 0x100));
    const NarrowString name = page.GetImageFileName(false);
    if (page.TestFlags(CPage::kFlagTempResources)) return CPrefs::Global().m_tmpResourceDir + Utf8ToWide(name);
    return Utf8ToWide(name);
}

}  // namespace

bool CPage::HasThumbnailFile() const { return HasThumbnailFile(CSiteMap::GetCurrentMap()); }

bool CPage::HasThumbnailFile(const CSiteMap* map) const {
    if (!map) return false;
    const NarrowString path = map->GetThumbnailPath(this, 0x100);
    struct stat info {};
    // An empty file or a folder of that name counts as no thumbnail.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

void CPage::AttachThumbnailFile(const CSiteMap* map) {
    // Any state other than kNoThumbnail is kept, so the marker cannot overwrite the handle of a
    // loaded image.
    if (g_theWeb.GetCrawlKind() == kCrawlNormal || m_thumbnail != kNoThumbnail) return;
    if (m_ownLink && m_ownLink->GetKind() == kLinkUserPage) return;
    const StatusIconInfo icon = g_theWeb.GetMimeTypeIcon(GetEffectiveMimeType().c_str());
    if (icon.m_image || !icon.m_path.empty()) return;
    if (HasThumbnailFile(map)) m_thumbnail = kThumbnailOnDisk;
}

CPage::ImageRecord CPage::GetThumbnailInfo() {
    // The release runs before the load, and this page holds no image yet, so the image returned
    // below is not among those released.
    if (m_thumbnail == kThumbnailOnDisk && GetThumbnailImageCount() > kMaxThumbnailImages) {
        g_theWeb.ForEachPage([](CPage* page) { page->ReleaseThumbnailImage(); });
        ResetThumbnailImageCount();
    }
    ImageRecord record;
    record.m_path = ThumbnailPathOf(*this);
    if (m_thumbnail == kThumbnailOnDisk) {
        try {
            CBitmapFile file;
            file.Load(record.m_path);
            // Detach takes the image out of the file object, which is destroyed at the end of this
            // block.
            SetThumbnailImage(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(file.Detach())));
        } catch (CError* error) {
            // A file name no decoder takes: the page keeps its file only.
            g_theLog.Log(kLogInfo, "CPage::GetThumbnailInfo cannot load %ls\n", record.m_path.c_str());
            // The error is thrown as a pointer, so the handler has to delete it.
            CError::Delete(error);
        }
    }
    // The path is filled in even when no image could be loaded, so callers must test m_image
    // separately.
    if (HasThumbnailImage()) record.m_image = reinterpret_cast<void*>(static_cast<std::intptr_t>(m_thumbnail));
    return record;
}

CPage::ImageRecord CPage::GetDisplayImage(bool statusIcons) {
    ImageRecord record = GetThumbnailInfo();
    if (GetResourceNumber() != 0) record.m_image = CPageRes::GetImage();
    const StatusIconInfo icon = g_theWeb.GetMimeTypeIcon(GetEffectiveMimeType().c_str());
    // The order decides: a MIME type icon with image and path wins over everything. Next comes the
    // status icon of a failed page, if asked for, then a complete thumbnail, and last the status
    // icon. A 404 page with a thumbnail thus shows it only when statusIcons is false.
    if (icon.m_image && icon.m_image->GetImage() && !icon.m_path.empty()) return IconRecord(icon);
    const int status = GetStatus();
    if (!IsGoodStatusCode(status) && statusIcons) return IconRecord(g_theWeb.GetStatusIconForStatus(status));
    if (record.m_image && !record.m_path.empty()) return record;
    return IconRecord(g_theWeb.GetStatusIconForStatus(status));
}

void CPage::SaveThumbnail(const WideString& folder) {
    SetFlags(kFlagThumbnail, true);
    // Folder and name are joined without adding a separator.
    const WideString path = folder + Utf8ToWide(GetImageFileName(false));
    // Passing false prefers the thumbnail of a failed page to its status icon, though an icon can
    // still be saved when there is no thumbnail.
    void* image = GetDisplayImage(false).m_image;
    // No image: no file (an empty PNG would read as a broken picture).
    if (!image) return;
    CPngFile(static_cast<PlatformImage>(image)).Save(path);
}
