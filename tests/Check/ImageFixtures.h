// Image files written at test time with the real encoders (giflib, libpng,
// libjpeg), so no binary fixture is committed. Every writer aborts the test
// program on an encoder failure: a fixture that did not come out is no test.
#pragma once

#include <gif_lib.h>
#include <unistd.h>
#include <png.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace imagefixture {

using Bytes = std::vector<unsigned char>;

// Unlike assert, this stays active when NDEBUG is defined and its condition is always evaluated,
// so callers can place the encoder call itself inside the argument.
inline void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "image fixture: %s failed\n", what);
        std::abort();
    }
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too: it leaves the stream in a failed state, which the write
    // does not clear.
    Require(static_cast<bool>(out), "write");
}

// A file that cannot be opened gives an empty vector and no error, so a caller that indexes into
// the result relies on the file being there.
inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's path on PATH (the test child runner does no search of its own);
// the bare name when it is not found.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin";
    // The <= lets an empty last folder take part: an empty PATH or one ending in a colon still
    // tries the bare name, which means the current directory. For "/bin:/usr/bin" the starts are 0
    // and 5, and 14 ends the loop.
    for (std::size_t at = 0; at <= folders.size();) {
        // The last folder has no colon after it, so find returns npos and the minimum cuts that to
        // the string's end.
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    return name;
}

// ---- GIF ---------------------------------------------------------------------------------

struct GifColor {
    unsigned char r, g, b;
};

struct GifFrame {
    int width = 1;
    int height = 1;
    std::vector<GifColor> localMap;    // none when empty
    std::vector<unsigned char> pixels; // width * height indices; all 0 when empty
    int delay = -1;                    // hundredths; no graphic control extension when negative
    // Makes colour index 0 the transparent one. It also causes a graphic control extension to be
    // written when delay is negative, with a delay of 0.
    bool transparent = false;
};

struct GifPlan {
    int width = 1;
    int height = 1;
    std::vector<GifColor> globalMap;  // none when empty
    // Written as a 16-bit value, so 65535 is the largest count that fits. 0 does write the block
    // and, by the convention of that block, means looping without end.
    int loops = -1;                   // no NETSCAPE2.0 block when negative
    std::vector<GifFrame> frames;
};

inline ColorMapObject* MakeMap(const std::vector<GifColor>& colors) {
    if (colors.empty()) return nullptr;
    // GIF colour tables hold a power of two of entries, and giflib refuses other sizes. One colour
    // gives a table of 2 and three give 4; the entries left over stay black.
    int size = 2;
    while (size < static_cast<int>(colors.size())) size *= 2;
    std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colors.size(); ++i) entries[i] = GifColorType{colors[i].r, colors[i].g, colors[i].b};
    return GifMakeMapObject(size, entries.data());
}

inline void WriteGif(const std::string& path, const GifPlan& plan) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    Require(gif != nullptr, "EGifOpenFileName");
    // The version belongs to the signature, which goes out together with the screen descriptor, so
    // it has to be chosen before that call. The extensions written below need GIF89a.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(plan.globalMap);
    Require(EGifPutScreenDesc(gif, plan.width, plan.height, 8, 0, global) == GIF_OK, "EGifPutScreenDesc");
    // giflib keeps a copy of the map, so this one is released at once. Without a global map the
    // pointer is null, which GifFreeMapObject accepts.
    GifFreeMapObject(global);
    if (plan.loops >= 0) {
        Require(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK, "leader");
        Require(EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK, "block");
        // The sub-block is the constant 1 followed by the loop count, low byte first: 3 becomes 3,
        // 0 and 65535 becomes 255, 255.
        const unsigned char loop[3] = {1, static_cast<unsigned char>(plan.loops & 0xFF),
                                       static_cast<unsigned char>(plan.loops >> 8)};
        Require(EGifPutExtensionBlock(gif, 3, loop) == GIF_OK, "block");
        Require(EGifPutExtensionTrailer(gif) == GIF_OK, "trailer");
    }
    for (const GifFrame& frame : plan.frames) {
        if (frame.delay >= 0 || frame.transparent) {
            // A transparent frame without a delay of its own must not write the bytes of -1, which
            // would read as a very long delay.
            const int delay = frame.delay < 0 ? 0 : frame.delay;
            // Flags, delay with its low byte first, then the transparent index, which is fixed at
            // 0. A delay of 3000 is stored as 0xB8, 0x0B.
            const unsigned char control[4] = {static_cast<unsigned char>(frame.transparent ? 1 : 0),
                                              static_cast<unsigned char>(delay & 0xFF),
                                              static_cast<unsigned char>(delay >> 8), 0};
            Require(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK, "control");
        }
        ColorMapObject* local = MakeMap(frame.localMap);
        // Frames are placed at the top left corner and never interlaced. With a null local map the
        // pixels refer to the global one, so a plan has to supply at least one of the two.
        Require(EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, false, local) == GIF_OK, "EGifPutImageDesc");
        GifFreeMapObject(local);
        std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x)
                row[static_cast<std::size_t>(x)] =
                    frame.pixels.empty() ? 0 : frame.pixels[static_cast<std::size_t>(y * frame.width + x)];
            Require(EGifPutLine(gif, row.data(), frame.width) == GIF_OK, "EGifPutLine");
        }
    }
    Require(EGifCloseFile(gif, &error) == GIF_OK, "EGifCloseFile");
}

// A frame of one colour.
inline GifFrame SolidFrame(int width, int height, GifColor color, int delay = -1) {
    GifFrame frame;
    frame.width = width;
    frame.height = height;
    // The pixels stay empty and so count as index 0, which is this colour. MakeMap pads the map to
    // two entries, but the second is never used.
    frame.localMap = {color};
    frame.delay = delay;
    return frame;
}

// ---- PNG ---------------------------------------------------------------------------------

struct PngChunk {
    // Exactly four letters: png_write_chunk takes the first four bytes as the chunk type.
    std::string name;
    Bytes data;
};

struct PngPlan {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    Bytes paletteAlpha;                   // tRNS of a palette image
    int greyTransparent = -1;             // tRNS grey level of a grey image
    std::vector<PngChunk> beforeData;     // written before IDAT
    std::vector<PngChunk> afterData;      // written after IDAT
    int compression = 6;
    // Fills one row of png_get_rowbytes bytes; zeros when unset.
    std::function<void(std::uint32_t y, png_bytep row)> row;
};

inline void WritePng(const std::string& path, const PngPlan& plan) {
    FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr, "fopen");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // One check covers both calls, because png_create_info_struct returns null when it is handed a
    // null png.
    Require(png && info, "png_create_write_struct");
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero
    // and the program aborts. Since nothing continues after the jump, the objects it skips over
    // need no cleanup.
    if (setjmp(png_jmpbuf(png))) Require(false, "libpng write");
    png_init_io(png, file);
    // Lifts libpng's default width and height limit of one million to the largest size the format
    // allows.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_compression_level(png, plan.compression);
    png_set_IHDR(png, info, plan.width, plan.height, plan.bitDepth, plan.colorType,
                 plan.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plan.palette.empty())
        png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
    if (!plan.paletteAlpha.empty())
        png_set_tRNS(png, info, plan.paletteAlpha.data(), static_cast<int>(plan.paletteAlpha.size()), nullptr);
    // 0 is a valid grey level, so a negative value is what stands for no tRNS chunk.
    if (plan.greyTransparent >= 0) {
        png_color_16 grey{};
        grey.gray = static_cast<png_uint_16>(plan.greyTransparent);
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    // Writes the header, palette and tRNS. The image data has not started yet, so the chunks in
    // beforeData land between these and IDAT.
    png_write_info(png, info);
    for (const PngChunk& chunk : plan.beforeData)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.name.c_str()), chunk.data.data(), chunk.data.size());
    // Adam7 takes seven passes, and the full set of rows is handed over in each. The row callback
    // then runs seven times for the same y and must give the same bytes each time.
    const int passes = plan.interlaced ? png_set_interlace_handling(png) : 1;
    Bytes row(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < plan.height; ++y) {
            // A callback can therefore set just the bytes that are not zero, and nothing carries
            // over from the row before.
            std::fill(row.begin(), row.end(), 0);
            if (plan.row) plan.row(y, row.data());
            png_write_row(png, row.data());
        }
    }
    // The last row closed the image data: these chunks follow it.
    for (const PngChunk& chunk : plan.afterData)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunk.name.c_str()), chunk.data.data(), chunk.data.size());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

inline void PutBig32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}
inline void PutBig16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

// A plays value of 0 means that the animation repeats without end.
inline PngChunk AnimationControl(std::uint32_t frames, std::uint32_t plays) {
    PngChunk chunk{"acTL", {}};
    PutBig32(chunk.data, frames);
    PutBig32(chunk.data, plays);
    return chunk;
}

// Builds the 26 data bytes of a frame control: five 32-bit fields, two 16-bit ones and two single
// bytes. The frame sits at offset 0, 0 and its delay is numerator / denominator seconds, so 1 and
// 10 give 100 ms.
inline PngChunk FrameControl(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                             std::uint32_t numerator, std::uint32_t denominator) {
    PngChunk chunk{"fcTL", {}};
    PutBig32(chunk.data, sequence);
    PutBig32(chunk.data, width);
    PutBig32(chunk.data, height);
    PutBig32(chunk.data, 0);
    PutBig32(chunk.data, 0);
    PutBig16(chunk.data, numerator);
    PutBig16(chunk.data, denominator);
    // Disposal and blend operation, both 0: the frame is left in place and overwrites what was
    // there.
    chunk.data.push_back(0);
    chunk.data.push_back(0);
    return chunk;
}

// ---- JPEG --------------------------------------------------------------------------------

struct JpegPlan {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK
    int quality = 90;
    // Fills one row of width * components samples.
    std::function<void(std::uint32_t y, unsigned char* row)> row;
};

inline void WriteJpeg(const std::string& path, const JpegPlan& plan) {
    FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr, "fopen");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard handler prints the message and exits the program on a fatal error, so the jpeg
    // calls below need no result checks.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = plan.width;
    info.image_height = plan.height;
    info.input_components = plan.components;
    // The colour space has to be known before jpeg_set_defaults, which derives the file's own
    // colour space from it. A component count other than 1 or 4 is taken as RGB.
    info.in_color_space = plan.components == 1 ? JCS_GRAYSCALE : plan.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, plan.quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.components));
    // jpeg_write_scanlines advances next_scanline, which is why the loop has no counter of its
    // own.
    while (info.next_scanline < info.image_height) {
        std::fill(row.begin(), row.end(), 0);
        if (plan.row) plan.row(info.next_scanline, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

}  // namespace imagefixture
