/*
 * Lists and grabs X11 windows, each call working through its own local connection or capturer.
 * Under the portal backend nothing is offered: the availability check says false, the list stays
 * empty and the image is null.
 */
#include "capture/windowlist.h"

#include <glog/logging.h>

#include "capture/screenbackend.h"
#include "capture/x11/compositewindow.h"
#include "capture/x11/x11connection.h"
#include "capture/x11/x11windowlist.h"
#include "capture/x11/xcompositecapturer.h"

bool WindowCaptureAvailable() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return false;
  X11Connection connection;
  return connection.Open("") && CompositeWindow::ServerCanComposite(connection.GetDisplay());
}

std::vector<TopLevelWindow> ListTopLevelWindows() {
  std::vector<TopLevelWindow> list;
  if (ResolveScreenBackend() == ScreenBackend::Portal) return list;
  X11Connection connection;
  if (!connection.Open("")) return list;
  for (X11TopLevel& window : ListX11TopLevels(connection.GetDisplay())) {
    list.push_back({WindowHandle{static_cast<uint64_t>(window.window)}, std::move(window.title), window.rect});
  }
  return list;
}

StillImage CaptureWindowImage(WindowHandle window) {
  if (window.IsNull() || ResolveScreenBackend() == ScreenBackend::Portal) return StillImage{};
  XCompositeCapturer capturer;
  CaptureParams params;
  params.mode = WindowCapture;
  params.window = window;
  StillImage image;
  if (!capturer.Init(params)) return image;
  // captureRect is read only after Init has succeeded, and it sizes the buffer CaptureFrame fills:
  // 800 x 600 needs 1,920,000 bytes. The cast comes first so that the product is not computed in
  // int.
  image.width = RectWidth(capturer.captureRect);
  image.height = RectHeight(capturer.captureRect);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * 4);
  int width = 0;
  int height = 0;
  if (!capturer.CaptureFrame(image.pixels.data(), &width, &height)) return StillImage{};
  return image;
}
