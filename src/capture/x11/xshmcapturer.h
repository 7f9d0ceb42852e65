#pragma once

#include <cstdint>
#include <memory>

#include "capture/x11/x11capturer.h"
#include "capture/x11/xshmsegment.h"

// The fast screen source: XShmGetImage of the capture rectangle of the root
// window into a shared-memory segment, the pointer drawn on top, one frame
// per slot of the frame-rate schedule. A rectangle wholly on screen is
// handed out straight from the segment; one reaching past the screen's edge
// is copied into the frame buffer with black around it.
//
// A failed grab (the server went away, the segment broke, the screen
// shrank under the rectangle) starts a recovery: every 300 ms the
// connection and the segment are torn down and made again on the same
// display, for the same rectangle, until it works or Stop; onError(-1) is
// reported once per recovery, when the third attempt has failed. Frames keep
// their size throughout.
//
// Threads: Probe, Init, Start, Stop, CaptureFrame, CaptureImage, Deinit and
// the destructor on the owner's thread; after Start only the capture thread
// touches the connection, so CaptureFrame is refused while running.
class XShmCapturer : public X11Capturer {
 public:
  XShmCapturer();
  ~XShmCapturer() override;

  // Sets up capture of the monitor's rectangle on a throw-away object.
  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& params) override;
  // The current image of the capture rectangle, without the pointer. Needs
  // Init; width and height receive the frame size.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;

  // Stops, then releases the connection, the segment and the frame buffer.
  void Deinit();

 private:
  bool OpenCapture(const std::string& displayName);
  void CloseCapture();
  bool GrabFrame();
  void Recover();
  void CaptureLoop() override;

  XShmSegment segment;
  uint8_t* picture = nullptr;  // the last grab: the shared image or frameBuffer
};
