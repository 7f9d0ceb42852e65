#include <glog/logging.h>  // before <windows.h>, whose ERROR it must not meet

#include "capture/win/wasapiformat.h"

#include <ks.h>
#include <ksmedia.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

uint64_t LayoutForChannelMask(uint32_t mask) {
  switch (mask) {
    case 0x0B:
      return 0x07;
    case 0x107:
      return 0x107;
    case 0x10F:
      return 0x10F;
    case 0x60F:
      return 0x3F;
    case 0x63F:
      return 0x63F;
    default:
      return 0;
  }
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
  out->layout = LayoutForChannelMask(mask);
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
