#pragma once

#include <windows.h>

#include "capture/pointereffects.h"
#include "capture/windowcapturerinterface.h"
#include "capture/win/windowpicture.h"

// Records one top-level window (CaptureParams::mode WindowCapture) with
// PrintWindow(PW_RENDERFULLCONTENT): the window's own content, covered and
// off-screen parts included, wherever it moves. The recording keeps the
// window's size at Init, made even for the encoder (an odd window's last
// column or row is left out; captureRect is that rectangle): a window
// resized later is scaled into it whole, centred between black bars. The pointer is drawn where it is over the
// window. A window that draws nothing for PrintWindow is copied from the
// screen (PrintWindowInto). A minimised window repeats its last picture; a
// closed one ends the capture with onError(CaptureWindowClosed). Frames go
// out on a steady schedule of the frame rate, as the GDI capturer's.
//
// Threads: Init, Start, Stop, Deinit, CaptureImage and the destructor on
// the owner's thread; the capture loop alone touches the canvases while
// running.
class PrintWindowCapturer : public WindowCapturerInterface {
 public:
  PrintWindowCapturer() : PrintWindowCapturer("printwindow") {}
  ~PrintWindowCapturer() override;
  PrintWindowCapturer(const PrintWindowCapturer&) = delete;
  PrintWindowCapturer& operator=(const PrintWindowCapturer&) = delete;

  // PrintWindow is always there.
  bool Probe(MonitorHandle monitor) override { return true; }
  // False unless params name a window that is there and has a size.
  bool Init(const CaptureParams& newParams) override;
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override { return false; }
  // The recorded window's picture (the monitor is not used).
  StillImage CaptureImage(MonitorHandle monitor) override;
  virtual void Deinit();

 protected:
  explicit PrintWindowCapturer(const char* name) : WindowCapturerInterface(name) {}
  // One picture into the frame canvas (the loop sends the canvas out
  // after it): 0, or the CaptureError that ends the capture
  // (CaptureWindowClosed when the window is gone).
  virtual int CaptureOnce();
  void CaptureLoop() override;
  // Puts part of `source` into the frame canvas: as it is when it has the
  // recording's size, else scaled to fit between black bars.
  void FitIntoFrame(const DibCanvas& source, const ScreenRect& part);

  CaptureParams params_;
  HWND window_ = nullptr;
  DibCanvas windowCanvas_;  // the whole window as PrintWindow draws it
  DibCanvas frameCanvas_;   // the recording's picture, frameWidth_ x frameHeight_
  int windowWidth_ = 0;     // the window's size at Init
  int windowHeight_ = 0;
  int frameWidth_ = 0;  // the same, even
  int frameHeight_ = 0;
  CURSORINFO cursorInfo_{};
  PointerEffects effects_;         // the highlight and click rings under the cursor icon
  bool copiedFromScreen_ = false;  // the last picture came from the screen
};
