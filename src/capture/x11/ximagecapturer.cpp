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
      (area_.HasVisible() && !HasBgrxPixels(connection_, area_.visible.left, area_.visible.top))) {
    Deinit();
    return false;
  }
  // Black until the first grab: a refused grab hands on the picture before.
  CopyIntoFrame(area_, nullptr, frameBuffer_.get());
  if (params_.recordMouse) cursor_.Setup(connection_.GetDisplay());
  MarkInitialized();
  return true;
}

void XImageCapturer::Deinit() {
  Stop();
  cursor_.Reset();
  connection_.Close();
  frameBuffer_.reset();
  initialized = false;
}

bool XImageCapturer::CaptureFrame(uint8_t*, int*, int*) { return false; }

int XImageCapturer::CaptureOnce(int64_t takenAt) {
  if (!connection_.IsOpen()) {
    LOG(ERROR) << "X connection of ximage is closed";
    return -1;
  }
  if (connection_.IsLost()) return ConnectionLost();
  if (area_.HasVisible()) {
    XImage* image = XGetImage(connection_.GetDisplay(), connection_.GetRoot(), area_.visible.left, area_.visible.top,
                              RectWidth(area_.visible), RectHeight(area_.visible), AllPlanes, ZPixmap);
    if (image == nullptr) {
      if (connection_.IsLost()) return ConnectionLost();
      // Refused this time: the previous picture goes out again.
      LOG(ERROR) << "get image failed:" << connection_.TakeError();
      return 0;
    }
    CopyIntoFrame(area_, image, frameBuffer_.get());
    DestroyXImage(image);
  } else {
    CopyIntoFrame(area_, nullptr, frameBuffer_.get());
  }
  if (params_.recordMouse) {
    cursor_.Draw(connection_.GetDisplay(), captureRect, frameBuffer_.get(), nullptr, PointerEffectsAt(takenAt),
                 takenAt);
  }
  return 0;
}

int XImageCapturer::ConnectionLost() {
  LOG(ERROR) << "X connection of ximage lost";
  // Only the thread that met the loss may close the display.
  cursor_.Reset();
  connection_.Close();
  return -1;
}

void XImageCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params_.frameRate);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    result = CaptureOnce(takenAt);
    if (result != 0) break;
    FillBgraFrame(frame.get(), frameBuffer_.get(), frameWidth_, frameHeight_, AV_PICTURE_TYPE_I, takenAt);
    if (onFrame) {
      onFrame(frame.get(), nullptr);
      ++framesDelivered;
    }
  }
  if (connection_.IsLost()) ConnectionLost();
  if (result != 0 && onError) onError(result);
  LOG(INFO) << "XImage capturer exits";
}
