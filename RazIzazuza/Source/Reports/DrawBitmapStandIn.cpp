// STAND-IN for the map drawing code's bitmaps; see the header.
#include "Reports/DrawBitmapStandIn.h"

#include "Crawl/Web.h"

void CDrawBitmap::LoadResourceBitmap(StatusIconInfo& record, const wchar_t* path, bool) {
    record.m_path = path ? path : L"";
    record.m_image = nullptr;
    record.m_svgPath.clear();
}

void CDrawBitmap::Release(StatusIconInfo& record) {
    record.m_image = nullptr;
}
