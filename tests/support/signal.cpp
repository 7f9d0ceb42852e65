#include "support/signal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

constexpr double kPi = 3.14159265358979323846;

void StoreSample(uint8_t* at, AVSampleFormat packed, double value) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8: {
      const uint8_t v = static_cast<uint8_t>(std::lround(128.0 + value * 127.0));
      std::memcpy(at, &v, sizeof(v));
      break;
    }
    case AV_SAMPLE_FMT_S16: {
      const int16_t v = static_cast<int16_t>(std::lround(value * 32767.0));
      std::memcpy(at, &v, sizeof(v));
      break;
    }
    case AV_SAMPLE_FMT_S32: {
      const int32_t v = static_cast<int32_t>(std::llround(value * 2147483647.0));
      std::memcpy(at, &v, sizeof(v));
      break;
    }
    case AV_SAMPLE_FMT_FLT: {
      const float v = static_cast<float>(value);
      std::memcpy(at, &v, sizeof(v));
      break;
    }
    case AV_SAMPLE_FMT_DBL:
      std::memcpy(at, &value, sizeof(value));
      break;
    default:
      break;
  }
}

double LoadSample(const uint8_t* at, AVSampleFormat packed) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
      return (double(*at) - 128.0) / 128.0;
    case AV_SAMPLE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, at, sizeof(v));
      return v / 32768.0;
    }
    case AV_SAMPLE_FMT_S32: {
      int32_t v;
      std::memcpy(&v, at, sizeof(v));
      return v / 2147483648.0;
    }
    case AV_SAMPLE_FMT_FLT: {
      float v;
      std::memcpy(&v, at, sizeof(v));
      return v;
    }
    case AV_SAMPLE_FMT_DBL: {
      double v;
      std::memcpy(&v, at, sizeof(v));
      return v;
    }
    default:
      return 0.0;
  }
}

// Where sample n of channel c lives in the frame.
const uint8_t* SampleAt(const AVFrame* frame, int c, int n) {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(fmt);
  if (av_sample_fmt_is_planar(fmt)) return frame->extended_data[c] + size_t(n) * bytes;
  return frame->extended_data[0] + (size_t(n) * frame->ch_layout.nb_channels + c) * bytes;
}

}  // namespace

AvFramePtr MakeSineFrame(int rate, AVSampleFormat fmt, int channels, int samples, double freq,
                         int64_t firstSample, double amplitude) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
  if (rate <= 0 || channels <= 0 || samples <= 0 || av_get_bytes_per_sample(fmt) <= 0) return nullptr;
  AvFramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = fmt;
  frame->sample_rate = rate;
  frame->nb_samples = samples;
  av_channel_layout_default(&frame->ch_layout, channels);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  frame->pts = firstSample;
  frame->pkt_dts = firstSample;
  for (int n = 0; n < samples; ++n) {
    const double value = amplitude * std::sin(2.0 * kPi * freq * double(firstSample + n) / rate);
    for (int c = 0; c < channels; ++c) {
      StoreSample(const_cast<uint8_t*>(SampleAt(frame.get(), c, n)), packed, value);
    }
  }
  return frame;
}

std::vector<float> ChannelSamples(const AVFrame* frame, int channel) {
  std::vector<float> samples;
  if (frame == nullptr || channel < 0 || channel >= frame->ch_layout.nb_channels) return samples;
  const AVSampleFormat packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format));
  samples.reserve(frame->nb_samples);
  for (int n = 0; n < frame->nb_samples; ++n) {
    samples.push_back(static_cast<float>(LoadSample(SampleAt(frame, channel, n), packed)));
  }
  return samples;
}

double ToneLevel(const float* samples, size_t n, int rate, double freq) {
  if (samples == nullptr || n < 2 || rate <= 0) return 0.0;
  const double omega = 2.0 * kPi * freq / rate;
  const double coeff = 2.0 * std::cos(omega);
  double s1 = 0.0;
  double s2 = 0.0;
  double windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 * (1.0 - std::cos(2.0 * kPi * double(i) / double(n - 1)));
    windowSum += w;
    const double s = samples[i] * w + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}
