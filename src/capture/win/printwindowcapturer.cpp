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
  if (evenWidth <= 0 || evenHeight <= 0 || !frameCanvas.Resize(evenWidth, evenHeight)) {
    LOG(ERROR) << "printwindow: window " << newParams.window.id << " has no size: " << RectWidth(rect) << "x"
               << RectHeight(rect);
    return false;
  }
  params = newParams;
  window = target;
  windowWidth = RectWidth(rect);
  windowHeight = RectHeight(rect);
  frameWidth = evenWidth;
  frameHeight = evenHeight;
  captureRect = ScreenRect{rect.left, rect.top, rect.left + frameWidth, rect.top + frameHeight};
  PatBlt(frameCanvas.dc(), 0, 0, frameWidth, frameHeight, BLACKNESS);
  effects.Configure(params.recordMouse && params.highlightPointer, params.recordMouse && params.showClicks);
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  LOG(INFO) << "printwindow: records window " << params.window.id << " at " << rect.left << "," << rect.top << " "
            << frameWidth << "x" << frameHeight;
  return true;
}

void PrintWindowCapturer::Deinit() {
  Stop();
  initialized = false;
}

int PrintWindowCapturer::CaptureOnce() {
  if (!IsWindow(window)) {
    LOG(ERROR) << "printwindow: the recorded window was closed";
    return CaptureWindowClosed;
  }
  // A minimised window has no picture: the last one goes out again.
  if (IsIconic(window)) return 0;
  ScreenRect part;
  ScreenRect screenRect;
  bool fromScreen = false;
  if (!PrintWindowInto(window, &windowCanvas, &part, &screenRect, &fromScreen)) {
    if (!IsWindow(window)) {
      LOG(ERROR) << "printwindow: the recorded window was closed";
      return CaptureWindowClosed;
    }
    // A window between states (being resized, hung for a moment): the
    // previous picture goes out again.
    return 0;
  }
  if (fromScreen && !copiedFromScreen) {
    LOG(INFO) << "printwindow: window " << params.window.id
              << " draws nothing for PrintWindow or does not answer; copying what shows of it on the screen";
  }
  copiedFromScreen = fromScreen;
  // The pointer over the window, drawn into its own picture so that it
  // scales with it.
  if (params.recordMouse) {
    const ScreenRect whole{screenRect.left - part.left, screenRect.top - part.top,
                           screenRect.left - part.left + windowCanvas.width(),
                           screenRect.top - part.top + windowCanvas.height()};
    if (effects.Active()) {
      GdiFlush();
      POINT position{};
      const bool known = GetCursorPos(&position) != 0;
      const EffectsPlan plan = effects.Plan(whole, PointerSpot{known, position.x, position.y}, CaptureClockNow());
      PointerEffects::Paint(plan, windowCanvas.bits(), windowCanvas.width(), windowCanvas.height());
    }
    DrawCursorIcon(windowCanvas.dc(), whole, &cursorInfo);
  }
  FitIntoFrame(windowCanvas, part);
  return 0;
}

void PrintWindowCapturer::FitIntoFrame(const DibCanvas& source, const ScreenRect& part) {
  const int width = RectWidth(part);
  const int height = RectHeight(part);
  if (width == windowWidth && height == windowHeight) {
    BitBlt(frameCanvas.dc(), 0, 0, frameWidth, frameHeight, source.dc(), part.left, part.top, SRCCOPY);
  } else {
    const ScreenRect target = LetterboxRect(width, height, frameWidth, frameHeight);
    PatBlt(frameCanvas.dc(), 0, 0, frameWidth, frameHeight, BLACKNESS);
    SetStretchBltMode(frameCanvas.dc(), HALFTONE);
    SetBrushOrgEx(frameCanvas.dc(), 0, 0, nullptr);
    StretchBlt(frameCanvas.dc(), target.left, target.top, RectWidth(target), RectHeight(target), source.dc(), part.left,
               part.top, width, height, SRCCOPY);
  }
  GdiFlush();
}

void PrintWindowCapturer::CaptureLoop() {
  TimerResolution timerResolution;
  MouseHook hook(effects.ShowsClicks() ? &effects : nullptr);
  AvFramePtr frame(av_frame_alloc());
  if (!frame) LOG(ERROR) << "alloc frame failed";
  FramePacer pacer(params.frameRate);
  int result = 0;
  while (running && frame) {
    const int64_t skipped = pacer.WaitNextSlot(running);
    if (skipped < 0) break;
    framesSkipped += skipped;
    const int64_t takenAt = CaptureClockNow();
    result = CaptureOnce();
    if (result != 0) break;
    FillBgraFrame(frame.get(), frameCanvas.bits(), frameWidth, frameHeight, AV_PICTURE_TYPE_I, takenAt);
    if (onFrame) {
      onFrame(frame.get());
      ++framesDelivered;
    }
  }
  if (result != 0 && onError) onError(result);
}

StillImage PrintWindowCapturer::CaptureImage(MonitorHandle) { return CaptureWindowImage(params.window); }
