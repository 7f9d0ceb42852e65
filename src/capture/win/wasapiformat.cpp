#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiformat.h"

#include <ks.h>
#include <ksmedia.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

// The speaker bits of a wave format's mask (SPEAKER_FRONT_LEFT to
// SPEAKER_TOP_BACK_RIGHT) are FFmpeg's channel bits of the same speakers.
uint64_t LayoutForChannelMask(uint32_t mask, int channels) {
  const uint32_t kSpeakerBits = 0x3FFFF;
  if (mask == 0 || (mask & ~kSpeakerBits) != 0) return 0;
  int speakers = 0;
  for (uint32_t bits = mask; bits != 0; bits &= bits - 1) ++speakers;
  return speakers == channels ? mask : 0;
}

namespace {

AVSampleFormat PcmFormat(int bits) {
  switch (bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 32:  // 24 valid bits sit in the high bytes, so s32 reads them too
      return AV_SAMPLE_FMT_S32;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

AVSampleFormat FloatFormat(int bits) {
  if (bits == 32) return AV_SAMPLE_FMT_FLT;
  if (bits == 64) return AV_SAMPLE_FMT_DBL;
  return AV_SAMPLE_FMT_NONE;
}

}  // namespace

bool ReadWasapiFormat(const WAVEFORMATEX* wave, WasapiSampleFormat* out) {
  uint32_t mask = 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize >= 22) {
    const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave);
    if (IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
      format = FloatFormat(wave->wBitsPerSample);
    } else if (IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
      format = PcmFormat(wave->wBitsPerSample);
    } else {
      LOG(ERROR) << "Failed to force 16-bit samples";
      return false;
    }
    mask = extensible->dwChannelMask;
  } else if (wave->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
    format = FloatFormat(wave->wBitsPerSample);
  } else if (wave->wFormatTag == WAVE_FORMAT_PCM) {
    format = PcmFormat(wave->wBitsPerSample);
  } else {
    LOG(ERROR) << "Failed to force 16-bit PCM";
    return false;
  }
  if (format == AV_SAMPLE_FMT_NONE) {
    LOG(ERROR) << "WASAPI: unsupported sample size " << wave->wBitsPerSample;
    return false;
  }
  if (wave->nChannels < 1 || wave->nChannels > 8) {
    LOG(ERROR) << "Unsupported channels " << wave->nChannels;
    return false;
  }
  out->rate = static_cast<int>(wave->nSamplesPerSec);
  out->channels = wave->nChannels;
  out->layout = LayoutForChannelMask(mask, out->channels);
  if (out->layout == 0) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, out->channels);
    out->layout = layout.u.mask;
  }
  out->format = format;
  out->bitsPerSample = wave->wBitsPerSample;
  out->byteRate = static_cast<int>(wave->nAvgBytesPerSec);
  return true;
}
