#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "capture/framedamage.h"
#include "capture/windowcapturerinterface.h"

// A screen source for tests: a moving BGRA picture of a given size, paced
// at CaptureParams::frameRate on its own thread, one reused AVFrame,
// timestamps from CaptureClockNow().
//
// The picture: a horizontal gradient, a white 32x32 square moving one
// square per frame along the top, and a black background below the middle.
class SyntheticScreenCapturer : public WindowCapturerInterface {
 public:
  SyntheticScreenCapturer(int width, int height);
  ~SyntheticScreenCapturer() override;

  bool Probe(MonitorHandle) override { return true; }
  bool Init(const CaptureParams& params) override;
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  StillImage CaptureImage(MonitorHandle monitor) override;

  // Every frame shows picture 0 (a still screen). Any thread.
  void SetStill(bool still) { still_ = still; }
  // Frames carry the time they were due (a punctual capture) instead of the
  // time the thread got to them, so a busy machine does not move them.
  void SetScheduledTimestamps(bool scheduled) { scheduled_ = scheduled; }
  // Each frame is handed over this long after it was taken (a capture
  // thread that runs behind): its timestamp lies that far in the past.
  void SetDeliveryDelay(int64_t microseconds) { delay_ = microseconds; }

  // Frames say what changed since the previous one (the square's old and
  // new place; nothing on a still screen), the first one whole.
  void SetReportsDamage(bool reports) { reportsDamage_ = reports; }
  // True once every frame due at or before `time` (capture clock) has been
  // handed on.
  bool DeliveredUpTo(int64_t time) const;
  // The square of picture n.
  ScreenRect SquareOf(int64_t n) const;

  // Draws picture number n into dst (width * height * 4 bytes).
  void Draw(int64_t n, uint8_t* dst) const;

 private:
  void CaptureLoop() override;

  int width_;
  int height_;
  double frameRate_ = 25;
  std::atomic<bool> still_{false};
  std::atomic<int64_t> nextDue_{INT64_MIN};  // when the frame after the last one handed on is due
  bool scheduled_ = false;
  int64_t delay_ = 0;
  bool reportsDamage_ = false;
  FrameDamage damage_;
  std::vector<uint8_t> buffer_;
};
