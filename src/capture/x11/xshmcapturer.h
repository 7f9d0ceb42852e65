#pragma once

#include <cstdint>
#include <memory>

#include "capture/framedamage.h"
#include "capture/x11/cursorpainter.h"
#include "capture/x11/damagetracker.h"
#include "capture/x11/pointerunderlay.h"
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
// Grabbing only what changed (trackChanges, a rectangle wholly on screen, a
// server with DAMAGE): the capture thread keeps its picture from frame to
// frame. Before each grab it collects the damage the server reported, then
// reads only those rectangles (through a second segment) into the kept
// picture; nothing at all when nothing changed. The pointer's underlay is
// put back first, so the kept picture never holds an old pointer. Each
// frame is handed with a FrameDamage naming the changed rectangles,
// the pointer's old and new place among them when it moved or changed or
// when what lies under it did (its place holds its highlight and click
// rings too, and while a ring grows and fades every frame names it); the first frame, the first after a recovery,
// one after a screen resize and one where more than half changed are
// grabbed whole and say so. Otherwise (trackChanges off, a rectangle past
// the screen's edge, no DAMAGE) every frame is grabbed whole and handed
// without one.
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
  // Logs why a grab failed and closes a lost connection; false.
  bool GrabFailed();
  void Recover();
  void CaptureLoop() override;

  void OpenChangeTracking();
  // One frame of change tracking: what changed, read into the kept picture,
  // the pointer drawn, frameDamage_ filled. False when a request failed.
  bool GrabChanges(int64_t takenAt);
  // Reads frame rectangles into the kept picture.
  bool GrabRects(const std::vector<ScreenRect>& rects);
  // Adds the pointer's old and new rectangle to frameDamage_ when they may
  // show something new.
  void AddPointerDamage(const DrawnPointer& previous);

  XShmSegment segment_;
  uint8_t* picture_ = nullptr;  // the last grab: the shared image or frameBuffer_

  DamageTracker damage_;
  XShmSegment scratch_;       // changed rectangles land here, then are copied into place
  PointerUnderlay underlay_;  // the kept picture's pixels under the drawn pointer
  DrawnPointer lastPointer_;  // where the pointer was drawn into the kept picture
  bool pictureKept_ = false;  // picture holds the previous frame (its pointer taken out first)
  FrameDamage frameDamage_;   // what the delivered frame changed
};
