#pragma once

#include <cstdint>
#include <memory>

#include "capture/windowcapturerinterface.h"
#include "capture/x11/capturearea.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/x11connection.h"

// The fallback screen source, for servers where shared memory cannot be
// set up (a remote display): XGetImage of the capture rectangle of the root
// window for every slot of the frame-rate schedule, copied into the frame
// buffer, the pointer drawn on top.
//
// A request the server refuses (e.g. the screen shrank under the
// rectangle) is logged and the previous picture is delivered again; a lost
// connection ends the capture thread after one onError(-1). There is no
// recovery: Stop still joins the ended thread.
//
// Threads: Probe, Init, Start, Stop, CaptureImage, Deinit and the
// destructor on the owner's thread; after Start only the capture thread
// touches the connection.
class XImageCapturer : public WindowCapturerInterface {
 public:
  XImageCapturer() = default;
  ~XImageCapturer() override;

  // Opens the display and reads a pixel of the monitor on a throw-away
  // object.
  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& params) override;
  bool Start() override;
  bool Stop() override;
  // Not offered by this capturer: false, nothing touched.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  bool CaptureImage(MonitorHandle monitor, uint8_t** image, int* width, int* height) override;

  // Stops, then releases the connection and the frame buffer.
  void Deinit();

 private:
  int CaptureOnce();
  // Closes the lost connection; -1.
  int ConnectionLost();
  void CaptureLoop();

  double frameRate = 0;
  CaptureParams params;
  X11Connection connection;
  CursorPainter cursor;
  CaptureArea area;
  std::unique_ptr<uint8_t[]> frameBuffer;
  int frameWidth = 0;
  int frameHeight = 0;
};
