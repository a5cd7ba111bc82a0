// The engine's stored time value (EngineTimestamp: 100 ns ticks since
// 1601-01-01 UTC), its conversions, three fixed date formats and a
// millisecond clock. Every function may run on any thread.
#pragma once

#include <cstdint>

#include "Foundation/EngineTypes.h"

constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffsetSeconds = 11644473600;
// EngineTimestamp of 1970-01-01 00:00:00 UTC.
constexpr EngineTimestamp kUnixEpochTicks = kEpochOffsetSeconds * kTicksPerSecond;

// seconds x 10,000,000.
std::int64_t SecondsToTicks(std::int64_t seconds);
// Unix seconds to EngineTimestamp.
EngineTimestamp TimeToFileTime(std::int64_t unixSeconds);
// EngineTimestamp to Unix seconds; the tick count is divided as unsigned.
std::int64_t FileTimeToTime(EngineTimestamp ticks);
// Now, in whole seconds.
EngineTimestamp GetCurrentFileTime();

// "Sun, 06 Nov 1994 08:49:37 GMT" (HTTP header form), UTC, English names.
UtfString FormatHttpDate(EngineTimestamp ticks);
UtfString FormatHttpDateNow();
// "1994-11-06T08:49:37+00:00", UTC.
UtfString FormatIsoDate(EngineTimestamp ticks);
// "November  6, 1994": a one-digit day is padded with a blank.
UtfString FormatLongDate(EngineTimestamp ticks);

// Wall-clock milliseconds since 1970, for delays and durations only.
std::int64_t GetTimeMs();
// Where GetTimeMs reads the wall clock; a test puts a stepping clock here.
// Null restores the system clock. Returns the source that was in place.
using WallClockSource = std::int64_t (*)();
WallClockSource SetWallClockSource(WallClockSource source);
// Milliseconds of a clock that never steps (std::chrono::steady_clock's
// epoch), for schedules that must not bunch or stall when the wall clock is set.
std::int64_t GetMonotonicMs();
