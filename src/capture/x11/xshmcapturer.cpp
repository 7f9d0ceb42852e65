#include "capture/x11/xshmcapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/x11/bgraframe.h"
#include "capture/x11/framepacer.h"

extern "C" {
#include <libavutil/time.h>
}
#include "capture/x11/monitorimage.h"
#include "capture/x11/x11screen.h"
#include "core/avptr.h"

namespace {

constexpr int64_t kResetPause = 300000;  // microseconds between recovery attempts
constexpr int kAttemptsBeforeError = 3;

}  // namespace

XShmCapturer::~XShmCapturer() {
  running = false;
  if (captureThread.joinable()) captureThread.join();
  Deinit();
}

bool XShmCapturer::Probe(MonitorHandle monitor) {
  CaptureParams probeParams;
  probeParams.mode = FullScreen;
  probeParams.monitor = monitor;
  XShmCapturer probe;
  return probe.Init(probeParams);
}

bool XShmCapturer::Init(const CaptureParams& newParams) {
  if (initialized) {
    LOG(ERROR) << "xshm has inited";
    return false;
  }
  params = newParams;
  ScreenRect rect;
  if (!connection.Open("") || !GetCaptureRect(connection.GetDisplay(), params, &rect)) {
    Deinit();
    return false;
  }
  captureRect = rect;
  frameWidth = RectWidth(rect);
  frameHeight = RectHeight(rect);
  frameBuffer.reset(new uint8_t[static_cast<size_t>(frameWidth) * frameHeight * 4]());
  if (!OpenCapture(connection.GetName())) {
    Deinit();
    return false;
  }
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "init xshm successfully," << frameWidth << "x" << frameHeight << " at " << rect.left << ","
            << rect.top;
  return true;
}

bool XShmCapturer::OpenCapture(const std::string& displayName) {
  if ((!connection.IsOpen() || connection.IsLost()) && !connection.Open(displayName)) return false;
  area = MakeCaptureArea(captureRect, GetRootRect(connection.GetDisplay()));
  if (area.HasVisible()) {
    if (!segment.Create(connection, RectWidth(area.visible), RectHeight(area.visible))) return false;
    if (!segment.Get(area.visible.left, area.visible.top)) {
      LOG(ERROR) << "get shm image failed:" << connection.TakeError();
      return false;
    }
  }
  if (params.recordMouse) cursor.Setup(connection.GetDisplay());
  return true;
}

void XShmCapturer::CloseCapture() {
  segment.Destroy();
  picture = nullptr;
  cursor.Reset();
  connection.Close();
}

void XShmCapturer::Deinit() {
  Stop();
  LOG(INFO) << "xshmcapturer deinits";
  CloseCapture();
  frameBuffer.reset();
  initialized = false;
}

bool XShmCapturer::Start() {
  if (running) {
    LOG(ERROR) << "record desktop xshm is already running";
    return true;
  }
  if (!initialized) return false;
  running = true;
  captureThread = std::thread(&XShmCapturer::CaptureLoop, this);
  return true;
}

bool XShmCapturer::Stop() {
  running = false;
  if (captureThread.joinable() && captureThread.get_id() != std::this_thread::get_id()) captureThread.join();
  return true;
}

bool XShmCapturer::CaptureFrame(uint8_t* dst, int* width, int* height) {
  if (running) {
    LOG(ERROR) << "capture frame refused while the capture thread runs";
    return false;
  }
  if (!initialized) {
    LOG(ERROR) << "xshm doesn't init,need init again";
    return false;
  }
  *width = frameWidth;
  *height = frameHeight;
  if (!GrabFrame()) return false;
  if (dst != nullptr) memcpy(dst, picture, static_cast<size_t>(frameWidth) * frameHeight * 4);
  return true;
}

bool XShmCapturer::CaptureImage(MonitorHandle monitor, uint8_t** image, int* width, int* height) {
  return GrabMonitorImage(monitor, image, width, height);
}

bool XShmCapturer::GrabFrame() {
  if (!connection.IsLost() && (!area.HasVisible() || segment.Get(area.visible.left, area.visible.top))) {
    // The usual case, a rectangle wholly on screen: the shared image is the
    // frame. Otherwise it is copied into place with black around it.
    if (ImageIsWholeFrame(area, segment.Image())) {
      picture = segment.Pixels();
    } else {
      CopyIntoFrame(area, segment.Image(), frameBuffer.get());
      picture = frameBuffer.get();
    }
    return true;
  }
  if (connection.IsLost()) {
    LOG(ERROR) << "X connection of xshm lost,need to reset";
    // Only the thread that met the loss may close the display.
    CloseCapture();
  } else {
    LOG(ERROR) << "get shm image failed:" << connection.TakeError();
  }
  return false;
}

void XShmCapturer::Recover() {
  const std::string displayName = connection.GetName();
  for (int attempt = 1; running; ++attempt) {
    CloseCapture();
    if (!SleepWhileRunning(kResetPause, running)) return;
    if (OpenCapture(displayName)) {
      LOG(INFO) << "xshm capture recovered after " << attempt << " attempts";
      return;
    }
    if (attempt == kAttemptsBeforeError && onError) onError(-1);
  }
}

void XShmCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params.frameRate);
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = av_gettime_relative();
    if (!GrabFrame()) {
      Recover();
      continue;
    }
    if (params.recordMouse) cursor.Draw(connection.GetDisplay(), captureRect, picture);
    FillBgraFrame(frame.get(), picture, frameWidth, frameHeight, AV_PICTURE_TYPE_NONE, takenAt);
    if (onFrame) {
      onFrame(frame.get());
      ++framesDelivered;
    }
  }
  // A connection lost on this thread can only be closed here.
  if (connection.IsLost()) CloseCapture();
  LOG(INFO) << "EXITS RECORDING";
}
