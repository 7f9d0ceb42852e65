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

int64_t CounterStampToTime(uint64_t stamp100ns, int64_t counterUs, int64_t nowUs) {
  // Rounding may put a stamp of this very moment a microsecond ahead.
  const uint64_t stampUs = stamp100ns / 10;
  if (counterUs < 0 || stampUs > static_cast<uint64_t>(counterUs) + 1) return -1;
  const int64_t age = counterUs - static_cast<int64_t>(stampUs);
  if (age > kOldestStampUs) return -1;
  return nowUs - std::max<int64_t>(age, 0);
}
