// One contrast ratio, one element's text and control tests as the
// computed-style writer makes them, and one flash test between two frames,
// over a spread of opaque colours.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "Analysis/ElementColors.h"

namespace {

// 256 opaque colours spread over the cube, none repeated in a row.
std::array<ColorRef, 256> Colours() {
    std::array<ColorRef, 256> colours{};
    std::uint32_t seed = 0x2545F491u;
    for (ColorRef& colour : colours) {
        seed = seed * 1664525u + 1013904223u;
        colour = 0xFF000000u | (seed >> 8);
    }
    return colours;
}

void BM_ContrastRatio(benchmark::State& state) {
    const std::array<ColorRef, 256> colours = Colours();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ContrastRatio(colours[i & 255], colours[(i + 1) & 255]));
        ++i;
    }
}
BENCHMARK(BM_ContrastRatio);

void BM_ElementContrastTests(benchmark::State& state) {
    const std::array<ColorRef, 256> colours = Colours();
    std::size_t i = 0;
    for (auto _ : state) {
        CElementColors colors;
        colors.SetTextColor(colours[i & 255]);
        colors.SetBackgroundColor(colours[(i + 1) & 255]);
        colors.SetBorderColor(colours[(i + 2) & 255]);
        colors.SetMarginColor(colours[(i + 3) & 255]);
        bool low = colors.HasTextAndBackground() && colors.IsLowTextContrast();
        if (colors.HasDistinctBoundary()) low |= colors.IsLowControlContrast().first;
        benchmark::DoNotOptimize(low);
        ++i;
    }
}
BENCHMARK(BM_ElementContrastTests);

void BM_FlashTransition(benchmark::State& state) {
    const std::array<ColorRef, 256> colours = Colours();
    std::size_t i = 0;
    for (auto _ : state) {
        CElementColors frames;
        frames.SetBackgroundColor(colours[i & 255]);
        frames.SetTextColor(colours[(i + 1) & 255]);
        benchmark::DoNotOptimize(frames.IsFlashTransition());
        ++i;
    }
}
BENCHMARK(BM_FlashTransition);

}  // namespace
