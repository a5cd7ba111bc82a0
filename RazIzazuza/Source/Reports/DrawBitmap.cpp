/*
 * Loads icon images for drawing and finds the SVG file beside each one. The member functions
 * handle one owned cairo surface; the static ones wrap them to fill or empty a StatusIconInfo
 * record, which then owns its CDrawBitmap.
 */
#include "Reports/DrawBitmap.h"

#include <memory>

#include "Crawl/Web.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/FileUtil.h"
#include "Prefs/Prefs.h"

namespace {

// The preferences' graphics folder; start-up may load icons before they exist.
WideString GraphicsFolder() {
    const CPrefs* prefs = CPrefs::GetGlobal();
    return prefs ? prefs->m_resDir : GetAppResourcesDir() + L"Graphics/";
}

}  // namespace

bool CDrawBitmap::LoadResourceBitmap(const WideString& name, bool relative) {
    Release();
    m_path = relative ? GraphicsFolder() + name : name;
    m_svgPath.clear();
    CBitmapFile file;
    try {
        file.Load(m_path);
    } catch (CError* error) {
        // A file that does not decode is logged, not passed on as an error; the caller learns of
        // it from the result.
        g_theLog.Log(kLogError, "CDrawBitmap::LoadResourceBitmap: %ls is no PNG or JPEG file\n", m_path.c_str());
        CError::Delete(error);
    }
    m_image = file.Detach();
    const std::size_t dot = m_path.rfind(L'.');
    const std::size_t slash = m_path.rfind(L'/');
    // The dot must come after the last slash, or a dot in a folder name would be taken for an
    // extension.
    if (dot != WideString::npos && (slash == WideString::npos || dot > slash)) {
        const WideString svg = m_path.substr(0, dot) + L".svg";
        if (FileExists(svg.c_str())) m_svgPath = svg;
    }
    return m_image != nullptr;
}

void CDrawBitmap::Release() {
    if (m_image) cairo_surface_destroy(m_image);
    m_image = nullptr;
}

void CDrawBitmap::LoadResourceBitmap(StatusIconInfo& record, const wchar_t* name, bool relative) {
    Release(record);
    auto bitmap = std::make_unique<CDrawBitmap>();
    const bool loaded = bitmap->LoadResourceBitmap(name ? name : L"", relative);
    // The record keeps the name as given; the SVG name follows it.
    record.m_path = name ? name : L"";
    record.m_svgPath.clear();
    if (!bitmap->GetSvgPath().empty()) {
        const std::size_t dot = record.m_path.rfind(L'.');
        record.m_svgPath = record.m_path.substr(0, dot) + L".svg";
    }
    // Ownership passes to the record, whose Release deletes the bitmap; after a failed load
    // unique_ptr frees it.
    if (loaded) record.m_image = bitmap.release();
}

void CDrawBitmap::Release(StatusIconInfo& record) {
    delete record.m_image;
    record.m_image = nullptr;
}
