#include "capture/x11/ximagecapturer.h"

#include <glog/logging.h>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"

extern "C" {
#include <libavutil/time.h>
}
#include "capture/x11/x11screen.h"
#include "core/avptr.h"

namespace {

// Whether the root window hands out pixels in the layout the frames use,
// judged on one pixel at (x, y).
bool HasBgrxPixels(X11Connection& connection, int x, int y) {
  XImage* image = XGetImage(connection.GetDisplay(), connection.GetRoot(), x, y, 1, 1, AllPlanes, ZPixmap);
  const bool usable = IsBgrxImage(image);
  if (image != nullptr) DestroyXImage(image);
  if (!usable) LOG(ERROR) << "get image failed: the root window is not 32-bit BGRX," << connection.TakeError();
  return usable;
}

}  // namespace

XImageCapturer::XImageCapturer() : X11Capturer("ximage") {}

XImageCapturer::~XImageCapturer() {
  JoinCaptureThread();
  Deinit();
}

bool XImageCapturer::Probe(MonitorHandle monitor) { return ProbeWith<XImageCapturer>(monitor); }

bool XImageCapturer::Init(const CaptureParams& newParams) {
  if (initialized) return false;
  if (!OpenRectangle(newParams) ||
      (area.HasVisible() && !HasBgrxPixels(connection, area.visible.left, area.visible.top))) {
    Deinit();
    return false;
  }
  // Black until the first grab: a refused grab hands on the picture before.
  CopyIntoFrame(area, nullptr, frameBuffer.get());
  if (params.recordMouse) cursor.Setup(connection.GetDisplay());
  MarkInitialized();
  return true;
}

void XImageCapturer::Deinit() {
  Stop();
  cursor.Reset();
  connection.Close();
  frameBuffer.reset();
  initialized = false;
}

bool XImageCapturer::CaptureFrame(uint8_t*, int*, int*) { return false; }

int XImageCapturer::CaptureOnce(int64_t takenAt) {
  if (!connection.IsOpen()) {
    LOG(ERROR) << "X connection of ximage is closed";
    return -1;
  }
  if (connection.IsLost()) return ConnectionLost();
  if (area.HasVisible()) {
    XImage* image = XGetImage(connection.GetDisplay(), connection.GetRoot(), area.visible.left, area.visible.top,
                              RectWidth(area.visible), RectHeight(area.visible), AllPlanes, ZPixmap);
    if (image == nullptr) {
      if (connection.IsLost()) return ConnectionLost();
      // Refused this time: the previous picture goes out again.
      LOG(ERROR) << "get image failed:" << connection.TakeError();
      return 0;
    }
    CopyIntoFrame(area, image, frameBuffer.get());
    DestroyXImage(image);
  } else {
    CopyIntoFrame(area, nullptr, frameBuffer.get());
  }
  if (params.recordMouse) {
    cursor.Draw(connection.GetDisplay(), captureRect, frameBuffer.get(), nullptr, PointerEffectsAt(takenAt), takenAt);
  }
  return 0;
}

int XImageCapturer::ConnectionLost() {
  LOG(ERROR) << "X connection of ximage lost";
  // Only the thread that met the loss may close the display.
  cursor.Reset();
  connection.Close();
  return -1;
}

void XImageCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params.frameRate);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    result = CaptureOnce(takenAt);
    if (result != 0) break;
    FillBgraFrame(frame.get(), frameBuffer.get(), frameWidth, frameHeight, AV_PICTURE_TYPE_I, takenAt);
    if (onFrame) {
      onFrame(frame.get());
      ++framesDelivered;
    }
  }
  if (connection.IsLost()) ConnectionLost();
  if (result != 0 && onError) onError(result);
  LOG(INFO) << "XImage capturer exits";
}
