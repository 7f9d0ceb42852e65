#include "engine/audiogapfiller.h"

#include <algorithm>

#include "core/avchannels.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

AVFrame* AudioGapFiller::Check(const AVFrame* frame) {
  if (frame->pts == AV_NOPTS_VALUE || frame->sample_rate <= 0) return nullptr;
  const int64_t previous = nextPts_;
  nextPts_ = frame->pts + av_rescale(frame->nb_samples, 1000000, frame->sample_rate);
  if (previous == INT64_MIN) return nullptr;
  const int64_t gap = std::min(frame->pts - previous, kMaxGapUs);
  if (gap < kThresholdUs) return nullptr;
  return SilenceBefore(frame, gap);
}

AVFrame* AudioGapFiller::Lead(const AVFrame* frame, int64_t fromPts) {
  if (frame->pts == AV_NOPTS_VALUE || frame->sample_rate <= 0 || frame->pts <= fromPts) return nullptr;
  AVFrame* silence = SilenceBefore(frame, std::min(frame->pts - fromPts, kMaxGapUs));
  if (silence != nullptr) silence->pts = silence->pkt_dts = fromPts;
  return silence;
}

AVFrame* AudioGapFiller::SilenceBefore(const AVFrame* frame, int64_t gap) {
  silence_.reset(av_frame_alloc());
  if (!silence_) return nullptr;
  silence_->format = frame->format;
  silence_->sample_rate = frame->sample_rate;
  silence_->nb_samples = static_cast<int>(av_rescale(gap, frame->sample_rate, 1000000));
  SetFrameChannelLayout(silence_.get(), frame->ch_layout);
  if (silence_->ch_layout.nb_channels <= 0 || silence_->nb_samples <= 0 ||
      av_frame_get_buffer(silence_.get(), 0) < 0) {
    silence_.reset();
    return nullptr;
  }
  av_samples_set_silence(silence_->extended_data, 0, silence_->nb_samples, silence_->ch_layout.nb_channels,
                         static_cast<AVSampleFormat>(silence_->format));
  silence_->pts = silence_->pkt_dts = frame->pts - av_rescale(silence_->nb_samples, 1000000, frame->sample_rate);
  return silence_.get();
}
