#include "capture/x11/x11capturer.h"

#include <glog/logging.h>

#include "capture/x11/monitorimage.h"
#include "capture/x11/x11screen.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

StillImage X11Capturer::CaptureImage(MonitorHandle monitor) {
  return GrabMonitorImage(monitor);
}

bool X11Capturer::OpenRectangle(const CaptureParams& newParams) {
  params = newParams;
  ScreenRect rect;
  if (!connection.Open("") || !GetCaptureRect(connection.GetDisplay(), params, &rect)) return false;
  captureRect = rect;
  frameWidth = RectWidth(rect);
  frameHeight = RectHeight(rect);
  // Left unwritten: XShm uses it only for a rectangle partly off the
  // screen, so its pages are mostly never touched; whoever uses it writes
  // every pixel first (CopyIntoFrame).
  frameBuffer.reset(new uint8_t[static_cast<size_t>(frameWidth) * frameHeight * 4]);
  area = MakeCaptureArea(rect, GetRootRect(connection.GetDisplay()));
  return true;
}

void X11Capturer::MarkInitialized() {
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  effects.Configure(params.recordMouse && params.highlightPointer, params.recordMouse && params.showClicks);
  if (effects.ShowsClicks()) {
    buttons.Open(connection.GetName());
  } else {
    buttons.Close();
  }
  LOG(INFO) << "init " << name << " successfully," << frameWidth << "x" << frameHeight << " at "
            << captureRect.left << "," << captureRect.top;
}

PointerEffects* X11Capturer::PointerEffectsAt(int64_t now) {
  if (!effects.Active()) return nullptr;
  buttons.Poll(&effects, now);
  return &effects;
}
