// The small images that reports, maps and view-source pages link to by file
// name, written as PNG files.
#pragma once

#include "Check/BitmapFile.h"
#include "Foundation/EngineTypes.h"

// errIcon0.png … errIcon10.png from the web's status icons, then one file per
// MIME type icon named after the type with "/" made "_". The folder ends with
// "/". A write failure throws CWriteError and keeps the files written before;
// an icon without an image is skipped with a log line.
void SaveReportImages(const WideString& folder);
// Writes the image (which stays the caller's) to path + ".png".
void SaveImageAsPng(PlatformImage image, const WideString& path);
