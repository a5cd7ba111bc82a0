#include "Foundation/DateTime.h"

#include <locale.h>
#include <sys/time.h>
#include <time.h>
#include <atomic>
#include <chrono>
#include <limits>

namespace {

// Day and month names must be the English ones whatever locale the process or
// thread runs under, so formatting always uses the C locale's time names.
locale_t EnglishTimeLocale() {
    static const locale_t locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

UtfString FormatUtc(EngineTimestamp ticks, const char* format) {
    const time_t seconds = static_cast<time_t>(FileTimeToTime(ticks));
    struct tm fields = {};
    if (!gmtime_r(&seconds, &fields))
        return UtfString();
    char buffer[256];
    std::size_t length = 0;
    if (locale_t locale = EnglishTimeLocale())
        length = strftime_l(buffer, sizeof buffer, format, &fields, locale);
    else
        length = strftime(buffer, sizeof buffer, format, &fields);
    return UtfString(reinterpret_cast<const unsigned char*>(buffer), length);
}

}  // namespace

std::int64_t SecondsToTicks(std::int64_t seconds) {
    return seconds * kTicksPerSecond;
}

EngineTimestamp TimeToFileTime(std::int64_t unixSeconds) {
    // A server's date may lie further off than the ticks can count (libcurl
    // reads years of six digits): it stays at the end of the range.
    EngineTimestamp ticks = 0;
    if (__builtin_mul_overflow(unixSeconds, kTicksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, kUnixEpochTicks, &ticks))
        return unixSeconds < 0 ? std::numeric_limits<EngineTimestamp>::min()
                               : std::numeric_limits<EngineTimestamp>::max();
    return ticks;
}

std::int64_t FileTimeToTime(EngineTimestamp ticks) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(ticks) / static_cast<std::uint64_t>(kTicksPerSecond)) -
           kEpochOffsetSeconds;
}

EngineTimestamp GetCurrentFileTime() {
    return TimeToFileTime(static_cast<std::int64_t>(time(nullptr)));
}

UtfString FormatHttpDate(EngineTimestamp ticks) {
    return FormatUtc(ticks, "%a, %d %b %Y %H:%M:%S GMT");
}

UtfString FormatHttpDateNow() {
    return FormatHttpDate(GetCurrentFileTime());
}

UtfString FormatIsoDate(EngineTimestamp ticks) {
    return FormatUtc(ticks, "%Y-%m-%dT%H:%M:%S+00:00");
}

UtfString FormatLongDate(EngineTimestamp ticks) {
    return FormatUtc(ticks, "%B %e, %Y");
}

namespace {
std::atomic<WallClockSource> g_wallClockSource{nullptr};
}  // namespace

WallClockSource SetWallClockSource(WallClockSource source) {
    return g_wallClockSource.exchange(source);
}

std::int64_t GetMonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t GetTimeMs() {
    if (const WallClockSource source = g_wallClockSource.load()) return source();
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000;
}
