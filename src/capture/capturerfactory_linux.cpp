#include "capture/capturerfactory.h"

#include <glog/logging.h>

#include "capture/portal/portalcapturer.h"
#include "capture/screenbackend.h"
#include "capture/x11/ximagecapturer.h"
#include "capture/x11/xshmcapturer.h"

WindowCapturerInterface* CreateScreenCapturer(MonitorHandle) { return CreateScreenCapturer(); }

WindowCapturerInterface* CreateScreenCapturer() {
  if (ResolveScreenBackend() == ScreenBackend::Portal) {
    LOG(INFO) << "screen capture uses the desktop portal";
    return new PortalCapturer();
  }
  auto* shared = new XShmCapturer();
  if (shared->Probe(MonitorHandle{})) {
    LOG(INFO) << "screen capture uses xshm";
    return shared;
  }
  delete shared;
  LOG(INFO) << "screen capture uses ximage";
  return new XImageCapturer();
}
