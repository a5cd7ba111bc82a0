// The validator of image files (GIF, PNG and animated PNG, JPEG, SVG, icons):
// decodes the downloaded file and writes the facts the rules test onto "doc"
// (types, size, transparency, animation, durations, corruption, and the modal
// colour of every frame with a flash test between successive frames). The
// same facts go to the page's image record for the style cascade.
#pragma once

#include <cstdint>
#include <vector>

#include <png.h>

#include "Check/Validator.h"
#include "Crawl/Page.h"

// Decoding limits per file: beyond them the header facts stay and decoding
// stops, so a small hostile file cannot take memory or time out of proportion.
inline constexpr std::uint64_t kImageDecodePixelBudget = 100000000;
inline constexpr std::size_t kImageMaxFrames = 4096;
inline constexpr std::uint64_t kImageMaxInterlacedBytes = 256ull << 20;

class CImgValidator : public CValidator {
public:
    explicit CImgValidator(CValidator* owner);

    const char* GetKindName() const override { return "img"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // The essence of the type the file's first 1024 bytes and the served type
    // give together.
    NarrowString SniffContentType(const WideString& path, const char* mimeType);

    bool ParseGif(const WideString& path);
    bool ParsePng(const WideString& path);
    bool ParseJPEG(const WideString& path);
    bool ParseSvg(const WideString& path);

    // libpng's callbacks; the error pointer is the validator.
    friend int ReadApngChunk(png_structp png, png_unknown_chunkp chunk);

private:
    struct PngRead;
    bool DecodePng(PngRead& read);
    void CountPngRow(PngRead& read, png_const_bytep row);
    // False (and the budget line once) when `pixels` more would pass the budget.
    bool TakeDecodeBudget(std::uint64_t pixels);
    void NoteBudgetExceeded();
    bool AddFrame(const CImageFrame& frame);
    void AddDuration(std::int64_t milliseconds);
    CPage* GetImagePage() const;

    NarrowString m_expectedType;
    NarrowString m_actualType;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_bitDepth = 0;
    std::int32_t m_loopCount = 0;
    std::int32_t m_duration = 0;
    bool m_transparent = false;
    bool m_animated = false;
    std::vector<CImageFrame> m_frames;
    bool m_corrupt = false;

    WideString m_path;
    std::uint64_t m_decodedPixels = 0;
    bool m_budgetExceeded = false;
};
