#include "capture/win/printwindowcapturer.h"

#include <glog/logging.h>

#include "capture/bgraframe.h"
#include "capture/captureclock.h"
#include "capture/framepacer.h"
#include "capture/windowlist.h"
#include "capture/win/gdicursor.h"
#include "capture/win/mousehook.h"
#include "capture/win/timerresolution.h"
#include "core/avptr.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

PrintWindowCapturer::~PrintWindowCapturer() {
  JoinCaptureThread();
  initialized = false;
}

bool PrintWindowCapturer::Init(const CaptureParams& newParams) {
  if (initialized) return false;
  if (newParams.mode != WindowCapture || newParams.window.IsNull()) {
    LOG(ERROR) << "printwindow: no window to record";
    return false;
  }
  HWND target = ToHwnd(newParams.window);
  ScreenRect rect;
  if (!IsWindow(target) || !VisibleWindowRect(target, &rect)) {
    LOG(ERROR) << "printwindow: window " << newParams.window.id << " is not there";
    return false;
  }
  // A minimised window is recorded at its size when restored (black until
  // then).
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  if (IsIconic(target) && GetWindowPlacement(target, &placement)) {
    const RECT& normal = placement.rcNormalPosition;
    rect = ScreenRect{normal.left, normal.top, normal.right, normal.bottom};
  }
  // Even, for the encoder: an odd window's last column or row is left out.
  const int evenWidth = RectWidth(rect) & ~1;
  const int evenHeight = RectHeight(rect) & ~1;
  if (evenWidth <= 0 || evenHeight <= 0 || !frameCanvas_.Resize(evenWidth, evenHeight)) {
    LOG(ERROR) << "printwindow: window " << newParams.window.id << " has no size: " << RectWidth(rect) << "x"
               << RectHeight(rect);
    return false;
  }
  params_ = newParams;
  window_ = target;
  windowWidth_ = RectWidth(rect);
  windowHeight_ = RectHeight(rect);
  frameWidth_ = evenWidth;
  frameHeight_ = evenHeight;
  captureRect = ScreenRect{rect.left, rect.top, rect.left + frameWidth_, rect.top + frameHeight_};
  PatBlt(frameCanvas_.dc(), 0, 0, frameWidth_, frameHeight_, BLACKNESS);
  effects_.Configure(params_.recordMouse && params_.highlightPointer, params_.recordMouse && params_.showClicks);
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "printwindow: records window " << params_.window.id << " at " << rect.left << "," << rect.top << " "
            << frameWidth_ << "x" << frameHeight_;
  return true;
}

void PrintWindowCapturer::Deinit() {
  Stop();
  initialized = false;
}

int PrintWindowCapturer::CaptureOnce() {
  if (!IsWindow(window_)) {
    LOG(ERROR) << "printwindow: the recorded window was closed";
    return CaptureWindowClosed;
  }
  // A minimised window has no picture: the last one goes out again.
  if (IsIconic(window_)) return 0;
  ScreenRect part;
  ScreenRect screenRect;
  bool fromScreen = false;
  if (!PrintWindowInto(window_, &windowCanvas_, &part, &screenRect, &fromScreen)) {
    if (!IsWindow(window_)) {
      LOG(ERROR) << "printwindow: the recorded window was closed";
      return CaptureWindowClosed;
    }
    // A window between states (being resized, hung for a moment): the
    // previous picture goes out again.
    return 0;
  }
  if (fromScreen && !copiedFromScreen_) {
    LOG(INFO) << "printwindow: window " << params_.window.id
              << " draws nothing for PrintWindow or does not answer; copying what shows of it on the screen";
  }
  copiedFromScreen_ = fromScreen;
  // The pointer over the window, drawn into its own picture so that it
  // scales with it.
  if (params_.recordMouse) {
    const ScreenRect whole{screenRect.left - part.left, screenRect.top - part.top,
                           screenRect.left - part.left + windowCanvas_.width(),
                           screenRect.top - part.top + windowCanvas_.height()};
    if (effects_.Active()) {
      GdiFlush();
      POINT position{};
      const bool known = GetCursorPos(&position) != 0;
      const EffectsPlan plan = effects_.Plan(whole, PointerSpot{known, position.x, position.y}, CaptureClockNow());
      PointerEffects::Paint(plan, windowCanvas_.bits(), windowCanvas_.width(), windowCanvas_.height());
    }
    DrawCursorIcon(windowCanvas_.dc(), whole, &cursorInfo_);
  }
  FitIntoFrame(windowCanvas_, part);
  return 0;
}

void PrintWindowCapturer::FitIntoFrame(const DibCanvas& source, const ScreenRect& part) {
  const int width = RectWidth(part);
  const int height = RectHeight(part);
  if (width == windowWidth_ && height == windowHeight_) {
    BitBlt(frameCanvas_.dc(), 0, 0, frameWidth_, frameHeight_, source.dc(), part.left, part.top, SRCCOPY);
  } else {
    const ScreenRect target = LetterboxRect(width, height, frameWidth_, frameHeight_);
    PatBlt(frameCanvas_.dc(), 0, 0, frameWidth_, frameHeight_, BLACKNESS);
    SetStretchBltMode(frameCanvas_.dc(), HALFTONE);
    SetBrushOrgEx(frameCanvas_.dc(), 0, 0, nullptr);
    StretchBlt(frameCanvas_.dc(), target.left, target.top, RectWidth(target), RectHeight(target), source.dc(),
               part.left, part.top, width, height, SRCCOPY);
  }
  GdiFlush();
}

void PrintWindowCapturer::CaptureLoop() {
  TimerResolution timerResolution;
  MouseHook hook(effects_.ShowsClicks() ? &effects_ : nullptr);
  AvFramePtr frame(av_frame_alloc());
  if (!frame) LOG(ERROR) << "alloc frame failed";
  FramePacer pacer(params_.frameRate);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    result = CaptureOnce();
    if (result != 0) break;
    FillBgraFrame(frame.get(), frameCanvas_.bits(), frameWidth_, frameHeight_, AV_PICTURE_TYPE_I, takenAt);
    if (onFrame) {
      onFrame(frame.get(), nullptr);
      ++framesDelivered;
    }
  }
  if (result != 0 && onError) onError(result);
}

StillImage PrintWindowCapturer::CaptureImage(MonitorHandle) { return CaptureWindowImage(params_.window); }
