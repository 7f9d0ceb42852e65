#include "capture/x11/ximagecapturer.h"

#include <glog/logging.h>

#include "capture/x11/bgraframe.h"
#include "capture/x11/framepacer.h"

extern "C" {
#include <libavutil/time.h>
}
#include "capture/x11/monitorimage.h"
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

XImageCapturer::~XImageCapturer() {
  running = false;
  if (captureThread.joinable()) captureThread.join();
  Deinit();
}

bool XImageCapturer::Probe(MonitorHandle monitor) {
  CaptureParams probeParams;
  probeParams.mode = FullScreen;
  probeParams.monitor = monitor;
  XImageCapturer probe;
  return probe.Init(probeParams);
}

bool XImageCapturer::Init(const CaptureParams& newParams) {
  LOG(INFO) << "XImage capturer inits";
  if (initialized) return false;
  params = newParams;
  frameRate = params.frameRate;
  ScreenRect rect;
  if (!connection.Open("") || !GetCaptureRect(connection.GetDisplay(), params, &rect)) {
    Deinit();
    return false;
  }
  area = MakeCaptureArea(rect, GetRootRect(connection.GetDisplay()));
  if (area.HasVisible() && !HasBgrxPixels(connection, area.visible.left, area.visible.top)) {
    Deinit();
    return false;
  }
  captureRect = rect;
  frameWidth = RectWidth(rect);
  frameHeight = RectHeight(rect);
  frameBuffer.reset(new uint8_t[static_cast<size_t>(frameWidth) * frameHeight * 4]());
  if (params.recordMouse) cursor.Setup(connection.GetDisplay());
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "XImage capturer inits end," << frameWidth << "x" << frameHeight << " at " << rect.left << ","
            << rect.top;
  return true;
}

void XImageCapturer::Deinit() {
  Stop();
  cursor.Reset();
  connection.Close();
  frameBuffer.reset();
  initialized = false;
}

bool XImageCapturer::Start() {
  if (running) {
    LOG(INFO) << "record desktop ximage is already running";
    return true;
  }
  if (!initialized) return false;
  running = true;
  captureThread = std::thread(&XImageCapturer::CaptureLoop, this);
  LOG(INFO) << "XImage capturer starts";
  return true;
}

bool XImageCapturer::Stop() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
  return true;
}

bool XImageCapturer::CaptureFrame(uint8_t*, int*, int*) { return false; }

bool XImageCapturer::CaptureImage(MonitorHandle monitor, uint8_t** image, int* width, int* height) {
  return GrabMonitorImage(monitor, image, width, height);
}

int XImageCapturer::CaptureOnce() {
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
  if (params.recordMouse) cursor.Draw(connection.GetDisplay(), captureRect, frameBuffer.get());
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
  FramePacer pacer(frameRate);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = av_gettime_relative();
    result = CaptureOnce();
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
