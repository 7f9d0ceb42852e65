#include "capture/win/streamclock.h"

#include <algorithm>

int64_t StreamClock::Place(int64_t stampUs, uint64_t position, int64_t nowUs) {
  const int64_t offset = static_cast<int64_t>(position / static_cast<uint64_t>(rate_)) * 1000000 +
                         static_cast<int64_t>(position % static_cast<uint64_t>(rate_)) * 1000000 / rate_;
  const int64_t estimate = stampUs - offset;
  if (started_ && position == lastPosition_) return stampUs;  // a device whose position says nothing
  if (!started_ || position < lastPosition_) {
    // The first packet, or a device that counts from the start again.
    started_ = true;
    blockStart_ = nowUs;
    blockMin_ = estimate;
    previousMin_ = estimate;
  } else if (nowUs - blockStart_ >= kWindowUs) {
    previousMin_ = blockMin_;
    blockMin_ = estimate;
    blockStart_ = nowUs;
  } else {
    blockMin_ = std::min(blockMin_, estimate);
  }
  lastPosition_ = position;
  return std::min(blockMin_, previousMin_) + offset;
}
