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
  params_ = newParams;
  ScreenRect rect;
  if (!connection_.Open("") || !GetCaptureRect(connection_.GetDisplay(), params_, &rect)) return false;
  captureRect = rect;
  frameWidth_ = RectWidth(rect);
  frameHeight_ = RectHeight(rect);
  // Left unwritten: XShm uses it only for a rectangle partly off the
  // screen, so its pages are mostly never touched; whoever uses it writes
  // every pixel first (CopyIntoFrame).
  frameBuffer_.reset(new uint8_t[static_cast<size_t>(frameWidth_) * frameHeight_ * 4]);
  area_ = MakeCaptureArea(rect, GetRootRect(connection_.GetDisplay()));
  return true;
}

void X11Capturer::MarkInitialized() {
  timeBase = AVRational{1, 1000000};
  pixelFormat = AV_PIX_FMT_BGRA;
  initialized = true;
  effects_.Configure(params_.recordMouse && params_.highlightPointer, params_.recordMouse && params_.showClicks);
  if (effects_.ShowsClicks()) {
    buttons_.Open(connection_.GetName());
  } else {
    buttons_.Close();
  }
  LOG(INFO) << "init " << name_ << " successfully," << frameWidth_ << "x" << frameHeight_ << " at " << captureRect.left
            << "," << captureRect.top;
}

PointerEffects* X11Capturer::PointerEffectsAt(int64_t now) {
  if (!effects_.Active()) return nullptr;
  buttons_.Poll(&effects_, now);
  return &effects_;
}
