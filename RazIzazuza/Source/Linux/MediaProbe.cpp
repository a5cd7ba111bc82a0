/*
 * Opens one media file through its own descriptor and reports picture size, duration and whether
 * sound is heard in it. ProbeMediaFile wraps the descriptor in a custom AVIOContext served by
 * ReadPacket and SeekFile, lets libavformat find the streams, fills in the facts and hands over to
 * CheckSound. That decodes the audio tracks packet by packet until a frame holds sound, the file
 * ends or a limit is reached. Cleanup rests on declaration order: the format context goes first,
 * then the I/O context, then the descriptor both depend on. The facts must come in with their
 * defaults.
 */
#include "Linux/MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "Foundation/TextConvert.h"

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Demuxers that read one file and open nothing else.
constexpr const char* kFormatWhitelist = "mov,matroska,ogg,mp3,wav,flac,aac,avi,asf,flv,mpegts,mpeg";

// The AVIOContext keeps a pointer to this object as its opaque value, so it has to outlive the
// contexts that read through it.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<Descriptor*>(opaque)->fd;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        // libavformat expects AVERROR_EOF at the end of the data, not a count of zero.
        if (got == 0) return AVERROR_EOF;
        // A read interrupted by a signal is tried again; other errors go back as negative AVERROR
        // codes.
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t SeekFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<Descriptor*>(opaque)->fd;
    // With AVSEEK_SIZE the library asks for the file's size and the position must not move.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked out of whence.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// Whatever a file names stays unopened.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct IoDeleter {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        // Frees the buffer the context holds now, because libavformat may have replaced the one
        // handed to avio_alloc_context. Freeing the context does not free the buffer.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct SwrDeleter {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};
struct DictionaryGuard {
    AVDictionary* dictionary = nullptr;
    ~DictionaryGuard() { av_dict_free(&dictionary); }
};

// CPU time of the calling thread, so time spent waiting for the disk does not use up the limit.
std::int64_t ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The stream's own duration counts in its time base: 900000 at 1/90000 gives 10000 ms. The
// container's duration is in microseconds, hence the division by 1000. Zero means neither is
// known.
std::int64_t StreamDurationMs(const AVFormatContext* format, const AVStream* stream) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) return format->duration / 1000;
    return 0;
}

// The mask ignores the top bit of each byte, so 0x00 and 0x80 both pass as silence. The s16 sample
// -32768 (0x8000) is therefore silent, while 1 (0x0001) and 256 (0x0100) are sound.
bool AnyLowBitsSet(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] & 0x7F) return true;
    return false;
}

// One audio stream's decoder and its conversion to interleaved s16.
struct SoundTrack {
    int index = -1;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    // Kept between frames so that its storage is reused.
    std::vector<std::uint8_t> converted;
    std::int64_t decodedSamples = 0;
    bool done = false;
};

bool OpenSoundTrack(const AVStream* stream, SoundTrack& track) {
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) return false;
    track.codec.reset(avcodec_alloc_context3(decoder));
    if (!track.codec) return false;
    if (avcodec_parameters_to_context(track.codec.get(), stream->codecpar) < 0) return false;
    // Decoding stays on the calling thread; work on decoder threads would escape the clock
    // ThreadCpuMs reads.
    track.codec->thread_count = 1;
    return avcodec_open2(track.codec.get(), decoder, nullptr) >= 0;
}

// True when the frame holds a sample with any of the low seven bits of a
// byte set, once converted to interleaved s16.
bool FrameHasSound(SoundTrack& track, const AVFrame* frame) {
    if (frame->nb_samples <= 0) return false;
    AVChannelLayout layout{};
    // The layout is a copy that may own memory, so the paths after this release it once swresample
    // has been set up or has failed. Without a channel count in the frame the decoder's count is
    // used, then mono.
    if (frame->ch_layout.nb_channels > 0) {
        if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) return false;
    } else {
        av_channel_layout_default(&layout, track.codec->ch_layout.nb_channels > 0 ? track.codec->ch_layout.nb_channels : 1);
    }
    const int channels = layout.nb_channels;
    if (!track.swr) {
        SwrContext* swr = nullptr;
        // Rate and layout are the same on both sides; only the sample format changes.
        if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            av_channel_layout_uninit(&layout);
            return false;
        }
        track.swr.reset(swr);
    }
    av_channel_layout_uninit(&layout);
    // An upper bound in samples per channel. 1024 stereo samples need 1024 * 2 * 2 = 4096 bytes,
    // and interleaved output uses a single plane.
    const int capacity = swr_get_out_samples(track.swr.get(), frame->nb_samples);
    if (capacity <= 0) return false;
    track.converted.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels) * 2);
    std::uint8_t* out[1] = {track.converted.data()};
    const int got = swr_convert(track.swr.get(), out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got <= 0) return false;
    // Only the samples actually converted are looked at; the rest of the buffer may hold an
    // earlier frame.
    return AnyLowBitsSet(track.converted.data(), static_cast<std::size_t>(got) * static_cast<std::size_t>(channels) * 2);
}

void CheckSound(AVFormatContext* format, MediaProbeFacts& facts, const MediaProbeLimits& limits,
                std::int64_t cpuStart) {
    std::vector<SoundTrack> tracks;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        SoundTrack track;
        track.index = static_cast<int>(i);
        // A track whose decoder is missing or will not open is left out and does not keep the
        // others from being checked.
        if (OpenSoundTrack(stream, track)) tracks.push_back(std::move(track));
    }
    if (tracks.empty()) return;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return;
    std::size_t open = tracks.size();
    while (open > 0 && !facts.m_hasAudio) {
        // Measured from the start of ProbeMediaFile, so opening the file and finding its streams
        // count too.
        if (ThreadCpuMs() - cpuStart > limits.m_maxCpuMs) {
            facts.m_soundCheckStopped = true;
            return;
        }
        // A read error looks the same as the end of the file: both start the final drain of the
        // decoders.
        const bool more = av_read_frame(format, packet.get()) >= 0;
        for (SoundTrack& track : tracks) {
            // While packets come, just the track that owns the packet takes part; at the end each
            // unfinished track gets its turn.
            if (track.done || (more && packet->stream_index != track.index)) continue;
            // A null packet tells the decoder to give up its delayed frames. A packet the decoder
            // refuses is skipped, but a failure during the drain falls through so the track still
            // gets finished.
            if (avcodec_send_packet(track.codec.get(), more ? packet.get() : nullptr) < 0 && more) continue;
            while (avcodec_receive_frame(track.codec.get(), frame.get()) >= 0) {
                const bool sound = FrameHasSound(track, frame.get());
                if (frame->sample_rate > 0) {
                    track.decodedSamples += frame->nb_samples;
                    // At 48000 Hz the default limit of 30 minutes is reached after 86,400,000
                    // samples per channel.
                    if (track.decodedSamples * 1000 / frame->sample_rate >= limits.m_maxSoundMs && !sound) {
                        facts.m_soundCheckStopped = true;
                        track.done = true;
                    }
                }
                av_frame_unref(frame.get());
                if (sound) {
                    facts.m_hasAudio = true;
                    return;
                }
                if (track.done) break;
            }
            if (!more && !track.done) track.done = true;
            // Finished tracks are skipped at the top of the loop, so each one lowers the count
            // once.
            if (track.done) --open;
        }
        av_packet_unref(packet.get());
        if (!more) break;
    }
}

}  // namespace

bool ProbeMediaFile(const WideString& path, MediaProbeFacts& facts, const MediaProbeLimits& limits) {
    // The libraries' own messages about hostile files would only fill the console.
    static std::once_flag s_quiet;
    std::call_once(s_quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const std::int64_t cpuStart = ThreadCpuMs();
    const NarrowString name = WideToUtf8(path);
    Descriptor file;
    file.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return false;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return false;
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kIoBufferSize, 0, &file, ReadPacket, nullptr, SeekFile));
    if (!io) {
        av_free(buffer);
        return false;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return false;
    raw->pb = io.get();
    // Marks pb as the caller's, so closing the format context leaves it to IoDeleter.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = RefuseOpen;
    DictionaryGuard options;
    av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);
    av_dict_set(&options.dictionary, "format_whitelist", kFormatWhitelist, 0);
    // On failure the library frees the context.
    if (avformat_open_input(&raw, name.c_str(), nullptr, &options.dictionary) < 0) return false;
    std::unique_ptr<AVFormatContext, FormatDeleter> format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return false;

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Cover art is listed as a video stream, but a song with a cover is not a video.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        facts.m_hasVideo = true;
        facts.m_width = stream->codecpar->width;
        facts.m_height = stream->codecpar->height;
        facts.m_duration = StreamDurationMs(format.get(), stream);
    }
    // A second pass, so that an audio duration replaces the picture's whatever the order of the
    // streams; the last audio stream wins.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) facts.m_duration = StreamDurationMs(format.get(), stream);
    }
    CheckSound(format.get(), facts, limits, cpuStart);
    return true;
}
