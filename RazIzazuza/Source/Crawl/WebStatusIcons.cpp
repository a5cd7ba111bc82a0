// The icons that maps and page lists show for page statuses and document types.
#include "Crawl/Web.h"
#include "Foundation/PageStatus.h"
#include "Foundation/StringFormat.h"
#include "Reports/DrawBitmap.h"

namespace {

// InitStatusIcons loads these by position into m_statusIcons, and GetStatusIcon reads that array
// through the kIcon constants. The order here must therefore follow those constants, and a missing
// entry would leave a null path.
constexpr const wchar_t* kStatusIconPaths[kStatusIconCount] = {
    L"Map/errUnvisited.png", L"Map/errNotFound.png",     L"Map/errTimeout.png",  L"Map/errParseError.png",
    L"Map/errUnauthorized.png", L"Map/errHttpError.png", L"Map/errMemError.png",
};

struct MimeIcon {
    const char* type;
    const wchar_t* path;
};

// Each type gets its own record in m_mimeTypeIcons, even where several share one picture path.
constexpr MimeIcon kMimeIcons[] = {
    {"application/pdf", L"Map/iconPDF.png"},
    {"application/msword", L"Map/iconDOC.png"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", L"Map/iconDOC.png"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.template", L"Map/iconDOC.png"},
    {"application/vnd.ms-excel", L"Map/iconXLS.png"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", L"Map/iconXLS.png"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.template", L"Map/iconXLS.png"},
    {"application/vnd.ms-powerpoint", L"Map/iconPPT.png"},
    {"application/vnd.openxmlformats-officedocument.presentationml.template", L"Map/iconPPT.png"},
    {"application/vnd.openxmlformats-officedocument.presentationml.slideshow", L"Map/iconPPT.png"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", L"Map/iconPPT.png"},
};

}  // namespace

void CWeb::InitStatusIcons() {
    // Icons are loaded only for the global web; another instance keeps its records as they are.
    if (this != &g_theWeb) return;
    for (int record = 0; record < kStatusIconCount; ++record) {
        StatusIconInfo& icon = m_statusIcons[static_cast<std::size_t>(record)];
        // Only a record lacking its image or path is loaded, so the calls from each Traverse and
        // Read do not load the rest again.
        if (!icon.m_image || icon.m_path.empty()) CDrawBitmap::LoadResourceBitmap(icon, kStatusIconPaths[record], true);
    }
    // A map with entries counts as fully loaded.
    if (!m_mimeTypeIcons.empty()) return;
    for (const MimeIcon& entry : kMimeIcons) {
        // The lookup creates the entry, and the reference lets the loader fill the stored record
        // directly.
        StatusIconInfo& icon = m_mimeTypeIcons[entry.type];
        CDrawBitmap::LoadResourceBitmap(icon, entry.path, true);
    }
}

// Categories come from the icon field of the status table. Any number not listed, such as 2 or 4,
// gets the HTTP error icon.
StatusIconInfo CWeb::GetStatusIcon(int category) const {
    switch (category) {
    case 9: return m_statusIcons[kIconUnvisited];
    case 6: return m_statusIcons[kIconNotFound];
    case 7: return m_statusIcons[kIconTimedOut];
    case 3: return m_statusIcons[kIconParseError];
    case 8: return m_statusIcons[kIconUnauthorized];
    case 0:
    case 1:
    case 5: return m_statusIcons[kIconMemory];
    default: return m_statusIcons[kIconHttpError];
    }
}

StatusIconInfo CWeb::GetStatusIconForStatus(int status) const {
    return GetStatusIcon(GetStatusInfo(status)->icon);
}

StatusIconInfo CWeb::GetMimeTypeIcon(const char* mimeType) const {
    if (!mimeType) return {};
    // The keys are tried in turn with FindNoCase, not looked up whole, and the first match
    // supplies the icon.
    for (const auto& [type, icon] : m_mimeTypeIcons) {
        if (FindNoCase(mimeType, type.c_str())) return icon;
    }
    return {};
}

void CWeb::ReleaseIcons() {
    for (StatusIconInfo& icon : m_statusIcons) CDrawBitmap::Release(icon);
    for (auto& [type, icon] : m_mimeTypeIcons) CDrawBitmap::Release(icon);
    // The map must be emptied, or the next InitStatusIcons would take the released icons for
    // loaded ones.
    m_mimeTypeIcons.clear();
}
