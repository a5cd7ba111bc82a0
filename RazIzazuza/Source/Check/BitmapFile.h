// Image files on disk to and from platform images (cairo ARGB32 image
// surfaces, the kind web-view snapshots give). Loading picks the decoder by the
// path's text; saving encodes through a subclass (CPngFile) and replaces the
// file only once it is complete.
#pragma once

#include <cairo.h>

#include <cstdio>

#include "Foundation/EngineTypes.h"

using PlatformImage = cairo_surface_t*;

class CBitmapFile {
public:
    // No image, no context.
    CBitmapFile() = default;
    // Over an image that stays its giver's.
    explicit CBitmapFile(PlatformImage image) : m_image(image) {}
    // Over a drawing context whose current pixels are saved; it stays its giver's.
    explicit CBitmapFile(cairo_t* context) : m_context(context) {}
    static CBitmapFile FromImage(PlatformImage image) { return CBitmapFile(image); }
    static CBitmapFile FromContext(cairo_t* context) { return CBitmapFile(context); }
    // Releases only an image a Load made and nobody detached.
    virtual ~CBitmapFile();
    CBitmapFile(CBitmapFile&& other) noexcept;
    CBitmapFile(const CBitmapFile&) = delete;
    CBitmapFile& operator=(const CBitmapFile&) = delete;

    // Decodes PNG when the path holds ".png" anywhere (case matters), else JPEG
    // for ".jpeg" or ".jpg"; any other path throws CInternalError. A missing or
    // undecodable file leaves no image and throws nothing.
    void Load(const WideString& path);
    // The image; the caller owns it from now on.
    PlatformImage Detach();
    PlatformImage GetImage() const { return m_image; }
    // Writes the file through Write under a temporary name in the same folder
    // and renames it into place. Throws CWriteError (logged) and leaves no file
    // of the path's name behind that was not there.
    void Save(const WideString& path);
    // The encoder; the base has none and throws CWriteError.
    virtual void Write(FILE* file);

protected:
    PlatformImage m_image = nullptr;
    cairo_t* m_context = nullptr;
    const WideString* m_savePath = nullptr;

private:
    bool m_ownsImage = false;
};

class CPngFile : public CBitmapFile {
public:
    using CBitmapFile::CBitmapFile;
    explicit CPngFile(CBitmapFile&& other) : CBitmapFile(std::move(other)) {}
    // Encodes the image, or the context's pixels; neither, or an encoder
    // failure, throws CWriteError.
    void Write(FILE* file) override;
};

// The PNG encoder's sink: fwrite to the open file; answers the count written.
std::size_t PutBytesToFile(FILE* file, const void* bytes, std::size_t count);
