#pragma once

#include <cstdint>
#include <memory>

#include "capture/capturearea.h"
#include "capture/framedamage.h"
#include "capture/pointereffects.h"
#include "capture/portal/pipewirestream.h"
#include "capture/portal/portalscreencast.h"
#include "capture/windowcapturerinterface.h"

// The screen source of Wayland desktops: a screen cast of one monitor
// through the desktop portal, read from its PipeWire stream. The portal
// may ask the user which screen to share; its restore token is kept in the
// settings so that later casts start without asking. In WindowCapture mode
// the cast is of one window, which the user picks in the portal's dialog
// at every Init (no token is kept); the frames have the stream's size at
// the start, a later picture of another size is cropped or padded with
// black into it. A user who dismisses
// the portal's dialog makes Init fail with `initCancelled` set.
//
// Streams send a picture only when the screen changed; the capture thread
// keeps the frame-rate schedule by handing out the newest picture at every
// slot (the last one again while nothing changed). Until the first picture
// arrives no frame is delivered. Full-screen frames have the stream's
// size; a region is cropped from the monitor's stream, black where it
// reaches past the monitor. The pointer is in the stream's picture (the
// portal's embedded cursor mode) or drawn from the stream's cursor
// metadata where the portal offers only that. A stored restore token that
// the portal refuses is dropped from the settings and the user is asked
// instead.
//
// A cast that ends is reported once through onError: CaptureEnded when
// the portal closed the session (the user stopped sharing) or the stream
// ended (its node removed, disconnected), CaptureFailed when the stream
// broke, CaptureNoPicture when no picture came within 5 s of Start. The
// capture thread looks at every slot, so the report follows within a
// slot's time.
//
// Threads: Probe, Init, Start, Stop, CaptureImage and the destructor on the
// owner's thread (they talk to the portal and may wait for the user);
// CaptureFrame on any thread; the capture loop on the capture thread.
class PortalCapturer : public WindowCapturerInterface {
 public:
  PortalCapturer();
  ~PortalCapturer() override;

  // Whether the portal offers casting a monitor (asks nothing of the user).
  bool Probe(MonitorHandle monitor) override;
  bool Init(const CaptureParams& params) override;
  // The newest picture of the capture rectangle, without a drawn pointer;
  // waits up to a second for the first one. Needs Init.
  bool CaptureFrame(uint8_t* dst, int* width, int* height) override;
  // The newest picture of the cast monitor (the only one: null handle or
  // index 0), opaque. Opens a cast without the pointer when none is open
  // and keeps it for later calls.
  StillImage CaptureImage(MonitorHandle monitor) override;

 private:
  // Opens the cast of a monitor or a window (ScreenCastSource) and its
  // stream and learns the stream's size. withPosition: the pointer is
  // wanted as metadata, its position known.
  PortalResult OpenCast(bool withPointer, bool withPosition, uint32_t source);
  void CloseCast();
  void CaptureLoop() override;
  // The CaptureError that ends the cast now, 0 while it goes on.
  // sinceStart: microseconds since the capture thread started; seen: the
  // last picture handed out (0: none yet).
  int CastEnd(int64_t sinceStart, uint64_t seen);
  // Fills the slot's frame and damage_ (the frame is handed with it);
  // false while there is no picture yet.
  bool DeliverFrame(AVFrame* frame, int64_t takenAt, uint64_t* seen);

  CaptureParams params_;
  std::unique_ptr<PortalScreenCast> cast_;
  std::unique_ptr<PipeWireStream> stream_;
  bool drawPointer_ = false;  // the pointer comes as metadata and is drawn here
  ScreenRect monitorRect_{};  // the cast monitor in desktop pixels (a window: its stream's size)
  CaptureArea area_;          // the capture rectangle in the stream's pixels
  // The picture the delivered frame points into when it was handed over
  // as the stream made it; otherwise the frame is a copy in frameBuffer_,
  // of the picture numbered copied (0: none).
  std::shared_ptr<const StreamPicture> held_;
  std::unique_ptr<uint8_t[]> frameBuffer_;
  uint64_t copied_ = 0;
  FrameDamage damage_;  // what the delivered frame changed
  StreamCursor cursor_;
  // The highlight around the pointer; the stream says nothing of buttons,
  // so no clicks.
  PointerEffects effects_;
};
