#pragma once

// Test signals: sine tones in AVFrames and a tone-level meter.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/avptr.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

// An audio frame of `samples` samples per channel holding
//   amplitude * sin(2 pi freq (firstSample + n) / rate)
// on every channel. Any of FFmpeg's u8, s16, s32, flt and dbl formats,
// packed or planar. Layout: FFmpeg's default for the channel count;
// pts = firstSample (time base 1 / rate). Null on failure.
AvFramePtr MakeSineFrame(int rate, AVSampleFormat fmt, int channels, int samples, double freq,
                         int64_t firstSample, double amplitude);

// One channel of an audio frame as floats in [-1, 1], any format above.
std::vector<float> ChannelSamples(const AVFrame* frame, int channel);

// The amplitude of the freq component of n samples (Goertzel over a Hann
// window): a sine of amplitude a at freq reads about a, other tones read
// about 0.
double ToneLevel(const float* samples, size_t n, int rate, double freq);
inline double ToneLevel(const std::vector<float>& samples, int rate, double freq) {
  return ToneLevel(samples.data(), samples.size(), rate, freq);
}
