#include "engine/recordingclock.h"

extern "C" {
#include <libavutil/mathematics.h>
}

bool RecordingClock::Pause(int64_t now) {
  if (paused_) return false;
  pauseStart_ = now;  // before the flag: frame callbacks read both
  paused_ = true;
  return true;
}

bool RecordingClock::Resume(int64_t now, const std::function<void()>& reanchor) {
  if (!paused_) return false;
  accumulatedPause_ += now - pauseStart_;
  resumedAt_ = now;
  if (reanchor) reanchor();
  paused_ = false;
  return true;
}

bool RecordingClock::TakesPicture(int64_t captured) const {
  if (paused_ ? captured >= pauseStart_ : captured < resumedAt_) return false;
  return captured >= start_;  // not taken before the recording began
}

int64_t RecordingClock::StopOnTimeline(int64_t stoppedAt) const {
  return OnTimeline(paused_ ? pauseStart_.load() : stoppedAt);
}

void RecordingClock::MakeRelative(AVPacket* packet, AVRational timeBase) const {
  packet->pts -= av_rescale_q(start_, kTimeBase, timeBase);
}
