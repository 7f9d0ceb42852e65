#pragma once

#include <cstdint>

// The capture clock: the one clock every capture timestamp, the frame pacing
// and the muxer's start, pause and stop times are read from, in
// microseconds (time base 1/1,000,000). It is monotonic: a step of the
// wall clock (time synchronisation, the user setting the time) neither
// freezes nor jumps a recording.
//
// On Linux it is av_gettime_relative(), which reads CLOCK_MONOTONIC. On
// Windows it is the performance counter (QueryPerformanceCounter), the clock
// the sound devices stamp their packets with: FFmpeg built with mingw has no
// monotonic clock there (av_gettime_relative_is_monotonic() is 0, and
// av_gettime_relative() is the wall clock plus 42 hours).
//
// Threads: any.
int64_t CaptureClockNow();
