#include "capture/sampletimeline.h"

#include <glog/logging.h>

#include <algorithm>

SampleTimeline::SampleTimeline(int sampleRate, int64_t toleranceUs, int64_t maxFillUs)
    : rate_(sampleRate > 0 ? sampleRate : 48000), tolerance_(toleranceUs), maxFill_(maxFillUs) {}

void SampleTimeline::Anchor(int64_t pts) {
  anchored_ = true;
  anchor_ = pts;
  count_ = 0;
}

int64_t SampleTimeline::NextPts() const { return anchor_ + count_ * 1000000 / rate_; }

void SampleTimeline::Advance(int64_t samples) { count_ += samples; }

int64_t SampleTimeline::UsToSamples(int64_t us) const { return us * rate_ / 1000000; }

SampleTimeline::Placement SampleTimeline::Place(int64_t measuredPts, int64_t samples) {
  Placement placement;
  if (!anchored_) {
    Anchor(measuredPts);
    return placement;
  }
  const int64_t drift = measuredPts - NextPts();
  if (drift > maxFill_) {
    LOG(INFO) << "audio timestamps jump by " << drift << " us";
    Anchor(measuredPts);
  } else if (drift > tolerance_) {
    placement.silence = UsToSamples(drift);
  } else if (drift < -tolerance_) {
    placement.skip = std::min(samples, UsToSamples(-drift));
  }
  return placement;
}

int64_t SampleTimeline::FillTo(int64_t until) {
  if (!anchored_) return 0;
  const int64_t gap = until - NextPts();
  if (gap <= 0) return 0;
  if (gap > maxFill_) {
    LOG(INFO) << "audio timestamps jump by " << gap << " us";
    Anchor(until);
    return 0;
  }
  return UsToSamples(gap);
}
