#include "engine/aacframepacker.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

bool AacFramePacker::Init(int channels, int frameSize, int sampleFormat, int sampleRate) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(sampleFormat);
  bytesPerSample_ = av_get_bytes_per_sample(format);
  if (channels <= 0 || frameSize <= 0 || bytesPerSample_ <= 0 || sampleRate <= 0) return false;
  channels_ = channels;
  format_ = sampleFormat;
  frameSize_ = frameSize;
  planar_ = av_sample_fmt_is_planar(format) != 0;
  // The same 40 ms under which a source's gap is not filled with silence:
  // anything smaller is jitter of the source, not a hole in the timeline.
  tolerance_ = sampleRate / 25;
  buffer_.assign(size_t(channels) * frameSize * bytesPerSample_, 0);
  fill_ = 0;
  lastPts_ = INT64_MIN;
  return true;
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

void AacFramePacker::Push(const AVFrame* frame, const EmitFn& emit) {
  if (buffer_.empty() || frame->nb_samples <= 0 || frame->ch_layout.nb_channels != channels_) return;
  const int planeBytes = frameSize_ * bytesPerSample_;
  int offset = 0;
  while (offset < frame->nb_samples) {
    if (fill_ == 0) bufferPts_ = StartPts(frame, offset);
    const int take = std::min(frameSize_ - fill_, frame->nb_samples - offset);
    if (planar_) {
      for (int c = 0; c < channels_; ++c) {
        std::memcpy(buffer_.data() + c * planeBytes + fill_ * bytesPerSample_,
                    frame->extended_data[c] + offset * bytesPerSample_, size_t(take) * bytesPerSample_);
      }
    } else {
      const int sampleBytes = bytesPerSample_ * channels_;
      std::memcpy(buffer_.data() + fill_ * sampleBytes, frame->extended_data[0] + offset * sampleBytes,
                  size_t(take) * sampleBytes);
    }
    fill_ += take;
    offset += take;
    if (fill_ == frameSize_) {
      lastPts_ = bufferPts_;
      emit(buffer_.data(), static_cast<int>(buffer_.size()), bufferPts_);
      fill_ = 0;
    }
  }
}

int64_t AacFramePacker::EndPts() const {
  if (fill_ > 0) return bufferPts_ + fill_;
  return lastPts_ == INT64_MIN ? AV_NOPTS_VALUE : lastPts_ + frameSize_;
}

void AacFramePacker::EmitPadded(const EmitFn& emit) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(format_);
  const int planes = planar_ ? channels_ : 1;
  std::vector<uint8_t*> data(planes);
  for (int p = 0; p < planes; ++p) data[p] = buffer_.data() + size_t(p) * frameSize_ * bytesPerSample_;
  av_samples_set_silence(data.data(), fill_, frameSize_ - fill_, channels_, format);
  lastPts_ = bufferPts_;
  fill_ = 0;
  emit(buffer_.data(), static_cast<int>(buffer_.size()), bufferPts_);
}

void AacFramePacker::Finish(int64_t endPts, int maxSilentFrames, const EmitFn& emit) {
  if (buffer_.empty() || EndPts() == AV_NOPTS_VALUE) return;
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
