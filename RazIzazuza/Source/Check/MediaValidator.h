// The validator of audio and video files: writes the picture size, the
// duration, whether there is a picture and whether the sound carries any
// sound onto "doc". A media-fragment time range in the page's address
// ("#t=start,end" in seconds) narrows the total duration.
#pragma once

#include <cstdint>

#include "Check/Validator.h"

class CMediaValidator : public CValidator {
public:
    explicit CMediaValidator(CValidator* owner);

    // The engine's start-up and shut-down hooks; nothing to do on Linux.
    static void Init();
    static void Term();

    const char* GetKindName() const override { return "media"; }
    void HashMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const WideString& path, const char* mimeType) override;
    void ParseMimeType(const char* text, std::size_t length, const char* mimeType) override;
    using CValidator::ParseMimeType;

    // True when the file opened as media.
    bool ParseMedia(const WideString& path);
    // Milliseconds of the range the page's address selects.
    std::int64_t GetFragmentDuration() const;

private:
    std::int64_t m_width = 0;
    std::int64_t m_height = 0;
    std::int64_t m_loopCount = 0;
    std::int64_t m_duration = 0;
    bool m_corrupt = false;
    bool m_hasAudio = false;
    bool m_hasVideo = false;
};
