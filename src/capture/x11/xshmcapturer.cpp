#include "capture/x11/xshmcapturer.h"

#include <glog/logging.h>

#include <cstring>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"

extern "C" {
#include <libavutil/time.h>
}
#include "capture/x11/damagerects.h"
#include "capture/x11/x11screen.h"
#include "core/avptr.h"

namespace {

constexpr int64_t kResetPause = 300000;  // microseconds between recovery attempts
constexpr int kAttemptsBeforeError = 3;
// Changed rectangles are merged into this many grabs at most.
constexpr size_t kMaxGrabRects = 8;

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
  pictureKept = false;
  if (params.trackChanges && area.HasVisible() && ImageIsWholeFrame(area, segment.Image())) OpenChangeTracking();
  return true;
}

void XShmCapturer::OpenChangeTracking() {
  if (!damage.Open(connection)) return;
  if (!scratch.Create(connection, RectWidth(area.visible), RectHeight(area.visible))) {
    LOG(ERROR) << "no second shm segment, every frame is grabbed whole";
    damage.Reset();
  }
}

void XShmCapturer::CloseCapture() {
  damage.Reset();
  scratch.Destroy();
  underlay.Clear();
  pictureKept = false;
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
  pictureKept = false;  // this picture has no pointer and no damage taken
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
  return GrabFailed();
}

bool XShmCapturer::GrabFailed() {
  if (connection.IsLost()) {
    LOG(ERROR) << "X connection of xshm lost,need to reset";
    // Only the thread that met the loss may close the display.
    CloseCapture();
  } else {
    LOG(ERROR) << "get shm image failed:" << connection.TakeError();
  }
  return false;
}

bool XShmCapturer::GrabChanges(int64_t takenAt) {
  // The kept picture without its pointer: the screen as last grabbed.
  if (pictureKept) {
    underlay.Restore(picture, frameWidth);
  } else {
    underlay.Clear();
  }
  std::vector<ScreenRect> rootRects;
  bool screenChanged = false;
  if (!damage.Collect(&rootRects, &screenChanged)) return GrabFailed();
  std::vector<ScreenRect> changed = MergeRects(ToFrameRects(rootRects, area.visible, area.frameRect), kMaxGrabRects);
  // A whole grab may show changes made after the damage was collected, so
  // it cannot name its changed rectangles.
  const bool whole = !pictureKept || screenChanged ||
                     TotalArea(changed) * 2 > static_cast<int64_t>(frameWidth) * frameHeight;
  frameDamage.whole = whole;
  frameDamage.rects.clear();
  pictureKept = false;
  if (whole ? !GrabFrame() : !GrabRects(changed)) return false;
  pictureKept = picture == segment.Pixels();
  const DrawnPointer previous = lastPointer;
  lastPointer = DrawnPointer{};
  if (params.recordMouse) {
    lastPointer =
        cursor.Draw(connection.GetDisplay(), captureRect, picture, &underlay, PointerEffectsAt(takenAt), takenAt);
  }
  if (!whole) {
    frameDamage.rects = std::move(changed);
    AddPointerDamage(previous);
  }
  return true;
}

bool XShmCapturer::GrabRects(const std::vector<ScreenRect>& rects) {
  const size_t frameStride = static_cast<size_t>(frameWidth) * 4;
  for (const ScreenRect& rect : rects) {
    const int width = RectWidth(rect);
    const int height = RectHeight(rect);
    if (!scratch.GetRect(area.frameRect.left + rect.left, area.frameRect.top + rect.top, width, height)) {
      return GrabFailed();
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const uint8_t* source = scratch.Pixels();
    uint8_t* target = picture + frameStride * rect.top + static_cast<size_t>(rect.left) * 4;
    for (int row = 0; row < height; ++row, source += rowBytes, target += frameStride) memcpy(target, source, rowBytes);
  }
  return true;
}

void XShmCapturer::AddPointerDamage(const DrawnPointer& previous) {
  bool underChanged = false;
  for (const ScreenRect& rect : frameDamage.rects) {
    underChanged = underChanged || (previous.drawn && RectsOverlap(rect, previous.rect)) ||
                   (lastPointer.drawn && RectsOverlap(rect, lastPointer.rect));
  }
  if (!underChanged && previous.SameAs(lastPointer)) return;
  if (previous.drawn) frameDamage.rects.push_back(previous.rect);
  if (lastPointer.drawn) frameDamage.rects.push_back(lastPointer.rect);
}

void XShmCapturer::Recover() {
  const std::string displayName = connection.GetName();
  for (int attempt = 1; running; ++attempt) {
    CloseCapture();
    if (!SleepWhileRunning(kResetPause, running)) return;
    if (OpenCapture(displayName)) {
      if (effects.ShowsClicks()) buttons.Open(displayName);
      LOG(INFO) << "xshm capture recovered after " << attempt << " attempts";
      return;
    }
    if (attempt == kAttemptsBeforeError && onError) onError(-1);
  }
}

void XShmCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params.frameRate);
  pictureKept = false;
  lastPointer = DrawnPointer{};
  LOG(INFO) << (damage.IsOpen() ? "xshm grabs only what changed" : "xshm grabs whole frames");
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    const bool tracked = damage.IsOpen();
    if (!(tracked ? GrabChanges(takenAt) : GrabFrame())) {
      Recover();
      continue;
    }
    if (!tracked && params.recordMouse) {
      cursor.Draw(connection.GetDisplay(), captureRect, picture, nullptr, PointerEffectsAt(takenAt), takenAt);
    }
    FillBgraFrame(frame.get(), picture, frameWidth, frameHeight, AV_PICTURE_TYPE_NONE, takenAt);
    frame->opaque = tracked ? &frameDamage : nullptr;
    if (onFrame) {
      onFrame(frame.get());
      ++framesDelivered;
    }
    frame->opaque = nullptr;
  }
  // A connection lost on this thread can only be closed here.
  if (connection.IsLost()) CloseCapture();
  LOG(INFO) << "EXITS RECORDING";
}
