#pragma once

#include <cstdint>
#include <memory>

#include "capture/x11/x11capturer.h"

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
class XImageCapturer : public X11Capturer {
 public:
  XImageCapturer();
  ~XImageCapturer() override;

  // Opens the display and reads a pixel of the monitor on a throw-away
  // object.
  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& params) override;
  // Not offered by this capturer: false, nothing touched.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;

  // Stops, then releases the connection and the frame buffer.
  void Deinit();

 private:
  int CaptureOnce(int64_t takenAt);
  // Closes the lost connection; -1.
  int ConnectionLost();
  void CaptureLoop() override;
};
