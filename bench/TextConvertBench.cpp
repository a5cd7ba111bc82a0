/*
 * Measures conversion between UTF-8 and wide strings, the repair pass over UTF-8, and decoding of
 * Windows-1252 bytes. The inputs come from a repeating mixed-script pattern or a computed byte
 * sequence, so runs are repeatable. They are built before the timed loops. Throughput is counted
 * in UTF-8 bytes in both directions, which makes the two comparable; the Windows-1252 case counts
 * its input bytes.
 */
#include <benchmark/benchmark.h>

#include "Foundation/Charset.h"
#include "Foundation/TextConvert.h"

namespace {

// Mostly ASCII with Latin, Cyrillic, CJK and astral characters mixed in, like a page.
WideString MixedWide(std::size_t utf8Bytes) {
    static const wchar_t pattern[] = L"The caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442 "
                                     L"\u4e16\u754c \U0001F600 <a href=\"/x?y=1\">link</a> ";
    WideString text;
    std::size_t bytes = 0;
    // The index wraps one short of the array length, which leaves out the terminating null.
    for (std::size_t i = 0; bytes < utf8Bytes; i = (i + 1) % (sizeof pattern / sizeof(wchar_t) - 1)) {
        const auto c = static_cast<std::uint32_t>(pattern[i]);
        const std::size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Stops before a character that would not fit, so the text can end up to 3 bytes short but
        // never over.
        if (bytes + size > utf8Bytes)
            break;
        text.push_back(pattern[i]);
        bytes += size;
    }
    return text;
}

WideString MixedWideChars(std::size_t chars) {
    // No character takes more than 4 bytes, so this yields at least the wanted number and the
    // resize only cuts. For 20 characters it asks for 80 bytes.
    WideString text = MixedWide(chars * 4);
    text.resize(chars);
    return text;
}

void SetBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_UtfToWide(benchmark::State& state, WideString wide) {
    const UtfString utf = WideToUtf(wide);
    for (auto _ : state)
        benchmark::DoNotOptimize(UtfToWide(utf));
    SetBytes(state, utf.size());
}

void BM_WideToUtf(benchmark::State& state, WideString wide) {
    const std::size_t bytes = WideToUtf(wide).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(WideToUtf(wide));
    SetBytes(state, bytes);
}

void BM_MakeValidUtf8(benchmark::State& state) {
    // The same string is passed in every iteration, and it is already well-formed.
    UtfString utf = WideToUtf(MixedWide(1u << 20));
    for (auto _ : state) {
        MakeValidUtf8(utf);
        benchmark::DoNotOptimize(utf.data());
    }
    SetBytes(state, utf.size());
}

void BM_CharsetBytesToUtfWindows1252(benchmark::State& state) {
    UtfString bytes(1u << 20, 0);
    // Every fifth byte from the upper half, the rest printable ASCII.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i % 5 == 4 ? 0x80 + (i * 7) % 0x80 : 0x20 + (i * 13) % 0x5F);
    for (auto _ : state)
        benchmark::DoNotOptimize(CharsetBytesToUtf(bytes.data(), bytes.size(), kCharsetWindows1252));
    SetBytes(state, bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_UtfToWide, 20chars, MixedWideChars(20));
BENCHMARK_CAPTURE(BM_UtfToWide, 4KiB, MixedWide(4096));
BENCHMARK_CAPTURE(BM_UtfToWide, 1MiB, MixedWide(1u << 20));
BENCHMARK_CAPTURE(BM_WideToUtf, 20chars, MixedWideChars(20));
BENCHMARK_CAPTURE(BM_WideToUtf, 4KiB, MixedWide(4096));
BENCHMARK_CAPTURE(BM_WideToUtf, 1MiB, MixedWide(1u << 20));
BENCHMARK(BM_MakeValidUtf8);
BENCHMARK(BM_CharsetBytesToUtfWindows1252);
