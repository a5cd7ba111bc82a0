/*
 * Decodes PNG and JPEG files into cairo surfaces and writes surfaces back to disk. Load picks a
 * decoder by the path and owns what it returns, while images and contexts given to a constructor
 * stay borrowed. Save runs the virtual Write on a temporary file, flushes it to disk and only then
 * renames it over the target, so a failure on the way leaves the old file as it was. Errors in
 * saving travel as thrown CError pointers.
 */
#include "Check/BitmapFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Check/ImageCodecs.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"

namespace {

// Drops fclose's result, so Save closes its file by hand, where a failed close has to be noticed.
struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct SurfaceReleaser {
    void operator()(cairo_surface_t* surface) const {
        if (surface) cairo_surface_destroy(surface);
    }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceReleaser>;

// A short read counts as an error, so a truncated PNG fails to decode instead of giving part of an
// image.
cairo_status_t ReadFromFile(void* closure, unsigned char* data, unsigned int length) {
    FILE* file = static_cast<FILE*>(closure);
    return std::fread(data, 1, length, file) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_READ_ERROR;
}

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
    return PutBytesToFile(static_cast<FILE*>(closure), data, length) == length ? CAIRO_STATUS_SUCCESS
                                                                                 : CAIRO_STATUS_WRITE_ERROR;
}

// On failure cairo gives an error surface, not null, so the status is what tells; SurfacePtr then
// releases that surface.
PlatformImage DecodePng(FILE* file) {
    SurfacePtr surface(cairo_image_surface_create_from_png_stream(ReadFromFile, file));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface.release();
}

// RGB scanlines into a fresh opaque surface.
PlatformImage DecodeJpeg(FILE* file) {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    InstallJpegFailure(info, failure);
    // Owned outside the jump's reach so a failure frees it.
    cairo_surface_t* volatile surface = nullptr;
    // setjmp gives 0 at first; a libjpeg error later jumps back here with another value. The
    // surface is volatile because it is assigned after setjmp and must still be readable after the
    // jump.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Must stand between these two calls: reading the header sets a default colour space, and
    // starting the decompression fixes the choice.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(info.output_width),
                                         static_cast<int>(info.output_height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // cairo wants a flush before its pixels are touched directly and cairo_surface_mark_dirty
    // afterwards.
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> row(static_cast<std::size_t>(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        // Taken before the read, which moves output_scanline on.
        const unsigned y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        auto* out = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::size_t>(y) * stride);
        for (unsigned x = 0; x < info.output_width; ++x) {
            // The bytes 0x10, 0x20, 0x30 become 0xFF102030.
            out[x] = 0xFF000000u | (row[x * 3] << 16) | (row[x * 3 + 1] << 8) | row[x * 3 + 2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(surface);
    return surface;
}

// A name beside the target that no other save uses.
NarrowString TemporaryName(const NarrowString& path) {
    // The process id keeps processes apart and the counter keeps saves within one apart: the first
    // save of "a.png" in process 42 uses "a.png.tmp42-1".
    static std::atomic<unsigned> s_counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter);
}

[[noreturn]] void ThrowWriteError(const WideString& path, std::int64_t code) {
    throw new CWriteError(path.c_str(), code, __FILE__, __LINE__);
}

}  // namespace

std::size_t PutBytesToFile(FILE* file, const void* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file);
}

CBitmapFile::~CBitmapFile() {
    if (m_ownsImage && m_image) cairo_surface_destroy(m_image);
}

// Ownership moves too, so only one of the two objects destroys the surface.
CBitmapFile::CBitmapFile(CBitmapFile&& other) noexcept
    : m_image(other.m_image), m_context(other.m_context), m_ownsImage(other.m_ownsImage) {
    other.m_image = nullptr;
    other.m_context = nullptr;
    other.m_ownsImage = false;
}

void CBitmapFile::Load(const WideString& path) {
    if (m_image && m_ownsImage) cairo_surface_destroy(m_image);
    // Cleared before the path is checked, so the throw below leaves no pointer to a destroyed
    // surface.
    m_image = nullptr;
    m_ownsImage = false;
    const bool png = path.find(L".png") != WideString::npos;
    const bool jpeg = !png && (path.find(L".jpeg") != WideString::npos || path.find(L".jpg") != WideString::npos);
    if (!png && !jpeg) throw new CInternalError(kErrInternal, __FILE__, __LINE__);
    FilePtr file(std::fopen(WideToUtf8(path).c_str(), "rb"));
    if (!file) return;
    m_image = png ? DecodePng(file.get()) : DecodeJpeg(file.get());
    m_ownsImage = m_image != nullptr;
}

PlatformImage CBitmapFile::Detach() {
    PlatformImage image = m_image;
    m_image = nullptr;
    m_ownsImage = false;
    return image;
}

void CBitmapFile::Save(const WideString& path) {
    m_savePath = &path;
    const NarrowString target = WideToUtf8(path);
    const NarrowString temp = TemporaryName(target);
    bool made = false;
    try {
        // O_EXCL refuses a name that already exists, so no other file is overwritten.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Copied at once, since logging may change errno.
            const int error = errno;
            g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), error);
            ThrowWriteError(path, error);
        }
        // From here on the temporary file is ours to remove if a later step fails.
        made = true;
        FilePtr file(::fdopen(fd, "wb"));
        if (!file) {
            const int error = errno;
            ::close(fd);
            ThrowWriteError(path, error);
        }
        Write(file.get());
        // fflush empties the stdio buffer into the kernel and fsync puts it on disk; both must
        // come before the rename.
        if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) ThrowWriteError(path, errno);
        // release() comes first because fclose ends the stream even when it fails, and FilePtr
        // must not close it again.
        if (std::fclose(file.release()) != 0) ThrowWriteError(path, errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) ThrowWriteError(path, errno);
        m_savePath = nullptr;
    } catch (CError*) {
        // The pointer refers to the caller's string, so it must not outlive the call. FilePtr has
        // already closed the file by now.
        m_savePath = nullptr;
        if (made) ::unlink(temp.c_str());
        g_theLog.Log(kLogError, "CBitmapFile::Save failed\n");
        throw;
    }
}

void CBitmapFile::Write(FILE*) {
    ThrowWriteError(m_savePath ? *m_savePath : WideString(), kErrInternal);
}

void CPngFile::Write(FILE* file) {
    const WideString path = m_savePath ? *m_savePath : WideString();
    SurfacePtr made;
    cairo_surface_t* image = m_image;
    if (!image && m_context) {
        cairo_surface_t* target = cairo_get_target(m_context);
        cairo_surface_flush(target);
        // cairo_get_target lends its surface, so a reference is added for SurfacePtr to drop.
        made.reset(cairo_surface_reference(target));
        image = made.get();
    }
    if (!image || cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) ThrowWriteError(path, kErrInternal);
    if (cairo_surface_write_to_png_stream(image, WriteToFile, file) != CAIRO_STATUS_SUCCESS) {
        ThrowWriteError(path, errno ? errno : static_cast<int>(kErrInternal));
    }
}
