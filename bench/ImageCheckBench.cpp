// The image check of one image page (a 30 KB JPEG photo, PNG and 10-frame
// GIF, each its own page) and the media probe of a 60 s video with sound.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/Check/ImageFixtures.h"
#include "Check/ImgValidator.h"
#include "Linux/MediaProbe.h"
#include "ProgramRun.h"
#include "TestFolders.h"

namespace {

using namespace imagefixture;

// Smooth shading with some texture, as photos and screenshots have.
unsigned char Shade(std::uint32_t x, std::uint32_t y, int channel) {
    // The wave lies between -1 and 1 and the texture adds 0 to 22, so the sum stays between 38 and
    // 240 and fits a byte even before the clamp. At x = 0, y = 0, channel 0 the sine is 0 and the
    // result is 128. The channel shifts both waves, so the three colours of a pixel differ.
    const double wave = std::sin(x * 0.11 + channel) * std::cos(y * 0.07 - channel);
    return static_cast<unsigned char>(std::clamp(128 + 90 * wave + ((x * 7 + y * 13 + channel * 5) % 23), 0.0, 255.0));
}

std::string MakeJpeg(const testsupport::CTempFolder& folder) {
    JpegPlan plan;
    plan.width = 400;
    plan.height = 300;
    plan.quality = 86;
    // The callback fills one row of three bytes a pixel. Its 400 repeats plan.width, because the
    // lambda captures nothing: change both together.
    plan.row = [](std::uint32_t y, unsigned char* row) {
        for (std::uint32_t x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = Shade(x, y, c);
    };
    const std::string path = folder.File("photo.jpg");
    WriteJpeg(path, plan);
    return path;
}

std::string MakePng(const testsupport::CTempFolder& folder) {
    PngPlan plan;
    plan.width = 240;
    plan.height = 180;
    // The mask keeps the upper four bits, so each channel has at most 16 levels (0x9B becomes
    // 0x90). Neighbouring pixels then often share a value, which lets the PNG compress better than
    // the raw shading would. The 240 must match plan.width.
    plan.row = [](std::uint32_t y, png_bytep row) {
        for (std::uint32_t x = 0; x < 240; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<png_byte>(Shade(x, y, c) & 0xF0);
    };
    const std::string path = folder.File("image.png");
    WritePng(path, plan);
    return path;
}

std::string MakeGif(const testsupport::CTempFolder& folder) {
    GifPlan plan;
    plan.width = plan.height = 120;
    plan.loops = 0;
    for (int k = 0; k < 10; ++k) {
        GifFrame frame;
        frame.width = frame.height = 120;
        frame.delay = 10;
        // Sixteen colours per frame: red rises from 0 to 240 while blue falls from 255 to 15.
        // Green is k * 20, so each frame brings a colour map of its own.
        for (int i = 0; i < 16; ++i)
            frame.localMap.push_back(GifColor{static_cast<unsigned char>(i * 16), static_cast<unsigned char>(k * 20),
                                              static_cast<unsigned char>(255 - i * 16)});
        frame.pixels.resize(120 * 120);
        // The remainder by 16 keeps each index inside the 16-entry map. Adding k moves the pattern
        // on by one colour per frame, so no two frames are alike: x = 12, y = 10 in frame 3 gives
        // 2 + 2 + 3 + 0 = 7.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x)
                frame.pixels[static_cast<std::size_t>(y * 120 + x)] =
                    static_cast<unsigned char>((x / 6 + y / 5 + k + (x * y) % 3) % 16);
        plan.frames.push_back(std::move(frame));
    }
    const std::string path = folder.File("anim.gif");
    WriteGif(path, plan);
    return path;
}

void BM_ImageCheck(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-image-bench");
    std::string path;
    const char* type = nullptr;
    // The argument picks the file, and the type has to go with it, since ParseMimeType is given
    // both.
    switch (state.range(0)) {
        case 0:
            path = MakeJpeg(folder);
            type = "image/jpeg";
            break;
        case 1:
            path = MakePng(folder);
            type = "image/png";
            break;
        default:
            path = MakeGif(folder);
            type = "image/gif";
            break;
    }
    // Widens byte by byte, which is right only while the path is plain ASCII.
    const std::wstring wide(path.begin(), path.end());
    state.SetLabel(std::string(type) + ", " + std::to_string(std::filesystem::file_size(path) / 1024) + " KB");
    // Each pass gets its own owner and document, so no nodes pile up from one pass to the next.
    // Making them is part of the measured time.
    for (auto _ : state) {
        CValidator owner;
        owner.GetDocument().Create();
        // A libxml2 document starts with the same fields as a node, which is why the cast works.
        // The document is made the current node before the doc element is added.
        owner.SetCurrentNode(CXmlNode(reinterpret_cast<xmlNodePtr>(owner.GetDocument().GetDoc())));
        owner.NewElement(L"doc", 1, 1, 0, 0);
        CImgValidator image(&owner);
        image.ParseMimeType(wide, type);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_MediaProbe(benchmark::State& state) {
    testsupport::CTempFolder folder("zen-media-bench");
    const std::string path = folder.File("sine.mov");
    // Made once, outside the timed loop: 60 red frames at one a second and a tone of 8,000 samples
    // a second. At two bytes a sample the uncompressed sound alone takes about 960,000 bytes.
    const testsupport::ProgramResult made = testsupport::RunProgram(
        {FindProgram("ffmpeg"), "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i", "color=c=red:s=64x48:r=1:d=60", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=60", "-c:v", "mjpeg", "-c:a", "pcm_s16le",
         "-t", "60", path},
        {});
    if (made.exitCode != 0) {
        // SkipWithError only marks the run as failed and does not leave the function, hence the
        // return.
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    const std::wstring wide(path.begin(), path.end());
    for (auto _ : state) {
        MediaProbeFacts facts;
        benchmark::DoNotOptimize(ProbeMediaFile(wide, facts));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediaProbe)->Unit(benchmark::kMillisecond);

}  // namespace
