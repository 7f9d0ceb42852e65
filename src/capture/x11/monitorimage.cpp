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

StillImage GrabMonitorImage(MonitorHandle monitor) {
  X11Connection connection;
  if (!connection.Open("")) return StillImage{};
  Display* display = connection.GetDisplay();
  ScreenRect rect;
  if (!GetMonitorRect(display, monitor, &rect)) return StillImage{};
  LOG(INFO) << "The screen rect is " << rect.left << ", right is " << rect.right;
  const CaptureArea area = MakeCaptureArea(rect, GetRootRect(display));
  const size_t pixelCount = static_cast<size_t>(area.FrameWidth()) * area.FrameHeight();
  if (pixelCount == 0) {
    LOG(ERROR) << "the monitor is empty";
    return StillImage{};
  }
  XImage* picture = nullptr;
  if (area.HasVisible()) {
    picture = XGetImage(display, connection.GetRoot(), area.visible.left, area.visible.top,
                        RectWidth(area.visible), RectHeight(area.visible), AllPlanes, ZPixmap);
    if (picture == nullptr || !IsBgrxImage(picture)) {
      LOG(ERROR) << "get image failed:" << connection.TakeError();
      if (picture != nullptr) DestroyXImage(picture);
      return StillImage{};
    }
  }
  StillImage image;
  image.pixels.resize(pixelCount * 4);
  CopyIntoFrame(area, picture, image.pixels.data());
  if (picture != nullptr) DestroyXImage(picture);
  MakeOpaque(image.pixels.data(), pixelCount);
  image.width = area.FrameWidth();
  image.height = area.FrameHeight();
  return image;
}
