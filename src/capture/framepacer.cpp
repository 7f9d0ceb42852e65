#include "capture/framepacer.h"

#include "capture/captureclock.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr double kFallbackFrameRate = 25.0;
// Longest single sleep, so that Stop is noticed soon at low frame rates.
constexpr int64_t kSleepSlice = 20000;

}  // namespace

FramePacer::FramePacer(double frameRate)
    : exactInterval_(1000000.0 / (frameRate > 0 ? frameRate : kFallbackFrameRate)),
      interval_(static_cast<int64_t>(exactInterval_)) {
  if (interval_ <= 0) interval_ = 1;
  if (exactInterval_ < 1) exactInterval_ = 1;
}

int64_t FramePacer::SlotOffset(int64_t n) const { return std::llround(double(n) * exactInterval_); }

int64_t FramePacer::WaitNextSlot(const std::atomic<bool>& running) {
  const int64_t now = CaptureClockNow();
  if (start_ < 0) {
    start_ = now;
    nextSlot_ = 1;
    return 0;
  }
  const int64_t deadline = start_ + SlotOffset(nextSlot_);
  if (now >= deadline) {
    int64_t currentSlot = static_cast<int64_t>(double(now - start_) / exactInterval_);
    if (SlotOffset(currentSlot + 1) <= now - start_) ++currentSlot;
    const int64_t skipped = currentSlot - nextSlot_;
    nextSlot_ = currentSlot + 1;
    return skipped;
  }
  if (!SleepWhileRunning(deadline - now, running)) return -1;
  ++nextSlot_;
  return 0;
}

bool SleepWhileRunning(int64_t duration, const std::atomic<bool>& running) {
  const int64_t deadline = CaptureClockNow() + duration;
  for (;;) {
    if (!running) return false;
    const int64_t left = deadline - CaptureClockNow();
    if (left <= 0) return true;
    av_usleep(static_cast<unsigned>(std::min(left, kSleepSlice)));
  }
}
