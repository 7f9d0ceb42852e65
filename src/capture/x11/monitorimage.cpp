#include "capture/x11/monitorimage.h"

#include <glog/logging.h>

#include <memory>

#include "capture/x11/ximagearea.h"
#include "capture/x11/x11connection.h"
#include "capture/x11/x11screen.h"

namespace {

void MakeOpaque(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 0xff;
}

}  // namespace

bool GrabMonitorImage(MonitorHandle monitor, uint8_t** image, int* width, int* height) {
  *image = nullptr;
  X11Connection connection;
  if (!connection.Open("")) return false;
  Display* display = connection.GetDisplay();
  ScreenRect rect;
  if (!GetMonitorRect(display, monitor, &rect)) return false;
  LOG(INFO) << "The screen rect is " << rect.left << ", right is " << rect.right;
  const CaptureArea area = MakeCaptureArea(rect, GetRootRect(display));
  const size_t pixelCount = static_cast<size_t>(area.FrameWidth()) * area.FrameHeight();
  if (pixelCount == 0) {
    LOG(ERROR) << "the monitor is empty";
    return false;
  }
  XImage* picture = nullptr;
  if (area.HasVisible()) {
    picture = XGetImage(display, connection.GetRoot(), area.visible.left, area.visible.top,
                        RectWidth(area.visible), RectHeight(area.visible), AllPlanes, ZPixmap);
    if (picture == nullptr || !IsBgrxImage(picture)) {
      LOG(ERROR) << "get image failed:" << connection.TakeError();
      if (picture != nullptr) DestroyXImage(picture);
      return false;
    }
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[pixelCount * 4]);
  CopyIntoFrame(area, picture, buffer.get());
  if (picture != nullptr) DestroyXImage(picture);
  MakeOpaque(buffer.get(), pixelCount);
  *width = area.FrameWidth();
  *height = area.FrameHeight();
  *image = buffer.release();
  return true;
}
