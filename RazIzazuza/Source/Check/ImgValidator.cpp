/*
 * Turns one downloaded image into attributes and frame elements, plus a copy for the page's image
 * record. The path overload of ParseMimeType sniffs the type, hands the file to one format parser,
 * and writes out whatever facts that parser left in the members, even when it failed. The GIF, PNG
 * and JPEG parsers share a pixel budget, a frame limit and a modal colour measure; icons get fixed
 * facts and SVG only has its root size read. libpng and libjpeg report errors by longjmp, so their
 * state is kept in structs outside the jumping code and released after it returns.
 */
#include "Check/ImgValidator.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "Analysis/ElementColors.h"
#include "Check/CssFontSizeStandIn.h"
#include "Check/ImageCodecs.h"
#include "Crawl/Link.h"
#include "Crawl/Web.h"
#include "Fetch/MimeSniff.h"
#include "Fetch/UrlParser.h"
#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/Thread.h"
#include "Linux/WinFiles.h"
#include "Linux/XmlDoc.h"

namespace {

// Inclusive limit for GIF and PNG sides. ParseJPEG stops one pixel lower, at 16383.
constexpr std::int32_t kMaxImageSide = 16384;
constexpr unsigned kRowCountThreshold = 9;

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

// Gives null after logging when the file can't be opened, so callers only need to return. The
// caller owns the handle and wraps it in a FileCloser.
FILE* OpenForReading(const WideString& path) {
    FILE* file = nullptr;
    const errno_t error = wfopen_s(&file, path.c_str(), L"rb");
    if (error != 0 || !file) {
        g_theLog.Log(kLogError, "CFileHandle::fopen %ls failed %d\n", path.c_str(), error);
        return nullptr;
    }
    return file;
}

// The colour with the greatest count; the first met wins a tie.
CImageFrame ModalFrame(const CColorTable& table, std::int64_t total) {
    std::uint64_t best = 0;
    std::uint32_t color = 0;
    table.ForEach([&](std::uint32_t key, std::uint64_t count) {
        if (count > best) {
            best = count;
            color = key;
        }
    });
    CImageFrame frame;
    // Clamped before narrowing to the frame's 32-bit fields. The total is the whole image area, so
    // it also includes pixels that CarryRowCounts dropped.
    frame.m_total = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
    frame.m_pixels = static_cast<std::int32_t>(std::min<std::uint64_t>(best, INT32_MAX));
    // The high byte marks a real colour: black becomes 0xFF000000, while an empty table gives
    // plain 0 with 0 pixels.
    frame.m_color = best ? (0xFF000000u | color) : 0;
    return frame;
}

// The row's counts of at least 9 go to the image's table.
void CarryRowCounts(CColorTable& row, CColorTable& image) {
    row.ForEach([&](std::uint32_t color, std::uint64_t count) {
        if (count >= kRowCountThreshold) image.Add(color, count);
    });
    row.Clear();
}

std::uint32_t BigEndian32(const png_byte* data) {
    return (static_cast<std::uint32_t>(data[0]) << 24) | (static_cast<std::uint32_t>(data[1]) << 16) |
           (static_cast<std::uint32_t>(data[2]) << 8) | data[3];
}

std::uint32_t BigEndian16(const png_byte* data) { return (static_cast<std::uint32_t>(data[0]) << 8) | data[1]; }

// libpng requires that an error handler does not return. This one jumps to the setjmp in
// DecodePng, which then returns false.
void PngErrorHandler(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings concern problems libpng can read past, so they neither stop the decoding nor mark the
// file corrupt.
void PngWarningHandler(png_structp, png_const_charp) {}

// libpng's allocator throughout; none on any failure.
png_bytepp AllocPngRows(png_structp png, png_inforp info) {
    // The height and row size come from the info struct, so png_read_update_info must have run
    // first; otherwise the rows would be sized for the untransformed pixels.
    const png_uint_32 height = png_get_image_height(png, info);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    // png_malloc_warn returns null where png_malloc would jump, which lets this function release
    // the rows it already has.
    auto rows = static_cast<png_bytepp>(png_malloc_warn(png, sizeof(png_bytep) * height));
    if (!rows) return nullptr;
    std::memset(rows, 0, sizeof(png_bytep) * height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = static_cast<png_bytep>(png_malloc_warn(png, rowBytes));
        if (!rows[y]) {
            for (png_uint_32 k = 0; k < y; ++k) png_free(png, rows[k]);
            png_free(png, rows);
            return nullptr;
        }
    }
    return rows;
}

// Must run before png_destroy_read_struct, since both the row count and the allocator come from
// the libpng structs.
void FreePngRows(png_structp png, png_inforp info, png_bytepp rows) {
    if (!rows) return;
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_free(png, rows[y]);
    png_free(png, rows);
}

// Reads the image data blocks of a GIF image without decoding them.
bool SkipGifImage(GifFileType* gif) {
    int codeSize = 0;
    GifByteType* block = nullptr;
    // A null block marks the end of the image data. Reading up to it leaves the file at the next
    // record, so ParseGif can carry on with its loop.
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
    while (block) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    }
    return true;
}

}  // namespace

// Called by libpng from within png_read_info and png_read_end when it meets a chunk it doesn't
// handle itself. The size tests guard the fixed offsets read below, and returning 1 tells libpng
// that the chunk has been dealt with.
int ReadApngChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* self = static_cast<CImgValidator*>(png_get_user_chunk_ptr(png));
    if (!self || !chunk) return 1;
    const char* name = reinterpret_cast<const char*>(chunk->name);
    if (std::memcmp(name, "acTL", 4) == 0 && chunk->size == 8) {
        self->m_animated = true;
        // The play count is the second 32-bit number of acTL. Zero means endless and is stored as
        // -1, the same convention ParseGif uses.
        const std::uint32_t plays = BigEndian32(chunk->data + 4);
        self->m_loopCount = plays == 0 ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(plays, INT32_MAX));
    } else if (std::memcmp(name, "fcTL", 4) == 0 && chunk->size == 26) {
        const std::uint32_t numerator = BigEndian16(chunk->data + 20);
        std::uint32_t denominator = BigEndian16(chunk->data + 22);
        // The APNG standard reads a zero denominator as hundredths of a second, and this also
        // avoids a division by zero.
        if (denominator == 0) denominator = 100;
        // A delay of 1/30 gives 1000 / 30 = 33 ms, and a zero delay is raised to 1 ms. The product
        // is at most 65535 * 1000, which fits in 32 bits.
        self->AddDuration(std::max<std::uint32_t>(numerator * 1000 / denominator, 1));
        // The pixels of animation frames are not decoded, so a default frame stands for each
        // control chunk.
        self->AddFrame(CImageFrame{});
    }
    return 1;
}

// Everything libpng may jump out of lives here, owned by ParsePng.
struct CImgValidator::PngRead {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep row = nullptr;
    png_bytepp rows = nullptr;
    // Both tables are locals of ParsePng. They are only pointed to here, so a libpng jump out of
    // DecodePng does not pass over their destructors.
    CColorTable* rowTable = nullptr;
    CColorTable* imageTable = nullptr;
    int channels = 0;
    // Noted while reading the header but applied by ParsePng only once the whole image has
    // decoded.
    bool paletteTransparent = false;
    // Separates a complete read from an orderly stop, where DecodePng returns true but a limit or
    // a failed allocation kept the pixels from being read.
    bool decoded = false;
};

CImgValidator::CImgValidator(CValidator* owner) : CValidator(owner) {}

void CImgValidator::HashMimeType(const WideString&, const char*) {}

// Image facts come from a file, so the overload for text in memory has nothing to do.
void CImgValidator::ParseMimeType(const char*, std::size_t, const char*) {}

// Falls back to the owner's page when this validator has none. The result can still be null, and
// callers test for it.
CPage* CImgValidator::GetImagePage() const {
    if (CPage* page = GetPage()) return page;
    return GetOwner() ? GetOwner()->GetPage() : nullptr;
}

NarrowString CImgValidator::SniffContentType(const WideString& path, const char* mimeType) {
    CPage* page = GetImagePage();
    // True for every scheme except "file", and also when there is no page to ask.
    bool http = true;
    bool noSniff = false;
    if (page) {
        // The web mutex is held while the page's URL and headers are read, and released at the end
        // of this block, before the file is touched.
        CThreadLock guard(g_theWeb.GetMutex());
        const CUrlParser url(page->GetUrlWithoutFragment());
        http = url.m_scheme != reinterpret_cast<const unsigned char*>("file");
        const CPooledString& option = page->Headers().GetHeader(UtfString(reinterpret_cast<const unsigned char*>("X-Content-Type-Options")));
        noSniff = option.Get() == reinterpret_cast<const unsigned char*>("nosniff");
    }
    // Zero-filled because the full 1024 bytes go to the sniffer: a shorter file is padded with
    // zeros, and one that can't be opened is judged from zeros and the served type.
    unsigned char buffer[1024] = {};
    if (FILE* file = OpenForReading(path)) {
        const std::unique_ptr<FILE, FileCloser> closer(file);
        (void)std::fread(buffer, 1, sizeof buffer, file);
    }
    MimeSniffResource resource;
    const MimeTypeRecord computed =
        SniffMimeType(resource, std::string_view(mimeType ? mimeType : ""), http, buffer, sizeof buffer, noSniff);
    const UtfString essence = GetMimeTypeEssence(computed);
    return NarrowString(essence.begin(), essence.end());
}

void CImgValidator::ParseMimeType(const WideString& path, const char* mimeType) {
    const CPerfTimerScope timing(g_theWeb.GetTimer(kTimerImageValidator));
    SetElementNamePrefix(L"qvx-img-");
    // Restores the empty prefix on every way out, including an exception, so that the "qvx-img-"
    // prefix does not leak into elements written later.
    struct PrefixReset {
        CImgValidator& self;
        ~PrefixReset() { self.SetElementNamePrefix(WideString()); }
    } prefixReset{*this};
    // Kept for NoteBudgetExceeded, which logs the path from deep inside the parsers.
    m_path = path;

    const NarrowString essence = SniffContentType(path, mimeType);
    // Stays false for a type with no branch below. The attributes are then still written, from the
    // members' current values, and the failure is logged at the end.
    bool ok = false;
    if (essence == "image/gif") {
        m_expectedType = "GIF";
        ok = ParseGif(path);
    } else if (essence == "image/png" || essence == "image/x-png" || essence == "image/apng") {
        m_expectedType = "PNG";
        ok = ParsePng(path);
    } else if (essence == "image/jpeg" || essence == "image/pjpeg" || essence == "image/jpe" ||
               essence == "image/jpg") {
        m_expectedType = "JPEG";
        ok = ParseJPEG(path);
    } else if (essence == "image/x-icon" || essence == "image/vnd.microsoft.icon" || essence == "image/ico" ||
               essence == "image/icon" || essence == "text/ico" || essence == "application/ico") {
        // Icons are not decoded: a 16 by 16, 8-bit, transparent image is reported whatever the
        // file holds, and no frame is produced.
        m_expectedType = m_actualType = "ICO";
        m_width = m_height = 16;
        m_bitDepth = 8;
        m_loopCount = m_duration = 0;
        m_transparent = true;
        m_animated = false;
        m_corrupt = false;
        m_frames.clear();
        ok = true;
    } else if (essence == "image/svg+xml") {
        ok = ParseSvg(path);
    }

    SetAttributeUtf8(L"expected-type", m_expectedType.c_str());
    SetAttributeUtf8(L"actual-type", m_actualType.c_str());
    SetAttributeInt(L"width", m_width);
    SetAttributeInt(L"height", m_height);
    SetAttributeInt(L"bit-depth", m_bitDepth);
    SetAttributeBool(L"transparent", m_transparent);
    SetAttributeBool(L"animated", m_animated);
    SetAttributeInt(L"loop-count", m_loopCount);
    SetAttributeInt(L"duration", m_duration);
    SetAttributeBool(L"corrupt", m_corrupt);
    // Three loops of 1200 ms give 3600, a loop count of 0 means a single pass of 1200, and endless
    // looping gives -1. The product is taken in 64 bits because both factors can be near the
    // 32-bit limit.
    std::int64_t total = m_duration;
    if (m_loopCount == -1) total = -1;
    else if (m_loopCount != 0) total = static_cast<std::int64_t>(m_loopCount) * m_duration;
    SetAttributeLong(L"total-duration", total);

    CPageImageInfo* info = nullptr;
    if (CPage* page = GetImagePage()) info = page->GetImageInfo(true);
    // Without a page there is no record to fill, but the elements below are written all the same.
    if (info) {
        info->m_width = m_width;
        info->m_height = m_height;
        info->m_bitDepth = m_bitDepth;
        info->m_loopCount = m_loopCount;
        info->m_duration = m_duration;
        info->m_transparent = m_transparent;
        info->m_animated = m_animated;
    }
    for (std::size_t k = 0; k < m_frames.size(); ++k) {
        const CImageFrame& frame = m_frames[k];
        // The 1-based frame number is used as the element's line, which tells the frames apart in
        // the output.
        const auto line = static_cast<std::int32_t>(k + 1);
        NewElement(L"frame", line, 1, 0, 0);
        NewElement(L"modal-color", line, 1, 0, 0);
        // Red is in the lowest byte and blue in the third, as the parsers packed them. The high
        // byte is left out, so red 255 with green 128 gives 128 * 256 + 255 = 33023.
        const std::uint32_t red = frame.m_color & 0xFF;
        const std::uint32_t green = (frame.m_color >> 8) & 0xFF;
        const std::uint32_t blue = (frame.m_color >> 16) & 0xFF;
        SetAttributeLong(L"color", static_cast<std::int64_t>(blue) * 65536 + green * 256 + red);
        SetAttributeInt(L"red", static_cast<std::int32_t>(red));
        SetAttributeInt(L"green", static_cast<std::int32_t>(green));
        SetAttributeInt(L"blue", static_cast<std::int32_t>(blue));
        SetAttributeInt(L"pixels", frame.m_pixels);
        // Rounds down, so 2 of 3 pixels give 66. A frame without a total gives 0 rather than
        // dividing by zero.
        const std::int64_t percent =
            frame.m_total > 0 ? static_cast<std::int64_t>(frame.m_pixels) * 100 / frame.m_total : 0;
        SetAttributeLong(L"percent", percent);
        // Closes modal-color first, so that the flash attribute below lands on the enclosing frame
        // element.
        CloseElement(0);
        // The first frame has no predecessor to flash against.
        if (k > 0) {
            CElementColors colors;
            colors.SetBackgroundColor(m_frames[k - 1].m_color);
            colors.SetTextColor(frame.m_color);
            if (colors.IsFlashTransition()) SetAttributeUtf8(L"above-flash-threshold", "1");
        }
        CloseElement(0);
        if (info) info->m_frames.push_back(frame);
    }
    if (!ok) g_theLog.Log(kLogError, "CImgValidator::ParseMimeType %ls failed\n", path.c_str());
}

// Logs once per validator. Setting the flag also makes TakeDecodeBudget refuse all later requests,
// even small ones.
void CImgValidator::NoteBudgetExceeded() {
    if (m_budgetExceeded) return;
    m_budgetExceeded = true;
    g_theLog.Log(kLogError, "CImgValidator::ParseMimeType %ls decode budget exceeded\n", m_path.c_str());
}

bool CImgValidator::TakeDecodeBudget(std::uint64_t pixels) {
    if (m_budgetExceeded) return false;
    // Written as a subtraction so that it can't overflow; m_decodedPixels grows only after this
    // test and so stays within the budget. One image of 10000 by 10000 uses up the 100000000
    // pixels exactly and passes, after which a single further pixel is refused.
    if (pixels > kImageDecodePixelBudget - m_decodedPixels) {
        NoteBudgetExceeded();
        return false;
    }
    m_decodedPixels += pixels;
    return true;
}

bool CImgValidator::AddFrame(const CImageFrame& frame) {
    if (m_frames.size() >= kImageMaxFrames) {
        NoteBudgetExceeded();
        return false;
    }
    m_frames.push_back(frame);
    return true;
}

void CImgValidator::AddDuration(std::int64_t milliseconds) {
    // The sum is formed in 64 bits and held at INT32_MAX, so a long run of large delays can't wrap
    // to a negative duration.
    m_duration = static_cast<std::int32_t>(std::min<std::int64_t>(m_duration + milliseconds, INT32_MAX));
}

// ---- GIF ------------------------------------------------------------------------------

bool CImgValidator::ParseGif(const WideString& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(WideToUtf8(path).c_str(), &error);
    if (!gif) {
        // A file that can't be opened or a lack of memory says nothing about the image itself, so
        // only the other errors, such as a bad signature, count as corruption.
        if (error != D_GIF_ERR_OPEN_FAILED && error != D_GIF_ERR_NOT_ENOUGH_MEM) m_corrupt = true;
        return false;
    }
    // Closes the GIF on each of the returns below.
    struct GifCloser {
        GifFileType* gif;
        ~GifCloser() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};

    m_bitDepth = 8;
    m_width = gif->SWidth;
    m_height = gif->SHeight;
    if (m_width < 1 || m_width > kMaxImageSide || m_height < 1 || m_height > kMaxImageSide) {
        g_theLog.Log(kLogError, "CImgValidator::ParseGif invalid header size %ld x %ld\n", static_cast<long>(m_width),
                     static_cast<long>(m_height));
        return false;
    }

    bool result = false;
    std::size_t images = 0;
    std::vector<GifPixelType> line;
    bool reading = true;
    while (reading) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        // A read error ends the loop but keeps what earlier images gave, so a file cut off after
        // its first image still has its result.
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        switch (type) {
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                    // The break leaves only the switch; clearing the flag is what ends the outer
                    // loop.
                    reading = false;
                    break;
                }
                bool loopBlockNext = false;
                while (block) {
                    // giflib puts the length of the sub-block in byte 0, so the data starts at
                    // byte 1.
                    const unsigned length = block[0];
                    if (code == APPLICATION_EXT_FUNC_CODE) {
                        if (loopBlockNext && length >= 3) {
                            // The sub-block after the NETSCAPE2.0 one holds an id byte and then
                            // the count, low byte first: 3, 1, 5, 0 means 5 loops.
                            const int loops = block[2] | (block[3] << 8);
                            m_loopCount = loops == 0 ? -1 : loops;
                            m_animated = true;
                        }
                        // Set anew for each sub-block, so only the one directly after the 11-byte
                        // identifier is taken as a loop count.
                        loopBlockNext = length == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
                    } else if (code == GRAPHICS_EXT_FUNC_CODE) {
                        // Bit 0 of the flags byte says that a transparent index is in use.
                        if (length >= 1 && (block[1] & 1)) m_transparent = true;
                        // Delays are in hundredths of a second, low byte first: bytes 10 and 0 add
                        // 100 ms.
                        if (length >= 3) AddDuration(static_cast<std::int64_t>(block[2] | (block[3] << 8)) * 10);
                    }
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                        reading = false;
                        break;
                    }
                }
                break;
            }
            case IMAGE_DESC_RECORD_TYPE: {
                if (DGifGetImageDesc(gif) == GIF_ERROR) break;
                // giflib keeps a record of every image; one at a time is enough here.
                GifFreeSavedImages(gif);
                // With its list freed, giflib allocates a single slot but writes at index
                // ImageCount, so a count left at 1 would write past it. The description and local
                // colour map in gif->Image are separate from the saved copies and remain usable.
                gif->ImageCount = 0;
                const long width = gif->Image.Width;
                const long height = gif->Image.Height;
                if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) {
                    g_theLog.Log(kLogError, "CImgValidator::ParseGif invalid desc record size %ld x %ld\n", width,
                                 height);
                    m_corrupt = true;
                    // The screen size already read still stands, so the parse counts as done,
                    // though with the corrupt mark and no actual type.
                    result = true;
                    reading = false;
                    break;
                }
                m_corrupt = false;
                ++images;
                const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
                // An image over a limit is stepped over rather than ending the loop, so the delays
                // and the image count of the rest of the file are still gathered.
                if (m_frames.size() >= kImageMaxFrames || !TakeDecodeBudget(pixels)) {
                    if (m_frames.size() >= kImageMaxFrames) NoteBudgetExceeded();
                    if (!SkipGifImage(gif)) reading = false;
                    break;
                }
                line.resize(static_cast<std::size_t>(width));
                struct Entry {
                    std::uint32_t count;
                    std::uint32_t color;
                };
                // Indexed by palette entry, not by colour; a pixel is one byte, so 256 entries
                // cover all values. Two entries with the same colour are counted apart.
                Entry table[256] = {};
                std::int64_t total = 0;
                const ColorMapObject* local = gif->Image.ColorMap;
                // The image's own palette wins over the global one. With neither, the image is
                // marked corrupt at its first row.
                const ColorMapObject* map =
                    local && local->ColorCount > 0 ? local : gif->SColorMap;
                if (map && map->ColorCount <= 0) map = nullptr;
                for (long y = 0; y < height; ++y) {
                    if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) break;
                    // The remaining rows are still read, which moves the file on to the next
                    // record.
                    if (m_corrupt) continue;
                    if (!map) {
                        m_corrupt = true;
                        continue;
                    }
                    for (long x = 0; x < width; ++x) {
                        const GifPixelType index = line[static_cast<std::size_t>(x)];
                        // An index beyond the palette keeps colour 0 but is counted like the
                        // others, so it can become the modal entry.
                        std::uint32_t color = 0;
                        if (index < map->ColorCount) {
                            const GifColorType& c = map->Colors[index];
                            color = 0xFF000000u + c.Red + c.Green * 256u + c.Blue * 65536u;
                        }
                        table[index].color = color;
                        ++table[index].count;
                        ++total;
                    }
                }
                std::size_t best = 0;
                // The strict comparison lets the lowest index win a tie.
                for (std::size_t i = 1; i < 256; ++i)
                    if (table[i].count > table[best].count) best = i;
                CImageFrame frame;
                frame.m_total = static_cast<std::int32_t>(total);
                frame.m_pixels = static_cast<std::int32_t>(table[best].count);
                frame.m_color = table[best].count ? table[best].color : 0;
                AddFrame(frame);
                result = true;
                break;
            }
            case TERMINATE_RECORD_TYPE:
                reading = false;
                break;
            default:
                break;
        }
    }
    // The loop block and delays may have set these before the images were counted. One image can't
    // animate, so a still picture with a 100 ms delay reports a duration of 0.
    if (images <= 1) {
        m_animated = false;
        m_loopCount = 0;
        m_duration = 0;
    }
    if (result && !m_corrupt) m_actualType = "GIF";
    return result;
}

// ---- PNG ------------------------------------------------------------------------------

void CImgValidator::CountPngRow(PngRead& read, png_const_bytep row) {
    const int channels = read.channels;
    if (channels < 1 || channels > 4) return;
    const png_uint_32 width = static_cast<png_uint_32>(m_width);
    bool transparent = false;
    CColorRunCounter counter(*read.rowTable);
    for (png_uint_32 x = 0; x < width; ++x) {
        const png_const_bytep pixel = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels);
        std::uint32_t color = 0;
        switch (channels) {
            case 1:
            case 2:
                // Repeats the grey value in all three bytes: 0x80 becomes 0x808080.
                color = pixel[0] * 0x010101u;
                if (channels == 2 && pixel[1] != 255) transparent = true;
                break;
            case 3:
            case 4:
                color = pixel[0] + pixel[1] * 256u + pixel[2] * 65536u;
                if (channels == 4 && pixel[3] != 255) transparent = true;
                break;
            default:
                break;
        }
        counter.Add(color);
    }
    // Must come before CarryRowCounts, which reads and then clears the row table.
    counter.Flush();
    if (transparent) m_transparent = true;
    CarryRowCounts(*read.rowTable, *read.imageTable);
}

// The libpng part of ParsePng: every object it may jump over is in `read`.
// False when libpng raised an error.
bool CImgValidator::DecodePng(PngRead& read) {
    // A libpng error in the calls below comes back here. Nothing is released at this point:
    // ParsePng frees whatever `read` holds.
    if (setjmp(png_jmpbuf(read.png))) return false;
    png_structp png = read.png;
    png_infop info = read.info;
    // A larger image makes png_read_info raise an error, so it ends up marked corrupt instead of
    // merely over budget.
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    // Chunk names are five bytes apart, four letters and a zero; the literal's own terminator
    // closes the last one.
    static const png_byte kApngChunks[] = "acTL\0fcTL\0fdAT";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kApngChunks, 3);
    // Has to be installed before png_read_info, because acTL and the first fcTL may precede the
    // image data. The pointer given here is the one ReadApngChunk gets back.
    png_set_read_user_chunk_fn(png, this, ReadApngChunk);
    png_init_io(png, read.file);
    png_read_info(png, info);

    m_width = static_cast<std::int32_t>(png_get_image_width(png, info));
    m_height = static_cast<std::int32_t>(png_get_image_height(png, info));
    // Taken before the transformations, so this is the depth stored in the file, for example 4 for
    // a 16-colour palette.
    m_bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    } else if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && m_bitDepth < 8) {
        png_set_expand(png);
    } else if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Read before the expansion drops the palette's transparency entries.
        png_bytep trans = nullptr;
        int count = 0;
        png_color_16p values = nullptr;
        read.paletteTransparent = png_get_tRNS(png, info, &trans, &count, &values) != 0 && count >= 1;
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (m_bitDepth == 16) png_set_scale_16(png);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (interlaced) png_set_interlace_handling(png);
    // Applies the transformations requested above. The channel count and row size are valid for
    // the decoded rows only after this call.
    png_read_update_info(png, info);
    read.channels = png_get_channels(png, info);

    const auto width = static_cast<std::uint64_t>(m_width);
    const auto height = static_cast<std::uint64_t>(m_height);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    // An interlaced image must be held whole, so its bytes are limited as well as its pixels. At 4
    // channels, 8192 by 8192 is exactly 256 MiB and still passes.
    if (interlaced && static_cast<std::uint64_t>(rowBytes) * height > kImageMaxInterlacedBytes) {
        NoteBudgetExceeded();
        // True with `decoded` still false: the header was sound, and ParsePng keeps its facts
        // without adding a modal frame.
        return true;
    }
    if (!TakeDecodeBudget(width * height)) return true;

    if (interlaced) {
        // Stored in `read` before decoding starts, so that ParsePng can free the rows even if
        // png_read_image jumps.
        read.rows = AllocPngRows(png, info);
        if (!read.rows) return true;
        png_read_image(png, read.rows);
        for (std::uint64_t y = 0; y < height; ++y) CountPngRow(read, read.rows[y]);
    } else {
        read.row = static_cast<png_bytep>(png_malloc_warn(png, rowBytes));
        if (!read.row) return true;
        for (std::uint64_t y = 0; y < height; ++y) {
            png_read_row(png, read.row, nullptr);
            CountPngRow(read, read.row);
        }
    }
    // The animation chunks of the later frames follow the image data.
    png_read_end(png, info);
    read.decoded = true;
    return true;
}

bool CImgValidator::ParsePng(const WideString& path) {
    m_transparent = false;
    m_animated = false;
    PngRead read;
    read.file = OpenForReading(path);
    if (!read.file) return false;
    // Declared ahead of the cleanup below, so the file stays open until the libpng structs that
    // read from it are gone.
    const std::unique_ptr<FILE, FileCloser> closer(read.file);
    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, PngErrorHandler, PngWarningHandler);
    if (!read.png) return false;
    read.info = png_create_info_struct(read.png);
    if (!read.info) {
        png_destroy_read_struct(&read.png, nullptr, nullptr);
        return false;
    }
    CColorTable rowTable(256);
    CColorTable imageTable(256);
    read.rowTable = &rowTable;
    read.imageTable = &imageTable;

    const bool clean = DecodePng(read);
    if (clean && read.decoded && read.paletteTransparent) m_transparent = true;
    // The rows go first, as they need both structs; destroying the structs comes last.
    FreePngRows(read.png, read.info, read.rows);
    png_free(read.png, read.row);
    png_destroy_read_struct(&read.png, &read.info, nullptr);
    // The actual type is left unset here, unlike in ParseJPEG, which names it as soon as the
    // header is read.
    if (!clean) {
        m_corrupt = true;
        return false;
    }
    m_actualType = "PNG";
    m_corrupt = false;
    // Stopped by a limit or a failed allocation: the type and size stay and the file isn't called
    // corrupt, but the parse reports failure.
    if (!read.decoded) return false;
    AddFrame(ModalFrame(imageTable, static_cast<std::int64_t>(m_width) * m_height));
    return true;
}

// ---- JPEG -----------------------------------------------------------------------------

namespace {

struct JpegRead {
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    // Guards jpeg_destroy_decompress, which may run only on a struct that jpeg_create_decompress
    // has set up.
    bool created = false;
    // Becomes the result after a decoding error: damage beyond the header still leaves usable
    // facts.
    bool headerRead = false;
    bool decoded = false;
    bool tooLarge = false;
};

}  // namespace

bool CImgValidator::ParseJPEG(const WideString& path) {
    FILE* file = OpenForReading(path);
    if (!file) return false;
    const std::unique_ptr<FILE, FileCloser> closer(file);
    JpegRead read;
    CColorTable rowTable(256);
    CColorTable imageTable(256);
    bool clean = false;
    try {
        clean = [&]() -> bool {
            // Comes before the decompressor is created, since creating it can itself report an
            // error through the installed handler.
            InstallJpegFailure(read.info, read.failure);
            if (setjmp(read.failure.jump)) return false;
            jpeg_create_decompress(&read.info);
            read.created = true;
            // Set after creation, because the memory manager does not exist before it. The limit
            // is 805306368 bytes.
            read.info.mem->max_memory_to_use = 0x30000000;
            jpeg_stdio_src(&read.info, file);
            if (jpeg_read_header(&read.info, TRUE) != JPEG_HEADER_OK) return true;
            read.headerRead = true;
            m_width = static_cast<std::int32_t>(read.info.image_width);
            m_height = static_cast<std::int32_t>(read.info.image_height);
            m_bitDepth = read.info.num_components * 8;
            m_transparent = false;
            m_animated = false;
            m_actualType = "JPEG";
            m_corrupt = false;
            if (m_width > kMaxImageSide - 1 || m_height > kMaxImageSide - 1) {
                read.tooLarge = true;
                return true;
            }
            if (!TakeDecodeBudget(static_cast<std::uint64_t>(m_width) * static_cast<std::uint64_t>(m_height))) {
                read.tooLarge = true;
                return true;
            }
            jpeg_start_decompress(&read.info);
            const JDIMENSION stride = read.info.output_width * static_cast<JDIMENSION>(read.info.output_components);
            // Belongs to libjpeg's image pool and is released with the decompressor, so there is
            // no free here.
            JSAMPARRAY buffer = (*read.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&read.info),
                                                                JPOOL_IMAGE, stride, 1);
            // Grey and four-component images are still decoded to the end, which brings out errors
            // in their data, but their frame has no modal colour.
            const bool count = read.info.num_components == 3 && read.info.output_components == 3;
            while (read.info.output_scanline < read.info.output_height) {
                jpeg_read_scanlines(&read.info, buffer, 1);
                if (!count) continue;
                const JSAMPLE* row = buffer[0];
                {
                    // The inner block ends the counter's life before CarryRowCounts reads and
                    // clears the table it works on.
                    CColorRunCounter counter(rowTable);
                    for (JDIMENSION x = 0; x < stride; x += 3) counter.Add(row[x] + row[x + 1] * 256u + row[x + 2] * 65536u);
                }
                CarryRowCounts(rowTable, imageTable);
            }
            jpeg_finish_decompress(&read.info);
            read.decoded = true;
            return true;
        }();
    } catch (const std::bad_alloc&) {
        m_corrupt = true;
        g_theLog.Log(kLogError, "CImgValidator::ParseJPEG: caught unexpected std::bad_alloc\n");
    }
    // Reached after success, error or exception alike, and releases all of libjpeg's memory.
    if (read.created) jpeg_destroy_decompress(&read.info);
    if (!clean) {
        m_corrupt = true;
        return read.headerRead;
    }
    if (!read.decoded) return false;
    AddFrame(ModalFrame(imageTable, static_cast<std::int64_t>(m_width) * m_height));
    return true;
}

// ---- SVG ------------------------------------------------------------------------------

bool CImgValidator::ParseSvg(const WideString& path) {
    // Both types are set before loading, so a document that fails to load is still reported as
    // SVG, with the corrupt mark.
    m_expectedType = m_actualType = "SVG";
    m_transparent = true;
    m_animated = false;
    m_width = m_height = 0;
    m_bitDepth = 32;
    m_loopCount = m_duration = 0;
    m_corrupt = false;
    try {
        CXmlDoc doc;
        doc.LoadDoc(path, 0);
        const CXmlNode root = doc.SelectSingleNode(L"/*");
        const auto side = [&](const wchar_t* xpath) -> std::int32_t {
            // -1 stands for a missing attribute and gives a side of 0. A result of 0 sends the
            // text on to be converted as a CSS size in pixels.
            const std::int64_t number = root.GetLong(xpath, -1);
            if (number == -1) return 0;
            if (number != 0) return static_cast<std::int32_t>(std::clamp<std::int64_t>(number, INT32_MIN, INT32_MAX));
            const double pixels = CssTextFontSizeInPixels(root.GetUtfText(xpath, UtfString()));
            // Clamped while still a double, because converting an out-of-range double to an
            // integer is undefined.
            return static_cast<std::int32_t>(std::clamp(pixels, -2147483648.0, 2147483647.0));
        };
        m_width = side(L"/*/@width");
        m_height = side(L"/*/@height");
    } catch (CError* error) {
        g_theLog.Log(kLogError, "CImgValidator::ParseSvg %ls caught error %ls\n", path.c_str(),
                     CError::GetMessageString(error).c_str());
        m_corrupt = true;
        // The error is caught by pointer, so it is deleted here, after its message has been
        // logged.
        CError::Delete(error);
        return false;
    }
    return true;
}
