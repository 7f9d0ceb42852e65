#pragma once

#include <cstdint>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/channel_layout.h>
#include <libavutil/rational.h>
}

// One audio end of a filter graph. The filter that receives it stores its
// buffer-source or buffer-sink context in `filter` and its graph link in
// `link`; callers leave both empty.
struct AudioFormat {
  AVFilterContext* filter = nullptr;
  AVFilterInOut* link = nullptr;
  AVRational timeBase{1, 1000000};
  int32_t sampleRate = 0;
  int32_t sampleFormat = -1;
  int32_t channels = 0;
  uint64_t channelLayout = 0;  // channel mask
};

// FFmpeg's default channel mask for a channel count.
inline uint64_t DefaultChannelMask(int channels) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

// FFmpeg's name of a sample format; "none" for an unknown code, which no
// filter accepts.
inline const char* SampleFormatName(int32_t format) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name != nullptr ? name : "none";
}

// The layout of a source's frames: its own mask when that names one
// speaker per channel, else FFmpeg's default for the count.
inline uint64_t SourceChannelMask(uint64_t mask, int channels) {
  int speakers = 0;
  for (uint64_t bits = mask; bits != 0; bits &= bits - 1) ++speakers;
  return mask != 0 && speakers == channels ? mask : DefaultChannelMask(channels);
}

// A format with FFmpeg's default layout for the channel count.
inline AudioFormat MakeAudioFormat(AVRational timeBase, int sampleRate, int sampleFormat, int channels) {
  AudioFormat format;
  format.timeBase = timeBase;
  format.sampleRate = sampleRate;
  format.sampleFormat = sampleFormat;
  format.channels = channels;
  format.channelLayout = DefaultChannelMask(channels);
  return format;
}

// "time_base=..:sample_rate=..:sample_fmt=..:channel_layout=0x.." for an
// abuffer source of this format.
inline void AudioSourceArgs(const AudioFormat& format, char* args, size_t size) {
  snprintf(args, size, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=0x%llx",
           format.timeBase.num, format.timeBase.den, format.sampleRate, SampleFormatName(format.sampleFormat),
           static_cast<unsigned long long>(SourceChannelMask(format.channelLayout, format.channels)));
}
