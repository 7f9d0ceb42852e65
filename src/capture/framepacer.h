#pragma once

#include <atomic>
#include <cstdint>

// The capture schedule: slot n starts at start + n x interval (microseconds
// of CaptureClockNow(), the exact interval rounded per slot, so that a
// rate like 30000/1001 keeps its pace over hours), the first slot at the
// first wait. A capture that
// ends after the next slot began starts the following one at once; slots
// that passed entirely are skipped, never made up with a burst of frames.
//
// Threads: the capture thread.
class FramePacer {
 public:
  // frameRate_ <= 0 paces at 25 frames per second.
  explicit FramePacer(double frameRate);

  int64_t Interval() const { return interval_; }

  // Waits for the next slot. Returns the number of slots skipped because
  // the previous capture ran late, or -1 when `running` was cleared during
  // the wait.
  int64_t WaitNextSlot(const std::atomic<bool>& running);

 private:
  // Microseconds from the start to slot n.
  int64_t SlotOffset(int64_t n) const;

  double exactInterval_;  // microseconds
  int64_t interval_;
  int64_t start_ = -1;
  int64_t nextSlot_ = 0;
};

// Sleeps for `duration` microseconds or until `running` is cleared,
// whichever comes first. False when `running` was cleared.
bool SleepWhileRunning(int64_t duration, const std::atomic<bool>& running);
