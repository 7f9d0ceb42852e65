#pragma once

#include <cstdint>
#include <memory>

#include "capture/windowcapturerinterface.h"
#include "capture/x11/capturearea.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/x11connection.h"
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
class XShmCapturer : public WindowCapturerInterface {
 public:
  XShmCapturer() = default;
  ~XShmCapturer() override;

  // Sets up capture of the monitor's rectangle on a throw-away object.
  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& params) override;
  bool Start() override;
  bool Stop() override;
  // The current image of the capture rectangle, without the pointer. Needs
  // Init; width and height receive the frame size.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  bool CaptureImage(MonitorHandle monitor, uint8_t** image, int* width, int* height) override;

  // Stops, then releases the connection, the segment and the frame buffer.
  void Deinit();

 private:
  bool OpenCapture(const std::string& displayName);
  void CloseCapture();
  bool GrabFrame();
  void Recover();
  void CaptureLoop();

  CaptureParams params;
  X11Connection connection;
  XShmSegment segment;
  CursorPainter cursor;
  CaptureArea area;
  std::unique_ptr<uint8_t[]> frameBuffer;
  uint8_t* picture = nullptr;  // the last grab: the shared image or frameBuffer
  int frameWidth = 0;
  int frameHeight = 0;
};
