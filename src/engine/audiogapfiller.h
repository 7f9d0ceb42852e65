#pragma once

#include <cstdint>

#include "core/avptr.h"

// Keeps one audio source's timeline continuous. A source that stalls (a
// device switch, a busy system) resumes with a timestamp later than its
// samples so far account for; silence fills that gap so that what follows
// keeps its time in the file.
//
// Used by one thread (the source's capture thread).
class AudioGapFiller {
 public:
  // Gaps shorter than this are capture jitter and left alone.
  static constexpr int64_t kThresholdUs = 40000;
  // Longest gap filled in one go.
  static constexpr int64_t kMaxGapUs = 10000000;

  // frame: pts in microseconds. Returns silence (same format, pts = where
  // the source's timeline stood) to push before frame, or null. The silence
  // frame is owned by the filler and valid until the next call.
  AVFrame* Check(const AVFrame* frame);
  // Silence (same format) from `fromPts` (its pts) up to the frame's pts,
  // to the sample, or null when the frame does not begin after it; owned
  // as Check's.
  AVFrame* Lead(const AVFrame* frame, int64_t fromPts);
  void Reset() { nextPts_ = INT64_MIN; }

 private:
  // Silence of `gap` microseconds just before the frame.
  AVFrame* SilenceBefore(const AVFrame* frame, int64_t gap);

  int64_t nextPts_ = INT64_MIN;
  AvFramePtr silence_;
};
