// An image for map and status icons: the decoded image (owned), the file it
// came from and the SVG file of the same name beside it, when there is one.
#pragma once

#include "Check/BitmapFile.h"
#include "Foundation/EngineTypes.h"

struct StatusIconInfo;

class CDrawBitmap {
public:
    CDrawBitmap() = default;
    ~CDrawBitmap() { Release(); }
    CDrawBitmap(const CDrawBitmap&) = delete;
    CDrawBitmap& operator=(const CDrawBitmap&) = delete;

    // Loads the file as PNG or JPEG (relative: below the preferences' graphics
    // folder) and keeps its path; the SVG path is set when a ".svg" file of
    // the same name exists. False when no image could be decoded.
    bool LoadResourceBitmap(const WideString& name, bool relative);
    // Frees the image.
    void Release();

    PlatformImage GetImage() const { return m_image; }
    const WideString& GetPath() const { return m_path; }
    const WideString& GetSvgPath() const { return m_svgPath; }

    // The web's icon records: the record gets the name as given, the SVG
    // name beside it when that file exists, and a bitmap of its own when the
    // image loaded (none otherwise).
    static void LoadResourceBitmap(StatusIconInfo& record, const wchar_t* name, bool relative);
    // Deletes the record's bitmap.
    static void Release(StatusIconInfo& record);

private:
    PlatformImage m_image = nullptr;
    WideString m_path;
    WideString m_svgPath;
};
