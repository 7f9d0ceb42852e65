#include "capture/capturerfactory.h"

#include <glog/logging.h>

#include "capture/portal/portalcapturer.h"
#include "capture/screenbackend.h"
#include "capture/x11/xcompositecapturer.h"
#include "capture/x11/ximagecapturer.h"
#include "capture/x11/xshmcapturer.h"

std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer(MonitorHandle) { return CreateScreenCapturer(); }

std::unique_ptr<WindowCapturerInterface> CreateScreenCapturer() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) {
    LOG(INFO) << "screen capture uses the desktop portal";
    return std::make_unique<PortalCapturer>();
  }
  auto shared = std::make_unique<XShmCapturer>();
  if (shared->Probe(MonitorHandle{})) {
    LOG(INFO) << "screen capture uses xshm";
    return shared;
  }
  LOG(INFO) << "screen capture uses ximage";
  return std::make_unique<XImageCapturer>();
}

std::unique_ptr<WindowCapturerInterface> CreateWindowCapturer() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) return nullptr;
  LOG(INFO) << "window capture uses xcomposite";
  return std::make_unique<XCompositeCapturer>();
}
