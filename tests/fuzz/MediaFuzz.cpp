// The bytes as a local media file through the media probe.
#include "FuzzSupport.h"
#include "Linux/MediaProbe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Initialize("fuzz-media");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring path = fuzzsupport::WriteScratch(data, size, "media.bin");
    fuzzsupport::RunGuarded([&] {
        MediaProbeFacts facts;
        MediaProbeLimits limits;
        // Short bounds keep each run within libFuzzer's time-out.
        limits.m_maxSoundMs = 60 * 1000;
        limits.m_maxCpuMs = 2000;
        ProbeMediaFile(path, facts, limits);
    });
    return 0;
}
