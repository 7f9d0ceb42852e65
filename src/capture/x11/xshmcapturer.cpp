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
  if (!OpenRectangle(newParams) || !OpenCapture(connection_.GetName())) {
    Deinit();
    return false;
  }
  MarkInitialized();
  return true;
}

bool XShmCapturer::OpenCapture(const std::string& displayName) {
  if ((!connection_.IsOpen() || connection_.IsLost()) && !connection_.Open(displayName)) return false;
  area_ = MakeCaptureArea(captureRect, GetRootRect(connection_.GetDisplay()));
  if (area_.HasVisible()) {
    if (!segment_.Create(connection_, RectWidth(area_.visible), RectHeight(area_.visible))) return false;
    if (!segment_.Get(area_.visible.left, area_.visible.top)) {
      LOG(ERROR) << "get shm image failed:" << connection_.TakeError();
      return false;
    }
  }
  if (params_.recordMouse) cursor_.Setup(connection_.GetDisplay());
  pictureKept_ = false;
  if (params_.trackChanges && area_.HasVisible() && ImageIsWholeFrame(area_, segment_.Image())) OpenChangeTracking();
  return true;
}

void XShmCapturer::OpenChangeTracking() {
  if (!damage_.Open(connection_)) return;
  if (!scratch_.Create(connection_, RectWidth(area_.visible), RectHeight(area_.visible))) {
    LOG(ERROR) << "no second shm segment, every frame is grabbed whole";
    damage_.Reset();
  }
}

void XShmCapturer::CloseCapture() {
  damage_.Reset();
  scratch_.Destroy();
  underlay_.Clear();
  pictureKept_ = false;
  segment_.Destroy();
  picture_ = nullptr;
  cursor_.Reset();
  connection_.Close();
}

void XShmCapturer::Deinit() {
  Stop();
  LOG(INFO) << "xshmcapturer deinits";
  CloseCapture();
  frameBuffer_.reset();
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
  *width = frameWidth_;
  *height = frameHeight_;
  pictureKept_ = false;  // this picture has no pointer and no damage taken
  if (!GrabFrame()) return false;
  if (dst != nullptr) memcpy(dst, picture_, static_cast<size_t>(frameWidth_) * frameHeight_ * 4);
  return true;
}

bool XShmCapturer::GrabFrame() {
  if (!connection_.IsLost() && (!area_.HasVisible() || segment_.Get(area_.visible.left, area_.visible.top))) {
    // The usual case, a rectangle wholly on screen: the shared image is the
    // frame. Otherwise it is copied into place with black around it.
    if (ImageIsWholeFrame(area_, segment_.Image())) {
      picture_ = segment_.Pixels();
    } else {
      CopyIntoFrame(area_, segment_.Image(), frameBuffer_.get());
      picture_ = frameBuffer_.get();
    }
    return true;
  }
  return GrabFailed();
}

bool XShmCapturer::GrabFailed() {
  if (connection_.IsLost()) {
    LOG(ERROR) << "X connection of xshm lost,need to reset";
    // Only the thread that met the loss may close the display.
    CloseCapture();
  } else {
    LOG(ERROR) << "get shm image failed:" << connection_.TakeError();
  }
  return false;
}

bool XShmCapturer::GrabChanges(int64_t takenAt) {
  // The kept picture without its pointer: the screen as last grabbed.
  if (pictureKept_) {
    underlay_.Restore(picture_, frameWidth_);
  } else {
    underlay_.Clear();
  }
  std::vector<ScreenRect> rootRects;
  bool screenChanged = false;
  if (!damage_.Collect(&rootRects, &screenChanged)) return GrabFailed();
  std::vector<ScreenRect> changed = MergeRects(ToFrameRects(rootRects, area_.visible, area_.frameRect), kMaxGrabRects);
  // A whole grab may show changes made after the damage was collected, so
  // it cannot name its changed rectangles.
  const bool whole =
      !pictureKept_ || screenChanged || TotalArea(changed) * 2 > static_cast<int64_t>(frameWidth_) * frameHeight_;
  frameDamage_.whole = whole;
  frameDamage_.rects.clear();
  pictureKept_ = false;
  if (whole ? !GrabFrame() : !GrabRects(changed)) return false;
  pictureKept_ = picture_ == segment_.Pixels();
  const DrawnPointer previous = lastPointer_;
  lastPointer_ = DrawnPointer{};
  if (params_.recordMouse) {
    lastPointer_ =
        cursor_.Draw(connection_.GetDisplay(), captureRect, picture_, &underlay_, PointerEffectsAt(takenAt), takenAt);
  }
  if (!whole) {
    frameDamage_.rects = std::move(changed);
    AddPointerDamage(previous);
  }
  return true;
}

bool XShmCapturer::GrabRects(const std::vector<ScreenRect>& rects) {
  const size_t frameStride = static_cast<size_t>(frameWidth_) * 4;
  for (const ScreenRect& rect : rects) {
    const int width = RectWidth(rect);
    const int height = RectHeight(rect);
    if (!scratch_.GetRect(area_.frameRect.left + rect.left, area_.frameRect.top + rect.top, width, height)) {
      return GrabFailed();
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const uint8_t* source = scratch_.Pixels();
    uint8_t* target = picture_ + frameStride * rect.top + static_cast<size_t>(rect.left) * 4;
    for (int row = 0; row < height; ++row, source += rowBytes, target += frameStride) memcpy(target, source, rowBytes);
  }
  return true;
}

void XShmCapturer::AddPointerDamage(const DrawnPointer& previous) {
  bool underChanged = false;
  for (const ScreenRect& rect : frameDamage_.rects) {
    underChanged = underChanged || (previous.drawn && RectsOverlap(rect, previous.rect)) ||
                   (lastPointer_.drawn && RectsOverlap(rect, lastPointer_.rect));
  }
  if (!underChanged && previous.SameAs(lastPointer_)) return;
  if (previous.drawn) frameDamage_.rects.push_back(previous.rect);
  if (lastPointer_.drawn) frameDamage_.rects.push_back(lastPointer_.rect);
}

void XShmCapturer::Recover() {
  const std::string displayName = connection_.GetName();
  for (int attempt = 1; running; ++attempt) {
    CloseCapture();
    if (!SleepWhileRunning(kResetPause, running)) return;
    if (OpenCapture(displayName)) {
      if (effects_.ShowsClicks()) buttons_.Open(displayName);
      LOG(INFO) << "xshm capture recovered after " << attempt << " attempts";
      return;
    }
    if (attempt == kAttemptsBeforeError && onError) onError(-1);
  }
}

void XShmCapturer::CaptureLoop() {
  AvFramePtr frame(av_frame_alloc());
  FramePacer pacer(params_.frameRate);
  pictureKept_ = false;
  lastPointer_ = DrawnPointer{};
  LOG(INFO) << (damage_.IsOpen() ? "xshm grabs only what changed" : "xshm grabs whole frames");
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    const bool tracked = damage_.IsOpen();
    if (!(tracked ? GrabChanges(takenAt) : GrabFrame())) {
      Recover();
      continue;
    }
    if (!tracked && params_.recordMouse) {
      cursor_.Draw(connection_.GetDisplay(), captureRect, picture_, nullptr, PointerEffectsAt(takenAt), takenAt);
    }
    FillBgraFrame(frame.get(), picture_, frameWidth_, frameHeight_, AV_PICTURE_TYPE_NONE, takenAt);
    if (onFrame) {
      onFrame(frame.get(), tracked ? &frameDamage_ : nullptr);
      ++framesDelivered;
    }
  }
  // A connection lost on this thread can only be closed here.
  if (connection_.IsLost()) CloseCapture();
  LOG(INFO) << "EXITS RECORDING";
}
