// STAND-IN for the map drawing code's bitmaps until the reports and maps
// arrive: an icon record is filled with its path but never with an image.
// The real class replaces this file (and its .cpp) whole.
#pragma once

struct StatusIconInfo;

class CDrawBitmap {
public:
    // Stores the path (relative to the resource folder when fromResources);
    // no image is loaded.
    static void LoadResourceBitmap(StatusIconInfo& record, const wchar_t* path, bool fromResources);
    // Frees the record's image and forgets it.
    static void Release(StatusIconInfo& record);
};
