// Audio and video facts of a local media file over libavformat, libavcodec
// and libswresample: picture size, durations, and whether any sound track
// carries a non-silent sample. Only the one file is read, through its own
// descriptor: no protocol, playlist or concatenation demuxer runs and nothing
// the file names is ever opened.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

struct MediaProbeFacts {
    bool m_hasVideo = false;
    std::int64_t m_width = 0;   // of the last picture track
    std::int64_t m_height = 0;
    std::int64_t m_duration = 0;  // ms; a sound track's replaces the picture's; 0 unknown
    bool m_hasAudio = false;
    // The sound check stopped at a bound before it reached the end.
    bool m_soundCheckStopped = false;
};

struct MediaProbeLimits {
    // Decoded sound per track.
    std::int64_t m_maxSoundMs = 30LL * 60 * 1000;
    // Thread CPU time for the whole file.
    std::int64_t m_maxCpuMs = 10 * 1000;
};

// True when the file opened as media and its streams were found.
bool ProbeMediaFile(const WideString& path, MediaProbeFacts& facts, const MediaProbeLimits& limits = {});
