#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "capture/capturearea.h"
#include "capture/pointereffects.h"
#include "capture/windowcapturerinterface.h"

// Screen capture with GDI copies: each frame BitBlts the capture rectangle
// from the screen into a 32-bit top-down DIB, draws the cursor icon and
// hands the buffer to onFrame, on a steady schedule of the frame rate
// (slots fixed from the start; a late frame skips slots and counts them).
// Parts of a region beyond the virtual screen are black. With the pointer
// recorded, its highlight and click rings (PointerEffects; presses from a
// MouseHook that runs while the capture thread does) are drawn into the
// DIB's pixels before the cursor icon.
//
// Threads: Init, Start, Stop, Deinit, CaptureImage and the destructor on
// the owner's thread; the capture loop on the capture thread, which alone
// touches the frame buffer while running.
class GdiCapturer : public WindowCapturerInterface {
 public:
  GdiCapturer() : WindowCapturerInterface("gdi") {}
  ~GdiCapturer() override;
  GdiCapturer(const GdiCapturer&) = delete;
  GdiCapturer& operator=(const GdiCapturer&) = delete;

  // GDI is always there.
  bool Probe(MonitorHandle monitor) override { return true; }
  bool Init(const CaptureParams& newParams) override;
  // Not offered by this capturer: false, nothing touched.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override { return false; }
  // The monitor's rectangle (null handle: the primary monitor), opaque.
  StillImage CaptureImage(MonitorHandle monitor) override;
  // Stops the capture thread and frees the frame buffer.
  virtual void Deinit();

 private:
  // One frame, taken at `takenAt`, into frameBuffer_: 0, or -1 when the
  // screen cannot be read.
  int CaptureOnce(int64_t takenAt);
  void CaptureLoop() override;
  void LogAlreadyRunning() const override;
  void LogStarted() const override;

  double frameRate_ = 0;
  CaptureParams params_;
  std::unique_ptr<uint8_t[]> frameBuffer_;
  unsigned bufferSize_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  CURSORINFO cursorInfo_{};
  PointerEffects effects_;  // the highlight and click rings under the cursor icon
};
