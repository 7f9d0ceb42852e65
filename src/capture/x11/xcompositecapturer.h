#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/framedamage.h"
#include "capture/windowcapturerinterface.h"
#include "capture/pointereffects.h"
#include "capture/x11/buttonwatcher.h"
#include "capture/x11/compositewindow.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/pointerunderlay.h"
#include "capture/x11/x11connection.h"

// One window's own content (CaptureParams::window, mode WindowCapture)
// through the Composite extension (CompositeWindow): the windows over it do
// not appear, and it is followed wherever it moves, because its pixels come
// from its own pixmap, not from the screen. The frames have the window's
// size at Init, made even for the encoder (an odd window's last column or
// row is left out); captureRect is that rectangle of the window then (root
// pixels, the window manager's frame not included).
//
// The capture thread keeps the window's picture from frame to frame and
// reads only what DAMAGE says was drawn into the window, once per slot of
// the frame-rate schedule (nothing when nothing was); each frame is handed
// with a FrameDamage like the screen capturers' (trackChanges off: every
// frame is read whole and handed without one). The pointer is drawn
// where it is over the window (its underlay put back before the next read).
//
// After a resize the pixmap is named again and the window's picture, at its
// new size, is scaled into the frame with its shape kept and black bars
// (letterboxed); such frames are whole. While the window is unmapped
// (minimised) the last picture is repeated. A window that is destroyed, or
// a connection that breaks, is reported once through onError
// (CaptureWindowClosed, CaptureFailed) and the capture thread ends.
//
// Threads: Probe, Init, Start, Stop, CaptureFrame, CaptureImage and the
// destructor on the owner's thread; after Start only the capture thread
// touches the connection, so CaptureFrame is refused while running.
class XCompositeCapturer : public WindowCapturerInterface {
 public:
  XCompositeCapturer();
  ~XCompositeCapturer() override;

  // Whether the display can record windows (Composite 0.2, DAMAGE, XFixes).
  bool Probe(MonitorHandle monitor) override;
  // False for any mode but WindowCapture, a window that does not exist, is
  // not shown or is smaller than 2 x 2, or a server without Composite.
  bool Init(const CaptureParams& params) override;
  // The window's current picture, without the pointer, scaled into the
  // frame size after a resize. Needs Init.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  // The monitor's picture, as the screen capturers give it.
  StillImage CaptureImage(MonitorHandle monitor) override;

 private:
  void CaptureLoop() override;
  void Close();
  // Reads the whole pixmap into the window's picture; false on failure.
  bool ReadWhole();
  // Reads window rectangles into the window's picture.
  bool ReadRects(const std::vector<ScreenRect>& rects);
  // One slot: events, damage, reads, pointer; fills frameDamage_ and points
  // picture at what is delivered. Returns CaptureWindowClosed or
  // CaptureFailed when the capture cannot go on, kNoFrame when this slot
  // has no picture, 0 otherwise.
  int Grab();
  static constexpr int kNoFrame = 1;
  void DrawPointer();
  void AddPointerDamage(const DrawnPointer& previous);
  // Whether the window's picture has the size the window had at Init.
  bool HasFirstSize() const;
  // Points picture at the window's picture (its even part), or scales it
  // into frameBuffer_ when the window's size changed.
  void Compose();

  CaptureParams params_;
  X11Connection connection_;
  CompositeWindow window_;
  CursorPainter cursor_;
  PointerEffects effects_;
  ButtonWatcher buttons_;  // open while clicks are shown
  PointerUnderlay underlay_;
  DrawnPointer lastPointer_;
  int windowWidth_ = 0;  // the window's size at Init
  int windowHeight_ = 0;
  int frameWidth_ = 0;  // the same, even
  int frameHeight_ = 0;
  std::vector<uint8_t> content_;  // the window's picture, at the pixmap's size
  int contentWidth_ = 0;
  int contentHeight_ = 0;
  bool contentKept_ = false;  // content holds the previous read (pointer taken out first)
  bool unmapped_ = false;
  bool stale_ = false;                      // a read failed: the pixmap is named again before the next
  std::unique_ptr<uint8_t[]> frameBuffer_;  // the letterboxed frame after a resize
  uint8_t* picture_ = nullptr;              // what the last Grab delivers
  FrameDamage frameDamage_;
};
