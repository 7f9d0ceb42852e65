#pragma once

// What a WASAPI wave format says about its samples, in FFmpeg's terms, and
// the channel layout a device's speaker mask stands for.

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <windows.h>
#include <mmreg.h>

struct WasapiSampleFormat {
  int rate = 0;
  int channels = 0;
  uint64_t layout = 0;  // FFmpeg channel mask
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int bitsPerSample = 0;
  int byteRate = 0;
};

// FFmpeg layout of the speakers of an extensible format's mask; 0 (none)
// when the mask does not name one known speaker per channel.
uint64_t LayoutForChannelMask(uint32_t mask, int channels);

// Reads a mix format. False, with the reason logged, when its samples are
// neither PCM nor float of a size FFmpeg has, or the channel count is not
// 1 to 8. The layout comes from the mask, else the default for the count.
bool ReadWasapiFormat(const WAVEFORMATEX* wave, WasapiSampleFormat* out);
