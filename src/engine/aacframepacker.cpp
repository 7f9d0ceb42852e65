#include "engine/aacframepacker.h"

#include <algorithm>

#include "core/avchannels.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

bool AacFramePacker::Init(int channels, int frameSize, int sampleFormat, int sampleRate) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(sampleFormat);
  bytesPerSample_ = av_get_bytes_per_sample(format);
  if (channels <= 0 || frameSize <= 0 || bytesPerSample_ <= 0 || sampleRate <= 0) return false;
  buffer_.reset(av_frame_alloc());
  passed_.reset(av_frame_alloc());
  if (!buffer_ || !passed_) return false;
  channels_ = channels;
  format_ = sampleFormat;
  frameSize_ = frameSize;
  sampleRate_ = sampleRate;
  planar_ = av_sample_fmt_is_planar(format) != 0;
  capacityBytes_ = channels * frameSize * bytesPerSample_;
  // The same 40 ms under which a source's gap is not filled with silence:
  // anything smaller is jitter of the source, not a hole in the timeline.
  tolerance_ = sampleRate / 25;
  fill_ = 0;
  lastPts_ = INT64_MIN;
  return MakeRoom();
}

bool AacFramePacker::MakeRoom() {
  if (buffer_->buf[0] != nullptr && av_frame_is_writable(buffer_.get())) return true;
  av_frame_unref(buffer_.get());
  buffer_->format = format_;
  buffer_->sample_rate = sampleRate_;
  buffer_->nb_samples = frameSize_;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels_);
  SetFrameChannelLayout(buffer_.get(), layout);
  av_channel_layout_uninit(&layout);
  return av_frame_get_buffer(buffer_.get(), 0) == 0;
}

int64_t AacFramePacker::StartPts(const AVFrame* frame, int offset) const {
  const bool haveLast = lastPts_ != INT64_MIN;
  const int64_t expected = haveLast ? lastPts_ + frameSize_ : 0;
  if (frame->pts == AV_NOPTS_VALUE) return expected;
  const int64_t actual = frame->pts + offset;
  if (!haveLast) return actual;
  // Small jitter keeps the running count; a real jump is followed, but time
  // never runs backwards.
  if (actual - expected > tolerance_ || expected - actual > tolerance_) return std::max(actual, expected);
  return expected;
}

void AacFramePacker::Emit(AVFrame* frame, int64_t pts, const EmitFn& emit) {
  frame->pts = frame->pkt_dts = pts;
  lastPts_ = pts;
  emit(frame);
}

void AacFramePacker::Push(const AVFrame* frame, const EmitFn& emit) {
  if (!buffer_ || frame->nb_samples <= 0 || frame->ch_layout.nb_channels != channels_ ||
      frame->format != format_) {
    return;
  }
  if (fill_ == 0 && frame->nb_samples == frameSize_ && frame->buf[0] != nullptr &&
      av_frame_ref(passed_.get(), frame) == 0) {
    Emit(passed_.get(), StartPts(frame, 0), emit);
    av_frame_unref(passed_.get());
    return;
  }
  const AVSampleFormat format = static_cast<AVSampleFormat>(format_);
  int offset = 0;
  while (offset < frame->nb_samples) {
    if (fill_ == 0) {
      if (!MakeRoom()) return;
      bufferPts_ = StartPts(frame, offset);
    }
    const int take = std::min(frameSize_ - fill_, frame->nb_samples - offset);
    av_samples_copy(buffer_->extended_data, frame->extended_data, fill_, offset, take, channels_, format);
    fill_ += take;
    offset += take;
    if (fill_ == frameSize_) {
      fill_ = 0;
      Emit(buffer_.get(), bufferPts_, emit);
    }
  }
}

int64_t AacFramePacker::EndPts() const {
  if (fill_ > 0) return bufferPts_ + fill_;
  return lastPts_ == INT64_MIN ? AV_NOPTS_VALUE : lastPts_ + frameSize_;
}

void AacFramePacker::EmitPadded(const EmitFn& emit) {
  if (fill_ == 0 && !MakeRoom()) return;
  av_samples_set_silence(buffer_->extended_data, fill_, frameSize_ - fill_, channels_,
                         static_cast<AVSampleFormat>(format_));
  fill_ = 0;
  Emit(buffer_.get(), bufferPts_, emit);
}

void AacFramePacker::Finish(int64_t endPts, int maxSilentFrames, const EmitFn& emit) {
  if (!buffer_ || EndPts() == AV_NOPTS_VALUE) return;
  if (fill_ > 0) {
    if (endPts != AV_NOPTS_VALUE && bufferPts_ >= endPts) {
      fill_ = 0;  // all of it after the end
    } else {
      EmitPadded(emit);
    }
  }
  if (endPts == AV_NOPTS_VALUE) return;
  for (int n = 0; n < maxSilentFrames && endPts - (lastPts_ + frameSize_) > frameSize_ / 2; ++n) {
    bufferPts_ = lastPts_ + frameSize_;
    EmitPadded(emit);
  }
}
