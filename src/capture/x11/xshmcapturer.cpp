#include "capture/x11/xshmcapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/bgraframe.h"
#include "capture/framepacer.h"

extern "C" {
#include <libavutil/time.h>
}
#include "capture/x11/x11screen.h"
#include "core/avptr.h"

namespace {

constexpr int64_t kResetPause = 300000;  // microseconds between recovery attempts
constexpr int kAttemptsBeforeError = 3;

}  // namespace

XShmCapturer::XShmCapturer() : X11Capturer("xshm") {}

XShmCapturer::~XShmCapturer() {
  JoinCaptureThread();
  Deinit();
}

bool XShmCapturer::Probe(MonitorHandle monitor) { return ProbeWith<XShmCapturer>(monitor); }

bool XShmCapturer::Init(const CaptureParams& newParams) {
  if (initialized) {
    LOG(ERROR) << "xshm has inited";
    return false;
  }
  if (!OpenRectangle(newParams) || !OpenCapture(connection.GetName())) {
    Deinit();
    return false;
  }
  MarkInitialized();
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
