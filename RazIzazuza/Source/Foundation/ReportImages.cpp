/*
 * Writes the icons held by g_theWeb into a folder as PNG files, first the numbered status icons
 * and then the MIME type icons. Both groups pass through SaveIcon, which drops an icon without an
 * image and hands the others to SaveImageAsPng.
 */
#include "Foundation/ReportImages.h"

#include <map>

#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/StringFormat.h"
#include "Foundation/TextConvert.h"
#include "Reports/DrawBitmap.h"

namespace {

constexpr int kReportStatusIcons = 11;

void SaveIcon(const StatusIconInfo& icon, const WideString& path) {
    PlatformImage image = icon.m_image ? icon.m_image->GetImage() : nullptr;
    if (!image) {
        g_theLog.Log(kLogError, "SaveReportImages: no image for %ls, %ls.png skipped\n", icon.m_path.c_str(),
                     path.c_str());
        return;
    }
    SaveImageAsPng(image, path);
}

}  // namespace

void SaveImageAsPng(PlatformImage image, const WideString& path) {
    CPngFile file(image);
    file.Save(path + L".png");
}

void SaveReportImages(const WideString& folder) {
    for (int n = 0; n < kReportStatusIcons; ++n) {
        SaveIcon(g_theWeb.GetStatusIcon(n), folder + L"errIcon" + std::to_wstring(n));
    }
    // The copy into a std::map makes the files come out in order of type name, whatever order the
    // source iterates in.
    const std::map<NarrowString, StatusIconInfo> sorted(g_theWeb.GetMimeTypeIcons().begin(),
                                                        g_theWeb.GetMimeTypeIcons().end());
    for (const auto& [type, icon] : sorted) {
        NarrowString name = type;
        for (char& c : name) {
            // A slash left in the name would act as a folder separator: "image/png" becomes
            // "image_png".
            if (c == '/') c = '_';
        }
        SaveIcon(icon, folder + Utf8ToWide(name));
    }
}
