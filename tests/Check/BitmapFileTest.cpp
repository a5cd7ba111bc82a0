// Image files to and from cairo image surfaces.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Check/BitmapFile.h"
#include "TestFolders.h"

namespace {

using testsupport::CatchError;
using testsupport::CTempFolder;

// Releases one cairo reference when a Surface goes out of scope. unique_ptr skips the deleter for
// null, so a Surface may hold the empty result of a failed load.
struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Paints the whole surface translucent green, then its top-left quarter opaque red. At 7 x 5 the
// rectangle ends at 3.5 and 2.5, so the pixels on its edge are blends; a round trip therefore has
// partial alpha and mixed colours to keep.
Surface Checkerboard(int width, int height) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgba(cr, 0.1, 0.6, 0.3, 0.8);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
    cairo_rectangle(cr, 0, 0, width / 2.0, height / 2.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    return surface;
}

// Copies row by row because the stride may be larger than width * 4; any padding stays out of the
// result, so two surfaces compare by visible pixels only. Expects a format of 32 bits a pixel.
std::vector<std::uint32_t> Pixels(cairo_surface_t* surface) {
    // Cairo requires a flush before the pixel memory is read directly, or pending drawing could be
    // missed.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        pixels.insert(pixels.end(), row, row + width);
    }
    return pixels;
}

// A width x height baseline JPEG written with libjpeg.
void WriteJpeg(const std::string& path, int width, int height) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it has to be set first.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One grey row serves for the whole image: 21 pixels wide makes 63 samples of 200.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 200);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what is still buffered, so it has to come before fclose.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

TEST(BitmapFileTest, PngRoundTripKeepsPixels) {
    CTempFolder folder("zen-bitmap");
    Surface image = Checkerboard(7, 5);
    CPngFile(image.get()).Save(folder.WideFile("board.png"));
    EXPECT_EQ(folder.Names(), std::set<std::string>{"board.png"});

    CBitmapFile loader;
    loader.Load(folder.WideFile("board.png"));
    // Detach hands the surface over to the caller, which now frees it; the loader is left without
    // an image and can be used again.
    Surface loaded(loader.Detach());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loader.GetImage(), nullptr);
    EXPECT_EQ(Pixels(loaded.get()), Pixels(image.get()));

    // A drawing context's current pixels.
    cairo_t* cr = cairo_create(image.get());
    // Opaque blue covers every pixel, so this file cannot match the checkerboard saved before.
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    CPngFile(cr).Save(folder.WideFile("context.png"));
    cairo_destroy(cr);
    loader.Load(folder.WideFile("context.png"));
    Surface painted(loader.Detach());
    ASSERT_NE(painted, nullptr);
    EXPECT_EQ(Pixels(painted.get()), Pixels(image.get()));
}

TEST(BitmapFileTest, DecoderIsChosenByThePathText) {
    CTempFolder folder("zen-bitmap");
    Surface image = Checkerboard(4, 4);
    // PNG data under a name that contains .png but ends in .jpg: loading it shows that .png within
    // the name decides, not the ending.
    CPngFile(image.get()).Save(folder.WideFile("map.png.jpg"));
    CBitmapFile loader;
    loader.Load(folder.WideFile("map.png.jpg"));
    Surface loaded(loader.Detach());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(loaded.get()), 4);

    // The match is case-sensitive. This file does not exist either, yet unlike missing.png below
    // it throws, so the error comes from the name.
    auto error = CatchError([&] { loader.Load(folder.WideFile("x.PNG")); });
    ASSERT_NE(dynamic_cast<CInternalError*>(error.get()), nullptr);
    EXPECT_EQ(error->GetCode(), kErrInternal);

    EXPECT_EQ(CatchError([&] { loader.Load(folder.WideFile("missing.png")); }), nullptr);
    EXPECT_EQ(loader.Detach(), nullptr);

    // Undecodable bytes give no image and no error.
    std::ofstream(folder.File("junk.png")) << "not a png";
    EXPECT_EQ(CatchError([&] { loader.Load(folder.WideFile("junk.png")); }), nullptr);
    EXPECT_EQ(loader.Detach(), nullptr);
}

TEST(BitmapFileTest, JpegDecodesToItsSize) {
    CTempFolder folder("zen-bitmap");
    WriteJpeg(folder.File("photo.jpeg"), 21, 13);
    CBitmapFile loader;
    loader.Load(folder.WideFile("photo.jpeg"));
    Surface loaded(loader.Detach());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(loaded.get()), 21);
    EXPECT_EQ(cairo_image_surface_get_height(loaded.get()), 13);
    const std::uint32_t pixel = Pixels(loaded.get())[0];
    // In ARGB32 the low byte is blue and the top byte alpha. JPEG is lossy, hence the tolerance of
    // 3 around 200, while alpha must be exactly 255.
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 200, 3);
    EXPECT_EQ(pixel >> 24, 0xFFu);

    // Starts with the JPEG start-of-image marker, but no valid segment follows.
    std::ofstream(folder.File("bad.jpg")) << "\xFF\xD8 truncated";
    loader.Load(folder.WideFile("bad.jpg"));
    EXPECT_EQ(loader.Detach(), nullptr);
}

TEST(BitmapFileTest, SavingNothingThrowsAndLeavesNoFile) {
    CTempFolder folder("zen-bitmap");
    auto error = CatchError([&] { CPngFile().Save(folder.WideFile("empty.png")); });
    ASSERT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    EXPECT_EQ(static_cast<CWriteError*>(error.get())->GetPath(), folder.WideFile("empty.png"));
    Surface image = Checkerboard(2, 2);
    // The base class throws even when it holds an image; the PNG class is the one that writes.
    error = CatchError([&] { CBitmapFile(image.get()).Save(folder.WideFile("plain.png")); });
    ASSERT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    EXPECT_EQ(error->GetCode(), kErrInternal);
    EXPECT_TRUE(folder.Names().empty());

    // A file already there stays as it was.
    std::ofstream(folder.File("kept.png")) << "old";
    // The failure must come before the target is opened for writing, or the old content would be
    // lost.
    error = CatchError([&] { CPngFile().Save(folder.WideFile("kept.png")); });
    ASSERT_NE(error, nullptr);
    std::ifstream in(folder.File("kept.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(folder.Names(), std::set<std::string>{"kept.png"});
}

TEST(BitmapFileTest, AMissingFolderGivesTheOpensErrorNumber) {
    CTempFolder folder("zen-bitmap");
    Surface image = Checkerboard(2, 2);
    auto error = CatchError([&] { CPngFile(image.get()).Save(folder.WideFile("none/x.png")); });
    ASSERT_NE(dynamic_cast<CWriteError*>(error.get()), nullptr);
    // The system's error number comes through as the code, where saving without an image gives
    // kErrInternal.
    EXPECT_EQ(error->GetCode(), ENOENT);
    EXPECT_EQ(static_cast<CWriteError*>(error.get())->GetPath(), folder.WideFile("none/x.png"));
}

}  // namespace
