#pragma once

#include <cstdint>
#include <memory>

#include "capture/pointereffects.h"
#include "capture/windowcapturerinterface.h"
#include "capture/x11/buttonwatcher.h"
#include "capture/x11/ximagearea.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/x11connection.h"

// What the two X11 screen capturers share: the connection, the capture
// rectangle and its frame buffer, the pointer painter and monitor previews.
//
// Threads: Init, Start, Stop, CaptureImage and the destructor on the
// owner's thread; CaptureLoop on the capture thread, which alone touches
// the connection after Start.
class X11Capturer : public WindowCapturerInterface {
 public:
  StillImage CaptureImage(MonitorHandle monitor) override;

 protected:
  // name: how the log lines call this capturer ("xshm", "ximage").
  explicit X11Capturer(const char* name) : WindowCapturerInterface(name) {}
  // The common first part of Init: opens the display, works out the capture
  // rectangle and sets captureRect, the frame size, the frame buffer and the
  // area. False (nothing to keep) when the display or the monitor is not
  // there.
  bool OpenRectangle(const CaptureParams& newParams);
  // The common last part of Init; sets up the pointer's effects.
  void MarkInitialized();
  // On the capture thread, for the frame taken at `now`: the effects to
  // draw with the pointer, the presses since the last frame handed to
  // them; null when the pointer has none.
  PointerEffects* PointerEffectsAt(int64_t now);

  // Sets up capture of the monitor's rectangle on a throw-away object.
  template <typename Capturer>
  static bool ProbeWith(MonitorHandle monitor) {
    CaptureParams probeParams;
    probeParams.mode = FullScreen;
    probeParams.monitor = monitor;
    Capturer probe;
    return probe.Init(probeParams);
  }

  CaptureParams params_;
  X11Connection connection_;
  CursorPainter cursor_;
  PointerEffects effects_;
  ButtonWatcher buttons_;  // open while clicks are shown
  CaptureArea area_;
  std::unique_ptr<uint8_t[]> frameBuffer_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
};
